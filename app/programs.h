#pragma once
// The programs installed on the demopack machine.

#include "machine/program.h"

namespace demopack::app {

ProgramTable InstalledPrograms();

}  // namespace demopack::app
