# What the language bindings (python/, node/) share: the shared object copied into the package,
# and the environment their tests run the library in.

# A plain build copies the shared object into the package folder DIR, so the package runs from
# the source tree and its packaging takes the library along. Sanitizer builds keep theirs to
# themselves: their library needs runtimes a user's interpreter lacks.
function(tarnwick_package_library target dir)
  if(TARNWICK_SANITIZE)
    return()
  endif()
  set(_packaged ${dir}/$<TARGET_FILE_NAME:tarnwick_sftp>)
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tarnwick_sftp> ${_packaged}
    # Debugging information is for the build tree; a user's install needs only the code.
    COMMAND ${CMAKE_STRIP} --strip-debug ${_packaged}
    DEPENDS tarnwick_sftp
    COMMENT "Copying the shared object into ${dir}")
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
