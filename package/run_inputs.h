#pragma once
// What reaches a running machine from outside, and when: a key for the machine, a
// break into the running program (the skip key), the run's end (quit), and the
// front end's own pause, resume and one-frame step. Each takes effect at a frame
// boundary, so which frame it came at is part of the run: a run given the same
// inputs at the same frames is the same run, frame for frame and sample for sample.
//
// Frames are numbered as a capture numbers them: an input at frame F reached the
// machine at the retrace that ends frame F (frame event F - 1); frame 0 is before the
// first frame (the keys of --keys).
//
// The input log, the text form (docs/frontend.md): one input a line, "FRAME WHAT",
// frames never going back:
//   0 key 1C0D        a key: its BIOS word in 4 hexadecimal digits, or a --keys name
//   812 key y         or a character
//   1400 skip
//   2100 pause
//   2102 step
//   2103 resume
//   3000 quit
// Blank lines and text from '#' to the end of a line are left out. Pause, resume and
// step change when frames are shown, never what they hold: a replay keeps them in its
// log and has nothing to do for them.

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace demopack::package {

enum class InputKind { kKey, kSkip, kPause, kResume, kStep, kQuit };

struct RunInput {
  std::uint64_t frame = 0;
  InputKind kind = InputKind::kKey;
  std::uint16_t key = 0;  // kKey: (scan code << 8) | character
  friend bool operator==(const RunInput&, const RunInput&) = default;
};

// A line of an input log that is not one; what() names the line and what is wrong.
class InputLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most inputs and the longest line an input log may have.
inline constexpr std::size_t kMaxLoggedInputs = 1'000'000;
inline constexpr std::size_t kMaxInputLogLine = 256;
inline constexpr std::size_t kMaxInputLogBytes = 16u << 20;

std::string InputLogText(std::span<const RunInput> inputs);
// Throws InputLogError ("line 3: ...").
std::vector<RunInput> ParseInputLog(std::string_view text);

// Gives the machine what an input changes in the run: a key to its keyboard queue, a
// break to the running program, a stop to the run. Pause, resume and step: nothing.
// On the machine's thread (at a frame event, or before the run).
void ApplyInput(Machine& machine, const RunInput& input);

// The inputs a front end posts while the machine runs, given to it at its next frame
// boundary by the one rule every front end keeps: in the order posted; a pause or a
// resume only when it changes something; a step only while paused, and the inputs
// posted after it wait for the frame it runs to; keys posted while paused are dropped;
// a skip and a quit always come. Not thread-safe: the owner keeps it under its lock.
class PostedInputs {
 public:
  void Post(InputKind kind, std::uint16_t key = 0) { posted_.push_back({0, kind, key}); }
  // Given the machine at frame `frame` (as captures count). `told` hears each input
  // given, `paused` each change of the pause. True when a step was given.
  bool ApplyAt(Machine& machine, std::uint64_t frame, const std::function<void(const RunInput&)>& told,
               const std::function<void(bool paused)>& paused = {});
  bool paused() const { return paused_; }
  void SetPaused(bool paused) { paused_ = paused; }
  // Posted and not given yet, oldest first.
  const std::vector<RunInput>& waiting() const { return posted_; }
  std::vector<RunInput>& waiting() { return posted_; }

 private:
  std::vector<RunInput> posted_;
  bool paused_ = false;
};

// Replays logged inputs on a machine at their frames, for as long as it lasts. Key
// waits go on frame by frame (Machine::SetLiveKeyboard) while inputs are still to come,
// as they did in the run that was logged. Inputs at frame 0 are given at once.
class InputReplay {
 public:
  // `told`, when set, hears each input as it is given (an input log of the replay).
  InputReplay(Machine& machine, std::vector<RunInput> inputs,
              std::function<void(const RunInput&)> told = {});
  ~InputReplay();
  InputReplay(const InputReplay&) = delete;
  InputReplay& operator=(const InputReplay&) = delete;

 private:
  void ApplyUpTo(std::uint64_t frame);

  Machine& machine_;
  std::vector<RunInput> inputs_;
  std::function<void(const RunInput&)> told_;
  std::size_t next_ = 0;
  bool live_ = false;
  Registration frames_;
};

}  // namespace demopack::package
