// Prints the commands that belong in some context's executing table but have no implementation.

#include <cstdio>

#include "gl/glapi/entry_point.h"

int main() {
  using namespace brelind;
  static gl_dispatch_table table;
  install_named_definitions(table, validation::on);
  entry_family::install_all(table, validation::on);
  for (unsigned slot = 0; const gl_command& command : gl_commands())
    if (!table.slots()[slot++] && command.availability != gl_availability::none) std::puts(command.name);
}
