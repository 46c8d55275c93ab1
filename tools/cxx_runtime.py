"""Builds the one C++ runtime of a release wheel: zig's libc++, libc++abi and
libunwind for a target, in one static archive whose definitions are exported.

    python tools/cxx_runtime.py TARGET OUTPUT.a      (TARGET e.g. x86_64-linux-gnu.2.28)

zig links its C++ runtime statically into every shared object, with hidden
symbols: each object would get its own copy, with its own type_info objects.
libc++abi matches a thrown exception to a handler by the address of its
type_info, so a std::bad_alloc thrown in vesko_compute would reach the binding
library's `catch (const std::bad_alloc&)` as an unknown exception. The wheel
therefore carries one runtime, inside vesko_compute, which the binding library
and both modules use (they link with -nostdlib++).

The archive's hidden definitions are made protected: exported, so that the
other libraries find them, but still bound within vesko_compute, where the
runtime's own code refers to them directly (as compiled for hidden symbols).
"""

import os
import struct
import subprocess
import sys
import tempfile

STB_GLOBAL, STB_WEAK = 1, 2
SHT_SYMTAB = 2
SHN_UNDEF = 0
STV_HIDDEN, STV_PROTECTED = 2, 3
RUNTIME_LIBRARIES = ("libc++.a", "libc++abi.a", "libunwind.a")


def zig(*args: str, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "ziglang", *args], check=True, **kwargs)


def runtime_archives(target: str, scratch: str) -> list[str]:
    """The archives zig links into a C++ shared object for `target` (zig builds
    them on first use and names them when asked to show its link line)."""
    source = os.path.join(scratch, "probe.cpp")
    with open(source, "w") as f:
        f.write('#include <stdexcept>\nvoid probe() { throw std::runtime_error("probe"); }\n')
    env = dict(os.environ, ZIG_VERBOSE_LINK="1")
    link = zig(
        "c++",
        "-target",
        target,
        "-shared",
        "-fPIC",
        source,
        "-o",
        os.path.join(scratch, "probe.so"),
        env=env,
        capture_output=True,
        text=True,
    )
    words = (link.stdout + link.stderr).split()
    found = {os.path.basename(w): w for w in words if os.path.basename(w) in RUNTIME_LIBRARIES}
    missing = [name for name in RUNTIME_LIBRARIES if name not in found]
    if missing:
        sys.exit(f"zig's link line names no {', '.join(missing)}")
    return [found[name] for name in RUNTIME_LIBRARIES]


def protect_hidden_definitions(path: str) -> int:
    """Turns the hidden global and weak definitions of one ELF64
    little-endian relocatable object into protected ones; returns how many."""
    data = bytearray(open(path, "rb").read())
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        sys.exit(f"{path}: not a 64-bit little-endian ELF object")
    (shoff,) = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    changed = 0
    for i in range(shnum):
        header = shoff + i * shentsize
        (kind,) = struct.unpack_from("<I", data, header + 4)
        if kind != SHT_SYMTAB:
            continue
        offset, size = struct.unpack_from("<QQ", data, header + 0x18)
        (entsize,) = struct.unpack_from("<Q", data, header + 0x38)
        for symbol in range(offset, offset + size, entsize):
            info, other = data[symbol + 4], data[symbol + 5]
            (section,) = struct.unpack_from("<H", data, symbol + 6)
            if info >> 4 in (STB_GLOBAL, STB_WEAK) and section != SHN_UNDEF and other & 3 == STV_HIDDEN:
                data[symbol + 5] = (other & ~3) | STV_PROTECTED
                changed += 1
    open(path, "wb").write(data)
    return changed


def archive_members(path: str) -> list[tuple[str, bytes]]:
    """The members of a System V (GNU) archive, symbol tables left out."""
    data = open(path, "rb").read()
    if not data.startswith(b"!<arch>\n"):
        sys.exit(f"{path}: not an archive")
    members, long_names, at = [], b"", 8
    while at + 60 <= len(data):
        name = data[at : at + 16].decode().rstrip()
        size = int(data[at + 48 : at + 58].decode())
        body = data[at + 60 : at + 60 + size]
        at += 60 + size + (size & 1)
        if name == "//":
            long_names = body
        elif name in ("/", "/SYM64/"):
            continue
        else:
            if name.startswith("/"):
                start = int(name[1:])
                name = long_names[start : long_names.index(b"\n", start)].decode()
            members.append((os.path.basename(name.rstrip("/")), body))
    return members


def main() -> None:
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    target, output = sys.argv[1], os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as scratch:
        objects = []
        for number, archive in enumerate(runtime_archives(target, scratch)):
            for index, (name, body) in enumerate(archive_members(archive)):
                # Member names repeat across the archives: number them.
                path = os.path.join(scratch, f"{number}_{index}_{name}")
                with open(path, "wb") as f:
                    f.write(body)
                protect_hidden_definitions(path)
                objects.append(path)
        if os.path.exists(output):
            os.remove(output)
        zig("ar", "rcs", output, *objects)


if __name__ == "__main__":
    main()
