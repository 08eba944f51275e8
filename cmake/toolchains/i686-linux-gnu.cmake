# A 32-bit build on a 64-bit x86 Debian machine (Debian's g++-multilib), whose
# programs run here without an emulator:
#   cmake -S . -B build-i386 --toolchain cmake/toolchains/i686-linux-gnu.cmake
# It has the 32-bit types of the armhf package (long, size_t, O_LARGEFILE,
# 64-bit off_t only through _FILE_OFFSET_BITS) and runs on this machine's own
# kernel, so that calls which the ARM emulator does not have (openat2) are
# tested in 32 bits too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(SUBFORGE_DEBIAN_ARCHITECTURE i386)
