// modpack: build-time packer for driver module files.
//
//   modpack pack IMAGE OUT     compress a driver image into a module file
//   modpack unpack IN OUT      decompress a module file back into its image
//
// Exit code 0 on success, 2 for a usage error, 1 for any other error (one line on
// standard error).

#include <CLI/CLI.hpp>
#include <cctype>
#include <exception>
#include <iostream>
#include <string>

#include "brio/module_file.h"

namespace {

int Run(int argc, char** argv) {
  namespace brio = demopack::brio;
  CLI::App app{"Packs sound driver images into module files (MUSIC.INF) and back.", "modpack"};
  app.require_subcommand(1);

  std::string input;
  std::string output;

  CLI::App* pack = app.add_subcommand("pack", "Compress a driver image into a module file");
  pack->add_option("IMAGE", input, "Driver image, at most 65535 bytes")->required();
  pack->add_option("OUT", output, "Module file to write")->required();

  CLI::App* unpack = app.add_subcommand("unpack", "Decompress a module file into its image");
  unpack->add_option("IN", input, "Module file to read")->required();
  unpack->add_option("OUT", output, "Image file to write")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    // One line, status 2, as the demopack command says its usage errors.
    const char* command = pack->parsed() ? " pack" : unpack->parsed() ? " unpack" : "";
    std::string what = *command != '\0' ? error.what() : "which command? pack or unpack";
    // CLI11's sentence, lower-cased after the colon (but "IMAGE is required" stays).
    if (what.size() > 1 && std::islower(static_cast<unsigned char>(what[1])) != 0) {
      what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    }
    std::cerr << "modpack" << command << ": " << what << " (modpack --help shows the usage)\n";
    return 2;
  }

  try {
    if (pack->parsed()) {
      const brio::ModuleSizes sizes = brio::PackModuleFile(input, output);
      std::cout << input << ": " << sizes.imageSize << " bytes -> " << output << ": stream "
                << sizes.streamSize << " bytes\n";
    } else if (unpack->parsed()) {
      const brio::ModuleSizes sizes = brio::UnpackModuleFile(input, output);
      std::cout << input << ": stream " << sizes.streamSize << " bytes -> " << output << ": "
                << sizes.imageSize << " bytes\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "modpack: " << error.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return Run(argc, argv);
}
