/*
 * Turns the transform feedback requests of a program into a layout of buffers, offsets and output
 * registers. Requests come from API names or xfb qualifiers, become declarations, and are matched
 * by name against candidates generated from the producer's outputs. Matching can add variables to
 * the varying match list, so it must run before locations are assigned; placing needs the final
 * locations, and recording needs the placed declarations. Declarations hold pointers into the
 * candidate table, which must outlive them and keep its entries in place. A second path builds the
 * same record from NIR's own gathered information.
 */
#include "compiler/glsl/link/varyings/transform_feedback.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <memory>
#include <string>

#include "compiler/glsl/link/memory_failure.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/glsl/link/resource_list.h"
#include "compiler/glsl/link/varyings/match_list.h"
#include "compiler/glsl/link/varyings/packing.h"
#include "compiler/glsl/link/varyings/transform_feedback_decls.h"
#include "compiler/nir/analysis/gather_xfb.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/nir/core/xfb_description.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/extensions.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/shader_slots.h"

namespace brelind {

namespace {

constexpr char lowered_clip_distance_name[] = "gl_ClipDistanceVORL";
constexpr unsigned xfb_buffer_unset = 3;       // all ones in the two bits of the field
constexpr uint16_t xfb_stride_unset = 0xffff;  // likewise

// The last stage before the rasteriser; null without one.
linked_shader* last_vertex_stage(shader_program& program, bool include_tess_ctrl) {
  for (gl_shader_stage stage : {VORL_SHADER_GEOMETRY, VORL_SHADER_TESS_EVAL, VORL_SHADER_TESS_CTRL, VORL_SHADER_VERTEX})
    if ((include_tess_ctrl || stage != VORL_SHADER_TESS_CTRL) && program.linked_shaders[stage])
      return program.linked_shaders[stage].get();
  return nullptr;
}

bool is_64bit_gl_type(GLenum type) {
  switch (type) {
    case GL_DOUBLE:
    case GL_DOUBLE_VEC2:
    case GL_DOUBLE_VEC3:
    case GL_DOUBLE_VEC4:
    case GL_DOUBLE_MAT2:
    case GL_DOUBLE_MAT3:
    case GL_DOUBLE_MAT4:
    case GL_DOUBLE_MAT2x3:
    case GL_DOUBLE_MAT2x4:
    case GL_DOUBLE_MAT3x2:
    case GL_DOUBLE_MAT3x4:
    case GL_DOUBLE_MAT4x2:
    case GL_DOUBLE_MAT4x3:
    case GL_INT64_ARB:
    case GL_INT64_VEC2_ARB:
    case GL_INT64_VEC3_ARB:
    case GL_INT64_VEC4_ARB:
    case GL_UNSIGNED_INT64_ARB:
    case GL_UNSIGNED_INT64_VEC2_ARB:
    case GL_UNSIGNED_INT64_VEC3_ARB:
    case GL_UNSIGNED_INT64_VEC4_ARB: return true;
    default: return false;
  }
}

// Counts 32-bit components: a dvec3[2] gives 3 * 1 * 2 * 2 = 12. For a lowered clip or cull
// distance, size already counts single floats, so the vector width of the lowered array must not
// multiply it again.
unsigned component_count(const xfb_decl& decl) {
  if (decl.lowered_builtin != xfb_lowered_builtin::none) return decl.size;
  return decl.vector_elements * decl.matrix_columns * decl.size * (is_64bit_gl_type(decl.type) ? 2 : 1);
}

bool is_user_location(const nir_variable& var) {
  return var.data.explicit_location && var.data.location >= int(VARYING_SLOT_VAR0);
}

// The block that a member of a named interface block came from.
const glsl_type* named_block(const nir_variable& var) {
  return var.interface_type && var.data.from_named_ifc_block ? glsl_type_strip_arrays(var.interface_type) : nullptr;
}

const glsl_field_record* block_member(const nir_variable& var) {
  const glsl_type* block = named_block(var);
  if (!block) return nullptr;
  const int index = glsl_struct_field_index(block, var.name ? var.name : "");
  return index < 0 ? nullptr : glsl_struct_field_at(block, unsigned(index));
}

// An array of scalars, vectors or matrices is captured under one name, while an array of
// structures, blocks or arrays needs a name for each element. A float[3] called a stays a; a
// float[2][3] becomes a[0] and a[1].
bool needs_element_walk(const glsl_type* type) {
  if (!type->is_array()) return false;
  const glsl_type* element = type->array_element;
  return glsl_type_strip_arrays(element)->is_struct_or_interface() || element->is_array();
}

// Expands one qualified output into the names that an application would list to capture it. With
// member set, only that field of the block is followed: if member s of block B is a structure with
// a float a and a float array b, the names are B.s.a and B.s.b.
void qualifier_varying_names(const glsl_type* type, std::string name, const glsl_field_record* member,
                             std::vector<std::string>& names) {
  if (type->is_interface() && member) {
    qualifier_varying_names(member->type, name + "." + member->name, nullptr, names);
  } else if (type->is_struct()) {
    for (const glsl_field_record& field : type->fields())
      qualifier_varying_names(field.type, name + "." + field.name, nullptr, names);
  } else if (needs_element_walk(type)) {
    for (unsigned i = 0; i < type->length; i++)
      qualifier_varying_names(type->array_element, name + "[" + std::to_string(i) + "]", member, names);
  } else {
    names.push_back(std::move(name));
  }
}

bool decl_init(xfb_decl& decl, const context_extensions& extensions, std::string_view name, bool compact_arrays) {
  decl = {};
  decl.orig_name = std::string(name);
  if (extensions.has(gl_extension::ARB_transform_feedback3)) {
    if (name == "gl_NextBuffer") {
      decl.next_buffer_separator = true;
      return true;
    }
    for (unsigned n = 1; n <= 4; n++)
      if (name == "gl_SkipComponents" + std::to_string(n)) {
        decl.skip_components = n;
        return true;
      }
  }
  if (std::optional<resource_subscript> subscript = parse_resource_name_subscript(name)) {
    decl.var_name = std::string(subscript->base);
    decl.is_subscripted = true;
    decl.array_subscript = subscript->index;
  } else {
    decl.var_name = decl.orig_name;
  }
  if (!compact_arrays) {
    if (decl.var_name == "gl_ClipDistance") decl.lowered_builtin = xfb_lowered_builtin::clip_distance;
    if (decl.var_name == "gl_CullDistance") decl.lowered_builtin = xfb_lowered_builtin::cull_distance;
  }
  return true;
}

// Walks one output and adds a candidate for each piece that can be captured by name. Two running
// counts are kept because the layouts differ: varying_floats is the position within the varying
// slots, xfb_floats the position within the feedback buffer. In a structure of a float and a vec3
// with a user location, the vec3 is at varying 4, in a new slot, but at xfb 1.
struct candidate_walk {
  xfb_candidate_table& candidates;
  nir_variable& toplevel;
  unsigned varying_floats = 0, xfb_floats = 0;

  // All levels share one name buffer. Each cuts it back to its own length before adding the next
  // suffix, and on return it is as the caller left it.
  void generate(std::string& name, const glsl_type* type, const glsl_field_record* member) {
    const size_t length = name.size();
    if (type->is_interface() && member) {
      name += "." + std::string(member->name);
      generate(name, member->type, nullptr);
    } else if (type->is_struct_or_interface()) {
      for (const glsl_field_record& field : type->fields()) {
        name.resize(length);
        name += "." + std::string(field.name);
        generate(name, field.type, nullptr);
      }
    } else if (needs_element_walk(type)) {
      for (unsigned i = 0; i < type->length; i++) {
        name.resize(length);
        name += "[" + std::to_string(i) + "]";
        generate(name, type->array_element, member);
      }
    } else {
      // 64-bit pieces start on an even component in both counts, so 3 is rounded up to 4 while 4
      // stays.
      if (glsl_type_strip_arrays(type)->is_64bit()) {
        varying_floats = (varying_floats + 1) & ~1u;
        xfb_floats = (xfb_floats + 1) & ~1u;
      }
      candidates[name] = {.toplevel_var = &toplevel,
                          .type = type,
                          .struct_offset_floats = varying_floats,
                          .xfb_offset_floats = xfb_floats};
      const unsigned components = glsl_type_component_slots(type);
      varying_floats +=
          is_user_location(toplevel) ? 4 * glsl_type_count_location_slots(type, false, false) : components;
      xfb_floats += components;
    }
    name.resize(length);
  }
};

// Selects, by the declaration's name, the piece of the variable that it captures.
nir_deref_instr* build_name_deref(nir_builder& b, nir_variable& toplevel, std::string_view name,
                                  const glsl_type*& type) {
  // The text before the first '.' or '[' is the variable itself, so the walk starts after it. For
  // s.a[2] it selects field a, then element 2, and type ends as the type of that element. Null is
  // returned for an unknown field, a missing bracket or an index that does not start with a
  // number.
  size_t position = name.find_first_of(".[");
  nir_deref_instr* deref = b.deref_var(&toplevel);
  type = toplevel.type;
  while (position != std::string_view::npos && position < name.size()) {
    if (name[position] == '.') {
      const size_t end = name.find_first_of(".[", position + 1);
      const std::string_view field =
          name.substr(position + 1, end == std::string_view::npos ? end : end - position - 1);
      const int index = glsl_struct_field_index(type, field);
      if (index < 0) return nullptr;
      deref = b.deref_struct(deref, unsigned(index));
      type = glsl_struct_field_type_at(type, unsigned(index));
      position = end;
    } else {
      const size_t close = name.find(']', position);
      if (close == std::string_view::npos) return nullptr;
      unsigned index = 0;
      const std::string_view digits = name.substr(position + 1, close - position - 1);
      if (std::from_chars(digits.data(), digits.data() + digits.size(), index).ec != std::errc{}) return nullptr;
      deref = b.deref_array(deref, nir_operand(int64_t(index)));
      type = glsl_type_strip_arrays(type);
      position = close + 1;
    }
  }
  return deref;
}

// NIR loads and stores scalars and vectors, so a matrix is copied column by column.
void copy_value(nir_builder& b, nir_deref_instr* destination, nir_deref_instr* source, const glsl_type* type) {
  if (glsl_type_is_matrix(type)) {
    for (unsigned c = 0; c < type->matrix_columns; c++)
      b.store(b.deref_array(destination, nir_operand(int64_t(c))),
              b.load(b.deref_array(source, nir_operand(int64_t(c)))));
    return;
  }
  b.store(destination, b.load(source));
}

// A captured built-in that the driver alters is captured from a copy made where the shader's values leave it.
nir_variable* lower_varying_copy(nir_shader& shader, const std::string& name, nir_variable& toplevel) {
  nir_function_impl* impl = nir_entrypoint_impl(&shader);
  if (!impl) return nullptr;
  const glsl_type* type = nullptr;
  {
    // The name is resolved once just to learn its type, so that a name that selects nothing
    // returns before a variable has been created.
    nir_builder probe(impl, nir_before_impl(impl));
    if (!build_name_deref(probe, toplevel, name, type)) return nullptr;
  }
  std::string copy_name = name;
  // The copy's name contains characters that GLSL identifiers cannot, so it does not clash with a
  // variable declared in the shader: s.a[2] becomes s_a@2@-xfb.
  for (char& c : copy_name) c = c == '.' ? '_' : c == '[' || c == ']' ? '@' : c;
  copy_name += "-xfb";
  nir_variable* copy = nir_variable_create(&shader, nir_var_shader_out, type, copy_name.c_str());
  // With location -1 the copy counts as unplaced, so varying_match_list_add does not skip it.
  copy->data.location = -1;
  copy->data.xfb_buffer = xfb_buffer_unset;
  copy->data.xfb_stride = xfb_stride_unset;
  // record_output emits registers only for variables marked assigned; without this the capture
  // would be left out.
  copy->data.assigned = true;

  // Each copying point builds its own derefs, as those made at one exit need not dominate another.
  const auto emit_copy = [&](nir_cursor at) {
    nir_builder b(impl, at);
    const glsl_type* piece = nullptr;
    if (nir_deref_instr* source = build_name_deref(b, toplevel, name, piece))
      copy_value(b, b.deref_var(copy), source, piece);
  };
  if (shader.info.stage == VORL_SHADER_GEOMETRY) {
    for (nir_intrinsic_instr& intrin : impl->each<nir_intrinsic_instr>())
      if (intrin.intrinsic == nir_intrinsic_emit_vertex) emit_copy(nir_before_instr(&intrin));
  } else {
    std::vector<nir_block*> exits;
    for (nir_block& block : impl->blocks())
      if (block.ends_in(nir_jump_return) || block.ends_in(nir_jump_halt)) exits.push_back(&block);
    for (nir_block* block : exits) emit_copy(nir_before_instr(block->jump()));
    if (!impl->last_block()->jump()) emit_copy(nir_after_block(impl->last_block()));
  }
  return copy;
}

struct used_components {
  std::vector<bool> bits;

  bool claim(unsigned first, unsigned count, unsigned limit) {
    if (bits.empty()) bits.assign(limit, false);
    // The whole range is tested before a bit is set, so a refused claim takes nothing. Components
    // at or beyond the limit are neither tested nor marked.
    for (unsigned i = first; i < first + count; i++)
      if (i < bits.size() && bits[i]) return false;
    for (unsigned i = first; i < first + count && i < bits.size(); i++) bits[i] = true;
    return true;
  }
};

// Carries the state of each buffer from one record_output call to the next, so one recorder must
// see the declarations of a program in order. Without qualifiers, a buffer's stride doubles as its
// next free position.
struct xfb_recorder {
  const context_constants& constants;
  shader_program& program;
  linked_transform_feedback& record;
  bool has_qualifiers;
  std::array<used_components, MAX_FEEDBACK_BUFFERS> used{};
  std::array<bool, MAX_FEEDBACK_BUFFERS> explicit_stride{};
  std::array<unsigned, MAX_FEEDBACK_BUFFERS> alignment{1, 1, 1, 1};

  bool record_output(const xfb_decl& decl, unsigned buffer, unsigned buffer_index);
};

// Appends one declaration to the record, with positions counted in 32-bit components: one varying
// entry for the declaration and an output entry for each register it reads. A failure can leave
// the record half filled, and xfb_record then drops it.
bool xfb_recorder::record_output(const xfb_decl& decl, unsigned buffer, unsigned buffer_index) {
  transform_feedback_buffer& target = record.buffers[buffer];
  transform_feedback_varying varying;
  if (decl.skip_components) {
    target.stride += decl.skip_components;
    varying.size = int(decl.skip_components);
  } else if (decl.next_buffer_separator) {
    varying.size = 0;
  } else if (!decl.matched_candidate) {
    return linker_error_message(program, "Transform feedback varying %s undeclared.", decl.orig_name.c_str());
  } else {
    unsigned xfb_offset = has_qualifiers ? decl.offset / 4 : target.stride;
    varying.offset = int(xfb_offset * 4);
    unsigned n = component_count(decl);
    const unsigned limit = constants.max_transform_feedback_interleaved_components;
    if ((program.xfb_buffer_mode == GL_INTERLEAVED_ATTRIBS || has_qualifiers) && xfb_offset + n > limit)
      return linker_error_message(program,
                                  "The MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS limit has been exceeded.");
    if (!used[buffer].claim(xfb_offset, n, limit))
      return linker_error_message(program, "variable '%s', xfb_offset (%d) is causing aliasing.",
                                  decl.orig_name.c_str(), int(xfb_offset * 4));

    const bool wide = is_64bit_gl_type(decl.type);
    const unsigned type_components = decl.vector_elements * (wide ? 2 : 1);
    unsigned remaining = type_components;
    unsigned location = unsigned(decl.location), component = decl.location_frac;
    const nir_variable* var = decl.matched_candidate->toplevel_var;
    const bool user_location = is_user_location(*var);
    while (n > 0) {
      unsigned piece;
      // With a user location each array element or column starts a new slot, so a piece stops at
      // the end of its vector: a vec3[2] gives 3 and 3, a dvec3 gives 4 and 2. Other outputs are
      // packed tightly: 6 components from component 2 give 2 and 4.
      if (user_location) {
        piece = std::min({n, remaining, 4u});
        remaining -= piece;
        if (remaining == 0) remaining = type_components;
      } else {
        piece = std::min(n, 4 - component);
      }
      // A variable that is not marked assigned records no register, but its components still take
      // up room in the buffer.
      if (var->data.assigned)
        record.outputs.push_back({.output_register = location,
                                  .output_buffer = buffer,
                                  .num_components = piece,
                                  .stream = decl.stream,
                                  .dst_offset = xfb_offset,
                                  .component_offset = component});
      xfb_offset += piece;
      n -= piece;
      location++;
      component = 0;
    }
    target.stream = decl.stream;

    // An explicit stride is a fixed limit that captures are checked against. It is held in
    // components, so an odd one is not a multiple of 8 bytes.
    if (explicit_stride[buffer]) {
      if (wide && target.stride % 2)
        return linker_error_message(program,
                                    "invalid qualifier xfb_stride=%d must be a multiple of 8 as its applied to a type "
                                    "that is or contains a double.",
                                    int(target.stride * 4));
      if (xfb_offset > target.stride)
        return linker_error_message(program, "xfb_offset (%d) overflows xfb_stride (%d) for buffer (%d)",
                                    int(xfb_offset * 4), int(target.stride * 4), int(buffer));
    } else if (has_qualifiers) {
      // Once a 64-bit value has been captured, the buffer keeps an alignment of 2, so an end at
      // component 5 gives a stride of 6. Declarations come sorted by offset and may not overlap,
      // so the last end is the greatest.
      alignment[buffer] = std::max(alignment[buffer], wide ? 2u : 1u);
      target.stride = (xfb_offset + alignment[buffer] - 1) / alignment[buffer] * alignment[buffer];
    } else {
      target.stride = xfb_offset;
    }
  }

  varying.name = resource_name(decl.orig_name);
  varying.type = GLenum16(decl.type);
  varying.buffer_index = int(buffer_index);
  if (!decl.skip_components && !decl.next_buffer_separator) varying.size = int(decl.size);
  record.varyings.push_back(std::move(varying));
  target.num_varyings++;
  return true;
}

}  // namespace

std::vector<int> xfb_declarations::captured_locations() const {
  std::vector<int> locations;
  for (const xfb_decl& decl : decls)
    if (decl.names_varying() && decl.matched_candidate)
      locations.push_back(decl.matched_candidate->toplevel_var->data.location);
  return locations;
}

// Builds the list of declarations from the last vertex processing stage. Qualifiers in the shader
// take precedence: names given through the API are used only when there are none. The list keeps
// the order of the names, which sets the buffer layout when there are no qualifiers.
bool xfb_collect_declarations(const context_constants& constants, const context_extensions& extensions,
                              shader_program& program, gl_shader_stage first_stage, xfb_declarations& out) {
  linked_shader* stage = nullptr;
  for (gl_shader_stage s : {VORL_SHADER_GEOMETRY, VORL_SHADER_TESS_EVAL, VORL_SHADER_TESS_CTRL, VORL_SHADER_VERTEX})
    if (program.linked_shaders[s]) {
      stage = program.linked_shaders[s].get();
      break;
    }

  bool has_qualifiers = false, compact_arrays = false;
  std::vector<std::string> names;
  if (stage) {
    nir_shader& shader = *stage->program->nir;
    compact_arrays = shader.options->compact_clip_distances;
    has_qualifiers = std::any_of(program.xfb_buffer_stride.begin(), program.xfb_buffer_stride.end(),
                                 [](unsigned stride) { return stride != 0; });
    // A buffer or stride qualifier alone switches to qualifier mode, but in that mode only outputs
    // with an explicit offset are captured, so a second pass collects those.
    for (nir_variable& var : shader.variables_of(nir_var_shader_out))
      if (var.data.explicit_xfb_buffer || var.data.explicit_xfb_stride || var.data.explicit_offset)
        has_qualifiers = true;
    for (nir_variable& var : shader.variables_of(nir_var_shader_out)) {
      if (!var.data.explicit_offset) continue;
      if (const glsl_type* block = named_block(var))
        qualifier_varying_names(var.interface_type, block->name, block_member(var), names);
      else
        qualifier_varying_names(var.type, var.name ? var.name : "", nullptr, names);
    }
  }
  if (!has_qualifiers) names = program.xfb_varying_names;
  out.has_qualifiers = has_qualifiers;

  if (!names.empty() && first_stage >= VORL_SHADER_FRAGMENT)
    return linker_error_message(
        program,
        "Transform feedback varyings specified, but no vertex, tessellation, or geometry shader "
        "is present.\n");

  out.decls.resize(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    xfb_decl& decl = out.decls[i];
    decl_init(decl, extensions, names[i], compact_arrays);
    if (!decl.names_varying()) continue;
    for (size_t j = 0; j < i; j++) {
      const xfb_decl& earlier = out.decls[j];
      if (earlier.names_varying() && earlier.var_name == decl.var_name &&
          earlier.is_subscripted == decl.is_subscripted &&
          (!decl.is_subscripted || earlier.array_subscript == decl.array_subscript))
        return linker_error_message(program, "Transform feedback varying %s specified more than once.",
                                    decl.orig_name.c_str());
    }
  }
  return true;
}

// Adds the candidates of one output. A member of a named block is listed under the block's name:
// color in block Out becomes Out.color, or Out[0].color and Out[1].color for an array of two
// blocks. Other outputs start from their own name.
void xfb_generate_candidates(xfb_candidate_table& candidates, nir_variable& output, gl_shader_stage producer_stage) {
  const glsl_type* block = named_block(output);
  const glsl_type* type = block ? output.interface_type : output.type;
  if (!output.data.patch && producer_stage == VORL_SHADER_TESS_CTRL && type->is_array()) type = type->array_element;
  const glsl_field_record* member = block_member(output);

  std::string name = output.name ? output.name : "";
  const glsl_type* bare = glsl_type_strip_arrays(type);
  if (bare->is_struct() || type->is_array_of_arrays()) {
    type = output.type;
  } else if (bare->is_interface()) {
    name = bare->name;
  }
  candidate_walk walk{candidates, output};
  walk.generate(name, type, member);
}

// Ties each declaration to a candidate and arranges for a captured variable to be placed even if
// the next stage does not read it.
bool xfb_match_declarations(const context_constants& constants, shader_program& program, xfb_declarations& decls,
                            xfb_candidate_table& candidates, varying_match_list& matches, linked_shader& producer,
                            const varying_consumer_inputs* inputs) {
  const bool has_consumer = matches.consumer_stage != VORL_SHADER_NONE;
  const uint64_t copied_builtins = constants.compiler_options[producer.stage].xfb_copied_builtin_outputs;
  for (xfb_decl& decl : decls.decls) {
    if (!decl.names_varying()) continue;
    // Clip and cull distances share one lowered array, so both are looked up under its name.
    const std::string key =
        decl.lowered_builtin != xfb_lowered_builtin::none ? lowered_clip_distance_name : decl.var_name;
    auto found = candidates.find(key);
    if (found == candidates.end())
      return linker_error_message(program, "Transform feedback varying %s undeclared.", decl.orig_name.c_str());
    xfb_candidate* candidate = &found->second;
    nir_variable& toplevel = *candidate->toplevel_var;

    const int location = toplevel.data.location;
    // Two cases are captured from a copy: a single array element while disable_xfb_packing is set,
    // and a built-in that the driver lists in xfb_copied_builtin_outputs when no stage or the
    // fragment stage follows. The location is checked to lie between 0 and VARYING_SLOT_VAR0
    // before it serves as a shift count.
    const bool lowered =
        (matches.disable_xfb_packing && decl.is_subscripted) ||
        (toplevel.data.explicit_location && location >= 0 && location < int(VARYING_SLOT_VAR0) &&
         (!has_consumer || matches.consumer_stage == VORL_SHADER_FRAGMENT) && (copied_builtins >> location & 1));
    if (lowered) {
      nir_variable* copy = lower_varying_copy(*producer.program->nir, decl.orig_name, toplevel);
      if (!copy) return false;
      // The copy is itself the selected element, so the subscript is cleared below. Earlier
      // declarations already point into the table, and this insertion must leave their entries
      // where they are.
      candidate = &(candidates[copy->name] = {.toplevel_var = copy, .type = copy->type});
      decl.is_subscripted = false;
      decl.array_subscript = 0;
    }
    decl.matched_candidate = candidate;

    nir_variable& captured = *candidate->toplevel_var;
    captured.data.is_xfb = true;
    captured.data.always_active_io = true;
    nir_variable* input = inputs ? varying_find_matching_input(captured, *inputs) : nullptr;
    // varying_needs_packing reads is_xfb, so the input gets the same flag; otherwise the two
    // stages could decide differently about packing one varying.
    if (input) {
      input->data.is_xfb = true;
      input->data.always_active_io = true;
    }
    const bool separable_without_consumer = program.separable && !has_consumer;
    // An output without a matching input joins the match list alone, since no consumer would cause
    // it to be placed. is_xfb_only also keeps a variable with several captured pieces from being
    // added again.
    if (lowered || (!input && !separable_without_consumer && producer.stage != VORL_SHADER_TESS_CTRL &&
                    !captured.data.is_xfb_only)) {
      captured.data.is_xfb_only = true;
      varying_match_list_add(matches, &captured, nullptr);
    }
  }
  return true;
}

// Must run after locations are assigned and before packing, because packing turns the captured
// variable into a temporary and a packed output takes over its place.
void xfb_remember_initial_locations(xfb_declarations& decls) {
  for (xfb_decl& decl : decls.decls)
    if (decl.names_varying() && decl.matched_candidate) {
      decl.matched_candidate->initial_location = decl.matched_candidate->toplevel_var->data.location;
      decl.matched_candidate->initial_location_frac = decl.matched_candidate->toplevel_var->data.component;
    }
}

// Finds the output that now stands where the captured variable did and redirects the candidate to
// it; when none does, the candidate keeps its variable. Setting initial_location to -1 marks the
// candidate as done, so declarations that share it do not search again.
void xfb_find_placed_variables(xfb_declarations& decls, nir_shader& producer) {
  for (xfb_decl& decl : decls.decls) {
    xfb_candidate* candidate = decl.matched_candidate;
    if (!decl.names_varying() || !candidate || candidate->initial_location == -1) continue;
    for (nir_variable& var : producer.variables_of(nir_var_shader_out))
      if (var.data.location == candidate->initial_location &&
          int(var.data.component) == candidate->initial_location_frac) {
        candidate->toplevel_var = &var;
        candidate->initial_location = -1;
        break;
      }
  }
}

// Works out the register, type, size and buffer offset of each declaration from the final location
// of its variable.
bool xfb_place_declarations(const context_constants& constants, shader_program& program, xfb_declarations& decls,
                            const varying_match_list& matches) {
  const shader_info* last_info =
      program.last_vert_program && program.last_vert_program->nir ? &program.last_vert_program->nir->info : nullptr;
  for (xfb_decl& decl : decls.decls) {
    if (!decl.names_varying() || !decl.matched_candidate) continue;
    const xfb_candidate& candidate = *decl.matched_candidate;
    const nir_variable& var = *candidate.toplevel_var;
    // fine counts components from slot 0: a piece 5 components into a variable at component 1 of
    // slot L lies at 4L + 6, which is component 2 of slot L + 1.
    unsigned fine = 4 * unsigned(var.data.location) + var.data.component + candidate.struct_offset_floats;
    const glsl_type* type = candidate.type;
    const unsigned dmul = glsl_type_strip_arrays(type)->is_64bit() ? 2 : 1;
    const bool builtin = decl.lowered_builtin != xfb_lowered_builtin::none;

    if (type->is_array()) {
      const glsl_type* element = type->array_element;
      decl.matrix_columns = element->matrix_columns;
      decl.vector_elements = element->vector_elements;
      unsigned actual_size = type->length;
      if (decl.lowered_builtin == xfb_lowered_builtin::clip_distance)
        actual_size = last_info ? last_info->clip_distance_array_size : 0;
      else if (decl.lowered_builtin == xfb_lowered_builtin::cull_distance)
        actual_size = last_info ? last_info->cull_distance_array_size : 0;

      if (decl.is_subscripted) {
        if (decl.array_subscript >= actual_size)
          return linker_error_message(program, "Transform feedback varying %s has index %i, but the array size is %u.",
                                      decl.orig_name.c_str(), int(decl.array_subscript), actual_size);
        const std::string_view name = var.name ? var.name : "";
        const bool packed = varying_needs_packing(
                                matches.producer_stage, var,
                                {matches.disable_varying_packing, matches.disable_xfb_packing, matches.xfb_enabled}) ||
                            name == "gl_ClipDistance" || name == "gl_CullDistance" || name == "gl_TessLevelInner" ||
                            name == "gl_TessLevelOuter";
        // Packed elements follow each other directly, while others start a slot each: in a vec3
        // array, element 2 lies 6 components in when packed and 8 when not. Lowered distances are
        // single floats.
        const unsigned element_size =
            builtin ? 1 : (packed ? element->vector_elements : 4) * element->matrix_columns * dmul;
        fine += element_size * decl.array_subscript;
        decl.size = 1;
      } else {
        decl.size = actual_size;
      }
      // A captured cull distance lies after the clip distances in the combined array.
      if (decl.lowered_builtin == xfb_lowered_builtin::cull_distance && last_info)
        fine += last_info->clip_distance_array_size;
      decl.type = builtin ? GL_FLOAT : element->gl_type;
    } else {
      if (decl.is_subscripted)
        return linker_error_message(program, "Transform feedback varying %s requested, but %s is not an array.",
                                    decl.orig_name.c_str(), decl.var_name.c_str());
      decl.size = 1;
      decl.vector_elements = type->vector_elements;
      decl.matrix_columns = type->matrix_columns;
      decl.type = type->gl_type;
    }
    decl.location = int(fine / 4);
    decl.location_frac = fine % 4;

    if (program.xfb_buffer_mode == GL_SEPARATE_ATTRIBS &&
        component_count(decl) > constants.max_transform_feedback_separate_components)
      return linker_error_message(program,
                                  "Transform feedback varying %s exceeds MAX_TRANSFORM_FEEDBACK_SEPARATE_COMPONENTS.",
                                  decl.orig_name.c_str());
    decl.stream = varying_stream(var);
    decl.buffer = var.data.xfb_buffer;
    decl.offset = var.data.offset + (decl.array_subscript * dmul + candidate.xfb_offset_floats) * 4;
  }
  return true;
}

// Lays out the placed declarations in their buffers and attaches the record to the last vertex
// program. On an error that program keeps the record it had. Without such a program there is
// nothing to do.
bool xfb_record(const context_constants& constants, shader_program& program, xfb_declarations& decls) {
  if (!program.last_vert_program) return true;
  auto record = std::make_unique<linked_transform_feedback>();
  std::vector<xfb_decl>& list = decls.decls;
  // Sorting brings the captures of a buffer together in order of offset; the detection of a new
  // buffer below and the growing stride both depend on it. Without qualifiers the given order is
  // the layout and must stay.
  if (decls.has_qualifiers)
    std::stable_sort(list.begin(), list.end(), [](const xfb_decl& a, const xfb_decl& b) {
      return a.buffer != b.buffer ? a.buffer < b.buffer : a.offset < b.offset;
    });

  // The outputs are counted first, so that recording never grows the array under its users.
  size_t outputs = 0;
  for (const xfb_decl& decl : list) {
    if (!decl.names_varying() || !decl.matched_candidate || !decl.matched_candidate->toplevel_var->data.assigned)
      continue;
    const unsigned dmul = is_64bit_gl_type(decl.type) ? 2 : 1;
    // This mirrors the splitting in record_output: with a user location each dvec3 column takes (3
    // * 2 + 3) / 4 = 2 outputs, while 6 tightly packed components from component 2 take (6 + 2 +
    // 3) / 4 = 2.
    if (is_user_location(*decl.matched_candidate->toplevel_var))
      outputs += decl.size * decl.matrix_columns * ((decl.vector_elements * dmul + 3) / 4);
    else
      outputs += (component_count(decl) + decl.location_frac + 3) / 4;
  }
  record->outputs.reserve(outputs);
  record->varyings.reserve(list.size());

  xfb_recorder recorder{constants, program, *record, decls.has_qualifiers};
  if (program.xfb_buffer_mode == GL_SEPARATE_ATTRIBS && !decls.has_qualifiers) {
    for (size_t k = 0; k < list.size() && k < MAX_FEEDBACK_BUFFERS; k++) {
      if (!recorder.record_output(list[k], unsigned(k), unsigned(k))) return false;
      record->active_buffers |= 1u << k;
    }
  } else {
    int buffer_stream = -1;
    // buffer is the buffer's number and buffer_index its position among those in use: with
    // qualifiers on buffers 0 and 2, the indices are 0 and 1.
    unsigned buffer = list.empty() ? 0 : list.front().buffer;
    unsigned buffer_index = 0;
    // Fixed strides must be in place before recording starts, because record_output checks against
    // them. They are in bytes in the program and in components in the record.
    if (decls.has_qualifiers)
      for (unsigned b = 0; b < MAX_FEEDBACK_BUFFERS; b++)
        if (program.xfb_buffer_stride[b]) {
          recorder.explicit_stride[b] = true;
          record->buffers[b].stride = program.xfb_buffer_stride[b] / 4;
        }
    for (xfb_decl& decl : list) {
      if (decls.has_qualifiers && decl.buffer != buffer) {
        buffer_stream = -1;
        buffer_index++;
      }
      // The separator itself is counted in the buffer it closes. The number of buffers is checked
      // only when a later declaration takes up the new index, so a trailing separator is not an
      // error.
      if (decl.next_buffer_separator) {
        if (!recorder.record_output(decl, buffer, buffer_index)) return false;
        buffer_index++;
        buffer_stream = -1;
        continue;
      }
      buffer = decls.has_qualifiers ? decl.buffer : buffer_index;
      if (buffer >= MAX_FEEDBACK_BUFFERS) return linker_error_message(program, "Too many transform feedback buffers.");
      if (decl.names_varying()) {
        // The first varying in a buffer fixes its stream, and the others must match it. Skipped
        // components neither choose a stream nor make a buffer active.
        if (buffer_stream == -1) {
          buffer_stream = int(decl.stream);
          record->active_buffers |= 1u << buffer;
        } else if (buffer_stream != int(decl.stream)) {
          return linker_error_message(program,
                                      "Transform feedback can't capture varyings belonging to different vertex "
                                      "streams in a single buffer. Varying %s writes to buffer from stream %u, other "
                                      "varyings in the same buffer write from stream %u.",
                                      decl.orig_name.c_str(), decl.stream, unsigned(buffer_stream));
        }
      }
      if (!recorder.record_output(decl, buffer, buffer_index)) return false;
    }
  }
  program.last_vert_program->linked.transform_feedback = std::move(record);
  return true;
}

// Converts a record to NIR's form, where strides and offsets are in bytes, and parents it to the
// shader. Null stands for no captured outputs, even when the record lists varyings.
nir_xfb_description* xfb_info_to_nir(const linked_transform_feedback* record, nir_shader* shader) {
  if (!record || record->outputs.empty()) return nullptr;
  nir_xfb_description* xfb = tree_new<nir_xfb_description>(shader);
  for (unsigned b = 0; b < MAX_FEEDBACK_BUFFERS && b < xfb->buffers.size(); b++) {
    xfb->buffers[b].stride = uint16_t(record->buffers[b].stride * 4);
    xfb->buffers[b].varying_count = uint16_t(record->buffers[b].num_varyings);
    xfb->buffer_to_stream[b] = uint8_t(record->buffers[b].stream);
  }
  for (const transform_feedback_output& output : record->outputs) {
    xfb->outputs.push_back({.offset = uint16_t(output.dst_offset * 4),
                            .buffer = uint8_t(output.output_buffer),
                            .location = uint8_t(output.output_register),
                            .high_16bits = false,
                            .component_mask = uint8_t(((1u << output.num_components) - 1) << output.component_offset),
                            .component_offset = uint8_t(output.component_offset)});
    xfb->buffers_written |= uint8_t(1u << output.output_buffer);
    xfb->streams_written |= uint8_t(1u << output.stream);
  }
  return xfb;
}

namespace {

// Goes the other way from xfb_info_to_nir: the capture layout is gathered from the shader's
// variables and turned into a record. Names given through the API are dropped, and each varying
// gets an empty name instead.
void assign_xfb_resources_from_nir(const context_constants& constants, shader_program& program) {
  if (!program.last_vert_program) return;
  program.xfb_varying_names.clear();
  linked_shader* stage = last_vertex_stage(program, false);
  auto record = std::make_unique<linked_transform_feedback>();
  // The reference stays valid after the move below, since only the owning pointer moves. The
  // program thus holds an empty record when one of the later returns is taken.
  linked_transform_feedback& xfb = *record;
  program.last_vert_program->linked.transform_feedback = std::move(record);
  if (!stage) return;

  nir_shader& shader = *stage->program->nir;
  nir_xfb_varying_list varyings;
  nir_gather_xfb_info_from_vars(&shader, &varyings);
  const nir_xfb_description* info = shader.xfb_info;
  if (!info) return;

  for (unsigned b = 0; b < MAX_FEEDBACK_BUFFERS && b < info->buffers.size(); b++)
    program.xfb_buffer_stride[b] = info->buffers[b].stride;
  program.xfb_varying_names.assign(varyings.size(), std::string());

  unsigned buffer_index = 0;
  unsigned previous_buffer = info->outputs.empty() ? 0 : info->outputs.front().buffer;
  // The index grows at each change of buffer, so varyings of one buffer are expected to be
  // adjacent.
  for (const nir_xfb_varying& varying : varyings) {
    if (varying.buffer != previous_buffer) buffer_index++;
    previous_buffer = varying.buffer;
    xfb.varyings.push_back({.name = resource_name(),
                            .type = GLenum16(glsl_type_strip_arrays(varying.type)->gl_type),
                            .buffer_index = int(buffer_index),
                            .size = varying.type->is_array() ? int(varying.type->length) : 1,
                            .offset = int(varying.offset)});
  }
  // NIR's offsets are in bytes and the record's in components, so byte 12 becomes component 3. The
  // number of components is the number of bits set in the mask.
  for (const nir_xfb_output& output : info->outputs)
    xfb.outputs.push_back({.output_register = output.location,
                           .output_buffer = output.buffer,
                           .num_components = unsigned(std::popcount(unsigned(output.component_mask))),
                           .stream = info->buffer_to_stream[output.buffer],
                           .dst_offset = output.offset / 4u,
                           .component_offset = output.component_offset});
  for (unsigned b = 0; b < MAX_FEEDBACK_BUFFERS && b < info->buffers.size(); b++) {
    if (!info->buffers[b].stride) continue;
    xfb.active_buffers |= 1u << b;
    xfb.buffers[b].stride = info->buffers[b].stride / 4u;
    xfb.buffers[b].num_varyings = info->buffers[b].varying_count;
    xfb.buffers[b].stream = info->buffer_to_stream[b];
  }
}

}  // namespace

void link_assign_xfb_resources_from_nir(const context_constants& constants, shader_program& program) {
  return link_step_or_out_of_memory(program, [&] { return assign_xfb_resources_from_nir(constants, program); });
}

}  // namespace brelind
