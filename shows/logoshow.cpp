// LOGOSHOW: puts the logo on the screen through the default palette (index 1 is dark
// blue) and ends at once; the logo stays up until whatever runs next changes the screen.

#include "art/logoshow.h"
#include "shows/reveal.h"
#include "shows/shows.h"

namespace demopack::shows {

namespace {

constexpr std::uint8_t kReturnCode = 0;

class LogoshowProgram : public Program {
 public:
  std::string_view Name() const override { return "LOGOSHOW"; }
  std::string_view Summary() const override {
    return "Shows the logo in dark blue and leaves it on the screen";
  }
  void Main(Machine& machine, std::uint16_t /*psp*/) override {
    RunLogoshow(machine, art::logoshow);
  }
};

}  // namespace

void RunLogoshow(Machine& m, const screen::Picture& picture) {
  screen::SetMode13h(m);
  screen::ShowPicture(m, picture);
  screen::ExitToDos(m, kReturnCode);
}

std::unique_ptr<Program> MakeLogoshow() { return std::make_unique<LogoshowProgram>(); }

}  // namespace demopack::shows
