/*
 * Refuses a path still beginning with an unexpanded ~ unless the current folder holds an entry of
 * that name.
 */
#include "app/home_paths.h"

#include <filesystem>
#include <system_error>

#include "app/usage_error.h"

namespace demopack::app {

void CheckUnexpandedHome(const std::vector<PathArgument>& paths) {
  for (const auto& [option, path, before] : paths) {
    if (path != "~" && path.rfind("~/", 0) != 0) continue;
    std::error_code error;
    // Links are not followed, so even a dangling link named ~ counts as present.
    if (std::filesystem::exists(std::filesystem::symlink_status("~", error))) continue;
    throw UsageError(option + ": " + before + path +
                     ": there is no folder \"~\" here; the shell did not expand ~ (it does "
                     "not inside quotes): write \"" +
                     before + "$HOME" + path.substr(1) + "\"");
  }
}

}  // namespace demopack::app
