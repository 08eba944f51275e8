# SPDX-License-Identifier: MIT
# Install rules, the Debian package that CPack builds and the release tarball.
#
#   cmake --install <build> --prefix <dir>   the program, its manual page, README and the example list
#   cpack -G DEB   (in the build directory)  subforge_<version>-0local1_<arch>.deb
#   cmake --build <build> --target dist      subforge-<version>.tar.gz (tools/release-tarball)
#
# The install rules are what a distribution's package takes (debian/rules
# runs them): components "program" (program, manual page, example list) and
# "readme". The files that Debian's tools add to a package of their own
# (copyright, changelogs, compressed README) form the component "deb", which
# a plain install leaves out and only the CPack package holds. Nothing here
# reads debian/: the sources build and package without it.
#
# Included at the end of the top CMakeLists.txt, after the subforge target
# has been defined.
include(GNUInstallDirs)

# Directories that an install creates are rwxr-xr-x whatever the umask.
set(subforge_directory_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${subforge_directory_permissions})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${subforge_directory_permissions})

# The time stamp of every file in the CPack package and the date of its
# changelog entry, so that a package built again is the same: the
# SOURCE_DATE_EPOCH of the build when it has one (dpkg-buildpackage takes it
# from debian/changelog), else the time of the commit that the sources are.
# In a git checkout git tells it; in the release tarball, which git archive
# makes, every file has the commit's time as its own, and so has
# CMakeLists.txt (tar keeps it when it unpacks).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SUBFORGE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(SUBFORGE_SOURCE_DATE_EPOCH "")
  find_program(SUBFORGE_GIT git)
  if(SUBFORGE_GIT)
    # Only the sources' own repository counts, not one that holds them (an
    # unpacked tarball inside another checkout).
    execute_process(COMMAND ${SUBFORGE_GIT} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE subforge_git_top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE subforge_git_status ERROR_QUIET)
    if(subforge_git_status EQUAL 0 AND subforge_git_top STREQUAL PROJECT_SOURCE_DIR)
      execute_process(COMMAND ${SUBFORGE_GIT} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                      OUTPUT_VARIABLE SUBFORGE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET)
    endif()
  endif()
  if(NOT SUBFORGE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt SUBFORGE_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
if(NOT SUBFORGE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is no number of seconds: '${SUBFORGE_SOURCE_DATE_EPOCH}'")
endif()
# In the cache for the package tests, which compare the package's times with it.
set(SUBFORGE_SOURCE_DATE_EPOCH ${SUBFORGE_SOURCE_DATE_EPOCH} CACHE INTERNAL
    "Time stamp of the CPack package's files")
execute_process(COMMAND date -u -R -d @${SUBFORGE_SOURCE_DATE_EPOCH}
                OUTPUT_VARIABLE subforge_package_date OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

# The CPack package is the project's own, not a distribution's: its release
# says so (3.0.0-0local1 sorts before a distribution's 3.0.0-1), and its
# Debian changelog is one entry of its own, not debian/changelog, which
# belongs to the distribution's package and need not be there at all.
set(SUBFORGE_PACKAGE_RELEASE 0local1 CACHE STRING
    "Release of the CPack package, after the version (3.0.0-0local1)")
set(subforge_cpack_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian)
file(CONFIGURE OUTPUT ${subforge_cpack_changelog} CONTENT
     "subforge (${PROJECT_VERSION}-${SUBFORGE_PACKAGE_RELEASE}) UNRELEASED; urgency=medium

  * Local package of subforge ${PROJECT_VERSION}, built from its sources by
    CPack; not a distribution's package.

 -- SUBFORGE developers <developers@subforge.org>  ${subforge_package_date}
")

install(TARGETS subforge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

# Files installed compressed, as Debian policy wants them (gzip -9n: no name
# and no time stamp in the file, so that every build gives the same bytes):
# the manual page for every install (man reads the compressed page), the
# documents of the CPack package only.
find_program(SUBFORGE_GZIP gzip REQUIRED)
set(SUBFORGE_COMPRESSED)
foreach(pair IN ITEMS "${PROJECT_SOURCE_DIR}/man/subforge.1|subforge.1.gz"
                      "${subforge_cpack_changelog}|changelog.Debian.gz"
                      "${PROJECT_SOURCE_DIR}/NEWS|changelog.gz"
                      "${PROJECT_SOURCE_DIR}/README.md|README.md.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  set(target ${CMAKE_CURRENT_BINARY_DIR}/packaging/${target})
  add_custom_command(OUTPUT ${target}
                     COMMAND ${SUBFORGE_GZIP} -9n -c ${source} > ${target}.part
                     COMMAND ${CMAKE_COMMAND} -E rename ${target}.part ${target}
                     DEPENDS ${source} VERBATIM)
  list(APPEND SUBFORGE_COMPRESSED ${target})
endforeach()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
add_custom_target(subforge_compressed_docs ALL DEPENDS ${SUBFORGE_COMPRESSED})
set(packaged ${CMAKE_CURRENT_BINARY_DIR}/packaging)

install(FILES ${packaged}/subforge.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
# The example list is where README tells to find it; Debian's tools compress
# no file under examples/, so it keeps its name in every package.
install(FILES ${PROJECT_SOURCE_DIR}/examples/STATES.TXT DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT readme)
# The copyright file is the licence, which names the copyright holders.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${packaged}/README.md.gz ${packaged}/changelog.Debian.gz ${packaged}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME subforge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "SUBFORGE developers")
set(SUBFORGE_MAINTAINER "SUBFORGE developers <developers@subforge.org>")
set(CPACK_PACKAGE_CONTACT "${SUBFORGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "forward sub-file creator for packet-radio bulletin board stations")
# The same text as debian/control's.
set(CPACK_PACKAGE_DESCRIPTION
    "SUBFORGE builds the forward sub-files of an amateur packet-radio bulletin\n\
board station: one file per region (the 50 US states, Puerto Rico, the eight\n\
Canadian call areas and Mexico) holding the region's routing designators and\n\
the stations of the region, taken from the station list STATES.TXT at one of\n\
four detail levels. It also collects the station's own details into the file\n\
MY-INFO for the maintainer of the station database.\n\
.\n\
It is an interactive full-screen program for an 80x25 terminal; keys can also\n\
be piped in for scripted runs.")
set(CPACK_STRIP_FILES ON)

# One package of the components "program" and "deb"; "readme" is the plain
# install's uncompressed README.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program deb)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
if(CMAKE_CROSSCOMPILING)
  # A cross build (cmake/toolchains/, tools/cross-package) packages for the
  # target. dpkg-shlibdeps cannot work out its dependencies: the target's
  # libraries here are Debian's cross packages, not the target's own. The
  # program needs the C library, libgcc_s and the C++ library, at the
  # versions that bring the newest symbol versions it uses: GLIBC_2.34,
  # GCC_3.3.1 (the personality routine that a program linked with link-time
  # optimisation calls; GCC_3.5 on armhf, for the ARM unwinder) and
  # GLIBCXX_3.4.30 of GCC 12. tools/cross-package checks both against the
  # built program.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SUBFORGE_DEBIAN_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(subforge_libgcc_version 3.3.1)
  if(SUBFORGE_DEBIAN_ARCHITECTURE STREQUAL "armhf")
    set(subforge_libgcc_version 3.5)
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= ${subforge_libgcc_version}), libstdc++6 (>= 12)")
else()
  # The run-time dependencies (the C and C++ libraries) are found by
  # dpkg-shlibdeps from the binary, which needs dpkg-dev.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# subforge_<version>-<release>_<arch>.deb, the name Debian's tools expect.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SUBFORGE_PACKAGE_RELEASE})

# CPack's own archive depends on the umask and the clock of the build. Once
# it is made, packaging/normalise-deb.cmake packs it again with dpkg-deb:
# modes 0755 and 0644, owner root, every time stamp SUBFORGE_SOURCE_DATE_EPOCH, the
# program without the compiler's .comment section, as Debian's tools do.
find_program(SUBFORGE_DPKG_DEB dpkg-deb)
set(SUBFORGE_STRIP "${CMAKE_STRIP}")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/normalise-deb.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/packaging/cpack-settings.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT
     "set(SUBFORGE_SOURCE_DATE_EPOCH \"${SUBFORGE_SOURCE_DATE_EPOCH}\")
set(ENV{SOURCE_DATE_EPOCH} \"${SUBFORGE_SOURCE_DATE_EPOCH}\")
set(SUBFORGE_DPKG_DEB \"${SUBFORGE_DPKG_DEB}\")
set(SUBFORGE_STRIP \"${SUBFORGE_STRIP}\")
")

# The release tarball is tools/release-tarball's (the target dist), made from
# a commit. CPack's source archive (make package_source) packs the working
# tree as it is, uncommitted edits too, under a name that says so; like the
# release it leaves out debian/, and the build directories and the scratch
# directories of tools/try-example.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME subforge-${PROJECT_VERSION}-worktree)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/\\\\.git$" "/debian/" "/build[^/]*/" "/run/" "/out/"
    "\\\\.swp$")
if(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  add_custom_target(dist COMMAND ${PROJECT_SOURCE_DIR}/tools/release-tarball ${PROJECT_BINARY_DIR}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
endif()

include(CPack)
