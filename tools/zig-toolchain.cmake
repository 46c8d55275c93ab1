# The release build's toolchain: zig's clang for the target in VESKO_ZIG_TARGET
# (<arch>-linux-gnu.<glibc version>), so that the wheel runs on every Linux with
# that glibc or a newer one. Set by tools/build_wheels.sh.
set(VESKO_ZIG_TARGET "$ENV{VESKO_ZIG_TARGET}")
if(NOT VESKO_ZIG_TARGET MATCHES "^([a-z0-9_]+)-linux-gnu")
  message(FATAL_ERROR "VESKO_ZIG_TARGET must name <arch>-linux-gnu.<glibc>, not '${VESKO_ZIG_TARGET}'")
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig-ranlib CACHE FILEPATH "")
# exp, log and the like from glibc's libm, not zig's compiler_rt (see the header).
set(CMAKE_CXX_FLAGS_INIT "-include ${CMAKE_CURRENT_LIST_DIR}/glibc_libm.h")
# The shipped libraries carry no symbol tables beyond their dynamic ones.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-s")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-s")
