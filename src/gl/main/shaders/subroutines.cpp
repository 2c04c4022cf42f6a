// Subroutine uniforms: the selections of glUniformSubroutinesuiv, which are context state and start from defaults
// whenever a stage program is installed, and the commands that query them.
#include <algorithm>

#include "compiler/program/gl_program.h"
#include "compiler/program/shader_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/context.h"
#include "gl/main/context/refuse.h"
#include "gl/main/shaders/pipeline.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/shaders/shader_objects.h"
#include "gl/main/shaders/uniform_values.h"

namespace brelind {
namespace {

bool is_compatible(const subroutine_function& function, const glsl_type* type) {
  return std::ranges::find(function.compatible_types, type) != function.compatible_types.end();
}

bool is_subroutine_uniform(const uniform_storage* uniform) { return uniform && uniform != inactive_explicit_location; }

unsigned element_count(const uniform_storage& uniform) { return std::max(uniform.array_elements, 1u); }

// The stage program of the current pipeline, or null after recording an error.
gl_program* current_stage_program(gl_context& ctx, GLenum shader_type, const char* caller) {
  const gl_shader_stage stage = shader_stage_of_type(shader_type);
  if (stage == VORL_SHADER_NONE || !shader_type_supported(ctx, shader_type))
    return gl_refuse(ctx, GL_INVALID_ENUM, "%s", caller);
  gl_program* program = ctx.shader.current_pipeline->current_program[stage].get();
  if (!program) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s", caller);
  return program;
}

}  // namespace

// A default is the index of the first function that fits, which is its position in the list only when no
// layout(index = N) has moved it.
void init_subroutine_defaults(gl_context& ctx, gl_program& program) {
  const linked_stage_resources& linked = program.linked;
  std::vector<GLuint>& selection = ctx.shader.subroutine_index[program.stage()];
  selection.resize(linked.subroutine_uniform_remap_table.size());
  for (size_t location = 0; location < selection.size(); ++location) {
    const uniform_storage* uniform = linked.subroutine_uniform_remap_table[location];
    if (!is_subroutine_uniform(uniform)) continue;
    const auto first = std::ranges::find_if(linked.subroutine_functions, [&](const subroutine_function& function) {
      return is_compatible(function, uniform->type);
    });
    selection[location] = first == linked.subroutine_functions.end() ? 0 : GLuint(first->index);
  }
}

void write_subroutine_indices(gl_context& ctx, gl_program& program) {
  const uniform_location_table& table = program.linked.subroutine_uniform_remap_table;
  const std::vector<GLuint>& selection = ctx.shader.subroutine_index[program.stage()];
  for (size_t location = 0; location < table.size() && location < selection.size();) {
    const uniform_storage* uniform = table[location];
    if (!is_subroutine_uniform(uniform) || !uniform->storage) {
      ++location;
      continue;
    }
    const unsigned n = std::min<size_t>(element_count(*uniform), selection.size() - location);
    for (unsigned i = 0; i < n; ++i) uniform->storage[i].u = selection[location + i];
    propagate_uniform_to_driver_copies(*uniform, 0, n);
    location += n;
  }
}

void glUniformSubroutinesuiv(GLenum shader_type, GLsizei count, const GLuint* indices) {
  gl_context& ctx = current_context();
  gl_program* program = current_stage_program(ctx, shader_type, "glUniformSubroutinesuiv");
  if (!program) return;
  const linked_stage_resources& linked = program->linked;
  const uniform_location_table& table = linked.subroutine_uniform_remap_table;
  if (count < 0 || size_t(count) != table.size())
    return gl_record_error(ctx, GL_INVALID_VALUE, "glUniformSubroutinesuiv");

  // Every value is checked before any is stored, so a rejected call changes nothing.
  for (size_t location = 0; location < table.size(); ++location) {
    const uniform_storage* uniform = table[location];
    if (!is_subroutine_uniform(uniform)) continue;
    if (indices[location] > linked.max_subroutine_function_index)
      return gl_record_error(ctx, GL_INVALID_VALUE, "glUniformSubroutinesuiv");
    const auto function = std::ranges::find_if(
        linked.subroutine_functions.rbegin(), linked.subroutine_functions.rend(),
        [&](const subroutine_function& candidate) { return candidate.index == int(indices[location]); });
    if (function != linked.subroutine_functions.rend() && !is_compatible(*function, uniform->type))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glUniformSubroutinesuiv");
  }

  std::vector<GLuint>& selection = ctx.shader.subroutine_index[program->stage()];
  selection.resize(table.size());
  bool flushed = false;
  for (size_t location = 0; location < table.size(); ++location) {
    const uniform_storage* uniform = table[location];
    if (!is_subroutine_uniform(uniform)) continue;
    if (!std::exchange(flushed, true)) flush_for_uniform_change(ctx, *uniform);
    const bool exists = std::ranges::any_of(linked.subroutine_functions, [&](const subroutine_function& function) {
      return function.index == int(indices[location]);
    });
    if (exists) selection[location] = indices[location];
  }
}

void glGetUniformSubroutineuiv(GLenum shader_type, GLint location, GLuint* params) {
  gl_context& ctx = current_context();
  gl_program* program = current_stage_program(ctx, shader_type, "glGetUniformSubroutineuiv");
  if (!program) return;
  const std::vector<GLuint>& selection = ctx.shader.subroutine_index[program->stage()];
  if (location < 0 || size_t(location) >= program->linked.subroutine_uniform_remap_table.size() ||
      size_t(location) >= selection.size())
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetUniformSubroutineuiv");
  *params = selection[location];
}

}  // namespace brelind
