/*
 * Wraps int 21h services as plain functions that all go through one helper, which sets the
 * function number and raises the interrupt. Allocate, OpenReadOnly and Read turn a set carry flag
 * into an empty optional; the others drop the returned registers.
 */
#include "dos/dos_calls.h"

#include "machine/machine.h"
#include "dos/program.h"

namespace demopack::dos_call {

namespace {
constexpr std::uint8_t kIntDos = 0x21;

// Works on its own copy of the registers and returns it as the interrupt left it. Only AH is
// replaced, so an AL set beforehand survives: AL 0 with function 3Dh gives AX 3D00h.
Registers Call(Machine& m, std::uint8_t function, Registers r) {
  r.set_ah(function);
  r.carry = false;
  m.Int(kIntDos, r);
  return r;
}
}  // namespace

std::optional<std::uint16_t> Allocate(Machine& m, std::uint16_t paragraphs) {
  Registers r;
  r.bx = paragraphs;
  r = Call(m, 0x48, r);
  // Carry must be tested first, because on failure AX holds an error code instead of a segment.
  if (r.carry) return std::nullopt;
  return r.ax;
}

void Release(Machine& m, std::uint16_t segment) {
  Registers r;
  r.es = segment;
  Call(m, 0x49, r);
}

void Resize(Machine& m, std::uint16_t segment, std::uint16_t paragraphs) {
  Registers r;
  r.es = segment;
  r.bx = paragraphs;
  Call(m, 0x4A, r);
}

std::optional<std::uint16_t> OpenReadOnly(Machine& m, FarPtr path) {
  Registers r;
  r.set_al(0);  // access mode: read only
  r.ds = path.segment;
  r.dx = path.offset;
  r = Call(m, 0x3D, r);
  if (r.carry) return std::nullopt;
  return r.ax;
}

std::optional<std::uint16_t> Read(Machine& m, std::uint16_t handle, FarPtr buffer,
                                  std::uint16_t count) {
  Registers r;
  r.bx = handle;
  r.cx = count;
  r.ds = buffer.segment;
  r.dx = buffer.offset;
  r = Call(m, 0x3F, r);
  if (r.carry) return std::nullopt;
  return r.ax;
}

void Close(Machine& m, std::uint16_t handle) {
  Registers r;
  r.bx = handle;
  Call(m, 0x3E, r);
}

void Print(Machine& m, FarPtr text) {
  Registers r;
  r.ds = text.segment;
  r.dx = text.offset;
  Call(m, 0x09, r);
}

void Exit(Machine& m, std::uint8_t code) {
  Registers r;
  r.set_al(code);
  Call(m, 0x4C, r);
  // Keeps the [[noreturn]] promise even if the interrupt came back.
  throw ProgramExit{code, false};  // not reached: the DOS exit unwinds
}

void StayResident(Machine& m, std::uint8_t code, std::uint16_t paragraphs) {
  Registers r;
  r.set_al(code);
  // Counted in 16-byte paragraphs: 100h keeps 4096 bytes.
  r.dx = paragraphs;
  Call(m, 0x31, r);
  throw ProgramExit{code, true};  // not reached
}

}  // namespace demopack::dos_call
