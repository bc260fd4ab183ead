#pragma once
// The call contract between a music program and a loaded sound driver image, and the
// layout they share. The program keeps the layout at a paragraph boundary of its own
// memory and hands the driver a far pointer to its offset 0.
//
//   00h  34 bytes     control block, the driver's, except:
//   14h  far pointer  channelTable: set by the driver, read after function 10
//   18h  byte         option: written before function 10
//   1Dh  byte         selector: written before function 10
//   22h  far pointer  driver entry (offset always 0)
//   26h  11 bytes     channel settings
//
// channelTable names four consecutive 54-byte channel records owned by the driver;
// the program writes only level (byte 2Ch) and pan (byte 2Fh) of each.
//
// A call is a far call to the driver entry with BX = function number; carry set means
// failure. Function 0 init (AX irq, CX irq2, DX port, SI dma, DI dma2), 3 load tune
// (CX:DX = segment:offset of a NUL-terminated file name), 9 attach (CX = 1, SI:DI =
// control block), 10 apply (CX = 3, SI:DI = control block; channelTable valid on
// return), 4 start playback, 5 stop playback, 1 shut down.

#include <cstdint>

#include "machine/memory.h"

namespace demopack::sound_abi {

namespace offset {
inline constexpr std::uint16_t kChannelTable = 0x14;
inline constexpr std::uint16_t kOption = 0x18;
inline constexpr std::uint16_t kSelector = 0x1D;
inline constexpr std::uint16_t kDriverEntry = 0x22;
inline constexpr std::uint16_t kChannelSettings = 0x26;
}  // namespace offset

inline constexpr std::uint16_t kControlBlockBytes = 34;
inline constexpr std::uint16_t kLayoutBytes = offset::kChannelSettings + 11;  // 31h

inline constexpr int kChannelRecords = 4;
inline constexpr std::uint16_t kChannelRecordBytes = 54;
inline constexpr std::uint16_t kRecordLevel = 0x2C;
inline constexpr std::uint16_t kRecordPan = 0x2F;

enum Function : std::uint16_t {
  kInit = 0,
  kShutDown = 1,
  kLoadTune = 3,
  kStartPlayback = 4,
  kStopPlayback = 5,
  kAttach = 9,
  kApply = 10,
};

// Typed view of the shared layout in guest memory.
class ControlBlockView {
 public:
  ControlBlockView(Memory& memory, std::uint16_t segment) : m_(memory), seg_(segment) {}

  FarPtr base() const { return {0, seg_}; }
  FarPtr channel_table() const { return m_.ReadFarPtr(at(offset::kChannelTable)); }
  void set_channel_table(FarPtr p) { m_.WriteFarPtr(at(offset::kChannelTable), p); }
  std::uint8_t option() const { return m_.Read8(at(offset::kOption)); }
  void set_option(std::uint8_t v) { m_.Write8(at(offset::kOption), v); }
  std::uint8_t selector() const { return m_.Read8(at(offset::kSelector)); }
  void set_selector(std::uint8_t v) { m_.Write8(at(offset::kSelector), v); }
  FarPtr driver_entry() const { return m_.ReadFarPtr(at(offset::kDriverEntry)); }
  void set_driver_entry(FarPtr p) { m_.WriteFarPtr(at(offset::kDriverEntry), p); }
  FarPtr channel_settings() const { return at(offset::kChannelSettings); }

 private:
  FarPtr at(std::uint16_t off) const { return {off, seg_}; }
  Memory& m_;
  std::uint16_t seg_;
};

// Address of channel record i inside the driver's table.
inline FarPtr ChannelRecord(FarPtr table, int i) {
  return table + static_cast<std::uint16_t>(kChannelRecordBytes * i);
}

}  // namespace demopack::sound_abi
