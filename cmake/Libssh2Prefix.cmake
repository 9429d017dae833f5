# Where the static libssh2 is. Configuring never fetches or builds it: scripts/build-libssh2.sh
# does (scripts/test.sh and scripts/demo.sh run it first) and leaves one prefix per Debian revision
# and patch set in its cache folder. That prefix is looked up afresh at every configure, for the
# patch set of this tree, so a changed patch set is never built against an older libssh2.
#
# Included before project(), so a missing libssh2 fails at once, before any compiler is probed.
# Sets TARNWICK_LIBSSH2_DIR to the prefix in use. A sanitizer build (TARNWICK_SANITIZE, or
# TARNWICK_LIBSSH2_SANITIZE for a project such as fuzz/ that sets its own flags) takes the libssh2
# that scripts/build-libssh2.sh --sanitize LIST built with the same sanitizers, so that faults
# inside libssh2 are reported too.
set(TARNWICK_LIBSSH2_PREFIX "" CACHE PATH
    "Prefix of the static libssh2; empty: the one scripts/build-libssh2.sh built for this patch set")

set(_tarnwick_root ${CMAKE_CURRENT_LIST_DIR}/..)
file(GLOB _tarnwick_patches ${_tarnwick_root}/third_party/libssh2/patches/*.patch)
# The folder too, so an added or removed patch also makes the next build configure again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${_tarnwick_root}/third_party/libssh2/patches ${_tarnwick_patches})

if(TARNWICK_LIBSSH2_PREFIX)
  set(TARNWICK_LIBSSH2_DIR ${TARNWICK_LIBSSH2_PREFIX})
elseif(CMAKE_TOOLCHAIN_FILE)
  message(FATAL_ERROR "cross builds take -DTARNWICK_LIBSSH2_PREFIX= from scripts/build-libssh2.sh TARGET")
else()
  # The script's own cache folder, version and patch-set key, so both always agree.
  if(DEFINED ENV{TARNWICK_DEPS_CACHE})
    set(_cache $ENV{TARNWICK_DEPS_CACHE})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_cache $ENV{XDG_CACHE_HOME}/tarnwick-sftp-deps)
  else()
    set(_cache $ENV{HOME}/.cache/tarnwick-sftp-deps)
  endif()
  file(STRINGS ${_tarnwick_root}/scripts/build-libssh2.sh _version_line
       REGEX "^readonly UPSTREAM_VERSION=")
  string(REGEX REPLACE ".*=\"([^\"]+)\".*" "\\1" _version "${_version_line}")
  execute_process(COMMAND ${_tarnwick_root}/scripts/apply-libssh2-patches.sh --hash
                  OUTPUT_VARIABLE _patch_set OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The script's cache name for a sanitizer list: sorted, joined by '-', after "-san-".
  if(DEFINED TARNWICK_LIBSSH2_SANITIZE)
    set(_sanitize "${TARNWICK_LIBSSH2_SANITIZE}")
  else()
    set(_sanitize "${TARNWICK_SANITIZE}")
  endif()
  set(_name libssh2)
  if(_sanitize)
    string(REPLACE "," ";" _san_list "${_sanitize}")
    list(REMOVE_DUPLICATES _san_list)
    list(SORT _san_list)
    list(JOIN _san_list "-" _san_key)
    set(_name libssh2-san-${_san_key})
  endif()
  file(GLOB _candidates LIST_DIRECTORIES true ${_cache}/${_name}-${_version}-*-p${_patch_set}/prefix)
  unset(TARNWICK_LIBSSH2_DIR)
  foreach(_prefix ${_candidates})
    if(EXISTS ${_prefix}/.complete AND EXISTS ${_prefix}/lib/libssh2.a AND
       EXISTS ${_prefix}/lib/libz.a AND EXISTS ${_prefix}/.patch-set)
      file(STRINGS ${_prefix}/.patch-set _built_for LIMIT_COUNT 1)
      if(_built_for STREQUAL _patch_set)
        set(TARNWICK_LIBSSH2_DIR ${_prefix})
        break()
      endif()
    endif()
  endforeach()
  if(NOT TARNWICK_LIBSSH2_DIR)
    if(_sanitize)
      message(FATAL_ERROR
              "libssh2 is not built for ${_sanitize}: run scripts/build-libssh2.sh --sanitize ${_sanitize} first")
    endif()
    message(FATAL_ERROR "libssh2 is not built: run scripts/build-libssh2.sh first")
  endif()
endif()
