// The compiler options and the sequence of passes that bring a shader into the form that TGSI can express: vec4 slots,
// 64-bit values in channel pairs, 32-bit Booleans, and registers in place of phis and vector constructions.

#include <algorithm>

#include "compiler/nir/algebraic/algebraic.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/alu/bit_size.h"
#include "compiler/nir/lower/alu/frexp.h"
#include "compiler/nir/lower/alu_width.h"
#include "compiler/nir/lower/booleans.h"
#include "compiler/nir/lower/discard_if.h"
#include "compiler/nir/lower/int_to_float.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/nir/lower/leave_ssa.h"
#include "compiler/nir/lower/legacy_operands.h"
#include "compiler/nir/lower/locals_to_regs.h"
#include "compiler/nir/lower/memory/uniforms_to_ubo.h"
#include "compiler/nir/lower/split_wide_64bit.h"
#include "compiler/nir/lower/ubo_vec4.h"
#include "compiler/nir/lower/variables/compute_system_values.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/lower/variables/indirect_derefs.h"
#include "compiler/nir/lower/variables/vars_to_ssa.h"
#include "compiler/nir/lower/vec_to_regs.h"
#include "compiler/nir/opt/code_motion/move_to_uses.h"
#include "compiler/nir/opt/control_flow/conditional_discard.h"
#include "compiler/nir/opt/control_flow/dead_cf.h"
#include "compiler/nir/opt/control_flow/if.h"
#include "compiler/nir/opt/control_flow/if_to_select.h"
#include "compiler/nir/opt/control_flow/remove_phis.h"
#include "compiler/nir/opt/loops/loop.h"
#include "compiler/nir/opt/loops/loop_unroll.h"
#include "compiler/nir/opt/memory/barriers.h"
#include "compiler/nir/opt/memory/load_store_vectorize.h"
#include "compiler/nir/opt/memory/offsets.h"
#include "compiler/nir/opt/values/constant_fold.h"
#include "compiler/nir/opt/values/copy_prop.h"
#include "compiler/nir/opt/values/cse.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/nir/opt/values/shrink_vectors.h"
#include "compiler/nir/opt/values/undef.h"
#include "compiler/nir/opt/values/vectorize_alu.h"
#include "compiler/nir/opt/variables/copy_prop_vars.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/nir/opt/variables/dead_write_vars.h"
#include "compiler/nir/opt/variables/find_array_copies.h"
#include "compiler/nir/opt/variables/shrink_stores.h"
#include "compiler/tgsi/from_nir/context.h"
#include "compiler/tgsi/from_nir/nir_to_tgsi.h"
#include "compiler/tgsi/from_nir/rewrites.h"
#include "compiler/types/glsl_type_layout.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

using option_flag = bool nir_shader_compiler_options::*;
using options = nir_shader_compiler_options;

// What the translation needs of any options: expansions that it must have, and operations that it cannot take.
constexpr option_flag required_expansions[] = {
    &options::expand_extract_byte,  &options::expand_extract_word, &options::expand_insert_byte,
    &options::expand_insert_word,   &options::expand_fdph,         &options::expand_flrp64,
    &options::expand_fmod,          &options::expand_uadd_carry,   &options::expand_usub_borrow,
    &options::expand_uadd_sat,      &options::expand_usub_sat,     &options::expand_vector_cmp,
    &options::lower_uniforms_to_ubo};
// These are cleared rather than set: with the flags off, rotates are not kept as operations of
// their own.
constexpr option_flag unsupported_operations[] = {&options::native_rotate8, &options::native_rotate16,
                                                  &options::native_rotate32};

// Serves both default_options, at compile time, and adapt_options, on a shader's own copy, so a
// flag added to either list reaches both.
constexpr void require_expansions(nir_shader_compiler_options& options) {
  for (option_flag flag : required_expansions) options.*flag = true;
  for (option_flag flag : unsupported_operations) options.*flag = false;
}

// The exact counterpart of require_expansions: options that went through that function pass this
// test, and one flag out of place fails it.
constexpr bool has_required_expansions(const nir_shader_compiler_options& options) {
  return std::ranges::all_of(required_expansions, [&](option_flag flag) { return options.*flag; }) &&
         std::ranges::none_of(unsupported_operations, [&](option_flag flag) { return options.*flag; });
}

// Built at compile time into static storage, so the pointer that nir_to_tgsi_compiler_options
// returns stays valid for the whole run and is shared by its callers.
constexpr nir_shader_compiler_options default_options = [] {
  nir_shader_compiler_options options;
  require_expansions(options);
  options.prefer_fused_ffma32 = options.prefer_fused_ffma64 = true;
  options.replicated_fdot = true;
  options.lower_local_invocation_index_from_id = true;
  options.int64_expand_mask = lower_int64_imul_2x32_64;
  return options;
}();

// TGSI computes in 32 bits at least. A value narrower than that, which a linked stage's code motion may bring in, is
// computed at 32 bits; only its conversions and the registers that carry it keep it narrow.
unsigned widened_bit_size(const nir_instr& instr) {
  const auto* alu = instr.as<nir_alu_instr>();
  // Zero tells the pass to leave the instruction as it is.
  if (!alu || alu->info().is_conversion()) return 0;
  constexpr unsigned narrowest = 32;
  // Sources count as well as the result: a comparison of two 16-bit values has a 1-bit result but
  // must still be computed at 32 bits. One-bit values are Booleans, not narrow numbers, and do not
  // trigger widening by themselves.
  const bool is_narrow = (alu->def.bit_size > 1 && alu->def.bit_size < narrowest) ||
                         std::ranges::any_of(alu->src, [](const nir_alu_src& source) {
                           return source.ssa->bit_size > 1 && source.ssa->bit_size < narrowest;
                         });
  return is_narrow ? narrowest : 0;
}

bool is_64bit_alu(const nir_instr& instr) {
  const auto* alu = instr.as<nir_alu_instr>();
  // The first source is examined too, so a comparison of doubles counts although its result is a
  // Boolean, and so does a conversion from 64 to 32 bits.
  return alu && (alu->def.bit_size == 64 || alu->src[0].ssa->bit_size == 64);
}

unsigned alu_vector_width(const nir_instr& instr) {
  const auto* alu = instr.as<nir_alu_instr>();
  if (!alu) return 0;
  const bool is_bitfield =
      alu->op == nir_op_bitfield_insert || alu->op == nir_op_ibitfield_extract || alu->op == nir_op_ubitfield_extract;
  // Bitfield and 64-bit operations stay scalar and others may grow to four channels. Without the
  // 64-bit case, vectorizing would undo the scalarizing done in lower_interfaces.
  return is_bitfield || is_64bit_alu(instr) ? 1 : TGSI_NUM_CHANNELS;
}

// The combined load must lie within one vec4 wherever its alignment lets it start.
bool memory_vectorize_ok(const nir_mem_vectorize_candidate& access) {
  constexpr unsigned word = sizeof(uint32_t), vec4 = TGSI_NUM_CHANNELS * word;
  if (access.bit_size != 32 || access.hole_size > 0 || access.align_mul < word) return false;
  // The alignment promises only that the address is align_offset modulo align_mul, so the worst
  // start within a vec4 is taken. With align_mul 16 and align_offset 8 it is 8: two components end
  // at 16 and pass, three end at 20 and are refused. With align_mul 4 and align_offset 0 it is 12,
  // which leaves room for a single component.
  const unsigned latest_start = vec4 - std::min(access.align_mul, vec4) + access.align_offset % vec4;
  return latest_start + access.num_components * word <= vec4;
}

// The 32-bit results of 64-bit opcodes come out in fixed channels.
bool vec_write_mask_ok(const nir_alu_instr& alu, unsigned write_mask) {
  if (alu.src[0].ssa->bit_size != 64 || alu.def.bit_size != 32) return true;
  // A comparison or two-source opcode delivers its result in X alone, so it may write straight
  // into a vector only as the X component. The others may fill X, Y or both, and a mask that
  // includes Z or W is refused.
  if (alu.src.size() == 2 || alu.info().output_type == nir_type_bool32) return write_mask == TGSI_WRITEMASK_X;
  return !(write_mask & ~TGSI_WRITEMASK_XY);
}

// The stages of the lowering, run in the order that n2t_prepare gives. They share only the shader
// and the screen, and each leaves its result in the shader, including the options that later
// stages consult. adapt_options therefore comes first.
struct preparation {
  nir_shader* shader;
  pipe_screen& screen;

  int cap(pipe_shader_cap which) const { return screen.get_shader_param(&screen, shader->info.stage, which); }

  // Collects the variable modes that the driver cannot index with a run-time value. Inputs and
  // outputs are decided by the bit of this stage in the options' masks, temporaries by a
  // capability of the screen. Both the unrolling options and the later lowering of indirect
  // accesses use the answer, so they agree.
  nir_variable_mode modes_without_indirects() const {
    const uint32_t stage = shader_stage_bit(shader->info.stage);
    return flag_if(!(shader->options->indirect_inputs_stages & stage), nir_var_shader_in) |
           flag_if(!(shader->options->indirect_outputs_stages & stage), nir_var_shader_out) |
           flag_if(!cap(PIPE_SHADER_CAP_INDIRECT_TEMP_ADDR), nir_var_function_temp);
  }

  // On a copy: the record that the shader came with is shared. It is kept when it already suits.
  void adapt_options() {
    const bool expand_fsqrt = !cap(PIPE_SHADER_CAP_TGSI_SQRT_SUPPORTED);
    const nir_variable_mode unroll_modes = modes_without_indirects();
    // Below this feature level the existing record is never kept, whatever it holds: at 330, for
    // instance, a copy is made even if the other fields already suit.
    const bool unroll_samplers = screen.caps.glsl_feature_level < 400;
    const nir_shader_compiler_options& current = *shader->options;
    if (has_required_expansions(current) && current.expand_fsqrt == expand_fsqrt &&
        current.unroll_indirect_modes == unroll_modes && !unroll_samplers)
      return;
    // The copy starts from the current record, so fields not set below keep the values that the
    // shader was compiled with. It is allocated under the shader and shares its lifetime.
    auto* options = tree_new<nir_shader_compiler_options>(shader, current);
    require_expansions(*options);
    options->expand_fsqrt = expand_fsqrt;
    options->unroll_indirect_modes = unroll_modes;
    options->unroll_indirect_sampler = unroll_samplers;
    shader->options = options;
  }

  void lower_interfaces(bool uniforms_are_lowered) {
    const gl_shader_stage stage = shader->info.stage;
    if (stage == VORL_SHADER_FRAGMENT) {
      // Applied to fragment inputs without asking modes_without_indirects, so even a driver that
      // can index inputs gets direct accesses here. Inputs that nothing reads any more are then
      // removed, before nir_lower_io turns the variables into slots.
      nir_pass(shader, nir_lower_indirect_derefs, nir_var_shader_in, UINT32_MAX);
      nir_pass(shader, [](nir_shader* s) { return nir_remove_dead_variables(s, nir_var_shader_in); });
    }
    // With no modes, only compact arrays are lowered.
    if (stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_TESS_EVAL)
      nir_pass(shader, nir_lower_indirect_derefs, nir_var_none, UINT32_MAX);
    // Slots are counted in whole vec4s, the unit in which the rest of the translation addresses
    // inputs and outputs.
    nir_pass(shader, nir_lower_io, nir_var_shader_in | nir_var_shader_out, nir_type_size_vec4,
             nir_lower_io_interpolated_inputs);
    nir_pass(shader, n2t_lower_projectors);
    if (stage == VORL_SHADER_GEOMETRY) nir_pass(shader, n2t_primitive_id_to_input);
    // TGSI has no base for a dispatch's identifiers: they count from zero.
    if (shader_stage_uses_workgroup(stage)) {
      static constexpr nir_lower_compute_system_values_options from_zero = {.has_global_size = true};
      nir_pass(shader, nir_lower_compute_system_values, &from_zero);
    }
    if (shader->info.num_abos) nir_pass(shader, n2t_atomic_pre_dec_to_post_dec);
    if (!uniforms_are_lowered)
      nir_pass(shader, nir_lower_uniforms_to_ubo, screen.caps.packed_uniforms, !cap(PIPE_SHADER_CAP_INTEGERS));
    nir_pass(shader, nir_lower_bit_size, widened_bit_size);
    // The three passes depend on their order. Narrow arithmetic is widened first, then 64-bit
    // arithmetic is made scalar, and then wide 64-bit accesses and constants are cut in two. The
    // last of these does not handle ALU instructions, so a wide one has to be gone by then.
    nir_pass(shader, nir_scalarize_alu, is_64bit_alu);
    nir_pass(shader, n2t_split_wide_64bit);
    if (!screen.caps.load_constbuf) nir_pass(shader, nir_lower_ubo_vec4);
  }

  // One round of the fixed-point loop in n2t_prepare; true asks for another round. A pass that
  // reports progress without changing anything would keep that loop from ending.
  bool optimize_once() {
    // The results of these two are not counted: they prepare the round for the passes below but do
    // not cause another by themselves.
    nir_pass(shader, nir_lower_vars_to_ssa);
    nir_pass(shader, nir_split_wide_64bit_vectors);
    bool progress = false;
    progress |= nir_pass(shader, nir_opt_copy_prop);
    progress |= nir_pass(shader, nir_apply_algebraic_rules);
    progress |= nir_pass(shader, nir_opt_constant_fold);
    progress |= nir_pass(shader, nir_opt_remove_phis);
    progress |= nir_pass(shader, nir_opt_conditional_discard);
    progress |= nir_pass(shader, nir_opt_dce);
    progress |= nir_pass(shader, nir_opt_dead_cf);
    progress |= nir_pass(shader, nir_opt_cse);
    progress |= nir_pass(shader, nir_opt_find_array_copies);
    progress |= nir_pass(shader, nir_opt_copy_prop_vars);
    progress |= nir_pass(shader, nir_opt_dead_write_vars);
    progress |= nir_pass(shader, nir_opt_if, nir_opt_if_fold_bool_phis);
    // A control-flow depth of zero means that the driver cannot branch, so the limit on turning
    // branches into selects is lifted. Other drivers get a limit of 8.
    progress |= nir_pass(shader, nir_opt_if_to_select, cap(PIPE_SHADER_CAP_MAX_CONTROL_FLOW_DEPTH) ? 8u : UINT32_MAX,
                         true, true);
    // Repeated within the round because the selects just made from branches give the rules new
    // patterns to match.
    progress |= nir_pass(shader, nir_apply_algebraic_rules);
    progress |= nir_pass(shader, nir_opt_constant_fold);
    // Only uniform buffer loads are combined, and memory_vectorize_ok refuses a result that could
    // straddle two vec4s.
    progress |= nir_pass(shader, nir_opt_load_store_vectorize,
                         nir_mem_vectorize_options{.callback = memory_vectorize_ok, .modes = nir_var_mem_ubo});
    progress |= nir_pass(shader, nir_opt_shrink_stores, true);
    progress |= nir_pass(shader, nir_opt_shrink_vectors, false);
    progress |= nir_pass(shader, nir_opt_loop);
    progress |= nir_pass(shader, nir_opt_vectorize_alu, alu_vector_width);
    progress |= nir_pass(shader, nir_opt_undef);
    // A level of a nest in each run; see nir_optimize_round.
    while (nir_pass(shader, nir_opt_loop_unroll)) {
      // Counted as progress so that a full round follows the unrolling, while clean_up keeps the
      // copied bodies small before the next level is considered.
      progress = true;
      clean_up();
    }
    progress |= nir_pass(shader, nir_opt_offsets, nir_opt_offsets_limits{.ubo_vec4_limit = UINT32_MAX});
    return progress;
  }

  void clean_up() {
    nir_pass(shader, nir_opt_copy_prop);
    nir_pass(shader, nir_opt_dce);
  }

  void lower_operations() {
    // Copies become loads and stores first, so that an indirect index inside a copy is visible to
    // the next pass.
    nir_pass(shader, nir_lower_var_copies);
    nir_pass(shader, nir_lower_indirect_derefs, modes_without_indirects(), UINT32_MAX);
    nir_pass(shader, nir_lower_discard_if, nir_lower_demote_if_to_branch);
    nir_pass(shader, nir_lower_frexp);
    // One late rewrite can expose another, so the rules run until they change nothing, with moves,
    // dead code and duplicates cleared between runs.
    while (nir_pass(shader, nir_apply_late_algebraic_rules)) {
      clean_up();
      nir_pass(shader, nir_opt_cse);
    }
    nir_pass(shader, nir_opt_combine_barriers, nullptr);
    if (cap(PIPE_SHADER_CAP_INTEGERS)) {
      nir_pass(shader, nir_lower_bool_to_int32);
    } else {
      // Without integer support all values are floats: integers are converted first, then
      // Booleans, and the leftovers of both are cleaned up.
      nir_pass(shader, nir_lower_int_to_float);
      nir_pass(shader, nir_lower_bool_to_float, true);
      clean_up();
    }
  }

  void convert_to_registers() {
    // Cheap values move down next to their uses, which shortens the live ranges that register
    // allocation later measures.
    nir_pass(shader, nir_opt_move_to_uses,
             nir_move_to_uses_const_undef | nir_move_to_uses_load_ubo | nir_move_to_uses_load_input |
                 nir_move_to_uses_comparisons | nir_move_to_uses_copies | nir_move_to_uses_load_ssbo);
    // Phis become registers here, then vector constructions and local variables follow. Dead code
    // left by the three is removed before modifiers are folded into their users.
    nir_pass(shader, nir_leave_ssa, false);
    nir_pass(shader, nir_lower_vec_to_regs, vec_write_mask_ok);
    nir_pass(shader, nir_lower_locals_to_regs, 32);
    nir_pass(shader, nir_opt_dce);
    nir_pass(shader, nir_legacy_fold_modifiers, true);
  }
};

}  // namespace

const nir_shader_compiler_options* nir_to_tgsi_compiler_options() { return &default_options; }

// Lets a caller settle the options ahead of n2t_prepare, which then usually finds that they suit
// and keeps them.
void n2t_adapt_options(nir_shader* shader, pipe_screen& screen) { preparation{shader, screen}.adapt_options(); }

void n2t_prepare(nir_shader* shader, pipe_screen& screen) {
  // Read before adapt_options, which leaves this flag true in every case. Read afterwards, it
  // would make lower_interfaces skip the uniform lowering for shaders that still need it.
  const bool uniforms_are_lowered = shader->options->lower_uniforms_to_ubo;
  preparation steps{shader, screen};
  steps.adapt_options();
  steps.lower_interfaces(uniforms_are_lowered);
  while (steps.optimize_once()) continue;
  steps.lower_operations();
  steps.convert_to_registers();
}

}  // namespace brelind
