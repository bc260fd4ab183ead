#include "app/verify_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/command_line.h"
#include "app/interrupt_watch.h"
#include "app/manifest.h"
#include "app/number_text.h"
#include "app/record_command.h"
#include "app/usage_error.h"
#include "host/clip_watch.h"
#include "host/frame_rate_rule.h"
#include "host/video_encoder.h"
#include "host/video_module.h"
#include "version/version.h"

namespace demopack::app {

namespace fs = std::filesystem;

namespace {

struct Failure {
  std::string line;
};

// A manifest comes from anyone: it is read only when it is a regular file of a sane
// size, and parsed with a bound on its nesting and on its number of values
// (kUntrustedManifestLimits), so that no manifest makes verify block, read for ever or
// take memory without end.

std::string ReadManifestText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw ManifestError("there is no such file");
    throw ManifestError(std::string("it cannot be read: ") + std::strerror(errno));
  }
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular || static_cast<std::uintmax_t>(info.st_size) > kMaxManifestBytes) {
    ::close(fd);
    throw ManifestError(regular ? "it is far too large" : "it is not a file");
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const auto n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const int error = errno;
  ::close(fd);
  if (got != text.size())
    throw ManifestError(std::string("it cannot be read: ") + std::strerror(error));
  return text;
}

Manifest ReadManifest(const std::string& path) {
  return ParseManifest(ReadManifestText(path), kUntrustedManifestLimits);
}

// The options of a recorded command that verify runs: those that shape the run and
// the recording. Options that write other files (and --help) are refused: a manifest
// names no command but its own recording. The inputs of --input are replayed from the
// manifest itself.
constexpr std::string_view kRecordedOptions[] = {
    "--size", "--quality", "--pixel-format", "--threads", "--jobs", "--fps", "--from", "--to",
    "--lossless", "--manifest", "--report", "--force", "--tune", "--drive", "--gus",
    "--no-gus", "--keys", "--input"};

void CheckRecordedOptions(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    const std::string name = arg.substr(0, arg.find('='));
    if (std::find(std::begin(kRecordedOptions), std::end(kRecordedOptions), name) ==
        std::end(kRecordedOptions)) {
      throw Failure{"its command has " + name +
                    ", which verify does not run (only the options of a "
                    "run and its recording)"};
    }
  }
}

// The command as recorded, parsed as record parses it.
RecordOptions RecordedCommand(const Manifest& manifest) {
  const std::vector<std::string>& args = manifest.arguments;
  if (args.empty() || args[0] != "record") throw Failure{"its command is not a record command"};
  const auto parsed = ParseCommandLine(args);
  if (!parsed.command || parsed.command->kind != CommandKind::kRecord) {
    std::string why = parsed.err;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    if (why.empty())
      throw Failure{"its command only asks for help or the version; it records nothing"};
    throw Failure{"its command does not parse: " + why};
  }
  CheckRecordedOptions(args);
  return parsed.command->record;
}

// Relative input paths are taken from where the recording was made.
std::string FromRecordingFolder(const std::string& path, const std::string& directory) {
  if (path.empty() || fs::path(path).is_absolute() || directory.empty()) return path;
  return (fs::path(directory) / path).string();
}

// Whether `path` lies in `folder` (or is it), as the system finds them through links.
// A path that is not there is in no folder: it is gone, and nothing is read from it.
bool Inside(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  const auto where = fs::canonical(path, error);
  if (error) return !fs::exists(fs::symlink_status(path, error));
  const auto top = fs::canonical(folder, error);
  if (error) return false;
  const auto relative = where.lexically_relative(top);
  return !relative.empty() && *relative.begin() != "..";
}

// The inputs the run reads: the recorded command's, taken from where it ran and only
// from inside the manifest's own folder, unless the user named them on verify's
// command line (which then stand in for the recorded ones).
void PlaceInputs(RecordOptions& options, const Manifest& manifest, const VerifyOptions& request) {
  // The inputs the recording replayed are in the manifest itself.
  if (!options.run.input_path.empty()) {
    try {
      options.run.inputs = package::ParseInputLog(manifest.input_log);
    } catch (const package::InputLogError& bad) {
      throw Failure{std::string("its input log does not read: ") + bad.what()};
    }
    options.run.input_path.clear();
  }
  const fs::path folder = fs::path(request.manifest).has_parent_path()
                              ? fs::path(request.manifest).parent_path()
                              : fs::path(".");
  const auto refuse_outside = [&](const std::string& what, const std::string& path) {
    if (!Inside(path, folder)) {
      throw Failure{"its " + what + " " + path +
                    " is not in the manifest's folder (name it on the "
                    "command line to use it: " +
                    (what == "tune" ? "--tune FILE" : "--drive L=DIR") + ")"};
    }
  };
  if (!request.tune.empty()) {
    if (options.run.tune_path.empty())
      throw Failure{"--tune: the recording played no tune of its own"};
    options.run.tune_path = request.tune;
  } else if (!options.run.tune_path.empty()) {
    options.run.tune_path = FromRecordingFolder(options.run.tune_path, manifest.directory);
    refuse_outside("tune", options.run.tune_path);
  }
  for (auto& drive : options.run.drives) {
    const auto letter = DriveLetterOf(drive);
    if (!letter) continue;
    const auto given =
        std::find_if(request.drives.begin(), request.drives.end(),
                     [&](const std::string& d) { return DriveLetterOf(d) == letter; });
    if (given != request.drives.end()) {
      drive = *given;
      continue;
    }
    drive = drive.substr(0, 2) + FromRecordingFolder(drive.substr(2), manifest.directory);
    refuse_outside(std::string("drive ") + *letter + ":", drive.substr(2));
  }
  for (const auto& given : request.drives) {
    const bool recorded = std::any_of(options.run.drives.begin(), options.run.drives.end(),
                                      [&](const std::string& d) { return d == given; });
    if (!recorded) throw Failure{"--drive " + given + ": the recording had no such drive"};
  }
}

std::string Describe(const InputHash& input) {
  return input.what == "tune" ? "the tune " + input.path : input.what + " file " + input.path;
}

// Where an input is within what the run reads: "" for the tune, the path inside its
// drive's folder for a drive's file. Recorded inputs and those of now are matched by
// this, so that a tune or drive named on the command line stands for the recorded one.
std::string KeyOf(const InputHash& input, const RunOptions& run) {
  if (input.what == "tune") return "tune";
  for (const auto& drive : run.drives) {
    const auto letter = DriveLetterOf(drive);
    if (!letter || input.what != std::string("drive ") + *letter + ":") continue;
    return input.what + "/" + fs::path(input.path).lexically_relative(drive.substr(2)).string();
  }
  return input.what + "/" + input.path;
}

// Whether the user named the input `then` stands for on the command line.
bool NamedByUser(const InputHash& then, const VerifyOptions& request) {
  if (then.what == "tune") return !request.tune.empty();
  return std::any_of(request.drives.begin(), request.drives.end(), [&](const std::string& drive) {
    const auto letter = DriveLetterOf(drive);
    return letter && then.what == std::string("drive ") + *letter + ":";
  });
}

void CheckInputs(const Manifest& manifest, const RunOptions& recorded, const RunOptions& run,
                 const VerifyOptions& request) {
  for (const auto& then : manifest.inputs) {
    std::error_code error;
    if (!NamedByUser(then, request) &&
        !fs::exists(FromRecordingFolder(then.path, manifest.directory), error)) {
      throw Failure{Describe(then) + " is gone"};
    }
  }
  // The tune is checked as `run` checks it before anything is hashed: a file of a
  // tune's size that is a tune, not a pipe or a device.
  if (!run.tune_path.empty()) {
    try {
      ReadTuneFile(run.tune_path);
    } catch (const UsageError& e) {
      throw Failure{std::string("its tune cannot be used: ") + e.what()};
    }
  }
  std::vector<InputHash> now;
  try {
    now = HashInputs(run);
  } catch (const std::exception& e) {
    throw Failure{std::string("an input cannot be read: ") + e.what()};
  }
  for (const auto& then : manifest.inputs) {
    const std::string where = Describe(then);
    const std::string key = KeyOf(then, recorded);
    const auto found = std::find_if(
        now.begin(), now.end(), [&](const InputHash& input) { return KeyOf(input, run) == key; });
    if (found == now.end()) throw Failure{where + " is gone"};
    if (found->sha256 != then.sha256) throw Failure{where + " has changed since the recording"};
  }
  for (const auto& input : now) {
    const std::string key = KeyOf(input, run);
    const bool known =
        std::any_of(manifest.inputs.begin(), manifest.inputs.end(),
                    [&](const InputHash& then) { return KeyOf(then, recorded) == key; });
    if (!known) throw Failure{input.what + " has a file the recording did not have: " + input.path};
  }
}

// The run bounded by what the manifest says of it: a run that goes past its frames is
// stopped there, and the pass that hashes the clip (which ends where the recording
// ended) also when it goes past the machine time.
RunOptions BoundedRun(const RunOptions& run, const Manifest& manifest) {
  RunOptions bounded = QuietRecordingRun(run);
  bounded.frame_bound = manifest.clip.run_frames;
  return bounded;
}

std::string GoesOnPast(const Manifest& manifest) {
  return "the run goes on past the recording's end (" + Grouped(manifest.clip.run_frames) +
         " frames); it was stopped there";
}

// Count: the clip found again from its positions, and what it gives at the rate.
ClipFrames CountRecordedRun(const RecordOptions& options, const Manifest& manifest) {
  const auto clip = FindClip(options);
  if (!clip) throw Failure{"interrupted"};
  if (clip->run_frames > manifest.clip.run_frames) throw Failure{GoesOnPast(manifest)};
  if (clip->run_frames != manifest.clip.run_frames) {
    throw Failure{"the run shows " + Grouped(clip->run_frames) +
                  " frames; the recording's showed " + Grouped(manifest.clip.run_frames)};
  }
  if (clip->first != manifest.clip.first || clip->last != manifest.clip.last) {
    throw Failure{"the command now records frames " + Grouped(clip->first) + "-" +
                  Grouped(clip->last) + "; the recording holds frames " +
                  Grouped(manifest.clip.first) + "-" + Grouped(manifest.clip.last)};
  }
  const auto output_frames = RecordingFramesOf(options, *clip);
  const auto rate = [](int fps) {
    return fps == 0 ? std::string("the machine's rate") : std::to_string(fps) + " fps";
  };
  if (options.fps != manifest.fps || output_frames != manifest.output_frames) {
    throw Failure{"the command now gives " + Grouped(output_frames) + " frames at " +
                  rate(options.fps) + "; the recording has " + Grouped(manifest.output_frames) +
                  " at " + rate(manifest.fps)};
  }
  // Each output frame shows a source frame of its own, so the rest are left out.
  if (clip->count() - std::min(clip->count(), output_frames) != manifest.left_out) {
    throw Failure{"its count of frames left out (" + Grouped(manifest.left_out) +
                  ") is not what the rate leaves out (" +
                  Grouped(clip->count() - std::min(clip->count(), output_frames)) + ")"};
  }
  return *clip;
}

// What the run showed and played over the clip, and where it ended.
struct RunHashes {
  ShownHashes hashes;
  std::uint64_t samples_before = 0;
  std::uint64_t machine_ticks = 0;
};

// Run: the same run again, every frame of the clip and its sound hashed.
void HashRecordedRun(const RunOptions& run, const ClipFrames& clip, const Manifest& manifest,
                     RunHashes& result) {
  Session session(run);
  InterruptWatch interrupts(session.machine());
  host::ClipSpan span;
  span.first = clip.first;
  if (clip.last < clip.run_frames) span.last = clip.last;
  host::ClipWatch watch(span);
  auto& hashes = result.hashes;
  watch.OnFrame([&](const host::ShownFrame& shown) {
    hashes.Frame(shown.frame_buffer, *shown.dac, shown.text_cells);
  });
  watch.OnSound([&](std::span<const std::int16_t> samples) { hashes.Sound(samples); });
  watch.Attach(session.machine());
  if (session.card() != nullptr) watch.Attach(*session.card());
  session.RunCommands();
  watch.Finish(session.machine());
  hashes.Finish();
  if (interrupts.interrupted()) throw Failure{"interrupted"};
  if (session.went_too_far()) throw Failure{GoesOnPast(manifest)};
  result.samples_before = watch.samples_before();
  result.machine_ticks = session.machine().clock().Now();
}

// Compare: frame by frame, then the counts, the sound after the last frame, the
// SHA-256s and the machine time.
void CompareRun(const RunHashes& run, const ClipFrames& clip, const Manifest& manifest) {
  const auto& hashes = run.hashes;
  const auto& frames = hashes.frames();
  const auto& sounds = hashes.sounds();
  const std::size_t common = std::min(frames.size(), manifest.frame_hashes.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::uint64_t number = clip.first + i;
    if (sounds[i] != manifest.sound_hashes[i]) {
      const std::uint64_t begin = i == 0 ? 0 : hashes.sound_ends()[i - 1];
      throw Failure{"the sound differs in frame " + Grouped(number) + " (samples " +
                    Grouped(begin) + " to " + Grouped(hashes.sound_ends()[i]) +
                    " of the recording)"};
    }
    if (frames[i] != manifest.frame_hashes[i]) {
      throw Failure{"frame " + Grouped(number) + " differs (its pixels or its palette)"};
    }
  }
  if (frames.size() != manifest.frame_hashes.size()) {
    throw Failure{"the run shows " + Grouped(frames.size()) + " frames; the recording holds " +
                  Grouped(manifest.frame_hashes.size())};
  }
  if (hashes.sound_tail() != manifest.sound_tail ||
      hashes.sample_frames() != manifest.sample_frames) {
    throw Failure{"the sound after the last frame differs (from sample " +
                  Grouped(hashes.sound_ends().empty() ? 0 : hashes.sound_ends().back()) + ")"};
  }
  if (run.samples_before != manifest.first_sample) {
    throw Failure{"the clip's sound begins at sample " + Grouped(run.samples_before) +
                  " of the run; the recording's began at " + Grouped(manifest.first_sample)};
  }
  if (hashes.frames_sha256() != manifest.frames_sha256)
    throw Failure{"the frames' SHA-256 differs"};
  if (hashes.sound_sha256() != manifest.sound_sha256) throw Failure{"the sound's SHA-256 differs"};
  if (run.machine_ticks != manifest.machine_ticks)
    throw Failure{"the run ends at a different machine time"};
}

// What the recording's options give, against what the file holds: its container,
// codecs, size, pixel format, frame rate and sound. An option edited in the manifest
// shows here even where the run it describes is the same.
void CheckRecordedFormat(const std::string& output, const VideoFileFacts& facts,
                         const RecordOptions& options) {
  const VideoOptions video = RecordingVideoOptions(options);
  const Container container = *video.container;
  const auto differs = [&](const std::string& what, const std::string& is,
                           const std::string& options_say) {
    throw Failure{"the file matches, but its command says " + options_say + " and " + output +
                  " holds " + is + " (" + what + ")"};
  };
  const bool mp4 = facts.container.find("mp4") != std::string::npos;
  const bool matroska = facts.container.find("matroska") != std::string::npos;
  const bool nut = facts.container == "nut";
  const bool container_matches = container == Container::kMp4   ? mp4
                                 : container == Container::kNut ? nut
                                                                : matroska;
  if (!container_matches) differs("the container", facts.container, ContainerName(container));
  const std::string codec = video.lossless ? (facts.video_codec == "ffv1" ? "ffv1" : "h264")
                            : container == Container::kWebm ? "vp9"
                                                            : "h264";
  if (facts.video_codec != codec) differs("the video codec", facts.video_codec, codec);
  if (facts.width != video.width || facts.height != video.height) {
    differs("the size", std::to_string(facts.width) + "x" + std::to_string(facts.height),
            std::to_string(video.width) + "x" + std::to_string(video.height));
  }
  const std::string pixels = video.lossless ? (facts.pixel_format == "bgr0" ? "bgr0" : "gbrp")
                             : video.chroma == ChromaLayout::k444 ? "yuv444p"
                                                                  : "yuv420p";
  if (facts.pixel_format != pixels) differs("the pixel format", facts.pixel_format, pixels);
  // Containers keep the rate in their own time bases (Matroska's 23549/336 for the
  // machine's 125875/1796): equal to a part in ten thousand.
  const double rate_num = options.fps != 0 ? options.fps : kVgaFrameRateNum;
  const double rate_den = options.fps != 0 ? 1 : kVgaFrameRateDen;
  const double rate = rate_num / rate_den;
  const double rate_held = static_cast<double>(facts.frame_rate_num) / facts.frame_rate_den;
  if (std::abs(rate_held - rate) > rate * 1e-4) {
    differs("the frame rate",
            std::to_string(facts.frame_rate_num) + "/" + std::to_string(facts.frame_rate_den) +
                " frames a second",
            (options.fps != 0 ? std::to_string(options.fps) : std::string("125875/1796")) +
                " frames a second");
  }
  // libx264 writes its constant quality into the stream (crf=18.0); other encoders do
  // not, and then the quality is not checked.
  const auto crf = facts.encoder_settings.find(" crf=");
  if (!video.lossless && codec == "h264" && crf != std::string::npos) {
    const int quality = options.quality.value_or(kDefaultH264Quality);
    const std::string held =
        facts.encoder_settings.substr(crf + 5, facts.encoder_settings.find(' ', crf + 5) - crf - 5);
    if (held != std::to_string(quality) + ".0")
      differs("the quality", "crf " + held, "crf " + std::to_string(quality));
  }
  const bool sound = !options.run.no_gus;
  const std::string audio = !sound                          ? ""
                            : video.lossless                ? "flac"
                            : container == Container::kWebm ? "opus"
                                                            : "aac";
  if (facts.audio_codec != audio) {
    differs("the sound", facts.audio_codec.empty() ? "no sound" : facts.audio_codec,
            audio.empty() ? "no sound" : audio);
  }
  if (sound && (facts.channels != 2 || facts.sample_rate != 48'000)) {
    differs("the sound",
            std::to_string(facts.channels) + " channels at " + std::to_string(facts.sample_rate) +
                " Hz",
            "2 channels at 48000 Hz");
  }
}

// The recorded file: a plain name beside the manifest, a regular file of the size the
// manifest says, and then its SHA-256. Returns its path.
std::string CheckRecordedFile(const std::string& manifest_path, const Manifest& manifest,
                              const RecordOptions& options) {
  const std::string& name = manifest.output_name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw Failure{"its recording's name \"" + name + "\" is not a file beside the manifest"};
  }
  if (fs::path(options.output).filename() != name) {
    throw Failure{"its command records " + fs::path(options.output).filename().string() +
                  ", not the file it names, " + name};
  }
  const std::string output = (fs::path(manifest_path).parent_path() / name).string();
  const int fd = ::open(output.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      throw Failure{"the run matches, but the recording " + output + " is missing"};
    throw Failure{
        "the run matches, but the recording " + output + " cannot be read: " +
        (errno == ELOOP ? std::string("it is a link") : std::string(std::strerror(errno)))};
  }
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const std::string opened = "/proc/self/fd/" + std::to_string(fd);
  const std::string sha256 =
      regular && static_cast<std::uint64_t>(info.st_size) == manifest.output_bytes
          ? FileSha256(opened)
          : std::string();
  std::optional<VideoFileFacts> facts;
  std::string unreadable;
  if (!sha256.empty() && sha256 == manifest.output_sha256) {
    try {
      facts = host::ProbeVideo(opened);
    } catch (const std::runtime_error& e) {
      unreadable = e.what();
    }
  }
  ::close(fd);
  if (!regular) throw Failure{"the run matches, but the recording " + output + " is not a file"};
  if (sha256.empty()) {
    throw Failure{"the run matches, but " + output +
                  " is not the file recorded (its size differs)"};
  }
  if (sha256 != manifest.output_sha256) {
    throw Failure{"the run matches, but " + output +
                  " is not the file recorded (its SHA-256 differs)"};
  }
  if (!facts)
    throw Failure{"the file matches, but " + output + " cannot be read back: " + unreadable};
  CheckRecordedFormat(output, *facts, options);
  return output;
}

void SayVerified(std::ostream& out, const std::string& output, const ShownHashes& hashes,
                 const Manifest& manifest) {
  const auto& frames = hashes.frames();
  out << "verified " << output << ": " << Grouped(frames.size())
      << (frames.size() == 1 ? " frame" : " frames");
  if (hashes.sample_frames() == 0) {
    out << (frames.size() == 1 ? " (no sound) matches" : " (no sound) match");
  } else {
    out << " and " << Grouped(hashes.sample_frames()) << " sound samples match";
  }
  out << " the manifest, and so do the inputs and the file";
  if (manifest.version != DEMOPACK_VERSION)
    out << " (recorded by demopack " << manifest.version << ")";
  out << "\n";
}

}  // namespace

int RunVerifyCommand(const std::string& manifest_path, std::ostream& out, std::ostream& err) {
  return RunVerifyCommand(VerifyOptions{manifest_path, {}, {}}, out, err);
}

int RunVerifyCommand(const VerifyOptions& request, std::ostream& out, std::ostream& err) {
  const std::string& manifest_path = request.manifest;
  const std::string name = "demopack verify: " + manifest_path + ": ";
  // A video named instead of its manifest: said at once, with the manifest's name.
  if (ContainerForPath(manifest_path)) {
    const std::string manifest = ManifestPathOf(manifest_path);
    std::error_code error;
    err << name << "a video, not its manifest; verify its manifest, " << manifest
        << (fs::exists(manifest, error) ? "" : " (not there: record with --manifest to make it)")
        << "\n";
    return kUsageStatus;
  }
  Manifest manifest;
  try {
    manifest = ReadManifest(request.manifest);
  } catch (const ManifestError& e) {
    err << name << "not a readable manifest: " << e.what() << "\n";
    return kFailedStatus;
  }
  try {
    const RecordOptions recorded = RecordedCommand(manifest);
    RecordOptions options = recorded;
    PlaceInputs(options, manifest, request);
    CheckInputs(manifest, recorded.run, options.run, request);
    options.run = BoundedRun(options.run, manifest);
    const ClipFrames clip = CountRecordedRun(options, manifest);
    RunHashes run;
    RunOptions hashing = options.run;
    hashing.tick_bound = manifest.machine_ticks;
    HashRecordedRun(hashing, clip, manifest, run);
    CompareRun(run, clip, manifest);
    const std::string output = CheckRecordedFile(request.manifest, manifest, options);
    SayVerified(out, output, run.hashes, manifest);
    return 0;
  } catch (const Failure& failure) {
    err << name << failure.line << "\n";
    return failure.line == "interrupted" ? kInterruptedStatus : kFailedStatus;
  } catch (const UsageError& e) {
    err << name << "its command cannot run: " << e.what() << "\n";
    return kFailedStatus;
  }
}

}  // namespace demopack::app
