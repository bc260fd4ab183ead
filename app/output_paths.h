#pragma once
// Checks on the files a run will write, made before anything runs: each one must be
// writable where it is asked for (its folder exists and takes files, it is no folder
// itself), no two may be the same file, and none may be a file the run reads.

#include <string>
#include <vector>

#include "app/session.h"

namespace demopack::app {

struct OutputPath {
  std::string option;  // how the user gave it: "--wav", "record"
  std::string path;    // empty: not asked for
  std::string what;    // in messages about another output; empty: the option
};

// The outputs a run's options ask for (--capture, --screenshot, --wav).
std::vector<OutputPath> OutputsOf(const RunOptions& options);
// The host files a run's options read (--tune).
std::vector<std::string> InputsOf(const RunOptions& options);

// Throws std::invalid_argument with a one-line message naming the option.
void CheckOutputs(const std::vector<OutputPath>& outputs, const std::vector<std::string>& inputs);

}  // namespace demopack::app
