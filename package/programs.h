#pragma once
// The programs installed on the demopack machine: BRIO, the four shows and HOLD.

#include <cstdint>

#include "shell/program_table.h"

namespace demopack::package {

ProgramTable InstalledPrograms();

// The frames HOLD waits for `seconds`: seconds at the VGA's frame rate, rounded.
std::uint32_t HoldFrames(unsigned seconds);

}  // namespace demopack::package
