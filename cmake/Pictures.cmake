# Embedded pictures: each is drawn at build time by tools/picgen from its description.
#
# demopack_add_picture(TARGET <library> NAME <name> SOURCE <description> BYTES <n>)
# draws <description> and adds the generated source to <library>. The header
# ${PROJECT_BINARY_DIR}/generated/art/<name>.h declares
#   namespace demopack::art { extern const std::array<std::uint8_t, <n>> <name>; }
# holding the first <n> bytes of the picture, row by row.
# With DEMOPACK_PICTURE_PREVIEWS on, art/<name>.png (as shown) and art/<name>-plan.png
# (one colour per index) are drawn beside it for looking at.
# With DEMOPACK_PICTURES_DRAWN on (the web build) nothing is drawn: the sources already
# drawn by a native build, in ${DEMOPACK_GENERATED_DIR}/art, are compiled as they are.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/Rooms.cmake)

option(DEMOPACK_PICTURE_PREVIEWS "Draw PNG previews of the embedded pictures" ON)

function(demopack_add_picture)
  cmake_parse_arguments(PIC "" "TARGET;NAME;SOURCE;BYTES" "" ${ARGN})
  foreach(arg TARGET NAME SOURCE BYTES)
    if(NOT PIC_${arg})
      message(FATAL_ERROR "demopack_add_picture: ${arg} is missing")
    endif()
  endforeach()
  demopack_graph_generated(art/${PIC_NAME}.h ${PIC_TARGET})
  get_filename_component(description ${PIC_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH origin ${DEMOPACK_ROOT} ${description})
  if(NOT EXISTS ${description})
    message(FATAL_ERROR "picture ${PIC_NAME}: its description ${origin} is missing")
  endif()
  if(DEMOPACK_PICTURES_DRAWN)
    set(drawn ${DEMOPACK_GENERATED_DIR}/art/${PIC_NAME}.cpp)
    if(NOT EXISTS ${drawn})
      message(FATAL_ERROR "picture ${PIC_NAME}: ${drawn} is missing (build natively first)")
    endif()
    target_sources(${PIC_TARGET} PRIVATE ${drawn})
    return()
  endif()
  set(out_dir ${PROJECT_BINARY_DIR}/generated/art)
  set(header ${out_dir}/${PIC_NAME}.h)
  set(source ${out_dir}/${PIC_NAME}.cpp)
  set(outputs ${header} ${source})
  set(preview_steps)
  if(DEMOPACK_PICTURE_PREVIEWS)
    list(APPEND outputs ${out_dir}/${PIC_NAME}.png ${out_dir}/${PIC_NAME}-plan.png)
    set(preview_steps
      COMMAND picgen --input ${origin} --png ${out_dir}/${PIC_NAME}.png --png-look look
      COMMAND picgen --input ${origin} --png ${out_dir}/${PIC_NAME}-plan.png --png-look plan)
  endif()
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND picgen --input ${origin} --name ${PIC_NAME} --bytes ${PIC_BYTES}
            --source ${source} --header ${header} --include art/${PIC_NAME}.h
    ${preview_steps}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DEPENDS ${description} picgen
    COMMENT "Drawing picture ${PIC_NAME} from ${origin}"
    VERBATIM)
  target_sources(${PIC_TARGET} PRIVATE ${source} ${header})
endfunction()

# A static library of pictures, ready for demopack_add_picture.
function(demopack_picture_library name)
  add_library(${name} STATIC)
  target_include_directories(${name} PUBLIC ${DEMOPACK_GENERATED_DIR})
  demopack_warnings(${name})
  demopack_graph_unit(${name})
endfunction()
