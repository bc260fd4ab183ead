// dp_tunegen: composes the package's default tune and writes it as a MOD file.
//   dp_tunegen OUTPUT.MOD
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "tools/tunegen/composition.h"
#include "tools/tunegen/mod_writer.h"

// Composes the default tune, serialises it in memory and stores it under the path given on the
// command line. The complete byte image exists before this function opens a file, so an exception
// while composing or serialising leaves no partial output. Exit code 2 means wrong usage, 1 a
// reported failure.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dp_tunegen OUTPUT.MOD\n");
    return 2;
  }
  try {
    const std::vector<std::uint8_t> bytes =
        demopack::tune::WriteMod(demopack::tune::ComposeDefaultTune());
    const std::string path = argv[1];
    const std::string temporary = path + ".part";
    {
      // The enclosing block ends the stream's life, closing the file before it is renamed.
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::fprintf(stderr, "dp_tunegen: cannot write %s\n", temporary.c_str());
        return 1;
      }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
      std::fprintf(stderr, "dp_tunegen: cannot rename to %s\n", path.c_str());
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dp_tunegen: %s\n", error.what());
    return 1;
  }
  return 0;
}
