/*
 * Narrows 32-bit phis in two ways. If all users convert the phi to the same 16-bit type, the
 * conversion moves up to its sources; otherwise, if its sources are widened from a smaller size by
 * one kind of conversion, that conversion moves below the phi. Both build a new phi through the
 * same helper and replace the old one. The conversions left on the other side become moves or may
 * lose their last use.
 */
#include "compiler/nir/opt/values/phi_precision.h"

#include <cmath>
#include <optional>

#include "compiler/nir/core/pass.h"
#include "compiler/nir/opt/control_flow/restructure.h"

namespace brelind {
namespace {

// Pairs a conversion with the form that can stand in for it when users disagree. Two conversions
// are compatible if they share that form.
struct narrowing {
  nir_op op;
  nir_op full_precision;
};

// clang-format off
constexpr narrowing narrowings[] = {
    {nir_op_f2f16, nir_op_f2f16}, {nir_op_f2fmp, nir_op_f2f16}, {nir_op_f2f16_rtne, nir_op_f2f16_rtne},
    {nir_op_f2f16_rtz, nir_op_f2f16_rtz}, {nir_op_f2i16, nir_op_f2i16}, {nir_op_f2imp, nir_op_f2i16},
    {nir_op_f2u16, nir_op_f2u16}, {nir_op_f2ump, nir_op_f2u16}, {nir_op_i2f16, nir_op_i2f16},
    {nir_op_i2fmp, nir_op_i2f16}, {nir_op_i2i16, nir_op_i2i16}, {nir_op_i2imp, nir_op_i2i16},
    {nir_op_u2f16, nir_op_u2f16}, {nir_op_u2fmp, nir_op_u2f16}};
// clang-format on
constexpr nir_op widenings[] = {nir_op_f2f32, nir_op_f2i32, nir_op_f2u32, nir_op_i2f32, nir_op_i2i32, nir_op_u2f32};

// A phi of what `convert` builds after each source of `phi`.
nir_def* converted_phi(nir_builder& b, const nir_phi_instr& phi, function_ref<nir_def*(nir_def*)> convert) {
  // Each conversion goes right after the value it reads, so it is available wherever the phi could
  // read the original.
  std::vector<nir_phi_input> inputs;
  for (const nir_phi_src& source : phi.srcs) {
    b.cursor = nir_after_def(source.src.ssa);
    inputs.push_back({source.pred, convert(source.src.ssa)});
  }
  return nir_insert_phi(phi.block, inputs, b.impl);
}

bool move_narrowing_into_sources(nir_builder& b, nir_phi_instr& phi) {
  std::optional<narrowing> chosen;
  for (const nir_src& use : phi.def.uses) {
    const auto* user = use.user<nir_alu_instr>();
    const narrowing* found = user ? std::ranges::find(narrowings, user->op, &narrowing::op) : std::end(narrowings);
    if (found == std::end(narrowings) || (chosen && chosen->full_precision != found->full_precision)) return false;
    // Users that agree keep their op, so f2fmp with f2fmp stays f2fmp. A mix of f2fmp and f2f16
    // falls back to f2f16, the form both share.
    chosen = {!chosen || chosen->op == found->op ? found->op : found->full_precision, found->full_precision};
  }
  if (!chosen) return false;

  nir_def* narrow = converted_phi(b, phi, [&](nir_def* value) { return b.alu(chosen->op, {value}); });
  // The value will already be narrow when it reaches these users, so they must stop converting
  // before the phi is replaced.
  for (nir_src& use : phi.def.uses)
    if (auto* user = use.user<nir_alu_instr>()) user->op = nir_op_mov;
  nir_def_replace(&phi.def, narrow);
  return true;
}

// Whether the constant is the same after a round trip through 16 bits. Where 16-bit denormals may be flushed, the
// narrowing conversion of one would give zero.
bool survives_narrowing(const nir_def& constant, const nir_alu_instr& widening, uint32_t float_controls) {
  constexpr double smallest_normal_half = 0x1p-14;
  // Only these two conversions have a counterpart here that narrows a constant, and it produces 16
  // bits. With another widening or source size, a constant source blocks the rewrite.
  if (widening.src[0].ssa->bit_size != 16 || (widening.op != nir_op_f2f32 && widening.op != nir_op_i2i32)) return false;
  const bool flushes = float_mode_has(float_controls, FLOAT_MODE_FLUSH_DENORMS_FP16, 16);
  for (unsigned i = 0; i < constant.num_components; i++) {
    if (widening.op == nir_op_i2i32) {
      // For example, -5 stays -5, but 40000 would come back as -25536.
      if (constant.const_int(i) != int16_t(constant.const_int(i))) return false;
      continue;
    }
    const double value = constant.const_float(i);
    // 0.5 passes, while 0.1 loses bits and is refused. A NaN is refused as well, since it compares
    // unequal to itself.
    if (nir_const_value_as_float(nir_const_value_for_float(value, 16), 16) != value ||
        (flushes && value != 0 && std::fabs(value) < smallest_normal_half))
      return false;
  }
  return true;
}

// The first source that is not constant becomes the model, and the others must match its op and
// source size so that one conversion after the phi can serve them all. A phi of constants alone
// has no model and is left as it is.
bool move_widening_after_phi(nir_builder& b, nir_phi_instr& phi) {
  const nir_alu_instr* model = nullptr;
  for (const nir_phi_src& source : phi.srcs) {
    if (source.src.ssa->is_const()) continue;
    const auto* alu = source.src.ssa->as<nir_alu_instr>();
    // An op such as i2f32 can also start from 32 bits, where nothing would be gained, so the
    // source size is checked too.
    if (!alu || !std::ranges::count(widenings, alu->op) || alu->src[0].ssa->bit_size >= phi.def.bit_size ||
        (model && (model->op != alu->op || model->src[0].ssa->bit_size != alu->src[0].ssa->bit_size)))
      return false;
    model = alu;
  }
  if (!model || std::ranges::any_of(phi.srcs, [&](const nir_phi_src& source) {
        return source.src.ssa->is_const() &&
               !survives_narrowing(*source.src.ssa, *model, b.shader->info.float_controls_execution_mode);
      }))
    return false;

  nir_def* narrow = converted_phi(b, phi, [&](nir_def* value) {
    if (value->is_const()) return model->op == nir_op_f2f32 ? b.f2f16(value) : b.i2i16(value);
    return nir_builder_alu_src_as_def(b, value->as<nir_alu_instr>(), 0);
  });
  // Phis must stay together at the start of a block, so the conversion follows the last of them.
  b.cursor = nir_after_phis(phi.block);
  nir_def_replace(&phi.def, b.alu(model->op, {narrow}));
  return true;
}

}  // namespace

bool nir_opt_phi_precision(nir_shader* shader) {
  // No sizes at all means that they have not been gathered.
  const unsigned sizes = shader->info.bit_sizes_float | shader->info.bit_sizes_int;
  // The sizes are or-ed together as bits. Shaders known to use neither 8 nor 16 bits have no
  // conversions to move.
  if (sizes && !(sizes & (8 | 16))) return false;
  return nir_run_instruction_pass<nir_phi_instr>(
      shader, nir_metadata_control_flow, [](nir_builder& b, nir_phi_instr& phi) {
        return phi.def.bit_size == 32 && !phi.srcs.empty() &&
               (move_narrowing_into_sources(b, phi) || move_widening_after_phi(b, phi));
      });
}

}  // namespace brelind
