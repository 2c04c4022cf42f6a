/*
 * Builds the LLVM instructions behind the value handle. Each conversion, lane access or load emits
 * at the builder of the module state and returns a new handle, which pairs the IR with a lane
 * type, since LLVM's own types tell neither signedness nor normalisation. Literals enter through
 * the operand's resolve, which needs the type of the other side and so runs late. Conditions of
 * either shape are reduced to one-bit lanes before they are tested as a whole.
 */
#include "pipe/brelvm/core/value.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

#include "pipe/brelvm/core/module.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

// Vectors recurse into their element type. Structures and other kinds end up as void, of width 0,
// and still travel in a handle until a member is taken out.
brelvm_vec_type type_of_ir(LLVMTypeRef type) {
  switch (LLVMGetTypeKind(type)) {
    case LLVMVectorTypeKind: return type_of_ir(LLVMGetElementType(type)).lanes(LLVMGetVectorSize(type));
    case LLVMHalfTypeKind: return jit_f16;
    case LLVMFloatTypeKind: return jit_f32;
    case LLVMDoubleTypeKind: return jit_f64;
    case LLVMPointerTypeKind: return jit_pointer;
    case LLVMIntegerTypeKind: return LLVMGetIntTypeWidth(type) == 1 ? jit_bool : jit_sint(LLVMGetIntTypeWidth(type));
    default: return jit_void;
  }
}

// The tests run from the greatest difference to the least: pointer against number, float against
// integer, then width alone. Widening follows the sign of the source, so the byte 0xff becomes 255
// from an unsigned lane and -1 from a signed one.
LLVMOpcode cast_opcode(brelvm_vec_type from, brelvm_vec_type to) {
  if (from.pointer != to.pointer) return from.pointer ? LLVMPtrToInt : LLVMIntToPtr;
  if (from.floating != to.floating) {
    if (from.floating) return to.sign ? LLVMFPToSI : LLVMFPToUI;
    return from.sign ? LLVMSIToFP : LLVMUIToFP;
  }
  if (from.width == to.width) return LLVMBitCast;
  if (from.floating) return from.width < to.width ? LLVMFPExt : LLVMFPTrunc;
  return from.width > to.width ? LLVMTrunc : from.sign ? LLVMSExt : LLVMZExt;
}

// A vector gets the alignment of one lane: eight floats give 32 / 8 = 4 bytes, not 32. The lower
// bound of 1 covers lanes narrower than a byte, for which the bit count would otherwise run over a
// zero.
unsigned alignment_for(brelvm_vec_type type, unsigned alignment) {
  return alignment ? alignment : 1u << std::countr_zero(std::max(type.width / 8u, 1u));
}

}  // namespace

// A pointer can take only null from a literal, whatever its number. Real literals are scaled and
// rounded for integer lanes: 0.5 in a 16.16 fixed-point lane is 0.5 * 65536 = 32768, whereas the
// integer literal 1 there is the raw 1, or 1/65536.
jit_value jit_operand::resolve(jit_module_state& state, brelvm_vec_type type) const {
  if (!is_literal()) return value_.broadcast(type.length).as(type);

  const LLVMTypeRef element = state.llvm_type(type.to_scalar());
  const double real = is_real_ ? real_ : double(integer_);
  LLVMValueRef lane;
  if (type.pointer)
    lane = LLVMConstNull(element);
  else if (state.carries_half_as_integer(type))
    lane = LLVMConstInt(element, float_to_half(float(real)), false);
  else if (type.floating)
    lane = LLVMConstReal(element, real);
  else
    lane = LLVMConstInt(element, is_real_ ? std::llround(real_ * type.scale()) : integer_, true);
  // The scalar is a constant, so broadcasting it yields a constant vector and emits no
  // instruction.
  return jit_value(state, lane, type.to_scalar()).broadcast(type.length);
}

// At least one side must be a value, since two literals give no type. A literal counts as length
// 1, so the longer side sets the length: a scalar float on the left and eight lanes on the right
// give eight floats.
std::array<jit_value, 2> jit_unify(const jit_operand& a, const jit_operand& b) {
  assert(!a.is_literal() || !b.is_literal());
  const jit_value& model = a.is_literal() ? b.value() : a.value();
  const brelvm_vec_type type = model.type().lanes(std::max(a.value().length(), b.value().length()));
  return {a.resolve(model.state(), type), b.resolve(model.state(), type)};
}

jit_value::jit_value(jit_module_state& state, LLVMValueRef ir) : jit_value(state, ir, type_of_ir(LLVMTypeOf(ir))) {}

LLVMBuilderRef jit_value::builder() const { return state_->builder(); }

bool jit_value::is_constant() const { return LLVMIsConstant(ir_); }
bool jit_value::is_undef() const { return LLVMIsUndef(ir_); }
bool jit_value::is_zero() const { return LLVMIsNull(ir_); }
// LLVM keeps one object for each distinct constant in a context, so equal handles mean equal
// constants, here and in is_all_ones.
bool jit_value::is_one() const { return is_constant() && is(state_->one(type_)); }
bool jit_value::is_all_ones() const { return is_constant() && ir_ == LLVMConstAllOnes(LLVMTypeOf(ir_)); }

jit_value jit_value::like(const jit_operand& operand) const { return operand.resolve(*state_, type_); }

jit_value jit_value::named(const char* name) const {
  if (!is_constant()) LLVMSetValueName2(ir_, name, std::strlen(name));
  return *this;
}

// Only the total number of bits must agree, so four 32-bit lanes may become sixteen bytes.
// Pointers leave for a real cast, because LLVM has no bitcast between pointers and integers.
jit_value jit_value::as(brelvm_vec_type type) const {
  if (type == type_) return *this;
  if (type.pointer != type_.pointer) return to(type);
  assert(type.bits() == type_.bits());
  return {*state_, LLVMBuildBitCast(builder(), ir_, state_->llvm_type(type), ""), type};
}

jit_value jit_value::to(brelvm_vec_type type) const {
  // The cast is built with the length of the source; the length asked for matters only when a
  // scalar is broadcast afterwards.
  const brelvm_vec_type cast = type.lanes(length());
  const jit_value result(*state_, LLVMBuildCast(builder(), cast_opcode(type_, cast), ir_, state_->llvm_type(cast), ""),
                         cast);
  return length() == 1 ? result.broadcast(type.length) : result;
}

jit_value jit_value::to_bool() const {
  if (type_.is_bool()) return *this;
  // A mask that was just widened from a comparison gives back that comparison, which spares a
  // second test of its lanes.
  if (LLVMIsASExtInst(ir_)) {
    const jit_value source(*state_, LLVMGetOperand(ir_, 0));
    if (source.type().is_bool()) return source;
  }
  // The top bit is the one that the blend and move-mask instructions test.
  return as_int() < 0;
}

// Reading the lanes as signed makes the widening copy the top bit, so a true one-bit lane becomes
// all ones rather than 1.
jit_value jit_value::to_mask(unsigned bits) const { return as_int().to_width(bits); }

// The vector of one-bit lanes is reinterpreted as one integer with as many bits, then
// zero-extended: of eight lanes, 0 and 3 being true gives 0b1001 = 9.
jit_value jit_value::lane_bits() const { return to_bool().as(jit_uint(length())).to_width(length() > 32 ? 64 : 32); }
jit_value jit_value::any() const { return to_bool().as(jit_uint(length())) != 0; }
// The literal -1 takes the width of the lane count, so it means that every lane's bit is set.
jit_value jit_value::all() const { return to_bool().as(jit_uint(length())) == -1; }

jit_value jit_value::lane(const jit_operand& index) const {
  if (length() == 1) return *this;
  const jit_value at = index.is_literal() ? index.resolve(*state_, jit_i32) : index.value();
  return {*state_, LLVMBuildExtractElement(builder(), ir_, at.ir(), ""), type_.to_scalar()};
}

// For a scalar the index is ignored and the new value replaces it.
jit_value jit_value::with_lane(const jit_operand& index, const jit_operand& value) const {
  const jit_value scalar = value.resolve(*state_, type_.to_scalar());
  if (length() == 1) return scalar;
  const jit_value at = index.is_literal() ? index.resolve(*state_, jit_i32) : index.value();
  return with_ir(LLVMBuildInsertElement(builder(), ir_, scalar.ir(), at.ir(), ""));
}

jit_value jit_value::broadcast(unsigned count) const {
  if (count == length()) return *this;
  assert(length() == 1);
  const brelvm_vec_type type = type_.lanes(count);
  if (is_constant()) {
    std::vector<LLVMValueRef> lanes(count, ir_);
    return {*state_, LLVMConstVector(lanes.data(), count), type};
  }
  // The value goes into lane 0, and a shuffle whose indices are all 0 copies it everywhere, so the
  // poison in the other lanes is never read.
  const jit_value poison(*state_, LLVMGetPoison(state_->llvm_type(type)), type);
  return poison.with_ir(LLVMBuildShuffleVector(builder(), poison.with_lane(0, *this).ir(), poison.ir(),
                                               state_->zero(jit_i32.lanes(count)).ir(), ""));
}

// The type comes from the IR, so an integer member counts as signed until it is reinterpreted.
jit_value jit_value::member(unsigned index) const {
  return {*state_, LLVMBuildExtractValue(builder(), ir_, index, "")};
}

jit_value jit_value::load(brelvm_vec_type type, unsigned alignment) const {
  const LLVMValueRef load = LLVMBuildLoad2(builder(), state_->llvm_type(type), ir_, "");
  LLVMSetAlignment(load, alignment_for(type, alignment));
  return {*state_, load, type};
}

jit_value jit_value::load_invariant(brelvm_vec_type type, unsigned alignment) const {
  constexpr std::string_view kind = "invariant.load";
  const LLVMContextRef context = state_->context();
  const jit_value value = load(type, alignment);
  // The node is empty because the presence of this metadata carries the whole meaning.
  LLVMSetMetadata(value.ir(), LLVMGetMDKindIDInContext(context, kind.data(), kind.size()),
                  LLVMMetadataAsValue(context, LLVMMDNodeInContext2(context, nullptr, 0)));
  return value;
}

void jit_value::store(const jit_value& value, unsigned alignment) const {
  LLVMSetAlignment(LLVMBuildStore(builder(), value.ir(), ir_), alignment_for(value.type(), alignment));
}

}  // namespace brelind
