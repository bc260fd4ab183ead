#include "app/session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "support/scratch_folder.h"

namespace demopack::app {
namespace {

TEST(KeyList, NamesAndCharacters) {
  EXPECT_EQ(ParseKeyList(""), std::vector<std::uint16_t>{});
  EXPECT_EQ(ParseKeyList("Enter,space,ESC,a,7"),
            (std::vector<std::uint16_t>{0x1C0D, 0x3920, 0x011B, 'a', '7'}));
  for (const char* bad : {"Tab", "ab", "Enter,,a", "\x01"}) {
    EXPECT_THROW(ParseKeyList(bad), std::invalid_argument) << bad;
  }
  std::string many;
  for (int i = 0; i < 257; ++i) many += i == 0 ? "a" : ",a";
  EXPECT_THROW(ParseKeyList(many), std::invalid_argument);
}

TEST(CardPort, HexadecimalBasePorts) {
  struct Case {
    const char* text;
    std::uint16_t port;
  };
  for (const Case& c :
       {Case{"220", 0x220}, Case{"0x240", 0x240}, Case{"270h", 0x270}, Case{"210", 0x210}}) {
    EXPECT_EQ(ParseCardPort(c.text), c.port) << c.text;
  }
  for (const char* bad : {"", "200", "280", "225", "22O", "0x", "99999999999"}) {
    EXPECT_THROW(ParseCardPort(bad), std::invalid_argument) << bad;
  }
}

// Runs a session and keeps what it did: frames shown, sound energy, console text.
struct Outcome {
  int code = 0;
  std::uint64_t frames = 0;
  double rms = 0;
};

Outcome RunSession(RunOptions options) {
  options.headless = true;
  Session session(options, Clock::Mode::kVirtual);
  Outcome out;
  double energy = 0;
  std::uint64_t samples = 0;
  if (session.card() != nullptr) {
    session.card()->AddSink([&](std::span<const std::int16_t> s) {
      for (auto v : s) energy += static_cast<double>(v) * v;
      samples += s.size();
    });
  }
  session.machine().SetConsoleSink([](std::string_view) {});
  out.code = session.RunCommands();
  session.Finish();
  out.frames = session.machine().frames_started();
  out.rms = samples == 0 ? 0 : std::sqrt(energy / static_cast<double>(samples));
  return out;
}

TEST(Session, DefaultRunIsThePackageWithMusic) {
  const auto out = RunSession({});
  EXPECT_EQ(out.code, 0);
  // RECFILL 461, GLOWTYPE 3,036, HYPZOOM 700, and the hold after LOGOSHOW (its first
  // wait ends the retrace HYPZOOM's last one began).
  EXPECT_EQ(out.frames, 461u + 3036u + 700u + 4u * 70u - 1u);
  EXPECT_GT(out.rms, 500.0) << "the default tune plays under the shows";
}

TEST(Session, OwnTuneFromAFurtherDrive) {
  test::ScratchFolder folder;
  // The default tune copied under another name stands in for a user's MOD.
  std::ifstream in(DEMOPACK_BINARY_DIR "/generated/content/DEMO.MOD", std::ios::binary);
  std::ofstream(folder.File("mysong.mod"), std::ios::binary) << in.rdbuf();
  RunOptions options;
  options.tune_path = folder.File("mysong.mod").string();
  const auto out = RunSession(options);
  EXPECT_EQ(out.code, 0);
  EXPECT_GT(out.rms, 500.0);
}

TEST(Session, BadOptionsAreRefusedBeforeAnythingRuns) {
  auto with = [](auto change) {
    RunOptions options;
    change(options);
    return options;
  };
  const std::vector<RunOptions> bad = {
      with([](RunOptions& o) {
        o.commands = {"RECFILL", "NOSUCHPROG"};
      }),
      with([](RunOptions& o) { o.commands = {"C:\\NOSUCH.BAT"}; }),
      with([](RunOptions& o) { o.tune_path = "/no/such/file.mod"; }),
      with([](RunOptions& o) {
        o.wav_path = "/tmp/x.wav";
        o.no_gus = true;
      }),
      with([](RunOptions& o) { o.keys = "Tab"; }),
      with([](RunOptions& o) { o.gus_port = "300"; }),
  };
  for (const auto& options : bad) {
    EXPECT_THROW(Session(options, Clock::Mode::kVirtual), std::invalid_argument);
  }
}

TEST(Session, ReturnCodeIsTheLastProgramsAndBrioFailuresCountAsOne) {
  RunOptions options;
  options.commands = {"BRIO C:\\TUNES\\DEMO.MOD"};  // no ORPHEA set
  EXPECT_EQ(RunSession(options).code, 1);
  options.commands = {"BRIO C:\\TUNES\\DEMO.MOD", "LOGOSHOW"};
  EXPECT_EQ(RunSession(options).code, 0);
}

}  // namespace
}  // namespace demopack::app
