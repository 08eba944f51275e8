# SPDX-License-Identifier: MIT
# The part shared by the Debian cross toolchain files beside it. The
# including file sets SUBFORGE_TARGET_TRIPLET (the GNU triplet of Debian's
# cross compilers, e.g. aarch64-linux-gnu), SUBFORGE_QEMU_NAME (the qemu user
# mode emulator of the target, e.g. qemu-aarch64) and
# SUBFORGE_DEBIAN_ARCHITECTURE (Debian's name of the target, e.g. arm64, which
# cmake/packaging.cmake puts in the package's architecture field).
#
# Needs Debian's g++-<triplet> and qemu-user-static (or qemu-user);
# tools/cross-package installs them.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${SUBFORGE_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SUBFORGE_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${SUBFORGE_TARGET_TRIPLET})

# Headers and libraries come from the target's tree that Debian's cross
# packages install under /usr/<triplet>; programs run at build time (the
# emulator, dpkg tools) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${SUBFORGE_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's programs (the tests, and through them the program) run under
# user-mode emulation, with the target's dynamic loader and libraries taken
# from /usr/<triplet>. qemu-user-static installs <name>-static, qemu-user
# <name>.
find_program(SUBFORGE_QEMU NAMES ${SUBFORGE_QEMU_NAME}-static ${SUBFORGE_QEMU_NAME}
             NO_CMAKE_FIND_ROOT_PATH)
if(SUBFORGE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${SUBFORGE_QEMU};-L;/usr/${SUBFORGE_TARGET_TRIPLET}")
endif()
