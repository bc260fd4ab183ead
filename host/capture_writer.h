#pragma once
// The raw capture: for each frame the machine displays, its bytes as
// display/capture_frame.h composes them (the 768 DAC bytes, then the 64,000
// frame-buffer bytes).
// When the machine stops, the closing frame (display/closing_frame.h) is written too:
// the frame buffer and the DAC as they are then, when the display changed since the
// last frame (or since the machine started, when none was).
//
// The file is written under a temporary name next to its own (host/output_file.h) and
// takes its name when Finish has closed it; on a write error it is removed, and the
// error says why.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "display/capture_frame.h"
#include "display/display_image.h"
#include "host/output_file.h"
#include "machine/machine.h"

namespace demopack::host {

// What one captured frame holds: palette and indices.
struct CapturedFrame {
  std::array<std::uint8_t, display::kCaptureDacBytes> dac{};
  std::vector<std::uint8_t> pixels;  // 64,000 bytes
};

class CaptureWriter {
 public:
  // Opens `path` for writing; throws std::runtime_error when it cannot.
  explicit CaptureWriter(const std::string& path);
  // Without Finish, the capture so far is closed and named as Finish would, unless a
  // write failed.
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // Subscribes to the machine's frame events until Finish or the writer's end. Call
  // before the machine runs.
  void Attach(Machine& machine);
  // Unsubscribes, writes the closing frame if there is one; closes and gives the file its
  // name. Idempotent. Throws std::runtime_error ("cannot write NAME: the disk is full").
  void Finish(const Machine& machine);
  // Unsubscribes, closes and removes the file: the run it was for failed. Idempotent.
  void Discard();
  std::uint64_t frames_written() const { return frames_; }

 private:
  void Write(std::span<const std::uint8_t> frame_buffer, const Dac& dac);
  [[noreturn]] void Fail(int error);
  void Close();

  std::optional<OutputFile> output_;
  std::FILE* out_ = nullptr;
  std::string path_;
  std::vector<std::uint8_t> frame_bytes_;  // the frame being written
  display::DisplaySnapshot last_;  // what the last frame written showed
  std::uint64_t frames_ = 0;
  Registration frames_observed_;
};

// Reads a capture file back (for tests and tools); throws on a malformed file.
std::vector<CapturedFrame> ReadCapture(const std::string& path);

}  // namespace demopack::host
