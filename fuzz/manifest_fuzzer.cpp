// A recording's manifest, parsed as verify parses one from anyone.
//
// The input is the manifest's text. Properties: parsing within the limits verify reads
// with throws nothing but a ManifestError (a manifest that breaks the limits or the
// format is refused, never read for long or kept in memory without bound), and a
// manifest it accepts, written again, parses again to the same manifest.

#include <cstdint>
#include <string>

#include "app/manifest.h"
#include "fuzz/fuzz_support.h"

using namespace demopack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > app::kMaxManifestBytes) return 0;  // verify refuses it before parsing
  const auto text = fuzz::Text(fuzz::Bytes(data, size));
  app::Manifest manifest;
  try {
    manifest = app::ParseManifest(text, app::kUntrustedManifestLimits);
  } catch (const app::ManifestError&) {
    return 0;
  } catch (...) {
    fuzz::Require(false, "parsing throws nothing but a ManifestError");
  }
  const std::string written = app::ManifestJson(manifest);
  try {
    const auto again = app::ParseManifest(written, app::kUntrustedManifestLimits);
    fuzz::Require(app::ManifestJson(again) == written, "a manifest written again reads the same");
  } catch (...) {
    fuzz::Require(false, "a manifest written again parses again");
  }
  return 0;
}
