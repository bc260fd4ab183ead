#pragma once
// Sound capture: 16-bit signed stereo PCM in a RIFF/WAVE file.
//
// Layout (44-byte header, all fields little-endian):
//   0 "RIFF"  4 riff size (file size - 8)  8 "WAVE"
//  12 "fmt "  16 fmt size 16  20 format 1 (PCM)  22 channels 2  24 sample rate
//  28 byte rate  32 block align 4  34 bits per sample 16
//  36 "data"  40 data size in bytes  44 the frames, left sample first
// The two sizes are written as 0 at open and patched by Close().
//
// The file is written under a temporary name next to `path` (host/output_file.h) and
// takes its name when Close() has patched the sizes and closed it; on a write error the
// temporary file is removed and nothing of the WAV remains.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "host/output_file.h"

namespace demopack {

class WavError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint32_t kWavHeaderBytes = 44;
inline constexpr std::uint32_t kWavChannels = 2;
inline constexpr std::uint32_t kWavBytesPerFrame = kWavChannels * 2;
// The RIFF size field (data bytes + 36) is 32 bits wide; this is the largest whole
// number of frames that keeps it representable.
inline constexpr std::uint64_t kWavMaxDataBytes =
    (0xFFFF'FFFFull - (kWavHeaderBytes - 8)) / kWavBytesPerFrame * kWavBytesPerFrame;

struct WavOptions {
  std::uint32_t sample_rate = 48'000;
  // Appends that would take the data past this many bytes are refused. Values above
  // kWavMaxDataBytes are treated as kWavMaxDataBytes.
  std::uint64_t max_data_bytes = kWavMaxDataBytes;
};

class WavWriter {
 public:
  // Creates the temporary file and writes the header. Throws WavError.
  explicit WavWriter(const std::filesystem::path& path, const WavOptions& options = {});
  // Closes as Close() does unless a write failed; errors at this point are swallowed,
  // call Close() to see them.
  ~WavWriter();

  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Appends interleaved stereo samples (left, right, left, ...). Throws
  // std::invalid_argument for an odd sample count, WavError when the file would pass
  // the size limit (nothing of that call is written) or on a write error, and
  // std::logic_error after Close().
  void Append(std::span<const std::int16_t> interleaved_stereo);

  // Patches the RIFF and data sizes, closes the file and gives it its name. Idempotent.
  // Throws WavError (the file is removed then).
  void Close();

  // Closes and removes the file: the run it was for failed. Idempotent.
  void Discard();

  std::uint64_t frames_written() const { return data_bytes_ / kWavBytesPerFrame; }
  std::uint64_t data_bytes() const { return data_bytes_; }
  bool is_open() const { return file_ != nullptr; }

 private:
  void Fail(const std::string& what);

  std::string path_;
  std::optional<host::OutputFile> output_;
  std::FILE* file_ = nullptr;
  std::uint64_t data_bytes_ = 0;
  std::uint64_t max_data_bytes_ = kWavMaxDataBytes;
};

}  // namespace demopack
