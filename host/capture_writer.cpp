/*
 * Writes each frame the machine reports to a temporary file and gives it its name once everything
 * has reached it. The observer set by Attach composes a frame into a reused buffer, writes it and
 * keeps a snapshot, which Finish needs to decide on a closing frame. A non-null out_ means the
 * capture is still open. Error paths clear both out_ and output_, so a later Close does nothing
 * and the destructor can't name a broken capture. ReadCapture reads the same layout back.
 */
#include "host/capture_writer.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "display/closing_frame.h"

namespace demopack::host {

CaptureWriter::CaptureWriter(const std::string& path) : path_(path) {
  output_.emplace(path);
  out_ = std::fopen(output_->open_path().c_str(), "wb");
  if (out_ == nullptr) {
    // Saved first, since removing the temporary file may change errno.
    const int error = errno;
    output_.reset();
    throw std::runtime_error("cannot write capture file " + path + ": " + WriteFailure(error));
  }
}

CaptureWriter::~CaptureWriter() {
  frames_observed_.Reset();
  try {
    Close();
  } catch (const std::exception&) {
    // Destructors must not throw; the file is gone and Finish reports such errors.
  }
}

void CaptureWriter::Fail(int error) {
  if (out_ != nullptr) std::fclose(out_);
  out_ = nullptr;
  output_.reset();
  throw OutputError(path_, error);
}

void CaptureWriter::Discard() {
  frames_observed_.Reset();
  if (out_ != nullptr) std::fclose(out_);
  out_ = nullptr;
  output_.reset();
}

void CaptureWriter::Close() {
  if (out_ == nullptr) return;
  // out_ is cleared before anything can throw, so the stream is never closed twice.
  std::FILE* file = out_;
  out_ = nullptr;
  // Buffered bytes may meet a full disk only here; errno is kept before fclose can overwrite it.
  if (std::fflush(file) != 0) {
    const int error = errno;
    std::fclose(file);
    out_ = nullptr;
    Fail(error);
  }
  if (std::fclose(file) != 0) Fail(errno);
  try {
    output_->Commit();
  } catch (...) {
    output_.reset();
    throw;
  }
  output_.reset();
}

void CaptureWriter::Attach(Machine& machine) {
  frames_observed_ =
      machine.AddFrameObserver([this](const FrameEvent& e) {
        // Written before the snapshot is taken, so last_ describes a frame that is in the file.
        Write(e.frame_buffer, *e.dac);
        display::CopySnapshot(e, last_);
      });
}

void CaptureWriter::Write(std::span<const std::uint8_t> frame_buffer, const Dac& dac) {
  if (out_ == nullptr) throw std::logic_error("capture: " + path_ + " is closed");
  display::ComposeCaptureFrame(frame_buffer, dac, frame_bytes_);
  if (std::fwrite(frame_bytes_.data(), 1, frame_bytes_.size(), out_) != frame_bytes_.size()) {
    Fail(errno);
  }
  ++frames_;
}

void CaptureWriter::Finish(const Machine& machine) {
  frames_observed_.Reset();
  if (out_ == nullptr) return;
  // Before the first frame last_ holds nothing the machine showed, so null is passed instead.
  if (display::ClosingFrame(machine, frames_ > 0 ? &last_ : nullptr)) {
    Write(machine.memory().View(vga::kFrameBase, vga::kFrameBytes), machine.dac().entries());
  }
  Close();
}

std::vector<CapturedFrame> ReadCapture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read capture file " + path);
  std::vector<CapturedFrame> frames;
  while (true) {
    CapturedFrame f;
    in.read(reinterpret_cast<char*>(f.dac.data()), f.dac.size());
    // No bytes at a frame boundary is the normal end. A frame is 64,768 bytes, so a file of 64,868
    // yields one frame and then throws.
    if (in.gcount() == 0) break;
    if (in.gcount() != static_cast<std::streamsize>(f.dac.size())) {
      throw std::runtime_error("capture file " + path + " ends inside a frame");
    }
    f.pixels.resize(display::kCaptureFrameBytes - display::kCaptureDacBytes);
    in.read(reinterpret_cast<char*>(f.pixels.data()), static_cast<std::streamsize>(f.pixels.size()));
    if (in.gcount() != static_cast<std::streamsize>(f.pixels.size())) {
      throw std::runtime_error("capture file " + path + " ends inside a frame");
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace demopack::host
