# Every dependency is a Debian package; scripts/install-deps.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(PNG REQUIRED)
find_package(SDL2 REQUIRED)
find_package(CLI11 REQUIRED)
pkg_check_modules(OPENMPT REQUIRED IMPORTED_TARGET libopenmpt)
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
