#pragma once
// A path the user typed as ~/... inside quotes reaches the program as it is: the shell
// expands ~ only at the start of an unquoted word. Such a path is never expanded here
// (the user may mean it); when it leads nowhere, because there is no "~" in the
// current folder, the usage error says what happened and how to write it.

#include <string>
#include <vector>

namespace demopack::app {

struct PathArgument {
  std::string option;  // how the user gave it: "--tune", "record", "module pack"
  std::string path;    // empty: not given
  std::string before;  // what comes before the path in its argument: "E=" of --drive E=DIR
};

// Throws UsageError for the first path that starts with "~/" (or is "~") when there is
// no "~" in the current folder: "--tune: ~/my song.xm: there is no folder "~" here; the
// shell did not expand ~ (it does not inside quotes): write "$HOME/my song.xm"".
void CheckUnexpandedHome(const std::vector<PathArgument>& paths);

}  // namespace demopack::app
