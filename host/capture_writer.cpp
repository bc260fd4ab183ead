#include "host/capture_writer.h"

#include <algorithm>
#include <stdexcept>

#include "display/closing_frame.h"

namespace demopack::host {

CaptureWriter::CaptureWriter(const std::string& path)
    : out_(path, std::ios::binary | std::ios::trunc), path_(path) {
  if (!out_) throw std::runtime_error("cannot write capture file " + path);
}

void CaptureWriter::Attach(Machine& machine) {
  frames_observed_ =
      machine.AddFrameObserver([this](const FrameEvent& e) {
        Write(e.frame_buffer, *e.dac);
        CopySnapshot(e, last_);
      });
}

void CaptureWriter::Write(std::span<const std::uint8_t> frame_buffer, const Dac& dac) {
  const auto dac_bytes = DacBytes(dac);
  out_.write(reinterpret_cast<const char*>(dac_bytes.data()), dac_bytes.size());
  out_.write(reinterpret_cast<const char*>(frame_buffer.data()),
             static_cast<std::streamsize>(frame_buffer.size()));
  if (!out_) throw std::runtime_error("cannot write capture file " + path_);
  ++frames_;
}

void CaptureWriter::Finish(const Machine& machine) {
  frames_observed_.Reset();
  if (ClosingFrame(machine, frames_ > 0 ? &last_ : nullptr)) {
    Write(machine.memory().View(vga::kFrameBase, vga::kFrameBytes), machine.dac().entries());
  }
  out_.close();
  if (!out_) throw std::runtime_error("cannot write capture file " + path_);
}

std::vector<CapturedFrame> ReadCapture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read capture file " + path);
  std::vector<CapturedFrame> frames;
  while (true) {
    CapturedFrame f;
    in.read(reinterpret_cast<char*>(f.dac.data()), f.dac.size());
    if (in.gcount() == 0) break;
    f.pixels.resize(vga::kFrameBytes);
    in.read(reinterpret_cast<char*>(f.pixels.data()), vga::kFrameBytes);
    if (in.gcount() != static_cast<std::streamsize>(vga::kFrameBytes)) {
      throw std::runtime_error("capture file " + path + " ends inside a frame");
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace demopack::host
