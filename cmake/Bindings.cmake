# What the language bindings (python/, node/) share: the package a user installs, assembled in the
# build folder, and the environment their tests run the library in.

# Assembles a package in FOLDER of the build tree: the source files the FILES globs name (relative
# to the binding's folder, copied again whenever one changes) and, in LIBRARY_FOLDER inside it, the
# message catalogue and, in platforms/<name>/ there, the shared object stripped of its debugging
# information. The source tree stays as the clone has it.
# Sanitizer builds make no package: their library needs runtimes a user's interpreter lacks.
function(tarnwick_assemble_package target folder)
  cmake_parse_arguments(PARSE_ARGV 2 _package "" "LIBRARY_FOLDER" "FILES")
  if(TARNWICK_SANITIZE)
    return()
  endif()
  set(_source_globs ${_package_FILES})
  list(TRANSFORM _source_globs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  file(GLOB _files RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${_source_globs})

  get_filename_component(_messages_name ${TARNWICK_MESSAGES_JSON} NAME)
  # The folder is the build's alone: a file that left the source, or that an older layout of the
  # package put there, leaves it too. Only the libraries and the catalogue are not source files.
  file(GLOB_RECURSE _present RELATIVE ${folder} ${folder}/*)
  foreach(_file IN LISTS _present)
    if(NOT _file IN_LIST _files AND NOT _file MATCHES "^(${_package_LIBRARY_FOLDER}/)?platforms/"
       AND NOT _file STREQUAL "${_package_LIBRARY_FOLDER}/${_messages_name}")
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
  tarnwick_platform_name(_platform)
  set(_platforms ${folder}/${_package_LIBRARY_FOLDER}/platforms)
  set(_library ${_platforms}/${_platform}/${_library_name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  add_custom_command(OUTPUT ${_library}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarnwick_sftp> ${_library}
    # Debugging information is for the build tree; a user's install needs only the code.
    COMMAND ${CMAKE_STRIP} --strip-debug ${_library}
    DEPENDS tarnwick_sftp)
  # The binding classifies the library's messages with the catalogue. It is the same for every
  # platform, so it sits once in LIBRARY_FOLDER, not in each platform's folder.
  set(_messages ${folder}/${_package_LIBRARY_FOLDER}/${_messages_name})
  add_custom_command(OUTPUT ${_messages}
    COMMAND ${CMAKE_COMMAND} -E copy ${TARNWICK_MESSAGES_JSON} ${_messages}
    DEPENDS ${TARNWICK_MESSAGES_JSON} tarnwick_messages_json)
  add_custom_target(${target} ALL DEPENDS ${_outputs} ${_library} ${_messages}
    COMMENT "Assembling the package in ${folder}")

  # The libraries of the other platforms, from the cross builds of scripts/build-target.sh in
  # build-<platform>/ when they are there; a build with none makes a package of its own only.
  foreach(_other linux-x86_64 linux-arm64 windows-x64)
    if(NOT _other STREQUAL _platform)
      set(_suffix .so)
      if(_other MATCHES "^windows")
        set(_suffix .dll)
      endif()
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/build-${_other}/src/${_library_name}${_suffix}
                -DDESTINATION=${_platforms}/${_other} -P ${PROJECT_SOURCE_DIR}/cmake/CopyIfPresent.cmake)
    endif()
  endforeach()
endfunction()

# Sets VAR to the name the package gives the platform this build is for: linux-x86_64,
# linux-arm64 or windows-x64, the names of scripts/build-target.sh.
function(tarnwick_platform_name var)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _processor)
  if(_processor MATCHES "^(aarch64|arm64)$")
    set(_machine arm64)
  elseif(_processor MATCHES "^(x86_64|amd64)$")
    set(_machine x86_64)
  else()
    set(_machine ${_processor})
  endif()
  if(WIN32 AND _machine STREQUAL "x86_64")
    set(${var} windows-x64 PARENT_SCOPE)
  else()
    string(TOLOWER "${CMAKE_SYSTEM_NAME}-${_machine}" _name)
    set(${var} ${_name} PARENT_SCOPE)
  endif()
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
