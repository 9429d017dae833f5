# libssh2 and zlib (static, PIC, built by scripts/build-libssh2.sh) with Debian's static libcrypto,
# or for a cross target the one scripts/build-openssl.sh built.
# Looked up afresh each time: the prefix moves when our patch set changes.
unset(TARNWICK_LIBSSH2_A CACHE)
set(TARNWICK_OPENSSL_PREFIX "" CACHE PATH "Prefix of a static libcrypto to use instead of the system's")
find_library(TARNWICK_LIBSSH2_A NAMES libssh2.a PATHS ${TARNWICK_LIBSSH2_DIR}/lib NO_DEFAULT_PATH REQUIRED)
# zlib, built into the same prefix by the same script, for libssh2's compression.
unset(TARNWICK_ZLIB_A CACHE)
find_library(TARNWICK_ZLIB_A NAMES libz.a PATHS ${TARNWICK_LIBSSH2_DIR}/lib NO_DEFAULT_PATH REQUIRED)
if(TARNWICK_OPENSSL_PREFIX)
  find_library(TARNWICK_LIBCRYPTO_A NAMES libcrypto.a PATHS ${TARNWICK_OPENSSL_PREFIX}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
else()
  find_library(TARNWICK_LIBCRYPTO_A NAMES libcrypto.a REQUIRED)
endif()
find_path(TARNWICK_JSMN_INCLUDE jsmn.h REQUIRED)

add_library(tarnwick_libssh2 INTERFACE)
target_include_directories(tarnwick_libssh2 SYSTEM INTERFACE ${TARNWICK_LIBSSH2_DIR}/include)
target_link_libraries(tarnwick_libssh2 INTERFACE ${TARNWICK_LIBSSH2_A} ${TARNWICK_ZLIB_A}
                      ${TARNWICK_LIBCRYPTO_A})
if(TARNWICK_OPENSSL_PREFIX)
  # The host-key code calls libcrypto itself: its headers must be the target's, not this machine's.
  target_include_directories(tarnwick_libssh2 SYSTEM BEFORE INTERFACE ${TARNWICK_OPENSSL_PREFIX}/include)
endif()
if(WIN32)
  # What the static libssh2 and libcrypto call in Windows itself.
  target_link_libraries(tarnwick_libssh2 INTERFACE ws2_32 crypt32 advapi32 user32 bcrypt)
endif()

add_library(tarnwick_jsmn INTERFACE)
if(CMAKE_CROSSCOMPILING)
  # The header-only tokenizer serves every target, but this machine's /usr/include must not come
  # before the target's own C headers: the header alone goes into a folder of the build.
  file(COPY ${TARNWICK_JSMN_INCLUDE}/jsmn.h DESTINATION ${CMAKE_BINARY_DIR}/jsmn-include)
  set(TARNWICK_JSMN_INCLUDE ${CMAKE_BINARY_DIR}/jsmn-include)
endif()
target_include_directories(tarnwick_jsmn SYSTEM INTERFACE ${TARNWICK_JSMN_INCLUDE})
