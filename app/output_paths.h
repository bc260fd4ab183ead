#pragma once
// Checks on the files a run will write, made before anything runs: each one must be
// writable where it is asked for (its folder exists and takes files, it is no folder
// itself), its name ends in its extension and is no "-", no two may be the same file,
// none may be a file the run reads or lie inside a folder mounted as a drive, and none
// may replace an existing file without --force.

#include <string>
#include <vector>

#include "app/session.h"
#include "host/output_file.h"

namespace demopack::app {

struct OutputPath {
  std::string option;  // how the user gave it: "--wav", "record"
  std::string path;    // empty: not asked for
  std::string what;    // in messages about another output; empty: the option
  std::string extension;  // what the name must end in (any case); empty: any name
};

// The outputs a run's options ask for (the rows of RunOutputs()).
std::vector<OutputPath> OutputsOf(const RunOptions& options);
// The host files a run's options read (--tune).
std::vector<std::string> InputsOf(const RunOptions& options);
// The host folders a run's options mount as drives (--drive L=DIR).
std::vector<std::string> DriveFoldersOf(const RunOptions& options);

struct OutputRules {
  std::vector<std::string> drive_folders;  // no output may lie in one of these
  bool force = true;                       // whether an existing file may be replaced
};
// What `options` allow: their drive folders, and --force.
OutputRules OutputRulesOf(const RunOptions& options);

// Throws UsageError with a one-line message naming the option. Returns the outputs'
// places, held: while it lives, each output is written into the folder checked now and
// to the name checked now (host/output_file.h).
host::HeldOutputs CheckOutputs(const std::vector<OutputPath>& outputs, const std::vector<std::string>& inputs,
                  const OutputRules& rules = {});

// A file that grows past the file-size limit (ulimit -f) fails its write with EFBIG,
// which the writers report, instead of ending the program by SIGXFSZ.
void IgnoreFileSizeSignal();

}  // namespace demopack::app
