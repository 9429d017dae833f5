# What the language bindings (python/, node/) share: the package a user installs, assembled in the
# build folder, and the environment their tests run the library in.

# Assembles a package in FOLDER of the build tree: the source files the FILES globs name (relative
# to the binding's folder, copied again whenever one changes) and, in LIBRARY_FOLDER inside it, the
# shared object stripped of its debugging information and the message catalogue. The source tree
# stays as the clone has it.
# Sanitizer builds make no package: their library needs runtimes a user's interpreter lacks.
function(tarnwick_assemble_package target folder)
  cmake_parse_arguments(PARSE_ARGV 2 _package "" "LIBRARY_FOLDER" "FILES")
  if(TARNWICK_SANITIZE)
    return()
  endif()
  set(_source_globs ${_package_FILES})
  list(TRANSFORM _source_globs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  file(GLOB _files RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${_source_globs})

  # A file removed from the source leaves the package too.
  set(_copied_globs ${_package_FILES})
  list(TRANSFORM _copied_globs PREPEND ${folder}/)
  file(GLOB _copied RELATIVE ${folder} ${_copied_globs})
  foreach(_file IN LISTS _copied)
    if(NOT _file IN_LIST _files)
      file(REMOVE ${folder}/${_file})
    endif()
  endforeach()

  set(_outputs)
  foreach(_file IN LISTS _files)
    add_custom_command(OUTPUT ${folder}/${_file}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${_file} ${folder}/${_file}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_file})
    list(APPEND _outputs ${folder}/${_file})
  endforeach()

  get_target_property(_library_name tarnwick_sftp OUTPUT_NAME)
  set(_library ${folder}/${_package_LIBRARY_FOLDER}/${_library_name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  add_custom_command(OUTPUT ${_library}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarnwick_sftp> ${_library}
    # Debugging information is for the build tree; a user's install needs only the code.
    COMMAND ${CMAKE_STRIP} --strip-debug ${_library}
    DEPENDS tarnwick_sftp)
  # The message catalogue goes beside the library: the binding classifies the library's messages
  # with it.
  get_filename_component(_messages_name ${TARNWICK_MESSAGES_JSON} NAME)
  set(_messages ${folder}/${_package_LIBRARY_FOLDER}/${_messages_name})
  add_custom_command(OUTPUT ${_messages}
    COMMAND ${CMAKE_COMMAND} -E copy ${TARNWICK_MESSAGES_JSON} ${_messages}
    DEPENDS ${TARNWICK_MESSAGES_JSON} tarnwick_messages_json)
  add_custom_target(${target} ALL DEPENDS ${_outputs} ${_library} ${_messages}
    COMMENT "Assembling the package in ${folder}")
endfunction()

# Sets VAR to the environment of a binding's tests: the build's own library and, under ASan, its
# runtime preloaded (the interpreter is not instrumented, so the runtime must come first, and the
# interpreter's own never-freed objects are not the library's leaks).
function(tarnwick_binding_test_environment var)
  set(_env "TARNWICK_SFTP_LIBRARY=$<TARGET_FILE:tarnwick_sftp>")
  if(TARNWICK_SANITIZE MATCHES "address")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND _env "LD_PRELOAD=${_asan_runtime}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  set(${var} ${_env} PARENT_SCOPE)
endfunction()

# Registers the test that the build and the binding tests leave python/ and node/ as git has
# them: no file there that the repository does not hold, ignored or not. It runs after every test
# that names the fixture tarnwick_binding_tests.
function(tarnwick_source_tree_test)
  add_test(NAME Bindings.source_tree_stays_clean
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} "-DFOLDERS=python;node"
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckSourceTreeClean.cmake)
  set_tests_properties(Bindings.source_tree_stays_clean PROPERTIES
    LABELS "python;node" FIXTURES_CLEANUP tarnwick_binding_tests
    SKIP_REGULAR_EXPRESSION "nothing to check")
endfunction()
