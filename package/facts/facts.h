#pragma once
// The package's own facts, written once: the programs DEMO.BAT runs and in what order,
// how long the last picture stays, where the tune and the driver are on drive C:, and
// the ORPHEA value that tells BRIO where the card and its driver are. The build-time
// tool that makes the default drive writes DEMO.BAT from these, and a run that plays
// the user's own tune runs the same order; nothing else spells them out.
//
// Header-only on purpose: the drive builder uses it without linking the package.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace demopack::package {

// The four shows, in the order the package runs them under the music.
inline constexpr std::array<std::string_view, 4> kRunningOrder = {"RECFILL", "GLOWTYPE", "HYPZOOM",
                                                                  "LOGOSHOW"};
// Seconds HOLD keeps the last picture up at the end.
inline constexpr unsigned kHoldSeconds = 4;
// The default tune and the folder of the driver module on the package's drive C:.
inline constexpr std::string_view kDefaultTune = "C:\\TUNES\\DEMO.MOD";
inline constexpr std::string_view kDriverFolder = "C:\\SOUND";
// Where the card sits unless the user says otherwise.
inline constexpr std::uint16_t kDefaultCardPort = 0x220;

// The port digit ORPHEA uses for a card at `port`: 1 to 7 for 210h to 270h in steps
// of 10h; 0 ("let the driver look") for anything else.
constexpr int OrpheaPortDigit(std::uint16_t port) {
  return port >= 0x210 && port <= 0x270 && port % 0x10 == 0 ? (port - 0x200) / 0x10 : 0;
}

// The ORPHEA value for a card at `port`: the port digit, interrupt lines 11 and 2,
// DMA channels 1 and 1, and the driver folder.
inline std::string PackageOrphea(std::uint16_t port = kDefaultCardPort) {
  return std::to_string(OrpheaPortDigit(port)) + "511100," + std::string(kDriverFolder);
}

// The command lines that start the music and run the shows, without their "@".
// With `tune` the tune BRIO plays.
inline std::array<std::string, 2> MusicStart(std::uint16_t port, std::string_view tune) {
  return {"SET ORPHEA=" + PackageOrphea(port), "BRIO " + std::string(tune)};
}
inline std::string HoldLine() { return "HOLD " + std::to_string(kHoldSeconds); }

// DEMO.BAT of the package's drive C: for a card at `port`, with DOS line ends.
inline std::string DemoBatch(std::uint16_t port = kDefaultCardPort) {
  std::string text =
      "@ECHO OFF\r\n"
      "REM The demo package: music under four shows.\r\n"
      "REM ORPHEA tells BRIO where the sound card and its driver are: see ORPHEA.DOC.\r\n";
  for (const auto& line : MusicStart(port, kDefaultTune)) text += line + "\r\n";
  for (const auto program : kRunningOrder) text += std::string(program) + "\r\n";
  text += HoldLine() + "\r\n";
  return text;
}

}  // namespace demopack::package
