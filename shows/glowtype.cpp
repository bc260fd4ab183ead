// GLOWTYPE: reveals a page of text character by character, each character (or group
// shown together) on a palette index of its own, indices 1 to 201 faded in one after
// another with no pause between them, then a 20-frame closing pause. 3,036 frames.

#include "art/glowtype.h"
#include "shows/reveal.h"
#include "shows/shows.h"

namespace demopack::shows {

namespace {

constexpr std::uint8_t kFirstCharacter = 1;
constexpr std::uint8_t kLastCharacter = 201;
constexpr std::uint16_t kClosingPause = 20;
constexpr std::uint8_t kReturnCode = 0;

class GlowtypeProgram : public Program {
 public:
  std::string_view Name() const override { return "GLOWTYPE"; }
  std::string_view Summary() const override {
    return "Types a page of text by fading in one character after another";
  }
  void Main(Machine& machine, std::uint16_t /*psp*/) override {
    RunGlowtype(machine, art::glowtype);
  }
};

}  // namespace

void RunGlowtype(Machine& m, const screen::Picture& picture) {
  screen::SetMode13h(m);
  screen::BlackOutPalette(m);
  screen::WaitRetraceEnd(m);
  screen::ShowPicture(m, picture);
  for (std::uint8_t character = kFirstCharacter; character <= kLastCharacter; ++character) {
    FadeInIndex(m, character);
  }
  screen::WaitFrames(m, kClosingPause);
  screen::ExitToDos(m, kReturnCode);
}

std::unique_ptr<Program> MakeGlowtype() { return std::make_unique<GlowtypeProgram>(); }

}  // namespace demopack::shows
