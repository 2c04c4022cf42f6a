// The operators of jit_value. Operations on the constants zero and one emit nothing.
#include <cassert>

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/normalized.h"
#include "pipe/brelvm/core/intrinsic.h"
#include "pipe/brelvm/core/module.h"

namespace brelind {
namespace {

jit_value emit(LLVMOpcode opcode, const jit_value& a, const jit_value& b) {
  return a.with_ir(LLVMBuildBinOp(a.builder(), opcode, a.ir(), b.ir(), ""));
}

// Arithmetic between a float and an integer is a mistake in the emitter, not a request to reinterpret bits.
std::array<jit_value, 2> numbers(const jit_operand& a, const jit_operand& b) {
  assert(a.is_literal() || b.is_literal() || a.value().type().floating == b.value().type().floating);
  return jit_unify(a, b);
}

bool is_exact(brelvm_vec_type type) { return type.floating && (type.nan_preserve || type.signed_zero_preserve); }

jit_value offset_pointer(const jit_value& base, const jit_operand& bytes) {
  jit_module_state& state = base.state();
  const jit_value offset = bytes.is_literal() ? bytes.resolve(state, jit_i64) : bytes.value().to_width(64);
  if (offset.is_zero() && offset.length() == 1) return base;
  LLVMValueRef index = offset.ir();
  return {state, LLVMBuildGEP2(base.builder(), state.llvm_type(jit_u8), base.ir(), &index, 1, "")};
}

jit_operand as_bits(const jit_operand& operand, const jit_operand& other) {
  if (operand.is_literal()) return operand;
  const jit_value& value = operand.value();
  if (value.type().is_bool() && other.value().width() > 1) return value.to_mask(other.value().width());
  return value.type().floating ? value.as_uint() : value;
}

jit_value bitwise(LLVMOpcode opcode, const jit_operand& left, const jit_operand& right) {
  const auto [a, b] = jit_unify(as_bits(left, right), as_bits(right, left));
  const auto is_neutral = [&](const jit_value& v) { return opcode == LLVMAnd ? v.is_all_ones() : v.is_zero(); };
  const jit_value result = is_neutral(b) ? a : is_neutral(a) ? b : emit(opcode, a, b);
  const jit_value& model = left.value().width() > 1 || right.is_literal() ? left.value() : right.value();
  return result.as(model.type().lanes(result.length()));
}

jit_value shift(bool left, const jit_operand& value, const jit_operand& count) {
  const bool resize = !value.is_literal() && !count.is_literal();
  const auto [a, b] = jit_unify(value, resize ? count.value().as_uint().to_width(value.value().width()) : count);
  return b.is_zero() ? a : emit(left ? LLVMShl : a.type().sign ? LLVMAShr : LLVMLShr, a, b);
}

jit_value compare(const jit_operand& left, const jit_operand& right, LLVMRealPredicate real, LLVMIntPredicate sint,
                  LLVMIntPredicate uint) {
  const auto [a, b] = numbers(left, right);
  return {a.state(), a.type().floating ? LLVMBuildFCmp(a.builder(), real, a.ir(), b.ir(), "")
                                       : LLVMBuildICmp(a.builder(), a.type().sign ? sint : uint, a.ir(), b.ir(), "")};
}

}  // namespace

jit_value operator+(const jit_operand& left, const jit_operand& right) {
  if (left.value().type().pointer) return offset_pointer(left.value(), right);
  const auto [a, b] = numbers(left, right);
  const brelvm_vec_type type = a.type();
  if (!is_exact(type) && (a.is_zero() || b.is_zero())) return a.is_zero() ? b : a;
  if (type.norm && !type.sign && (a.is_one() || b.is_one())) return a.like(1.0);
  if (type.is_norm_integer()) return brelvm_call_lanewise(type.sign ? "llvm.sadd.sat" : "llvm.uadd.sat", {a, b});
  const jit_value sum = emit(type.floating ? LLVMFAdd : LLVMAdd, a, b);
  return type.norm ? brelvm_vec_min(sum, 1.0) : sum;
}

jit_value operator-(const jit_operand& left, const jit_operand& right) {
  const auto [a, b] = numbers(left, right);
  const brelvm_vec_type type = a.type();
  if (b.is_zero()) return a;
  if ((a.is(b) && !is_exact(type)) || (type.norm && !type.sign && b.is_one())) return a.like(0);
  if (type.is_norm_integer()) return brelvm_call_lanewise(type.sign ? "llvm.ssub.sat" : "llvm.usub.sat", {a, b});
  const jit_value difference = emit(type.floating ? LLVMFSub : LLVMSub, a, b);
  return type.norm ? brelvm_vec_max(difference, 0) : difference;
}

jit_value operator*(const jit_operand& left, const jit_operand& right) {
  const auto [a, b] = numbers(left, right);
  const brelvm_vec_type type = a.type();
  if (!is_exact(type) && (a.is_zero() || b.is_zero())) return a.like(0);
  if (a.is_one()) return b;
  if (b.is_one()) return a;
  if (type.is_norm_integer()) return brelvm_mul_norm(a, b);
  return type.floating ? emit(LLVMFMul, a, b) : emit(LLVMMul, a, b) >> type.unit_shift();
}

jit_value operator/(const jit_operand& left, const jit_operand& right) {
  const auto [a, b] = numbers(left, right);
  if (b.is_one()) return a;
  return emit(a.type().floating ? LLVMFDiv : a.type().sign ? LLVMSDiv : LLVMUDiv, a, b);
}

jit_value operator%(const jit_operand& left, const jit_operand& right) {
  const auto [a, b] = numbers(left, right);
  return emit(a.type().floating ? LLVMFRem : a.type().sign ? LLVMSRem : LLVMURem, a, b);
}

jit_value operator&(const jit_operand& a, const jit_operand& b) { return bitwise(LLVMAnd, a, b); }
jit_value operator|(const jit_operand& a, const jit_operand& b) { return bitwise(LLVMOr, a, b); }
jit_value operator^(const jit_operand& a, const jit_operand& b) { return bitwise(LLVMXor, a, b); }
jit_value operator<<(const jit_operand& a, const jit_operand& b) { return shift(true, a, b); }
jit_value operator>>(const jit_operand& a, const jit_operand& b) { return shift(false, a, b); }

jit_value jit_value::operator-() const {
  return with_ir(type_.floating ? LLVMBuildFNeg(builder(), ir_, "") : LLVMBuildNeg(builder(), ir_, ""));
}
jit_value jit_value::operator~() const { return *this ^ -1; }

jit_value operator==(const jit_operand& a, const jit_operand& b) {
  return compare(a, b, LLVMRealOEQ, LLVMIntEQ, LLVMIntEQ);
}
jit_value operator!=(const jit_operand& a, const jit_operand& b) {
  return compare(a, b, LLVMRealUNE, LLVMIntNE, LLVMIntNE);
}
jit_value operator<(const jit_operand& a, const jit_operand& b) {
  return compare(a, b, LLVMRealOLT, LLVMIntSLT, LLVMIntULT);
}
jit_value operator<=(const jit_operand& a, const jit_operand& b) {
  return compare(a, b, LLVMRealOLE, LLVMIntSLE, LLVMIntULE);
}
jit_value operator>(const jit_operand& a, const jit_operand& b) {
  return compare(a, b, LLVMRealOGT, LLVMIntSGT, LLVMIntUGT);
}
jit_value operator>=(const jit_operand& a, const jit_operand& b) {
  return compare(a, b, LLVMRealOGE, LLVMIntSGE, LLVMIntUGE);
}

jit_value& jit_value::operator+=(const jit_operand& b) { return *this = exists() ? *this + b : b.value(); }
jit_value& jit_value::operator-=(const jit_operand& b) { return *this = *this - b; }
jit_value& jit_value::operator*=(const jit_operand& b) { return *this = *this * b; }
jit_value& jit_value::operator&=(const jit_operand& b) { return *this = *this & b; }
jit_value& jit_value::operator|=(const jit_operand& b) { return *this = exists() ? *this | b : b.value(); }
jit_value& jit_value::operator^=(const jit_operand& b) { return *this = *this ^ b; }
jit_value& jit_value::operator<<=(const jit_operand& b) { return *this = *this << b; }
jit_value& jit_value::operator>>=(const jit_operand& b) { return *this = *this >> b; }

}  // namespace brelind
