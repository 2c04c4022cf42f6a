// Subroutine uniforms: the selections of glUniformSubroutinesuiv, which are context state and start from defaults
// whenever a stage program is installed, and the commands that query them.
#include <algorithm>

#include "compiler/program/gl_program.h"
#include "compiler/program/shader_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/shaders/pipeline_commands.h"
#include "gl/main/shaders/program_resources.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/shaders/shader_objects.h"
#include "gl/main/shaders/uniform_values.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/shaders/pipeline.h"

namespace brelind {
namespace {

// Types are compared by pointer, so a match means the very same glsl_type object and not merely an
// equal one.
bool is_compatible(const subroutine_function& function, const glsl_type* type) {
  return std::ranges::find(function.compatible_types, type) != function.compatible_types.end();
}

// A slot of the remap table can be null or hold the inactive_explicit_location marker, neither of
// which is a uniform to read. Callers test this before they dereference a slot.
bool is_subroutine_uniform(const uniform_storage* uniform) { return uniform && uniform != inactive_explicit_location; }

// The stage program of the current pipeline, or null after recording an error.
gl_program* current_stage_program(gl_context& ctx, GLenum shader_type, const char* caller) {
  const gl_shader_stage stage = shader_stage_of_type(shader_type);
  // The stage is used as an array index below, so VORL_SHADER_NONE must be turned away first.
  if (stage == VORL_SHADER_NONE || !shader_type_supported(ctx, shader_type))
    return gl_refuse(ctx, GL_INVALID_ENUM, "%s", caller);
  // The raw pointer is not an owning one; the pipeline's reference is what keeps the program alive
  // while the command uses it.
  gl_program* program = ctx.shader.current_pipeline->current_program[stage].get();
  if (!program) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s", caller);
  return program;
}

}  // namespace

// A default is the index of the first function that fits, which is its position in the list only when no
// layout(index = N) has moved it.
void init_subroutine_defaults(gl_context& ctx, gl_program& program) {
  const linked_stage_resources& linked = program.linked;
  // Vertices still pending were given under the old selections, and the driver's copy of the constants is stale
  // even when the program stays the same.
  const uniform_location_table& table = linked.subroutine_uniform_remap_table;
  // One flush before the first write is enough for the whole table. A program without active
  // subroutine uniforms skips it, since none of its selections will change.
  if (const auto first = std::ranges::find_if(table, is_subroutine_uniform); first != table.end())
    flush_for_uniform_change(ctx, **first);
  std::vector<GLuint>& selection = ctx.shader.subroutine_index[program.stage()];
  // Resizing gives new locations the value 0 but keeps the old entries, so a location skipped
  // below as inactive retains whatever it held.
  selection.resize(table.size());
  for (size_t location = 0; location < selection.size(); ++location) {
    const uniform_storage* uniform = table[location];
    if (!is_subroutine_uniform(uniform)) continue;
    // The search goes by list order, not by the smallest index: if compatible functions with
    // indices 5 and 2 stand in that order, the default is 5.
    const auto first = std::ranges::find_if(linked.subroutine_functions, [&](const subroutine_function& function) {
      return is_compatible(function, uniform->type);
    });
    // When no function fits the uniform's type, the selection falls back to 0.
    selection[location] = first == linked.subroutine_functions.end() ? 0 : GLuint(first->index);
  }
}

// Copies the context's selections into the program's uniform storage and on to the driver's
// copies. The selections live in the context, so the storage shows them only after this has run;
// glUniformSubroutinesuiv itself does not write it.
void write_subroutine_indices(gl_context& ctx, gl_program& program) {
  const uniform_location_table& table = program.linked.subroutine_uniform_remap_table;
  const std::vector<GLuint>& selection = ctx.shader.subroutine_index[program.stage()];
  // The selection vector may be shorter than the table, so both sizes bound the loop. The step is
  // left to the body, because an array uniform covers several locations at once.
  for (size_t location = 0; location < table.size() && location < selection.size();) {
    const uniform_storage* uniform = table[location];
    // Empty slots, inactive locations and uniforms without storage have nowhere to write to, so
    // they are passed over one location at a time.
    if (!is_subroutine_uniform(uniform) || !uniform->storage) {
      ++location;
      continue;
    }
    // The element count is cut to the selections that remain: an array of 4 at location 6 with 8
    // selections writes only 2 elements. The loop advances by n, so it relies on element_count
    // being at least one.
    const unsigned n = std::min<size_t>(uniform->element_count(), selection.size() - location);
    // For an array of 3 at location 2 this stores selections 2, 3 and 4 in elements 0 to 2, and
    // the loop goes on at location 5.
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
  // The command sets all locations of the stage together, so count must equal the table size,
  // inactive locations included: with 6 locations, 5 and 7 are both refused. The negative test
  // comes first because the cast would turn it into a large positive number.
  if (count < 0 || size_t(count) != table.size())
    return gl_record_error(ctx, GL_INVALID_VALUE, "glUniformSubroutinesuiv");

  // Every value is checked before any is stored, so a rejected call changes nothing.
  for (size_t location = 0; location < table.size(); ++location) {
    const uniform_storage* uniform = table[location];
    // Values given for inactive locations are neither checked nor stored, so the application may
    // pass anything there.
    if (!is_subroutine_uniform(uniform)) continue;
    if (indices[location] > linked.max_subroutine_function_index)
      return gl_record_error(ctx, GL_INVALID_VALUE, "glUniformSubroutinesuiv");
    // Explicit indices need not match list positions, so the function is found by its index field.
    // The search runs from the back, so the last entry with that index is the one whose types are
    // checked.
    const auto function = std::ranges::find_if(
        linked.subroutine_functions.rbegin(), linked.subroutine_functions.rend(),
        [&](const subroutine_function& candidate) { return candidate.index == int(indices[location]); });
    // Indices may have gaps. With functions 0 and 4, the value 2 is within the maximum but names
    // no function; it passes here without an error and the store loop then leaves that location's
    // selection alone.
    if (function != linked.subroutine_functions.rend() && !is_compatible(*function, uniform->type))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glUniformSubroutinesuiv");
  }

  std::vector<GLuint>& selection = ctx.shader.subroutine_index[program->stage()];
  // The vector is shared by whatever programs run at this stage in the context, so it is fitted to
  // this table before it is indexed by location.
  selection.resize(table.size());
  bool flushed = false;
  for (size_t location = 0; location < table.size(); ++location) {
    const uniform_storage* uniform = table[location];
    if (!is_subroutine_uniform(uniform)) continue;
    // The exchange yields false only the first time, so pending vertices are flushed once, ahead
    // of the first store, and not again for each location.
    if (!std::exchange(flushed, true)) flush_for_uniform_change(ctx, *uniform);
    const bool exists = std::ranges::any_of(linked.subroutine_functions, [&](const subroutine_function& function) {
      return function.index == int(indices[location]);
    });
    // An index that no function has keeps the location's previous selection.
    if (exists) selection[location] = indices[location];
  }
}

void glGetUniformSubroutineuiv(GLenum shader_type, GLint location, GLuint* params) {
  gl_context& ctx = current_context();
  gl_program* program = current_stage_program(ctx, shader_type, "glGetUniformSubroutineuiv");
  if (!program) return;
  const std::vector<GLuint>& selection = ctx.shader.subroutine_index[program->stage()];
  // Negative locations are ruled out before the casts. The selection's size is tested as well as
  // the table's, because the two are separate vectors and the read below indexes the selection.
  if (location < 0 || size_t(location) >= program->linked.subroutine_uniform_remap_table.size() ||
      size_t(location) >= selection.size())
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetUniformSubroutineuiv");
  *params = selection[location];
}

namespace {

// The program's linked stage of the type, or null after recording an error.
const gl_program* program_stage(gl_context& ctx, const shader_program& program, GLenum shader_type,
                                const char* caller) {
  // Unlike current_stage_program, this looks in the named program's own link result, so the
  // program need not be bound. The pointer returned belongs to that program and is valid only
  // while the caller holds it.
  const gl_shader_stage stage = shader_stage_of_type(shader_type);
  if (stage == VORL_SHADER_NONE || !shader_type_supported(ctx, shader_type))
    return gl_refuse(ctx, GL_INVALID_ENUM, "%s", caller);
  const std::unique_ptr<linked_shader>& linked = program.linked_shaders[stage];
  if (!linked) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s", caller);
  return linked->program.get();
}

// Adding the stage works only while gl_shader_stage numbers the stages from vertex = 0 in the
// order of GL's consecutive subroutine enums; reordering the stages would query the wrong
// interface.
GLenum subroutine_interface(gl_shader_stage stage) { return GL_VERTEX_SUBROUTINE + stage; }
// The uniform interfaces form a second run of enums in the same stage order, so the same
// dependence applies.
GLenum subroutine_uniform_interface(gl_shader_stage stage) { return GL_VERTEX_SUBROUTINE_UNIFORM + stage; }

// The program and its stage, or nulls after recording an error.
std::pair<held_program, const gl_program*> queried_stage(gl_context& ctx, GLuint program_name, GLenum shader_type,
                                                         const char* caller) {
  held_program program = lookup_shader_program_checked(ctx, program_name, caller);
  if (!program) return {};
  // The stage is a plain pointer into the program, which is why both are returned together: the
  // caller's held_program keeps the stage alive. When this fails the program is released too, so
  // callers need to test only the stage.
  const gl_program* stage = program_stage(ctx, *program, shader_type, caller);
  if (!stage) return {};
  return {std::move(program), stage};
}

}  // namespace

GLint glGetSubroutineUniformLocation(GLuint program_name, GLenum shader_type, const GLchar* name) {
  gl_context& ctx = current_context();
  const auto [program, stage] = queried_stage(ctx, program_name, shader_type, "glGetSubroutineUniformLocation");
  // A null name gives -1 without recording an error; for a null stage, queried_stage has already
  // recorded one.
  if (!stage || !name) return -1;
  return program_resource_location_by_name(*program, subroutine_uniform_interface(stage->stage()), name);
}

GLuint glGetSubroutineIndex(GLuint program_name, GLenum shader_type, const GLchar* name) {
  gl_context& ctx = current_context();
  const auto [program, stage] = queried_stage(ctx, program_name, shader_type, "glGetSubroutineIndex");
  if (!stage || !name) return GL_INVALID_INDEX;
  // The lookup requires somewhere to put an array index, but a subroutine's index does not depend
  // on it, so the result is ignored.
  unsigned array_index = 0;
  return program_resource_index(
      *program, find_program_resource_by_name(*program, subroutine_interface(stage->stage()), name, array_index));
}

void glGetActiveSubroutineName(GLuint program_name, GLenum shader_type, GLuint index, GLsizei buffer_size,
                               GLsizei* length, GLchar* name) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glGetActiveSubroutineName";
  const auto [program, stage] = queried_stage(ctx, program_name, shader_type, caller);
  // On failure the error is already recorded and the caller's length and name are left untouched.
  // Otherwise the generic resource query does the work, and is given the caller's name for its
  // reports.
  if (stage)
    get_program_resource_name(ctx, *program, subroutine_interface(stage->stage()), index, buffer_size, length, name,
                              caller);
}

void glGetActiveSubroutineUniformName(GLuint program_name, GLenum shader_type, GLuint index, GLsizei buffer_size,
                                      GLsizei* length, GLchar* name) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glGetActiveSubroutineUniformName";
  const auto [program, stage] = queried_stage(ctx, program_name, shader_type, caller);
  if (stage)
    get_program_resource_name(ctx, *program, subroutine_uniform_interface(stage->stage()), index, buffer_size, length,
                              name, caller);
}

void glGetActiveSubroutineUniformiv(GLuint program_name, GLenum shader_type, GLuint index, GLenum pname,
                                    GLint* values) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glGetActiveSubroutineUniformiv";
  const auto [program, stage] = queried_stage(ctx, program_name, shader_type, caller);
  if (!stage) return;
  // The index is unsigned, so this single test covers the range: with 3 subroutine uniforms, 0 to
  // 2 are valid.
  if (index >= stage->linked.num_subroutine_uniforms)
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s: invalid index greater than GL_ACTIVE_SUBROUTINE_UNIFORMS",
                           caller);
  const program_resource* resource =
      find_program_resource_by_index(*program, subroutine_uniform_interface(stage->stage()), index);
  if (!resource) return;
  // The older subroutine query names are translated to those of the program interface query, where
  // the array size and name length go by other enums. Names outside this list are refused here, so
  // other resource properties cannot be reached through this command.
  GLenum property;
  switch (pname) {
    case GL_NUM_COMPATIBLE_SUBROUTINES: property = GL_NUM_COMPATIBLE_SUBROUTINES; break;
    case GL_COMPATIBLE_SUBROUTINES: property = GL_COMPATIBLE_SUBROUTINES; break;
    case GL_UNIFORM_SIZE: property = GL_ARRAY_SIZE; break;
    case GL_UNIFORM_NAME_LENGTH: property = GL_NAME_LENGTH; break;
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "%s", caller);
  }
  // Without a result nothing is written to values. GL_COMPATIBLE_SUBROUTINES can yield several
  // integers, so the caller's array must have room for as many as GL_NUM_COMPATIBLE_SUBROUTINES
  // reports.
  if (const std::optional<std::vector<GLint>> result =
          get_program_resource_property(ctx, *program, *resource, index, property, caller))
    std::ranges::copy(*result, values);
}

void glGetProgramStageiv(GLuint program_name, GLenum shader_type, GLenum pname, GLint* values) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "glGetProgramStageiv";
  // The lookup and type checks are done here and not through queried_stage, because that treats a
  // stage the program lacks as an error, whereas this command answers most queries on one with 0.
  const held_program program = lookup_shader_program_checked(ctx, program_name, caller);
  if (!program) return;
  const gl_shader_stage stage = shader_stage_of_type(shader_type);
  if (stage == VORL_SHADER_NONE || !shader_type_supported(ctx, shader_type))
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s", caller);
  const std::unique_ptr<linked_shader>& linked = program->linked_shaders[stage];
  // The 0 is stored even in the one case that also records an error, the query for uniform
  // locations.
  if (!linked) {
    *values = 0;
    if (pname == GL_ACTIVE_SUBROUTINE_UNIFORM_LOCATIONS) gl_record_error(ctx, GL_INVALID_OPERATION, "%s", caller);
    return;
  }
  const linked_stage_resources& resources = linked->program->linked;
  switch (pname) {
    case GL_ACTIVE_SUBROUTINES: *values = GLint(resources.subroutine_functions.size()); return;
    case GL_ACTIVE_SUBROUTINE_UNIFORMS: *values = GLint(resources.num_subroutine_uniforms); return;
    // This counts locations, holes and array elements included, whereas the case above counts
    // uniforms. It is the number that glUniformSubroutinesuiv demands as its count.
    case GL_ACTIVE_SUBROUTINE_UNIFORM_LOCATIONS:
      *values = GLint(resources.subroutine_uniform_remap_table.size());
      return;
    // The longest name is worked out from the program's resources on each call, through the same
    // interface enums as the name queries.
    case GL_ACTIVE_SUBROUTINE_MAX_LENGTH:
      *values = GLint(max_program_resource_name_length(*program, subroutine_interface(stage)));
      return;
    case GL_ACTIVE_SUBROUTINE_UNIFORM_MAX_LENGTH:
      *values = GLint(max_program_resource_name_length(*program, subroutine_uniform_interface(stage)));
      return;
    // An unknown name stores -1 as well as recording the error, so values is written on this path
    // too.
    default: *values = -1; return gl_record_error(ctx, GL_INVALID_ENUM, "%s", caller);
  }
}

}  // namespace brelind
