#include "package/seek.h"

#include <algorithm>
#include <stdexcept>

namespace demopack::package {

// A rig that goes quietly from its start, parked by its ParkedRun at checkpoints, and
// stands at the frame event it is sent to (GoOnTo) until the front end lets it go on.
class RigRun : public ParkableRun {
 public:
  RigRun(const RigOptions& options, ParkedRun& link) : rig_(options), link_(link) {
    // The card renders all the way, unheard: the tune's player must be where it would be.
    if (rig_.card() != nullptr) sound_ = rig_.card()->AddSink([](std::span<const std::int16_t>) {});
    frames_ = rig_.account().OnFrame([this](const AccountedFrame& frame) {
      if (arrived_) return;
      if (!link_.serving() && link_.OnTheWay(frame.number)) {
        rig_.machine().RequestStop();  // a checkpoint dropped
        return;
      }
      // (A checkpoint parked here may have been sent on meanwhile.)
      if (link_.serving() && frame.number >= stand_after_) Arrive();
    });
  }

  int Run() override {
    if (link_.serving() && stand_after_ == 0) Arrive();  // a seek to the first frame
    return rig_.RunCommands();
  }
  std::uint64_t frames() const override { return rig_.account().frames(); }
  // Stands at the retrace that ends the frame before `frame`.
  bool GoOnTo(std::uint64_t frame) override {
    if (frame == 0 || frame - 1 < frames()) return false;
    stand_after_ = frame - 1;
    return true;
  }
  Rig& rig() { return rig_; }

 private:
  void Arrive() {
    arrived_ = true;
    link_.Wait();  // the front end takes it from here
  }

  Rig rig_;
  ParkedRun& link_;
  std::uint64_t stand_after_ = 0;
  bool arrived_ = false;
  Registration sound_;
  Registration frames_;
};

SoughtRun::SoughtRun(std::unique_ptr<ParkedRun> parked, std::unique_ptr<ParkableRun> run,
                     std::uint64_t from)
    : parked_(std::move(parked)), run_(std::move(run)), from_(from) {
  frame_ = run_->frames() + 1;
}

SoughtRun::~SoughtRun() {
  // A run that was never let go ends where it stands.
  if (!parked_->ended()) {
    rig().machine().RequestStop();
    while (parked_->Resume()) {
    }
  }
  run_.reset();
}

Rig& SoughtRun::rig() { return static_cast<RigRun&>(*run_).rig(); }

int SoughtRun::Play() {
  while (parked_->Resume()) {
  }
  if (!parked_->failure().empty()) throw std::runtime_error(parked_->failure());
  return parked_->code();
}

Seeker::Seeker(RigOptions options, RunStackMaker stacks)
    : options_(std::move(options)), stacks_(std::move(stacks)), checkpoints_(stacks_) {
  checkpoints_.Use("", MakeRun(), false);
}

Seeker::~Seeker() = default;

ParkedRun::Make Seeker::MakeRun() const {
  return [options = options_](ParkedRun& link) -> std::unique_ptr<ParkableRun> {
    auto quiet = options;
    quiet.console_out = [](std::string_view) {};
    return std::make_unique<RigRun>(quiet, link);
  };
}

std::uint64_t Seeker::frames() {
  if (frames_ == 0) {
    auto quiet = options_;
    quiet.console_out = [](std::string_view) {};
    Rig rig(quiet);
    rig.RunCommands();
    frames_ = std::max<std::uint64_t>(rig.account().frames(), 1);
    programs_ = rig.account().programs();
  }
  return frames_;
}

const std::vector<ProgramSpan>& Seeker::programs() {
  frames();
  return programs_;
}

std::uint64_t ProgramBackFrom(std::span<const ProgramSpan> programs, std::uint64_t frame) {
  std::uint64_t back = 1;
  for (const auto& program : programs) {
    if (program.first_frame < frame) back = program.first_frame;
  }
  return back;
}

std::optional<std::uint64_t> ProgramOnFrom(std::span<const ProgramSpan> programs, std::uint64_t frame) {
  for (const auto& program : programs) {
    if (program.first_frame > frame) return program.first_frame;
  }
  return std::nullopt;
}

bool Seeker::Work(double budget_ms) { return checkpoints_.Work(budget_ms, frames()); }

std::unique_ptr<SoughtRun> Seeker::Seek(std::uint64_t frame) {
  frame = std::clamp<std::uint64_t>(frame, 1, frames());
  // A checkpoint stands in the middle of its frame's event: it serves the frames after.
  auto parked = frame > 1 ? checkpoints_.Take(frame - 1) : nullptr;
  std::uint64_t from = 0;
  if (parked) {
    from = parked->at();
  } else {
    parked = std::make_unique<ParkedRun>(MakeRun(), ~std::uint64_t{0}, stacks_);
  }
  auto run = parked->Serve(frame);
  if (!run) throw std::logic_error("a run that cannot go on to the frame it was sought at");
  // Up to where the front end takes it.
  if (!parked->Resume()) {
    if (!parked->failure().empty()) throw std::runtime_error(parked->failure());
  }
  return std::make_unique<SoughtRun>(std::move(parked), std::move(run), from);
}

}  // namespace demopack::package
