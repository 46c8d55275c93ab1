/* Included first into every source of a release build (tools/build_wheels.sh).
 *
 * The values are defined to the last bit, and the kernels' transcendental
 * functions are glibc's, as in a development build. zig links its own
 * compiler_rt into each library, which defines exp, log and others too, and a
 * definition in a linked object wins over one in libm.so.6. A reference bound
 * to libm's symbol version can only be resolved by libm: these pin every
 * function of <cmath> whose result is not exactly rounded by definition to
 * the oldest version of the target, which every glibc since provides. */
#if defined(__x86_64__)
#define VESKO_LIBM_VERSION "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define VESKO_LIBM_VERSION "GLIBC_2.17"
#else
#error "no glibc symbol version known for this architecture"
#endif
#define VESKO_FROM_LIBM(name) __asm__(".symver " #name ", " #name "@" VESKO_LIBM_VERSION);
VESKO_FROM_LIBM(exp)
VESKO_FROM_LIBM(log)
VESKO_FROM_LIBM(cbrt)
VESKO_FROM_LIBM(pow)
VESKO_FROM_LIBM(expm1)
VESKO_FROM_LIBM(log1p)
VESKO_FROM_LIBM(log2)
VESKO_FROM_LIBM(log10)
VESKO_FROM_LIBM(exp2)
VESKO_FROM_LIBM(sin)
VESKO_FROM_LIBM(cos)
VESKO_FROM_LIBM(tan)
VESKO_FROM_LIBM(atan)
VESKO_FROM_LIBM(atan2)
VESKO_FROM_LIBM(hypot)
#undef VESKO_FROM_LIBM
