/*
 * Recomputes chosen instructions at a larger bit size, and splits 64-bit phis into two 32-bit
 * ones. widen_chosen asks the callback for a size and hands the instruction to widen_phi,
 * widen_intrinsic or widen_alu. Each of these converts sources up with a type that preserves their
 * meaning and, where the result grew, converts it back down for the old uses. Both passes add
 * instructions but no blocks, so control flow metadata survives.
 */
#include "compiler/nir/lower/alu/bit_size.h"

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/pass.h"

namespace brelind {

namespace {

nir_def* convert(nir_builder& b, nir_def* value, nir_alu_type type, unsigned bit_size) {
  // Both sides have the same base type, so only the size changes: going up, int extends the sign
  // and uint fills with zeros.
  const nir_alu_type base = nir_alu_type_base(type);
  return value->bit_size == bit_size ? value : b.convert(value, base, base, bit_size);
}

// `bits` is the narrow size: 8 gives -128 here and 127 below.
int64_t signed_min(unsigned bits) { return -(int64_t{1} << (bits - 1)); }
int64_t signed_max(unsigned bits) { return (int64_t{1} << (bits - 1)) - 1; }

bool masks_its_count(nir_op op) {
  switch (op) {
    case nir_op_ishl:
    case nir_op_ishr:
    case nir_op_ushr:
    case nir_op_bitz:
    case nir_op_bitz8:
    case nir_op_bitz16:
    case nir_op_bitz32:
    case nir_op_bitnz:
    case nir_op_bitnz8:
    case nir_op_bitnz16:
    case nir_op_bitnz32: return true;
    default: return false;
  }
}

// A source widened to `bits`. A widened Boolean-to-integer conversion is made at 32 bits from the Boolean.
nir_def* widened_source(nir_builder& b, const nir_alu_instr& alu, unsigned i, unsigned bits) {
  const nir_alu_type type = alu.info().input_types[i];
  // An input type with a fixed size, such as a shift's 32-bit count, must not be converted.
  if (nir_alu_type_size(type)) return nir_builder_alu_src_as_def(b, &alu, i);
  const nir_alu_instr* producer = alu.src[i].ssa->as<nir_alu_instr>();
  if (bits == 32 && (type & (nir_type_int | nir_type_uint)) && producer &&
      (producer->op == nir_op_b2i8 || producer->op == nir_op_b2i16)) {
    nir_def* wide = b.b2i32(nir_builder_alu_src_as_def(b, producer, 0));
    // The producer's own swizzle was applied in making `wide`; this instruction's swizzle goes on
    // top of it. An input size of 0 means as many components as the result.
    const unsigned count = alu.info().input_sizes[i] ? alu.info().input_sizes[i] : alu.def.num_components;
    std::vector<unsigned> swizzle(alu.src[i].swizzle.begin(), alu.src[i].swizzle.begin() + count);
    return b.swizzle(wide, swizzle);
  }
  return convert(b, nir_builder_alu_src_as_def(b, &alu, i), type, bits);
}

void widen_alu(nir_builder& b, nir_alu_instr& alu, unsigned bits) {
  const unsigned own = alu.def.bit_size;
  std::vector<nir_def*> srcs;
  for (unsigned i = 0; i < alu.info().num_inputs; i++) srcs.push_back(widened_source(b, alu, i, bits));
  // A shift or bit test takes its count modulo the width of the value it shifts or tests, which for a bit test is
  // not the width of its result.
  if (masks_its_count(alu.op)) srcs[1] = b.iand(srcs[1], b.imm_int(alu.src[0].ssa->bit_size - 1));

  nir_alu_type result_type = alu.info().output_type;
  nir_def* result;
  switch (alu.op) {
    // `bits` must be at least twice `own` for the whole product to fit. At 8 bits, 100 * 100 =
    // 10000, and 10000 >> 8 = 39 is the high half.
    case nir_op_imul_high: result = b.ishr(b.imul(srcs[0], srcs[1]), b.imm_int(own)); break;
    case nir_op_umul_high: result = b.ushr(b.imul(srcs[0], srcs[1]), b.imm_int(own)); break;
    case nir_op_iadd_sat:
    case nir_op_isub_sat:
      // The wider sum cannot wrap, so clamping it saturates: at 8 bits, 100 + 100 = 200 becomes
      // 127.
      result = alu.op == nir_op_iadd_sat ? b.iadd(srcs[0], srcs[1]) : b.isub(srcs[0], srcs[1]);
      result = b.imin(b.imax(result, b.imm_int(signed_min(own), bits)), b.imm_int(signed_max(own), bits));
      break;
    case nir_op_uadd_sat:
      result = b.umin(b.iadd(srcs[0], srcs[1]), b.imm_int(int64_t((uint64_t{1} << own) - 1), bits));
      result_type = nir_type_uint;
      break;
    case nir_op_uadd_carry:
      // The carry is the bit just above the narrow width: 200 + 100 = 300 at 8 bits, and 300 >> 8
      // = 1.
      result = b.ushr(b.iadd(srcs[0], srcs[1]), b.imm_int(own));
      result_type = nir_type_uint;
      break;
    default: result = nir_build_alu_src_arr(b, alu.op, srcs); break;
  }
  // Results of a fixed size, such as the Boolean of a comparison, did not grow and need no
  // conversion back.
  if (!nir_alu_type_size(alu.info().output_type) && own != bits) result = convert(b, result, result_type, own);
  nir_def_rewrite_uses(&alu.def, result);
}

void widen_intrinsic(nir_builder& b, nir_intrinsic_instr& intrinsic, unsigned bits) {
  nir_def* source = intrinsic.src[0].ssa;
  // A vote returns a Boolean, so only its source is widened, in place. Equality must survive the
  // conversion: floats convert as floats, and zero extension keeps different integers different.
  if (intrinsic.intrinsic == nir_intrinsic_vote_feq || intrinsic.intrinsic == nir_intrinsic_vote_ieq) {
    const nir_alu_type type = intrinsic.intrinsic == nir_intrinsic_vote_feq ? nir_type_float
                              : source->bit_size == 1                       ? nir_type_bool
                                                                            : nir_type_uint;
    nir_src_rewrite(&intrinsic.src[0], convert(b, source, type, bits));
    return;
  }
  const unsigned own = intrinsic.def.bit_size;
  const bool reduces = intrinsic.has_reduction_op();
  // The reduction's input type decides the extension. For imin an 8-bit 0xff is -1 and must not
  // turn into 255.
  const nir_alu_type type = own == 1  ? nir_type_bool
                            : reduces ? nir_op_infos[intrinsic.reduction_op()].input_types[0]
                                      : nir_type_uint;
  nir_def* wide_source = convert(b, source, type, bits);
  auto& wide = nir_instr_clone(b.shader, &intrinsic)->to<nir_intrinsic_instr>();
  wide.def.bit_size = uint8_t(bits);
  nir_builder_instr_insert(b, &wide);
  nir_src_rewrite(&wide.src[0], wide_source);
  nir_def* result = &wide.def;
  // The first invocation of an exclusive scan gets the identity of the wide type. For imax at 32
  // bits that is 0x80000000, which would narrow to 0 at 8 bits; the clamp makes it -128. For imin,
  // 0x7fffffff would narrow to -1 and is clamped to 127.
  if (intrinsic.intrinsic == nir_intrinsic_exclusive_scan && reduces) {
    if (intrinsic.reduction_op() == nir_op_imax) result = b.imax(result, b.imm_int(signed_min(own), bits));
    if (intrinsic.reduction_op() == nir_op_imin) result = b.imin(result, b.imm_int(signed_max(own), bits));
  }
  nir_def_rewrite_uses(&intrinsic.def, convert(b, result, type, own));
}

void widen_phi(nir_builder& b, nir_phi_instr& phi, nir_phi_instr& last_phi, unsigned bits) {
  const unsigned own = phi.def.bit_size;
  for (nir_phi_src& source : phi.srcs) {
    // A phi reads its source on the edge from the predecessor, so the conversion has to sit at the
    // end of that block, ahead of the jump.
    b.cursor = nir_after_block_before_jump(source.pred);
    nir_src_rewrite(&source.src, convert(b, source.src.ssa, nir_type_uint, bits));
  }
  phi.def.bit_size = uint8_t(bits);
  // Phis must stay together at the head of the block, so the narrowing goes after the last one,
  // not after this one.
  b.cursor = nir_after_instr(&last_phi);
  nir_def* narrow = convert(b, &phi.def, nir_type_uint, own);
  // Only uses after the narrowing change; the narrowing itself has to go on reading the wide phi.
  nir_def_rewrite_uses_after(&phi.def, narrow, narrow->parent_instr);
}

bool widen_chosen(nir_function_impl& impl, nir_lower_bit_size_callback size_for) {
  nir_builder b(&impl);
  bool progress = false;
  for (nir_block& block : impl.blocks()) {
    nir_phi_instr* last_phi = nullptr;
    for (nir_phi_instr& phi : block.phis()) last_phi = &phi;
    for (nir_instr& instr : block.each()) {
      const unsigned bits = size_for(instr);
      if (!bits) continue;
      b.cursor = nir_before_instr(&instr);
      if (auto* phi = instr.as<nir_phi_instr>())
        widen_phi(b, *phi, *last_phi, bits);
      else if (auto* intrinsic = instr.as<nir_intrinsic_instr>())
        widen_intrinsic(b, *intrinsic, bits);
      else
        widen_alu(b, instr.to<nir_alu_instr>(), bits);
      progress = true;
    }
  }
  return progress;
}

bool split_64bit_phis(nir_function_impl& impl) {
  nir_builder b(&impl);
  bool progress = false;
  for (nir_block& block : impl.blocks()) {
    for (nir_phi_instr& phi : block.each<nir_phi_instr>()) {
      if (phi.def.bit_size <= 32) continue;
      const unsigned components = phi.def.num_components;
      nir_phi_instr* low = nir_phi_instr_create(b.shader);
      nir_phi_instr* high = nir_phi_instr_create(b.shader);
      for (nir_phi_src& source : phi.srcs) {
        // Each half is unpacked at the end of the predecessor, where the 64-bit source is
        // available.
        b.cursor = nir_after_block_before_jump(source.pred);
        nir_phi_instr_add_src(low, source.pred, b.unpack_64_2x32_split_x(source.src.ssa));
        nir_phi_instr_add_src(high, source.pred, b.unpack_64_2x32_split_y(source.src.ssa));
      }
      nir_def_init(low, &low->def, components, 32);
      nir_def_init(high, &high->def, components, 32);
      b.cursor = nir_before_instr(&phi);
      nir_builder_instr_insert(b, low);
      nir_builder_instr_insert(b, high);
      // The pack is no phi, so it goes below all the phis of the block.
      b.cursor = nir_after_phis(&block);
      // This also redirects unpacks made above that read this phi around a loop, so it must come
      // before the removal.
      nir_def_rewrite_uses(&phi.def, b.pack_64_2x32_split(&low->def, &high->def));
      nir_instr_remove(&phi);
      progress = true;
    }
  }
  return progress;
}

}  // namespace

bool nir_lower_bit_size(nir_shader* shader, nir_lower_bit_size_callback size_for) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow},
                          [&](nir_function_impl& impl) { return widen_chosen(impl, size_for); });
}

bool nir_lower_64bit_phis(nir_shader* shader) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, split_64bit_phis);
}

}  // namespace brelind
