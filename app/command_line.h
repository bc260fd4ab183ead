#pragma once
// The demopack command line: what each command takes, parsed without running anything,
// so that main() and the tests read arguments through the same function.
//
// Exit statuses: 0 success, 1 a run (or a file operation) that failed, 2 a usage error
// (one line on standard error naming the option and what it takes), 4 `run --window`
// without a usable display, 130 a run ended by Ctrl+C or a termination signal; `run`
// and `record` otherwise end with the last program's return code.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/record_command.h"
#include "app/verify_command.h"
#include "app/session.h"

namespace CLI {
class Validator;
}

namespace demopack::app {

inline constexpr int kUsageStatus = 2;
inline constexpr int kFailedStatus = 1;

enum class CommandKind { kRun, kRecord, kVerify, kList, kModulePack, kModuleUnpack, kDriveExport };

struct CommandLine {
  CommandKind kind = CommandKind::kRun;
  RunOptions run;        // kRun
  RecordOptions record;  // kRecord
  std::string in_path;   // kModulePack: the image; kModuleUnpack: the module; kVerify: the manifest
  std::string out_path;  // kModulePack, kModuleUnpack: the file to write; kDriveExport: the folder
  bool force = false;    // kModulePack, kModuleUnpack: the file to write may replace one
  VerifyOptions verify;  // kVerify: the inputs named on the command line (the manifest: in_path)
};

// What parsing gave: a command to carry out, or the status to exit with and the text
// to print first (help and version on standard output, an error on standard error).
struct ParsedCommandLine {
  std::optional<CommandLine> command;
  int status = 0;
  std::string out;
  std::string err;
};

// `args` are the arguments after the program's name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// Carries out a parsed command; returns its exit status. Throws what the commands
// throw: UsageError for a usage error found on the way (an unreadable drive, a tune
// that is no tune, an unknown program), anything else for a failure.
int RunCommandLine(const CommandLine& command);

// RunCommandLine, with what it throws said on `err` in one line ("demopack: ...") and
// turned into the exit status: kUsageStatus for a UsageError and nothing else,
// kFailedStatus for every other failure ("demopack: out of memory" for std::bad_alloc).
int RunCommandLineReporting(const CommandLine& command, std::ostream& err);

// Ends what the command wrote on standard output: flushes it, and turns a write error
// there (a full disk, a closed file) into kFailedStatus with one line on `err`, and a
// closed pipe into kInterruptedStatus, silently, as SIGPIPE ends a run. Returns `status`
// otherwise, and always for an interrupted command.
int FinishStandardOutput(int status, std::ostream& err);

// A check for an option that takes a whole number from `min` to `max`: anything else
// is refused with `what` ("a frame number from 1"), which CLI11 puts after the option's
// name.
CLI::Validator WholeNumber(long long min, long long max, const std::string& what);

}  // namespace demopack::app
