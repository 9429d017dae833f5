# Checks who includes what of src/session, as the READMEs there state it. Run by ctest:
#   cmake -DTARNWICK_SRC=<the src folder> -P include_rules.cmake
# Fails naming every include that breaks a rule.
if(NOT TARNWICK_SRC)
  message(FATAL_ERROR "TARNWICK_SRC is not set")
endif()

set(_broken "")

# check_includes(<what the rule says> <folder> <allowed regex> [<forbidden regex>])
# In every file below the folder (relative to src/; "." is all of src/ but session/), an include
# of session/ must match the allowed regex, and no include may match the forbidden one.
function(check_includes rule folder allowed)
  set(forbidden "${ARGV3}")
  file(GLOB_RECURSE files RELATIVE ${TARNWICK_SRC} ${TARNWICK_SRC}/${folder}/*.cpp
       ${TARNWICK_SRC}/${folder}/*.h)
  if(folder STREQUAL ".")
    list(FILTER files EXCLUDE REGEX "^session/")
  endif()
  foreach(name ${files})
    file(STRINGS ${TARNWICK_SRC}/${name} includes REGEX "^#include ")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include +" "" header "${line}")
      if((header MATCHES "^\"session/" AND NOT header MATCHES "${allowed}")
         OR (forbidden AND header MATCHES "${forbidden}"))
        list(APPEND _broken "${name}: ${header} (${rule})")
      endif()
    endforeach()
  endforeach()
  set(_broken "${_broken}" PARENT_SCOPE)
endfunction()

check_includes("outside session/, only the entry points, the lock frame and its SFTP channels" "."
  "^\"session/(session|session_lock|sftp_channels)\\.h\"$")
check_includes("the configuration step is text work only"
  "session/config" "^\"session/config/" "^<(libssh2|openssl)")
check_includes("a login reaches the session only through what connect hands it"
  "session/login" "^\"session/(login/|config/config\\.h\"$|description\\.h\"$)")
check_includes("host-key trust reaches the session only through what connect hands it"
  "session/host_keys" "^\"session/(host_keys/|config/config\\.h\"$)")
check_includes("transport tuning keeps to its own folder"
  "session/transport" "^\"session/transport/")
check_includes("the jump host reaches the session only through what connect hands it"
  "session/jump" "^\"session/(jump/|config/config\\.h\"$)")

if(_broken)
  list(JOIN _broken "\n  " _text)
  message(FATAL_ERROR "includes that break the rules of src/session (see its READMEs):\n  ${_text}")
endif()
message(STATUS "src/session include rules hold")
