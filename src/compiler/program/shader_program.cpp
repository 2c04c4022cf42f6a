/*
 * Resets what the last link left in a program, while the attached shaders and the requests for the
 * next link stay.
 */
#include "compiler/program/shader_program.h"

namespace brelind {

void clear_shader_program_data(shader_program& program) {
  // A new record, not a cleared one, because stages that are still bound share the old one.
  program.data = make_ref<shader_program_data>();
  program.linked_shaders = {};
  program.last_vert_program = nullptr;
  program.xfb_buffer_stride = {};
  program.uniform_remap_table.clear();
  program.num_explicit_uniform_locations = 0;
  program.free_uniform_locations.clear();
}

}  // namespace brelind
