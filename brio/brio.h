#pragma once
// BRIO, the resident music controller.

#include <memory>

#include "dos/program.h"

namespace demopack::brio {

std::unique_ptr<Program> MakeBrio();

}  // namespace demopack::brio
