#pragma once
// HYPZOOM, the hyperbolic zoom.

#include <memory>

#include "dos/program.h"

namespace demopack::hypzoom {

std::unique_ptr<Program> MakeHypzoom();

}  // namespace demopack::hypzoom
