// BRIO.INF, the channel settings file BRIO reads when it starts, and the tune name
// BRIO hands the driver.
//
// One machine for the whole run, with BRIO installed and a small recording sound
// driver packed into C:\SOUND\MUSIC.INF. An input is a length byte k, k bytes of
// command tail and the contents of C:\SOUND\BRIO.INF; each one starts BRIO again
// with "BRIO " and the tail (replacing the copy before it). Properties: the name the
// driver is given is a NUL-ended field inside BRIO's 131-byte name buffer holding the
// name parsed from the tail as the program received it; BRIO ends resident with code 0
// when the tail names a tune and with code 1 otherwise; once resident, the control
// block's selector and option and the four channel records' pan and level bytes are
// those of the file's first 11 bytes laid over BRIO's defaults, nothing else in the
// records changes; no file is left open; the memory arena holds exactly the shell's
// blocks and the one copy of BRIO that started.

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "brio/brio.h"
#include "brio/image.h"
#include "brio/module_file.h"
#include "brio/settings.h"
#include "dos/dos.h"
#include "dos/psp.h"
#include "fuzz/fuzz_support.h"
#include "machine/machine.h"
#include "sound_abi/sound_driver_abi.h"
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
    driver_gate = machine.RegisterGate(kDriverGate, [this](Machine& m, Registers& r, std::uint16_t cs) {
      if (r.bx == sound_abi::kLoadTune) {
        tune_field = m.memory().ReadVector(FarPtr{r.dx, r.cx}.Linear(), brio::image::kTuneNameBytes);
      }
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
    shell_blocks = Allocated();
  }

  long Allocated() const {
    const auto blocks = dos.arena().Walk();
    return std::count_if(blocks.begin(), blocks.end(), [](const auto& b) { return !b.is_free(); });
  }

  std::filesystem::path folder;
  Machine machine;
  Dos dos{machine};
  ProgramTable programs;
  std::unique_ptr<Shell> shell;
  std::array<std::uint8_t, kSettingsBytes> defaults{};
  std::vector<std::uint8_t> tune_field;
  long shell_blocks = 0;
  Registration driver_gate;
};

// The tail as BRIO's PSP receives it from the line "BRIO " + tail.
std::string TailOf(std::string_view tail) {
  std::string line = ("BRIO " + std::string(tail)).substr(0, Shell::kMaxLineLength);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line.substr(4, psp::kMaxTail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  const std::size_t tail_bytes = size > 0 ? std::min<std::size_t>(data[0] % 100, size - 1) : 0;
  const std::string_view tail(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), tail_bytes);
  const std::size_t skip = size > 0 ? 1 + tail_bytes : 0;
  data += skip;
  size -= skip;
  {
    std::ofstream out(rig.folder / "SOUND" / "BRIO.INF", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  rig.tune_field.clear();
  const int code = rig.shell->RunLine("BRIO " + std::string(tail));
  fuzz::Require(rig.dos.open_files() == 0, "no file is left open");
  fuzz::Require(static_cast<bool>(rig.dos.arena().Check()), "the arena stays sound");

  const std::string received = TailOf(tail);
  const auto name = brio::ParseTuneName(
      std::span(reinterpret_cast<const std::uint8_t*>(received.data()), received.size()));
  if (!name) {
    fuzz::Require(code == 1, "a tail without a name ends BRIO with code 1");
    fuzz::Require(rig.tune_field.empty(), "without a name the driver is asked for no tune");
    fuzz::Require(rig.Allocated() == rig.shell_blocks, "a failed start leaves the shell's blocks only");
    return 0;
  }
  fuzz::Require(code == 0, "BRIO starts with any BRIO.INF and a named tune");
  const auto& field = rig.tune_field;
  fuzz::Require(field.size() == brio::image::kTuneNameBytes, "the driver was asked for the tune");
  const std::size_t n = std::min(name->size(), brio::image::kTuneNameBytes - 1);
  fuzz::Require(fuzz::Text(field).substr(0, n) == std::string_view(*name).substr(0, n),
                "the name field holds the parsed name");
  fuzz::Require(field[n] == 0, "a NUL ends the name inside its field");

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
  fuzz::Require(rig.Allocated() == rig.shell_blocks + 3,
                "one copy of BRIO and the shell's blocks are all that is allocated");
  return 0;
}
