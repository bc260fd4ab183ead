/*
 * Turns notices from DOS and the machine into an ordered list of frame spans, one for each stretch
 * of a program. A process start adds a candidate, a video mode set marks the innermost running
 * process's candidate, and the next frame settles the choice in Count, which opens or stretches a
 * span and then tells the listeners. Close drops the three watches before it may count one last
 * frame that has no event. The lookups read the spans that Count built, and a separate parser
 * turns a user's text into a frame number or program name.
 */
#include "package/run_account.h"

#include <algorithm>
#include <cctype>

#include "display/closing_frame.h"
#include "dos/upper_case.h"
#include "driver/virtual_gus.h"
#include "machine/vga.h"

namespace demopack::package {

RunAccount::RunAccount(Machine& machine, Dos& dos) : machine_(machine) {
  frames_watch_ = machine.AddFrameObserver([this](const FrameEvent& event) {
    // The picture is copied before the frame is counted and kept after the event, because Close
    // needs the newest one to decide on a closing frame.
    display::CopySnapshot(event, last_);
    Count(event.at, &event);
  });
  // A program that sets a video mode draws: it is the one its frames show.
  modes_watch_ = machine.AddVideoModeObserver([this](std::uint8_t) {
    if (running_.empty()) return;
    const auto serial = running_.back().serial;
    // Candidates last only until the next frame, so a mode set by a program whose candidate was
    // already used matches no serial and changes nothing.
    for (auto& candidate : candidates_) {
      if (candidate.serial == serial) candidate.set_mode = true;
    }
  });
  processes_watch_ = dos.AddProcessObserver([this](const ProcessEvent& event) {
    const auto at = machine_.clock().Now();
    const bool started = event.kind == ProcessEvent::Kind::kStarted;
    moments_.push_back(ProgramMoment{std::string(event.name), started, frames_, at});
    if (started) {
      // The serial, not the name, ties a process to its candidate: one program started twice
      // between two frames gives two candidates with equal names.
      const auto serial = next_serial_++;
      running_.push_back(Running{serial});
      candidates_.push_back(Candidate{std::string(event.name), serial});
    } else if (!running_.empty()) {
      // Only the running entry goes. The candidate stays, so a program that starts and ends
      // between two frames can still take the next one.
      running_.pop_back();
    }
  });
}

RunAccount::~RunAccount() = default;

// With 41 frames counted and candidates B (set a mode) and then C (did not), frame 42 opens a span
// 42 to 42 for B. Frame 43, with no new candidates, stretches that span to 42 to 43.
void RunAccount::Count(Ticks at, const FrameEvent* event) {
  const auto number = ++frames_;
  if (!candidates_.empty()) {
    auto chosen = std::find_if(candidates_.rbegin(), candidates_.rend(),
                               [](const Candidate& c) { return c.set_mode; });
    if (chosen == candidates_.rend()) chosen = candidates_.rbegin();
    spans_.push_back(ProgramSpan{chosen->name, number, number, at});
    candidates_.clear();
  } else if (!spans_.empty()) {
    // Frames before the first program find no span to stretch; they are counted but belong to no
    // program.
    spans_.back().last_frame = number;
  }
  // Built after the spans are updated, so the name is this frame's own. It is a view into spans_,
  // which a later span may reallocate: a listener that keeps the name must copy it.
  const AccountedFrame frame{number, at, current_program(), event};
  listeners_.ForEach([&frame](auto& listener) { listener(frame); });
}

void RunAccount::Close(bool ran_to_end) {
  if (closed_) return;
  closed_ = true;
  frames_watch_.Reset();
  modes_watch_.Reset();
  processes_watch_.Reset();
  if (!ran_to_end) return;
  // Before any frame event last_ holds no picture, so null is passed in its place.
  if (!display::ClosingFrame(machine_, frames_ > 0 ? &last_ : nullptr)) return;
  Count(machine_.clock().Now(), nullptr);
}

// Spans follow one another without gaps, so the last one that starts at or before the number holds
// it. With spans starting at 5 and 40, frame 39 gives the first, 40 the second, and 4 gives
// nothing.
std::string_view RunAccount::ProgramOf(std::uint64_t number) const {
  if (number == 0 || number > frames_) return {};
  const auto after = std::upper_bound(
      spans_.begin(), spans_.end(), number,
      [](std::uint64_t n, const ProgramSpan& span) { return n < span.first_frame; });
  if (after == spans_.begin()) return {};
  return std::prev(after)->name;
}

std::string_view RunAccount::current_program() const {
  return spans_.empty() ? std::string_view() : std::string_view(spans_.back().name);
}

// The result can enclose other programs' frames: with A at 1 to 10, B at 11 to 20 and A again at
// 21 to 30, A gives 1 to 30.
std::optional<std::pair<std::uint64_t, std::uint64_t>> RunAccount::FramesOf(std::string_view name) const {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> found;
  for (const auto& span : spans_) {
    if (span.name != name) continue;
    if (!found) found.emplace(span.first_frame, span.last_frame);
    found->second = span.last_frame;
  }
  return found;
}

std::vector<std::string> RunAccount::ProgramsWithFrames() const {
  std::vector<std::string> names;
  for (const auto& span : spans_) {
    if (std::find(names.begin(), names.end(), span.name) == names.end()) names.push_back(span.name);
  }
  return names;
}

// The number must be at least 1, since 0 would wrap in the unsigned subtraction. Frame 1 gives the
// first retrace itself.
Ticks RunAccount::EndOf(std::uint64_t number) {
  return vga::NextRetraceStart(0) + static_cast<Ticks>(number - 1) * timing::kTicksPerFrame;
}

std::uint64_t RunAccount::SoundStartOf(std::uint64_t number) {
  return number <= 1 ? 0 : driver::SampleFramesAt(EndOf(number - 1));
}

Registration RunAccount::OnFrame(std::function<void(const AccountedFrame&)> listener) {
  return listeners_.Add(std::move(listener));
}

namespace {

// True for empty text too, so callers that need a digit check for emptiness themselves.
bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

constexpr std::uint64_t kMaxSeconds = 10'000'000;  // keeps the arithmetic in 64 bits

}  // namespace

std::optional<RunPosition> ParseRunPosition(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (AllDigits(text)) {
    // The largest frame number, 2 to the 40th, has 13 digits. Checking the length first keeps
    // stoull from throwing on an overflow.
    if (text.size() > 13) return std::nullopt;
    const std::uint64_t frame = std::stoull(std::string(text));
    if (frame == 0 || frame > kMaxFrameNumber) return std::nullopt;
    return FramePosition{frame};
  }
  // The leading digit keeps names that end in S out of this branch.
  if ((text.back() == 's' || text.back() == 'S') && std::isdigit(static_cast<unsigned char>(text[0]))) {
    // SECONDS[.FRACTION]s, in microseconds, then the frame the display showed then.
    const auto number = text.substr(0, text.size() - 1);
    const auto dot = number.find('.');
    const auto whole = number.substr(0, dot);
    const auto fraction = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
    if (whole.empty() || whole.size() > 8 || !AllDigits(whole) || fraction.size() > 6 ||
        !AllDigits(fraction) || (dot != std::string_view::npos && fraction.empty())) {
      return std::nullopt;
    }
    const std::uint64_t seconds = std::stoull(std::string(whole));
    if (seconds > kMaxSeconds) return std::nullopt;
    std::uint64_t micro = seconds * 1'000'000;
    if (!fraction.empty()) {
      // The fraction is padded to six digits so that it reads as microseconds: "12.5s" gives
      // 12,000,000 plus 500,000.
      micro += std::stoull(std::string(fraction) + std::string(6 - fraction.size(), '0'));
    }
    // The division rounds down and frames count from 1, so 0s is frame 1.
    return FramePosition{micro * timing::kFrameRateNum /
                             (static_cast<std::uint64_t>(timing::kFrameRateDen) * 1'000'000) +
                         1};
  }
  const bool name_like = std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == '-';
  });
  if (!name_like || text.size() > 8 || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
    return std::nullopt;
  }
  // FramesOf compares names exactly, so the case is settled here.
  return ProgramPosition{dos::Upper(text)};
}

}  // namespace demopack::package
