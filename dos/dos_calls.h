#pragma once
// The int 21h calls programs on the machine make, as small functions: each loads the
// registers as DOS expects them, raises int 21h and reads the result back. Programs
// (BRIO, the shows, the sound driver) use these instead of spelling out registers.

#include <cstdint>
#include <optional>

#include "machine/memory.h"

namespace demopack {

class Machine;

namespace dos_call {

// 48h: a block of `paragraphs`; nothing when DOS has no room.
std::optional<std::uint16_t> Allocate(Machine& m, std::uint16_t paragraphs);
// 49h. The result is not examined.
void Release(Machine& m, std::uint16_t segment);
// 4Ah. The result is not examined.
void Resize(Machine& m, std::uint16_t segment, std::uint16_t paragraphs);
// 3Dh with access mode 0 (read only): a handle, or nothing when the file does not open.
std::optional<std::uint16_t> OpenReadOnly(Machine& m, FarPtr path);
// 3Fh: bytes read (0 at the end), or nothing on an error.
std::optional<std::uint16_t> Read(Machine& m, std::uint16_t handle, FarPtr buffer,
                                  std::uint16_t count);
// 3Eh. The result is not examined.
void Close(Machine& m, std::uint16_t handle);
// 09h: prints the "$"-terminated text at `text`.
void Print(Machine& m, FarPtr text);
// 4Ch: ends the program. Never returns.
[[noreturn]] void Exit(Machine& m, std::uint8_t code);
// 31h: ends the program, keeping `paragraphs` of its block. Never returns.
[[noreturn]] void StayResident(Machine& m, std::uint8_t code, std::uint16_t paragraphs);

}  // namespace dos_call
}  // namespace demopack
