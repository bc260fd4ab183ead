# A room is one folder of sources built as one static library.
#
# demopack_room(NAME name [PUBLIC libs...] [PRIVATE libs...] [DEPENDS libs...]
#               [SOURCES extra...])
# globs the folder's *.cpp (a sub-folder with sources is a CMake folder of its own, see
# demopack_check_sources_built). A room without sources is an interface library (header
# only). A room declares exactly the rooms it includes: PUBLIC those its
# headers include, PRIVATE those only its sources include (DEPENDS is PUBLIC).
# scripts/check_rooms.py checks both against the code (the RoomGraph tests).
#
# Both the native build and the web build (web/CMakeLists.txt) use it; the include
# roots are the source tree and the folder of generated sources, which the web build
# takes from a native build tree.
include_guard(GLOBAL)

get_filename_component(DEMOPACK_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT DEFINED DEMOPACK_GENERATED_DIR)
  set(DEMOPACK_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
endif()

function(demopack_room)
  cmake_parse_arguments(ROOM "" "NAME" "DEPENDS;PUBLIC;PRIVATE;SOURCES" ${ARGN})
  file(GLOB room_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND room_sources ${ROOM_SOURCES})
  if(room_sources)
    add_library(${ROOM_NAME} STATIC ${room_sources})
    target_include_directories(${ROOM_NAME} PUBLIC ${DEMOPACK_ROOT} ${DEMOPACK_GENERATED_DIR})
    target_link_libraries(${ROOM_NAME} PUBLIC ${ROOM_DEPENDS} ${ROOM_PUBLIC} PRIVATE ${ROOM_PRIVATE})
    demopack_warnings(${ROOM_NAME})
  else()
    if(ROOM_PRIVATE)
      message(FATAL_ERROR "demopack_room(${ROOM_NAME}): a header-only room has no PRIVATE links")
    endif()
    add_library(${ROOM_NAME} INTERFACE)
    target_include_directories(${ROOM_NAME} INTERFACE ${DEMOPACK_ROOT} ${DEMOPACK_GENERATED_DIR})
    target_link_libraries(${ROOM_NAME} INTERFACE ${ROOM_DEPENDS} ${ROOM_PUBLIC})
  endif()
  demopack_graph_unit(${ROOM_NAME})
endfunction()

# Records a target of this folder in the build graph that scripts/check_rooms.py reads:
# rooms, tools, test programs, benchmarks and the test support libraries all call it
# (demopack_room does it for its own). The folder is the current one unless given.
function(demopack_graph_unit target)
  set(source_dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 1)
    set(source_dir ${ARGV1})
  endif()
  file(RELATIVE_PATH folder ${DEMOPACK_ROOT} ${source_dir})
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  set_property(GLOBAL APPEND PROPERTY DEMOPACK_GRAPH_UNITS "${target}=${folder}")
endfunction()

# Records that the generated header art/<name>.h belongs to <target> (Pictures.cmake).
function(demopack_graph_generated header target)
  set_property(GLOBAL APPEND PROPERTY DEMOPACK_GRAPH_GENERATED "${header}=${target}")
endfunction()

# Writes <file>: one line per unit ("unit TARGET TYPE FOLDER LIBRARY-OR--"), per
# declared link between units ("link TARGET DEPENDENCY"), and per generated header
# ("generated HEADER TARGET"). Runs once the whole project has been read.
function(demopack_write_graph file)
  get_property(units GLOBAL PROPERTY DEMOPACK_GRAPH_UNITS)
  get_property(generated GLOBAL PROPERTY DEMOPACK_GRAPH_GENERATED)
  set(names)
  foreach(entry ${units})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 target)
    list(APPEND names ${target})
  endforeach()
  set(text "")
  foreach(entry ${units})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 target)
    list(GET pair 1 folder)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    if(type STREQUAL "STATIC_LIBRARY")
      set(library "$<TARGET_FILE:${target}>")
    else()
      set(library "-")
    endif()
    string(APPEND text "unit ${target} ${type} ${folder} ${library}\n")
    if(links)
      foreach(link ${links})
        if(link IN_LIST names)
          string(APPEND text "link ${target} ${link}\n")
        endif()
      endforeach()
    endif()
  endforeach()
  foreach(entry ${generated})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 header)
    list(GET pair 1 target)
    string(APPEND text "generated ${header} ${target}\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()

# Every .cpp of the source tree is built by a target of the CMake folder it lies in:
# for each folder CMake read, the .cpp files in it and in its sub-folders that have no
# CMakeLists.txt of their own must be among the sources of that folder's targets. A
# file in a sub-folder nothing reads, or left out of every list, fails the configure
# with its name instead of being silently not built. Folders CMake does not read here
# (a CMakeLists.txt of their own: fuzz/ without DEMOPACK_FUZZ, bench/ without the
# benchmarks, web/, its own project) are not looked into; nor are build trees and hidden
# folders. Called once, when the whole project has been read.
function(demopack_check_sources_built)
  set(pending ${CMAKE_SOURCE_DIR})
  set(unbuilt)
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    set(built)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(sources ${target} SOURCES)
      if(NOT sources)
        continue()
      endif()
      foreach(source ${sources})
        if(NOT source MATCHES "^\\$<")
          get_filename_component(source ${source} ABSOLUTE BASE_DIR ${dir})
          list(APPEND built ${source})
        endif()
      endforeach()
    endforeach()
    _demopack_sources_of_folder(${dir} ${dir} files)
    foreach(file ${files})
      if(NOT file IN_LIST built)
        file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
        list(APPEND unbuilt ${shown})
      endif()
    endforeach()
  endwhile()
  if(unbuilt)
    list(JOIN unbuilt ", " names)
    message(FATAL_ERROR "no target builds ${names}: a folder lists its sources or builds "
                        "every .cpp in it, and a sub-folder with sources has a "
                        "CMakeLists.txt of its own (cmake/Rooms.cmake)")
  endif()
endfunction()

# The .cpp files of `folder` and of its sub-folders that are part of the CMake folder
# `top` (no CMakeLists.txt of their own, no build tree, not hidden).
function(_demopack_sources_of_folder top folder out)
  file(GLOB found LIST_DIRECTORIES false CONFIGURE_DEPENDS ${folder}/*.cpp)
  file(GLOB entries LIST_DIRECTORIES true ${folder}/*)
  foreach(entry ${entries})
    get_filename_component(name ${entry} NAME)
    if(NOT IS_DIRECTORY ${entry} OR IS_SYMLINK ${entry} OR name MATCHES "^\\." OR
       EXISTS ${entry}/CMakeLists.txt OR EXISTS ${entry}/CMakeCache.txt OR
       entry STREQUAL CMAKE_BINARY_DIR OR (folder STREQUAL CMAKE_SOURCE_DIR AND name STREQUAL "build")
       OR name STREQUAL "node_modules")
      continue()
    endif()
    _demopack_sources_of_folder(${top} ${entry} nested)
    list(APPEND found ${nested})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
