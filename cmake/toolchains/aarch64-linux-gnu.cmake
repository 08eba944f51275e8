# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM Debian (arm64):
#   cmake -S . -B build-arm64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
# tools/cross-package arm64 does this, runs the tests under emulation and
# builds the package.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SUBFORGE_TARGET_TRIPLET aarch64-linux-gnu)
set(SUBFORGE_QEMU_NAME qemu-aarch64)
set(SUBFORGE_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
