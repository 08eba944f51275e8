# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM Debian with hardware floating point (armhf):
#   cmake -S . -B build-armhf --toolchain cmake/toolchains/arm-linux-gnueabihf.cmake
# tools/cross-package armhf does this, runs the tests under emulation and
# builds the package.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(SUBFORGE_TARGET_TRIPLET arm-linux-gnueabihf)
set(SUBFORGE_QEMU_NAME qemu-arm)
set(SUBFORGE_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
