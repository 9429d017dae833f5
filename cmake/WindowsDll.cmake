# The Windows form of the shared library: tarnwick-libssh2-sftp-client-transfer.dll exporting
# exactly the functions of the ELF version script (turned into a module-definition file, so the
# list lives in one place), and needing only Windows' own DLLs: the C++ runtime, libgcc and
# winpthreads are linked in.
function(tarnwick_windows_dll target version_script)
  file(STRINGS ${version_script} _lines)
  set(_def "LIBRARY tarnwick-libssh2-sftp-client-transfer.dll\nEXPORTS\n")
  foreach(_line ${_lines})
    if(_line MATCHES "^[ \t]+([a-z_]+);$")
      string(APPEND _def "  ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  set(_def_file ${CMAKE_CURRENT_BINARY_DIR}/exports.def)
  file(WRITE ${_def_file}.in "${_def}")
  configure_file(${_def_file}.in ${_def_file} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${version_script})
  set_target_properties(${target} PROPERTIES SUFFIX ".dll" LINK_DEPENDS ${_def_file})
  target_link_options(${target} PRIVATE ${_def_file} -static -Wl,--no-undefined)
endfunction()
