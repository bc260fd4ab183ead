#pragma once
// Headless runs of the picture shows with every frame recorded as a viewer saw it: the
// palette, the video mode and the frame-buffer contents (kept once per distinct
// content, so a 3,000-frame run stays small).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/program.h"
#include "machine/machine.h"
#include "machine/vga.h"

namespace demopack::shows::testing {

inline DacEntry Grey(std::uint8_t level) {
  return DacEntry{level, level, level};
}

// Frames are counted from 1, as the timelines count them: frame k is the k-th frame
// event of the run.
struct Recording {
  std::vector<Dac> palettes;
  std::vector<std::uint8_t> modes;
  std::vector<std::uint64_t> event_numbers;
  std::vector<std::size_t> screen_of_frame;
  std::vector<std::vector<std::uint8_t>> screens;
  int return_code = -1;

  std::size_t frames() const { return palettes.size(); }
  const Dac& palette(std::size_t frame) const { return palettes.at(frame - 1); }
  const std::vector<std::uint8_t>& screen(std::size_t frame) const {
    return screens.at(screen_of_frame.at(frame - 1));
  }
  // The colour of every pixel of frame k, as the display showed it.
  std::vector<DacEntry> Visible(std::size_t frame) const {
    const auto& fb = screen(frame);
    const auto& dac = palette(frame);
    std::vector<DacEntry> out(fb.size());
    std::transform(fb.begin(), fb.end(), out.begin(), [&](std::uint8_t i) { return dac[i]; });
    return out;
  }
};

inline constexpr std::uint16_t kProgramPsp = 0x0800;

inline int RunToExit(Machine& machine, Program& program) {
  try {
    program.Main(machine, kProgramPsp);
  } catch (const ProgramExit& exit) {
    return exit.code;
  }
  return 0;
}

// Observes a machine for as long as it lives itself; records only while Run is running.
class ShowRecorder {
 public:
  explicit ShowRecorder(Machine& machine) : machine_(machine) {
    observer_ = machine_.AddFrameObserver([this](const FrameEvent& e) {
      if (recording_ != nullptr) Capture(e);
    });
  }
  ShowRecorder(const ShowRecorder&) = delete;
  ShowRecorder& operator=(const ShowRecorder&) = delete;

  // Runs the program as DOS would start it; the return code is that of its DOS exit
  // (0 if Main returned).
  Recording Run(Program& program) {
    Recording r;
    recording_ = &r;
    r.return_code = RunToExit(machine_, program);
    recording_ = nullptr;
    return r;
  }

 private:
  void Capture(const FrameEvent& e) {
    Recording& r = *recording_;
    r.palettes.push_back(*e.dac);
    r.modes.push_back(e.video_mode);
    r.event_numbers.push_back(e.number);
    if (r.screens.empty() || !std::equal(e.frame_buffer.begin(), e.frame_buffer.end(),
                                         r.screens.back().begin(), r.screens.back().end())) {
      r.screens.emplace_back(e.frame_buffer.begin(), e.frame_buffer.end());
    }
    r.screen_of_frame.push_back(r.screens.size() - 1);
  }

  Machine& machine_;
  Recording* recording_ = nullptr;
  Registration observer_;
};

}  // namespace demopack::shows::testing
