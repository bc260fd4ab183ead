/*
 * Keeps the installed programs in the order they were added and finds them by name; of two with
 * the same name the first wins.
 */
#include "shell/program_table.h"

#include "dos/dos.h"
#include "dos/upper_case.h"

namespace demopack {

void ProgramTable::Add(std::unique_ptr<Program> program) { programs_.push_back(std::move(program)); }

Program* ProgramTable::Find(std::string_view name) const {
  for (const auto& p : programs_) {
    if (dos::SameName(p->Name(), name)) return p.get();
  }
  return nullptr;
}

std::string RunningProgramName(Dos& dos, const ProgramTable& programs) {
  const auto block = dos.arena().BlockAt(dos.current_psp());
  // Requiring a table entry filters out blocks of other names.
  if (!block || programs.Find(block->name) == nullptr) return {};
  return block->name;
}

}  // namespace demopack
