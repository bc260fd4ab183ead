#pragma once
// `demopack verify OUT.manifest.json`: runs the recording a manifest describes again,
// headless on virtual time without encoding, and compares what it shows and plays with
// the manifest, after checking the inputs it names and the recorded file beside it.

#include <ostream>
#include <string>
#include <vector>

namespace demopack::app {

// Returns 0 with one line on `out` when everything matches; 1 with one line on `err`
// naming the first difference (an input that changed, the first frame or stretch of
// sound that differs, the recorded file) or why the manifest cannot be read; 2
// (kUsageStatus) at once, naming the manifest it would have, for a recording given
// instead of its manifest.
int RunVerifyCommand(const std::string& manifest_path, std::ostream& out, std::ostream& err);

// What the user gives verify: the manifest, and the inputs they vouch for that lie
// outside the manifest's folder (a tune, drive folders), which stand in for the
// recorded command's own.
struct VerifyOptions {
  std::string manifest;
  std::string tune;
  std::vector<std::string> drives;  // "L=DIR"
};
int RunVerifyCommand(const VerifyOptions& request, std::ostream& out, std::ostream& err);

}  // namespace demopack::app
