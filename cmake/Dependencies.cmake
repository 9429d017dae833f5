# libssh2 (static, PIC, built by scripts/build-libssh2.sh) with Debian's static libcrypto.
# Looked up afresh each time: the prefix moves when our patch set changes.
unset(TARNWICK_LIBSSH2_A CACHE)
find_library(TARNWICK_LIBSSH2_A NAMES libssh2.a PATHS ${LIBSSH2_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
find_library(TARNWICK_LIBCRYPTO_A NAMES libcrypto.a REQUIRED)
find_path(TARNWICK_JSMN_INCLUDE jsmn.h REQUIRED)

add_library(tarnwick_libssh2 INTERFACE)
target_include_directories(tarnwick_libssh2 SYSTEM INTERFACE ${LIBSSH2_PREFIX}/include)
target_link_libraries(tarnwick_libssh2 INTERFACE ${TARNWICK_LIBSSH2_A} ${TARNWICK_LIBCRYPTO_A})

add_library(tarnwick_jsmn INTERFACE)
target_include_directories(tarnwick_jsmn SYSTEM INTERFACE ${TARNWICK_JSMN_INCLUDE})
