/*
 * Holds one constant table of a run's output files, from which both the joined option names and
 * the clearing of output paths are derived by looping over its rows.
 */
#include "app/run_outputs.h"

namespace demopack::app {

namespace {

const RunOutput kRunOutputs[] = {
    {"--capture", &RunOptions::capture_path, OutputKind::kStream, ".cap", "FILE.cap",
     "Write every displayed frame to FILE.cap (768 DAC bytes + 64,000 pixels a frame)", false},
    {"--screenshot", &RunOptions::screenshot_path, OutputKind::kPicture, ".png", "FILE.png",
     "Write the last displayed frame to FILE.png as an indexed PNG", false},
    {"--wav", &RunOptions::wav_path, OutputKind::kStream, ".wav", "FILE.wav",
     "Write everything the sound card played to FILE.wav (16-bit stereo WAV)", true},
    {"--input-log", &RunOptions::input_log_path, OutputKind::kPicture, ".txt", "FILE.txt",
     "Write what reached the machine (keys, skips, pauses, the quit), each with its frame, "
     "to FILE.txt; --input FILE.txt replays it", false},
};

}  // namespace

std::span<const RunOutput> RunOutputs() { return kRunOutputs; }

std::string RunOutputOptions(const std::string& joiner) {
  std::string text;
  const auto outputs = RunOutputs();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // The first name takes no separator and the last takes `joiner`: with " and " the four rows
    // give "--capture, --screenshot, --wav and --input-log".
    text += i == 0 ? "" : i + 1 == outputs.size() ? joiner : std::string(", ");
    text += outputs[i].option;
  }
  return text;
}

// `run` is taken by value, so the caller's paths stay; an empty path makes the session skip that
// output.
RunOptions WithoutOutputs(RunOptions run) {
  for (const auto& output : RunOutputs()) (run.*output.path).clear();
  return run;
}

}  // namespace demopack::app
