/*
 * Keeps the installed programs in the order they were added and searches them by name without
 * regard to case.
 */
#include "shell/program_table.h"

#include <algorithm>
#include <cctype>

#include "dos/dos.h"

namespace demopack {

namespace {
bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}
}  // namespace

void ProgramTable::Add(std::unique_ptr<Program> program) { programs_.push_back(std::move(program)); }

Program* ProgramTable::Find(std::string_view name) const {
  // If two programs share a name, the one added first is found.
  for (const auto& p : programs_) {
    if (SameName(p->Name(), name)) return p.get();
  }
  return nullptr;
}

std::string RunningProgramName(Dos& dos, const ProgramTable& programs) {
  const auto block = dos.arena().BlockAt(dos.current_psp());
  if (!block || programs.Find(block->name) == nullptr) return {};
  return block->name;
}

}  // namespace demopack
