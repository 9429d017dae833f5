# One switch for the library and every test binary, so a sanitizer run checks all code together.
# libssh2 is built with the same flags (scripts/build-libssh2.sh --sanitize, looked up by
# cmake/Libssh2Prefix.cmake), so the two must change together.
if(TARNWICK_SANITIZE)
  set(_san_flags -fsanitize=${TARNWICK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # These builds exist to run the tests: -O1 is what the sanitizers are tuned for, and line tables
  # (-g1) are all a report needs. Given after the build type's flags, they win over its -O2 -g,
  # and halve the time it takes to build the suite with AddressSanitizer.
  add_compile_options(${_san_flags} -O1 -g1)
  add_link_options(-fsanitize=${TARNWICK_SANITIZE})
endif()
