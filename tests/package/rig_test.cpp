// The rig every front end runs the package on: what it mounts, what it runs and in
// what order, and what it refuses before anything runs.

#include "package/rig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/default_drive.h"
#include "package/facts/facts.h"
#include "package/programs.h"
#include "package/setup_error.h"
#include "package/tune.h"
#include "testing/scratch_folder.h"

namespace demopack::package {
namespace {

// Compares the DOS path exactly, case and backslashes included, and copies the bytes into a
// string. A path that is not on the default drive gives an empty string, just as an empty file
// would.
std::string EmbeddedFile(std::string_view dos_path) {
  for (const auto& file : DefaultDrive()) {
    if (file.dos_path == dos_path) return {file.bytes.begin(), file.bytes.end()};
  }
  return {};
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The batch file's text exists twice, as a file on the default drive and as what DemoBatch()
// returns, so changing one without the other fails here.
TEST(PackageFacts, TheEmbeddedBatchFileIsMadeFromThem) {
  EXPECT_EQ(EmbeddedFile("DEMO.BAT"), DemoBatch());
  const std::string batch = DemoBatch(0x260);
  EXPECT_NE(batch.find("\r\nSET ORPHEA=6511100,C:\\SOUND\r\nBRIO C:\\TUNES\\DEMO.MOD\r\n"
                       "RECFILL\r\nGLOWTYPE\r\nHYPZOOM\r\nLOGOSHOW\r\nHOLD 4\r\n"),
            std::string::npos)
      << batch;
  // Ports the card cannot have let the driver look.
  EXPECT_EQ(PackageOrphea(0x225), "0511100,C:\\SOUND");
  // 280h ends in 0 like the ports that are taken, and copying its middle digit would give 8511100.
  // The leading 0 shows that the range is checked as well.
  EXPECT_EQ(PackageOrphea(0x280), "0511100,C:\\SOUND");
}

TEST(Rig, BuildsThePackageWithItsDriveCardAndDemoBatch) {
  RigOptions options;
  options.card_port = 0x240;
  Rig rig(options);
  ASSERT_NE(rig.card(), nullptr);
  EXPECT_EQ(rig.CommandsToRun(), std::vector<std::string>{"C:\\DEMO.BAT"});
  const auto batch = rig.dos().drives().Resolve("C:\\DEMO.BAT");
  ASSERT_TRUE(batch);
  std::ifstream in(*batch, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text, DemoBatch(0x240)) << "DEMO.BAT names the card the machine has";
  EXPECT_TRUE(rig.dos().drives().Resolve("C:\\SOUND\\MUSIC.INF"));
}

TEST(Rig, TheDefaultDriveGoesWithTheRig) {
  std::filesystem::path root;
  {
    Rig rig(RigOptions{});
    // Copied out because the rig is destroyed at the end of this block, and the check after it
    // still needs the path.
    root = *rig.dos().drives().Root('C');
    EXPECT_TRUE(std::filesystem::exists(root / "DEMO.BAT"));
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(Rig, AUsersTuneGetsTheNextFreeDriveAndTheShowsRunUnderIt) {
  test::ScratchFolder mounted;
  const auto tune = Bytes(EmbeddedFile("TUNES\\DEMO.MOD"));
  ASSERT_FALSE(TuneRefusal(tune, "DEMO.MOD"));

  RigOptions options;
  options.tune = tune;
  // C: holds the default drive, so the tune gets D:. With the user's folder on D: below, it moves
  // on to E:.
  EXPECT_EQ(Rig(options).tune_dos_path(), "D:\\TUNE.MOD");
  options.drives = {{'D', mounted.path()}};
  options.card_port = 0x230;
  Rig rig(options);
  ASSERT_TRUE(rig.tune_dos_path());
  EXPECT_EQ(*rig.tune_dos_path(), "E:\\TUNE.MOD");
  EXPECT_EQ(rig.CommandsToRun(),
            (std::vector<std::string>{"@SET ORPHEA=3511100,C:\\SOUND", "@BRIO E:\\TUNE.MOD", "@RECFILL",
                                      "@GLOWTYPE", "@HYPZOOM", "@LOGOSHOW", "@HOLD 4"}));

  // The tune, drive and port set above stay in the options. Given commands take the place of the
  // shows, while the SET and BRIO lines still come first; the user's line gets no @ of the kind
  // the rig puts before its own.
  options.commands = {"LOGOSHOW"};
  Rig with_commands(options);
  EXPECT_EQ(with_commands.CommandsToRun(),
            (std::vector<std::string>{"@SET ORPHEA=3511100,C:\\SOUND", "@BRIO E:\\TUNE.MOD", "LOGOSHOW"}));
}

TEST(Rig, RefusesWhatCannotRunBeforeAnythingRuns) {
  test::ScratchFolder folder;
  const auto file = folder.File("plain.txt");
  std::ofstream(file) << "x";
  struct Case {
    const char* label;
    RigOptions options;
    std::string message;
  };
  auto with = [](auto change) {
    RigOptions options;
    change(options);
    return options;
  };
  // In the last case "NOSUCHPROG caf" is 14 bytes long, so E9h is byte 15, counted from 1. That
  // line also names an unknown program, and the message expected for it shows that the encoding is
  // checked before the name.
  const std::vector<Case> cases = {
      {"unknown program", with([](RigOptions& o) { o.commands = {"RECFILL", "NOSUCHPROG x"}; }),
       "no program or batch file named \"NOSUCHPROG\" (demopack list shows the programs)"},
      {"missing batch", with([](RigOptions& o) { o.commands = {"C:\\NOSUCH.BAT"}; }),
       "no batch file C:\\NOSUCH.BAT on the machine's drives"},
      {"drive that is a file", with([&](RigOptions& o) { o.drives = {{'E', file}}; }),
       "drive E: \"" + file.string() + "\" is not a folder"},
      {"no card at that port", with([](RigOptions& o) { o.card_port = 0x300; }),
       "no sound card can sit at port 300h"},
      // Checked first: the shell never sees a line it would garble.
      {"a character code page 437 lacks", with([](RigOptions& o) { o.commands = {"MEM", "ECHO \u65E5\u672C"}; }),
       "the command line \"ECHO \u65E5\u672C\" has \"\u65E5\" (U+65E5), a character code page 437 does "
       "not have"},
      {"no UTF-8", with([](RigOptions& o) { o.commands = {"NOSUCHPROG caf\xE9\x1B"}; }),
       "the command line \"NOSUCHPROG caf\\xE9\\x1B\" is not UTF-8 text (byte 15)"},
  };
  for (const auto& c : cases) {
    try {
      // The constructor alone has to throw, since RunCommands is not called in this test.
      Rig rig(c.options);
      ADD_FAILURE() << c.label << " was taken";
    } catch (const SetupRefused& refused) {
      EXPECT_EQ(std::string(refused.what()), c.message) << c.label;
    }
  }
}

// Command lines come as the host's UTF-8 text and reach the shell in the machine's code
// page: ECHO prints the code page's bytes, which the console hands on as they are.
TEST(Rig, CommandLinesReachTheShellInCodePage437) {
  RigOptions options;
  options.card_port.reset();
  options.commands = {"@ECHO caf\u00E9 \u00BD\u00B0 \u2588\u2592 na\u00EFve"};
  std::string printed;
  // The callback holds `printed` by reference, so the string is declared before the rig and
  // outlives it.
  options.console_out = [&](std::string_view text) { printed.append(text); };
  Rig rig(options);
  EXPECT_EQ(rig.CommandsToRun(), std::vector<std::string>{"@ECHO caf\x82 \xAB\xF8 \xDB\xB1 na\x8Bve"});
  EXPECT_EQ(rig.RunCommands(), 0);
  EXPECT_EQ(printed, "caf\x82 \xAB\xF8 \xDB\xB1 na\x8Bve\r\n");
}

TEST(Rig, RunsWithoutACardAndEndsWithTheLastReturnCode) {
  RigOptions options;
  options.card_port.reset();
  options.commands = {"@HOLD 1", "@HOLD x"};
  std::string printed;
  options.console_out = [&](std::string_view text) { printed.append(text); };
  Rig rig(options);
  EXPECT_EQ(rig.card(), nullptr);
  EXPECT_EQ(rig.RunCommands(), 1);
  EXPECT_NE(printed.find("Usage: HOLD seconds"), std::string::npos) << printed;
  // The count matches one second of holding exactly, so HOLD x started no frame: it printed its
  // usage and gave the 1 that the run returned.
  EXPECT_EQ(rig.machine().frames_started(), HoldFrames(1));
}

TEST(Rig, AStopRequestEndsTheRunWithZero) {
  RigOptions options;
  options.commands = {"HOLD 60"};
  Rig rig(options);
  const auto stop = rig.machine().AddFrameObserver([&](const FrameEvent& event) {
    if (event.number == 10) rig.machine().RequestStop();
  });
  EXPECT_EQ(rig.RunCommands(), 0);
  // Sixty seconds at about 70 frames a second would start some 4,200 frames. A bound of 20 leaves
  // the request made at frame 10 some room to take effect and still proves that HOLD was cut
  // short.
  EXPECT_LT(rig.machine().frames_started(), 20u);
}

}  // namespace
}  // namespace demopack::package
