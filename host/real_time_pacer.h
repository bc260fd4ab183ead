#pragma once
// A run in real time: the machine on its own time, paced by the sound.
//
// The machine never reads the host's clock (machine/clock.h). The pacer sits at its
// frame events, on the machine's thread, and lets it go on only as real time allows:
// with a sound device, the card's sound may run ahead of what the device has played by
// kLead and no more, so the device is the master and the picture follows it at
// whatever rate the device keeps; without one (no device, no card) the steady clock
// paces instead. A front end shows frame N when Heard() reaches its tick: a frame is
// shown when its sound is heard.
//
// Host time never becomes machine time. Loading, opening the window or the device
// happen before the first paced frame, which is where real time starts. A stall of
// the host (a stopped process, a slow disk) makes frames late and, past the lead, a gap
// in the device's sound (AudioOut counts them); without a device, real time starts
// again from the late frame. Either way the run is the same run, frame for frame and
// sample for sample, and stalls() says how often and how long.
//
// Inputs (package/run_inputs.h) reach the machine through the pacer, at a frame
// boundary: Post() from any thread, applied at the next frame event (also while
// paused, where the machine stands at one) by the front ends' rule
// (package::PostedInputs). Pause and step are the pacer's own: paused,
// the machine stands at its frame event and the device plays silence; a step lets it
// go on to the next frame event and stand there. Keys posted while paused are dropped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "machine/machine.h"
#include "package/run_inputs.h"

namespace demopack::host {

class AudioOut;

class RealTimePacer {
 public:
  // How far the machine's sound may run ahead of what the listener hears.
  static constexpr Ticks kLead = timing::kDotClockHz / 10;  // 0.1 s

  // Paces `machine` from frame event `first_event` on (earlier ones go by on virtual
  // time, unseen and unheard: a run going quietly to a frame), through `audio` when it
  // has a device (it is started at the first paced frame), else the steady clock.
  // Both must outlive the pacer. Register before the machine runs.
  RealTimePacer(Machine& machine, AudioOut* audio, std::uint64_t first_event = 0);
  ~RealTimePacer();
  RealTimePacer(const RealTimePacer&) = delete;
  RealTimePacer& operator=(const RealTimePacer&) = delete;

  // Receives every input as it reaches the machine, with its frame, on the machine's
  // thread. Set before the machine runs.
  void OnInput(std::function<void(const package::RunInput&)> listener);
  // Told the frame (as captures count) real time starts at, on the machine's thread.
  // Set before the machine runs.
  void OnStart(std::function<void(std::uint64_t frame)> listener);
  // An input for the machine at its next frame boundary; safe from any thread.
  void Post(package::InputKind kind, std::uint16_t key = 0);

  // Where the listener is, in machine ticks; nothing before the first paced frame.
  std::optional<Ticks> Heard() const;
  // The run's first paced frame event has come.
  bool started() const;
  // Paused (the pause applied at a frame boundary); safe from any thread.
  bool paused() const;
  // The pause Post(kPause) and Post(kResume) ask for, applied or not yet.
  bool pause_wanted() const;

  // The run made its last frame: returns once the listener has heard it (the device's
  // queue played out, the steady clock there), or at once when the machine was stopped.
  void Finish();

  struct Stalls {
    std::uint64_t count = 0;
    double seconds = 0;
  };
  // How often and how long the host fell behind the run by more than the lead.
  Stalls stalls() const;

 private:
  void OnFrame(const FrameEvent& event);
  // Under mutex_: applies posted inputs at `frame`; true when one was a step.
  bool ApplyPostedLocked(std::uint64_t frame);
  // Under mutex_: the steady clock and the device follow a change of the pause.
  void PausedLocked(bool pause);
  std::optional<Ticks> HeardLocked() const;
  void RestartSteadyLocked(Ticks at);

  Machine& machine_;
  AudioOut* audio_;
  std::uint64_t first_event_;
  std::function<void(const package::RunInput&)> listener_;
  std::function<void(std::uint64_t)> on_start_;
  Registration frames_;

  mutable std::mutex mutex_;
  std::condition_variable posted_cv_;
  package::PostedInputs posted_;
  bool started_ = false;
  bool pause_wanted_ = false;
  bool stepped_ = false;  // a step let the machine on from the frame it stood at
  Ticks last_at_ = 0;     // the newest paced frame event's tick
  // Steady clock pacing: the tick it started from, when, and the time paused since.
  Ticks steady_at_ = 0;
  std::chrono::steady_clock::time_point steady_origin_;
  std::chrono::steady_clock::time_point paused_since_;
  std::chrono::steady_clock::duration paused_total_{0};
  Stalls steady_stalls_;
};

}  // namespace demopack::host
