#pragma once
// Stacks for the page's parked runs (package/checkpoints.h): each a C stack of its own
// with room for Asyncify's record of its stopped calls, switched to and back with
// Asyncify's own calls (docs/web.md, "Checkpoints"). Emscripten only.

#include <cstddef>

#include "package/checkpoints.h"

namespace demopack::web {

package::RunStackMaker AsyncifyStacks();
// The bytes each stack holds.
std::size_t AsyncifyStackBytes();

}  // namespace demopack::web
