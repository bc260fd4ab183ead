#include "app/programs.h"

#include "brio/brio.h"
#include "hypzoom/hypzoom.h"
#include "shows/shows.h"

namespace demopack::app {

ProgramTable InstalledPrograms() {
  ProgramTable table;
  table.Add(brio::MakeBrio());
  table.Add(shows::MakeRecfill());
  table.Add(shows::MakeGlowtype());
  table.Add(hypzoom::MakeHypzoom());
  table.Add(shows::MakeLogoshow());
  return table;
}

}  // namespace demopack::app
