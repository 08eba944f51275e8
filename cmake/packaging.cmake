# Install rules and the Debian package.
#
#   cmake --install <build> --prefix <dir>   the program, its manual page and its documents
#   cpack -G DEB   (in the build directory)  subforge_<version>-1_<arch>.deb
#
# Included at the end of the top CMakeLists.txt, after the subforge target
# has been defined.
include(GNUInstallDirs)

install(TARGETS subforge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page and the Debian changelog are installed compressed, as
# Debian policy wants them (gzip -9n: no name and no time stamp in the file,
# so that every build gives the same bytes). man reads the compressed page.
find_program(SUBFORGE_GZIP gzip REQUIRED)
set(SUBFORGE_COMPRESSED)
foreach(pair IN ITEMS "man/subforge.1|subforge.1.gz" "packaging/changelog|changelog.Debian.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  set(source ${PROJECT_SOURCE_DIR}/${source})
  set(target ${CMAKE_CURRENT_BINARY_DIR}/packaging/${target})
  add_custom_command(OUTPUT ${target}
                     COMMAND ${SUBFORGE_GZIP} -9n -c ${source} > ${target}.part
                     COMMAND ${CMAKE_COMMAND} -E rename ${target}.part ${target}
                     DEPENDS ${source} VERBATIM)
  list(APPEND SUBFORGE_COMPRESSED ${target})
endforeach()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
add_custom_target(subforge_compressed_docs ALL DEPENDS ${SUBFORGE_COMPRESSED})

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/subforge.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The example station list goes beside the README, which tells how to try the
# program on it; the copyright file and the changelog go where Debian's tools
# look for them.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/examples/STATES.TXT
              ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME subforge)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME subforge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "SUBFORGE developers")
set(CPACK_PACKAGE_CONTACT "SUBFORGE developers <subforge@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "forward sub-file creator for packet-radio bulletin board stations")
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
  # GCC_3.0 (GCC_3.5 on armhf, for the ARM unwinder) and GLIBCXX_3.4.30 of
  # GCC 12. tools/cross-package checks both against the built program.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SUBFORGE_DEBIAN_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(subforge_libgcc_version 3.0)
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
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

# The source package (make package_source): the tracked sources only, without
# build directories or the scratch directories of tools/try-example.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/run/" "/out/" "\\\\.swp$")

include(CPack)
