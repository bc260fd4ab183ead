// BRIO.INF, the channel settings file BRIO reads when it starts.
//
// One machine for the whole run, with BRIO installed and a small recording sound
// driver packed into C:\SOUND\MUSIC.INF. Each input is written as C:\SOUND\BRIO.INF
// and BRIO is started again (replacing the copy before it). Properties: BRIO ends
// resident with code 0; the control block's selector and option and the four channel
// records' pan and level bytes are those of the file's first 11 bytes laid over
// BRIO's defaults, nothing else in the records changes, no file is left open, and the
// memory arena holds exactly the shell's blocks and one copy of BRIO.

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "brio/brio.h"
#include "brio/image.h"
#include "brio/module_file.h"
#include "dos/dos.h"
#include "dos/psp.h"
#include "fuzz/fuzz_support.h"
#include "machine/machine.h"
#include "machine/sound_driver_abi.h"
#include "shell/program_table.h"
#include "shell/shell.h"

using namespace demopack;

namespace {

constexpr std::string_view kDriverGate = "FUZZDRV";
constexpr std::uint16_t kRecordsAt = 0x20;
constexpr std::uint8_t kRecordFill = 0xEE;
constexpr std::size_t kRecordBytes =
    std::size_t{sound_abi::kChannelRecords} * sound_abi::kChannelRecordBytes;
constexpr std::size_t kSettingsBytes = 11;

std::vector<std::uint8_t> DriverImage() {
  std::vector<std::uint8_t> image(kRecordsAt + kRecordBytes + 16, 0);
  const auto gate_bytes = gate::Bytes(kDriverGate);
  std::copy(gate_bytes.begin(), gate_bytes.end(), image.begin());
  std::fill_n(image.begin() + kRecordsAt, kRecordBytes, kRecordFill);
  return image;
}

struct Rig {
  Rig() : folder(fuzz::PrivateFolder("brio_inf")) {
    std::filesystem::create_directories(folder / "SOUND");
    const auto module = brio::PackModule(DriverImage());
    std::ofstream(folder / "SOUND" / "MUSIC.INF", std::ios::binary)
        .write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
    dos.drives().Map('C', folder);
    machine.SetConsoleSink([](std::string_view) {});  // what the shell prints is not checked
    machine.RegisterGate(kDriverGate, [](Machine& m, Registers& r, std::uint16_t cs) {
      if (r.bx == sound_abi::kApply) {
        m.memory().WriteFarPtr(
            FarPtr{static_cast<std::uint16_t>(r.di + sound_abi::offset::kChannelTable), r.si},
            FarPtr{kRecordsAt, cs});
      }
      r.carry = false;
    });
    programs.Add(brio::MakeBrio());
    shell = std::make_unique<Shell>(dos, programs);
    shell->set_echo(false);
    shell->SetVariable("ORPHEA", "3623400,C:\\SOUND");
    const auto image = brio::image::LoadImage();
    std::copy_n(image.begin() + sound_abi::offset::kChannelSettings, kSettingsBytes,
                defaults.begin());
  }

  std::filesystem::path folder;
  Machine machine;
  Dos dos{machine};
  ProgramTable programs;
  std::unique_ptr<Shell> shell;
  std::array<std::uint8_t, kSettingsBytes> defaults{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  {
    std::ofstream out(rig.folder / "SOUND" / "BRIO.INF", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const int code = rig.shell->RunLine("BRIO C:\\TUNES\\ANY.MOD");
  fuzz::Require(code == 0, "BRIO starts with any BRIO.INF");
  fuzz::Require(rig.dos.open_files() == 0, "no file is left open");

  auto expected = rig.defaults;
  std::copy_n(data, std::min(size, kSettingsBytes), expected.begin());
  const std::uint8_t selector = expected[5];
  const std::uint8_t option = selector == 0 ? expected[10] : selector == 1 ? 1 : 0;

  Memory& mem = rig.machine.memory();
  const FarPtr marker = rig.machine.Vector(0x50);
  const std::uint16_t psp = mem.Read16(marker + brio::image::marker::kPsp);
  const std::uint16_t seg = static_cast<std::uint16_t>(psp + 0x10);
  const FarPtr layout{0, seg};
  fuzz::Require(mem.Read8(layout + sound_abi::offset::kSelector) == selector, "the selector is byte 5");
  fuzz::Require(mem.Read8(layout + sound_abi::offset::kOption) == option,
                "the option follows the selector");
  const FarPtr driver = mem.ReadFarPtr(layout + sound_abi::offset::kDriverEntry);
  const FarPtr table{kRecordsAt, driver.segment};
  for (int i = 0; i < sound_abi::kChannelRecords; ++i) {
    const FarPtr record = sound_abi::ChannelRecord(table, i);
    for (std::uint16_t b = 0; b < sound_abi::kChannelRecordBytes; ++b) {
      const auto byte = mem.Read8(record + b);
      if (b == sound_abi::kRecordPan) {
        fuzz::Require(byte == expected[1 + static_cast<std::size_t>(i)], "pan i is byte 1 + i");
      } else if (b == sound_abi::kRecordLevel) {
        fuzz::Require(byte == expected[6 + static_cast<std::size_t>(i)], "level i is byte 6 + i");
      } else {
        fuzz::Require(byte == kRecordFill, "nothing else in a record changes");
      }
    }
  }

  // The shell's two blocks, and BRIO's program, environment and driver image.
  const auto check = rig.dos.arena().Check();
  fuzz::Require(static_cast<bool>(check), "the arena stays sound");
  const auto blocks = rig.dos.arena().Walk();
  const auto used = std::count_if(blocks.begin(), blocks.end(), [](const auto& b) { return !b.is_free(); });
  static const auto first_used = used;
  fuzz::Require(used == first_used, "one copy of BRIO and the shell's blocks are all that is allocated");
  return 0;
}
