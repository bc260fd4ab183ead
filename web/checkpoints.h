#pragma once
// Kept checkpoints for seeking: runs of the page's package parked at frames spread over
// it. The machine has no snapshot to copy, but its runs are deterministic, so a run
// that went quietly from the start to frame K is where any other run of the same
// package and tune is at frame K. A few such runs are built in idle time, in slices of
// a few milliseconds, each on a C stack of its own (Asyncify lets a run stop in the
// middle and go on later; see docs/web.md, "Checkpoints"), and wait there. A seek to
// frame F that has to start the run again takes the parked run nearest at or before F
// instead, which goes on quietly to F (as a run started from the beginning would) and
// becomes the page's run; a new one is built in its place.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "web/page_run.h"

namespace demopack::web {

// One run on a stack of its own. It goes on only inside Resume and comes back at its
// next wait: while it is built, when its slice of time is used up or at the frame it
// is parked at; once it serves a seek, whenever the page's run would wait
// (PageLink::Wait), and the caller waits for the page instead.
class ParkedRun {
 public:
  // Throws package::SetupRefused as PageRun does.
  ParkedRun(PageRunOptions options, std::uint64_t park_at);
  ~ParkedRun();
  ParkedRun(const ParkedRun&) = delete;
  ParkedRun& operator=(const ParkedRun&) = delete;

  // Lets the run go on until it waits again (true) or ends (false); while it is built,
  // for no longer than until `deadline_ms` (steady clock, milliseconds).
  bool Resume(double deadline_ms = 0);
  // The frames it made: it waits in the middle of the last one.
  std::uint64_t at() const;
  std::uint64_t park_at() const { return park_at_; }
  bool parked() const { return parked_; }
  bool ended() const { return ended_; }
  int code() const { return code_; }
  const std::string& failure() const { return failure_; }

  // Serves a seek to frame `frame` (not behind at()): from here on the run answers to
  // `page`, goes quietly to the frame and is seen from it. Returns the run, which the
  // caller owns from now on; this object must outlive it (the run's link is here).
  // Null when the run cannot go there.
  std::unique_ptr<PageRun> Serve(PageLink& page, std::uint64_t frame);

  // Bytes this run holds beyond its machine: its stack and its Asyncify buffer.
  static std::size_t StackBytes();
  // How deep its C stack has been used so far (its untouched bytes are still zero).
  std::size_t StackUsed() const;

  void Body();  // the run itself, on its own stack

 private:
  class Link;
  std::unique_ptr<Link> link_;
  std::unique_ptr<PageRun> run_;
  PageRun* running_ = nullptr;  // the run on this stack, also once served
  std::vector<std::uint8_t> c_stack_;
  std::vector<std::uint8_t> unwound_;  // Asyncify's record of the stopped calls
  std::uint32_t stack_pointer_ = 0;
  std::uint64_t park_at_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool parked_ = false;
  int code_ = 0;
  std::string failure_;
};

// The parked runs of the page's run, one every kSpacing frames.
class Checkpoints {
 public:
  static constexpr std::uint64_t kSpacing = 1000;

  // The page starts a run with these options: checkpoints of another package, tune or
  // clock, and all of them for a run seen from its start (a restart), are dropped.
  void Use(const PageRunOptions& options);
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
  bool have_options_ = false;
  PageRunOptions options_;
  std::vector<std::uint8_t> tune_bytes_;
  std::uint64_t frames_ = 0;
  std::vector<Slot> slots_;
  int drops_ = 0;
};

}  // namespace demopack::web
