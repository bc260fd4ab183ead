/*
 * Records a run's frames and sound to a video file, and grabs single frames as pictures. A
 * Recorder's watch_ hands over each shown frame; the frame-rate rule turns it into zero or more
 * copies, which are drawn into frame_ and encoded, while sound goes straight to the encoder. When
 * the plan is recorded in stretches, StretchRecorders do the drawing and encoding, and the
 * Recorder counts frames and joins the results. A recording ends once: the first ending sets
 * finished_ and decides what becomes of the output file, and the destructor ends it if nothing
 * else has. FrameGrabber keeps a snapshot instead and renders it on request.
 */
#include "host/recorder.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "host/png_writer.h"
#include "host/video_module.h"

namespace demopack::host {

// Accepts plain digits on both sides of the first x or X; a sign, a space or a second x fails in
// `number`. Oddness is checked before the maximum, so a size that is both odd and too large gets
// the general message.
VideoSize ParseVideoSize(const std::string& text) {
  const auto bad = [&] {
    return std::invalid_argument("--size: WIDTHxHEIGHT with even sides up to " +
                                 std::to_string(kMaxVideoWidth) + "x" +
                                 std::to_string(kMaxVideoHeight) + ", e.g. 1600x1200, not \"" +
                                 text + "\"");
  };
  const auto x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 == text.size()) throw bad();
  const auto number = [&](std::string_view digits) {
    // Five digits at most keep the value at 99999 or below, so the int cannot overflow.
    if (digits.size() > 5) throw bad();
    int value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') throw bad();
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const std::string_view view(text);
  const VideoSize size{number(view.substr(0, x)), number(view.substr(x + 1))};
  if (size.width <= 0 || size.height <= 0 || size.width % 2 != 0 || size.height % 2 != 0) {
    throw bad();
  }
  if (size.width > kMaxVideoWidth || size.height > kMaxVideoHeight) {
    throw std::invalid_argument("--size: " + text + " is larger than the largest size, " +
                                std::to_string(kMaxVideoWidth) + "x" +
                                std::to_string(kMaxVideoHeight) +
                                " (memory grows with the square of the size)");
  }
  return size;
}

// Copies palette indexes without blending them, so the frame's own palette still fits the result.
// The source column for each x is worked out once and used for every row: from 640 to 1600 wide, x
// = 5 reads column 5 * 640 / 1600 = 2, and the last x still falls inside the source.
display::DisplayFrame ScaleNearest(const display::DisplayFrame& frame, VideoSize size) {
  display::DisplayFrame out;
  out.width = size.width;
  out.height = size.height;
  out.palette = frame.palette;
  out.pixels.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
  std::vector<int> columns(static_cast<std::size_t>(size.width));
  for (int x = 0; x < size.width; ++x) {
    columns[static_cast<std::size_t>(x)] =
        static_cast<int>(static_cast<std::int64_t>(x) * frame.width / size.width);
  }
  for (int y = 0; y < size.height; ++y) {
    const auto sy = static_cast<std::size_t>(static_cast<std::int64_t>(y) * frame.height /
                                             size.height);
    const std::uint8_t* row = frame.pixels.data() + sy * static_cast<std::size_t>(frame.width);
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * size.width;
    for (int x = 0; x < size.width; ++x) dst[x] = row[columns[static_cast<std::size_t>(x)]];
  }
  return out;
}

// Scales the frame to the area LetterboxArea gives and centres no pixels of its own: the area's x
// and y say where the picture lies, and the rest keeps the bar colour. When the area fills the
// whole size, plain scaling is enough.
display::DisplayFrame LetterboxNearest(const display::DisplayFrame& frame, VideoSize size) {
  const PictureArea area = LetterboxArea(size.width, size.height);
  if (area.width == size.width && area.height == size.height) return ScaleNearest(frame, size);
  // The bars take the darkest colour of the frame's own palette (its black, where it
  // has one): a palette picture has no colour of its own to spare for them.
  std::uint8_t bar = 0;
  // Above the sum of three levels of up to 63 (189), so the first entry already replaces it. Of
  // equally dark entries the lowest index wins.
  int darkest = 3 * 64;
  for (int i = 0; i < 256; ++i) {
    const DacEntry e = frame.palette[static_cast<std::size_t>(i)];
    const int level = e.red + e.green + e.blue;
    if (level < darkest) {
      darkest = level;
      bar = static_cast<std::uint8_t>(i);
    }
  }
  const display::DisplayFrame picture = ScaleNearest(frame, {area.width, area.height});
  display::DisplayFrame out;
  out.width = size.width;
  out.height = size.height;
  out.palette = frame.palette;
  out.pixels.assign(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height), bar);
  for (int y = 0; y < area.height; ++y) {
    std::copy_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * area.width, area.width,
                out.pixels.begin() +
                    (static_cast<std::ptrdiff_t>(area.y) + y) * size.width + area.x);
  }
  return out;
}

namespace {

VideoOptions WithContainerOf(const std::string& path, VideoOptions options,
                             const RecordingPlan& plan, const std::filesystem::path& folder) {
  const int fps = plan.fps;
  // A plan with no stretch starts or just one counts as a single stretch.
  options.stretches = plan.stretches.size() > 1 ? static_cast<int>(plan.stretches.size()) : 1;
  options.spool_folder = folder.empty() ? "." : folder.string();
  // The encoder writes a temporary name: the format comes from the name asked for.
  if (!options.container) options.container = ContainerForPath(path);
  if (!options.container) {
    throw std::invalid_argument("video: '" + path +
                                "' does not end in .mp4, .mkv, .webm or .nut, so its format is unknown");
  }
  // An fps of 0 leaves the frame rate in the options as it was.
  if (fps != 0) {
    options.frame_rate_num = fps;
    options.frame_rate_den = 1;
  }
  return options;
}

}  // namespace

// The order of initialization matters: encoder_ opens the path that output_ provides, encoder_ and
// rule_ read `plan` before plan_ takes it by move, and watch_ reads plan_ after that. The handler
// uses the parameter `path` because the members are already destroyed when it runs.
Recorder::Recorder(const std::string& path, const VideoOptions& options, RecordingPlan plan) try
    : output_(path),
      encoder_(OpenVideo(output_.open_path().string(),
                         WithContainerOf(path, options, plan, output_.path().parent_path()))),
      audio_(options.audio), sample_rate_(options.sample_rate), rule_(plan.fps),
      plan_(std::move(plan)), watch_(plan_.span) {
  // One flag for each stretch, set by StretchRecorder::End and read by EndFile when a partial file
  // is joined.
  whole_stretches_.assign(stretch_count(), false);
  ended_stretches_.assign(stretch_count(), false);
  // A lossy encoder's rate control follows the frames before: each stretch's encoder
  // sees those first, so that its quality is one encoder's (a lossless one has none).
  if (!options.lossless) warm_up_ = kStretchWarmUpFrames;
  watch_.OnFrame([this](const ShownFrame& shown) { Record(shown); });
  watch_.OnSound([this](std::span<const std::int16_t> samples) {
    try {
      encoder_->AddAudio(samples);
    } catch (...) {
      RethrowWriteError();
    }
    // Samples are interleaved stereo, so 1024 of them are 512 audio frames. They are counted after
    // the encoder took them, so a failed write adds nothing; HoldLastPicture relies on this count.
    audio_frames_ += samples.size() / 2;
    if (on_sound_) on_sound_(samples);
  });
} catch (const VideoError& e) {
  // The temporary file is gone with output_; the error names the file asked for.
  if (e.system_error() != 0) throw OutputError(path, e.system_error());
}  // anything else goes on as it was thrown

Recorder::~Recorder() {
  // The file is finished now, however the run ended (unless writing it failed: then it
  // is removed).
  try {
    Finish();
  } catch (const std::exception&) {
    // Destructors must not throw; Finish() reports the same error when called.
  }
}

// Rethrows the exception being handled, a failed write as the file's name and its
// reason.
[[noreturn]] void Recorder::RethrowWriteError() const {
  // The bare throw needs an exception in flight, so call this only from a catch handler; elsewhere
  // it would terminate the program. Running out of memory is reported as ENOMEM on the output
  // file, and a VideoError without a system error passes unchanged.
  try {
    throw;
  } catch (const VideoError& e) {
    if (e.system_error() != 0) throw OutputError(output_.final_path(), e.system_error());
    throw;
  } catch (const std::bad_alloc&) {
    throw OutputError(output_.final_path(), ENOMEM);
  }
}

// Encodes frame_ as it stands, so calling it again repeats the picture. The callback runs outside
// the try, so that an exception of its own is not reported as a failed write.
void Recorder::AddFrame() {
  try {
    encoder_->AddFrame(frame_.image());
  } catch (...) {
    RethrowWriteError();
  }
  if (on_frame_) on_frame_(encoder_->frames_written());
}

// Repeats the last picture until the plan's least number of frames is reached. It does nothing for
// several stretches, or when no frame was written and there is no picture to repeat.
void Recorder::HoldLastPicture() {
  const std::uint64_t frames = encoder_->frames_written();
  const std::uint64_t least = plan_.least_frames;
  if (stretch_count() > 1 || frames == 0 || frames >= least) return;
  for (std::uint64_t i = frames; i < least; ++i) AddFrame();  // frame_: the last one
  if (!audio_) return;
  // Silence from the end of the run's sound to the end of the held picture.
  const int fps = plan_.fps;
  const std::uint64_t num = fps != 0 ? static_cast<std::uint64_t>(fps) : kVgaFrameRateNum;
  const std::uint64_t den = fps != 0 ? 1 : kVgaFrameRateDen;
  // Rounds up, so the sound is not shorter than the picture. With 100 frames at 50 fps and 44100
  // Hz, 88200 audio frames are wanted; if 80000 were written, 8200 are added, as 16400 zero
  // samples.
  const std::uint64_t wanted = (least * den * static_cast<std::uint64_t>(sample_rate_) + num - 1) / num;
  if (wanted <= audio_frames_) return;
  const std::vector<std::int16_t> silence((wanted - audio_frames_) * 2, 0);
  try {
    encoder_->AddAudio(silence);
  } catch (...) {
    RethrowWriteError();
  }
}

void Recorder::Record(const ShownFrame& shown) {
  if (on_shown_) on_shown_(shown);
  // The rule advances once for every shown frame, also for those left out or left to the
  // stretches; skipping a call would shift the choice of all later frames.
  const std::uint64_t copies = rule_.Next();
  if (copies == 0) {
    left_out_.push_back(shown.number);
    return;
  }
  if (in_stretches()) {  // drawn and encoded by the stretches
    counted_ += copies;
    return;
  }
  // Without an event this is the closing frame, which comes already drawn.
  if (shown.event != nullptr) {
    display::RenderDisplay(*shown.event, frame_);
  } else {
    frame_ = *shown.closing;
  }
  for (std::uint64_t i = 0; i < copies; ++i) AddFrame();
}

void Recorder::Attach(Machine& machine) { watch_.Attach(machine); }

void Recorder::Attach(driver::VirtualGus& card) {
  if (!audio_) throw std::logic_error("recorder: opened without sound");
  watch_.Attach(card);
}

void Recorder::OnFrame(std::function<void(std::uint64_t frames)> callback) {
  on_frame_ = std::move(callback);
}
void Recorder::OnShown(std::function<void(const ShownFrame&)> callback) {
  on_shown_ = std::move(callback);
}
void Recorder::OnSound(std::function<void(std::span<const std::int16_t>)> callback) {
  on_sound_ = std::move(callback);
}

// Must come before the file is ended, since EndFile detaches the watch and finishes the encoder.
// On failure the file is ended here, and an error from EndFile takes the place of the one caught.
void Recorder::AddClosingFrame(const Machine& machine) {
  try {
    watch_.Finish(machine);
  } catch (...) {
    EndFile(Ending::kNamed);  // the encoder failed: this removes the file and says why
    throw;
  }
}

void Recorder::Finish(const Machine& machine) {
  if (finished_) return;
  AddClosingFrame(machine);
  Finish();
}

void Recorder::Finish() { EndFile(Ending::kNamed); }

// Finishes the encoder but neither commits the output under its name nor keeps it as a partial
// file; kept_as_ is not set.
void Recorder::FinishPending(const Machine& machine) {
  if (finished_) return;
  AddClosingFrame(machine);
  EndFile(Ending::kPending);
}

// On a recording that has already ended this changes nothing and returns what that ending left in
// kept_as_, such as the final name after Finish.
std::filesystem::path Recorder::FinishPartial(const Machine& machine) {
  if (!finished_) {
    AddClosingFrame(machine);
    EndFile(Ending::kPartial);
  }
  return kept_as_;
}

void Recorder::Discard() {
  if (finished_) return;
  // Set before anything else, so that the destructor's Finish returns early and cannot commit the
  // file.
  finished_ = true;
  watch_.Detach();
  try {
    encoder_->Finish();
  } catch (const std::exception&) {
    // The file goes either way.
  }
  output_.Discard();
}

void Recorder::EndFile(Ending ending) {
  if (finished_) return;
  // Set before the work that can fail, so that a failed ending is not tried again by the
  // destructor. The watch is detached next, so no frame reaches an encoder that is finishing.
  finished_ = true;
  watch_.Detach();
  const auto& name = output_.final_path();
  try {
    if (in_stretches() && ending == Ending::kPartial) {
      // The stretches that finished whole, up to the first that did not, and that one.
      std::size_t joined = 0;
      {
        std::lock_guard lock(stretches_mutex_);
        while (joined < stretch_count() && ended_stretches_[joined]) {
          // A stretch that ended short is counted and then stops the loop, since its frames are
          // good up to where it broke off and nothing can follow the gap. With stretch 0 whole and
          // stretch 1 ended short, two are joined; had stretch 1 not ended, only one.
          if (!whole_stretches_[joined++]) break;
        }
      }
      if (joined == 0) {
        // Nothing recorded: no file, not even a partial one (frames_written() stays 0).
        output_.Discard();
        kept_as_.clear();
        return;
      }
      encoder_->FinishJoined(joined, false);
    } else {
      // Only a named or pending file is held to the least length; a partial one stops where the
      // run did.
      if (ending != Ending::kPartial) HoldLastPicture();
      encoder_->Finish();
    }
  } catch (...) {
    output_.Discard();
    RethrowWriteError();
  }
  if (ending == Ending::kPartial) {
    kept_as_ = output_.KeepPartial();
  } else if (ending == Ending::kNamed) {
    output_.Commit();
    kept_as_ = name;
  }
}

std::uint64_t Recorder::frames_written() const {
  return encoder_->frames_written();
}

// Returns the first frame of each stretch. Frames 10 to 19 in 3 stretches start at 10, 13 and 16,
// with lengths 3, 3 and 4. The count is brought between 1 and the number of frames, so that no
// stretch is empty.
std::vector<std::uint64_t> EvenStretches(std::uint64_t first, std::uint64_t last,
                                         std::size_t count) {
  if (last < first) throw std::invalid_argument("stretches: the span ends before it begins");
  const std::uint64_t frames = last - first + 1;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(count, 1), frames));
  std::vector<std::uint64_t> starts;
  for (std::size_t k = 0; k < count; ++k) starts.push_back(first + frames * k / count);
  return starts;
}

namespace {

// The span stretch `index` of `plan` follows: from the recording's first frame (so that
// the frame-rate rule runs as in the whole recording) to the stretch's last.
ClipSpan StretchSpan(const RecordingPlan& plan, std::size_t index) {
  if (index >= plan.stretches.size()) {
    throw std::logic_error("recorder: no stretch " + std::to_string(index));
  }
  ClipSpan span = plan.span;
  // With starts 10, 13 and 16, stretch 1 ends at frame 15; the last stretch keeps the end of the
  // plan's own span.
  if (index + 1 < plan.stretches.size()) span.last = plan.stretches[index + 1] - 1;
  return span;
}

}  // namespace

// Holds a reference to the recording and uses its plan, encoder and mutex up to the destructor, so
// the Recorder must outlive it.
StretchRecorder::StretchRecorder(Recorder& recording, std::size_t index)
    : recording_(recording), index_(index), rule_(recording.plan_.fps),
      from_(recording.plan_.stretches.at(index)), watch_(StretchSpan(recording.plan_, index)) {
  try {
    encoder_ = recording.encoder_->OpenStretch(index);
  } catch (...) {
    recording.RethrowWriteError();
  }
  watch_.OnFrame([this](const ShownFrame& shown) { Record(shown); });
}

StretchRecorder::~StretchRecorder() {
  try {
    // Without a machine no closing frame is added, and a last stretch counts as cut short. After
    // Finish this does nothing.
    End(nullptr, true);
  } catch (const std::exception&) {
    // Destructors must not throw; the run that failed says why.
  }
}

void StretchRecorder::Attach(Machine& machine) { watch_.Attach(machine); }

void StretchRecorder::OnFrame(std::function<void(std::uint64_t frames)> callback) {
  on_frame_ = std::move(callback);
}

// The rule advances before any early return, so each frame gets the same number of copies as in a
// recording made in one piece. With from_ at 1000 and warm_up_ at 30, frames up to 969 are
// skipped, 970 to 999 only warm the encoder up, and the stretch's own begin at 1000.
void StretchRecorder::Record(const ShownFrame& shown) {
  const std::uint64_t copies = rule_.Next();
  const bool warming = shown.number < from_;
  if (copies == 0 || (warming && shown.number + recording_.warm_up_ < from_)) return;
  // Marks the boundary once, before the first own frame that has a copy; this may come after from_
  // if the rule leaves that one out.
  if (!warming && !begun_) {
    begun_ = true;
    encoder_->BeginStretch();
  }
  if (shown.event != nullptr) {
    display::RenderDisplay(*shown.event, frame_);
  } else {
    frame_ = *shown.closing;
  }
  for (std::uint64_t i = 0; i < copies; ++i) {
    try {
      encoder_->AddFrame(frame_.image());
    } catch (...) {
      recording_.RethrowWriteError();
    }
    // Warm-up frames are encoded but neither counted nor reported.
    if (warming) continue;
    ++frames_;
    if (on_frame_) on_frame_(frames_);
  }
}

void StretchRecorder::Finish(const Machine& machine, bool cut_short) { End(&machine, cut_short); }

// The watch finishes first, because it may still pass a closing frame to Record, which needs an
// open encoder. If anything throws, the stretch is not marked as ended, so a partial file is
// joined only from the stretches before it.
void StretchRecorder::End(const Machine* machine, bool cut_short) {
  if (finished_) return;
  finished_ = true;
  const bool last = index_ + 1 == recording_.stretch_count();
  bool whole = false;
  try {
    if (machine != nullptr) watch_.Finish(*machine);
    watch_.Detach();
    // An earlier stretch is whole once its span's last frame was reached, even if the run was then
    // cut short; for the last stretch the caller's word decides.
    whole = last ? !cut_short : watch_.reached_last();
    encoder_->Finish();
  } catch (...) {
    watch_.Detach();
    recording_.RethrowWriteError();
  }
  std::lock_guard lock(recording_.stretches_mutex_);
  recording_.ended_stretches_[index_] = true;
  recording_.whole_stretches_[index_] = whole;
}

std::uint64_t StretchRecorder::frames_written() const { return frames_; }
std::uint64_t Recorder::source_frames() const {
  return watch_.frames_shown();
}
std::uint64_t Recorder::audio_frames() const {
  return audio_frames_;
}
const VideoSink& Recorder::encoder() const {
  return *encoder_;
}

FrameGrabber::FrameGrabber(std::optional<std::uint64_t> nth) : nth_(nth) {
  if (nth && *nth == 0) throw std::invalid_argument("frames are counted from 1");
}

// Every frame is copied into last_, whichever one is wanted, because Finish needs the newest to
// work out the closing frame. snapshot_ takes the nth, or without nth each frame in turn, so the
// newest remains.
void FrameGrabber::Attach(Machine& machine) {
  frames_ = machine.AddFrameObserver([this](const FrameEvent& event) {
    ++seen_;
    display::CopySnapshot(event, last_);
    if (nth_ && seen_ != *nth_) return;
    display::CopySnapshot(event, snapshot_);
    kept_ = true;
  });
}

// Numbers come from the account, not from counting here. The callback refers to `machine` to draw
// the closing frame, so the machine must live until the registration is reset.
void FrameGrabber::Attach(package::RunAccount& account, const Machine& machine) {
  frames_ = account.OnFrame([this, &machine](const package::AccountedFrame& frame) {
    seen_ = frame.number;
    if (nth_ && seen_ != *nth_) return;
    kept_ = true;
    kept_closing_ = frame.closing();
    if (kept_closing_) {
      closing_ = display::RenderDisplay(machine);
    } else {
      display::CopySnapshot(*frame.event, snapshot_);
    }
  });
  finished_ = true;  // the account counts the closing frame
}

// The closing frame, if there is one, counts as one more: after 4 frame events it is number 5, and
// is kept if nth is 5 or not set.
void FrameGrabber::Finish(const Machine& machine) {
  if (finished_) {
    frames_.Reset();
    return;
  }
  finished_ = true;
  frames_.Reset();
  auto closing = display::ClosingFrame(machine, seen_ > 0 ? &last_ : nullptr);
  if (!closing) return;
  ++seen_;
  if (nth_ && seen_ != *nth_) return;
  closing_ = std::move(*closing);
  kept_closing_ = true;
  kept_ = true;
}

bool FrameGrabber::has_frame() const {
  return kept_;
}
std::uint64_t FrameGrabber::frames_seen() const {
  return seen_;
}

// A snapshot is rendered only now, on each call, while a closing frame was drawn when it was kept.
// Throws if the wanted frame never came; has_frame() tells beforehand.
display::DisplayFrame FrameGrabber::Frame() const {
  if (!kept_) {
    throw std::runtime_error(nth_ ? "the run showed " + std::to_string(seen_) + " frames, not " +
                                        std::to_string(*nth_)
                                  : std::string("the run showed no frame"));
  }
  if (kept_closing_) return closing_;
  display::DisplayFrame frame;
  display::RenderDisplay(snapshot_, frame);
  return frame;
}

void FrameGrabber::WritePng(const std::filesystem::path& path,
                            std::optional<VideoSize> size) const {
  const auto frame = Frame();
  // A size equal to the frame's own needs no scaling, so the picture is written as rendered.
  if (size && (size->width != frame.width || size->height != frame.height)) {
    demopack::WritePng(path, LetterboxNearest(frame, *size).image());
    return;
  }
  demopack::WritePng(path, frame.image());
}

}  // namespace demopack::host
