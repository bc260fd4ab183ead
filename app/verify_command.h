#pragma once
// `demopack verify OUT.manifest.json`: runs the recording a manifest describes again,
// headless on virtual time without encoding, and compares what it shows and plays with
// the manifest, after checking the inputs it names and the recorded file beside it.

#include <ostream>
#include <string>

namespace demopack::app {

// Returns 0 with one line on `out` when everything matches; 1 with one line on `err`
// naming the first difference (an input that changed, the first frame or stretch of
// sound that differs, the recorded file) or why the manifest cannot be read; 2
// (kUsageStatus) at once, naming the manifest it would have, for a recording given
// instead of its manifest.
int RunVerifyCommand(const std::string& manifest_path, std::ostream& out, std::ostream& err);

}  // namespace demopack::app
