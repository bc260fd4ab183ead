# The version of the build, in one place: the project's version (project() in the top
# CMakeLists.txt) and, when the tree is a git checkout, which commit it is.
#
#   0.1.0                    a tree that is not a checkout, or the commit tagged v0.1.0
#   0.1.0+git.1a2b3c4        a checkout at commit 1a2b3c4 (no release tag behind it)
#   0.1.0+3.g1a2b3c4         three commits after the tag v0.1.0 (or another v* tag)
#   ...+....dirty            the checkout has changes that are not committed
#
# Worked out at every build (not only at configure time), by cmake/VersionFiles.cmake,
# into generated/version/:
#   version.h    #define DEMOPACK_VERSION "<version>"   (the program's --version)
#   version.txt  the version alone                     (the package, the page)
# Both are rewritten only when the version changes, so a build without new commits
# recompiles nothing. Target dp_version makes them; demopack_version_of(target) makes a
# target wait for them.
include_guard(GLOBAL)

set(DEMOPACK_VERSION_DIR ${PROJECT_BINARY_DIR}/generated/version)
find_package(Git QUIET)
add_custom_target(dp_version
  COMMAND ${CMAKE_COMMAND}
          -DPROJECT_VERSION=${PROJECT_VERSION}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUT_DIR=${DEMOPACK_VERSION_DIR}
          -DGIT=${GIT_EXECUTABLE}
          -P ${CMAKE_CURRENT_LIST_DIR}/VersionFiles.cmake
  BYPRODUCTS ${DEMOPACK_VERSION_DIR}/version.h ${DEMOPACK_VERSION_DIR}/version.txt
  COMMENT "Version of this build"
  VERBATIM)

function(demopack_version_of target)
  add_dependencies(${target} dp_version)
  target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/generated)
  demopack_graph_generated(version/version.h ${target})
endfunction()
