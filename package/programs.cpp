#include "package/programs.h"

#include <charconv>
#include <string_view>

#include "brio/brio.h"
#include "dos/dos_calls.h"
#include "dos/psp.h"
#include "hypzoom/hypzoom.h"
#include "screen/screen.h"
#include "shows/shows.h"

namespace demopack::package {

namespace {

// HOLD N: leaves the screen as it is for N seconds (1 to 60), counted in frames of
// the VGA's 125875/1796 Hz. The package's batch file uses it to keep the last picture
// up for a moment. A missing or bad argument prints a usage line and ends with
// return code 1.
class HoldProgram : public Program {
 public:
  static constexpr unsigned kMaxSeconds = 60;

  std::string_view Name() const override { return "HOLD"; }
  std::string_view Summary() const override {
    return "Utility: HOLD N keeps the screen as it is for N seconds (1-60)";
  }
  void Main(Machine& machine, std::uint16_t psp_segment) override {
    const std::string tail = PspView(machine.memory(), psp_segment).tail();
    const auto first = tail.find_first_not_of(' ');
    const auto last = tail.find_last_not_of(' ');
    unsigned seconds = 0;
    bool good = first != std::string::npos;
    if (good) {
      const char* end = tail.data() + last + 1;
      const auto [at, error] = std::from_chars(tail.data() + first, end, seconds);
      good = error == std::errc{} && at == end && seconds >= 1 && seconds <= kMaxSeconds;
    }
    if (!good) {
      // The message goes through DOS from the program's own PSP, where the tail was.
      constexpr std::string_view kUsage = "Usage: HOLD seconds (a whole number from 1 to 60)\r\n$";
      const FarPtr text{psp::kTailLength, psp_segment};
      machine.memory().Write(text.Linear(), {reinterpret_cast<const std::uint8_t*>(kUsage.data()),
                                             kUsage.size()});
      dos_call::Print(machine, text);
      screen::ExitToDos(machine, 1);
    }
    screen::WaitFrames(machine, static_cast<std::uint16_t>(HoldFrames(seconds)));
    screen::ExitToDos(machine, 0);
  }
};

}  // namespace

std::uint32_t HoldFrames(unsigned seconds) {
  // seconds * 125875 / 1796, rounded to the nearest frame.
  const std::uint64_t num = static_cast<std::uint64_t>(seconds) * timing::kFrameRateNum;
  return static_cast<std::uint32_t>((2 * num + timing::kFrameRateDen) / (2 * timing::kFrameRateDen));
}

ProgramTable InstalledPrograms() {
  ProgramTable table;
  table.Add(brio::MakeBrio());
  table.Add(shows::MakeRecfill());
  table.Add(shows::MakeGlowtype());
  table.Add(hypzoom::MakeHypzoom());
  table.Add(shows::MakeLogoshow());
  table.Add(std::make_unique<HoldProgram>());
  return table;
}

}  // namespace demopack::package
