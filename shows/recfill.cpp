// RECFILL: reveals four text blocks one after another, with a pause after each, then
// fills all 64,000 pixels with index 1 (light grey by then) and holds that for 200
// frames. 461 frames in all.

#include "art/recfill.h"
#include "shows/reveal.h"
#include "shows/shows.h"

namespace demopack::shows {

namespace {

constexpr std::uint8_t kFirstBlock = 1;
constexpr std::uint8_t kLastBlock = 4;
constexpr std::uint16_t kPauseAfterBlock = 40;
constexpr std::uint16_t kClosingPause = 40;
constexpr std::uint8_t kFillIndex = 1;
constexpr std::uint16_t kFillHold = 200;
constexpr std::uint8_t kReturnCode = 0;

class RecfillProgram : public Program {
 public:
  std::string_view Name() const override { return "RECFILL"; }
  std::string_view Summary() const override {
    return "Reveals four text blocks, then fills all 64,000 pixels at once";
  }
  void Main(Machine& machine, std::uint16_t /*psp*/) override {
    RunRecfill(machine, art::recfill);
  }
};

}  // namespace

void RunRecfill(Machine& m, const screen::Picture& picture) {
  screen::SetMode13h(m);
  screen::BlackOutPalette(m);
  screen::WaitRetraceEnd(m);
  screen::ShowPicture(m, picture);
  for (std::uint8_t block = kFirstBlock; block <= kLastBlock; ++block) {
    FadeInIndex(m, block);
    screen::WaitFrames(m, kPauseAfterBlock);
  }
  screen::WaitFrames(m, kClosingPause);
  screen::FillScreen(m, kFillIndex);
  screen::WaitFrames(m, kFillHold);
  screen::ExitToDos(m, kReturnCode);
}

std::unique_ptr<Program> MakeRecfill() { return std::make_unique<RecfillProgram>(); }

}  // namespace demopack::shows
