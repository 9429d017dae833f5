# cmake -DSOURCE_DIR=... -DFOLDERS=a;b -P CheckSourceTreeClean.cmake
# Fails when git finds a file in FOLDERS of SOURCE_DIR that the repository does not hold, whether
# ignored or not: a build and its tests write only into the build folder. Changes to tracked files
# are a developer's work, not the build's, and pass.
find_program(_git git)
if(NOT _git)
  message("git is not installed: nothing to check")
  return()
endif()
# A source tree unpacked inside some other checkout is not one of its own.
execute_process(COMMAND ${_git} -C ${SOURCE_DIR} rev-parse --show-toplevel
                OUTPUT_VARIABLE _top_level OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
file(REAL_PATH "${SOURCE_DIR}" _source_dir)
if(NOT _top_level OR NOT EXISTS "${_top_level}")
  set(_top_level "")
else()
  file(REAL_PATH "${_top_level}" _top_level)
endif()
if(NOT _top_level STREQUAL _source_dir)
  message("${SOURCE_DIR} is not a git checkout: nothing to check")
  return()
endif()
execute_process(COMMAND ${_git} -C ${SOURCE_DIR} status --porcelain --ignored
                        --untracked-files=normal -- ${FOLDERS}
                OUTPUT_VARIABLE _status RESULT_VARIABLE _failed)
if(_failed)
  message(FATAL_ERROR "git status failed in ${SOURCE_DIR}")
endif()
# "?? path" is untracked, "!! path" ignored.
string(REGEX MATCHALL "\n(\\?\\?|!!) [^\n]+" _made "\n${_status}")
if(_made)
  string(REPLACE ";" "" _made "${_made}")
  message(FATAL_ERROR "Files in the source tree that the repository does not hold (a build writes "
                      "only into its build folder; remove leftovers of older builds by hand):"
                      "${_made}")
endif()
string(JOIN " and " _folders ${FOLDERS})
message("${_folders} hold only the repository's files")
