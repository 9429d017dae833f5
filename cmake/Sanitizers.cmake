# One switch for the library and every test binary, so a sanitizer run checks all code together.
if(TARNWICK_SANITIZE)
  set(_san_flags -fsanitize=${TARNWICK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_san_flags})
  add_link_options(-fsanitize=${TARNWICK_SANITIZE})
endif()
