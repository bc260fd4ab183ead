#pragma once
// Kept checkpoints for seeking, for every front end that seeks (the page, the window):
// runs of the same package parked at frames spread over it. The machine has no
// snapshot to copy, but its runs are deterministic, so a run that went quietly from
// the start to frame K is where any other run of the same package and tune is at frame
// K. A few such runs are built in idle time, in slices of a few milliseconds, each on
// a stack of its own (RunStack), and wait there. A seek to frame F that has to start
// the run again takes the parked run nearest at or before F instead, which goes on
// quietly to F (as a run started from the beginning would) and becomes the front end's
// run; a new one is built in its place.
//
// The stack is the front end's: the page switches stacks with Asyncify (one thread,
// web/), a native front end gives each parked run a thread of its own that runs only
// while its caller waits for it (MakeThreadStack), so either way one run moves at a
// time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace demopack::package {

// A stack of its own for a body that stops in the middle and goes on later.
class RunStack {
 public:
  virtual ~RunStack() = default;
  // Goes on with the body (from its start the first time) until it yields (true) or
  // returns (false). Not again once it returned.
  virtual bool Resume() = 0;
  // From inside the body: back to Resume's caller, until the next Resume.
  virtual void Yield() = 0;
  // The bytes it holds beyond the run, and how deep it has been used (0: not known).
  virtual std::size_t bytes() const { return 0; }
  virtual std::size_t used() const { return 0; }
};
using RunStackMaker = std::function<std::unique_ptr<RunStack>(std::function<void()> body)>;

// A stack that is a thread of its own; the body runs only inside Resume.
std::unique_ptr<RunStack> MakeThreadStack(std::function<void()> body);

// A run a checkpoint can park: it goes quietly from its start and, at every frame on
// the way, calls its ParkedRun's OnTheWay; whenever it would wait for its front end,
// its Wait.
class ParkableRun {
 public:
  virtual ~ParkableRun() = default;
  virtual int Run() = 0;
  // Frames made so far, as a capture numbers them.
  virtual std::uint64_t frames() const = 0;
  // Parked: from here on it goes quietly to `frame` (not behind frames()) and is seen
  // from it. False when it cannot.
  virtual bool GoOnTo(std::uint64_t frame) = 0;
};

class ParkedRun {
 public:
  // Builds the run to park; its link is the ParkedRun it is given.
  using Make = std::function<std::unique_ptr<ParkableRun>(ParkedRun& link)>;

  // Makes the run (which may throw) and its stack; nothing runs before Resume.
  ParkedRun(const Make& make, std::uint64_t park_at, const RunStackMaker& stacks);
  ~ParkedRun();
  ParkedRun(const ParkedRun&) = delete;
  ParkedRun& operator=(const ParkedRun&) = delete;

  // Lets the run go on until it waits again (true) or ends (false); while it is built,
  // for no longer than until `deadline_ms` (steady clock, milliseconds).
  bool Resume(double deadline_ms = 0);
  // The frames it made: it waits in the middle of the last one.
  std::uint64_t at() const { return running_->frames(); }
  std::uint64_t park_at() const { return park_at_; }
  bool parked() const { return parked_; }
  bool ended() const { return ended_; }
  int code() const { return code_; }
  const std::string& failure() const { return failure_; }
  const RunStack& stack() const { return *stack_; }

  // Serves a seek to frame `frame` (not behind at()): from here on the run goes quietly
  // to the frame and is seen from it, and its waits come back to the caller of Resume.
  // Returns the run, which the caller owns from now on; this object must outlive it.
  // Null when the run cannot go there.
  std::unique_ptr<ParkableRun> Serve(std::uint64_t frame);

  // For the run's link. Whether it serves a seek (its link answers to the front end).
  bool serving() const { return serving_; }
  // Frame `number` was made on the way: parks here at the frame it is to park at, comes
  // back to the builder when its slice is over. True: the run is to end (it is dropped).
  bool OnTheWay(std::uint64_t number);
  // The run would wait for its front end: back to the caller of Resume.
  void Wait();
  // The checkpoint is being dropped: the run is to end.
  bool dropping() const { return dropping_ && !serving_; }

 private:
  void Body();

  std::unique_ptr<ParkableRun> run_;
  ParkableRun* running_ = nullptr;  // the run on this stack, also once served
  std::unique_ptr<RunStack> stack_;
  std::uint64_t park_at_ = 0;
  double deadline_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool parked_ = false;
  bool serving_ = false;
  bool dropping_ = false;
  int code_ = 0;
  std::string failure_;
};

// The parked runs of a front end's run, one every kSpacing frames.
class Checkpoints {
 public:
  static constexpr std::uint64_t kSpacing = 1000;

  explicit Checkpoints(RunStackMaker stacks);

  // The front end starts a run: `identity` says which (the same package, tune and clock
  // give the same text) and `make` builds one to park. Checkpoints of another run are
  // dropped, and all of them for a run seen from its start (`restart`).
  void Use(std::string identity, ParkedRun::Make make, bool restart);
  // Builds for about `budget_ms`, for a run of `frames` frames. False when every
  // checkpoint is built (and nothing was done).
  bool Work(double budget_ms, std::uint64_t frames);
  // The parked run nearest at or before `frame`; null when none is there.
  std::unique_ptr<ParkedRun> Take(std::uint64_t frame);
  void Drop();

  struct Slot {
    std::uint64_t frame = 0;
    std::unique_ptr<ParkedRun> run;  // null: to be built
  };
  const std::vector<Slot>& slots() const { return slots_; }
  int drops() const { return drops_; }

 private:
  RunStackMaker stacks_;
  bool have_run_ = false;
  std::string identity_;
  ParkedRun::Make make_;
  std::uint64_t frames_ = 0;
  std::vector<Slot> slots_;
  int drops_ = 0;
};

// The steady clock in milliseconds, as the deadlines above count.
double SteadyMs();

}  // namespace demopack::package
