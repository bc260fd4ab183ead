#include "app/verify_command.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/command_line.h"
#include "app/interrupt_watch.h"
#include "app/manifest.h"
#include "app/number_text.h"
#include "app/record_command.h"
#include "app/usage_error.h"
#include "host/clip_watch.h"
#include "host/video_encoder.h"
#include "host/frame_rate_rule.h"
#include "version/version.h"


namespace demopack::app {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxManifestBytes = 256u << 20;

std::string ReadManifestText(const std::string& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) throw ManifestError("there is no such file");
  if (!fs::is_regular_file(status)) throw ManifestError("it is not a file");
  if (fs::file_size(path, error) > kMaxManifestBytes) throw ManifestError("it is far too large");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) throw ManifestError(std::string("it cannot be read: ") + std::strerror(errno));
  return text.str();
}

// Relative input paths are taken from where the recording was made.
std::string FromRecordingFolder(const std::string& path, const std::string& directory) {
  if (path.empty() || fs::path(path).is_absolute() || directory.empty()) return path;
  return (fs::path(directory) / path).string();
}

struct Failure {
  std::string line;
};

std::string Describe(const InputHash& input) {
  return input.what == "tune" ? "the tune " + input.path : input.what + " file " + input.path;
}

void CheckInputs(const Manifest& manifest, const RunOptions& run) {
  for (const auto& then : manifest.inputs) {
    std::error_code error;
    if (!fs::exists(FromRecordingFolder(then.path, manifest.directory), error)) {
      throw Failure{Describe(then) + " is gone"};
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
    const auto found = std::find_if(now.begin(), now.end(), [&](const InputHash& input) {
      return input.path == FromRecordingFolder(then.path, manifest.directory);
    });
    if (found == now.end()) throw Failure{where + " is gone"};
    if (found->sha256 != then.sha256) throw Failure{where + " has changed since the recording"};
  }
  for (const auto& input : now) {
    const bool known = std::any_of(manifest.inputs.begin(), manifest.inputs.end(), [&](const InputHash& then) {
      return input.path == FromRecordingFolder(then.path, manifest.directory);
    });
    if (!known) throw Failure{input.what + " has a file the recording did not have: " + input.path};
  }
}

}  // namespace

int RunVerifyCommand(const std::string& manifest_path, std::ostream& out, std::ostream& err) {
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
    manifest = ParseManifest(ReadManifestText(manifest_path));
  } catch (const ManifestError& e) {
    err << name << "not a readable manifest: " << e.what() << "\n";
    return kFailedStatus;
  }
  try {
    // The command as recorded, its relative paths taken from where it ran.
    std::vector<std::string> args = manifest.arguments;
    if (args.empty() || args[0] != "record") throw Failure{"its command is not a record command"};
    const auto parsed = ParseCommandLine(args);
    if (!parsed.command || parsed.command->kind != CommandKind::kRecord) {
      std::string why = parsed.err;
      while (!why.empty() && why.back() == '\n') why.pop_back();
      throw Failure{"its command does not parse: " + why};
    }
    RecordOptions options = parsed.command->record;
    options.run.tune_path = FromRecordingFolder(options.run.tune_path, manifest.directory);
    for (auto& drive : options.run.drives) {
      if (drive.size() > 2) drive = drive.substr(0, 2) + FromRecordingFolder(drive.substr(2), manifest.directory);
    }
    CheckInputs(manifest, options.run);
    const std::string output = (fs::path(manifest_path).parent_path() / manifest.output_name).string();

    // The same run, quietly: the clip's frames, then every frame and all the sound.
    const RunOptions run = QuietRecordingRun(options.run);
    RecordOptions quiet = options;
    quiet.run = run;
    const auto clip = FindClip(quiet);
    if (!clip) throw Failure{"interrupted"};
    if (clip->run_frames != manifest.clip.run_frames) {
      throw Failure{"the run shows " + Grouped(clip->run_frames) + " frames; the recording's showed " +
                    Grouped(manifest.clip.run_frames)};
    }
    if (clip->first != manifest.clip.first || clip->last != manifest.clip.last) {
      throw Failure{"the command now records frames " + Grouped(clip->first) + "-" + Grouped(clip->last) +
                    "; the recording holds frames " + Grouped(manifest.clip.first) + "-" +
                    Grouped(manifest.clip.last)};
    }
    const auto output_frames = host::OutputFramesThrough(clip->count(), options.fps);
    if (options.fps != manifest.fps || output_frames != manifest.output_frames) {
      throw Failure{"the command now gives " + Grouped(output_frames) + " frames at " +
                    (options.fps == 0 ? std::string("the machine's rate") : std::to_string(options.fps) + " fps") +
                    "; the recording has " + Grouped(manifest.output_frames) + " at " +
                    (manifest.fps == 0 ? std::string("the machine's rate") : std::to_string(manifest.fps) + " fps")};
    }

    Session session(run, Clock::Mode::kVirtual);
    InterruptWatch interrupts(session.machine());
    host::ClipSpan span;
    span.first = clip->first;
    if (clip->last < clip->run_frames) span.last = clip->last;
    host::ClipWatch watch(span);
    ShownHashes hashes;
    watch.OnFrame([&](const host::ShownFrame& shown) { hashes.Frame(shown.frame_buffer, *shown.dac, shown.text_cells); });
    watch.OnSound([&](std::span<const std::int16_t> samples) { hashes.Sound(samples); });
    watch.Attach(session.machine());
    if (session.card() != nullptr) watch.Attach(*session.card());
    session.RunCommands();
    watch.Finish(session.machine());
    hashes.Finish();
    if (interrupts.interrupted()) throw Failure{"interrupted"};

    const auto& frames = hashes.frames();
    const auto& sounds = hashes.sounds();
    const std::size_t common = std::min(frames.size(), manifest.frame_hashes.size());
    for (std::size_t i = 0; i < common; ++i) {
      const std::uint64_t number = clip->first + i;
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
    if (hashes.sound_tail() != manifest.sound_tail || hashes.sample_frames() != manifest.sample_frames) {
      throw Failure{"the sound after the last frame differs (from sample " +
                    Grouped(hashes.sound_ends().empty() ? 0 : hashes.sound_ends().back()) + ")"};
    }
    if (watch.samples_before() != manifest.first_sample) {
      throw Failure{"the clip's sound begins at sample " + Grouped(watch.samples_before()) +
                    " of the run; the recording's began at " + Grouped(manifest.first_sample)};
    }
    if (hashes.frames_sha256() != manifest.frames_sha256) throw Failure{"the frames' SHA-256 differs"};
    if (hashes.sound_sha256() != manifest.sound_sha256) throw Failure{"the sound's SHA-256 differs"};
    if (session.machine().clock().Now() != manifest.machine_ticks) {
      throw Failure{"the run ends at a different machine time"};
    }

    // The recorded file itself.
    std::error_code error;
    if (!fs::exists(output, error)) throw Failure{"the run matches, but the recording " + output + " is missing"};
    if (FileSha256(output) != manifest.output_sha256) {
      throw Failure{"the run matches, but " + output + " is not the file recorded (its SHA-256 differs)"};
    }
    out << "verified " << output << ": " << Grouped(frames.size())
        << (frames.size() == 1 ? " frame" : " frames");
    if (hashes.sample_frames() == 0) {
      out << " (no sound) match";
    } else {
      out << " and " << Grouped(hashes.sample_frames()) << " sound samples match";
    }
    out << " the manifest, and so do the inputs and the file";
    if (manifest.version != DEMOPACK_VERSION) out << " (recorded by demopack " << manifest.version << ")";
    out << "\n";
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
