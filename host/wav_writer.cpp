/*
 * Streams 16-bit stereo samples to disk behind a header whose sizes are not known until the end.
 * The constructor writes that header with zero sizes, Append converts and counts bytes in
 * data_bytes_, and Close seeks back to fill the sizes in before committing the output. A null
 * file_ marks the writer as finished, whether by success, failure or Discard, so Close then does
 * nothing and Append throws.
 */
#include "host/wav_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace demopack {
namespace {

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12. Bits above the
// low 16 are dropped.
void PutU16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFF);
  at[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

void PutU32(std::uint8_t* at, std::uint32_t v) {
  PutU16(at, v & 0xFFFF);
  PutU16(at + 2, v >> 16);
}

std::array<std::uint8_t, kWavHeaderBytes> MakeHeader(std::uint32_t sample_rate,
                                                     std::uint32_t data_bytes) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  PutU32(&h[4], data_bytes + (kWavHeaderBytes - 8));
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  PutU32(&h[16], 16);
  PutU16(&h[20], 1);  // PCM
  PutU16(&h[22], kWavChannels);
  PutU32(&h[24], sample_rate);
  // Cannot overflow 32 bits, because the constructor refuses rates above 0xFFFFFFFF / 4. At 48000
  // Hz this is 192000.
  PutU32(&h[28], sample_rate * kWavBytesPerFrame);
  PutU16(&h[32], kWavBytesPerFrame);
  PutU16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  PutU32(&h[40], data_bytes);
  return h;
}

// Both offsets must match where MakeHeader puts the sizes, since Close overwrites these bytes in
// place.
constexpr std::size_t kSizeFieldOffset = 4;
constexpr std::size_t kDataSizeFieldOffset = 40;

}  // namespace

WavWriter::WavWriter(const std::filesystem::path& path, const WavOptions& options)
    : path_(path.string()), max_data_bytes_(std::min(options.max_data_bytes, kWavMaxDataBytes)) {
  if (options.sample_rate == 0 || options.sample_rate > 0xFFFF'FFFFu / kWavBytesPerFrame) {
    throw std::invalid_argument("WAV: bad sample rate " + std::to_string(options.sample_rate));
  }
  try {
    output_.emplace(path);
  } catch (const std::runtime_error& e) {
    throw WavError(e.what());
  }
  file_ = std::fopen(output_->open_path().c_str(), "wb");
  if (file_ == nullptr) {
    const int saved = errno;
    output_.reset();
    throw WavError("cannot create " + path_ + ": " + host::WriteFailure(saved));
  }
  const auto header = MakeHeader(options.sample_rate, 0);
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
    // The destructor does not run when a constructor throws, so Fail has to close the stream
    // itself.
    Fail("the header");
  }
}

WavWriter::~WavWriter() {
  try {
    Close();
  } catch (const std::exception&) {
    // Nothing sensible to do from a destructor; Close() reports the same error.
  }
}

// A write failed: the file goes, and the message says why.
void WavWriter::Fail(const std::string& what) {
  // Saved first, since fclose and the reset may change errno.
  const int saved = errno;
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  output_.reset();
  throw WavError("cannot write " + path_ + " (" + what + "): " + host::WriteFailure(saved));
}

void WavWriter::Append(std::span<const std::int16_t> interleaved_stereo) {
  if (file_ == nullptr) throw std::logic_error("WAV: Append after Close on '" + path_ + "'");
  if (interleaved_stereo.size() % kWavChannels != 0) {
    throw std::invalid_argument("WAV: odd number of samples (" +
                                std::to_string(interleaved_stereo.size()) +
                                ") for interleaved stereo");
  }
  const std::uint64_t bytes = std::uint64_t{interleaved_stereo.size()} * 2;
  // Subtracting keeps the test free of wraparound: data_bytes_ never exceeds the limit.
  if (bytes > max_data_bytes_ - data_bytes_) {
    throw WavError("WAV '" + path_ + "' would pass its size limit of " +
                   std::to_string(max_data_bytes_) + " data bytes (RIFF sizes are 32 bits)");
  }
  // Written in chunks, converted to little-endian byte by byte.
  std::array<std::uint8_t, 8192> chunk{};
  std::size_t pos = 0;
  while (pos < interleaved_stereo.size()) {
    // At most 4096 samples go out per pass, so 5000 samples take passes of 4096 and 904.
    const std::size_t n = std::min(chunk.size() / 2, interleaved_stereo.size() - pos);
    for (std::size_t i = 0; i < n; ++i) {
      // The cast keeps the two's complement bits: -2 becomes 0xFFFE, stored as FE FF.
      PutU16(&chunk[i * 2], static_cast<std::uint16_t>(interleaved_stereo[pos + i]));
    }
    if (std::fwrite(chunk.data(), 1, n * 2, file_) != n * 2) Fail("the sound");
    pos += n;
    data_bytes_ += n * 2;
  }
}

void WavWriter::Discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  output_.reset();
}

void WavWriter::Close() {
  if (file_ == nullptr) return;
  std::array<std::uint8_t, 4> field{};
  // The cast loses nothing: the constructor caps the data at 4294967256 bytes, and adding 36 gives
  // 4294967292.
  PutU32(field.data(), static_cast<std::uint32_t>(data_bytes_ + (kWavHeaderBytes - 8)));
  if (std::fseek(file_, kSizeFieldOffset, SEEK_SET) != 0 ||
      std::fwrite(field.data(), 1, 4, file_) != 4) {
    Fail("the header's sizes");
  }
  PutU32(field.data(), static_cast<std::uint32_t>(data_bytes_));
  if (std::fseek(file_, kDataSizeFieldOffset, SEEK_SET) != 0 ||
      std::fwrite(field.data(), 1, 4, file_) != 4) {
    Fail("the header's sizes");
  }
  // Flushing here brings out buffered write errors while file_ is still set, so Fail can clean up.
  if (std::fflush(file_) != 0) Fail("the last of the sound");
  std::FILE* f = file_;
  // Cleared before fclose, because the stream is unusable afterwards even if closing fails, and
  // the destructor calls Close again.
  file_ = nullptr;
  if (std::fclose(f) != 0) {
    const int saved = errno;
    output_.reset();
    throw WavError("cannot write " + path_ + ": " + host::WriteFailure(saved));
  }
  try {
    output_->Commit();
  } catch (const std::runtime_error& e) {
    output_.reset();
    throw WavError(e.what());
  }
  output_.reset();
}

}  // namespace demopack
