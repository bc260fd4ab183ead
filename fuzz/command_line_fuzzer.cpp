// The demopack command line, parsed as main() parses it.
//
// The input is the arguments after the program's name, separated by NUL bytes.
// Properties: parsing throws nothing but a UsageError, and that with a message of one
// line; what it returns is exactly one of
//   - a command to carry out (status 0, nothing to print),
//   - help or the version (status 0, text for standard output, nothing on standard
//     error),
//   - a usage error (the usage status, nothing for standard output, one line on
//     standard error, "\n"-ended, with no other line break and no NUL in it).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/usage_error.h"
#include "fuzz/fuzz_support.h"

using namespace demopack;

namespace {

bool OneLine(std::string_view text) {
  return !text.empty() && text.find('\n') == std::string_view::npos &&
         text.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::Text(fuzz::Bytes(data, size));
  std::vector<std::string> args;
  if (!text.empty()) {
    std::size_t from = 0;
    while (true) {
      const auto end = text.find('\0', from);
      args.emplace_back(text.substr(from, end == std::string_view::npos ? end : end - from));
      if (end == std::string_view::npos) break;
      from = end + 1;
    }
  }

  app::ParsedCommandLine parsed;
  try {
    parsed = app::ParseCommandLine(args);
  } catch (const app::UsageError& e) {
    fuzz::Require(OneLine(e.what()), "a usage error is one line");
    return 0;
  } catch (...) {
    fuzz::Require(false, "parsing throws nothing but a usage error");
  }

  if (parsed.command) {
    fuzz::Require(parsed.status == 0, "a command to carry out has status 0");
    fuzz::Require(parsed.out.empty() && parsed.err.empty(), "a command to carry out prints nothing");
  } else if (parsed.status == 0) {
    fuzz::Require(!parsed.out.empty(), "help and the version print something");
    fuzz::Require(parsed.err.empty(), "help and the version print nothing on standard error");
  } else {
    fuzz::Require(parsed.status == app::kUsageStatus, "a refusal has the usage status");
    fuzz::Require(parsed.out.empty(), "a refusal prints nothing on standard output");
    const std::string_view err = parsed.err;
    fuzz::Require(!err.empty() && err.back() == '\n', "a refusal ends its line");
    fuzz::Require(OneLine(err.substr(0, err.size() - 1)), "a refusal is one line");
  }
  return 0;
}
