#pragma once
// Recording a run: every frame the display shows and everything the sound card
// produces, into a video file.
//
// Recorder subscribes to the machine's frame events (each one drawn with RenderDisplay,
// text-mode frames too, and handed to the encoder as one video frame) and to the card's
// output (every block goes to the encoder's audio). On machine-clock timing the card
// produces its samples exactly as the clock advances and the machine brings it up to
// date before each frame event, so frame n and the sound up to its retrace arrive
// together: the two streams stay in step without any correction.
//
// When the run ends, the closing frame (display/closing_frame.h) is added: Recorder and
// FrameGrabber count frames the same way, and so do the raw capture and the page.
//
// The video is written under a temporary name next to its own (host/output_file.h): it
// takes its name when Finish has closed it whole, or a name that says it is partial
// (FinishPartial, for a recording cut short); when writing fails it is removed and the
// error says why ("cannot write demo.mp4: the disk is full").
//
// A recording may be of part of the run (a ClipSpan: host/clip_watch.h) and delivered
// at a display's rate instead of the machine's (host/frame_rate_rule.h): each output
// frame is then the source frame shown at that instant, and the frames no refresh
// falls on are left out (listed by left_out()). The sound is never touched.
//
// A recording may also be encoded in stretches side by side (RecordingPlan::stretches):
// the Recorder then follows the whole run for its sound (encoded once, whole), the
// frames left out and the callbacks, and each stretch's frames are encoded by a
// StretchRecorder following a run of its own: the same commands run again from the
// beginning, which on virtual time shows exactly the same frames with the same sound.
// The file joins the stretches' packets in order without encoding them again.
//
// FrameGrabber keeps one frame (the n-th, or the last one) for a PNG.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/virtual_gus.h"
#include "display/closing_frame.h"
#include "host/clip_watch.h"
#include "host/frame_rate_rule.h"
#include "display/display_image.h"
#include "host/output_file.h"
#include "host/video_encoder.h"
#include "host/video_sink.h"
#include "machine/machine.h"
#include "package/run_account.h"

namespace demopack::host {

struct VideoSize {
  int width = 1600;
  int height = 1200;
};
// Parses "WxH" (both positive and even, at most kMaxVideoWidth x kMaxVideoHeight);
// throws std::invalid_argument with a message naming --size.
VideoSize ParseVideoSize(const std::string& text);

// `frame` scaled to `size` by nearest neighbour (sharp pixels), palette unchanged.
display::DisplayFrame ScaleNearest(const display::DisplayFrame& frame, VideoSize size);
// The same inside any size with the picture kept 4:3 (LetterboxArea): centred, with bars
// in the darkest colour of the frame's palette.
display::DisplayFrame LetterboxNearest(const display::DisplayFrame& frame, VideoSize size);

// What part of the run a recording holds and at what rate.
struct RecordingPlan {
  ClipSpan span;
  int fps = 0;  // 0: the machine's own rate, every frame once
  // Encoded in stretches: the source frame each stretch begins with, ascending, the
  // first span.first, all within the span. Empty (or one): by one encoder.
  std::vector<std::uint64_t> stretches;
  // A file finished whole with fewer output frames holds its last picture, with
  // silence, until it has this many (LeastRunVideoFrames for a whole run; 0: never).
  std::uint64_t least_frames = 0;
};

// `count` stretches of about the same number of source frames from `first` to `last`
// (fewer when there are fewer frames), as RecordingPlan::stretches.
std::vector<std::uint64_t> EvenStretches(std::uint64_t first, std::uint64_t last,
                                         std::size_t count);

class Recorder {
 public:
  // Opens the file through the video encoder module (see VideoEncoder for what it
  // throws; VideoModuleError, host/video_module.h, when the module cannot be loaded).
  // With options.audio, attach a card before the machine runs. The container is the
  // one `path` names unless options.container says otherwise. With plan.fps the
  // file's frame rate is fps.
  Recorder(const std::string& path, const VideoOptions& options, RecordingPlan plan = {});
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Subscribes to the machine's frame events until Finish or the recorder's end. Call
  // before the machine runs.
  void Attach(Machine& machine);
  // Subscribes to the card's output (it must run on machine-clock timing), likewise.
  void Attach(driver::VirtualGus& card);
  // Called after each frame is queued, with the count so far (for a progress bar).
  void OnFrame(std::function<void(std::uint64_t frames)> callback);
  // Called with each source frame of the span and each block of its sound, as they
  // are recorded (for a manifest).
  void OnShown(std::function<void(const ShownFrame&)> callback);
  void OnSound(std::function<void(std::span<const std::int16_t>)> callback);

  // Adds the closing frame of `machine` (see above), then unsubscribes, ends the file
  // and gives it its name. Idempotent. Throws OutputError or VideoError; the file is
  // removed then. In stretches, every StretchRecorder must have finished whole first.
  void Finish(const Machine& machine);
  // Ends the file without a closing frame.
  void Finish();
  // Like Finish(machine), but names the file PartialNameOf(its name) and returns that:
  // a run cut short leaves its name, and any old file of that name, alone. In
  // stretches, the file holds the stretches that finished whole, in order, up to the
  // first that did not, and what that one recorded; when that is nothing, there is no
  // file and the path returned is empty.
  std::filesystem::path FinishPartial(const Machine& machine);
  // Like Finish(machine), but leaves the complete file pending under its temporary
  // name, for the caller to commit with the files that go with it (output()).
  void FinishPending(const Machine& machine);
  OutputFile& output() { return output_; }
  // Ends the encoding and removes the file: the run it was for failed. Idempotent.
  void Discard();

  std::uint64_t frames_written() const;  // output frames (in stretches: once finished)
  std::size_t stretch_count() const { return plan_.stretches.size() > 1 ? plan_.stretches.size() : 1; }
  std::uint64_t source_frames() const;   // source frames of the span seen
  // Source frames of the span (numbered in the whole run) that no output frame shows.
  const std::vector<std::uint64_t>& left_out() const { return left_out_; }
  // Whether the run reached the span's last frame (and was stopped there).
  bool reached_last() const { return watch_.reached_last(); }
  // Stereo sample frames of the run's sound before the span's (not recorded).
  std::uint64_t samples_before() const { return watch_.samples_before(); }
  // Stereo sample frames of the run's sound handed to the encoder (the silence under a
  // held last picture not counted).
  std::uint64_t audio_frames() const;
  const VideoSink& encoder() const;

 private:
  friend class StretchRecorder;
  bool in_stretches() const { return stretch_count() > 1; }
  void AddFrame();
  void HoldLastPicture();
  void Record(const ShownFrame& shown);
  void AddClosingFrame(const Machine& machine);
  [[noreturn]] void RethrowWriteError() const;
  enum class Ending { kNamed, kPartial, kPending };
  void EndFile(Ending ending);

  OutputFile output_;  // before the encoder: it outlives the encoder's file
  std::filesystem::path kept_as_;
  std::unique_ptr<VideoSink> encoder_;  // from the video encoder module
  display::DisplayFrame frame_;         // the last frame written
  bool audio_ = false;
  bool finished_ = false;
  std::uint64_t audio_frames_ = 0;
  int sample_rate_ = 0;
  std::function<void(std::uint64_t)> on_frame_;
  std::function<void(const ShownFrame&)> on_shown_;
  std::function<void(std::span<const std::int16_t>)> on_sound_;
  FrameRateRule rule_;
  std::vector<std::uint64_t> left_out_;
  RecordingPlan plan_;
  std::uint64_t counted_ = 0;  // output frames, in stretches
  std::uint64_t warm_up_ = 0;  // source frames each stretch's encoder sees first
  mutable std::mutex stretches_mutex_;
  std::vector<bool> whole_stretches_;  // each stretch: whether it finished whole
  std::vector<bool> ended_stretches_;  // each stretch: whether it ended at all
  ClipWatch watch_;
};

// Source frames a lossy stretch's encoder is given before the stretch's first, and
// leaves out of the file: its rate control then starts where one encoder's would be
// (x264's and libvpx's follow the last few frames), so that the recording's quality is
// one encoder's. 32 cost a stretch half a second of encoding.
inline constexpr std::uint64_t kStretchWarmUpFrames = 70;

// One stretch of a recording in stretches (see above), recorded from a run of its own.
// Its run's frames before the stretch are counted, not drawn (but for the last
// kStretchWarmUpFrames of a lossy recording); after the stretch's last frame the watch
// stops its machine. Made, used and finished on one thread, one a
// stretch, while the Recorder lives.
class StretchRecorder {
 public:
  // Opens the encoder of stretch `index` of `recording`'s plan.
  StretchRecorder(Recorder& recording, std::size_t index);
  ~StretchRecorder();
  StretchRecorder(const StretchRecorder&) = delete;
  StretchRecorder& operator=(const StretchRecorder&) = delete;

  // Subscribes to the machine's frame events until Finish.
  void Attach(Machine& machine);
  // Called after each frame is queued, with the stretch's count so far.
  void OnFrame(std::function<void(std::uint64_t frames)> callback);
  // Adds the closing frame when it is the stretch's, and ends the stretch's encoding:
  // whole when its run reached the stretch's last frame (for the last stretch: when
  // the run was not `cut_short`). Throws what the encoder throws.
  void Finish(const Machine& machine, bool cut_short);

  std::uint64_t frames_written() const;  // the stretch's own

 private:
  void Record(const ShownFrame& shown);
  void End(const Machine* machine, bool cut_short);  // without a machine: no closing frame

  Recorder& recording_;
  std::size_t index_;
  std::unique_ptr<VideoSink> encoder_;
  FrameRateRule rule_;
  std::uint64_t from_;  // the stretch's first source frame
  display::DisplayFrame frame_;
  bool begun_ = false;         // its first frame given
  std::uint64_t frames_ = 0;   // of the stretch, given
  bool finished_ = false;
  std::function<void(std::uint64_t)> on_frame_;
  ClipWatch watch_;
};

class FrameGrabber {
 public:
  // Keeps the `nth` frame (counted from 1), or the last one when `nth` is empty.
  explicit FrameGrabber(std::optional<std::uint64_t> nth = {});
  FrameGrabber(const FrameGrabber&) = delete;
  FrameGrabber& operator=(const FrameGrabber&) = delete;

  // Subscribes to the machine's frame events until Finish or the grabber's end.
  void Attach(Machine& machine);
  // Or to a run's account, which numbers the frames and tells the closing one (shown
  // by `machine`): then Finish has nothing left to count.
  void Attach(package::RunAccount& account, const Machine& machine);
  // Counts the closing frame of `machine`, if there is one (see above). Idempotent.
  void Finish(const Machine& machine);

  bool has_frame() const;
  std::uint64_t frames_seen() const;
  // The kept frame; throws std::runtime_error if the wanted frame never came.
  display::DisplayFrame Frame() const;
  // Writes the kept frame, scaled to `size` when one is given.
  void WritePng(const std::filesystem::path& path, std::optional<VideoSize> size = {}) const;

 private:
  std::optional<std::uint64_t> nth_;
  std::uint64_t seen_ = 0;
  bool kept_ = false;
  bool finished_ = false;
  display::DisplaySnapshot last_;  // the latest frame event
  display::DisplayFrame closing_;  // the closing frame, when it is the one kept
  bool kept_closing_ = false;
  display::DisplaySnapshot snapshot_;  // the kept frame event
  Registration frames_;
};

}  // namespace demopack::host
