#pragma once
// One run of the package inside a web page: the package's rig (machine, card and
// driver, the default drive C:, the visitor's tune, the shell), as `demopack run` has
// it, but always on virtual time. The page decides how fast that time may go:
// on the page's real-time clock the machine runs until its sound is a little ahead of
// what the audio output has played and then waits for the page (see docs/web.md); on
// ?clock=virtual it runs flat out and only pauses now and then so the page stays alive.
// A run may be seen from a later frame (a seek): up to it, it runs quietly.
//
// The machine never calls the browser. At every frame it hands its newest picture and
// its new sound to a PageLink, and it waits only inside PageLink::Wait.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "display/display_image.h"
#include "machine/machine.h"
#include "package/checkpoints.h"
#include "package/rig.h"
#include "package/run_inputs.h"

namespace demopack::web {

// What a run needs from the page.
class PageLink {
 public:
  virtual ~PageLink() = default;
  // Sound the card produced since the last call (interleaved stereo, 48,000 Hz).
  virtual void Sound(std::span<const std::int16_t> samples) = 0;
  // Lets the page run; returns when the machine may go on.
  virtual void Wait() = 0;
  // How many sample frames the machine may produce before it waits again, counted from
  // the run's origin (PageRun::origin_sample).
  virtual std::uint64_t SoundTarget() = 0;
  // True when the page asked this run to end (restart, a new tune, a seek elsewhere).
  virtual bool StopWanted() = 0;
  // The run stopped at the frame it was asked to hold at (Wait follows).
  virtual void Held(std::uint64_t number) = 0;
  // The run reached the frame it is seen from (PageRunOptions::start_at).
  virtual void Arrived(std::uint64_t /*number*/) {}
  // Frame `number` was made on the way to the frame the run is seen from (before its
  // picture is kept). The link may let the page run here (a run built in slices, see
  // web/page_checkpoints.h) and may tell the run to go on from a frame of its choosing
  // meanwhile (PageRun::GoOnTo). True: the run is to end.
  virtual bool EndsOnTheWay(std::uint64_t /*number*/) { return false; }
};

// A link for a run that never waits and is never heard: the quick runs the page makes
// to learn a run's programs and to draw one of its frames (SurveyRun, StillOfFrame).
class SilentLink : public PageLink {
 public:
  void Sound(std::span<const std::int16_t>) override {}
  void Wait() override {}
  std::uint64_t SoundTarget() override { return ~0ull; }
  bool StopWanted() override { return false; }
  void Held(std::uint64_t) override {}
};

struct PageRunOptions {
  bool virtual_clock = false;          // flat out, no waiting for the audio clock
  std::vector<std::string> commands;   // empty: C:\DEMO.BAT
  std::string tune_host_path;          // the visitor's tune in the page's file system
  // The frame (numbered as in a capture) the run is seen and heard from; 0: its start.
  // Before it the run goes quietly and as fast as it can: its card renders (so
  // the music is where it would be) but nothing reaches the page, it never waits for
  // the audio clock, and a key wait ends at once as on a headless run. From that frame
  // on everything is as in a run that started there: the sound handed over and
  // recorded, the lead (SoundTarget) and the page's clock all count from its origin.
  std::uint64_t start_at = 0;
  // False: no sound at all (the card renders nothing; for runs only looked at).
  bool listen = true;
  // Stops the run once this frame was shown (0: never).
  std::uint64_t stop_after = 0;
};

// A picture kept for the page: when it begins to be shown (the retrace that ends the
// frame before: the machine time its sound begins at) and what it showed.
struct KeptFrame {
  Ticks at = 0;
  std::uint64_t number = 0;  // as in a capture
  display::DisplaySnapshot snapshot;
};

// A frame picked by its number in the capture (1 is the first frame shown): its bytes
// as a capture file holds them (display/capture_frame.h).
struct PickedFrame {
  std::uint64_t number = 0;
  std::vector<std::uint8_t> bytes;
};

// A program of the run, from the frame it is first seen running on: the run's
// chapters, in order, as the run's account names them (package/run_account.h).
using Chapter = package::ProgramSpan;

class PageRun : public package::ParkableRun {
 public:
  // Builds everything; throws package::SetupRefused for an unknown program, a missing
  // batch file or a tune that is not a tracker module.
  PageRun(const PageRunOptions& options, PageLink& link);
  // The same, with a link of its own.
  PageRun(const PageRunOptions& options, std::unique_ptr<PageLink> link);
  ~PageRun() override;
  PageRun(const PageRun&) = delete;
  PageRun& operator=(const PageRun&) = delete;

  // Frames to keep by capture number, and how many sample frames of sound to record
  // from the start; both before Run.
  void PickFrames(std::set<std::uint64_t> numbers) { wanted_frames_ = std::move(numbers); }
  void RecordSound(std::uint64_t frames) { sound_wanted_ = frames; }
  // Waits once, as frame `number` (counted from 1) is shown, so the page can look at it.
  void HoldAt(std::uint64_t number) { hold_at_ = number; }

  // Runs the commands; returns the last return code (0 when stopped early).
  int Run() override;
  std::uint64_t frames() const override { return frames_shown(); }
  PageLink& link() { return link_; }

  // From a wait, goes on to frame `number`: quietly there, and from there on as a run
  // seen from it (PageRunOptions::start_at), the sound handed over and recorded anew
  // from its origin. False when it cannot, and the page starts the run again instead:
  // the frame is not ahead of the frames made, the run is over or on its way to another
  // frame, or it took a turn a run from its start does not take (a key the visitor
  // gave to a key wait, a skip), so that its frames are no longer the run's frames.
  bool SeekAhead(std::uint64_t number);
  // While the run goes quietly to the frame it is seen from (from PageLink::EndsOnTheWay): it
  // is seen from frame `number` instead, which must not be behind the frame it is at.
  // False when it cannot (it arrived already, it ended, it took a turn).
  bool GoOnTo(std::uint64_t number) override;

  // Where the audible part of the run begins (PageRunOptions::start_at): the machine
  // time that frame begins to be shown and the card's sample frame there
  // (package::RunAccount::SoundStartOf, where `record --from` starts its sound too);
  // both 0 for a run seen from its start, and both set once the run got there.
  Ticks origin_ticks() const { return origin_ticks_; }
  std::uint64_t origin_sample() const { return origin_sample_; }
  bool arrived() const { return !quiet_; }
  // Frames shown so far, numbered as in a capture (the closing frame included).
  std::uint64_t frames_shown() const { return rig_->account().frames(); }
  // The programs seen running so far.
  const std::vector<Chapter>& chapters() const { return rig_->account().programs(); }

  // The newest kept frame that started at or before `at` (nullptr before the first).
  const KeptFrame* FrameAt(Ticks at) const;
  const KeptFrame* NewestFrame() const;
  const std::deque<KeptFrame>& kept_frames() const { return kept_; }  // oldest first
  const std::vector<PickedFrame>& picked_frames() const { return picked_; }
  const std::vector<std::int16_t>& recorded_sound() const { return recorded_; }
  std::uint64_t frames_started() const { return rig_->machine().frames_started(); }
  Ticks machine_time() { return rig_->machine().clock().Now(); }
  // True once the run took a turn a run from its start does not take (see SeekAhead):
  // its frames are no longer the timeline's.
  bool turned() const { return turned_; }
  // The visitor's inputs (package/run_inputs.h): a key for the machine, the skip key, the
  // page's pause and resume. They reach the machine at its next frame event seen (not on
  // the way to the frame the run is seen from), by the rule of every front end, so that
  // `demopack run --input` of inputs_given() is this run frame for frame. A key or a skip
  // turns the run at once (see SeekAhead).
  void Post(package::InputKind kind, std::uint16_t key = 0);
  // What reached the machine, each with its frame (at most package::kMaxLoggedInputs).
  const std::vector<package::RunInput>& inputs_given() const { return given_; }
  // The run's input log so far: inputs_given() and, while the run goes on or when it was
  // stopped, a quit at the newest frame made, so that its replay ends where this run is.
  std::vector<package::RunInput> InputLog() const;
  // Posted and not given yet (the test interface takes keys from here).
  std::vector<package::RunInput>& inputs_waiting() { return posted_.waiting(); }

 private:
  void OnFrame(const package::AccountedFrame& frame);
  void OnSound(std::span<const std::int16_t> samples);
  KeptFrame& NewKeptFrame();
  void Keep(const FrameEvent& event, std::uint64_t number);
  void KeepDisplay(std::uint64_t number);
  void PickIfWanted(std::uint64_t number, std::span<const std::uint8_t> frame_buffer,
                    const Dac& dac);
  void Arrive(std::uint64_t number);
  std::optional<std::uint16_t> KeyForWait();
  void Pause();

  PageRunOptions options_;
  std::unique_ptr<PageLink> own_link_;
  PageLink& link_;
  std::unique_ptr<package::Rig> rig_;

  // Sound produced since the page last took it.
  std::vector<std::int16_t> pending_sound_;
  std::uint64_t sound_wanted_ = 0;
  std::vector<std::int16_t> recorded_;
  // On the way to the frame it is seen from: the sound since the frame before, which
  // is that frame's own sound when the next frame is the one it arrives at.
  std::vector<std::int16_t> quiet_tail_;

  // The last few frames, oldest first, for the page to show the one its clock is at.
  std::deque<KeptFrame> kept_;

  // Picking frames the way a capture numbers them.
  std::set<std::uint64_t> wanted_frames_;
  std::vector<PickedFrame> picked_;

  package::PostedInputs posted_;
  std::vector<package::RunInput> given_;

  std::uint64_t hold_at_ = 0;
  double last_pause_ms_ = 0;

  bool quiet_ = false;
  bool ended_ = false;
  bool turned_ = false;  // see SeekAhead
  Ticks origin_ticks_ = 0;
  std::uint64_t origin_sample_ = 0;

  // What this run put on its rig; last, so it ends first.
  Registration sound_sink_;
  Registration frames_;
  Registration key_source_;
};

// What the timeline needs of a run, learnt by running it once quietly and unheard:
// its chapters and how many frames it shows.
struct RunSurvey {
  std::vector<Chapter> chapters;
  std::uint64_t frames = 0;
  Ticks end = 0;  // the machine time of its last frame
};
RunSurvey SurveyRun(PageRunOptions options);

// Frame `number` of a run (the last one when the run shows fewer), run quietly and
// unheard up to it; nullopt when the run shows no frame at all.
std::optional<KeptFrame> StillOfFrame(PageRunOptions options, std::uint64_t number);

// Whether `bytes` hold a tune the driver can play: empty, or the refusal message
// ("NAME is not a tracker module").
std::string CheckTune(std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace demopack::web
