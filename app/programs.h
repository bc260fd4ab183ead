#pragma once
// The programs installed on the demopack machine.

#include "shell/program_table.h"

namespace demopack::app {

ProgramTable InstalledPrograms();

}  // namespace demopack::app
