# cmake -DPROJECT_VERSION=X.Y.Z -DSOURCE_DIR=... -DOUT_DIR=... [-DGIT=git] -P VersionFiles.cmake
# Writes OUT_DIR/version.h and OUT_DIR/version.txt (cmake/Version.cmake says what they
# hold), each only when its text changes.
set(version ${PROJECT_VERSION})
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(
    COMMAND ${GIT} -C ${SOURCE_DIR} describe --tags --always --dirty=-dirty --abbrev=7 --match "v[0-9]*"
    OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND described)
    set(dirty "")
    if(described MATCHES "^(.*)-dirty$")
      set(described ${CMAKE_MATCH_1})
      set(dirty ".dirty")
    endif()
    if(described MATCHES "^v[0-9][0-9.]*-([0-9]+)-(g[0-9a-f]+)$")
      set(version "${version}+${CMAKE_MATCH_1}.${CMAKE_MATCH_2}${dirty}")
    elseif(described MATCHES "^v[0-9][0-9.]*$")
      if(NOT described STREQUAL "v${PROJECT_VERSION}")
        set(version "${version}+${described}")
      endif()
      if(dirty)
        set(version "${version}+dirty")
      endif()
    elseif(described MATCHES "^[0-9a-f]+$")
      set(version "${version}+git.${described}${dirty}")
    endif()
  endif()
endif()

function(write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

file(MAKE_DIRECTORY ${OUT_DIR})
write_if_changed(${OUT_DIR}/version.h
  "#pragma once\n// Written by cmake/VersionFiles.cmake at every build.\n#define DEMOPACK_VERSION \"${version}\"\n")
write_if_changed(${OUT_DIR}/version.txt "${version}\n")
