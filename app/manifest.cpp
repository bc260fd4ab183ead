/*
 * Fingerprints what a run reads, shows and plays, writes those hashes with the run's details as
 * JSON, and reads such JSON back field by field. ShownHashes takes each stretch of sound before
 * the frame that closes it, and its whole-run digests stay empty until Finish. ManifestJson turns
 * a filled Manifest into text. ParseManifest goes the other way: given limits, it first walks the
 * text with ShapeCheck, then holds a MemoryKeptBack reserve while the document is built and read.
 * Its last checks compare the lists and counts with one another, so a manifest that contradicts
 * itself is refused.
 */
#include "app/manifest.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <optional>
#include <new>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/session.h"
#include "display/capture_frame.h"

namespace demopack::app {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ManifestJson writes these constants and ParseManifest compares them whole, so even a change of
// wording makes manifests written before it unreadable.
constexpr const char* kKind = "demopack recording manifest";
constexpr int kFormat = 1;
constexpr const char* kFrameHash = "xxh3-64 of 768 DAC bytes + 64000 pixels (+ 4000 text bytes in text mode)";
constexpr const char* kSoundHash = "xxh3-64 of each frame's 16-bit little-endian PCM";
constexpr std::uint64_t kChannels = 2;
constexpr std::uint64_t kSampleRate = 48'000;

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Pads with zeros to the 16 lowercase digits FromHex64 insists on: 255 becomes 00000000000000ff.
// The 17th byte holds the terminating zero.
std::string Hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Accepts just the form Hex64 writes; capitals, a 0x prefix or a shorter text are refused. `field`
// serves only the error message.
std::uint64_t FromHex64(const std::string& text, const char* field) {
  if (text.size() != 16) throw ManifestError(std::string(field) + " holds a malformed hash");
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      throw ManifestError(std::string(field) + " holds a malformed hash");
    }
    // Each digit moves the earlier ones up four bits: a text ending in 1f passes through 1 and
    // ends at 1 * 16 + 15 = 31. Sixteen digits fill the 64 bits exactly, so nothing is shifted
    // out.
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

// Stands outside the unnamed namespace because the header declares this type for ShownHashes.
// Nettle resets the context when it gives the digest, so a second Digest with no Add between would
// return the hash of no bytes.
struct Sha256Stream {
  sha256_ctx context;
  Sha256Stream() { sha256_init(&context); }
  void Add(std::span<const std::uint8_t> bytes) { sha256_update(&context, bytes.size(), bytes.data()); }
  std::string Digest() {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    return Hex(digest);
  }
};

ShownHashes::ShownHashes() : frame_sha_(std::make_unique<Sha256Stream>()), sound_sha_(std::make_unique<Sha256Stream>()) {}
// Defined here, where Sha256Stream is complete: the unique_ptr members cannot delete a type that
// is only declared.
ShownHashes::~ShownHashes() = default;

// Adds one entry to each of the three per-frame lists and closes the sound gathered since the
// previous frame, so a frame's sound has to be passed to Sound before this call.
void ShownHashes::Frame(std::span<const std::uint8_t> frame_buffer, const Dac& dac,
                        std::span<const std::uint8_t> text_cells) {
  if (finished_) throw std::logic_error("hashes: a frame after the end");
  display::ComposeCaptureFrame(frame_buffer, dac, frame_bytes_);
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) throw std::bad_alloc();
  XXH3_64bits_reset(state);
  XXH3_64bits_update(state, frame_bytes_.data(), frame_bytes_.size());
  // The text cells continue the same hash, which gives the same value as hashing picture and cells
  // laid end to end. The SHA-256 stream below takes them in the same order.
  if (!text_cells.empty()) XXH3_64bits_update(state, text_cells.data(), text_cells.size());
  frames_.push_back(XXH3_64bits_digest(state));
  XXH3_freeState(state);
  frame_sha_->Add(frame_bytes_);
  frame_sha_->Add(text_cells);
  // With no sound since the last frame this is the hash of zero bytes, still stored, so that entry
  // i of sounds_ belongs to entry i of frames_.
  sounds_.push_back(XXH3_64bits(pending_.data(), pending_.size()));
  sound_ends_.push_back(samples_);
  pending_.clear();
}

// Expects whole left and right pairs, since samples_ counts pairs: 8 values add 4. A frame's sound
// may come in several calls; it gathers in pending_ until Frame or Finish hashes it.
void ShownHashes::Sound(std::span<const std::int16_t> samples) {
  if (finished_) throw std::logic_error("hashes: sound after the end");
  const std::size_t at = pending_.size();
  pending_.resize(at + samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {  // little-endian, whatever the host
    // Going through the unsigned type keeps the two's complement bits: -2 becomes 0xFFFE and is
    // stored as FE FF.
    const auto value = static_cast<std::uint16_t>(samples[i]);
    pending_[at + 2 * i] = static_cast<std::uint8_t>(value & 0xFF);
    pending_[at + 2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  // Only the bytes from `at` on are new; the earlier ones entered the running digest in previous
  // calls and would count twice.
  sound_sha_->Add(std::span<const std::uint8_t>(pending_).subspan(at));
  samples_ += samples.size() / 2;
}

// A repeated call returns early, because asking the streams for their digests again would replace
// the right ones with those of empty input.
void ShownHashes::Finish() {
  if (finished_) return;
  finished_ = true;
  tail_ = XXH3_64bits(pending_.data(), pending_.size());
  pending_.clear();
  frames_sha256_ = frame_sha_->Digest();
  sound_sha256_ = sound_sha_->Digest();
}

std::string FileSha256(const fs::path& path) {
  // Without blocking on a pipe put at the name: only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  struct stat info {};
  // Asks about the open descriptor rather than the path, so the file checked is the very one read
  // below, even if the name is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::runtime_error("cannot read " + path.string() + ": it is not a regular file");
  }
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close, with errno saved first because close may change it.
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(error));
  }
  Sha256Stream sha;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    if (got > 0) sha.Add(std::span<const std::uint8_t>(buffer.data(), got));
    // A short count means either the end of the file or an error; ferror tells them apart after
    // the loop.
    if (got < buffer.size()) break;
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(error));
  return sha.Digest();
}

std::vector<InputHash> HashInputs(const RunOptions& run) {
  std::vector<InputHash> inputs;
  if (!run.tune_path.empty()) inputs.push_back({"tune", run.tune_path, FileSha256(run.tune_path)});
  for (const auto& option : run.drives) {
    const auto letter = DriveLetterOf(option);
    if (!letter) continue;
    // Drops the letter and the sign after it: E=demo gives the folder demo.
    const fs::path folder(option.substr(2));
    const std::string what = std::string("drive ") + *letter + ":";
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      // Regular files only, never through a link: what the drive's folder itself holds.
      if (it->symlink_status(error).type() == fs::file_type::regular) files.push_back(it->path());
    }
    // A walk that fails to start or to go on leaves the loop early; without this check a partial
    // list would pass for the whole drive.
    if (error) throw std::runtime_error("cannot read " + folder.string() + ": " + error.message());
    // Folder iteration has no fixed order, so sorting is what gives an unchanged drive the same
    // list each time.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) inputs.push_back({what, file.string(), FileSha256(file)});
  }
  return inputs;
}

// Hashes are written as text, and so is the frame rate: fps 0 stands for the fraction 125875/1796,
// about 70.09 frames a second, which a whole number could not express.
std::string ManifestJson(const Manifest& m) {
  json inputs = json::array();
  for (const auto& input : m.inputs) {
    inputs.push_back({{"what", input.what}, {"path", input.path}, {"sha256", input.sha256}});
  }
  json frames = json::array();
  for (const auto h : m.frame_hashes) frames.push_back(Hex64(h));
  json sounds = json::array();
  for (const auto h : m.sound_hashes) sounds.push_back(Hex64(h));
  const json doc = {
      {"kind", kKind},
      {"format", kFormat},
      {"demopack", m.version},
      {"command", m.arguments},
      {"directory", m.directory},
      {"inputs", inputs},
      {"input_log", m.input_log},
      {"clip", {{"first", m.clip.first}, {"last", m.clip.last}, {"run_frames", m.clip.run_frames}}},
      {"output",
       {{"file", m.output_name},
        {"bytes", m.output_bytes},
        {"sha256", m.output_sha256},
        {"fps", m.fps == 0 ? std::string("125875/1796") : std::to_string(m.fps)},
        {"frames", m.output_frames},
        {"left_out", m.left_out}}},
      {"machine_ticks", m.machine_ticks},
      {"frames",
       {{"count", m.frame_hashes.size()}, {"hash", kFrameHash},
        {"sha256", m.frames_sha256}, {"each", frames}}},
      {"sound",
       {{"sample_rate", m.sample_rate}, {"channels", kChannels}, {"sample_frames", m.sample_frames},
        {"first_sample", m.first_sample},
        {"hash", kSoundHash}, {"sha256", m.sound_sha256},
        {"each", sounds}, {"after_last_frame", Hex64(m.sound_tail)}}},
  };
  return doc.dump(1) + "\n";
}

namespace {

// Also refuses a parent that is not an object, so callers may pass a nested value unchecked. The
// reference points into the document and lasts only as long as it does.
const json& Field(const json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) {
    throw ManifestError(std::string("it has no \"") + name + "\"");
  }
  return object.at(name);
}

std::string Text(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_string()) throw ManifestError(std::string("\"") + name + "\" is not text");
  return value.get<std::string>();
}

// Refuses -1, and 3.0 as well, since the library keeps it as floating point. A whole number too
// large for 64 bits is parsed as floating point too, and so is refused instead of wrapping.
std::uint64_t Number(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    throw ManifestError(std::string("\"") + name + "\" is not a whole number");
  }
  return value.get<std::uint64_t>();
}

std::vector<std::uint64_t> Hashes(const json& object, const char* name) {
  const json& list = Field(object, name);
  if (!list.is_array()) throw ManifestError(std::string("\"") + name + "\" is not a list");
  std::vector<std::uint64_t> out;
  out.reserve(list.size());
  for (const auto& item : list) {
    if (!item.is_string()) throw ManifestError(std::string("\"") + name + "\" holds a malformed hash");
    out.push_back(FromHex64(item.get<std::string>(), name));
  }
  return out;
}

}  // namespace

namespace {

// Reads a manifest's JSON once without building anything, for its shape: an object at
// the top, no list directly inside a list (a manifest's lists hold text, numbers and
// objects), nesting and values within `limits`. What it refuses never becomes a
// document, so no manifest, however large or deep, takes memory for one (the library
// also needs memory to take a document apart again, which it cannot do without).
class ShapeCheck : public nlohmann::json_sax<json> {
 public:
  // The parser calls the overrides below as it reads, and stops at the first one that returns
  // false. An empty refusal() after the parse means the shape passed or the syntax was broken.
  explicit ShapeCheck(const ManifestLimits& limits) : limits_(limits) {}
  const std::string& refusal() const { return refusal_; }
  // The most items any one list or object holds.
  std::uint64_t most_items() const { return most_items_; }

  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  // Keys are not counted; the value that follows each one is.
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;  // the document parse that follows says what is wrong
  }

 private:
  bool Refuse(std::string why) {
    refusal_ = std::move(why);
    return false;
  }
  // Counts one item in the innermost open container and one in the whole text. With nothing open,
  // the value is the top of the document itself, which has to be an object.
  bool Value() {
    if (lists_.empty()) return Refuse("it is not a demopack recording manifest");
    most_items_ = std::max(most_items_, ++items_.back());
    if (limits_.values != 0 && ++values_ > limits_.values) {
      return Refuse("it holds more values than a manifest this demopack reads (" +
                    std::to_string(limits_.values) + ")");
    }
    return true;
  }
  // A container is also an item of its parent, so it is counted before it is pushed. For
  // {"a":[1,2]} the list, 1 and 2 make three values, and the fullest container holds two.
  bool Open(bool list) {
    if (lists_.empty() && list) return Refuse("it is not a demopack recording manifest");
    if (!lists_.empty() && lists_.back() && list) {
      return Refuse("it is not a demopack recording manifest (a list in a list)");
    }
    if (!lists_.empty() && !Value()) return false;
    // The size is the number of containers already open: with a depth of 8, the ninth is refused.
    if (limits_.depth != 0 && static_cast<int>(lists_.size()) >= limits_.depth) {
      return Refuse("it nests deeper than a manifest does (more than " +
                    std::to_string(limits_.depth) + " levels)");
    }
    lists_.push_back(list);
    items_.push_back(0);
    return true;
  }
  bool Close() {
    lists_.pop_back();
    items_.pop_back();
    return true;
  }

  ManifestLimits limits_;
  std::vector<bool> lists_;  // for each open container: whether it is a list
  std::vector<std::uint64_t> items_;  // and how many items it holds so far
  std::uint64_t values_ = 0;
  std::uint64_t most_items_ = 0;
  std::string refusal_;
};

// Memory kept back while a document is built: the JSON library takes a document apart
// with memory of its own (a list's items moved aside first), which must not fail while a
// failed allocation unwinds, or the program ends at once instead of saying "out of
// memory". The first allocation that fails gives this back and fails, so that the
// taking apart has room. One at a time, on the thread that parses.
class MemoryKeptBack {
 public:
  // malloc does not call the new handler, so its failure has to be turned into bad_alloc by hand.
  // The block is kept in a static because a new handler receives no arguments.
  explicit MemoryKeptBack(std::size_t bytes) : block_(std::malloc(bytes)) {
    if (block_ == nullptr) throw std::bad_alloc();
    kept_ = block_;
    previous_ = std::set_new_handler(GiveBack);
  }
  ~MemoryKeptBack() {
    std::set_new_handler(previous_);
    std::free(kept_);
    kept_ = nullptr;
  }
  MemoryKeptBack(const MemoryKeptBack&) = delete;
  MemoryKeptBack& operator=(const MemoryKeptBack&) = delete;

 private:
  // Throws instead of returning, because operator new would otherwise try again and could spend
  // the freed block on the very allocation that failed. The previous handler goes back first, so a
  // later failure does not come here again.
  static void GiveBack() {
    std::free(kept_);
    kept_ = nullptr;
    std::set_new_handler(previous_);
    throw std::bad_alloc();
  }

  void* block_;
  static inline void* kept_ = nullptr;
  static inline std::new_handler previous_ = nullptr;
};

}  // namespace

Manifest ParseManifest(std::string_view text, const ManifestLimits& limits) {
  json doc;
  // Declared after doc and so destroyed before it: the block is back with the allocator by the
  // time doc is taken apart, on a return as on an exception.
  std::optional<MemoryKeptBack> kept_back;
  try {
    if (limits.depth != 0 || limits.values != 0) {
      // The parse result is not looked at: broken syntax leaves the refusal empty, and json::parse
      // below reports it. For a largest list of 1,000 items the reserve is room for 4 * 1,000 +
      // 4,096 = 8,096 json values. A ManifestError thrown here passes the catch below, which takes
      // only the library's exceptions.
      ShapeCheck shape(limits);
      json::sax_parse(text, &shape);
      if (!shape.refusal().empty()) throw ManifestError(shape.refusal());
      // Enough to take apart its largest list: the items moved aside into a list that
      // grows by doubling, the old and the new one at once.
      kept_back.emplace(static_cast<std::size_t>(4 * shape.most_items() + 4096) * sizeof(json));
    }
    doc = json::parse(text);
  } catch (const json::exception& e) {
    // A syntax error, and a number too large for a double (1e999), which the library
    // reports as out of range rather than as a parse error.
    std::string what = e.what();
    // The library's messages open with a tag in square brackets; only the text after it is shown.
    const auto colon = what.find("] ");
    throw ManifestError("it is not valid JSON (" + (colon == std::string::npos ? what : what.substr(colon + 2)) + ")");
  }
  if (!doc.is_object() || !doc.contains("kind") || doc["kind"] != kKind) {
    throw ManifestError("it is not a demopack recording manifest");
  }
  // Checked before the other fields, so a manifest in another format is named as such and not
  // reported for a missing field.
  if (Number(doc, "format") != kFormat) {
    throw ManifestError("it is in a format this demopack does not read (" +
                        doc["format"].dump() + ")");
  }
  Manifest m;
  try {
    m.version = Text(doc, "demopack");
    const json& command = Field(doc, "command");
    if (!command.is_array()) throw ManifestError("\"command\" is not a list");
    for (const auto& arg : command) {
      if (!arg.is_string()) throw ManifestError("\"command\" holds something other than text");
      m.arguments.push_back(arg.get<std::string>());
    }
    m.directory = Text(doc, "directory");
    const json& inputs = Field(doc, "inputs");
    if (!inputs.is_array()) throw ManifestError("\"inputs\" is not a list");
    for (const auto& input : inputs) {
      m.inputs.push_back({Text(input, "what"), Text(input, "path"), Text(input, "sha256")});
    }
    // May be absent, which leaves the text empty, the same as a run without replayed inputs.
    if (doc.contains("input_log")) m.input_log = Text(doc, "input_log");
    const json& clip = Field(doc, "clip");
    m.clip.first = Number(clip, "first");
    m.clip.last = Number(clip, "last");
    m.clip.run_frames = Number(clip, "run_frames");
    const json& output = Field(doc, "output");
    m.output_name = Text(output, "file");
    m.output_bytes = Number(output, "bytes");
    m.output_sha256 = Text(output, "sha256");
    const std::string fps = Text(output, "fps");
    if (fps == "125875/1796") {
      m.fps = 0;
    } else {
      // At most two digits keeps stoi from overflowing. "60" gives 60, while "0" and "71" fail the
      // range test; 0 is reserved for the fraction above.
      const bool digits = !fps.empty() && fps.size() <= 2 &&
                          std::all_of(fps.begin(), fps.end(), [](char c) { return c >= '0' && c <= '9'; });
      m.fps = digits ? std::stoi(fps) : 0;
      if (!digits || m.fps < 1 || m.fps > 70) throw ManifestError("\"fps\" is not a frame rate");
    }
    m.output_frames = Number(output, "frames");
    m.left_out = Number(output, "left_out");
    m.machine_ticks = Number(doc, "machine_ticks");
    const json& frames = Field(doc, "frames");
    m.frames_sha256 = Text(frames, "sha256");
    m.frame_hashes = Hashes(frames, "each");
    if (Number(frames, "count") != m.frame_hashes.size()) {
      throw ManifestError("its frame count and its list of frames disagree");
    }
    const json& sound = Field(doc, "sound");
    // Hashes made by another recipe would differ for every frame, so this is reported as a matter
    // of method before anything is compared.
    if (Text(frames, "hash") != kFrameHash) throw ManifestError("its frames are hashed otherwise (\"hash\")");
    if (Text(sound, "hash") != kSoundHash) throw ManifestError("its sound is hashed otherwise (\"hash\")");
    if (Number(sound, "channels") != kChannels) throw ManifestError("its sound is not stereo (\"channels\")");
    if (Number(sound, "sample_rate") != kSampleRate) {
      throw ManifestError("its sound is not at " + std::to_string(kSampleRate) + " Hz (\"sample_rate\")");
    }
    // The check above leaves only 48,000 here, so the narrowing to int loses nothing.
    m.sample_rate = static_cast<int>(Number(sound, "sample_rate"));
    m.sample_frames = Number(sound, "sample_frames");
    m.first_sample = Number(sound, "first_sample");
    m.sound_sha256 = Text(sound, "sha256");
    m.sound_hashes = Hashes(sound, "each");
    m.sound_tail = FromHex64(Text(sound, "after_last_frame"), "after_last_frame");
    if (m.sound_hashes.size() != m.frame_hashes.size()) {
      throw ManifestError("its lists of frames and of their sound disagree");
    }
    // The order of first and last is tested first, so count() is asked only of a clip that does
    // not end before it begins.
    if (m.clip.last < m.clip.first || m.clip.count() != m.frame_hashes.size()) {
      throw ManifestError("its clip and its list of frames disagree");
    }
  } catch (const json::exception& e) {
    throw ManifestError(std::string("a field is malformed (") + e.what() + ")");
  }
  return m;
}

}  // namespace demopack::app
