/*
 * Replaces instructions whose results are already known with constants, and simplifies texture and
 * intrinsic instructions that have constant sources. A single walk hands each instruction to the
 * folder for its kind, which either rewrites it and reports progress or leaves it alone. Loads
 * from constant variables and from the shader's constant data are folded as well. The walk also
 * notes how constant data is used, so that its storage can be freed once no load needs it.
 */
#include "compiler/nir/opt/values/constant_fold.h"

#include <cmath>
#include <cstring>

#include "compiler/nir/analysis/constant_eval.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

using constant_vector = std::array<nir_const_value, NIR_MAX_COMPONENTS>;

// Returns true so that a folder can end with the replacement and report progress in one statement.
bool replace(nir_def& def, nir_def* value) {
  nir_def_replace(&def, value);
  return true;
}

bool replace(nir_builder& b, nir_def& def, const nir_const_value* values) {
  return replace(def, b.imm({values, def.num_components}, def.bit_size));
}

// Folds only when every source is a load_const, which the lambda below relies on when it reads
// their values. The shader's float controls are passed on, so the result follows the same float
// rules as the running shader.
bool fold_alu(nir_builder& b, nir_alu_instr& alu) {
  if (!std::ranges::all_of(alu.src, [](const nir_src& src) { return src.ssa->is_const(); })) return false;
  constant_vector result = {};
  nir_fold_alu_instr(
      &alu, result.data(), b.shader->info.float_controls_execution_mode,
      [](const nir_def* def) -> const nir_const_value* { return def->as<nir_load_const_instr>()->value.data(); });
  replace(b, alu.def, result.data());
  // Freed last, because the replacement still reads the width and component count from alu.def.
  nir_instr_free(&alu);
  return true;
}

// Looks through moves and vecs, so an offset put together from separate zero constants is
// recognised too.
bool is_zero_vector(nir_def* value) {
  for (unsigned i = 0; i < value->num_components; i++) {
    const nir_scalar component = nir_scalar_skip_movs_and_vecs({value, i});
    if (!component.is_const() || component.const_uint() != 0) return false;
  }
  return true;
}

// Edits the instruction in place. Each fold removes a source, so a smaller source count at the end
// is the sign of progress.
bool fold_tex(nir_tex_instr& tex) {
  const size_t sources = tex.src.size();
  auto remove = [&](nir_tex_src_type type) { nir_tex_instr_remove_src(&tex, tex.src_index(type)); };
  auto fold_index = [&](nir_tex_src_type type, unsigned& index) {
    const nir_def* offset = tex.find(type);
    if (!offset || !offset->is_const()) return;
    // A texture_index of 2 with a constant offset of 3 becomes 5, and the source goes away, lest
    // it be added again.
    index += offset->const_uint();
    remove(type);
  };
  fold_index(nir_tex_src_texture_offset, tex.texture_index);
  fold_index(nir_tex_src_sampler_offset, tex.sampler_index);

  const nir_def* bias = tex.op == nir_texop_txb ? tex.find(nir_tex_src_bias) : nullptr;
  if (bias && bias->is_const() && bias->const_float() == 0.0) {
    remove(nir_tex_src_bias);
    // The opcode changes along with the removal, since txb expects a bias source.
    tex.op = nir_texop_tex;
  }
  if (nir_def* offset = tex.find(nir_tex_src_offset); offset && is_zero_vector(offset)) remove(nir_tex_src_offset);
  return tex.src.size() != sources;
}

// The components that a load through `deref` gives, if it follows a constant path into a constant variable.
const nir_const_value* initial_value(nir_deref_instr* deref) {
  const nir_variable* var = deref->modes == nir_var_mem_constant ? deref->root_variable() : nullptr;
  const nir_constant* constant = var ? var->constant_initializer : nullptr;
  if (!constant) return nullptr;
  // A null constant is zero in every part, so its values serve for any path, even one with an
  // unknown index.
  if (constant->is_null_constant) return constant->values;

  const nir_deref_path path(deref);
  for (const nir_deref_instr* step : path.after_root()) {
    const bool is_element = step->deref_type == nir_deref_type_array && step->array_index.ssa->is_const();
    // An unknown index, or a step that is neither an array element nor a struct member, leaves the
    // load as it is.
    if (!is_element && step->deref_type != nir_deref_type_struct) return nullptr;
    const uint64_t index = is_element ? step->array_index.ssa->const_uint() : step->field_index;
    // Components of a vector lie in values and not in elements, so the path ends here with a
    // pointer to the chosen one.
    if (is_element && glsl_type_is_vector_or_scalar(step->parent_deref()->type))
      return index < NIR_MAX_COMPONENTS ? &constant->values[index] : nullptr;
    if (index >= constant->elements.size()) return nullptr;
    constant = constant->elements[index];
  }
  return constant->values;
}

bool fold_constant_data_load(nir_builder& b, nir_intrinsic_instr& load) {
  uint64_t offset = load.src[0].ssa->const_uint();
  // A load that starts at or past the end of its range has no defined result.
  if (offset >= load.range()) return replace(load.def, b.undef(load.def.num_components, load.def.bit_size));

  constant_vector result = {};
  for (unsigned i = 0; i < load.def.num_components; i++) {
    // Copies no more than the range still holds; the rest stays zero. With range 10, offset 8 and
    // two 32-bit components, the first gets 2 bytes and the second none.
    const size_t size = std::min<size_t>(load.def.bit_size / 8, load.range() - offset);
    std::memcpy(&result[i], b.shader->constant_data.data() + load.base() + offset, size);
    offset += size;
  }
  return replace(b, load.def, result.data());
}

// A constant does not change between pixels, so its derivative is 0. For an infinity or NaN the
// difference of equal values is NaN, and so is the result.
bool fold_derivative(nir_builder& b, nir_def& def, const nir_def& source) {
  constant_vector result = {};
  for (unsigned i = 0; i < def.num_components; i++)
    result[i] = nir_const_value_for_float(std::isfinite(source.const_float(i)) ? 0.0 : NAN, def.bit_size);
  return replace(b, def, result.data());
}

// Folds only if the answer is the same for every invocation: all words 0 give false, all words -1
// give true. A ballot of -1, 0, 0, 0 depends on the invocation and stays.
bool fold_inverse_ballot(nir_builder& b, nir_def& def, const nir_def& ballot) {
  const int64_t first = ballot.const_int();
  for (unsigned i = 1; i < ballot.num_components; i++)
    if (ballot.const_int(i) != first) return false;
  return (first == 0 || first == -1) && replace(def, b.imm_bool(first, def.bit_size));
}

bool fold_intrinsic(nir_builder& b, nir_intrinsic_instr& instr) {
  // Handled before the check for a constant source, since the source here is a deref and its
  // constant lies in the variable.
  if (instr.intrinsic == nir_intrinsic_load_deref) {
    const nir_const_value* values = initial_value(instr.deref());
    return values && replace(b, instr.def, values);
  }
  // Only source 0 is checked. For a shuffle or read that is the value, and when all invocations
  // hold the same one, it does not matter which invocation is picked, so that index may be
  // unknown.
  if (instr.src.empty() || !instr.src[0].ssa->is_const()) return false;

  nir_def* source = instr.src[0].ssa;
  // clang-format off
  switch (instr.intrinsic) {
    case nir_intrinsic_demote_if: case nir_intrinsic_terminate_if:
      // A true condition becomes the unconditional form; a false one leaves nothing behind.
      if (source->const_uint())
        b.intrinsic(instr.intrinsic == nir_intrinsic_demote_if ? nir_intrinsic_demote : nir_intrinsic_terminate);
      nir_instr_remove(&instr);
      return true;
    case nir_intrinsic_load_constant: return fold_constant_data_load(b, instr);
    case nir_intrinsic_ddx: case nir_intrinsic_ddx_fine: case nir_intrinsic_ddx_coarse:
    case nir_intrinsic_ddy: case nir_intrinsic_ddy_fine: case nir_intrinsic_ddy_coarse:
      return fold_derivative(b, instr.def, *source);
    case nir_intrinsic_vote_any: case nir_intrinsic_vote_all: case nir_intrinsic_as_uniform:
    case nir_intrinsic_read_invocation: case nir_intrinsic_read_first_invocation:
    case nir_intrinsic_shuffle: case nir_intrinsic_shuffle_xor: case nir_intrinsic_shuffle_up:
    case nir_intrinsic_shuffle_down: case nir_intrinsic_quad_broadcast: case nir_intrinsic_quad_swap_horizontal:
    case nir_intrinsic_quad_swap_vertical: case nir_intrinsic_quad_swap_diagonal: case nir_intrinsic_quad_swizzle_amd:
    case nir_intrinsic_masked_swizzle_amd:
      return replace(instr.def, source);
    case nir_intrinsic_vote_feq: case nir_intrinsic_vote_ieq:
      return replace(instr.def, b.imm_bool(true, instr.def.bit_size));
    case nir_intrinsic_inverse_ballot: return fold_inverse_ballot(b, instr.def, *source);
    default: return false;
  }
  // clang-format on
}

}  // namespace

bool nir_opt_constant_fold(nir_shader* shader) {
  bool read_constant_data = false, needs_constant_data = false;
  const bool progress =
      nir_run_instruction_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_instr& instr) {
        if (auto* alu = instr.as<nir_alu_instr>()) return fold_alu(b, *alu);
        if (auto* tex = instr.as<nir_tex_instr>()) return fold_tex(*tex);
        // Noted before folding, which replaces the load. A load with a constant offset always
        // folds, so only those with unknown offsets still need the data.
        if (const nir_intrinsic_instr* load = instr.as(nir_intrinsic_load_constant))
          (load->src[0].ssa->is_const() ? read_constant_data : needs_constant_data) = true;
        return instr.is<nir_intrinsic_instr>() && fold_intrinsic(b, instr.to<nir_intrinsic_instr>());
      });
  // Frees the data only if this run folded loads from it and met none with an unknown offset. The
  // exchange empties the shader's own reference, so no dangling pointer stays behind.
  if (read_constant_data && !needs_constant_data) tree_free(std::exchange(shader->constant_data, {}).data());
  return progress;
}

}  // namespace brelind
