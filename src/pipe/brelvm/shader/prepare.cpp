/*
 * Rewrites a NIR shader into the form the translator reads, and answers what private memory and
 * nesting a shader has. brelvm_nir_prepare works on a clone: it reduces the shader to one
 * function, turns temporaries into values or registers, lowers subgroup operations for the lane
 * count, runs brelvm_nir_optimize and marks divergence last. Each step relies on the ones before
 * it. The size queries count variables that are still declared, so they are for the shader before
 * its temporaries are lowered, not for the prepared copy.
 */
#include "pipe/brelvm/shader/prepare.h"

#include <new>
#include <unordered_map>
#include <vector>

#include "compiler/nir/algebraic/algebraic.h"
#include "compiler/nir/analysis/divergence.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/alu/flrp.h"
#include "compiler/nir/lower/alu/fp16_conversions.h"
#include "compiler/nir/lower/alu/frexp.h"
#include "compiler/nir/lower/alu/pack.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/control/inline_functions.h"
#include "compiler/nir/lower/control/returns.h"
#include "compiler/nir/lower/indexed_vector_access.h"
#include "compiler/nir/lower/locals_to_regs.h"
#include "compiler/nir/lower/memory/explicit_io.h"
#include "compiler/nir/lower/memory/explicit_types.h"
#include "compiler/nir/lower/subgroups/subgroups.h"
#include "compiler/nir/lower/texture/lower_tex.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/lower/variables/globals_to_local.h"
#include "compiler/nir/lower/variables/vars_to_ssa.h"
#include "compiler/nir/opt/values/constant_fold.h"
#include "compiler/nir/opt/values/copy_prop.h"
#include "compiler/nir/opt/values/cse.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/types/glsl_type_layout.h"
#include "pipe/brelvm/shader/system_values.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Whatever alu.cpp has no case for is expanded.
constexpr nir_shader_compiler_options make_options() {
  nir_shader_compiler_options o;
  o.expand_flrp16 = o.expand_flrp32 = o.expand_flrp64 = true;
  o.expand_ldexp = o.expand_fisnormal = o.expand_fquantize2f16 = true;
  o.expand_scmp = o.expand_vector_cmp = o.expand_fdph = true;
  o.expand_bitfield_extract = o.expand_bitfield_insert = o.expand_ifind_msb = true;
  o.expand_uadd_carry = o.expand_usub_borrow = o.expand_mul_2x32_64 = o.expand_mul_32x16 = true;
  o.expand_hadd = o.expand_uadd_sat = o.expand_usub_sat = o.expand_iadd_sat = true;
  o.expand_pack_unorm_2x16 = o.expand_pack_snorm_2x16 = o.expand_pack_unorm_4x8 = o.expand_pack_snorm_4x8 = true;
  o.expand_unpack_unorm_2x16 = o.expand_unpack_snorm_2x16 = true;
  o.expand_unpack_unorm_4x8 = o.expand_unpack_snorm_4x8 = true;
  o.expand_pack_half_2x16 = o.expand_unpack_half_2x16 = true;
  o.expand_extract_byte = o.expand_extract_word = o.expand_insert_byte = o.expand_insert_word = true;

  o.native_fsub = o.native_isub = true;
  o.prefer_fused_ffma32 = true;
  o.lower_to_scalar = true;

  o.lower_device_index_to_zero = true;
  o.compact_clip_distances = true;
  o.lower_uniforms_to_ubo = true;
  o.indirect_inputs_stages = o.indirect_outputs_stages = bit_mask(VORL_SHADER_COMPUTE);
  o.unroll_max_iterations = 32;
  return o;
}

// Stops at the first match. The passes below use it to skip work for which the shader has no
// instruction.
template <typename Instr>
bool has_any(const nir_shader& shader, auto matches) {
  for (const nir_function_impl& impl : shader.impls())
    for (const Instr& instr : impl.each<Instr>())
      if (matches(instr)) return true;
  return false;
}

// Looks at dereferences, not declarations, so a variable that is declared but never accessed does
// not count. A dereference that only might be of one of these modes does.
bool uses_variables(const nir_shader& shader, nir_variable_mode modes) {
  return has_any<nir_deref_instr>(shader, [&](const nir_deref_instr& deref) { return deref.mode_may_be(modes); });
}

bool uses_opcode(const nir_shader& shader, nir_op op) {
  return has_any<nir_alu_instr>(shader, [&](const nir_alu_instr& alu) { return alu.op == op; });
}

// Copy propagation leaves dead moves behind, so dead code goes before CSE compares what remains.
// Removing dead code does not count as progress by itself. The last line uses | and not ||, so
// that CSE runs whatever the earlier passes reported.
bool clean_up(nir_shader* shader) {
  bool progress = nir_pass(shader, nir_opt_constant_fold);
  progress |= nir_pass(shader, nir_opt_copy_prop);
  nir_pass(shader, nir_opt_dce);
  return nir_pass(shader, nir_opt_cse) | progress;
}

// Returns are lowered before the calls are inlined: a return copied into the caller's body would
// leave the caller instead of the callee.
void lower_to_one_function(nir_shader* shader) {
  if (has_any<nir_jump_instr>(*shader, [](const nir_jump_instr& jump) { return jump.type == nir_jump_return; }))
    nir_pass(shader, nir_lower_returns);
  if (shader->functions.is_singular()) return;
  nir_pass(shader, nir_inline_function_calls);
  nir_shader_remove_non_entrypoint_functions(shader);
}

// What subgroup.cpp has no case for becomes arithmetic on a ballot of one 32-bit word, or a shuffle. The lanes of
// a vector are the subgroup.
void lower_subgroups(nir_shader* shader, unsigned lanes) {
  // The cast keeps eight bits, so `lanes` must be below 256; 256 would arrive as 0.
  nir_pass(shader, nir_lower_subgroups,
           nir_lower_subgroups_options{.subgroup_size = uint8_t(lanes),
                                       .lower_to_scalar = true,
                                       .lower_subgroup_masks = true,
                                       .lower_relative_shuffle = true,
                                       .lower_inverse_ballot = true});
}

// Only arrays that are indexed at run time stay, as registers.
void lower_temporaries(nir_shader* shader) {
  // Copies of whole structures and arrays are split into copies of their leaves first, which then
  // become plain loads and stores that the passes below can follow.
  if (has_any<nir_intrinsic_instr>(*shader, [](auto& instr) { return instr.intrinsic == nir_intrinsic_copy_deref; })) {
    nir_pass(shader, nir_split_var_copies);
    nir_pass(shader, nir_lower_var_copies);
  }
  // This comes before the test for function temporaries because it creates them. With one function
  // left after inlining, each global temporary can become a local of it.
  if (uses_variables(*shader, nir_var_shader_temp)) nir_pass(shader, nir_lower_global_vars_to_local);
  if (!uses_variables(*shader, nir_var_function_temp)) return;
  // A vector component picked at run time would keep its variable out of SSA form, so such
  // accesses are rewritten before the variables are turned into values. What still cannot become a
  // value goes to registers.
  nir_pass(shader, nir_lower_indexed_vector_access, nir_var_function_temp, nullptr, vec_access_all);
  nir_pass(shader, nir_lower_vars_to_ssa);
  nir_pass(shader, nir_lower_locals_to_regs, 1);
}

// The translator keeps what is not divergent in scalars, so an instruction is convergent only if its emitter gives
// scalars for scalars.
bool differs_between_lanes(const nir_function_impl&, nir_instr& instr, nir_divergence_test is_divergent) {
  // True means divergent. A texture instruction is so even if all its sources are uniform.
  if (instr.is<nir_tex_instr>()) return true;
  if (const auto* intrinsic = instr.as<nir_intrinsic_instr>()) {
    switch (intrinsic->intrinsic) {
      case nir_intrinsic_load_ubo:
      case nir_intrinsic_load_ssbo:
      case nir_intrinsic_load_shared:
      case nir_intrinsic_load_constant:
      case nir_intrinsic_load_push_constant:
      case nir_intrinsic_load_kernel_input:
      // These loads fall through to the test of their sources: a uniform buffer and offset give
      // one scalar for the vector, while one divergent source makes the result divergent.
      case nir_intrinsic_get_ssbo_size: break;
      default: return !brelvm_is_uniform_system_value(intrinsic->intrinsic);
    }
  }
  // The walk ends with false at the first divergent source, hence the negation. An instruction
  // without sources, such as a constant, is convergent.
  return !nir_foreach_src(&instr, [&](nir_src& src) { return !is_divergent(src); });
}

}  // namespace

// The sum is in 32-bit words and 64-bit arithmetic, so that large arrays do not wrap. For example,
// 10 bytes of scratch round up to 3 words; with a variable of 16 slots that is 19 words, or 19 * 4
// * 8 = 608 bytes for 8 lanes.
uint64_t brelvm_private_bytes(const nir_shader& shader, unsigned lanes) {
  uint64_t words = div_round_up(shader.scratch_size, sizeof(uint32_t));
  for (const nir_variable& var : shader.variables_of(nir_var_shader_temp))
    words += glsl_type_component_slots_64(var.type);
  for (const nir_function_impl& impl : shader.impls())
    for (const nir_variable& var : impl.locals) words += glsl_type_component_slots_64(var.type);
  return words * sizeof(uint32_t) * lanes;
}

uint64_t brelvm_scratch_bytes(const nir_shader& shader, unsigned lanes) {
  // Each variable, and the scratch, may start at the next aligned place.
  uint64_t variables = 1;
  for ([[maybe_unused]] const nir_variable& var : shader.variables_of(nir_var_shader_temp)) ++variables;
  for (const nir_function_impl& impl : shader.impls())
    for ([[maybe_unused]] const nir_variable& var : impl.locals) ++variables;
  return brelvm_private_bytes(shader, lanes) + variables * brelvm_scratch_alignment;
}

// Memory from the aligned operator new[] must be released by the aligned operator delete[] with
// the same alignment; a plain delete[] would be undefined behaviour.
void brelvm_scratch_delete::operator()(uint8_t* memory) const {
  ::operator delete[](memory, std::align_val_t(brelvm_scratch_alignment));
}

// The non-throwing form, so that a size no allocator can give reaches the caller as std::bad_alloc in every build:
// the address sanitiser aborts the process inside the throwing form instead.
brelvm_scratch_area brelvm_new_scratch_area(uint64_t bytes) {
  // The bytes come uninitialised.
  void* memory = ::operator new[](bytes, std::align_val_t(brelvm_scratch_alignment), std::nothrow);
  if (!memory) throw std::bad_alloc();
  return brelvm_scratch_area(static_cast<uint8_t*>(memory));
}

uint64_t brelvm_scratch_area_bytes(const nir_shader& shader, unsigned lanes) {
  // The limit is compared without padding and is itself allowed: at 8 lanes, 2048 words are
  // exactly 65536 bytes and give 0, while 2049 words give 65568 bytes plus the padding.
  return brelvm_private_bytes(shader, lanes) > brelvm_max_stack_array_bytes ? brelvm_scratch_bytes(shader, lanes) : 0;
}

unsigned brelvm_control_flow_depth(const nir_shader& shader) {
  // Each construct's depth is found once, from its parent's, so that a deep shader costs no more than a long one.
  std::unordered_map<const nir_cf_node*, unsigned> depths = {{nullptr, 0}};
  // Climbs until it meets a node of known depth, at the latest the null above the outermost, then
  // numbers the nodes it passed from the outside in. For a loop in an if whose parent has depth d,
  // the if gets d + 1 and the loop d + 2. It does not recurse, so a deep nest cannot exhaust the
  // call stack.
  const auto depth_of = [&](const nir_cf_node* node) {
    std::vector<const nir_cf_node*> unknown;
    for (; !depths.contains(node); node = node->parent) unknown.push_back(node);
    unsigned depth = depths[node];
    for (; !unknown.empty(); unknown.pop_back()) depths[unknown.back()] = ++depth;
    return depth;
  };
  unsigned deepest = 0;
  for (const nir_function_impl& impl : shader.impls())
    for (const nir_block& block : impl.blocks()) deepest = std::max(deepest, depth_of(block.parent));
  return deepest;
}

// The object is static because prepared shaders keep a pointer to it.
const nir_shader_compiler_options& brelvm_nir_options() {
  static constexpr nir_shader_compiler_options options = make_options();
  return options;
}

void brelvm_nir_optimize(nir_shader* shader) {
  if (uses_variables(*shader, nir_var_mem_shared)) {
    // The size is worked out afresh from the variables. On a later run no shared dereference is
    // left, so this block is skipped and the size stays.
    shader->info.shared_size = 0;
    nir_pass(shader, nir_lower_vars_to_explicit_types, nir_var_mem_shared, glsl_type_natural_size_align);
    nir_pass(shader, nir_lower_explicit_io, nir_var_mem_shared, nir_address_format_32bit_offset);
  }
  if (has_any<nir_tex_instr>(*shader, [](auto&) { return true; }))
    nir_pass(shader, nir_lower_tex,
             nir_lower_tex_options{.lower_projector_dims = ~0u,
                                   .lower_projector_arrays = true,
                                   .lower_tg4_offsets = true,
                                   .lower_implicit_lod_without_derivatives = true});
  if (uses_opcode(*shader, nir_op_frexp_sig) || uses_opcode(*shader, nir_op_frexp_exp))
    nir_pass(shader, nir_lower_frexp);
  // Every conversion to halves is done in integers, in the rounding that it asks for: the processor's own may round
  // otherwise, and one from a double would round twice, through the nearest single.
  nir_pass(shader, nir_lower_fp16_conversions, nir_lower_fp16_all);

  // Repeats until a whole round changes nothing, since the algebraic rules can yield expressions
  // that need scalarising or folding again. The |= lets each of these passes run in every round.
  // The late rules wait until this has settled, because their results may be forms that the main
  // rules would turn back.
  for (bool progress = true; progress;) {
    progress = uses_opcode(*shader, nir_op_flrp) && nir_pass(shader, nir_lower_flrp, 16 | 32 | 64, true);
    progress |= nir_pass(shader, nir_scalarize_alu, nullptr);
    progress |= nir_pass(shader, nir_lower_pack);
    progress |= clean_up(shader);
    progress |= nir_pass(shader, nir_apply_algebraic_rules);
  }
  while (nir_pass(shader, nir_apply_late_algebraic_rules)) clean_up(shader);
}

tree_ptr<nir_shader> brelvm_nir_prepare(const nir_shader& original, unsigned lanes) {
  tree_ptr<nir_shader> copy(nir_shader_clone(nullptr, &original));
  nir_shader* shader = copy.get();
  // Set before any pass runs, since passes read the options to decide what to expand.
  shader->options = &brelvm_nir_options();
  lower_to_one_function(shader);
  lower_temporaries(shader);
  lower_subgroups(shader, lanes);
  // The pipeline's own shaders, and those that its stages have rewritten, have not been through this.
  brelvm_nir_optimize(shader);

  nir_function_impl* impl = nir_entrypoint_impl(shader);
  // Gives each block its own copies of the dereferences it uses, so that none has to be carried
  // from one block to another.
  nir_rematerialize_derefs_in_use_blocks(impl);
  nir_impl_index_ssa_defs(impl);
  // Has to stay last: an instruction that a later pass added would have no divergence worked out
  // for it.
  nir_analyze_divergence(shader, differs_between_lanes);
  return copy;
}

}  // namespace brelind
