#pragma once
// The picture shows: RECFILL, GLOWTYPE and LOGOSHOW.

#include <memory>

#include "dos/program.h"

namespace demopack::shows {

std::unique_ptr<Program> MakeRecfill();
std::unique_ptr<Program> MakeGlowtype();
std::unique_ptr<Program> MakeLogoshow();

}  // namespace demopack::shows
