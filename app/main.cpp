// demopack: the demo package on its simulated PC.

#include <CLI/CLI.hpp>
#include <iostream>

#include "app/interrupt_watch.h"
#include "app/programs.h"
#include "app/record_command.h"
#include "app/session.h"
#include "brio/module_file.h"
#include "machine/machine.h"

namespace {

void AddRunOptions(CLI::App& run, demopack::app::RunOptions& options) {
  run.add_option("--capture", options.capture_path,
                 "Write every displayed frame to FILE (768 DAC bytes + 64,000 pixels a frame)")
      ->type_name("FILE");
  run.add_option("--screenshot", options.screenshot_path,
                 "Write the last displayed frame to FILE as an indexed PNG")
      ->type_name("FILE.png");
  run.add_option("--drive", options.drives, "Mount a host folder as a DOS drive, e.g. C=./disk")
      ->type_name("L=DIR");
  run.add_option("--keys", options.keys,
                 "Keys for programs that wait for one, in order: single characters, Enter, "
                 "Space, Esc (comma-separated). When they run out, a wait ends as if Enter "
                 "were pressed")
      ->type_name("LIST");
  run.add_option("--wav", options.wav_path,
                 "Write everything the sound card played to FILE (16-bit stereo WAV)")
      ->type_name("FILE.wav");
  run.add_option("--tune", options.tune_path,
                 "Play your own MOD file with the package (its folder becomes a further drive)")
      ->type_name("FILE.MOD");
  run.add_option("--gus", options.gus_port,
                 "Base port of the Gravis Ultrasound card, 210 to 270 hexadecimal (default 220)")
      ->type_name("PORT");
  run.add_flag("--no-gus", options.no_gus, "A machine without a sound card");
  run.add_option(
         "commands", options.commands,
         "Programs or command lines to run one after another, e.g. RECFILL "
         "\"BRIO TUNE.MOD\" or .BAT files on a drive; without any, the package's DEMO.BAT runs")
      ->type_name("COMMAND");
}

// Options of `demopack run` alone: how the machine is shown and heard.
void AddWindowOptions(CLI::App& run, demopack::app::RunOptions& options) {
  run.add_flag("--headless", options.headless,
               "Run without a window, on virtual time, as fast as the host allows");
  run.add_flag("--realtime", options.realtime,
               "With --headless: run on the real-time clock, with sound through the audio device");
  run.add_flag("--mute", options.mute, "No sound from the host's audio device");
  run.add_option("--volume", options.volume, "Sound volume in percent (0-100, default 100)")
      ->check(CLI::Range(0, 100));
  run.add_flag("--fullscreen", options.fullscreen,
               "Start the window in full screen (F11 or Alt+Enter toggles it)");
}

}  // namespace

int main(int argc, char** argv) {
  demopack::app::BlockInterruptSignals();  // before any thread starts
  CLI::App app{"demopack: a 1990s demo package on its own simulated DOS PC with a VGA card"};
  app.require_subcommand(1);

  demopack::app::RunOptions run_options;
  auto* run = app.add_subcommand("run", "Run programs on the machine, as a batch file would");
  AddWindowOptions(*run, run_options);
  AddRunOptions(*run, run_options);
  run->footer(
      "Without --headless the machine is shown in a window with sound (Escape or closing\n"
      "the window stops it; F11 or Alt+Enter toggles full screen); without a display it\n"
      "runs headless.\n\n"
      "Examples:\n"
      "  demopack run                       the package: DEMO.BAT from the built-in drive C:\n"
      "  demopack run --tune MYSONG.MOD     the package with your own MOD tune\n"
      "  demopack run --headless --capture shows.cap RECFILL GLOWTYPE LOGOSHOW\n"
      "  demopack run --headless \"SET ORPHEA=2511100,C:\\SOUND\" \"BRIO C:\\TUNES\\DEMO.MOD\" "
      "MEM\n"
      "The exit status is the last program's return code.");

  demopack::app::RecordOptions record_options;
  auto* record = demopack::app::AddRecordCommand(app, record_options, AddRunOptions);

  auto* list = app.add_subcommand("list", "List the programs installed on the machine");

  auto* module = app.add_subcommand(
      "module", "Pack a sound driver image into a module file (MUSIC.INF) or unpack one");
  module->require_subcommand(1);
  std::string module_in, module_out;
  auto* pack = module->add_subcommand("pack", "IMAGE OUT: compress a driver image into a module");
  pack->add_option("image", module_in, "Driver image file (at most 65,535 bytes)")->required();
  pack->add_option("out", module_out, "Module file to write")->required();
  auto* unpack = module->add_subcommand("unpack", "IN OUT: decompress a module into its image");
  unpack->add_option("module", module_in, "Module file (MUSIC.INF)")->required();
  unpack->add_option("out", module_out, "Image file to write")->required();

  CLI11_PARSE(app, argc, argv);

  try {
    if (*list) {
      const auto programs = demopack::app::InstalledPrograms();
      for (const auto& p : programs.programs()) {
        std::cout << p->Name() << std::string(10 - std::min<std::size_t>(9, p->Name().size()), ' ')
                  << p->Summary() << "\n";
      }
      return 0;
    }
    if (*run) return demopack::app::Run(run_options);
    if (*record) return demopack::app::RunRecordCommand(record_options);
    if (*pack) {
      const auto sizes = demopack::brio::PackModuleFile(module_in, module_out);
      std::cout << "packed " << sizes.imageSize << " bytes into a " << sizes.streamSize
                << "-byte stream: " << module_out << "\n";
    }
    if (*unpack) {
      const auto sizes = demopack::brio::UnpackModuleFile(module_in, module_out);
      std::cout << "unpacked a " << sizes.streamSize << "-byte stream into " << sizes.imageSize
                << " bytes: " << module_out << "\n";
    }
  } catch (const demopack::MachineFault& e) {
    std::cerr << "demopack: the machine stopped: " << e.what() << "\n";
    return 3;
  } catch (const std::exception& e) {
    std::cerr << "demopack: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
