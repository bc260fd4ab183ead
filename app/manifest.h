#pragma once
// The manifest of a recording (`record OUT --manifest` writes OUT.manifest.json): what
// was run and with what, and what it showed and played, in enough detail that
// `demopack verify` can run it again and say where it differs.
//
// Every frame the recording holds is hashed as shown, its 768 DAC bytes and then its
// 64,000 frame-buffer bytes (the capture's layout; a text-mode frame's 4,000 bytes of
// text cells after them), with XXH3-64, and so is the sound
// of each frame (the PCM the card played since the frame before, as 16-bit
// little-endian stereo), so that a difference is found to the frame. XXH3 is no
// cryptographic hash, so the frames and the sound are also each covered whole by
// SHA-256, and so are the inputs (the tune, every file of a mounted drive) and the
// recorded file itself: a manifest that verifies proves the file and the run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/record_command.h"
#include "machine/vga.h"

namespace demopack::app {

// The manifest cannot be read: not JSON, not a manifest, a field missing or wrong.
class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Sha256Stream;

// Hashes frames and sound as a run shows and plays them.
class ShownHashes {
 public:
  ShownHashes();
  ~ShownHashes();
  ShownHashes(const ShownHashes&) = delete;
  ShownHashes& operator=(const ShownHashes&) = delete;

  // One frame (in text mode with the text cells it shows); the sound since the previous
  // one is that frame's sound.
  void Frame(std::span<const std::uint8_t> frame_buffer, const Dac& dac,
             std::span<const std::uint8_t> text_cells = {});
  void Sound(std::span<const std::int16_t> interleaved_stereo);
  // Hashes the sound after the last frame; nothing can be added after it.
  void Finish();

  const std::vector<std::uint64_t>& frames() const { return frames_; }
  const std::vector<std::uint64_t>& sounds() const { return sounds_; }
  // Stereo sample frames played up to the end of each frame.
  const std::vector<std::uint64_t>& sound_ends() const { return sound_ends_; }
  std::uint64_t sound_tail() const { return tail_; }
  std::uint64_t sample_frames() const { return samples_; }
  std::string frames_sha256() const { return frames_sha256_; }  // after Finish
  std::string sound_sha256() const { return sound_sha256_; }

 private:
  std::vector<std::uint64_t> frames_, sounds_, sound_ends_;
  std::vector<std::uint8_t> pending_;  // this frame's sound so far
  std::vector<std::uint8_t> frame_bytes_;  // the frame as a capture holds it
  std::uint64_t samples_ = 0;
  std::uint64_t tail_ = 0;
  bool finished_ = false;
  std::unique_ptr<Sha256Stream> frame_sha_, sound_sha_;
  std::string frames_sha256_, sound_sha256_;
};

struct InputHash {
  std::string what;  // "tune", "drive E:"
  std::string path;  // as the run reads it (a drive's files: inside the folder)
  std::string sha256;
  friend bool operator==(const InputHash&, const InputHash&) = default;
};

// The files the run reads: the --tune file and every file of each mounted drive
// folder (sorted by path). Throws std::runtime_error when one cannot be read.
std::vector<InputHash> HashInputs(const RunOptions& run);

// SHA-256 of a file, in hexadecimal. Throws std::runtime_error.
std::string FileSha256(const std::filesystem::path& path);

struct Manifest {
  std::string version;                 // demopack's
  std::vector<std::string> arguments;  // after "demopack"
  std::string directory;               // where the command ran (relative paths)
  std::vector<InputHash> inputs;
  std::string input_log;  // the inputs replayed (--input), as an input log; empty: none
  ClipFrames clip;
  int fps = 0;
  std::uint64_t output_frames = 0;
  std::uint64_t left_out = 0;
  std::vector<std::uint64_t> frame_hashes;
  std::vector<std::uint64_t> sound_hashes;
  std::uint64_t sound_tail = 0;
  std::string frames_sha256;
  std::string sound_sha256;
  std::uint64_t sample_frames = 0;
  std::uint64_t first_sample = 0;  // where the clip's sound begins in the whole run's
  int sample_rate = 48'000;
  std::uint64_t machine_ticks = 0;  // machine time at the end of the run
  std::string output_name;          // the recording, beside the manifest
  std::uint64_t output_bytes = 0;
  std::string output_sha256;
};

std::string ManifestJson(const Manifest& manifest);
// Bounds on a manifest's JSON, for one from anyone: how deep its lists and objects nest
// and how many values it holds in all (0: no bound).
struct ManifestLimits {
  int depth = 0;
  std::uint64_t values = 0;
};

// The bounds a manifest from anyone is read within (verify, the manifest fuzzer): at
// most 32 MiB (about 760,000 frames), 8 levels (the format has 3), 3,000,000 values.
inline constexpr std::uintmax_t kMaxManifestBytes = 32u << 20;
inline constexpr ManifestLimits kUntrustedManifestLimits{8, 3'000'000};

// Throws ManifestError saying what is wrong, also when it exceeds `limits`.
Manifest ParseManifest(std::string_view text, const ManifestLimits& limits = {});

}  // namespace demopack::app
