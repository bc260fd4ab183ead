# Every dependency is a Debian package; scripts/install-deps.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(PNG REQUIRED)
find_package(SDL2 REQUIRED)
find_package(CLI11 REQUIRED)
if(DEMOPACK_FUZZ)
  # The fuzz harnesses link libopenmpt built with the fuzzer's coverage and the
  # sanitizers (scripts/fuzz-openmpt.sh), so the fuzzer sees inside the player.
  set(DEMOPACK_FUZZ_OPENMPT_PREFIX ${PROJECT_SOURCE_DIR}/build/fuzz-deps/libopenmpt
      CACHE PATH "libopenmpt built for the fuzz harnesses")
  if(NOT EXISTS ${DEMOPACK_FUZZ_OPENMPT_PREFIX}/.finished)
    message(FATAL_ERROR "fuzz: no instrumented libopenmpt in ${DEMOPACK_FUZZ_OPENMPT_PREFIX} "
                        "(build it with scripts/fuzz-openmpt.sh, or make fuzz)")
  endif()
  add_library(PkgConfig::OPENMPT STATIC IMPORTED)
  set_target_properties(PkgConfig::OPENMPT PROPERTIES
    IMPORTED_LOCATION ${DEMOPACK_FUZZ_OPENMPT_PREFIX}/lib/libopenmpt.a
    INTERFACE_INCLUDE_DIRECTORIES ${DEMOPACK_FUZZ_OPENMPT_PREFIX}/include)
else()
  pkg_check_modules(OPENMPT REQUIRED IMPORTED_TARGET libopenmpt)
endif()
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)    # SHA-256 for manifests
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)  # per-frame hashes
find_package(nlohmann_json REQUIRED)                         # manifests as JSON
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
if(DEMOPACK_BUILD_TESTS OR DEMOPACK_BUILD_BENCH)
  find_package(GTest REQUIRED)  # the test support (testing/) is shared with the benchmarks
endif()
if(DEMOPACK_BUILD_TESTS)
  include(GoogleTest)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)  # scripts/check_rooms.py
endif()
if(DEMOPACK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
