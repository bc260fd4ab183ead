# cmake -DVERSION_FILE=... -DSOURCE_DIR=... -DOUT_DIR=... -DMAINTAINER=... [-DGIT=git]
#       -P DebianFiles.cmake
# Writes OUT_DIR/changelog.gz: one entry for the version of this build, dated at
# its commit (or 1 January 2000 outside a checkout) so the same commit gives the same
# file, compressed with gzip -9n. Rewritten only when its text changes.
file(STRINGS ${VERSION_FILE} version LIMIT_COUNT 1)
set(date "Sat, 01 Jan 2000 00:00:00 +0000")
set(commit "")
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%h%n%aD
                  OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND out MATCHES "^([0-9a-f]+)\n(.+)$")
    set(commit ${CMAKE_MATCH_1})
    set(date ${CMAKE_MATCH_2})
  endif()
endif()
if(commit)
  set(what "Built from commit ${commit} of the demopack repository.")
else()
  set(what "Built from a source tree of demopack ${version}.")
endif()
set(text "demopack (${version}) unstable; urgency=medium\n\n  * ${what}\n\n -- ${MAINTAINER}  ${date}\n")
file(MAKE_DIRECTORY ${OUT_DIR})
set(plain ${OUT_DIR}/changelog)
if(EXISTS ${plain} AND EXISTS ${plain}.gz)
  file(READ ${plain} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${plain} "${text}")
execute_process(COMMAND sh -c "gzip -9n -c \"$0\" > \"$0.gz\"" ${plain} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not compress ${plain}")
endif()
