// Slot-based IO intrinsics back to access of the IO variables that cover their slots, since SPIR-V's inputs and
// outputs are variables with locations and components.
#include <optional>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/types/glsl_type_layout.h"
#include "drivers/zarn/shader/passes.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned slot_components = 4;

unsigned location_slots(const glsl_type* type) { return glsl_type_count_location_slots(type, false, false); }

// One lowered access and where it lands.
struct io_access {
  nir_intrinsic_instr& intr;
  zarn_io_access kind;
  nir_variable_mode mode;
  nir_io_semantics semantics;
  const nir_src* offset;             // null for intrinsics without one
  std::optional<unsigned> constant;  // the offset's value when it is known
  unsigned slot;                     // the semantics location plus a constant offset
  unsigned upper_half = 0;           // 1 for the upper half of a dual-slot vertex input: its variable's element 1
  unsigned component;                // in 32-bit units
  bool non_varying;                  // a vertex input or a fragment output

  io_access(const nir_shader& nir, nir_intrinsic_instr& access, zarn_io_access kind)
      : intr(access),
        kind(kind),
        mode(kind == zarn_io_access::input_load ? nir_var_shader_in : nir_var_shader_out),
        semantics(access.io_semantics()),
        offset(nir_io_offset_src(&access)) {
    if (offset && offset->ssa->is_const()) constant = unsigned(offset->ssa->const_uint());
    slot = semantics.location + constant.value_or(0);
    if (kind == zarn_io_access::input_load && nir.info.stage == VORL_SHADER_VERTEX && semantics.high_dvec2)
      upper_half = 1;
    const unsigned bits = kind == zarn_io_access::output_store ? access.src[0].ssa->bit_size : access.def.bit_size;
    component = access.component() == 0 || bits >= 32 ? access.component() : access.component() * bits / 32;
    const gl_shader_stage stage = nir.info.stage;
    non_varying = (stage == VORL_SHADER_VERTEX && mode == nir_var_shader_in) ||
                  (stage == VORL_SHADER_FRAGMENT && mode == nir_var_shader_out);
  }

  bool arrayed() const { return nir_io_arrayed_index_src(&intr) != nullptr; }
};

// The 32-bit components that a variable's type has from its first one on, at the access's slot.
unsigned components_of(const nir_shader& nir, const nir_variable& var, const io_access& access) {
  const glsl_type* type = zarn_io_type(&nir, var);
  const glsl_type* bare = glsl_type_strip_arrays(type);
  if (bare->is_struct()) return zarn_io_variable_components_at(var, access.slot, unsigned(var.data.location));
  unsigned count = var.data.compact && !access.non_varying ? glsl_type_flat_array_length(type) : bare->vector_elements;
  if (bare->is_64bit()) count *= 2;
  const unsigned past_first = access.slot - unsigned(var.data.location);
  if (count > slot_components && count % slot_components && past_first) count -= slot_components * past_first;
  return count;
}

nir_variable* covering_variable(nir_shader* nir, const io_access& access) {
  for (nir_variable& var : nir->variables_of(access.mode)) {
    const unsigned location = unsigned(var.data.location);
    if (access.slot < location || access.slot >= location + zarn_io_variable_slot_count(nir, var)) continue;
    if (access.semantics.fb_fetch_output != var.data.fb_fetch_output) continue;
    if (access.kind == zarn_io_access::output_store && nir->info.stage == VORL_SHADER_FRAGMENT &&
        access.semantics.dual_source_blend_index != var.data.index)
      continue;
    const unsigned first = var.data.component;
    if (access.component >= first && access.component < first + components_of(*nir, var, access)) return &var;
  }
  return nullptr;
}

// The element of a compact array that the access reaches: four to a slot, so that the second clip or cull slot
// starts four elements in, plus `element` components.
nir_def* compact_array_index(nir_builder& b, const nir_variable& var, const io_access& access, unsigned element) {
  const unsigned location = unsigned(var.data.location);
  if (!access.offset || access.constant) return b.imm_int(slot_components * (access.slot - location) + element);
  const unsigned first = slot_components * (access.semantics.location - location) + element;
  nir_def* index = b.imul_imm(access.offset->ssa, slot_components);
  return first ? b.iadd_imm(index, first) : index;
}

// Walks arrays of generic slots down to the vector that holds the access's slot.
nir_deref_instr* generic_array_element(nir_builder& b, nir_deref_instr* deref, const nir_variable& var,
                                       const io_access& access, unsigned element) {
  // A constant offset is part of `slot`; a dynamic one is added to the distance from the variable's first slot.
  const unsigned distance = access.slot + access.upper_half + element - unsigned(var.data.location);
  nir_def* running = access.offset && !access.constant ? access.offset->ssa : nullptr;
  running = !running ? b.imm_int(distance) : distance ? b.iadd_imm(running, distance) : running;
  while (deref->type->is_array()) {
    const glsl_type* element_type = deref->type->array_element;
    const unsigned slots = std::max(location_slots(element_type), 1u);
    deref = b.deref_array(deref, slots > 1 ? b.udiv_imm(running, slots) : running);
    running = std::has_single_bit(slots) ? b.iand_imm(running, slots - 1) : b.umod_imm(running, slots);
  }
  return deref;
}

// The member of a struct that holds a slot, with the slot relative to it.
nir_deref_instr* struct_member(nir_builder& b, nir_deref_instr* deref, unsigned slot) {
  for (unsigned i = 0; i < deref->type->length; i++) {
    const unsigned slots = location_slots(glsl_struct_field_type_at(deref->type, i));
    if (slot < slots) return b.deref_struct(deref, i);
    slot -= slots;
  }
  return b.deref_struct(deref, deref->type->length - 1);
}

nir_deref_instr* variable_deref(nir_builder& b, nir_variable& var, const io_access& access, unsigned element) {
  nir_deref_instr* deref = b.deref_var(&var);
  if (const nir_src* vertex = nir_io_arrayed_index_src(&access.intr)) deref = b.deref_array(deref, vertex->ssa);
  if (deref->type->is_array()) {
    if (var.data.compact && !access.non_varying)
      deref = b.deref_array(deref, compact_array_index(b, var, access, element));
    else
      deref = generic_array_element(b, deref, var, access, element);
  }
  if (deref->type->is_struct()) deref = struct_member(b, deref, access.slot - unsigned(var.data.location));
  return deref;
}

nir_def* load_variable(nir_builder& b, nir_variable& var, const io_access& access, nir_deref_instr* deref) {
  if (access.intr.intrinsic != nir_intrinsic_load_interpolated_input) return b.load(deref);
  auto& barycentric = *access.intr.src[0].ssa->as<nir_intrinsic_instr>();
  var.data.interpolation = barycentric.interp_mode();
  const nir_intrinsic_args shape{.components = std::max<unsigned>(deref->type->vector_elements, 1),
                                 .bit_size = access.intr.def.bit_size};
  switch (barycentric.intrinsic) {
    case nir_intrinsic_load_barycentric_at_offset:
      return b.interp_deref_at_offset(deref, barycentric.src[0].ssa, shape);
    case nir_intrinsic_load_barycentric_at_sample:
      return b.interp_deref_at_sample(deref, barycentric.src[0].ssa, shape);
    // A centroid variable is read at the centroid as it is; InterpolateAtCentroid would need the interpolation
    // functions, which a device without sample-rate shading does not take.
    case nir_intrinsic_load_barycentric_centroid:
      return var.data.centroid ? b.load(deref) : b.interp_deref_at_centroid(deref, shape);
    case nir_intrinsic_load_barycentric_sample: var.data.sample = true; return b.load(deref);
    default: return b.load(deref);
  }
}

// A compact array takes one element a component, so an access of several components reaches several elements.
void rewrite_compact(nir_builder& b, nir_variable& var, const io_access& access) {
  const unsigned first = access.component - var.data.component;
  nir_intrinsic_instr& intr = access.intr;
  if (access.kind == zarn_io_access::output_store) {
    for (unsigned i : set_bits(intr.write_mask()))
      b.store(variable_deref(b, var, access, first + i), b.channel(intr.src[0].ssa, i));
    nir_instr_remove(&intr);
    return;
  }
  std::array<nir_def*, slot_components> components{};
  for (unsigned i = 0; i < intr.def.num_components; i++)
    components[i] = b.channel(load_variable(b, var, access, variable_deref(b, var, access, first + i)), 0);
  nir_def_replace(&intr.def, b.vec({components.data(), intr.def.num_components}));
}

void rewrite_load(nir_builder& b, nir_variable& var, const io_access& access) {
  nir_def* value = load_variable(b, var, access, variable_deref(b, var, access, 0));
  const unsigned count = access.intr.def.num_components;
  if (count < value->num_components)
    value = b.channels(value, nir_component_mask(nir_all_components(count) << (access.component - var.data.component)));
  nir_def_replace(&access.intr.def, value);
}

void rewrite_store(nir_builder& b, nir_variable& var, const io_access& access) {
  nir_intrinsic_instr& intr = access.intr;
  nir_deref_instr* deref = variable_deref(b, var, access, 0);
  const unsigned width = std::max<unsigned>(deref->type->vector_elements, 1);
  const unsigned position = access.component - var.data.component;
  nir_def* value = intr.src[0].ssa;
  unsigned written = intr.write_mask();
  // A 64-bit value stored to a variable of 32-bit components goes as the two words of each component.
  if (value->bit_size == 64 && glsl_base_type_bit_size(glsl_type_strip_arrays(deref->type)->base_type) == 32) {
    std::vector<nir_def*> words;
    unsigned word_mask = 0;
    for (unsigned c = 0; c < value->num_components; c++) {
      nir_def* pair = b.unpack_64_2x32(b.channel(value, c));
      words.push_back(b.channel(pair, 0));
      words.push_back(b.channel(pair, 1));
      if (written & (1u << c)) word_mask |= 3u << (2 * c);
    }
    value = b.vec(words);
    written = word_mask;
  }
  unsigned mask = written << position;
  if (value->num_components < width || position) {
    // Components the store leaves out are masked off; they hold zero only so that the vector is defined.
    std::array<nir_def*, slot_components> components{};
    for (unsigned i = 0; i < width; i++) components[i] = b.imm_zero(1, value->bit_size);
    for (unsigned i : set_bits(written))
      if (i + position < width) components[i + position] = b.channel(value, i);
    value = b.vec({components.data(), width});
  } else if (width < value->num_components) {
    value = b.trim(value, width);
  }
  b.store(deref, value, mask & nir_all_components(value->num_components));
  nir_instr_remove(&intr);
}

}  // namespace

std::optional<zarn_io_access> zarn_io_access_of(nir_intrinsic_op op) {
  switch (op) {
    case nir_intrinsic_load_input:
    case nir_intrinsic_load_interpolated_input:
    case nir_intrinsic_load_per_vertex_input: return zarn_io_access::input_load;
    case nir_intrinsic_load_output:
    case nir_intrinsic_load_per_primitive_output:
    case nir_intrinsic_load_per_vertex_output: return zarn_io_access::output_load;
    case nir_intrinsic_store_output:
    case nir_intrinsic_store_per_primitive_output:
    case nir_intrinsic_store_per_vertex_output: return zarn_io_access::output_store;
    default: return std::nullopt;
  }
}

bool zarn_is_narrow_vector(const glsl_type* type) {
  return type->is_numeric() && type->matrix_columns == 1 && !type->is_64bit();
}

bool zarn_is_compact_slot(unsigned location) {
  return (location >= VARYING_SLOT_CLIP_DIST0 && location <= VARYING_SLOT_CULL_DIST1) ||
         location == VARYING_SLOT_TESS_LEVEL_OUTER || location == VARYING_SLOT_TESS_LEVEL_INNER;
}

unsigned zarn_io_variable_components_at(const nir_variable& var, unsigned slot, unsigned location) {
  const glsl_type* type = var.type;
  unsigned relative = slot - location;
  if (type->is_array()) relative %= std::max(location_slots(glsl_type_strip_arrays(type)), 1u);
  type = glsl_type_strip_arrays(type);
  while (type->is_struct()) {
    const glsl_type* member = nullptr;
    for (unsigned i = 0; i < type->length; i++) {
      const glsl_type* field = glsl_struct_field_type_at(type, i);
      const unsigned slots = location_slots(field);
      if (relative < slots) {
        member = field;
        break;
      }
      relative -= slots;
    }
    if (!member) return 0;
    if (member->is_array()) relative %= std::max(location_slots(glsl_type_strip_arrays(member)), 1u);
    type = glsl_type_strip_arrays(member);
  }
  // A column of a 64-bit type may spill into a second slot; what lies in this one is counted.
  const unsigned width = type->is_64bit() ? 2 : 1;
  const unsigned column = type->vector_elements * width;
  const unsigned total = column * type->matrix_columns;
  const unsigned before = relative * slot_components;
  return total > before ? std::min(total - before, slot_components) : 0;
}

bool zarn_lowered_io_to_vars_callback(nir_builder& b, nir_intrinsic_instr& intr) {
  const std::optional<zarn_io_access> kind = zarn_io_access_of(intr.intrinsic);
  if (!kind) return false;
  const io_access access(*b.shader, intr, *kind);
  nir_variable* var = covering_variable(b.shader, access);
  if (!var) return false;
  b.cursor = nir_before_instr(&intr);
  if (var->data.compact && !access.non_varying)
    rewrite_compact(b, *var, access);
  else if (*kind == zarn_io_access::output_store)
    rewrite_store(b, *var, access);
  else
    rewrite_load(b, *var, access);
  return true;
}

}  // namespace brelind
