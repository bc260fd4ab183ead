#pragma once
// The page's kept checkpoints: package::Checkpoints (package/checkpoints.h) with runs of
// the page's package parked on stacks of their own. A parked run sees nothing of the
// page while it is built (it never waits for sound nor gets keys; it comes back to the
// builder at its frame and when its slice is over); once it serves a seek, it answers
// to the page's link, except that its waits come back to the caller of
// ParkedRun::Resume, which waits for the page instead.

#include <cstdint>
#include <memory>
#include <optional>

#include "package/checkpoints.h"
#include "web/page_run.h"

namespace demopack::web {

class PageCheckpoints {
 public:
  // `stacks`: where the parked runs run (the page's Asyncify stacks; natively, threads).
  explicit PageCheckpoints(package::RunStackMaker stacks) : checkpoints_(std::move(stacks)) {}

  // The page starts a run with these options: checkpoints of another package, tune or
  // clock, and all of them for a run seen from its start (a restart), are dropped.
  void Use(const PageRunOptions& options);
  // Builds for about `budget_ms`, for a run of `frames` frames (Checkpoints::Work).
  bool Work(double budget_ms, std::uint64_t frames) { return checkpoints_.Work(budget_ms, frames); }

  // A seek to `frame` served by the checkpoint nearest at or before it: the run, which
  // answers to `page` from now on and lives on the parked run's stack (keep `parked`
  // until the run is gone), and the frame it went on from. Nothing when none is there.
  struct Served {
    std::unique_ptr<package::ParkedRun> parked;
    std::unique_ptr<PageRun> run;
    std::uint64_t from = 0;
  };
  std::optional<Served> Serve(PageLink& page, std::uint64_t frame);

  const package::Checkpoints& checkpoints() const { return checkpoints_; }
  void Drop() { checkpoints_.Drop(); }

 private:
  package::Checkpoints checkpoints_;
};

}  // namespace demopack::web
