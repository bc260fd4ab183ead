// BRIO: loads the sound driver module, has it play a tune, and stays resident.
//
// Everything BRIO keeps is in its own load image in guest memory (brio/image.h). The
// program reaches DOS through int 21h, the keyboard through int 16h, the driver and
// a resident copy of itself through far calls, exactly as a DOS program would.

#include "brio/brio.h"

#include <vector>

#include "brio/image.h"
#include "brio/lzss.h"
#include "brio/module_file.h"
#include "brio/settings.h"
#include "dos/dos_calls.h"
#include "dos/psp.h"
#include "machine/machine.h"
#include "sound_abi/sound_driver_abi.h"

namespace demopack::brio {

namespace {

namespace off = image::offset;
using image::Message;

constexpr std::uint8_t kIntKeyboard = 0x16;
// Each vector table entry is four bytes, offset then segment, so the entry for 50h lies at
// 0000:0140h.
constexpr FarPtr kMarkerVectorEntry{0x50 * 4, 0};  // vector 50h in the table

// One start of BRIO: the machine and the segment its image was loaded at.
class Brio {
 public:
  // The image follows the PSP directly, so the image segment is the PSP segment plus its size in
  // paragraphs.
  Brio(Machine& m, std::uint16_t psp)
      : m_(m),
        mem_(m.memory()),
        psp_(psp),
        seg_(static_cast<std::uint16_t>(psp + psp::kParagraphs)) {}

  // Does not return: it ends either in StayResident or, through FatalExit, in a DOS exit with code
  // 1.
  [[noreturn]] void Start();

  // The routines a gate reaches; `code_segment` tells them which copy they are.
  static void RemoveDriver(Machine& m, std::uint16_t code_segment);

 private:
  FarPtr At(std::uint16_t offset) const { return {offset, seg_}; }
  sound_abi::ControlBlockView Layout() { return {mem_, seg_}; }
  FarPtr NoDriverEntry() const { return NoDriverEntryOf(seg_); }
  // The gate lies at 070h in the image, so its entry is seg + 7 with offset 0. It takes the
  // segment as an argument because RemoveDriver may be working on another copy's image.
  static FarPtr NoDriverEntryOf(std::uint16_t seg) {
    return {0, static_cast<std::uint16_t>(seg + off::kNoDriverGate / 16)};
  }
  FarPtr RemoveDriverEntry() const {
    return {0, static_cast<std::uint16_t>(seg_ + off::kRemoveDriverGate / 16)};
  }

  // Driver calls.
  bool CallDriver(Registers r) {
    r.carry = false;
    m_.FarCall(Layout().driver_entry(), r);
    return !r.carry;
  }
  bool CallDriver(std::uint16_t function) {
    Registers r;
    r.bx = function;
    return CallDriver(r);
  }
  std::optional<std::uint16_t> Allocate(std::uint16_t paragraphs) {
    return dos_call::Allocate(m_, paragraphs);
  }
  void Release(std::uint16_t segment) { dos_call::Release(m_, segment); }
  std::optional<std::uint16_t> Open(FarPtr path) { return dos_call::OpenReadOnly(m_, path); }
  // Bytes read; a failed read delivers none.
  std::uint16_t Read(std::uint16_t handle, FarPtr buffer, std::uint16_t count) {
    return dos_call::Read(m_, handle, buffer, count).value_or(0);
  }
  void Close(std::uint16_t handle) { dos_call::Close(m_, handle); }

  [[noreturn]] void FatalExit(Message message);
  void RemoveResidentCopy();
  void ReadSoundSettings();
  void AppendFileName(std::uint16_t name_field);
  bool LoadDriverModule(FarPtr path);
  bool ParseTuneNameIntoBuffer();
  void ApplyChannelSettings();
  void InstallMarker();
  // The path starts eight bytes into the value buffer, at 0C8h. The same pointer names MUSIC.INF
  // or BRIO.INF, depending on which name AppendFileName wrote last.
  FarPtr ModulePath() const { return At(off::kValueBuffer + 8); }

  Machine& m_;
  Memory& mem_;
  std::uint16_t psp_;
  std::uint16_t seg_;
  // ReadSoundSettings sets this, so it must run before AppendFileName.
  std::uint16_t append_at_ = 0;  // offset in the value buffer after the final backslash
};

void Brio::Start() {
  // Load-time fixups of the image's own segment: the driver entry names
  // NoDriverEntry until a module is loaded.
  Layout().set_driver_entry(NoDriverEntry());
  mem_.Write16(At(off::kPspSegment), psp_);
  const std::uint16_t resident = image::ResidentParagraphs();
  mem_.Write16(At(off::kResidentSize), resident);

  // Shrink the program's block to its resident size; the result is not examined.
  dos_call::Resize(m_, psp_, resident);

  // The old copy goes first, so its driver is shut down and its memory is free again before this
  // one allocates blocks and initialises the card.
  RemoveResidentCopy();
  ReadSoundSettings();
  AppendFileName(off::kMusicName);
  if (!LoadDriverModule(ModulePath())) FatalExit(Message::kNoDriver);

  // The settings words are stored as port, irq, irq2, dma, dma2, which is not the order of the
  // registers they go into.
  Registers init;
  init.bx = sound_abi::kInit;
  init.ax = mem_.Read16(At(off::kSoundSettings + 2));  // irq
  init.cx = mem_.Read16(At(off::kSoundSettings + 4));  // irq2
  init.dx = mem_.Read16(At(off::kSoundSettings + 0));  // port
  init.si = mem_.Read16(At(off::kSoundSettings + 6));  // dma
  init.di = mem_.Read16(At(off::kSoundSettings + 8));  // dma2
  if (!CallDriver(init)) FatalExit(Message::kNoCard);

  if (!ParseTuneNameIntoBuffer()) FatalExit(Message::kUsage);
  // The driver gets the name as a far pointer in cx:dx, to the NUL-terminated text that
  // ParseTuneNameIntoBuffer has just written at 120h.
  Registers load;
  load.bx = sound_abi::kLoadTune;
  load.cx = seg_;
  load.dx = off::kTuneName;
  if (!CallDriver(load)) FatalExit(Message::kTuneNotFound);

  ApplyChannelSettings();
  CallDriver(sound_abi::kStartPlayback);
  // The marker goes in last, so vector 50h leads to this copy only once the tune has loaded. A
  // FatalExit before this point leaves no vector aimed at memory that is about to be freed.
  InstallMarker();

  dos_call::StayResident(m_, 0, resident);
}

// Waits for a key after the message, then removes the driver through this copy's own gate before
// leaving. It may be called at any stage after Start has set the driver entry: with no module
// loaded, the driver calls only reach the no-driver gate and nothing is released.
void Brio::FatalExit(Message message) {
  dos_call::Print(m_, At(image::MessageOffset(message)));

  Registers key;
  key.ax = 0x0000;
  m_.Int(kIntKeyboard, key);

  Registers call;
  call.ds = RemoveDriverEntry().segment;
  m_.FarCall(RemoveDriverEntry(), call);

  // A failure is reported as return code 1, so a batch file can tell it from success.
  dos_call::Exit(m_, 1);
}

// Finds the image from the gate's own segment, six paragraphs above it: a call arriving with code
// segment 123Ah belongs to the image at 1234h. This lets a newer BRIO remove the driver of an
// older resident copy.
void Brio::RemoveDriver(Machine& m, std::uint16_t code_segment) {
  const auto seg = static_cast<std::uint16_t>(code_segment - off::kRemoveDriverGate / 16);
  sound_abi::ControlBlockView layout(m.memory(), seg);
  // Playback stops before the shutdown, and both calls come before the release below, while the
  // driver's code is still in memory. Their results are not examined.
  for (std::uint16_t function : {sound_abi::kStopPlayback, sound_abi::kShutDown}) {
    Registers r;
    r.bx = function;
    m.FarCall(layout.driver_entry(), r);
  }
  const FarPtr entry = layout.driver_entry();
  // LoadDriverModule stores the module's block as segment with offset 0, so the entry's segment is
  // also the block to free. Resetting the entry keeps a second removal from freeing the block
  // twice.
  if (entry != NoDriverEntryOf(seg)) {
    dos_call::Release(m, entry.segment);
    layout.set_driver_entry(NoDriverEntryOf(seg));
  }
}

// Undoes an earlier start of BRIO: its driver, its hold on vector 50h, its environment block and
// its program block, in that order. Does nothing if the vector does not lead to a BRIO marker.
void Brio::RemoveResidentCopy() {
  // With interrupts off, no handler can change the vector between the reads of its two words.
  m_.DisableInterrupts();
  const FarPtr vector = mem_.ReadFarPtr(kMarkerVectorEntry);
  m_.EnableInterrupts();

  // InstallMarker points the vector at offset 0 of the marker, so the marker's fields are read
  // relative to the vector itself.
  for (std::uint16_t i = 0; i < 4; ++i) {
    if (mem_.Read8(vector + static_cast<std::uint16_t>(image::marker::kSignature + i)) !=
        static_cast<std::uint8_t>(image::marker::kSignatureText[i])) {
      return;  // no copy of BRIO behind vector 50h
    }
  }

  // This is the gate inside the old image, so RemoveDriver works on the old copy's driver entry
  // and not on this one's.
  const FarPtr remove = mem_.ReadFarPtr(vector + image::marker::kRemoveDriver);
  Registers call;
  call.ds = remove.segment;
  m_.FarCall(remove, call);

  // Both values live in the old program block and must be read before that block is released. The
  // vector is put back first as well, or it would point into freed memory.
  const FarPtr previous = mem_.ReadFarPtr(vector + image::marker::kPreviousVector);
  const std::uint16_t old_psp = mem_.Read16(vector + image::marker::kPsp);
  m_.DisableInterrupts();
  mem_.WriteFarPtr(kMarkerVectorEntry, previous);
  m_.EnableInterrupts();

  PspView old_copy(mem_, old_psp);
  // Zero means the old copy has no environment block to free. Clearing the field afterwards keeps
  // its PSP from naming a block that is gone.
  if (const std::uint16_t env = old_copy.environment(); env != 0) {
    Release(env);
    old_copy.set_environment(0);
  }
  Release(old_psp);
}

// Looks up the variable named in the image, puts its value in the value buffer as the start of the
// later file paths, and stores the sound settings found in it. Leaves through FatalExit if the
// variable is missing or illegal.
void Brio::ReadSoundSettings() {
  // The environment block, up to where the lookup stops searching.
  const std::uint16_t env = PspView(mem_, psp_).environment();
  const auto env_bytes = mem_.ReadVector(Memory::Linear(env, 0), kEnvScanLimit);
  std::string name;
  // The name is length-prefixed: the first byte counts the characters that follow.
  const std::uint8_t name_length = mem_.Read8(At(off::kVariableName));
  for (std::uint16_t i = 0; i < name_length; ++i) {
    name.push_back(
        static_cast<char>(mem_.Read8(At(static_cast<std::uint16_t>(off::kVariableName + 1 + i)))));
  }
  const std::string found = GetEnvValue(env_bytes, name, kMaxValueChars);

  const std::string value = found.empty() ? found : WithClosingBackslash(found);
  // Clearing the whole buffer first leaves the value NUL-terminated whatever its length.
  mem_.Fill(At(off::kValueBuffer).Linear(), image::kValueBufferBytes, 0);
  for (std::size_t i = 0; i < value.size(); ++i) {
    mem_.Write8(At(static_cast<std::uint16_t>(off::kValueBuffer + i)),
                static_cast<std::uint8_t>(value[i]));
  }
  if (found.empty()) FatalExit(Message::kNoOrphea);
  append_at_ = static_cast<std::uint16_t>(value.size());

  const auto test = TestSoundSettings(value);
  const std::uint16_t words[5] = {test.settings.port, test.settings.irq, test.settings.irq2,
                                  test.settings.dma, test.settings.dma2};
  // Only the positions that passed are stored; with two passed, port goes to 080h and irq to 082h,
  // and the other words keep their zeros from the load image. This happens before the legality
  // test, so an illegal variable still leaves its good part in the image.
  for (int i = 0; i < std::min(test.positions_passed, 5); ++i) {
    mem_.Write16(At(static_cast<std::uint16_t>(off::kSoundSettings + 2 * i)), words[i]);
  }
  if (!test.legal) FatalExit(Message::kIllegalVariable);
}

// Writes a file name after the directory in the value buffer. The full 12-byte field is copied,
// zeros included, so a later name replaces an earlier one completely: BRIO.INF is one character
// shorter than MUSIC.INF, and its padding wipes out the leftover F.
void Brio::AppendFileName(std::uint16_t name_field) {
  const auto at = static_cast<std::uint16_t>(off::kValueBuffer + append_at_);
  for (std::uint16_t i = 0; i < image::kNameFieldBytes; ++i) {
    mem_.Write8(At(static_cast<std::uint16_t>(at + i)),
                mem_.Read8(At(static_cast<std::uint16_t>(name_field + i))));
  }
  // A name that fills all 12 bytes has no zero of its own, so the terminator is written
  // separately.
  mem_.Write8(At(static_cast<std::uint16_t>(at + image::kNameFieldBytes)), 0);
}

// Reads, unpacks and installs the driver module. Each failure path closes the file and releases
// the blocks taken so far, and the driver entry changes only on success, so after a false return
// it still names the no-driver gate.
bool Brio::LoadDriverModule(FarPtr path) {
  const auto handle = Open(path);
  if (!handle) return false;

  const FarPtr header_at = At(off::kModuleHeader);
  const std::uint16_t header_read = Read(*handle, header_at, kModuleHeaderSize);
  std::array<std::uint8_t, kModuleHeaderSize> header_bytes{};
  mem_.Read(header_at.Linear(), header_bytes);
  const ModuleHeader header = ParseModuleHeader(header_bytes);

  // Files outside the format are refused like a file that does not open.
  if (header_read != kModuleHeaderSize || header.streamSize > kMaxStreamSize) {
    Close(*handle);
    return false;
  }

  // The header's sizes decide the allocations, so they come after the check above, which also
  // bounds the stream size.
  const auto image_block = Allocate(ImageBlockParagraphs(header.imageSize));
  if (!image_block) {
    Close(*handle);
    return false;
  }
  const auto ring_block = Allocate(kRingBlockParagraphs);
  if (!ring_block) {
    Release(*image_block);
    Close(*handle);
    return false;
  }
  const auto input_block = Allocate(InputBlockParagraphs(header.streamSize));
  if (!input_block) {
    Release(*ring_block);
    Release(*image_block);
    Close(*handle);
    return false;
  }
  const std::uint16_t got = Read(*handle, FarPtr{0, *input_block}, header.streamSize);

  // A short read means a truncated file, and its stream is not decoded.
  bool good = got == header.streamSize;
  if (good) {
    const auto input = mem_.View(Memory::Linear(*input_block, 0), header.streamSize);
    // The view is limited to the image block, so a stream that unpacks to more than the block
    // holds reports an overflow and the module is refused.
    const auto output = mem_.View(Memory::Linear(*image_block, 0),
                                  static_cast<std::uint32_t>(ImageBlockBytes(header.imageSize)));
    good = !DecodeModuleStream(input, output).overflowed;
  }

  Release(*ring_block);
  Release(*input_block);
  Close(*handle);
  if (!good) {
    Release(*image_block);
    return false;
  }
  Layout().set_driver_entry(FarPtr{0, *image_block});
  return true;
}

// Returns false when the command tail yields no tune name, which Start answers with the usage
// message.
bool Brio::ParseTuneNameIntoBuffer() {
  const std::string text = PspView(mem_, psp_).tail();
  const auto name =
      ParseTuneName(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!name) return false;
  // One byte is kept for the NUL, so at most 130 characters are copied. SONG.MOD fills 120h to
  // 127h and its terminator goes to 128h.
  const auto n = std::min(name->size(), image::kTuneNameBytes - 1);
  for (std::size_t i = 0; i < n; ++i) {
    mem_.Write8(At(static_cast<std::uint16_t>(off::kTuneName + i)),
                static_cast<std::uint8_t>((*name)[i]));
  }
  mem_.Write8(At(static_cast<std::uint16_t>(off::kTuneName + n)), 0);
  return true;
}

// Overlays the settings in the image with those from BRIO.INF, then passes them to the driver and
// its channel records. The file is optional: if it does not open, the defaults built into the
// image stay in force.
void Brio::ApplyChannelSettings() {
  AppendFileName(off::kBrioName);
  auto layout = Layout();
  const FarPtr settings = layout.channel_settings();
  if (const auto handle = Open(ModulePath())) {
    // The eleven bytes are one reserved, four pans, the selector, four levels and the option
    // value.
    Read(*handle, settings, 11);
    Close(*handle);
  }

  Registers attach;
  attach.bx = sound_abi::kAttach;
  attach.cx = 1;
  // si:di is the far address of the layout shared with the driver, which starts at offset 0 of the
  // image.
  attach.si = seg_;
  attach.di = 0;
  CallDriver(attach);

  const std::uint8_t selector = mem_.Read8(settings + 5);
  layout.set_selector(selector);
  // Byte 10 counts only with selector 0. Selector 1 forces the option to 1 and other values force
  // 0, so the default selector of 100 gives option 0.
  layout.set_option(selector == 0 ? mem_.Read8(settings + 10) : selector == 1 ? 1 : 0);

  // Copying the attach registers keeps si:di pointing at the shared layout.
  Registers apply = attach;
  apply.bx = sound_abi::kApply;
  apply.cx = 3;
  CallDriver(apply);

  const FarPtr table = layout.channel_table();
  // Interrupts stay off so that no handler sees the channel records half updated. Channel i takes
  // its pan from byte 1 + i and its level from byte 6 + i; with the defaults, channel 1 gets pan
  // 12 and level 100.
  m_.DisableInterrupts();
  for (int i = 0; i < sound_abi::kChannelRecords; ++i) {
    const FarPtr record = sound_abi::ChannelRecord(table, i);
    mem_.Write8(record + sound_abi::kRecordPan,
                mem_.Read8(settings + static_cast<std::uint16_t>(1 + i)));
    mem_.Write8(record + sound_abi::kRecordLevel,
                mem_.Read8(settings + static_cast<std::uint16_t>(6 + i)));
  }
  m_.EnableInterrupts();
}

// Fills in the marker completely before the vector is switched to it, because from then on an int
// 50h jumps through the saved previous vector. The new vector is segment seg_ + 4, offset 0, the
// form in which RemoveResidentCopy expects to find it.
void Brio::InstallMarker() {
  const FarPtr marker = At(off::kMarker);
  m_.DisableInterrupts();
  const FarPtr previous = mem_.ReadFarPtr(kMarkerVectorEntry);
  m_.EnableInterrupts();
  mem_.WriteFarPtr(marker + image::marker::kPreviousVector, previous);
  mem_.WriteFarPtr(marker + image::marker::kRemoveDriver, RemoveDriverEntry());
  mem_.Write16(marker + image::marker::kPsp, psp_);
  m_.DisableInterrupts();
  mem_.WriteFarPtr(kMarkerVectorEntry,
                   FarPtr{0, static_cast<std::uint16_t>(seg_ + off::kMarker / 16)});
  m_.EnableInterrupts();
}

class BrioProgram : public Program {
 public:
  std::string_view Name() const override { return "BRIO"; }
  std::string_view Summary() const override {
    return "Resident music controller: BRIO TUNE.MOD plays a MOD tune under the shows";
  }
  std::span<const std::uint8_t> LoadImage() const override { return image::LoadImage(); }
  // Between starting playback and staying resident a break would release the image
  // the driver plays from; BRIO's start is short, so it is never broken.
  bool Breakable() const override { return false; }
  void Main(Machine& machine, std::uint16_t psp) override {
    // BRIO's own gates serve every resident copy on the machine, for its whole life.
    if (!machine.HasGate(image::kRemoveDriverGateName)) {
      // The handler is given the segment of the gate that was called, so one registration can
      // serve images loaded at different segments.
      machine.KeepForLife(machine.RegisterGate(
          image::kRemoveDriverGateName,
          [](Machine& m, Registers&, std::uint16_t cs) { Brio::RemoveDriver(m, cs); }));
      // Carry set is what CallDriver reports as failure.
      machine.KeepForLife(machine.RegisterGate(
          image::kNoDriverGateName, [](Machine&, Registers& r, std::uint16_t) { r.carry = true; }));
    }
    Brio(machine, psp).Start();
  }
};

}  // namespace

std::unique_ptr<Program> MakeBrio() {
  return std::make_unique<BrioProgram>();
}

}  // namespace demopack::brio
