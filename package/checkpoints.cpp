/*
 * Keeps runs suspended partway so that a seek can start from one. Work lays out slots and resumes
 * their runs in time slices; a run's Body reports frames through OnTheWay, which yields to Resume
 * at the slice's end or the parking frame. Take moves the closest usable run out, and Serve
 * releases it from parking. Use has to come first, as it supplies the maker.
 */
#include "package/checkpoints.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace demopack::package {

double SteadyMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ParkedRun::ParkedRun(const Make& make, std::uint64_t park_at, const RunStackMaker& stacks)
    : park_at_(park_at) {
  // stack_ is still null while make runs, so make must not yield through the link.
  run_ = make(*this);
  running_ = run_.get();
  stack_ = stacks([this] { Body(); });
}

ParkedRun::~ParkedRun() {
  // A run still waiting on its stack ends there, so that what it holds is let go.
  if (started_ && !ended_ && run_) {
    dropping_ = true;
    // With dropping_ set, neither OnTheWay nor Wait yields again; the cap bounds the resumes.
    for (int tries = 0; tries < 100 && Resume(); ++tries) {
    }
  }
}

bool ParkedRun::Resume(double deadline_ms) {
  if (ended_) return false;
  // The default of 0 has already passed, so an unfinished run yields at its next frame.
  deadline_ = deadline_ms;
  started_ = true;
  const bool yielded = stack_->Resume();
  if (!yielded) ended_ = true;
  return yielded;
}

void ParkedRun::Body() {
  try {
    code_ = running_->Run();
  } catch (const std::exception& e) {
    failure_ = e.what();
    code_ = -1;
  } catch (...) {
    failure_ = "the run stopped";
    code_ = -1;
  }
}

bool ParkedRun::OnTheWay(std::uint64_t number) {
  if (serving_) return false;  // flat out to the frame
  if (dropping_) return true;
  if (number >= park_at_) {
    parked_ = true;
    stack_->Yield();
  } else if (SteadyMs() >= deadline_) {
    stack_->Yield();
  }
  // Asked again after the yield, since the destructor may have set the flag meanwhile.
  return dropping();
}

void ParkedRun::Wait() {
  if (dropping()) return;
  stack_->Yield();
}

std::unique_ptr<ParkableRun> ParkedRun::Serve(std::uint64_t frame) {
  if (!run_ || ended_ || !running_->GoOnTo(frame)) return nullptr;
  serving_ = true;
  // Leaves run_ null, so the destructor no longer tries to end the run.
  return std::move(run_);
}

Checkpoints::Checkpoints(RunStackMaker stacks) : stacks_(std::move(stacks)) {}

void Checkpoints::Use(std::string identity, ParkedRun::Make make, bool restart) {
  if (!have_run_ || identity != identity_ || restart) Drop();
  have_run_ = true;
  identity_ = std::move(identity);
  make_ = std::move(make);
}

void Checkpoints::Drop() {
  if (!slots_.empty()) ++drops_;
  slots_.clear();
  frames_ = 0;
}

bool Checkpoints::Work(double budget_ms, std::uint64_t frames) {
  if (!have_run_) return false;
  if (frames != frames_) {
    Drop();
    frames_ = frames;
    // For 3500 frames the slots are 1000, 2000 and 3000; for 1000 or fewer there are none.
    for (std::uint64_t frame = kSpacing; frame < frames; frame += kSpacing) {
      slots_.push_back(Slot{frame, nullptr});
    }
  }
  const double deadline = SteadyMs() + budget_ms;
  for (auto& slot : slots_) {
    if (slot.run && (slot.run->parked() || slot.run->ended())) continue;
    if (SteadyMs() >= deadline) return true;
    if (!slot.run) {
      try {
        slot.run = std::make_unique<ParkedRun>(make_, slot.frame, stacks_);
      } catch (const std::exception&) {
        // frames_ stays, so later calls with the same count find no slots and do not retry.
        slots_.clear();  // a run that cannot start has no checkpoints
        return false;
      }
    }
    slot.run->Resume(deadline);
  }
  return std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) {
    return !slot.run || !(slot.run->parked() || slot.run->ended());
  });
}

std::unique_ptr<ParkedRun> Checkpoints::Take(std::uint64_t frame) {
  Slot* best = nullptr;
  for (auto& slot : slots_) {
    // A run still being built counts too, at the frame it has reached.
    if (!slot.run || slot.run->ended() || slot.run->at() > frame) continue;
    if (best == nullptr || slot.run->at() > best->run->at()) best = &slot;
  }
  if (best == nullptr) return nullptr;
  return std::move(best->run);  // built again in its place
}

}  // namespace demopack::package
