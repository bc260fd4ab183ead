#include "web/checkpoints.h"

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

namespace demopack::web {
namespace {

// A parked run's own C stack (the package's runs use about 10 kB of it, a tune loaded
// on the way more), and room for Asyncify's record of its stopped calls (as much as
// the page's main run has, -sASYNCIFY_STACK_SIZE).
constexpr std::size_t kCStackBytes = 1 << 18;
constexpr std::size_t kUnwoundBytes = 1 << 18;
constexpr std::size_t kUnwoundHeader = 16;  // Asyncify's position and limit, then the record
// A run that is only built is seen from no frame at all.
constexpr std::uint64_t kNeverSeen = std::uint64_t{1} << 62;

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint32_t Address(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace
}  // namespace demopack::web

// Switching stacks, with Asyncify's own four calls (and nothing of the page's Asyncify
// bookkeeping, which belongs to the main run's waits: it stays as it was). ParkSwitch
// goes onto the parked run's stack and into dp_parked_body, starting it or winding it
// back to where it stopped; ParkYield, on that stack, stops it: its calls unwind up to
// dp_parked_body, which returns to ParkSwitch, and the page's stack is restored. The
// "__asyncjs__" name makes ParkYield a call Asyncify may stop at.
EM_JS(int, ParkSwitch, (void* self, void* unwound, std::uint32_t* stack_pointer, int rewind), {
  var outer = stackSave();
  stackRestore(HEAPU32[stack_pointer >> 2]);
  Module.dpParkYielded = false;
  Module.dpParkRewinding = rewind !== 0;
  if (rewind) Module['_asyncify_start_rewind'](unwound);
  try {
    Module['_dp_parked_body'](self);
  } catch (error) {
    stackRestore(outer);
    throw error;
  }
  var yielded = Module.dpParkYielded;
  Module.dpParkYielded = false;
  if (yielded) {
    Module['_asyncify_stop_unwind']();
    HEAPU32[stack_pointer >> 2] = stackSave();
  }
  stackRestore(outer);
  return yielded ? 1 : 0;
});
_EM_JS(void, ParkYield, __asyncjs__ParkYield, (void* unwound), "{"
  "if (Module.dpParkRewinding) {"
  "  Module.dpParkRewinding = false;"
  "  Module['_asyncify_stop_rewind']();"
  "  return;"
  "}"
  "Module.dpParkYielded = true;"
  "Module['_asyncify_start_unwind'](unwound);"
"}");

extern "C" EMSCRIPTEN_KEEPALIVE void dp_parked_body(void* self) {
  static_cast<demopack::web::ParkedRun*>(self)->Body();
}

namespace demopack::web {

// What a parked run sees of the page: nothing while it is built (it never waits for
// sound nor gets keys; it comes back to the builder at its frame and when its slice is
// over); once it serves a seek, the page's link, except that its waits come back to
// the caller of Resume, which waits for the page.
class ParkedRun::Link : public PageLink {
 public:
  explicit Link(ParkedRun& owner) : owner_(owner) {}
  void Sound(std::span<const std::int16_t> samples) override {
    if (page != nullptr) page->Sound(samples);
  }
  void Wait() override {
    if (page == nullptr && drop) return;
    Yield();
  }
  std::uint64_t SoundTarget() override { return page != nullptr ? page->SoundTarget() : ~0ull; }
  bool StopWanted() override { return page != nullptr ? page->StopWanted() : drop; }
  std::uint16_t NextKey() override { return page != nullptr ? page->NextKey() : 0; }
  void Held(std::uint64_t number) override {
    if (page != nullptr) page->Held(number);
  }
  void Arrived(std::uint64_t number) override {
    if (page != nullptr) page->Arrived(number);
  }
  bool Quiet(std::uint64_t number) override {
    if (page != nullptr) return false;  // serving: flat out to the frame
    if (drop) return true;
    if (number >= owner_.park_at_) {
      owner_.parked_ = true;
      Yield();
    } else if (NowMs() >= deadline) {
      Yield();
    }
    return page == nullptr && drop;
  }

  PageLink* page = nullptr;
  bool drop = false;
  double deadline = 0;

 private:
  void Yield() { ParkYield(owner_.unwound_.data()); }
  ParkedRun& owner_;
};

ParkedRun::ParkedRun(PageRunOptions options, std::uint64_t park_at)
    : link_(std::make_unique<Link>(*this)),
      c_stack_(kCStackBytes),
      unwound_(kUnwoundBytes),
      park_at_(park_at) {
  options.start_at = kNeverSeen;
  options.stop_after = 0;
  run_ = std::make_unique<PageRun>(options, *link_);
  running_ = run_.get();
  stack_pointer_ = (Address(c_stack_.data()) + kCStackBytes) & ~std::uint32_t{15};
  const std::uint32_t header[2] = {Address(unwound_.data()) + kUnwoundHeader,
                                   Address(unwound_.data()) + kUnwoundBytes};
  std::memcpy(unwound_.data(), header, sizeof header);
}

ParkedRun::~ParkedRun() {
  // A run still waiting on its stack ends there, so that what it holds is let go.
  if (started_ && !ended_ && run_) {
    link_->drop = true;
    link_->page = nullptr;
    for (int tries = 0; tries < 100 && Resume(); ++tries) {
    }
  }
}

std::size_t ParkedRun::StackBytes() { return kCStackBytes + kUnwoundBytes; }

std::size_t ParkedRun::StackUsed() const {
  const auto used = std::find_if(c_stack_.begin(), c_stack_.end(), [](std::uint8_t b) { return b != 0; });
  return static_cast<std::size_t>(c_stack_.end() - used);
}

bool ParkedRun::Resume(double deadline_ms) {
  if (ended_) return false;
  link_->deadline = deadline_ms;
  const bool rewind = started_;
  started_ = true;
  const bool yielded = ParkSwitch(this, unwound_.data(), &stack_pointer_, rewind ? 1 : 0) != 0;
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

std::uint64_t ParkedRun::at() const { return running_->frames_shown(); }

std::unique_ptr<PageRun> ParkedRun::Serve(PageLink& page, std::uint64_t frame) {
  if (!run_ || ended_ || !running_->GoOnTo(frame)) return nullptr;
  link_->page = &page;
  return std::move(run_);
}

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void Checkpoints::Use(const PageRunOptions& options) {
  auto bytes = FileBytes(options.tune_host_path);
  const bool same = have_options_ && options.commands == options_.commands &&
                    options.tune_host_path == options_.tune_host_path &&
                    options.virtual_clock == options_.virtual_clock &&
                    options.listen == options_.listen && bytes == tune_bytes_;
  if (!same || options.start_at == 0) Drop();
  have_options_ = true;
  options_ = options;
  options_.start_at = 0;
  options_.stop_after = 0;
  tune_bytes_ = std::move(bytes);
}

void Checkpoints::Drop() {
  if (!slots_.empty()) ++drops_;
  slots_.clear();
  frames_ = 0;
}

bool Checkpoints::Work(double budget_ms, std::uint64_t frames) {
  if (!have_options_) return false;
  if (frames != frames_) {
    Drop();
    frames_ = frames;
    for (std::uint64_t frame = kSpacing; frame < frames; frame += kSpacing) {
      slots_.push_back(Slot{frame, nullptr});
    }
  }
  const double deadline = NowMs() + budget_ms;
  for (auto& slot : slots_) {
    if (slot.run && (slot.run->parked() || slot.run->ended())) continue;
    if (NowMs() >= deadline) return true;
    if (!slot.run) {
      try {
        slot.run = std::make_unique<ParkedRun>(options_, slot.frame);
      } catch (const std::exception&) {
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
    if (!slot.run || slot.run->ended() || slot.run->at() > frame) continue;
    if (best == nullptr || slot.run->at() > best->run->at()) best = &slot;
  }
  if (best == nullptr) return nullptr;
  return std::move(best->run);  // built again in its place
}

}  // namespace demopack::web
