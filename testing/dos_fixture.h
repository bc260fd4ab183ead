#pragma once
// Small helpers for the DOS tests: programs made of a lambda, int 21h calls, a fresh
// host folder per test and the arena soundness check run after every scenario.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "dos/arena.h"
#include "dos/dos.h"
#include "dos/program.h"
#include "machine/machine.h"
#include "machine/registers.h"
#include "testing/scratch_folder.h"

namespace demopack::test {

// A program whose Main is a lambda.
class ScriptedProgram : public Program {
 public:
  using Body = std::function<void(Machine&, std::uint16_t psp)>;
  ScriptedProgram(std::string name, Body body, std::vector<std::uint8_t> image = {})
      : name_(std::move(name)), body_(std::move(body)), image_(std::move(image)) {}
  std::string_view Name() const override { return name_; }
  std::string_view Summary() const override { return "test program"; }
  std::span<const std::uint8_t> LoadImage() const override { return image_; }
  bool Breakable() const override { return breakable; }
  bool breakable = true;
  void Main(Machine& machine, std::uint16_t psp) override {
    if (body_) body_(machine, psp);
  }

 private:
  std::string name_;
  Body body_;
  std::vector<std::uint8_t> image_;
};

// int 21h with the given registers; returns them as the service left them.
inline Registers Dos21(Machine& m, Registers r) {
  m.Int(0x21, r);
  return r;
}
inline Registers Dos21(Machine& m, std::uint8_t ah, std::uint8_t al = 0) {
  Registers r;
  r.ax = Registers::Word(ah, al);
  return Dos21(m, r);
}

// The chain is consistent and no two free blocks lie side by side.
inline ::testing::AssertionResult ArenaIsSound(const Arena& arena) {
  const auto check = arena.Check();
  if (!check) return ::testing::AssertionFailure() << check.problem;
  const auto blocks = arena.Walk();
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    if (blocks[i - 1].is_free() && blocks[i].is_free()) {
      return ::testing::AssertionFailure()
             << "free blocks at " << std::hex << blocks[i - 1].segment << " and "
             << blocks[i].segment << " are not merged";
    }
  }
  return ::testing::AssertionSuccess();
}

// A machine whose arena is checked when the test ends; console output is collected.
class DosTest : public ::testing::Test {
 protected:
  DosTest() {
    machine.SetConsoleSink([this](std::string_view text) { console.append(text); });
  }
  void TearDown() override { EXPECT_TRUE(ArenaIsSound(kernel.arena())); }

  Dos& dos() { return kernel; }
  Arena& arena() { return kernel.arena(); }

  // Writes text NUL-terminated into guest memory at seg:0.
  void PutAsciiz(std::uint16_t segment, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      machine.memory().Write8(Memory::Linear(segment, static_cast<std::uint16_t>(i)),
                              static_cast<std::uint8_t>(text[i]));
    }
    machine.memory().Write8(Memory::Linear(segment, static_cast<std::uint16_t>(text.size())), 0);
  }

  Machine machine;
  Dos kernel{machine};
  std::string console;
};


}  // namespace demopack::test
