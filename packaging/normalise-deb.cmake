# SPDX-License-Identifier: MIT
# Run by CPack after it has made the Debian package (CPACK_POST_BUILD_SCRIPTS):
# packs the package again with dpkg-deb, so that its bytes depend on the
# sources only, not on where, when or under which umask it was built.
#
# - every directory 0755, every file 0644 or, if executable, 0755; owner root;
# - every time stamp (the ar members, the files of both tar archives)
#   SUBFORGE_SOURCE_DATE_EPOCH (see cmake/packaging.cmake);
# - the program without the .comment section that every compiled object
#   brings (the compiler's version), as dh_strip removes it; md5sums anew.
#
# Variables from packaging/cpack-settings.cmake in the build directory:
# SUBFORGE_SOURCE_DATE_EPOCH, SUBFORGE_DPKG_DEB, SUBFORGE_STRIP.
if(NOT SUBFORGE_DPKG_DEB)
  message(FATAL_ERROR "dpkg-deb is needed to pack the Debian package (dpkg)")
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${SUBFORGE_DPKG_DEB}" -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE programs LIST_DIRECTORIES false "${tree}/usr/bin/*")
  foreach(program IN LISTS programs)
    execute_process(COMMAND "${SUBFORGE_STRIP}" --remove-section=.comment --remove-section=.note
                            "${program}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()

  # Modes: directories and executables rwxr-xr-x, other files rw-r--r--.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  set(payload "")
  foreach(entry IN LISTS entries)
    set(path "${tree}/${entry}")
    if(IS_SYMLINK "${path}")
      continue()
    endif()
    if(IS_DIRECTORY "${path}")
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      continue()
    endif()
    execute_process(COMMAND test -x "${path}" RESULT_VARIABLE not_executable)
    if(not_executable EQUAL 0)
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    if(NOT entry MATCHES "^DEBIAN/")
      list(APPEND payload "${entry}")
    endif()
  endforeach()
  file(CHMOD "${tree}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)

  # The md5sums of the payload as it is now, in the order of the names.
  list(SORT payload)
  set(sums "")
  foreach(entry IN LISTS payload)
    file(MD5 "${tree}/${entry}" sum)
    string(APPEND sums "${sum}  ${entry}\n")
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
  file(CHMOD "${tree}/DEBIAN/md5sums" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND find "${tree}" -exec touch -h -d "@${SUBFORGE_SOURCE_DATE_EPOCH}" {} +
                  COMMAND_ERROR_IS_FATAL ANY)

  file(REMOVE "${deb}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "SOURCE_DATE_EPOCH=${SUBFORGE_SOURCE_DATE_EPOCH}"
                          "${SUBFORGE_DPKG_DEB}" --root-owner-group -Zxz -b "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
