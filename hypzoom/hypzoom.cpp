/*
 * Wraps the zoom as a Program, so that whoever holds the result of MakeHypzoom can start it
 * through Main, which passes the built-in logo to RunHypzoom.
 */
#include "hypzoom/hypzoom.h"

#include "art/hypzoom_logo.h"
#include "hypzoom/show.h"

namespace demopack::hypzoom {

namespace {

// LogoBytes has a fixed length, so artwork of another size stops the build.
static_assert(art::hypzoom_logo.size() == kLogoBytes);

class Hypzoom final : public Program {
 public:
  std::string_view Name() const override { return "HYPZOOM"; }
  std::string_view Summary() const override {
    return "700 frames of mirrored grey hyperbolas zooming under a logo";
  }
  void Main(Machine& machine, std::uint16_t /*psp*/) override {
    RunHypzoom(machine, LogoBytes{art::hypzoom_logo});
  }
};

}  // namespace

std::unique_ptr<Program> MakeHypzoom() {
  return std::make_unique<Hypzoom>();
}

}  // namespace demopack::hypzoom
