# What `cmake --install` puts where (GNUInstallDirs; CMAKE_INSTALL_PREFIX as usual), and
# the Debian package `make package` builds from the same rules (CPack).
#
# Installed: the demopack program, its video encoder module (lib/<triplet>/demopack/,
# which the program finds relative to itself: host/video_module.h), its manual page, its bash and
# zsh completions, the README and docs/. The program needs nothing else: drive C:, its
# tune and the pictures are compiled into it. The Debian package adds its copyright and changelog files
# (component "debian", not part of a plain install).
#
# Another program, or a loadable module (a MODULE library, installed beside the video
# encoder module), is one more name in DEMOPACK_INSTALLED_PROGRAMS below; the
# Install.InstallTree test lists the files a plain install must hold.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(DEMOPACK_INSTALLED_PROGRAMS
  demopack
  demopack-video  # the video encoder module (host/video_module.h), in lib/demopack/
)
# Relocations resolved at start and then read-only, as Debian's own packages link.
foreach(program ${DEMOPACK_INSTALLED_PROGRAMS})
  target_link_options(${program} PRIVATE -Wl,-z,relro,-z,now)
endforeach()
# Modules go where host/CMakeLists.txt says the binary looks for them.
get_property(module_dir GLOBAL PROPERTY DEMOPACK_VIDEO_MODULE_INSTALL_DIR)
install(TARGETS ${DEMOPACK_INSTALLED_PROGRAMS}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${module_dir} COMPONENT runtime)

# The manual page, compressed as man-db and Debian want it (gzip -9n: no name, no time).
set(man_source ${PROJECT_SOURCE_DIR}/docs/man/demopack.1)
set(man_gz ${PROJECT_BINARY_DIR}/generated/man/demopack.1.gz)
add_custom_command(
  OUTPUT ${man_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated/man
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${man_source} ${man_gz}
  DEPENDS ${man_source}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(dp_manual ALL DEPENDS ${man_gz})
install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# Completions where bash-completion and Debian's zsh look for them.
install(FILES ${PROJECT_SOURCE_DIR}/completions/demopack.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME demopack COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_demopack
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT runtime)

# The README with docs/ beside it, so its links and pictures work where it lands.
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "man" EXCLUDE)

# --- The Debian package ---------------------------------------------------------------
# Its copyright file and a changelog.gz naming the commit, made at every build
# next to the version (cmake/DebianFiles.cmake).
set(debian_dir ${PROJECT_BINARY_DIR}/generated/debian)
set(DEMOPACK_MAINTAINER "demopack developers <demopack@example.org>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")
add_custom_target(dp_debian_files ALL
  COMMAND ${CMAKE_COMMAND}
          -DVERSION_FILE=${DEMOPACK_VERSION_DIR}/version.txt
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUT_DIR=${debian_dir}
          -DMAINTAINER=${DEMOPACK_MAINTAINER}
          -DGIT=${GIT_EXECUTABLE}
          -P ${CMAKE_CURRENT_LIST_DIR}/DebianFiles.cmake
  BYPRODUCTS ${debian_dir}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/copyright
  COMMENT "Debian changelog of this build"
  VERBATIM)
add_dependencies(dp_debian_files dp_version)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${debian_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME demopack)
set(CPACK_PACKAGE_VENDOR "demopack developers")
set(CPACK_PACKAGE_CONTACT "${DEMOPACK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DEMOPACK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "1990s PC demo package on a simulated DOS machine")
# The long description: lines of at most 80 columns; CPack indents them.
set(CPACK_PACKAGE_DESCRIPTION
"demopack runs a small 1990s demo package on its own simulated real-mode PC
with a VGA card and a Gravis Ultrasound: four full-screen mode-13h shows and
BRIO, a resident music controller that keeps a tracker tune playing under them
through a sound driver built on libopenmpt.

The demopack command shows the package in a window with sound, runs it
headless, or records it to a video (MP4, Matroska, WebM) or a PNG picture at
the VGA's exact frame rate. Your own MOD, S3M, XM or IT tune can play under
the shows, and host folders can be mounted as DOS drives.")
# video, not games: it records videos and pictures as much as it shows them, and Debian
# puts games in /usr/games with section-6 manual pages, where nobody looks for a
# command-line recorder.
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # dependencies as dpkg-shlibdeps finds them
# Debian's bash loads the completion only with bash-completion installed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # demopack_VERSION_ARCH.deb
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL runtime debian)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Directories as Debian wants them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The version is read when the package is made, from the build's version.txt.
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackVersion.cmake.in
               ${PROJECT_BINARY_DIR}/CPackVersion.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackVersion.cmake)
include(CPack)
