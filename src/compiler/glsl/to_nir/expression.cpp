// Expressions, swizzles and texture lookups.
#include <numbers>

#include "compiler/glsl/to_nir/translator.h"
#include "compiler/nir/core/builder_math.h"

namespace brelind {
namespace {

// The number of opcodes is one past the last real opcode, so it cannot be mistaken for one.
constexpr nir_op no_opcode = nir_num_opcodes;

// An operation that is one opcode, which the type of its first operand chooses.
struct opcode_choice {
  // A row left at these defaults tells build_operation() that the operation has no opcode here,
  // and it is then built as a conversion.
  nir_op of_float = no_opcode, of_signed = no_opcode, of_unsigned = no_opcode;
};

// Built at compile time and indexed by ir_op, so the order of the entries below is free. ONE fills
// the three columns alike; BY_SIGN also puts the unsigned opcode in the float column. An operation
// that build_operation() returns from early needs no entry, but one that is neither there nor here
// is treated as a conversion.
constexpr auto opcode_choices = [] {
  std::array<opcode_choice, ir_op_count> table;
#define BY_TYPE(op, f, s, u) table[size_t(ir_op::op)] = {nir_op_##f, nir_op_##s, nir_op_##u};
#define BY_SIGN(op, s, u) BY_TYPE(op, u, s, u)
#define ONE(op, opcode) BY_TYPE(op, opcode, opcode, opcode)
#define SAME(op) ONE(op, op)
  // clang-format off
  ONE(bit_not, inot) ONE(logic_not, inot)
  BY_TYPE(neg, fneg, ineg, ineg) BY_TYPE(abs, fabs, iabs, iabs) BY_TYPE(sign, fsign, isign, isign)
  ONE(rcp, frcp) ONE(rsq, frsq) ONE(sqrt, fsqrt) ONE(exp2, fexp2) ONE(log2, flog2) ONE(pow, fpow)
  SAME(f2fmp) SAME(i2imp) ONE(u2ump, i2imp)
  ONE(bitcast_i2f, mov) ONE(bitcast_f2i, mov) ONE(bitcast_u2f, mov) ONE(bitcast_f2u, mov)
  ONE(bitcast_u642d, mov) ONE(bitcast_i642d, mov) ONE(bitcast_d2u64, mov) ONE(bitcast_d2i64, mov)
  ONE(subroutine_to_int, mov)
  ONE(trunc, ftrunc) ONE(ceil, fceil) ONE(floor, ffloor) ONE(fract, ffract) ONE(round_even, fround_even)
  ONE(sin, fsin) ONE(cos, fcos) ONE(saturate, fsat) SAME(frexp_sig) SAME(frexp_exp) SAME(ldexp)
  SAME(pack_snorm_2x16) SAME(pack_snorm_4x8) SAME(pack_unorm_2x16) SAME(pack_unorm_4x8) SAME(pack_half_2x16)
  SAME(unpack_snorm_2x16) SAME(unpack_snorm_4x8) SAME(unpack_unorm_2x16) SAME(unpack_unorm_4x8) SAME(unpack_half_2x16)
  ONE(pack_double_2x32, pack_64_2x32) ONE(unpack_double_2x32, unpack_64_2x32)
  ONE(pack_sampler_2x32, pack_64_2x32) ONE(unpack_sampler_2x32, unpack_64_2x32)
  ONE(pack_image_2x32, pack_64_2x32) ONE(unpack_image_2x32, unpack_64_2x32)
  ONE(pack_int_2x32, pack_64_2x32) ONE(unpack_int_2x32, unpack_64_2x32)
  ONE(pack_uint_2x32, pack_64_2x32) ONE(unpack_uint_2x32, unpack_64_2x32)
  SAME(bitfield_reverse) SAME(bit_count) BY_SIGN(find_msb, ifind_msb, ufind_msb) SAME(find_lsb) ONE(clz, uclz)
  BY_TYPE(add, fadd, iadd, iadd) BY_TYPE(sub, fsub, isub, isub) BY_TYPE(mul, fmul, imul, imul)
  BY_TYPE(div, fdiv, idiv, udiv)
  BY_TYPE(mod, fmod, umod, umod)  // GLSL leaves the remainder of negative integers undefined
  BY_SIGN(add_sat, iadd_sat, uadd_sat) BY_SIGN(sub_sat, isub_sat, usub_sat) BY_SIGN(abs_sub, uabs_isub, uabs_usub)
  BY_SIGN(average, ihadd, uhadd) BY_SIGN(average_rounded, irhadd, urhadd)
  BY_SIGN(mul_32x16, imul_32x16, umul_32x16) BY_SIGN(imul_high, imul_high, umul_high)
  ONE(carry, uadd_carry) ONE(borrow, usub_borrow)
  BY_TYPE(less, flt, ilt, ult) BY_TYPE(gequal, fge, ige, uge) BY_TYPE(equal, feq, ieq, ieq) BY_TYPE(nequal, fneu, ine, ine)
  ONE(lshift, ishl) BY_SIGN(rshift, ishr, ushr)
  ONE(bit_and, iand) ONE(bit_xor, ixor) ONE(bit_or, ior) ONE(logic_and, iand) ONE(logic_xor, ixor) ONE(logic_or, ior)
  BY_TYPE(min, fmin, imin, umin) BY_TYPE(max, fmax, imax, umax)
  ONE(fma, ffma) ONE(lrp, flrp) ONE(csel, bcsel)
  // clang-format on
#undef SAME
#undef ONE
#undef BY_SIGN
#undef BY_TYPE
                                      return table;
}();

nir_alu_type alu_type_of(const glsl_type* type) { return nir_alu_type_for_glsl_base_type(type->base_type); }

// Works in three stages: the switch builds what takes several instructions or special operands,
// the table supplies single opcodes, and the rest are conversions. Cases that break instead of
// returning go on to the table. `sources` holds the translated operands in order and may be
// modified.
nir_def* build_operation(nir_builder& b, const ir_expression& expression, std::span<nir_def*> sources) {
  const glsl_type *first = expression.operands[0]->type, *result = expression.type;
  const bool is_signed = result->is_signed_integer();
  nir_def* x = sources[0];
  switch (expression.operation) {
    // Uses e^x = 2^(x * log2 e): for x = 1 the product is about 1.4427, and 2 to that power is
    // about 2.718.
    case ir_op::exp: return b.fexp2(b.fmul(x, std::numbers::log2e));
    // Uses ln x = log2 x * ln 2: for x = 8 that is 3 * 0.6931, about 2.079.
    case ir_op::log: return b.fmul(b.flog2(x), std::numbers::ln2);
    case ir_op::atan: return nir_build_atan(b, x);
    case ir_op::atan2: return nir_build_atan2(b, x, sources[1]);
    case ir_op::dfdx: return b.derivative(nir_intrinsic_ddx, x);
    case ir_op::dfdx_coarse: return b.derivative(nir_intrinsic_ddx_coarse, x);
    case ir_op::dfdx_fine: return b.derivative(nir_intrinsic_ddx_fine, x);
    case ir_op::dfdy: return b.derivative(nir_intrinsic_ddy, x);
    case ir_op::dfdy_coarse: return b.derivative(nir_intrinsic_ddy_coarse, x);
    case ir_op::dfdy_fine: return b.derivative(nir_intrinsic_ddy_fine, x);
    case ir_op::get_buffer_size: return b.get_ssbo_size(x);
    // The operand's type decides, because the result is a boolean and says nothing about how to
    // compare.
    case ir_op::all_equal: return first->is_any_float() ? b.ball_fequal(x, sources[1]) : b.ball_iequal(x, sources[1]);
    case ir_op::any_nequal:
      return first->is_any_float() ? b.bany_fnequal(x, sources[1]) : b.bany_inequal(x, sources[1]);
    case ir_op::dot: return b.fdot(x, sources[1]);
    case ir_op::vector_extract: return b.vector_extract(x, sources[1]);
    case ir_op::vector_insert: return b.vector_insert(x, sources[1], sources[2]);
    case ir_op::vector: return b.vec({sources.data(), sources.size()});
    case ir_op::bitfield_extract:
      // The extraction works on 32 bits, so narrower values are widened first, by sign where the
      // result is signed. The last step cuts the result back to its own size; it keeps the low
      // bits, so u2u serves signed results too.
      return b.u2u(b.alu(is_signed ? nir_op_ibitfield_extract : nir_op_ubitfield_extract,
                         {is_signed ? b.i2i(x, 32) : b.u2u(x, 32), b.i2i(sources[1], 32), b.i2i(sources[2], 32)}),
                   result->bit_size());
    case ir_op::bitfield_insert:
      // An insertion just moves bits, so the sign plays no part and both values can be widened
      // with zeros.
      return b.u2u(b.bitfield_insert(b.u2u(x, 32), b.u2u(sources[1], 32), b.i2i(sources[2], 32), b.i2i(sources[3], 32)),
                   result->bit_size());
    case ir_op::mul:
      // Multiplying 32-bit operands into a 64-bit result needs the full product: 65536 * 65536 is
      // 2^32, whose low 32 bits are all zero. Other multiplications use the table.
      if (result->is_integer_64() && first->is_integer_32())
        return is_signed ? b.imul_2x32_64(x, sources[1]) : b.umul_2x32_64(x, sources[1]);
      break;
    case ir_op::lshift:
    // The shift opcodes take a 32-bit count whatever the size of the value shifted. Only the count
    // is converted here; the table then picks the opcode.
    case ir_op::rshift: sources[1] = b.u2u(sources[1], 32); break;
    default: break;
  }
  const opcode_choice& choice = opcode_choices[size_t(expression.operation)];
  // Chosen by the first operand, not the result: a comparison of floats returns a boolean but
  // needs the float opcode. For csel the first operand is the condition, and its three columns are
  // the same.
  const nir_op opcode = by_type(first, choice.of_float, choice.of_signed, choice.of_unsigned);
  // All the remaining operations are conversions.
  if (opcode == no_opcode) return nir_type_convert(b, x, alu_type_of(first), alu_type_of(result));
  return nir_build_alu_src_arr(b, opcode, {sources.data(), sources.size()});
}

// What `lod_info` is to each lookup; `nir_num_tex_src_types` where it is no source.
constexpr struct {
  nir_texop op;
  nir_tex_src_type lod_info = nir_num_tex_src_types;
} texture_operations[] = {
    {nir_texop_tex},
    {nir_texop_txb, nir_tex_src_bias},
    {nir_texop_txl, nir_tex_src_lod},
    {nir_texop_txd, nir_tex_src_ddx},
    {nir_texop_txf, nir_tex_src_lod},
    {nir_texop_txf_ms, nir_tex_src_ms_index},
    {nir_texop_txs, nir_tex_src_lod},
    {nir_texop_lod},
    {nir_texop_tg4},
    {nir_texop_query_levels},
    {nir_texop_texture_samples},
    {nir_texop_samples_identical},
};
// Rows are found by the value of ir_texture_op, so they must follow the order of that enumeration.
// This checks the number of rows, not their order.
static_assert(std::size(texture_operations) == size_t(ir_texture_op::samples_identical) + 1);

}  // namespace

nir_def* nir_translator::apply_swizzle(nir_def* value, const ir_swizzle_mask& mask) {
  // Entries past num_components stay uninitialized; the span handed to swizzle() ends before them.
  std::array<unsigned, 4> components;
  std::ranges::copy(mask.used(), components.begin());
  return b.swizzle(value, {components.data(), mask.num_components});
}

nir_def* nir_translator::translate_value(ir_rvalue* value) {
  // Lets callers pass optional operands straight through, as translate_texture() does with those a
  // lookup may lack.
  if (!value) return nullptr;
  if (const auto* expression = value->as<ir_expression>()) return translate_expression(*expression);
  if (const auto* constant = value->as<ir_constant>()) return translate_constant(*constant);
  // The operand is translated whole and the components are selected from the result.
  if (const auto* swizzle = value->as<ir_swizzle>()) return apply_swizzle(translate_value(swizzle->val), swizzle->mask);
  if (const auto* texture = value->as<ir_texture>()) return translate_texture(*texture);
  assert(value->is<ir_dereference>());
  // What is left is a dereference, which names a variable or a part of one, so its value has to be
  // loaded.
  return load(translate_deref(*value));
}

// The input is interpolated whole; what the shader selects from it, or converts, is applied to the result.
nir_def* nir_translator::translate_interpolation(const ir_expression& expression, ir_rvalue& interpolant) {
  // For v.xy, all of v is interpolated and the swizzle then picks x and y from the result. The
  // recursion handles swizzles and expressions nested in either order.
  if (const auto* swizzle = interpolant.as<ir_swizzle>())
    return apply_swizzle(translate_interpolation(expression, *swizzle->val), swizzle->mask);
  if (const auto* inner = interpolant.as<ir_expression>()) {
    // Rebuilds the inner expression around its interpolated first operand. For v[i], a
    // vector_extract, v is interpolated and i is translated as usual. There is room for two
    // operands, and the span leaves out the second where the expression is unary.
    nir_def* sources[] = {translate_interpolation(expression, *inner->operands[0]),
                          translate_value(inner->operands[1])};
    return build_operation(b, *inner, std::span(sources, inner->num_operands));
  }
  nir_deref_instr* input = translate_deref(interpolant);
  // The shape is that of the whole input, not of what the shader selects from it.
  const nir_intrinsic_args shape{.components = input->type->vector_elements, .bit_size = input->type->bit_size()};
  if (expression.operation == ir_op::interpolate_at_centroid) return b.interp_deref_at_centroid(input, shape);
  // The offset or the sample number. The centroid form has no such operand and has returned
  // already.
  nir_def* place = translate_value(expression.operands[1]);
  return expression.operation == ir_op::interpolate_at_offset ? b.interp_deref_at_offset(input, place, shape)
                                                              : b.interp_deref_at_sample(input, place, shape);
}

nir_def* nir_translator::translate_expression(const ir_expression& expression) {
  ir_rvalue& first = *expression.operands[0];
  // These operations need the address of their operand, not its value, so they must be caught
  // before the loop below loads the operands.
  switch (expression.operation) {
    case ir_op::ssbo_unsized_array_length: return b.deref_buffer_array_length(translate_deref(first));
    case ir_op::implicitly_sized_array_length: return b.deref_implicit_array_length(translate_deref(first));
    case ir_op::interpolate_at_centroid:
    case ir_op::interpolate_at_offset:
    case ir_op::interpolate_at_sample: return translate_interpolation(expression, first);
    default: break;
  }
  // Expressions have at most four operands here. Slots past num_operands stay unset and are
  // outside the span passed on.
  std::array<nir_def*, 4> sources;
  for (unsigned i = 0; i < expression.num_operands; ++i) sources[i] = translate_value(expression.operands[i]);
  return build_operation(b, expression, std::span(sources).first(expression.num_operands));
}

nir_def* nir_translator::translate_texture(const ir_texture& texture) {
  const auto& operation = texture_operations[size_t(texture.op)];
  const glsl_type* sampler_type = texture.sampler->type;
  // A sparse lookup returns a structure, so the type of the data comes from its texel field.
  const glsl_type* texel = texture.is_sparse ? glsl_struct_field_type_by_name(texture.type, "texel") : texture.type;
  // A shadow lookup can return a single component or a full vector; is_new_style_shadow marks the
  // first kind.
  nir_tex_params params{.op = operation.op,
                        .sampler_dim = sampler_type->sampler_dim,
                        .dest_type = alu_type_of(texel),
                        .is_array = sampler_type->sampler_array,
                        .is_shadow = sampler_type->sampler_shadow,
                        .is_new_style_shadow = sampler_type->sampler_shadow && texel->vector_elements == 1,
                        .is_sparse = texture.is_sparse};
  // For a gather, lod_info holds the component to collect, which must be a constant. Its row in
  // texture_operations names no source, so the value is not passed a second time below.
  if (texture.op == ir_texture_op::tg4 && texture.lod_info)
    params.gather_component = required_constant(*texture.lod_info).value.u[0] % 4;
  // An array of offsets goes into the instruction's parameters as constants, two 8-bit values for
  // each offset. The ordinary offset source is then left null.
  const bool has_offset_array = texture.offset && texture.offset->type->is_array();
  if (has_offset_array)
    std::ranges::transform(
        required_constant(*texture.offset).const_elements, params.tg4_offsets.begin(),
        [](const ir_constant* offset) { return std::array{int8_t(offset->value.i[0]), int8_t(offset->value.i[1])}; });

  // GLSL samplers combine texture and sampler, so a single deref serves as both sources.
  nir_def* sampler = b.deref_texture_src(translate_deref(*texture.sampler));
  // A null value stands for an operand that this lookup lacks. For txd, lod_info carries the x
  // derivative and dpdy the y derivative.
  return b.tex(params, {{nir_tex_src_sampler_deref_intrinsic, sampler},
                        {nir_tex_src_texture_deref_intrinsic, sampler},
                        {nir_tex_src_coord, translate_value(texture.coordinate)},
                        {nir_tex_src_projector, translate_value(texture.projector)},
                        {nir_tex_src_comparator, translate_value(texture.shadow_comparator)},
                        {nir_tex_src_offset, has_offset_array ? nullptr : translate_value(texture.offset)},
                        {nir_tex_src_min_lod, translate_value(texture.clamp)},
                        {operation.lod_info,
                         operation.lod_info == nir_num_tex_src_types ? nullptr : translate_value(texture.lod_info)},
                        {nir_tex_src_ddy, translate_value(texture.dpdy)}});
}

}  // namespace brelind
