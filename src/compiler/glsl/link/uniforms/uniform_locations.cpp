/*
 * Gives uniform storage entries their places in the tables that turn a location into an entry,
 * hands them slots in one shared value array and writes their first values.
 * link_setup_uniform_remap_tables works in passes: explicit locations, then the rest, then
 * subroutine uniforms in the tables of their stages, then hidden ones. One running position deals
 * out the slots, so the array is sized before the first pass and must not grow while entries point
 * into it. Initialisers and bindings come last because they write through those pointers, with a
 * cursor that follows the order in which the entries were listed.
 */
#include "compiler/glsl/link/uniforms/uniform_locations.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "compiler/glsl/link/messages.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"

namespace brelind {

namespace {

constexpr unsigned max_opaque_units = 32;

bool is_subroutine(const uniform_storage& uniform) { return glsl_type_strip_arrays(uniform.type)->is_subroutine(); }

// The stages in which the program has a linked shader, in stage order.
template <typename Visit>
void for_each_linked_stage(shader_program& program, Visit&& visit) {
  for (gl_shader_stage stage : gl_shader_stages)
    if ((program.data->linked_stages & shader_stage_bit(stage)) && program.linked_shaders[stage])
      visit(stage, *program.linked_shaders[stage]->program);
}

// Where a constant initialiser or a binding goes: the storage entries of one variable, in order.
struct initializer_cursor {
  shader_program& program;
  uint32_t boolean_true;
  // An index into shader_program_data::uniforms, not an API location; a negative one yields no
  // entry.
  int location;

  uniform_storage* next() {
    std::vector<uniform_storage>& uniforms = program.data->uniforms;
    if (location < 0 || size_t(location) >= uniforms.size()) return nullptr;
    return &uniforms[size_t(location++)];
  }
};

// Writes one scalar, vector or matrix into 32-bit slots. A 64-bit component takes two of them, so
// column 1 of a matrix with three 64-bit rows starts at slot 1 * 3 * 2 = 6.
void copy_constant_to_storage(constant_value* slots, const nir_constant& constant, const glsl_type* type,
                              uint32_t boolean_true) {
  const unsigned dmul = type->is_64bit() ? 2 : 1;
  if (glsl_type_is_matrix(type)) {
    const glsl_type* column = glsl_matrix_column_type(type);
    for (unsigned c = 0; c < type->matrix_columns && c < constant.elements.size(); c++)
      copy_constant_to_storage(slots + c * type->vector_elements * dmul, *constant.elements[c], column, boolean_true);
    return;
  }
  for (unsigned i = 0; i < type->vector_elements; i++) {
    const nir_const_value value = constant.values[i];
    constant_value* slot = slots + i * dmul;
    switch (type->base_type) {
      case GLSL_TYPE_UINT:
      case GLSL_TYPE_INT:
      case GLSL_TYPE_SAMPLER:
      case GLSL_TYPE_FLOAT: slot->u = value.as_uint32; break;
      case GLSL_TYPE_DOUBLE:
      case GLSL_TYPE_UINT64:
      case GLSL_TYPE_INT64:
        slot[0].u = uint32_t(value.as_uint64);
        slot[1].u = uint32_t(value.as_uint64 >> 32);
        break;
      case GLSL_TYPE_BOOL: slot->u = value.as_bool ? boolean_true : 0; break;
      default: break;
    }
  }
}

// Walks the type in the order in which the storage pass listed it, so that the cursor stays on the
// right entry: structures and outer arrays are opened up, while an innermost array of plain values
// is one entry. For struct { vec4 a; float b[3]; } s[2] the cursor moves four times: a, b, a, b. A
// different split here would shift the values of the members that follow.
void set_uniform_initializer(initializer_cursor& cursor, const glsl_type* type, const nir_constant& constant) {
  if (type->is_struct_or_interface()) {
    for (unsigned i = 0; i < type->length && i < constant.elements.size(); i++)
      set_uniform_initializer(cursor, type->fields()[i].type, *constant.elements[i]);
    return;
  }
  if (type->is_array() && (type->array_element->is_struct_or_interface() || type->array_element->is_array())) {
    for (unsigned i = 0; i < type->length && i < constant.elements.size(); i++)
      set_uniform_initializer(cursor, type->array_element, *constant.elements[i]);
    return;
  }
  uniform_storage* uniform = cursor.next();
  if (!uniform || !uniform->storage) return;
  if (type->is_array()) {
    const glsl_type* element = type->array_element;
    const unsigned stride = element->vector_elements * element->matrix_columns * (element->is_64bit() ? 2 : 1);
    for (unsigned i = 0; i < uniform->array_elements && i < constant.elements.size(); i++)
      copy_constant_to_storage(uniform->storage + i * stride, *constant.elements[i], element, cursor.boolean_true);
    return;
  }
  copy_constant_to_storage(uniform->storage, constant, type, cursor.boolean_true);
  if (type->is_sampler())
    for_each_linked_stage(cursor.program, [&](gl_shader_stage stage, gl_program& prog) {
      const opaque_slot slot = uniform->opaque[stage];
      if (slot.active && slot.index < prog.sampler_units.size())
        prog.sampler_units[slot.index] = uint8_t(uniform->storage[0].u);
    });
}

// Copies n unit numbers, starting with slots[0], to the positions from index on. Bindless records
// are also marked as bound, which raises the stage's flag; other units go into a byte table, cut
// off at its size and at max_opaque_units.
template <typename Record>
void bind_units(std::vector<Record>& bindless, bool& bound_flag, std::span<uint8_t> units, bool is_bindless,
                unsigned index, unsigned n, const constant_value* slots) {
  if (is_bindless) {
    for (unsigned k = index; k < bindless.size() && k < index + n; k++) {
      bindless[k].unit = uint8_t(slots[k - index].u);
      bindless[k].bound = true;
      bound_flag = true;
    }
  } else {
    for (unsigned k = index; k < max_opaque_units && k < units.size() && k < index + n; k++)
      units[k] = uint8_t(slots[k - index].u);
  }
}

// The binding `count` units past `binding`, held to what an int holds: a SPIR-V Binding may name any unit, and those
// past the context's are refused later in the link.
int binding_after(int binding, int64_t count) {
  return int(
      std::clamp<int64_t>(int64_t(binding) + count, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Gives consecutive units to the elements of an opaque uniform. The binding is passed by reference
// so that it runs on from one inner array to the next: sampler2D s[2][3] with binding 4 gets 4, 5,
// 6 for s[0] and 7, 8, 9 for s[1].
void set_opaque_binding(initializer_cursor& cursor, const glsl_type* type, int& binding) {
  if (type->is_array_of_arrays()) {
    for (unsigned i = 0; i < type->length; i++) set_opaque_binding(cursor, type->array_element, binding);
    return;
  }
  uniform_storage* uniform = cursor.next();
  if (!uniform) return;
  const unsigned n = uniform->element_count();
  if (uniform->storage)
    for (unsigned i = 0; i < n; i++) uniform->storage[i].i = binding_after(binding, i);
  binding = binding_after(binding, n);
  if (!uniform->storage) return;

  const glsl_type* bare = glsl_type_strip_arrays(type);
  for_each_linked_stage(cursor.program, [&](gl_shader_stage stage, gl_program& prog) {
    const opaque_slot slot = uniform->opaque[stage];
    if (!slot.active) return;
    if (bare->is_sampler())
      bind_units(prog.linked.bindless_samplers, prog.linked.has_bound_bindless_sampler, prog.sampler_units,
                 uniform->is_bindless, slot.index, n, uniform->storage);
    else if (bare->is_image())
      bind_units(prog.linked.bindless_images, prog.linked.has_bound_bindless_image, prog.linked.image_units,
                 uniform->is_bindless, slot.index, n, uniform->storage);
  });
}

}  // namespace

// A null entry is the only sign of a free location. A table of {A, null, null, B, null} gives the
// ranges {1, 2} and {4, 1}, as start and count.
void collect_free_uniform_locations(shader_program& program) {
  program.free_uniform_locations.clear();
  const uniform_location_table& table = program.uniform_remap_table;
  for (size_t i = 0; i < table.size();) {
    if (table[i]) {
      i++;
      continue;
    }
    const size_t start = i;
    while (i < table.size() && !table[i]) i++;
    program.free_uniform_locations.push_back({unsigned(start), unsigned(i - start)});
  }
}

// The range is taken, not just found: what is handed out leaves the list, so the caller must fill
// those table entries. With n = 2, the range {4, 3} gives 4 and shrinks to {6, 1}; an exact fit is
// erased.
int find_free_uniform_locations(shader_program& program, const uniform_storage& uniform) {
  const unsigned n = uniform.element_count();
  std::vector<uniform_location_range>& ranges = program.free_uniform_locations;
  for (auto range = ranges.begin(); range != ranges.end(); ++range) {
    if (range->count < n) continue;
    const unsigned start = range->start;
    if (range->count == n) {
      ranges.erase(range);
    } else {
      range->start += n;
      range->count -= n;
    }
    return int(start);
  }
  return -1;
}

// The tables hold pointers into shader_program_data::uniforms, so that list must be complete
// before this runs and must not be reallocated afterwards. An array has one table entry per
// element, and these point to the same storage entry.
void link_setup_uniform_remap_tables(const context_constants& constants, shader_program& program) {
  shader_program_data& data = *program.data;
  std::vector<uniform_storage>& uniforms = data.uniforms;
  uniform_location_table& table = program.uniform_remap_table;
  // The entries that live in the program's own table. Subroutine uniforms have a table per stage,
  // and hidden uniforms and storage block members get no location here.
  const auto plain = [](const uniform_storage& uniform) {
    return !uniform.hidden && !uniform.is_shader_storage && !is_subroutine(uniform);
  };

  // A subroutine uniform has its slots once for each stage in which it is active.
  size_t needed = 0;
  // These conditions must match the passes below: a uniform that takes slots there without being
  // counted here could push the position past the end of the array.
  for (const uniform_storage& uniform : uniforms) {
    const size_t size = size_t(glsl_type_component_slots(uniform.type)) * uniform.element_count();
    if (is_subroutine(uniform))
      for_each_linked_stage(program, [&](gl_shader_stage stage, gl_program&) {
        if (uniform.opaque[stage].active) needed += size;
      });
    else if (uniform.hidden || (plain(uniform) && uniform.block_index == -1 &&
                                (uniform.remap_location != UNMAPPED_UNIFORM_LOCATION || !uniform.builtin)))
      needed += size;
  }
  try {
    if (data.uniform_data_slots.size() < needed) data.uniform_data_slots.resize(needed);
    data.uniform_data_defaults.assign(data.uniform_data_slots.size(), constant_value{});
  } catch (const std::bad_alloc&) {
    linker_error_message(program, "Out of memory during linking.\n");
    return;
  }
  constant_value* slots = data.uniform_data_slots.data();
  unsigned position = 0;
  unsigned total = program.num_explicit_uniform_locations;

  // Explicit locations go first, so that the others can only take what these leave. Growing the
  // table fills the gaps with null, which marks them free.
  for (uniform_storage& uniform : uniforms) {
    if (!plain(uniform) || uniform.remap_location == UNMAPPED_UNIFORM_LOCATION) continue;
    const unsigned n = uniform.element_count();
    if (table.size() < uniform.remap_location + n) table.resize(uniform.remap_location + n, nullptr);
    uniform.storage = slots + position;
    for (unsigned j = 0; j < n; j++) table[uniform.remap_location + j] = &uniform;
    position += glsl_type_component_slots(uniform.type) * n;
  }

  // Must follow the explicit pass, whose entries decide what is free. A GLSL program uses the
  // ranges already in the program.
  if (data.spirv) collect_free_uniform_locations(program);

  // Members of uniform blocks take table entries too, but their values live in buffers, so they
  // get no slots and do not count towards the limit.
  for (uniform_storage& uniform : uniforms) {
    if (!plain(uniform) || uniform.builtin || uniform.remap_location != UNMAPPED_UNIFORM_LOCATION) continue;
    const unsigned n = uniform.element_count();
    const bool default_block = uniform.block_index == -1;
    if (default_block) total += n;
    int location = find_free_uniform_locations(program, uniform);
    if (location < 0) {
      location = int(table.size());
      table.resize(table.size() + n, nullptr);
    }
    uniform.remap_location = unsigned(location);
    for (unsigned j = 0; j < n; j++) table[unsigned(location) + j] = &uniform;
    if (default_block) {
      uniform.storage = slots + position;
      position += glsl_type_component_slots(uniform.type) * n;
    }
  }

  if (total > constants.max_uniform_locations)
    linker_error_message(program, "count of uniform locations > MAX_UNIFORM_LOCATIONS(%u > %u)", total,
                         constants.max_uniform_locations);

  // A subroutine uniform keeps its explicit location in the tables of the stages that use it. Its
  // storage points at the first stage's slots, while the position moves on once per stage, as
  // counted above.
  for (uniform_storage& uniform : uniforms) {
    if (!is_subroutine(uniform) || uniform.remap_location == UNMAPPED_UNIFORM_LOCATION) continue;
    const unsigned n = uniform.element_count();
    uniform.storage = slots + position;
    for_each_linked_stage(program, [&](gl_shader_stage stage, gl_program& prog) {
      if (!uniform.opaque[stage].active) return;
      uniform_location_table& remap = prog.linked.subroutine_uniform_remap_table;
      if (remap.size() < uniform.remap_location + n) remap.resize(uniform.remap_location + n, nullptr);
      for (unsigned j = 0; j < n; j++) remap[uniform.remap_location + j] = &uniform;
      position += glsl_type_component_slots(uniform.type) * n;
    });
  }

  for (uniform_storage& uniform : uniforms) {
    if (!is_subroutine(uniform) || uniform.remap_location != UNMAPPED_UNIFORM_LOCATION) continue;
    const unsigned n = uniform.element_count();
    uniform.storage = slots + position;
    for_each_linked_stage(program, [&](gl_shader_stage stage, gl_program& prog) {
      if (!uniform.opaque[stage].active) return;
      uniform_location_table& remap = prog.linked.subroutine_uniform_remap_table;
      const unsigned first = unsigned(remap.size());
      // The remap location of the last stage that lists it remains.
      uniform.remap_location = first;
      remap.resize(first + n, &uniform);
      position += glsl_type_component_slots(uniform.type) * n;
    });
  }

  // Hidden uniforms need slots for their values, but get no location and so no table entry.
  for (uniform_storage& uniform : uniforms) {
    if (!uniform.hidden || is_subroutine(uniform)) continue;
    uniform.storage = slots + position;
    position += glsl_type_component_slots(uniform.type) * uniform.element_count();
  }

  link_set_uniform_initializers(constants, program);
}

// Relies on the locations of variables outside blocks being storage indices by now. A uniform that
// several stages initialise is written once per stage, and the last write stands.
void link_set_uniform_initializers(const context_constants& constants, shader_program& program) {
  for_each_linked_stage(program, [&](gl_shader_stage, gl_program& prog) {
    for (nir_variable& var :
         prog.nir->variables_of(nir_var_uniform | nir_var_image | nir_var_mem_ubo | nir_var_mem_ssbo)) {
      initializer_cursor cursor{program, constants.uniform_boolean_true, var.data.location};
      if (var.constant_initializer) {
        set_uniform_initializer(cursor, var.type, *var.constant_initializer);
      } else if (var.data.explicit_binding && !var.interface_type) {
        // The binding of a block variable is not a texture or image unit, so only variables
        // outside interfaces get here. An initialiser takes precedence over a binding.
        const glsl_type* bare = glsl_type_strip_arrays(var.type);
        if (!bare->is_sampler() && !bare->is_image()) continue;
        int binding = int(var.data.binding);
        set_opaque_binding(cursor, var.type, binding);
      }
    }
  });
  shader_program_data& data = *program.data;
  // Taken after the last stage has written, so the defaults hold initialisers and units as well as
  // zeros.
  data.uniform_data_defaults = data.uniform_data_slots;
}

}  // namespace brelind
