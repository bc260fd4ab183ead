// A recording's manifest verifies; a changed input, a changed option, a tampered or
// corrupted manifest and a changed recording each give their own line and status 1.

#include "app/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "app/command_line.h"
#include "app/record_command.h"
#include "app/usage_error.h"
#include "app/verify_command.h"
#include "testing/scratch_dir.h"

namespace demopack {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, so what is read can be edited and written back
// unchanged elsewhere. A file that cannot be opened gives an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
// are on file before a caller goes on to verify, and binary mode keeps the "\r\n" of the batch
// files as written.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaces the first `from` in the file with `to`; fails the test when it is not there.
void Replace(const fs::path& path, const std::string& from, const std::string& to) {
  std::string text = ReadText(path);
  const auto at = text.find(from);
  // A fatal assertion returns only from this function: the test is marked failed, but its caller
  // carries on with the file unchanged.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  WriteText(path, text);
}

// What one verify run gave: its exit status and the text it sent to each of its two streams, kept
// apart so that tests can require one of them to be empty.
struct Verified {
  int status;
  std::string out, err;
};

Verified Verify(const fs::path& manifest) {
  std::ostringstream out, err;
  const int status = app::RunVerifyCommand(manifest.string(), out, err);
  return {status, out.str(), err.str()};
}

// A recording as a user makes it: parsed from its command line, with a tune and a
// drive of their own.
struct Recorded {
  // The paths lie in the test's scratch folder, so a Recorded is of use only while that ScratchDir
  // lives. The manifest's name is the output's full name with ".manifest.json" added.
  fs::path folder, output, manifest, tune, drive;
};

// Builds the inputs, then goes through the real parser and command runner, so the manifest holds
// arguments as a command line gives them. Failures are reported with EXPECT because ASSERT cannot
// be used in a function that returns a value.
Recorded Record(const test::ScratchDir& dir, std::vector<std::string> extra = {}) {
  Recorded r{dir.path(), dir.File("clip.mp4"), dir.File("clip.mp4.manifest.json"),
             dir.File("song.mod"), dir.File("disk")};
  // A test may record twice into one folder, as ARecordingVerifiesWithOneLine does; without
  // overwrite_existing the second copy would throw.
  fs::copy_file(DEMOPACK_BINARY_DIR "/generated/content/DEMO.MOD", r.tune,
                fs::copy_options::overwrite_existing);
  fs::create_directories(r.drive);
  WriteText(r.drive / "SHOW.BAT", "RECFILL\r\nHYPZOOM\r\n");
  std::vector<std::string> args = {
      "record",  r.output.string(),       "--size",    "320x200", "--tune", r.tune.string(),
      "--drive", "E=" + r.drive.string(), "--manifest"};
  // The extra options go in ahead of the batch file, which stays the last argument;
  // TheManifestSaysWhatWasRunAndWhatItShowed relies on that when it looks at arguments.back().
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("E:\\SHOW.BAT");
  const auto parsed = app::ParseCommandLine(args);
  EXPECT_TRUE(parsed.command.has_value()) << parsed.err;
  // The EXPECT above does not stop the function, so this check keeps an empty optional from being
  // dereferenced.
  if (parsed.command) {
    EXPECT_EQ(app::RunCommandLine(*parsed.command), 0);
  }
  return r;
}

class ManifestTest : public ::testing::Test {
 protected:
  test::ScratchDir dir_;
};

TEST_F(ManifestTest, ARecordingVerifiesWithOneLine) {
  // Both passes use the same dir_, so the second finds the first one's video and manifest in place
  // and needs --force. It also names its clip by a program and by a time instead of by frame
  // numbers.
  for (const auto& extra : std::vector<std::vector<std::string>>{
           {}, {"--fps", "60", "--from", "HYPZOOM", "--to", "12.5s", "--force"}}) {
    const auto r = Record(dir_, extra);
    const auto result = Verify(r.manifest);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Position 0 means the line starts with this text; the count of newlines below then makes it
    // the only line.
    EXPECT_EQ(result.out.find("verified " + r.output.string() + ": "), 0u) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
  }
}

TEST_F(ManifestTest, TheManifestSaysWhatWasRunAndWhatItShowed) {
  const auto r = Record(dir_, {"--fps", "50", "--from", "100", "--to", "399"});
  const auto m = app::ParseManifest(ReadText(r.manifest));
  EXPECT_EQ(m.arguments.front(), "record");
  EXPECT_EQ(m.arguments.back(), "E:\\SHOW.BAT");
  EXPECT_EQ(m.fps, 50);
  EXPECT_EQ(m.clip.first, 100u);
  // Both ends belong to the clip, so frames 100 to 399 are 399 - 100 + 1 = 300 source frames, with
  // one hash for each.
  EXPECT_EQ(m.clip.last, 399u);
  EXPECT_EQ(m.frame_hashes.size(), 300u);
  EXPECT_EQ(m.output_frames, 215u);  // ceil(300 * 1796 * 50 / 125875 = 214.02)
  EXPECT_EQ(m.output_name, "clip.mp4");
  EXPECT_EQ(m.output_bytes, fs::file_size(r.output));
  EXPECT_EQ(m.output_sha256, app::FileSha256(r.output));
  ASSERT_EQ(m.inputs.size(), 2u);  // the tune and the drive's one file
  EXPECT_EQ(m.inputs[0].what, "tune");
  EXPECT_EQ(m.inputs[1].what, "drive E:");
  // A SHA-256 is 32 bytes, which is 64 hexadecimal digits.
  EXPECT_EQ(m.inputs[1].sha256.size(), 64u);
  EXPECT_GT(m.sample_frames, 0u);
  EXPECT_GT(m.machine_ticks, 0u);
}

// Inputs replayed into a recording (--input) are in its manifest: verify replays them
// from there, with the log file gone, and a manifest whose inputs were changed fails.
TEST_F(ManifestTest, ReplayedInputsAreInTheManifestAndVerifyReplaysThem) {
  const auto log = dir_.File("inputs.txt");
  WriteText(log, "100 skip\n");  // RECFILL ended at frame 100
  const auto r = Record(dir_, {"--input", log.string()});
  const auto m = app::ParseManifest(ReadText(r.manifest));
  EXPECT_NE(m.input_log.find("100 skip\n"), std::string::npos) << m.input_log;
  // With the log gone, the "100 skip" that the next verify replays can come only from the
  // manifest.
  fs::remove(log);
  const auto kept = Verify(r.manifest);
  EXPECT_EQ(kept.status, 0) << kept.err;
  // The search leaves out the line's end, since JSON text holds a newline as an escape and not as
  // the raw character found in m.input_log. The later skip makes the replayed run differ from the
  // recorded one.
  Replace(r.manifest, "100 skip", "160 skip");
  const auto changed = Verify(r.manifest);
  EXPECT_EQ(changed.status, 1) << changed.out;
  EXPECT_NE(changed.err, "");
}

// One way to spoil a good recording. `make` is applied after the recording has verified once, and
// `says` is a part of the single error line that must follow.
struct Change {
  const char* name;
  std::function<void(const Recorded&)> make;
  const char* says;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Change. Without it a failing case would be listed as the raw bytes of the struct.
void PrintTo(const Change& c, std::ostream* os) {
  *os << c.name;
}

// Each case gets its own fixture object and so its own scratch folder; the damage one case does
// cannot reach another.
class ManifestChanges : public ::testing::TestWithParam<Change> {
 protected:
  test::ScratchDir dir_;
};

TEST_P(ManifestChanges, EachChangeIsNamedInOneLine) {
  const auto& c = GetParam();
  // The frame and sample numbers in the cases below depend on these options. Changing the rate or
  // the clip here means working out those messages again.
  const auto r = Record(dir_, {"--fps", "60", "--from", "100", "--to", "HYPZOOM"});
  // The untouched recording must verify first, otherwise the failure after c.make could have some
  // other cause.
  ASSERT_EQ(Verify(r.manifest).status, 0);
  c.make(r);
  const auto result = Verify(r.manifest);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(result.err.rfind("demopack verify: " + r.manifest.string() + ": ", 0), 0u)
      << result.err;
  EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// Changes one bit of the byte at `at`, so the byte is sure to differ while the file keeps its
// length. `at` must lie inside the file.
void FlipByte(const fs::path& path, std::uintmax_t at) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(static_cast<std::streamoff>(at));
  char byte = 0;
  file.get(byte);
  // Reading moved the position on by one, and a file stream needs a seek between a read and a
  // write, so this both goes back to the byte and allows the put.
  file.seekp(static_cast<std::streamoff>(at));
  file.put(static_cast<char>(byte ^ 0x40));
}

// The clip is source frames 100 to 1,161, which is 1,062 frames. At 60 fps that gives 1062 * 1796
// * 60 / 125875 = 909.2, rounded up to 910; at 50 fps it gives 757.6, rounded up to 758. The
// option cases search with the quotation marks included, so that "60" or "100" matches a whole
// JSON string and not digits inside a longer number or a hash.
INSTANTIATE_TEST_SUITE_P(
    Changes, ManifestChanges,
    ::testing::Values(
        Change{"tune", [](const Recorded& r) { FlipByte(r.tune, 5); },
               "song.mod has changed since the recording"},
        Change{"tune_gone", [](const Recorded& r) { fs::remove(r.tune); }, " is gone"},
        Change{"drive_file",
               [](const Recorded& r) { WriteText(r.drive / "SHOW.BAT", "RECFILL\r\n"); },
               "SHOW.BAT has changed since the recording"},
        Change{"drive_new_file", [](const Recorded& r) { WriteText(r.drive / "NEW.TXT", "x"); },
               "drive E: has a file the recording did not have"},
        Change{"fps_option", [](const Recorded& r) { Replace(r.manifest, "\"60\"", "\"50\""); },
               "the command now gives 758 frames at 50 fps; the recording has 910 at 60 fps"},
        Change{"from_option", [](const Recorded& r) { Replace(r.manifest, "\"100\"", "\"101\""); },
               "the command now records frames 101-1,161; the recording holds frames 100-1,161"},
        Change{"unknown_option",
               [](const Recorded& r) { Replace(r.manifest, "\"--fps\"", "\"--speed\""); },
               "its command does not parse: "},
        Change{"frame_hash",
               [](const Recorded& r) {
                 // The first frame's hash, changed in its last digit.
                 std::string text = ReadText(r.manifest);
                 // "each" is a key under both "frames" and "sound", so the search starts from the
                 // section wanted.
                 const auto list = text.find("\"each\"", text.find("\"frames\": {"));
                 // The first quotation mark after the bracket opens the first hash, and 16 places
                 // on is its sixteenth and last digit. That hash belongs to the clip's first
                 // frame, hence "frame 100" in the message.
                 const auto hash = text.find('"', text.find('[', list)) + 16;
                 // Either choice differs from the old digit and is still a hexadecimal digit, so
                 // the manifest parses and only the comparison of hashes can fail.
                 text[hash] = text[hash] == '0' ? '1' : '0';
                 WriteText(r.manifest, text);
               },
               "frame 100 differs (its pixels or its palette)"},
        Change{"sound_hash",
               [](const Recorded& r) {
                 // The third frame's sound, changed in its last digit.
                 std::string text = ReadText(r.manifest);
                 auto at = text.find('[', text.find("\"each\"", text.find("\"sound\": {")));
                 // Each pass finds an opening quotation mark and then its closing one, so after
                 // three passes `at` is the end of the third hash, that of frame 102. At 48,000
                 // samples a second a frame lasts 1796 * 48000 / 125875 = 684.87 samples; two
                 // frames come to 1,369.7 and three to 2,054.6, which round up to the 1,370 and
                 // 2,055 of the message.
                 for (int i = 0; i < 3; ++i) at = text.find('"', text.find('"', at + 1) + 1);
                 const auto digit = at - 1;
                 text[digit] = text[digit] == '0' ? '1' : '0';
                 WriteText(r.manifest, text);
               },
               "the sound differs in frame 102 (samples 1,370 to 2,055 of the recording)"},
        Change{"truncated",
               [](const Recorded& r) {
                 const auto text = ReadText(r.manifest);
                 // Half of the text leaves the outermost object unclosed, so it cannot be valid
                 // JSON.
                 WriteText(r.manifest, text.substr(0, text.size() / 2));
               },
               "not a readable manifest: it is not valid JSON"},
        Change{"not_a_manifest", [](const Recorded& r) { WriteText(r.manifest, "{\"a\": 1}"); },
               "not a readable manifest: it is not a demopack recording manifest"},
        Change{
            "field_missing",
            [](const Recorded& r) { Replace(r.manifest, "\"machine_ticks\"", "\"machine_tick\""); },
            "not a readable manifest: it has no \"machine_ticks\""},
        Change{"recording_changed",
               [](const Recorded& r) { FlipByte(r.output, fs::file_size(r.output) / 2); },
               "is not the file recorded (its SHA-256 differs)"},
        Change{"recording_gone", [](const Recorded& r) { fs::remove(r.output); },
               "the run matches, but the recording "}));

// The process's working folder for one scope, as a user's shell would have it.
class InFolder {
 public:
  // before_ is initialised ahead of the body, so it holds the old folder by the time the process
  // moves. The working folder belongs to the whole process, not to a thread. A folder that already
  // exists is simply entered.
  explicit InFolder(const fs::path& folder) : before_(fs::current_path()) {
    fs::create_directories(folder);
    fs::current_path(folder);
  }
  ~InFolder() {
    // The overload taking an error code is used because an exception must not leave a destructor;
    // a failed return to the old folder is ignored.
    std::error_code ignored;
    fs::current_path(before_, ignored);
  }
  // A copy would switch the working folder back a second time when it was destroyed.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path before_;
};

// A recording made in one folder with paths relative to it, verified from another.
struct Elsewhere {
  // Shown by PrintTo to identify the case when it fails.
  const char* name;
  const char* made_in;   // below the scratch folder
  std::vector<std::string> args;  // after "record", relative to made_in
  const char* verified_from;      // below the scratch folder
  const char* manifest;           // relative to verified_from
  const char* says;               // the start of verify's line
  // Inputs outside the manifest's folder, named on verify's command line (relative to
  // verified_from): only those are read from there.
  std::string tune = {};
  // Written as on the command line, letter=folder. The list and `tune` stay empty in the cases
  // whose inputs lie in or below the manifest's folder, or that have none. The letter's case need
  // not match the recording's: one recorded with "e=../disk" is verified with "E=disk".
  std::vector<std::string> drives = {};
};

void PrintTo(const Elsewhere& c, std::ostream* os) {
  *os << c.name;
}

class VerifiedElsewhere : public ::testing::TestWithParam<Elsewhere> {
 protected:
  test::ScratchDir dir_;
};

// The expected counts follow from the programs' lengths. RECFILL alone gives 461 frames, so a clip
// from 400 holds 461 - 400 + 1 = 62. After it HYPZOOM runs from frame 462 to 1,161, which is 700
// frames. LOGOSHOW after RECFILL adds one closing frame, making 462, and a clip from LOGOSHOW is
// that 1 frame.
TEST_P(VerifiedElsewhere, AGoodRecordingVerifiesFromAnyFolder) {
  const Elsewhere& c = GetParam();
  // The user's own tune and drive, beside the folder the recordings are made in.
  fs::create_directories(dir_.File("disk"));
  WriteText(dir_.File("disk") / "SHOW.BAT", "RECFILL\r\nHYPZOOM\r\n");
  WriteText(dir_.File("disk") / "ONE.BAT", "RECFILL\r\n");
  WriteText(dir_.File("disk") / "LOGO.BAT", "RECFILL\r\nLOGOSHOW\r\n");
  fs::copy_file(DEMOPACK_BINARY_DIR "/generated/content/DEMO.MOD", dir_.File("song.mod"));
  {
    // The block ends this object's life before `there` is made, so the process is back in its
    // first folder between recording and verifying.
    InFolder here(dir_.File(c.made_in));
    std::vector<std::string> args = {"record"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto parsed = app::ParseCommandLine(args);
    ASSERT_TRUE(parsed.command.has_value()) << parsed.err;
    ASSERT_EQ(app::RunCommandLine(*parsed.command), 0);
  }
  // Being local, this is destroyed before the fixture's dir_, so the process has left the scratch
  // folder by the time dir_ goes.
  InFolder there(dir_.File(c.verified_from));
  std::ostringstream out, err;
  const int status = app::RunVerifyCommand(app::VerifyOptions{c.manifest, c.tune, c.drives}, out, err);
  const Verified result{status, out.str(), err.str()};
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind(c.says, 0), 0u) << result.out;
}

// RECFILL alone ends on its last frame event, RECFILL then LOGOSHOW on a closing frame.
INSTANTIATE_TEST_SUITE_P(
    Folders, VerifiedElsewhere,
    ::testing::Values(
        Elsewhere{"relative_tune_and_drive", ".",
                  {"clip.mp4", "--size", "320x200", "--manifest", "--tune", "song.mod", "--drive",
                   "E=disk", "--to", "40", "E:\\SHOW.BAT"},
                  "other", "../clip.mp4.manifest.json", "verified ../clip.mp4: 40 frames and "},
        Elsewhere{"drive_beside_the_folder", "work",
                  {"out.mp4", "--size", "320x200", "--drive", "e=../disk", "--manifest",
                   "--from", "HYPZOOM", "e:\\SHOW.BAT"},
                  ".", "work/out.mp4.manifest.json", "verified work/out.mp4: 700 frames and ", "",
                  {"E=disk"}},
        Elsewhere{"tune_above_the_folder", "a/b",
                  {"t.mp4", "--tune", "../../song.mod", "--size", "320x200", "--manifest", "--to",
                   "RECFILL"},
                  "disk", "../a/b/t.mp4.manifest.json", "verified ../a/b/t.mp4: ", "../song.mod"},
        Elsewhere{"whole_run_ending_on_a_frame_event", ".",
                  {"one.mp4", "--size", "320x200", "--manifest", "RECFILL"},
                  "disk", "../one.mp4.manifest.json", "verified ../one.mp4: 461 frames and "},
        Elsewhere{"clip_to_the_end_of_a_frame_event", "disk",
                  {"../end.mp4", "--size", "320x200", "--manifest", "--drive", "E=.", "--from",
                   "400", "E:\\ONE.BAT"},
                  "a", "../end.mp4.manifest.json", "verified ../end.mp4: 62 frames and "},
        Elsewhere{"whole_run_ending_on_a_closing_frame", "disk",
                  {"../two.mp4", "--size", "320x200", "--manifest", "--drive", "E=.",
                   "E:\\LOGO.BAT"},
                  ".", "two.mp4.manifest.json", "verified two.mp4: 462 frames and "},
        Elsewhere{"the_closing_frame_alone", "a",
                  {"logo.mp4", "--size", "320x200", "--manifest", "--drive", "e=../disk",
                   "--from", "LOGOSHOW", "e:\\LOGO.BAT"},
                  "disk", "../a/logo.mp4.manifest.json", "verified ../a/logo.mp4: 1 frame ", "",
                  {"E=."}}));

TEST_F(ManifestTest, AManifestIsWrittenWholeAndNeverReplacedWithoutForce) {
  const auto r = Record(dir_);
  const auto before = ReadText(r.manifest);
  // Recording again without --force: refused before anything runs.
  const auto parsed =
      app::ParseCommandLine({"record", dir_.File("other.mp4").string(), "--manifest", "RECFILL"});
  ASSERT_TRUE(parsed.command);
  // Stands for a file of the user's at the manifest's path. The video itself does not exist yet,
  // so only the manifest can be the reason for the refusal.
  WriteText(dir_.File("other.mp4.manifest.json"), "mine");
  try {
    // Caught by hand instead of with EXPECT_THROW because the message must also name the file in
    // the way.
    app::RunCommandLine(*parsed.command);
    ADD_FAILURE() << "an existing manifest was replaced";
  } catch (const app::UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("other.mp4.manifest.json"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadText(dir_.File("other.mp4.manifest.json")), "mine");
  // The refusal has to come before any recording is made, so there must be no video either.
  EXPECT_FALSE(fs::exists(dir_.File("other.mp4")));
  // No temporary file is left beside them.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
  }
  // The earlier recording in the same folder must be left as it was.
  EXPECT_EQ(ReadText(r.manifest), before);
}

TEST_F(ManifestTest, ManifestOptionsNeedAVideo) {
  for (const auto& option : std::vector<std::vector<std::string>>{{"--manifest"},
                                                                  {"--fps", "60"},
                                                                  {"--from", "3"},
                                                                  {"--to", "HYPZOOM"},
                                                                  {"--report", "left.txt"}}) {
    std::vector<std::string> args = {"record", dir_.File("shot.png").string()};
    args.insert(args.end(), option.begin(), option.end());
    args.push_back("RECFILL");
    const auto parsed = app::ParseCommandLine(args);
    // The parser accepts these options with a .png output; the refusal tested here comes only when
    // the command is run.
    ASSERT_TRUE(parsed.command) << parsed.err;
    EXPECT_THROW(app::RunCommandLine(*parsed.command), app::UsageError) << option[0];
  }
  EXPECT_FALSE(fs::exists(dir_.File("shot.png")));
}

}  // namespace
}  // namespace demopack

namespace demopack {
namespace {

// A text-mode frame is its text too: two frames alike in pixels and palette but not
// in text are told apart; the same frame hashes the same.
// A video given instead of its manifest is said to be one at once, before anything is
// read, with the name of the manifest it has (or would have).
TEST(VerifyCommand, AVideoInsteadOfItsManifestIsSaidToBeOne) {
  test::ScratchDir dir;
  // The content is no video at all, so the answer can rest only on the name; the capital letters
  // check that the extension is matched in either case.
  const auto with = dir.Write("with.MP4", "not read");
  dir.Write("with.MP4.manifest.json", "{}");
  const auto without = dir.File("without.webm");
  const std::pair<std::string, std::string> cases[] = {
      {with.string(), with.string() + ".manifest.json"},
      {without.string(), without.string() + ".manifest.json (not there: record with --manifest to make it)"},
  };
  for (const auto& [video, says] : cases) {
    std::ostringstream out, err;
    // This is a mistake in the command's use, so it has the usage status and not the 1 of a
    // recording that fails to verify.
    EXPECT_EQ(app::RunVerifyCommand(video, out, err), app::kUsageStatus);
    EXPECT_EQ(err.str(), "demopack verify: " + video + ": a video, not its manifest; verify its manifest, " +
                             says + "\n");
    EXPECT_EQ(out.str(), "");
  }
}

TEST(ShownHashes, FramesDifferByPixelsPaletteOrText) {
  const std::vector<std::uint8_t> pixels(64'000, 7);
  auto other_pixels = pixels;
  // The changes sit at the very ends, the last of 320 * 200 pixels and the last palette entry, so
  // a hash that stopped short of the whole buffer would be caught.
  other_pixels[63'999] = 8;
  const Dac dac = DefaultPalette();
  Dac other_dac = dac;
  other_dac[255].blue ^= 1;
  std::vector<std::uint8_t> text(4'000, ' '), other_text = text;
  other_text[0] = 'A';
  // Frames are told apart by the order they are added: f[0] and f[1] are the same frame twice,
  // f[2] has other pixels, f[3] another palette, f[4] and f[5] the same picture with two texts.
  // Finish comes before the results are read.
  app::ShownHashes h;
  h.Frame(pixels, dac);
  h.Frame(pixels, dac);
  h.Frame(other_pixels, dac);
  h.Frame(pixels, other_dac);
  h.Frame(pixels, dac, text);
  h.Frame(pixels, dac, other_text);
  h.Finish();
  const auto& f = h.frames();
  EXPECT_EQ(f[0], f[1]);
  // Starts at 1 because f[0] equals f[1]. The five frames left are compared pair by pair, which
  // also shows that a frame with text differs from the same frame without it.
  for (std::size_t i = 1; i < f.size(); ++i) {
    for (std::size_t j = i + 1; j < f.size(); ++j) EXPECT_NE(f[i], f[j]) << i << " " << j;
  }
  EXPECT_EQ(h.frames_sha256().size(), 64u);
}

}  // namespace
}  // namespace demopack

namespace demopack {
namespace {

// Whatever is wrong with a manifest, reading it says so as a ManifestError: every cut
// of a real one, and fields of the wrong type or range.
TEST(ParseManifest, AnyDamageIsAManifestError) {
  test::ScratchDir dir;
  app::RecordOptions options;
  options.output = dir.File("small.mp4").string();
  options.size = "320x200";
  options.manifest = true;
  options.to = "20";
  options.run.commands = {"RECFILL"};
  ASSERT_EQ(app::RunRecordCommand(options), 0);
  const std::string text = ReadText(app::ManifestPathOf(options.output));
  // The whole text must parse, or the errors expected below would prove nothing about the damage.
  ASSERT_NO_THROW(app::ParseManifest(text));
  // Every seventh length is tried, from the empty text up. The bound leaves out cuts that lose
  // only the last character or two, since losing just a final line end would still leave complete
  // JSON.
  for (std::size_t cut = 0; cut + 2 < text.size(); cut += 7) {
    EXPECT_THROW(app::ParseManifest(text.substr(0, cut)), app::ManifestError) << cut;
  }
  // Each pair makes one field wrong in type, range or agreement: with 20 frames starting at 1, a
  // first of 2 or a count of 21 no longer fits. Where a replacement ends in "x", the old number
  // becomes the value of that extra key, so the JSON stays well formed and the bad number itself
  // is tested; 6666666.6e626 is beyond what a double can hold.
  const std::vector<std::pair<std::string, std::string>> damage = {
      {"\"format\": 1", "\"format\": 2"},
      {"\"format\": 1", "\"format\": \"1\""},
      {"\"machine_ticks\": ", "\"machine_ticks\": -"},
      {"\"machine_ticks\": ", "\"machine_ticks\": 1.5e30, \"x\": "},
      {"\"machine_ticks\": ", "\"machine_ticks\": 6666666.6e626, \"x\": "},
      {"\"first\": 1", "\"first\": 2"},
      {"\"count\": 20", "\"count\": 21"},
      {"\"command\": [", "\"command\": [1, "},
      {"\"inputs\": []", "\"inputs\": [{\"what\": \"tune\"}]"},
      {"\"inputs\": []", "\"inputs\": {}"},
      {"\"fps\": \"125875/1796\"", "\"fps\": \"fast\""},
      {"\"fps\": \"125875/1796\"", "\"fps\": \"60x\""},
      {"\"fps\": \"125875/1796\"", "\"fps\": \"0\""},
      {"\"each\": [\n   \"", "\"each\": [\n   \"x"},
  };
  for (const auto& [from, to] : damage) {
    std::string damaged = text;
    const auto at = damaged.find(from);
    // The searches depend on the exact spacing the manifest is written with. If that changes, this
    // stops the test instead of letting it parse undamaged text.
    ASSERT_NE(at, std::string::npos) << from;
    damaged.replace(at, from.size(), to);
    EXPECT_THROW(app::ParseManifest(damaged), app::ManifestError) << to;
    // Passing limits explicitly must not change the kind of error that comes out.
    EXPECT_THROW(app::ParseManifest(damaged, app::kUntrustedManifestLimits), app::ManifestError) << to;
  }
}

}  // namespace
}  // namespace demopack
