#pragma once
// The export tests' name for a fresh folder per test.

#include "testing/scratch_folder.h"

namespace demopack::test {

using ScratchDir = ScratchFolder;

}  // namespace demopack::test
