/*
 * Builds the list behind the program interface queries: which inputs, outputs, uniforms, blocks,
 * buffers and subroutines a linked program has. Inputs come from the first linked stage and
 * outputs from the last, and structures and arrays of them are split into one entry for each
 * member that can be queried. The entries hold plain pointers into the program's data, so whatever
 * they point to must stay at its address as long as the list is in use. One set of seen pointers
 * runs through a whole build to keep out duplicates. Every helper returns false once an entry
 * could not be added, with the error already in the info log.
 */
#include "compiler/glsl/link/resource_list.h"

#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "compiler/glsl/link/memory_failure.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/glsl/link/varyings/generic_slots.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/shader_slots.h"
#include "compiler/types/system_values.h"

namespace brelind {

namespace {

// Records already listed, so that a uniform reached from two stages is listed once.
using seen_set = std::unordered_set<const void*>;

bool add_resource(shader_program& program, seen_set& seen, GLenum interface, const void* data, uint8_t stage_mask) {
  // A duplicate counts as success, and the entry keeps the interface and stage mask of its first
  // listing.
  if (seen.contains(data)) return true;
  try {
    program.data->resources.push_back({.interface = GLenum16(interface), .data = data, .stage_mask = stage_mask});
    seen.insert(data);
  } catch (const std::bad_alloc&) {
    return linker_error_message(program, "Out of memory during linking.\n");
  }
  return true;
}

// The subroutine and subroutine-uniform interfaces of a stage follow those of the vertex stage in stage order.
GLenum subroutine_interface(gl_shader_stage stage) { return GL_VERTEX_SUBROUTINE + stage; }
GLenum subroutine_uniform_interface(gl_shader_stage stage) { return GL_VERTEX_SUBROUTINE_UNIFORM + stage; }

// Inputs and outputs of the stages between the first and the last take one location for all their vertices.
bool shares_location_across_vertices(const nir_variable& var, gl_shader_stage stage) {
  // A patch variable exists once for the patch, so an array of structures there is a real array
  // whose elements take locations of their own.
  if (var.data.patch) return false;
  if (var.data.mode == nir_var_shader_out) return stage == VORL_SHADER_TESS_CTRL;
  return stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_TESS_EVAL || stage == VORL_SHADER_GEOMETRY;
}

// What stays the same while one variable is split into entries; the name, type and location change
// on the way down and are passed as arguments.
struct shader_variable_walk {
  shader_program& program;
  seen_set& seen;
  const nir_variable& var;
  uint8_t stage_mask;
  GLenum interface;
  // Whether a location that the linker chose may be reported, and not only one that the shader
  // set.
  bool use_implicit_location;
  const glsl_type* instance_type = nullptr;  // of the block that the variable is a member of, with its arrays

  bool add(std::string name, const glsl_type* type, int location, bool inouts_share_location,
           const glsl_type* outermost_struct_type);
  bool add_leaf(std::string name, const glsl_type* type, int location, const glsl_type* outermost_struct_type);
};

// Splits a type recursively until it reaches a scalar, vector, matrix or an array of these, which
// becomes one entry. Names grow on the way, as in "s.a" or "s[1].a". The outermost structure is
// remembered at the first one met and passed down unchanged.
bool shader_variable_walk::add(std::string name, const glsl_type* type, int location, bool inouts_share_location,
                               const glsl_type* outermost_struct_type) {
  if (type->is_struct()) {
    if (!outermost_struct_type) outermost_struct_type = type;
    int field_location = location;
    for (const glsl_field_record& field : type->fields()) {
      if (!add(name + "." + field.name, field.type, field_location, false, outermost_struct_type)) return false;
      // Members follow each other by the slots they take: for a vec4 a, mat3 b and float c in a
      // structure at location 2, a gets 2, b gets 3 and c gets 6.
      field_location += int(glsl_type_count_location_slots(field.type, false, false));
    }
    return true;
  }

  if (type->is_array() && (type->array_element->is_struct() || type->array_element->is_array())) {
    const glsl_type* element = type->array_element;
    // A stride of 0 puts all vertices at the same location. For a per-vertex array v of a
    // structure with vec4 a and b at location 1, v[0].a and v[1].a both report 1, and v[0].b and
    // v[1].b both report 2. The recursion passes false, so arrays further inside advance normally.
    const int stride = inouts_share_location ? 0 : int(glsl_type_count_location_slots(element, false, false));
    int element_location = location;
    for (unsigned i = 0; i < type->length; i++) {
      if (!add(name + "[" + std::to_string(i) + "]", element, element_location, false, outermost_struct_type))
        return false;
      element_location += stride;
    }
    return true;
  }

  return add_leaf(std::move(name), type, location, outermost_struct_type);
}

bool shader_variable_walk::add_leaf(std::string name, const glsl_type* type, int location,
                                    const glsl_type* outermost_struct_type) {
  const bool system_value = var.data.mode == nir_var_system_value;
  const bool output = var.data.mode == nir_var_shader_out;
  // Lowering may have replaced a built-in by another variable or, for tessellation levels, turned
  // its array into a vector. The application must still find the name and array type that GLSL
  // defines, so those are put back here.
  if (system_value && var.data.location == SYSTEM_VALUE_VERTEX_ID_ZERO_BASE) {
    name = "gl_VertexID";
  } else if ((output && var.data.location == VARYING_SLOT_TESS_LEVEL_OUTER) ||
             (system_value && var.data.location == SYSTEM_VALUE_TESS_LEVEL_OUTER)) {
    name = "gl_TessLevelOuter";
    type = glsl_array_type_get(glsl_float_type, 4);
  } else if ((output && var.data.location == VARYING_SLOT_TESS_LEVEL_INNER) ||
             (system_value && var.data.location == SYSTEM_VALUE_TESS_LEVEL_INNER)) {
    name = "gl_TessLevelInner";
    type = glsl_array_type_get(glsl_float_type, 2);
  }

  // Evaluated after the renaming above, which can yield a "gl_" name, and before the name is moved
  // into the record. Such entries report -1, as do atomic counters and variables whose location
  // the shader left open where the linker's choice is not reported.
  const bool listed_without_location = glsl_type_is_atomic_or_array_of(var.type) || name.starts_with("gl_") ||
                                       (!var.data.explicit_location && !use_implicit_location);
  auto record = std::make_unique<shader_variable>();
  record->name = resource_name(std::move(name));
  record->type = type;
  record->interface_type = instance_type ? instance_type : var.interface_type;
  record->outermost_struct_type = outermost_struct_type;
  record->location = listed_without_location ? -1 : location;
  record->component = var.data.component;
  record->index = uint8_t(var.data.index);
  record->patch = var.data.patch;
  record->explicit_location = var.data.explicit_location;
  record->mode = var.data.mode;
  record->interpolation = glsl_interp_mode(var.data.interpolation);
  record->precision = glsl_precision(var.data.precision);

  // Taken before the move. The record itself stays in place when the vector of owners grows, so
  // the pointer in the list remains valid.
  const shader_variable* data = record.get();
  program.data->variables.push_back(std::move(record));
  return add_resource(program, seen, interface, data, stage_mask);
}

unsigned array_depth(const glsl_type* type) {
  unsigned depth = 0;
  for (; type->is_array(); type = type->array_element) depth++;
  return depth;
}

// A member of a named block is listed under the block's type name, never its instance name, and without the
// instance's array dimensions (the per-vertex one of tessellation and geometry stages among them): its variable
// holds the member's type inside those. Walks the variable from there.
bool add_variable(shader_variable_walk& walk, int location, gl_shader_stage stage) {
  const nir_variable& var = walk.var;
  std::string name = var.name ? var.name : "";
  const glsl_type* type = var.type;
  const glsl_type* block = var.interface_type ? glsl_type_strip_arrays(var.interface_type) : nullptr;
  // Variables outside a named block keep their own name and full type.
  if (!block || !block->is_interface() || !var.data.from_named_ifc_block)
    return walk.add(std::move(name), type, location, shares_location_across_vertices(var, stage), nullptr);

  // For a block B with a member vec4 a[2] and the instance array [3], the variable has two array
  // dimensions and the member one. The outer one, of length 3, is stripped: the entry is "B.a"
  // with type vec4[2], and its interface type becomes B[3].
  std::vector<const glsl_type*> instance_arrays;  // outermost first
  for (const glsl_field_record& field : block->fields())
    if (name == field.name)
      for (; array_depth(type) > array_depth(field.type); type = type->array_element) instance_arrays.push_back(type);
  walk.instance_type = block;
  // Wraps from the innermost dimension outwards, so that the block's type gets the dimensions in
  // their declared order.
  for (auto array = instance_arrays.rbegin(); array != instance_arrays.rend(); ++array)
    walk.instance_type = glsl_array_type_get(walk.instance_type, (*array)->length, (*array)->explicit_stride);
  // Locations are not shared here, because the per-vertex dimension is already gone from the type.
  return walk.add(std::string(block->name) + "." + name, type, location, false, nullptr);
}

bool add_interface_variables(shader_program& program, seen_set& seen, const nir_shader& shader, nir_variable_mode modes,
                             gl_shader_stage stage, GLenum interface) {
  for (nir_variable& var : shader.variables_of(modes)) {
    if (var.data.declaration_mode == nir_var_hidden) continue;
    const bool input = var.data.mode & (nir_var_shader_in | nir_var_system_value);
    if (input ? interface != GL_PROGRAM_INPUT : interface != GL_PROGRAM_OUTPUT) continue;
    const int location = varying_generic_slot_index(var, stage);
    const uint8_t stage_mask = uint8_t(shader_stage_bit(stage));

    // Names are optional in SPIR-V, so the record carries none and the variable is listed whole,
    // without splitting it into members.
    if (program.data->spirv) {
      auto record = std::make_unique<shader_variable>();
      record->type = var.type;
      // Built-ins have no location that the application could use.
      record->location = var.data.mode == nir_var_system_value || location < 0 ? -1 : location;
      record->explicit_location = var.data.explicit_location;
      record->index = uint8_t(var.data.index);
      record->mode = var.data.mode;
      const shader_variable* data = record.get();
      program.data->variables.push_back(std::move(record));
      if (!add_resource(program, seen, interface, data, stage_mask)) return false;
      continue;
    }

    // The packer lists the variables that a packed one replaced.
    if (std::string_view(var.name ? var.name : "").starts_with("packed:")) continue;
    // The application feeds vertex inputs and reads fragment outputs, so it may ask for locations
    // there even if the linker chose them. For the outputs of a vertex shader that ends the
    // program, a location is reported only if the shader set one.
    const bool implicit = (stage == VORL_SHADER_VERTEX && input) || (stage == VORL_SHADER_FRAGMENT && !input);
    shader_variable_walk walk{program, seen, var, stage_mask, interface, implicit};
    if (!add_variable(walk, location, stage)) return false;
  }
  return true;
}

// Only the members of the first element of a top-level array of structures in a storage block are listed.
struct buffer_variable_filter {
  // Describes the top-level array that the last listed uniform opened. The values -1 match no
  // block, so the first uniform is listed and sets them.
  int array_base_offset = -1, array_size = -1, second_element_offset = -1, block_index = -1;

  // Depends on the uniforms of a block coming one after another with rising offsets. Take an array
  // of 3 structures with stride 32 at offset 0, with members at 0 and 16. Offset 0 sets the size
  // to 96 and the second element to 32, and 16 is listed as part of the first element. Offsets
  // from 32 up to 95 are dropped, and a member at 96 is past the array and starts anew.
  bool should_list(const uniform_storage& uniform) {
    if (uniform.is_shader_storage && array_size != 0 && uniform.block_index == block_index &&
        uniform.offset >= second_element_offset && uniform.offset < array_base_offset + array_size)
      return false;
    // A new block starts with nothing covered: the offsets of the last one's array are not its own.
    if (uniform.offset >= second_element_offset || uniform.block_index != block_index) {
      array_base_offset = uniform.offset;
      array_size = int(uniform.top_level_array_size * uniform.top_level_array_stride);
      // Without an array stride the size is 0, and -1 makes the next uniform start anew whatever
      // its offset is.
      second_element_offset = array_size ? array_base_offset + int(uniform.top_level_array_stride) : -1;
    }
    block_index = uniform.block_index;
    return true;
  }
};

bool build_resource_list(const context_constants& constants, shader_program& program) {
  shader_program_data& data = *program.data;
  int first = -1, last = -1;
  for (gl_shader_stage stage : gl_shader_stages)
    if (program.linked_shaders[stage]) {
      if (first < 0) first = stage;
      last = stage;
    }
  // With no linked stage the list stays empty, which is not an error.
  if (first < 0) return true;

  seen_set seen;
  // A stage restored without its NIR lists no inputs or outputs.
  const nir_shader* first_shader = program.linked_shaders[first]->program->nir.get();
  // In a program of one stage this is the same shader as the first, and it gives both inputs and
  // outputs.
  const nir_shader* last_shader = program.linked_shaders[last]->program->nir.get();
  if (first_shader && !add_interface_variables(program, seen, *first_shader, nir_var_system_value | nir_var_shader_in,
                                               gl_shader_stage(first), GL_PROGRAM_INPUT))
    return false;
  if (last_shader && !add_interface_variables(program, seen, *last_shader, nir_var_shader_out, gl_shader_stage(last),
                                              GL_PROGRAM_OUTPUT))
    return false;

  if (program.last_vert_program)
    if (linked_transform_feedback* xfb = program.last_vert_program->linked.transform_feedback.get()) {
      for (const transform_feedback_varying& varying : xfb->varyings)
        if (!add_resource(program, seen, GL_TRANSFORM_FEEDBACK_VARYING, &varying, 0)) return false;
      for (unsigned i = 0; i < constants.max_transform_feedback_buffers && i < xfb->buffers.size(); i++)
        if (xfb->active_buffers & (1u << i)) {
          // A buffer's index is its binding. Only active ones are listed: a mask of 0b101 gives
          // buffers 0 and 2.
          xfb->buffers[i].binding = i;
          if (!add_resource(program, seen, GL_TRANSFORM_FEEDBACK_BUFFER, &xfb->buffers[i], 0)) return false;
        }
    }

  buffer_variable_filter filter;
  for (const uniform_storage& uniform : data.uniforms) {
    if (uniform.hidden) {
      // Hidden uniforms are left out, except for subroutine uniforms, which are listed under the
      // interface of their stage instead of GL_UNIFORM.
      if (!glsl_type_strip_arrays(uniform.type)->is_subroutine()) continue;
      for (gl_shader_stage stage : gl_shader_stages)
        if (uniform.opaque[stage].active &&
            !add_resource(program, seen, subroutine_uniform_interface(stage), &uniform, 0))
          return false;
      continue;
    }
    if (!filter.should_list(uniform)) continue;
    const GLenum interface = uniform.is_shader_storage ? GL_BUFFER_VARIABLE : GL_UNIFORM;
    if (!add_resource(program, seen, interface, &uniform, uint8_t(uniform.active_stage_mask))) return false;
  }

  for (const buffer_block& block : data.uniform_blocks)
    if (!add_resource(program, seen, GL_UNIFORM_BLOCK, &block, block.stage_mask)) return false;
  for (const buffer_block& block : data.storage_blocks)
    if (!add_resource(program, seen, GL_SHADER_STORAGE_BLOCK, &block, block.stage_mask)) return false;
  for (const atomic_buffer& buffer : data.atomic_buffers)
    if (!add_resource(program, seen, GL_ATOMIC_COUNTER_BUFFER, &buffer, 0)) return false;

  for (gl_shader_stage stage : gl_shader_stages) {
    if (!(data.linked_stages & shader_stage_bit(stage)) || !program.linked_shaders[stage]) continue;
    for (const subroutine_function& function : program.linked_shaders[stage]->program->linked.subroutine_functions)
      if (!add_resource(program, seen, subroutine_interface(stage), &function, 0)) return false;
  }
  return true;
}

}  // namespace

void link_clear_program_resource_list(shader_program& program) {
  // Clearing alone would keep the capacity, so the vector is also asked to give its memory back.
  program.data->resources.clear();
  program.data->resources.shrink_to_fit();
}

// Without a rebuild the new entries are added behind those already there, such as the ones from
// link_add_packed_varying_resource.
void link_build_program_resource_list(const context_constants& constants, shader_program& program, bool rebuild) {
  return link_step_or_out_of_memory(program, [&] {
    if (rebuild) link_clear_program_resource_list(program);
    // The result can be dropped, because a failure has already put its message in the log and
    // marked the link as failed.
    build_resource_list(constants, program);
  });
}

// Lists a varying under its own name when it is merged into a packed one; the later build skips
// the "packed:" variable that takes its place.
void link_add_packed_varying_resource(shader_program& program, const nir_variable& var, gl_shader_stage stage) {
  // Lives for this call only, so duplicates are not recognised between calls.
  seen_set seen;
  const GLenum interface = var.data.mode == nir_var_shader_out ? GL_PROGRAM_OUTPUT : GL_PROGRAM_INPUT;
  shader_variable_walk walk{program, seen, var, uint8_t(shader_stage_bit(stage)), interface, false};
  // Locations count from the first generic slot, so VARYING_SLOT_VAR0 + 3 is reported as 3,
  // provided that the shader set the location itself.
  add_variable(walk, var.data.location - int(VARYING_SLOT_VAR0), stage);
}

}  // namespace brelind
