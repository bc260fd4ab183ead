# A room is one folder of sources built as one static library.
#
# demopack_room(NAME name [PUBLIC libs...] [PRIVATE libs...] [DEPENDS libs...]
#               [SOURCES extra...])
# globs the folder's *.cpp (not its subfolders). A room without sources is an interface
# library (header only). A room declares exactly the rooms it includes: PUBLIC those its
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
