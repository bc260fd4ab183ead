#pragma once
// The account of a run, the same for every front end: which frames the run showed, the
// program each belongs to, where each one's sound begins, and when each program started
// and ended. The rig keeps one for its run (Rig::account()); the command's outputs and
// counting, the window's title, the page's chapters and seeks all read it instead of
// counting for themselves.
//
// Frames are numbered as a capture numbers them: 1 is the frame that ends at the first
// vertical retrace, and when the run ends by itself the closing frame
// (display/closing_frame.h) counts as one more.
//
// A frame's program. The programs DOS started since the frame before are the
// candidates for it: the latest that set a video mode while it ran takes the frame (a
// program that only waits on the picture of the one before, or a resident one that
// prints a line, gives way to one that draws), the latest one when none did. Without
// a candidate a frame belongs to the program of the frame before, so the shell's
// frames between two programs, and a picture a program leaves on the screen for the
// next one to wait on, belong to the program that drew it (the logo LOGOSHOW leaves
// stays LOGOSHOW's while HOLD waits on it).
//
// A frame's sound begins where the frame begins to be shown: at the retrace that ends
// the frame before (the run's start for frame 1), the card's sample there
// (driver::SampleFramesAt). A recording from frame N and a page seen from frame N both
// start their sound at SoundStartOf(N).
//
// The account learns all this from the rooms below it (DOS's process events, the
// machine's frame events and video mode sets); nothing shadows a gate. Its
// registrations end with it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "display/display_image.h"
#include "dos/dos.h"
#include "machine/machine.h"
#include "machine/registration.h"

namespace demopack::package {

// One frame, as the account counted it.
struct AccountedFrame {
  std::uint64_t number = 0;   // from 1
  Ticks at = 0;               // the retrace that ends it; the closing frame: the run's end
  std::string_view program;   // the program it belongs to ("" before the first one)
  const FrameEvent* event = nullptr;  // null for the closing frame
  bool closing() const { return event == nullptr; }
};

// A stretch of frames that belong to one program: the run's chapters, in order.
struct ProgramSpan {
  std::string name;
  std::uint64_t first_frame = 0;
  std::uint64_t last_frame = 0;
  Ticks at = 0;  // the end of its first frame
};

// A program that started or ended, and how many frames the run had shown by then.
struct ProgramMoment {
  std::string name;
  bool started = true;
  std::uint64_t frames_before = 0;
  Ticks at = 0;
};

class RunAccount {
 public:
  // Follows `machine` and `dos` from now on, until it is destroyed.
  RunAccount(Machine& machine, Dos& dos);
  ~RunAccount();
  RunAccount(const RunAccount&) = delete;
  RunAccount& operator=(const RunAccount&) = delete;

  // The run is over: counts the closing frame when `ran_to_end` (a run that was
  // stopped shows no closing frame) and the display shows one. Later calls do nothing.
  void Close(bool ran_to_end);
  bool closed() const { return closed_; }

  // Frames counted so far (all of the run's once closed).
  std::uint64_t frames() const { return frames_; }
  // The chapters so far.
  const std::vector<ProgramSpan>& programs() const { return spans_; }
  const std::vector<ProgramMoment>& moments() const { return moments_; }
  // The program frame `number` belongs to ("" for none or a frame not counted yet).
  std::string_view ProgramOf(std::uint64_t number) const;
  // The program of the newest frame counted ("" before any).
  std::string_view current_program() const;
  // The first frame of `name`'s first chapter and the last frame of its last one;
  // nothing when no frame belongs to it (`name` in upper case).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> FramesOf(std::string_view name) const;
  // The names of the programs that have frames, as they first appeared.
  std::vector<std::string> ProgramsWithFrames() const;

  // The card's sample frame at which frame `number`'s sound begins (see above).
  static std::uint64_t SoundStartOf(std::uint64_t number);
  // The machine time of the retrace that ends frame `number` (any frame but a closing
  // one, which ends when the run does).
  static Ticks EndOf(std::uint64_t number);

  // Hears of every frame as it is counted, in the order added, before the machine's
  // frame observers added after the account (a front end attached to the rig).
  Registration OnFrame(std::function<void(const AccountedFrame&)> listener);

 private:
  struct Candidate {
    std::string name;
    std::uint64_t serial = 0;
    bool set_mode = false;
  };
  void Count(Ticks at, const FrameEvent* event);

  Machine& machine_;
  bool closed_ = false;
  std::uint64_t frames_ = 0;
  std::vector<ProgramSpan> spans_;
  std::vector<ProgramMoment> moments_;
  std::vector<Candidate> candidates_;  // started since the frame before
  struct Running {
    std::uint64_t serial;
  };
  std::vector<Running> running_;  // processes running now, innermost last
  std::uint64_t next_serial_ = 1;
  display::DisplaySnapshot last_;  // the newest frame event's picture
  RegistrationList<std::function<void(const AccountedFrame&)>> listeners_;
  Registration frames_watch_;
  Registration modes_watch_;
  Registration processes_watch_;
};

// A position in a run as a user gives it: a frame number (from 1), a machine time
// ("12.5s": the frame shown at that instant) or a program's name (upper-cased).
struct FramePosition {
  std::uint64_t frame = 0;
};
struct ProgramPosition {
  std::string name;
};
using RunPosition = std::variant<FramePosition, ProgramPosition>;

inline constexpr std::uint64_t kMaxFrameNumber = std::uint64_t{1} << 40;

// Reads a position; nothing when `text` is none of the three.
std::optional<RunPosition> ParseRunPosition(std::string_view text);
// What a position may be, for an error message.
inline constexpr std::string_view kRunPositionForms =
    "a frame number (from 1), a time in seconds ending in s (12.5s) or a program's name";

}  // namespace demopack::package
