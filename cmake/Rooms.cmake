# A room is one folder of sources built as one static library.
# demopack_room(NAME name [DEPENDS libs...] [SOURCES extra...]) globs the folder's *.cpp
# (not its subfolders). A room without sources yet is an interface library.
function(demopack_room)
  cmake_parse_arguments(ROOM "" "NAME" "DEPENDS;SOURCES" ${ARGN})
  file(GLOB room_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND room_sources ${ROOM_SOURCES})
  if(room_sources)
    add_library(${ROOM_NAME} STATIC ${room_sources})
    target_include_directories(${ROOM_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${ROOM_NAME} PUBLIC ${ROOM_DEPENDS})
    demopack_warnings(${ROOM_NAME})
  else()
    add_library(${ROOM_NAME} INTERFACE)
    target_include_directories(${ROOM_NAME} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${ROOM_NAME} INTERFACE ${ROOM_DEPENDS})
  endif()
endfunction()
