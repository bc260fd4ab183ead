// The functions the page's script calls, and the few calls the machine's side makes
// into the page (web/page.js defines what they do). Everything runs on the page's one
// thread: while a run waits in PageLink::Wait, the page may call any function here
// except dp_run.

#include <emscripten/emscripten.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/capture_frame.h"
#include "display/display_image.h"
#include "driver/tune_player.h"
#include "driver/virtual_gus.h"
#include "machine/keyboard_layout.h"
#include "package/front_end_commands.h"
#include "package/programs.h"
#include "package/run_inputs.h"
#include "package/setup_error.h"
#include "package/seek.h"
#include "package/tune.h"
#include "web/asyncify_stack.h"
#include "web/page_checkpoints.h"
#include "web/page_run.h"

namespace demopack::web {
namespace {

EM_ASYNC_JS(void, PageWait, (), { await Module.demopackWait(); });
EM_JS(void, PageSound, (const std::int16_t* samples, int count),
      { Module.demopackSound(samples, count); });
EM_JS(void, PageHeld, (double number), { Module.demopackHeld(number); });
EM_JS(void, PageArrived, (double number), {
  if (Module.demopackArrived) Module.demopackArrived(number);
});
EM_JS(void, PageError, (const char* message), { Module.demopackError(UTF8ToString(message)); });

class BrowserLink : public PageLink {
 public:
  void Sound(std::span<const std::int16_t> samples) override {
    PageSound(samples.data(), static_cast<int>(samples.size()));
  }
  void Wait() override { PageWait(); }
  std::uint64_t SoundTarget() override { return sound_target; }
  bool StopWanted() override { return stop_wanted; }
  void Held(std::uint64_t number) override { PageHeld(static_cast<double>(number)); }
  void Arrived(std::uint64_t number) override { PageArrived(static_cast<double>(number)); }

  std::uint64_t sound_target = 0;
  bool stop_wanted = false;
};

BrowserLink link;
std::unique_ptr<PageRun> run;
std::set<std::uint64_t> frames_to_pick;
std::uint64_t sound_to_record = 0;
std::uint64_t frame_to_hold = 0;
std::uint64_t frame_to_start_at = 0;  // for the next run only
// The keys of the run's inputs the test interface took already (dp_take_key).
std::size_t keys_taken = 0;
// The run's input log as text (dp_input_log).
std::string input_log;

// What the timeline learnt of a run (dp_survey), and a frame drawn before any run
// (dp_still), which the canvas shows while no run is there.
RunSurvey survey;
std::optional<KeptFrame> still;
// Why the run the timeline asked about cannot be run ("" when it can), and the word
// that names no program when that is why.
std::string survey_refusal;
std::string survey_unknown;

// The picture the page shows, as RGBA bytes.
struct Picture {
  display::DisplayFrame frame;
  std::vector<std::uint32_t> argb;
  std::vector<std::uint8_t> rgba;
  std::uint64_t shown_at = ~0ull;
  std::uint64_t number = 0;            // the frame's number as in a capture
  std::vector<std::uint8_t> capture;   // and its DAC and frame buffer as a capture holds them
  std::array<std::uint8_t, 768> png_palette{};  // the palette as the PNG writer widens it
} picture;


std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Seeking from kept checkpoints (web/page_checkpoints.h): the parked runs of the page's
// run, the one that serves the current run (its stack), and the frame it was at when it
// was taken (0: the current run started from the beginning).
PageCheckpoints checkpoints(AsyncifyStacks());
std::unique_ptr<package::ParkedRun> served;
std::uint64_t served_from = 0;

// A run seen from a later frame, served by the checkpoint nearest before it when one
// is there: it goes on, on its own stack, and whenever it would wait for the page the
// page's run waits here. Nothing (and the run starts as usual) without one.
std::optional<int> RunFromCheckpoint(const PageRunOptions& options) {
  served_from = 0;
  checkpoints.Use(options);
  if (options.start_at < 1) return std::nullopt;
  auto from_checkpoint = checkpoints.Serve(link, options.start_at);
  if (!from_checkpoint) return std::nullopt;
  served = std::move(from_checkpoint->parked);
  run = std::move(from_checkpoint->run);
  served_from = std::max<std::uint64_t>(from_checkpoint->from, 1);
  run->PickFrames(frames_to_pick);
  run->RecordSound(sound_to_record);
  run->HoldAt(frame_to_hold);
  while (served->Resume()) PageWait();
  if (!served->failure().empty()) {
    PageError(served->failure().c_str());
    return -1;
  }
  return served->code();
}

PageRunOptions OptionsFor(const char* commands, const char* tune) {
  PageRunOptions options;
  options.commands = SplitLines(commands);
  options.tune_host_path = tune;
  return options;
}

}  // namespace
}  // namespace demopack::web

using namespace demopack;
using namespace demopack::web;

extern "C" {

// Runs the package (commands: lines, empty for DEMO.BAT; tune: a path in the page's
// file system or empty; lead: the sample frames of sound the run may produce before it
// first waits). Returns the last return code, or -1 when the run could not start (the
// page has the message).
EMSCRIPTEN_KEEPALIVE int dp_run(int virtual_clock, const char* commands, const char* tune,
                                double lead) {
  link.stop_wanted = false;
  link.sound_target = lead <= 0 ? 0 : static_cast<std::uint64_t>(lead);
  keys_taken = 0;
  picture.shown_at = ~0ull;
  picture.number = 0;
  PageRunOptions options = OptionsFor(commands, tune);
  options.virtual_clock = virtual_clock != 0;
  options.start_at = frame_to_start_at;
  frame_to_start_at = 0;
  try {
    run.reset();
    served.reset();
    if (const auto code = RunFromCheckpoint(options)) return *code;
    run = std::make_unique<PageRun>(options, link);
    run->PickFrames(frames_to_pick);
    run->RecordSound(sound_to_record);
    run->HoldAt(frame_to_hold);
    return run->Run();
  } catch (const std::exception& e) {
    PageError(e.what());
    return -1;
  }
}

EMSCRIPTEN_KEEPALIVE void dp_set_sound_target(double frames) {
  link.sound_target = frames <= 0 ? 0 : static_cast<std::uint64_t>(frames);
}
EMSCRIPTEN_KEEPALIVE void dp_request_stop() { link.stop_wanted = true; }
// A key for the machine (its BIOS word), at the run's next frame.
EMSCRIPTEN_KEEPALIVE void dp_push_key(int key) {
  constexpr std::size_t kMaxQueued = 16;
  if (run && key > 0 && key <= 0xFFFF && run->inputs_waiting().size() < kMaxQueued) {
    run->Post(package::InputKind::kKey, static_cast<std::uint16_t>(key));
  }
}
// The page's pause (1) and its end (0), which a run's input log holds as the window's.
EMSCRIPTEN_KEEPALIVE void dp_pause(int paused) {
  if (run) run->Post(paused != 0 ? package::InputKind::kPause : package::InputKind::kResume);
}
// What reached the current run's machine, as an input log that `demopack run --input`
// replays up to where the run is (PageRun::InputLog); "" without a run.
EMSCRIPTEN_KEEPALIVE const char* dp_input_log() {
  input_log = run ? package::InputLogText(run->InputLog()) : std::string();
  return input_log.c_str();
}

// A key the visitor pressed: its KeyboardEvent.code, the modifiers held (package::kShift,
// kCtrl, kAlt, kMeta; 16 for Caps Lock) and whether a run is under way. The page's
// front-end commands come first (package/front_end_commands.h), then the machine's keys
// (machine/keyboard_layout.h), which go to the run's queue. Returns 0 for a key the page
// leaves to the browser, 1 for one the machine got, 2 + n for front-end command n
// (dp_command_id names it).
EMSCRIPTEN_KEEPALIVE int dp_key(const char* code, int modifiers, int running) {
  constexpr unsigned kCapsLock = 16;
  const auto usage = package::UsageForCode(code);
  if (!usage) return 0;
  const auto held = static_cast<unsigned>(modifiers);
  if (const auto command =
          package::CommandForKey(*usage, held & ~kCapsLock, package::FrontEnd::kPage)) {
    return 2 + static_cast<int>(*command);
  }
  if ((held & (package::kCtrl | package::kAlt | package::kMeta)) != 0 || running == 0) return 0;
  const keyboard::KeyRow* row = keyboard::RowForUsage(*usage);
  if (row == nullptr) return 0;
  dp_push_key(keyboard::BiosKey(*row, (held & package::kShift) != 0, (held & kCapsLock) != 0));
  return 1;
}
EMSCRIPTEN_KEEPALIVE const char* dp_command_id(int command) {
  for (const auto& entry : package::FrontEndCommands()) {
    if (static_cast<int>(entry.command) == command) return entry.id.data();  // a literal
  }
  return "";
}
// Ends the running program as the window's skip key does; the run goes on.
EMSCRIPTEN_KEEPALIVE void dp_skip() {
  if (run) run->Post(package::InputKind::kSkip);
}
// 1 once the current run took a turn a run from its start does not take (a skip, a key
// the visitor gave to a key wait): its frames are no longer the timeline's.
EMSCRIPTEN_KEEPALIVE int dp_turned() { return run && run->turned() ? 1 : 0; }

// The picture for `ticks` of the run's own time (from its origin: the frame it is seen
// from; negative: the newest), as RGBA at the frame's own size; returns nullptr when it
// is the one shown last. Without a run, the frame dp_still drew.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* dp_picture(double ticks) {
  const KeptFrame* kept = nullptr;
  if (run) {
    const bool seen_from_origin = picture.shown_at != ~0ull && picture.shown_at >= run->origin_ticks();
    if (ticks < 0) {
      kept = run->NewestFrame();
    } else if (run->origin_ticks() > 0 && run->arrived() && !seen_from_origin) {
      // A run seen from a later frame shows that frame first, however late the page
      // comes to look.
      kept = run->FrameAt(run->origin_ticks());
    } else {
      kept = run->FrameAt(run->origin_ticks() + static_cast<Ticks>(ticks));
    }
  } else if (still) {
    kept = &*still;
  }
  if (kept == nullptr || kept->at == picture.shown_at) return nullptr;
  picture.shown_at = kept->at;
  picture.number = kept->number;
  display::ComposeCaptureFrame(kept->snapshot.frame_buffer, kept->snapshot.dac, picture.capture);
  display::RenderDisplay(kept->snapshot, picture.frame);
  const auto palette = display::ArgbPaletteOf(picture.frame.palette);
  const auto pixels = picture.frame.pixels.size();
  picture.rgba.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t argb = palette[picture.frame.pixels[i]];
    picture.rgba[4 * i] = static_cast<std::uint8_t>(argb >> 16);
    picture.rgba[4 * i + 1] = static_cast<std::uint8_t>(argb >> 8);
    picture.rgba[4 * i + 2] = static_cast<std::uint8_t>(argb);
    picture.rgba[4 * i + 3] = 0xFF;
  }
  return picture.rgba.data();
}
// For tests: the machine time of the picture shown last (-1 before the first), and
// the machine times of the frames kept for the page, oldest first.
EMSCRIPTEN_KEEPALIVE double dp_shown_at() {
  return picture.shown_at == ~0ull ? -1 : static_cast<double>(picture.shown_at);
}
EMSCRIPTEN_KEEPALIVE int dp_kept_count() {
  return run ? static_cast<int>(run->kept_frames().size()) : 0;
}
EMSCRIPTEN_KEEPALIVE double dp_kept_at(int i) {
  if (i < 0 || i >= dp_kept_count()) return -1;
  return static_cast<double>(run->kept_frames()[static_cast<std::size_t>(i)].at);
}
// For tests: the oldest key given to the run that was not taken yet (0: none), first
// those that reached the machine, then those still to come (which then never do).
EMSCRIPTEN_KEEPALIVE int dp_take_key() {
  if (!run) return 0;
  const auto& given = run->inputs_given();
  for (; keys_taken < given.size(); ++keys_taken) {
    if (given[keys_taken].kind == package::InputKind::kKey) return given[keys_taken++].key;
  }
  auto& waiting = run->inputs_waiting();
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (it->kind != package::InputKind::kKey) continue;
    const int key = it->key;
    waiting.erase(it);
    return key;
  }
  return 0;
}

EMSCRIPTEN_KEEPALIVE int dp_picture_width() { return picture.frame.width; }
EMSCRIPTEN_KEEPALIVE int dp_picture_height() { return picture.frame.height; }

// The picture shown last: its number as in a capture (0 before the first), its palette
// indices (width x height), its palette as 256 red, green, blue bytes widened from the
// DAC as the PNG writer does, and its DAC and frame buffer as a capture holds them.
EMSCRIPTEN_KEEPALIVE double dp_shown_number() { return static_cast<double>(picture.number); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* dp_shown_indices() { return picture.frame.pixels.data(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* dp_shown_palette() {
  for (std::size_t i = 0; i < picture.frame.palette.size(); ++i) {
    const Rgb8 c = WidenDacEntry(picture.frame.palette[i]);
    picture.png_palette[3 * i] = c.red;
    picture.png_palette[3 * i + 1] = c.green;
    picture.png_palette[3 * i + 2] = c.blue;
  }
  return picture.png_palette.data();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* dp_shown_capture() {
  return picture.capture.empty() ? nullptr : picture.capture.data();
}

// Seeking. The next run (only the next) is seen and heard from frame `frame`, numbered
// as in a capture (0: from its start), and runs there quietly first.
EMSCRIPTEN_KEEPALIVE void dp_start_at(double frame) {
  frame_to_start_at = frame >= 1 && frame < 1e15 ? static_cast<std::uint64_t>(frame) : 0;
}
// Where the current run is seen from: the machine time of that frame and the card's
// sample frames by then (0 for a run seen from its start), and whether it got there.
EMSCRIPTEN_KEEPALIVE double dp_origin_ticks() {
  return run ? static_cast<double>(run->origin_ticks()) : 0;
}
EMSCRIPTEN_KEEPALIVE double dp_origin_sample() {
  return run ? static_cast<double>(run->origin_sample()) : 0;
}
EMSCRIPTEN_KEEPALIVE int dp_arrived() { return run && run->arrived() ? 1 : 0; }
// While the run waits: lets it go on quietly to frame `frame` ahead and be seen from
// there (the page starts its clock and sound again, then lets it go on); 0 when it
// cannot (PageRun::SeekAhead) and the page starts the run again with dp_start_at.
EMSCRIPTEN_KEEPALIVE int dp_seek_ahead(double frame) {
  if (!run || !(frame >= 1 && frame < 1e15)) return 0;
  if (!run->SeekAhead(static_cast<std::uint64_t>(frame))) return 0;
  run->RecordSound(sound_to_record);  // from the new origin, as a new run would
  return 1;
}

// Kept checkpoints. Builds them for about `budget_ms` (the page calls this in idle
// time) for the current run of `frames` frames; 1 while some are still to be built, 0
// when all are (and nothing was done).
EMSCRIPTEN_KEEPALIVE int dp_checkpoint_work(double budget_ms, double frames) {
  if (!(frames >= 1 && frames < 1e15) || !(budget_ms > 0)) return 0;
  return checkpoints.Work(std::min(budget_ms, 50.0), static_cast<std::uint64_t>(frames)) ? 1 : 0;
}
// The checkpoints: their number, each one's frame and the frames its run made so far
// (-1: not begun), how often they were dropped (a new tune, a restart), and the frame
// the current run went on from (0: it started from the beginning).
EMSCRIPTEN_KEEPALIVE int dp_checkpoint_count() { return static_cast<int>(checkpoints.checkpoints().slots().size()); }
EMSCRIPTEN_KEEPALIVE double dp_checkpoint_frame(int i) {
  if (i < 0 || i >= dp_checkpoint_count()) return 0;
  return static_cast<double>(checkpoints.checkpoints().slots()[static_cast<std::size_t>(i)].frame);
}
EMSCRIPTEN_KEEPALIVE double dp_checkpoint_at(int i) {
  if (i < 0 || i >= dp_checkpoint_count()) return -1;
  const auto& slot = checkpoints.checkpoints().slots()[static_cast<std::size_t>(i)];
  return slot.run ? static_cast<double>(slot.run->at()) : -1;
}
EMSCRIPTEN_KEEPALIVE int dp_checkpoint_drops() { return checkpoints.checkpoints().drops(); }
EMSCRIPTEN_KEEPALIVE double dp_served_from() { return static_cast<double>(served_from); }
// For the figures: the bytes the page's heap has in use, and the stack each parked
// run has beside its machine.
EMSCRIPTEN_KEEPALIVE double dp_heap_in_use() { return static_cast<double>(mallinfo().uordblks); }
EMSCRIPTEN_KEEPALIVE double dp_checkpoint_stack_bytes() {
  return static_cast<double>(AsyncifyStackBytes());
}
// The deepest any parked run (and the one serving the current run) used its C stack.
EMSCRIPTEN_KEEPALIVE double dp_checkpoint_stack_used() {
  std::size_t deepest = served ? served->stack().used() : 0;
  for (const auto& slot : checkpoints.checkpoints().slots()) {
    if (slot.run) deepest = std::max(deepest, slot.run->stack().used());
  }
  return static_cast<double>(deepest);
}

// Runs the package once, quietly, unheard and at once (the page waits meanwhile) to
// learn its chapters and length; returns its frames. Commands and tune as for dp_run.
EMSCRIPTEN_KEEPALIVE double dp_survey(const char* commands, const char* tune) {
  survey = {};
  survey_refusal.clear();
  survey_unknown.clear();
  try {
    survey = SurveyRun(OptionsFor(commands, tune));
  } catch (const package::UnknownCommandRefused& refused) {
    survey_refusal = refused.what();
    survey_unknown = refused.name();
  } catch (const std::exception& e) {
    survey_refusal = e.what();
  }
  return static_cast<double>(survey.frames);
}
// Why the last survey's run cannot run ("" when it can), and the word of a command line
// that names no program, built-in command or batch file ("" when that is not why).
EMSCRIPTEN_KEEPALIVE const char* dp_survey_refusal() { return survey_refusal.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* dp_survey_unknown() { return survey_unknown.c_str(); }
// The names of the programs installed on the machine, comma-separated, in their order.
EMSCRIPTEN_KEEPALIVE const char* dp_programs() {
  static const std::string names = [] {
    std::string joined;
    const auto installed = package::InstalledPrograms();
    for (const auto& program : installed.programs()) {
      if (!joined.empty()) joined += ',';
      joined += program->Name();
    }
    return joined;
  }();
  return names.c_str();
}
EMSCRIPTEN_KEEPALIVE double dp_survey_end_ticks() { return static_cast<double>(survey.end); }
// The timeline's previous and next program keys from `frame`, over the chapters learnt
// (package::ProgramBackFrom, ProgramOnFrom, as the window has them); 0: no next one.
EMSCRIPTEN_KEEPALIVE double dp_program_back(double frame) {
  return static_cast<double>(package::ProgramBackFrom(survey.chapters, static_cast<std::uint64_t>(std::max(frame, 1.0))));
}
EMSCRIPTEN_KEEPALIVE double dp_program_on(double frame) {
  const auto on = package::ProgramOnFrom(survey.chapters, static_cast<std::uint64_t>(std::max(frame, 1.0)));
  return on ? static_cast<double>(*on) : 0;
}
EMSCRIPTEN_KEEPALIVE int dp_chapter_count() { return static_cast<int>(survey.chapters.size()); }
EMSCRIPTEN_KEEPALIVE const char* dp_chapter_name(int i) {
  if (i < 0 || i >= dp_chapter_count()) return "";
  return survey.chapters[static_cast<std::size_t>(i)].name.c_str();
}
EMSCRIPTEN_KEEPALIVE double dp_chapter_frame(int i) {
  if (i < 0 || i >= dp_chapter_count()) return 0;
  return static_cast<double>(survey.chapters[static_cast<std::size_t>(i)].first_frame);
}
EMSCRIPTEN_KEEPALIVE double dp_chapter_ticks(int i) {
  if (i < 0 || i >= dp_chapter_count()) return 0;
  return static_cast<double>(survey.chapters[static_cast<std::size_t>(i)].at);
}
// Draws frame `frame` of the run (the last when it has fewer) for the canvas to show
// before any run starts; returns the frame's number, 0 when the run shows none.
EMSCRIPTEN_KEEPALIVE double dp_still(const char* commands, const char* tune, double frame) {
  still.reset();
  picture.shown_at = ~0ull;
  if (!(frame >= 1 && frame < 1e15)) return 0;
  try {
    still = StillOfFrame(OptionsFor(commands, tune), static_cast<std::uint64_t>(frame));
  } catch (const std::exception&) {
    still.reset();
  }
  return still ? static_cast<double>(still->number) : 0;
}

EMSCRIPTEN_KEEPALIVE double dp_frames_started() {
  return run ? static_cast<double>(run->frames_started()) : 0;
}
EMSCRIPTEN_KEEPALIVE double dp_machine_ticks() {
  return run ? static_cast<double>(run->machine_time()) : 0;
}

// For tests: frames to keep by capture number (comma-separated), and how many sample
// frames of sound to record from the start, both for the next run.
EMSCRIPTEN_KEEPALIVE void dp_pick_frames(const char* list) {
  frames_to_pick.clear();
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    try {
      const auto number = std::stoull(item);
      if (number > 0) frames_to_pick.insert(number);
    } catch (const std::exception&) {
    }
  }
}
EMSCRIPTEN_KEEPALIVE void dp_record_sound(double frames) {
  sound_to_record = frames <= 0 ? 0 : static_cast<std::uint64_t>(frames);
}
EMSCRIPTEN_KEEPALIVE void dp_hold_at(double frame) {
  frame_to_hold = frame <= 0 ? 0 : static_cast<std::uint64_t>(frame);
}
EMSCRIPTEN_KEEPALIVE int dp_picked_count() {
  return run ? static_cast<int>(run->picked_frames().size()) : 0;
}
EMSCRIPTEN_KEEPALIVE double dp_picked_number(int i) {
  if (i < 0 || i >= dp_picked_count()) return 0;
  return static_cast<double>(run->picked_frames()[static_cast<std::size_t>(i)].number);
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* dp_picked_bytes(int i) {
  if (i < 0 || i >= dp_picked_count()) return nullptr;
  return run->picked_frames()[static_cast<std::size_t>(i)].bytes.data();
}
EMSCRIPTEN_KEEPALIVE const std::int16_t* dp_recorded_sound() {
  return run ? run->recorded_sound().data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE int dp_recorded_samples() {
  return run ? static_cast<int>(run->recorded_sound().size()) : 0;
}

// "" when the bytes hold a tune, else the refusal message. Without bytes (null), the
// check of a file's size alone, made before the page reads it: `size` is a double so a
// file of any size comes through whole.
EMSCRIPTEN_KEEPALIVE const char* dp_check_tune(const std::uint8_t* bytes, double size,
                                               const char* name) {
  static std::string message;
  const double whole = size > 0 ? (size < 1e15 ? size : 1e15) : 0;  // NaN as 0
  if (bytes == nullptr) {
    message = package::TuneSizeRefusal(static_cast<std::uintmax_t>(whole), name).value_or("");
  } else {
    message = CheckTune({bytes, static_cast<std::size_t>(whole)}, name);
  }
  return message.c_str();
}

// The file name extensions of every format the driver plays, lower case and separated
// by commas ("mod,s3m,xm,it,..."), for the page's file picker and its words.
EMSCRIPTEN_KEEPALIVE const char* dp_tune_extensions() {
  static const std::string list = [] {
    std::string joined;
    for (const auto& extension : driver::SupportedTuneExtensions()) {
      if (!joined.empty()) joined += ',';
      joined += extension;
    }
    return joined;
  }();
  return list.c_str();
}
// How many sample frames the card's own fade lasts when the music stops or changes;
// the page fades its sound over as many when a run ends early or the sound pauses.
EMSCRIPTEN_KEEPALIVE int dp_fade_frames() { return static_cast<int>(driver::kFadeOutFrames); }

}  // extern "C"
