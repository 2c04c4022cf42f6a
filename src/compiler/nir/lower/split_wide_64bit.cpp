/*
 * Rewrites wide 64-bit values as a first part of two components and a second part of one or two.
 * Copies that touch wide locals are lowered first, because the variable split redirects only loads
 * and stores. Locals come next, then phis. Full vectors are rebuilt right after each split load or
 * phi, so the instructions that use them need no change.
 */
#include "compiler/nir/lower/split_wide_64bit.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/lower/flat_locals.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/opt/control_flow/restructure.h"

namespace brelind {
namespace {

constexpr unsigned half_width = 2;

using halves = std::array<nir_def*, 2>;

// For three components, half 0 selects mask 0b011 and half 1 selects 0b111 & 0b1100 = 0b100, a
// single channel.
nir_def* half_of(nir_builder& b, nir_def* value, unsigned half) {
  return b.channels(value,
                    nir_all_components(value->num_components) & bit_range<unsigned>(half * half_width, half_width));
}

// The first part must have exactly two components: channel 2 of the result is channel 0 of the
// second part.
nir_def* join(nir_builder& b, const halves& parts) {
  return nir_build_components(b, half_width + parts[1]->num_components,
                              [&](unsigned i) { return b.channel(parts[i / half_width], i % half_width); });
}

bool contains_wide_vector(const glsl_type* type) {
  type = glsl_type_strip_arrays(type);
  if (!type->is_struct_or_interface()) return glsl_type_is_wide64(type);
  return std::ranges::any_of(type->fields(),
                             [](const glsl_field_record& field) { return contains_wide_vector(field.type); });
}

// One local side is enough, since the modes of both derefs are combined. Struct copies count too
// when a field at any depth is wide.
bool copies_wide_locals(const nir_shader& shader) {
  for (const nir_function_impl& impl : shader.impls())
    for (const nir_intrinsic_instr& copy : impl.each<nir_intrinsic_instr>())
      if (copy.intrinsic == nir_intrinsic_copy_deref && contains_wide_vector(copy.deref()->type) &&
          ((copy.deref(0)->modes | copy.deref(1)->modes) & nir_var_function_temp))
        return true;
  return false;
}

bool split_variables(nir_function_impl& impl) {
  std::vector<nir_variable*> pairs;
  auto deref_of_half = [&](nir_builder& b, const nir_flat_element& at, unsigned half) {
    // The pair is created on first access. This relies on array numbers appearing in order without
    // gaps: array 0 fills entries 0 and 1, so array 1 arrives when the size is 2.
    if (2 * at.array == pairs.size()) {
      for (unsigned width : {half_width, at.type->vector_elements - half_width}) {
        const glsl_type* type = glsl_vector_type(at.type->base_type, width);
        if (at.array_length > 1) type = glsl_array_type_get(type, at.array_length);
        pairs.push_back(nir_local_variable_create(&impl, type, at.var->name));
      }
    }
    nir_deref_instr* deref = b.deref_var(pairs[2 * at.array + half]);
    // A length of one was declared above as a plain vector, so there is no array level to index.
    if (at.array_length == 1) return deref;
    return b.deref_array(deref, at.indirect ? b.iadd_imm(at.indirect, at.base) : b.imm_int(at.base));
  };

  auto load = [&](nir_builder& b, const nir_flat_element& at) {
    return join(b, {b.load(deref_of_half(b, at, 0)), b.load(deref_of_half(b, at, 1))});
  };
  auto store = [&](nir_builder& b, const nir_flat_element& at, nir_def* value, unsigned write_mask) {
    for (unsigned half : {0, 1}) {
      nir_deref_instr* deref = deref_of_half(b, at, half);
      // Write mask 0b1101 becomes 0b01 for the first half and 0b11 for the second. A half with no
      // written component gets no store.
      if (const unsigned mask = extract_bits(write_mask, half * half_width, half_width))
        b.store(deref, half_of(b, value, half), mask);
    }
  };
  return nir_redirect_local_accesses(impl, {glsl_type_is_wide64, load, store});
}

bool split_phi(nir_builder& b, nir_phi_instr& phi) {
  if (phi.def.bit_size != 64 || phi.def.num_components <= half_width || phi.def.num_components > 2 * half_width ||
      phi.srcs.empty())
    return false;
  halves parts;
  for (unsigned half : {0, 1}) {
    std::vector<nir_phi_input> inputs;
    for (const nir_phi_src& source : phi.srcs) {
      // Extracted at the end of the predecessor, because a source need not dominate the phi's own
      // block and nothing may stand between phis.
      b.cursor = nir_after_block_before_jump(source.pred);
      inputs.push_back({source.pred, half_of(b, source.src.ssa, half)});
    }
    parts[half] = nir_insert_phi(phi.block, inputs, b.impl);
  }
  b.cursor = nir_after_phis(phi.block);
  // In a loop the phi may be its own source. The replacement then also redirects the extractions
  // made above to the joined value.
  nir_def_replace(&phi.def, join(b, parts));
  return true;
}

}  // namespace

bool nir_split_wide_64bit_vectors(nir_shader* shader) {
  bool progress = copies_wide_locals(*shader) && nir_lower_var_copies(shader);
  progress |= nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, split_variables);
  // The pass stands before the `||` so that it runs even when earlier steps made progress.
  return nir_run_instruction_pass<nir_phi_instr>(shader, nir_metadata_control_flow, split_phi) || progress;
}

}  // namespace brelind
