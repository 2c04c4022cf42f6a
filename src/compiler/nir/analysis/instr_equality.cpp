/*
 * Decides when two instructions are interchangeable as values, and hashes them so that a hash
 * table can find such pairs. nir_instrs_equal matches the kind and the shape of the result, then
 * hands over to the overload for that kind, which relies on those checks. The hash may leave out
 * what equality compares, at the price of a collision, but must not mix in anything that equality
 * ignores. The queries on ALU sources work on single operands and also recognise a value and its
 * negation.
 */
#include "compiler/nir/analysis/instr_equality.h"

#include "compiler/nir/core/value_queries.h"
#include "util/hash/hash.h"

namespace brelind {
namespace {

bool equal(const nir_alu_instr& a, const nir_alu_instr& b) {
  // An operation that may assume no overflow cannot stand in for one that may overflow, so the
  // wrap flags must agree.
  if (a.op != b.op || a.no_signed_wrap != b.no_signed_wrap || a.no_unsigned_wrap != b.no_unsigned_wrap) return false;
  auto same = [&](unsigned i, unsigned j) { return nir_alu_srcs_equal(&a, &b, i, j); };
  // Matches `x + y` with `y + x`. Only the first two sources may be exchanged; any from index 2 on
  // are still compared in place.
  const bool crossed = a.info().is_commutative() && same(0, 1) && same(1, 0);
  for (unsigned i = crossed ? 2 : 0; i < a.src.size(); i++)
    if (!same(i, i)) return false;
  return true;
}

bool equal(const nir_deref_instr& a, const nir_deref_instr& b) {
  if (a.deref_type != b.deref_type || a.modes != b.modes || a.type != b.type) return false;
  if (a.deref_type == nir_deref_type_var) return a.var == b.var;
  // Parents are compared by identity, so two chains built separately match only after their
  // parents have been merged.
  if (a.parent.ssa != b.parent.ssa) return false;
  if (a.has_index()) return a.array_index.ssa == b.array_index.ssa && a.in_bounds == b.in_bounds;
  if (a.deref_type == nir_deref_type_struct) return a.field_index == b.field_index;
  return a.deref_type != nir_deref_type_cast ||
         (a.ptr_stride == b.ptr_stride && a.align_mul == b.align_mul && a.align_offset == b.align_offset);
}

bool equal(const nir_tex_instr& a, const nir_tex_instr& b) {
  return a.params() == b.params() && std::ranges::equal(a.src, b.src, [](const nir_tex_src& x, const nir_tex_src& y) {
           return x.src_type == y.src_type && x.ssa == y.ssa;
         });
}

std::span<const uint32_t> indices(const nir_intrinsic_instr& instr) {
  // Slots past the count for this intrinsic are kept out of both equality and the hash, so
  // leftovers there cannot matter.
  return std::span(instr.const_index).first(instr.info().num_indices);
}

bool equal(const nir_intrinsic_instr& a, const nir_intrinsic_instr& b) {
  return a.intrinsic == b.intrinsic && a.num_components == b.num_components &&
         std::ranges::equal(a.src, b.src, nir_srcs_equal) && std::ranges::equal(indices(a), indices(b));
}

bool equal(const nir_load_const_instr& a, const nir_load_const_instr& b) {
  // The count of `a` serves for both, since nir_instrs_equal has matched the shapes. Integers are
  // compared, not floats, so 0.0 and -0.0 stay different constants.
  for (unsigned c = 0; c < a.def.num_components; c++)
    if (a.def.const_uint(c) != b.def.const_uint(c)) return false;
  return true;
}

bool equal(const nir_phi_instr& a, const nir_phi_instr& b) {
  // Phis of one block have the same predecessors, but may list them in different orders, so
  // sources are paired by predecessor.
  return a.block == b.block && std::ranges::all_of(a.srcs, [&](const nir_phi_src& source) {
           return b.src_from(source.pred)->src.ssa == source.src.ssa;
         });
}

bool equal(const nir_debug_info_instr& a, const nir_debug_info_instr& b) {
  // Debug information of another type than a string is not equal even to itself.
  return a.type == nir_debug_info_string && b.type == a.type && std::ranges::equal(a.string, b.string);
}

template <typename T>
bool equal_as(const nir_instr* a, const nir_instr* b) {
  return equal(a->to<T>(), b->to<T>());
}

// Every instruction of a shader is hashed many times over, so this is one multiplication for each word.
class hasher {
 public:
  hasher& add(uint64_t word) {
    // A multiplication carries changes only towards the high bits. The rotation brings those down
    // again, so that the next multiplication spreads them further; result() takes the upper half
    // for the same reason.
    state_ = (std::rotl(state_, 23) ^ word) * 0x9e3779b97f4a7c15;
    return *this;
  }
  hasher& add(const void* pointer) { return add(reinterpret_cast<uintptr_t>(pointer)); }
  uint32_t result() const { return uint32_t(state_ >> 32); }

 private:
  uint64_t state_ = 0;
};

uint32_t hash_alu_src(const nir_alu_instr& alu, unsigned index) {
  uint64_t swizzle = 0;
  // Packs the components that are read as digits of one number. If the base is 16, .yxw gives 1 *
  // 256 + 0 * 16 + 3 = 259.
  for (unsigned c = 0; c < nir_alu_instr_src_num_components(&alu, index); c++)
    swizzle = swizzle * NIR_MAX_COMPONENTS + alu.src[index].swizzle[c];
  return hasher().add(alu.src[index].ssa).add(swizzle).result();
}

// A source, seen through at most one negation.
struct signed_source {
  nir_def* value;
  nir_swizzle swizzle;
  bool negated = false;

  signed_source(const nir_alu_src& src, unsigned count, nir_op negation) : value(src.ssa), swizzle(src.swizzle) {
    const nir_alu_instr* producer = value->as(negation);
    if (!producer) return;
    negated = true;
    value = producer->src[0].ssa;
    // Composes the two swizzles: reading .yx of a negation that itself reads .zw gives .wz of the
    // inner value. Entries from `count` on keep their old meaning and must not be compared.
    for (unsigned c = 0; c < count; c++) swizzle[c] = producer->src[0].swizzle[swizzle[c]];
  }
};

bool same_prefix(const nir_swizzle& a, const nir_swizzle& b, unsigned count) {
  return std::equal(a.begin(), a.begin() + count, b.begin());
}

}  // namespace

bool nir_alu_srcs_equal(const nir_alu_instr* a, const nir_alu_instr* b, unsigned i, unsigned j) {
  return a->src[i].ssa == b->src[j].ssa &&
         same_prefix(a->src[i].swizzle, b->src[j].swizzle, nir_alu_instr_src_num_components(a, i));
}

bool nir_const_value_negative_equal(nir_const_value a, nir_const_value b, nir_alu_type type) {
  const unsigned bits = nir_alu_type_size(type);
  if (nir_alu_type_base(type) == nir_type_float)
    return nir_const_value_as_float(a, bits) == -nir_const_value_as_float(b, bits);
  // Two integers are opposite when their sum wraps to zero: at 8 bits, 0x01 + 0xff = 0x100, whose
  // low byte is 0. The lowest value, 0x80, is thus its own negative, as it is under ineg. A width
  // of one bit is excluded because 1 + 1 would wrap there too.
  return nir_alu_type_base(type) != nir_type_bool && bits > 1 && ((a.as_uint64 + b.as_uint64) & bit_mask64(bits)) == 0;
}

bool nir_alu_srcs_negative_equal_typed(const nir_alu_instr* a, const nir_alu_instr* b, unsigned i, unsigned j,
                                       nir_alu_type base_type) {
  const nir_alu_src &x = a->src[i], &y = b->src[j];
  const unsigned count = nir_alu_instr_src_num_components(a, i);
  if (x.ssa->is_const()) {
    if (!y.ssa->is_const() || x.ssa->bit_size != y.ssa->bit_size) return false;
    // An opcode may declare its input without a size, so the width comes from the constant.
    const nir_alu_type type = nir_alu_type_with_size(base_type, x.ssa->bit_size);
    for (unsigned c = 0; c < count; c++)
      if (!nir_const_value_negative_equal(x.ssa->const_value(x.swizzle[c]), y.ssa->const_value(y.swizzle[c]), type))
        return false;
    return true;
  }
  const nir_op negation = nir_alu_type_base(base_type) == nir_type_float ? nir_op_fneg : nir_op_ineg;
  const signed_source first(x, count, negation), second(y, count, negation);
  // Exactly one side may be negated: `x` matches `-x`, but `-x` does not match `-x`.
  return first.value == second.value && first.negated != second.negated &&
         same_prefix(first.swizzle, second.swizzle, count);
}

bool nir_alu_srcs_negative_equal(const nir_alu_instr* a, const nir_alu_instr* b, unsigned i, unsigned j) {
  return nir_alu_srcs_negative_equal_typed(a, b, i, j, a->info().input_types[i]);
}

bool nir_instrs_equal(const nir_instr* a, const nir_instr* b) {
  if (a->kind != b->kind) return false;
  const nir_def *x = nir_instr_def(a), *y = nir_instr_def(b);
  if (x && y && (x->num_components != y->num_components || x->bit_size != y->bit_size)) return false;
  switch (a->kind) {
    case nir_instr_type_alu: return equal_as<nir_alu_instr>(a, b);
    case nir_instr_type_deref: return equal_as<nir_deref_instr>(a, b);
    case nir_instr_type_tex: return equal_as<nir_tex_instr>(a, b);
    case nir_instr_type_intrinsic: return equal_as<nir_intrinsic_instr>(a, b);
    case nir_instr_type_load_const: return equal_as<nir_load_const_instr>(a, b);
    case nir_instr_type_phi: return equal_as<nir_phi_instr>(a, b);
    case nir_instr_type_debug_info: return equal_as<nir_debug_info_instr>(a, b);
    default: return false;
  }
}

// Where the order of sources does not matter, their hashes are summed.
uint32_t nir_instruction_hash(const nir_instr* instr) {
  hasher hash;
  hash.add(instr->kind);
  if (const auto* alu = instr->as<nir_alu_instr>()) {
    const bool commutes = alu->info().is_commutative();
    hash.add(alu->op).add(commutes ? hash_alu_src(*alu, 0) + hash_alu_src(*alu, 1) : 0u);
    for (unsigned i = commutes ? 2 : 0; i < alu->src.size(); i++) hash.add(hash_alu_src(*alu, i));
  } else if (const auto* constant = instr->as<nir_load_const_instr>()) {
    for (unsigned c = 0; c < constant->def.num_components; c++) hash.add(constant->def.const_uint(c));
  } else if (const auto* phi = instr->as<nir_phi_instr>()) {
    uint32_t sources = 0;
    // Hashing the predecessor together with its value keeps phis apart that receive the same
    // values from exchanged predecessors.
    for (const nir_phi_src& source : phi->srcs) sources += hasher().add(source.pred).add(source.src.ssa).result();
    hash.add(phi->block).add(sources);
  } else if (const auto* debug = instr->as<nir_debug_info_instr>()) {
    hash.add(hash_data(debug->string.data(), debug->string.size()));
  } else {
    // The cast only satisfies the visitor's signature; nothing is written. Modes, strides and the
    // types of texture sources are not hashed, so instructions that differ only there collide and
    // are told apart by nir_instrs_equal.
    nir_foreach_src(const_cast<nir_instr*>(instr), [&](nir_src& src) { hash.add(src.ssa); });
    if (const auto* deref = instr->as<nir_deref_instr>()) {
      if (deref->deref_type == nir_deref_type_var) hash.add(deref->var);
      if (deref->deref_type == nir_deref_type_struct) hash.add(deref->field_index);
    } else if (const auto* tex = instr->as<nir_tex_instr>()) {
      hash.add(tex->op).add(tex->texture_index);
    } else if (const auto* intrinsic = instr->as<nir_intrinsic_instr>()) {
      hash.add(intrinsic->intrinsic);
      for (uint32_t index : indices(*intrinsic)) hash.add(index);
    }
  }
  return hash.result();
}

}  // namespace brelind
