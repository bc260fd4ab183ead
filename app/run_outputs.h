#pragma once
// The files a run of `demopack run` or `demopack record` may write besides the
// recording, each described once: the command line adds their options from this table,
// the output checks take their paths and rules from it, the quiet runs of `record` and
// `verify` leave them out through it, and the help and the messages name them from it.
// A new run output is a row here, its field in RunOptions and its writer in the session.

#include <span>
#include <string>

#include "app/session.h"

namespace demopack::app {

enum class OutputKind {
  kStream,   // written as the run goes (frame by frame, sample by sample)
  kPicture,  // written once, when the run ends
};

struct RunOutput {
  const char* option;             // "--wav"
  std::string RunOptions::*path;  // the field the option fills; empty: not asked for
  OutputKind kind;
  const char* extension;  // what the name must end in (any case): ".wav"
  const char* type_name;  // in --help: "FILE.wav"
  const char* help;       // the option's line in --help
  bool needs_card;        // refused on a machine without a sound card (--no-gus)
};

// The run's outputs, in the order the help and the checks take them.
std::span<const RunOutput> RunOutputs();

// The options of the run's outputs, "--capture, --screenshot and --wav" (`joiner`,
// " and ", between the last two).
std::string RunOutputOptions(const std::string& joiner);

// `run` with none of the outputs asked for.
RunOptions WithoutOutputs(RunOptions run);

}  // namespace demopack::app
