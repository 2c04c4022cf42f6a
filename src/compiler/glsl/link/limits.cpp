/*
 * Counts the functions that each subroutine uniform can name and measures a program's uniforms and
 * buffer blocks against the driver's limits. The functions return nothing: each failure becomes a
 * message on the program and the loop goes on, so one link can report several limits at once. They
 * read the remap tables, component counts and block lists of the linked stages, so the uniforms
 * and blocks must be laid out first. The caller learns the outcome from the program's link status.
 */
#include "compiler/glsl/link/limits.h"

#include <algorithm>

#include "compiler/glsl/link/messages.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/shader_program.h"

namespace brelind {
namespace {

// Compared with the length of a stage's remap table, so empty and reserved slots count as much as
// used ones.
constexpr unsigned max_subroutine_uniform_locations = 1024;

// A remap table slot can be null or hold the marker for a reserved location. Neither points to a
// uniform, so this test must come before any dereference.
bool is_uniform(const uniform_storage* entry) { return entry && entry != inactive_explicit_location; }

}  // namespace

void count_compatible_subroutines(shader_program& program) {
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders) {
    if (!linked) continue;
    const linked_stage_resources& stage = linked->program->linked;
    for (uniform_storage* uniform : stage.subroutine_uniform_remap_table) {
      if (!is_uniform(uniform)) continue;
      if (stage.subroutine_functions.empty()) {
        linker_error_message(program, "subroutine uniform %s defined but no valid functions found\n",
                             glsl_type_name_of(uniform->type));
        continue;
      }
      // The functions list element types, so arrays are stripped before the comparison. With
      // functions accepting {A}, {A, B} and {B}, a uniform of type A[4] gets a count of 2.
      const glsl_type* type = glsl_type_strip_arrays(uniform->type);
      uniform->num_compatible_subroutines =
          unsigned(std::ranges::count_if(stage.subroutine_functions, [&](const subroutine_function& f) {
            return std::ranges::find(f.compatible_types, type) != f.compatible_types.end();
          }));
    }
  }
}

void check_uniform_limits(const context_constants& constants, shader_program& program) {
  // Sums over the stages, so a block listed by two stages counts twice: 8 blocks in one stage and
  // 5 in another make 13.
  unsigned uniform_blocks = 0, storage_blocks = 0;
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders) {
    if (!linked) continue;
    const stage_limits& limits = constants.stage[linked->stage];
    const char* name = shader_stage_name(linked->stage);
    // A count equal to the limit passes. Above it, the driver's tolerance flag decides between a
    // warning, which lets the link go on, and an error.
    if (linked->num_uniform_components > limits.max_uniform_components) {
      if (constants.tolerate_too_many_uniforms)
        linker_warning_message(program,
                               "Too many %s shader default uniform block components, but the driver will try to "
                               "optimize them out; this is non-portable out-of-spec behavior\n",
                               name);
      else
        linker_error_message(program, "Too many %s shader default uniform block components\n", name);
    }
    if (linked->num_combined_uniform_components > limits.max_combined_uniform_components) {
      if (constants.tolerate_too_many_uniforms)
        linker_warning_message(program,
                               "Too many %s shader uniform components, but the driver will try to optimize them out; "
                               "this is non-portable out-of-spec behavior\n",
                               name);
      else
        linker_error_message(program, "Too many %s shader uniform components\n", name);
    }
    uniform_blocks += unsigned(linked->program->linked.uniform_blocks.size());
    storage_blocks += unsigned(linked->program->linked.storage_blocks.size());
  }
  if (uniform_blocks > constants.max_combined_uniform_blocks)
    linker_error_message(program, "Too many combined uniform blocks (%d/%d)\n", uniform_blocks,
                         constants.max_combined_uniform_blocks);
  if (storage_blocks > constants.max_combined_shader_storage_blocks)
    linker_error_message(program, "Too many combined shader storage blocks (%d/%d)\n", storage_blocks,
                         constants.max_combined_shader_storage_blocks);
  // Sizes are checked on the program's own lists rather than on those of the stages.
  for (const buffer_block& block : program.data->uniform_blocks)
    if (block.size > constants.max_uniform_block_size)
      linker_error_message(program, "Uniform block %s too big (%u/%u)\n", block.name.string.c_str(), block.size,
                           constants.max_uniform_block_size);
  for (const buffer_block& block : program.data->storage_blocks)
    if (block.size > constants.max_shader_storage_block_size)
      linker_error_message(program, "Shader storage block %s too big (%u/%u)\n", block.name.string.c_str(), block.size,
                           constants.max_shader_storage_block_size);
}

void check_subroutine_uniform_limits(shader_program& program) {
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders)
    if (linked && linked->program->linked.subroutine_uniform_remap_table.size() > max_subroutine_uniform_locations)
      linker_error_message(program, "Too many %s shader subroutine uniforms\n", shader_stage_name(linked->stage));
}

}  // namespace brelind
