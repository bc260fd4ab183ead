#pragma once
// Seeking in a run of the package, for a native front end (the window): exact, and
// served by kept checkpoints (package/checkpoints.h) as the page's seeks are.
//
// A seek to frame F gives a run of the same package that went quietly (virtual time,
// the card rendering so the tune is where it belongs, key waits ending at once) to the
// retrace that ends frame F - 1 and stands there, in the middle of that frame event, on
// a stack of its own. The front end attaches what it shows and plays to its rig: its
// frame observers get frame F first (the capture's frame F), its card sinks the sound
// from where frame F begins (RunAccount::SoundStartOf(F), where `record --from F`
// starts), and then lets it go on (SoughtRun::Play). A seek to frame 1 is a run that
// stands before its first command.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "package/checkpoints.h"
#include "package/rig.h"

namespace demopack::package {

class RigRun;

// How far the seek keys go back and on: 5 s of the machine's frames.
inline constexpr std::uint64_t kSeekStepFrames = 350;

// The previous and next program keys, from `frame`, over a run's chapters: back to the
// first frame of the program it is in when it is past that frame, else of the program
// before (frame 1 before the first); on to the next program's first frame, nothing
// after the last program.
std::uint64_t ProgramBackFrom(std::span<const ProgramSpan> programs, std::uint64_t frame);
std::optional<std::uint64_t> ProgramOnFrom(std::span<const ProgramSpan> programs, std::uint64_t frame);

// A run a seek gave: standing before frame `frame()` until Play.
class SoughtRun {
 public:
  SoughtRun(std::unique_ptr<ParkedRun> parked, std::unique_ptr<ParkableRun> run, std::uint64_t from);
  ~SoughtRun();
  SoughtRun(const SoughtRun&) = delete;
  SoughtRun& operator=(const SoughtRun&) = delete;

  Rig& rig();
  // The frame its front end sees first.
  std::uint64_t frame() const { return frame_; }
  // The frame of the checkpoint it went on from (0: from the run's start).
  std::uint64_t from() const { return from_; }
  // Lets the run go on to its end, on its own stack while the caller waits (a stop
  // request on its machine ends it); returns its last return code. Throws what the
  // run threw.
  int Play();

 private:
  std::unique_ptr<ParkedRun> parked_;
  std::unique_ptr<ParkableRun> run_;  // lives on parked_'s stack
  std::uint64_t frame_ = 0;
  std::uint64_t from_ = 0;
};

class Seeker {
 public:
  // `options` are the run's (each seek and checkpoint builds a rig of its own from
  // them); `stacks`: where parked runs run.
  explicit Seeker(RigOptions options, RunStackMaker stacks = MakeThreadStack);
  ~Seeker();

  // The frames the whole run shows and its chapters, learnt by one quiet run the first
  // time either is asked.
  std::uint64_t frames();
  const std::vector<ProgramSpan>& programs();
  // Builds checkpoints for about `budget_ms`; false once all are built.
  bool Work(double budget_ms);
  // A run standing before frame `frame` (1 to frames(); beyond: the last frame), from
  // the checkpoint nearest before it or from the start. Throws what building the rig
  // throws (SetupRefused).
  std::unique_ptr<SoughtRun> Seek(std::uint64_t frame);

  const Checkpoints& checkpoints() const { return checkpoints_; }

 private:
  ParkedRun::Make MakeRun() const;

  RigOptions options_;
  RunStackMaker stacks_;
  Checkpoints checkpoints_;
  std::uint64_t frames_ = 0;
  std::vector<ProgramSpan> programs_;
};

}  // namespace demopack::package
