# SPDX-License-Identifier: MIT
# A 32-bit x86 build with Debian's cross compiler g++-i686-linux-gnu, whose
# programs run on this machine's own kernel:
#   cmake -S . -B build-i386 --toolchain cmake/toolchains/i686-linux-gnu.cmake
# It has the 32-bit types of the armhf package (long, size_t, O_LARGEFILE,
# 64-bit off_t only through _FILE_OFFSET_BITS) and, unlike the ARM builds,
# runs without an emulator, so that calls which the emulator does not have
# (openat2) are tested in 32 bits too. The cross compiler, not g++-multilib,
# since Debian's multilib packages and its ARM cross compilers exclude each
# other.
set(SUBFORGE_TARGET_TRIPLET i686-linux-gnu)
set(SUBFORGE_QEMU_NAME qemu-i386)
set(SUBFORGE_DEBIAN_ARCHITECTURE i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_SYSTEM_PROCESSOR i686)
# The kernel runs the programs itself; only the dynamic loader and the
# libraries are the target tree's, under /usr/i686-linux-gnu.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "/usr/${SUBFORGE_TARGET_TRIPLET}/lib/ld-linux.so.2;--library-path;/usr/${SUBFORGE_TARGET_TRIPLET}/lib")
