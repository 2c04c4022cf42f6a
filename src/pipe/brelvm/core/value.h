// A typed value of the function being generated. Its operators and methods emit code at the builder's position,
// so that an emitter reads like the code it emits: `(texel >> 8 & 0xff).to_float() * (1.0 / 255)`.
#pragma once

#include <llvm-c/Types.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>

#include "pipe/brelvm/core/vec_type.h"

namespace brelind {

class jit_module_state;
class jit_operand;

// Conditions come in two shapes. A comparison gives `jit_bool` lanes, which are the cheapest within a block. A *lane
// mask* is an integer vector whose lanes are 0 or all ones: the shape to keep in variables and to pass to functions.
// Everything that takes a condition takes either.
class jit_value {
 public:
  jit_value() = default;
  jit_value(jit_module_state& state, LLVMValueRef ir, brelvm_vec_type type) : state_(&state), ir_(ir), type_(type) {}
  // Takes the type from the IR; integers count as signed.
  jit_value(jit_module_state& state, LLVMValueRef ir);

  // There is no conversion to bool, so that `if (a < b)` on generated values does not compile.
  bool exists() const { return ir_ != nullptr; }
  jit_module_state& state() const { return *state_; }
  LLVMBuilderRef builder() const;
  LLVMValueRef ir() const { return ir_; }
  brelvm_vec_type type() const { return type_; }
  unsigned width() const { return type_.width; }
  unsigned length() const { return type_.length; }

  // What is known while generating.
  bool is(const jit_value& other) const { return ir_ == other.ir_; }
  bool is_constant() const;
  bool is_undef() const;
  bool is_zero() const;
  bool is_one() const;
  bool is_all_ones() const;

  // Another value of this type: a literal, a scalar to broadcast, or the result of an LLVM call.
  jit_value like(const jit_operand& operand) const;
  jit_value with_ir(LLVMValueRef ir) const { return {*state_, ir, type_}; }
  jit_value named(const char* name) const;

  // The same bits as another type.
  jit_value as(brelvm_vec_type type) const;
  jit_value as_int() const { return as(type_.to_sint()); }
  jit_value as_uint() const { return as(type_.to_uint()); }
  jit_value as_float() const { return as(type_.to_float()); }

  // A C cast of each lane to the kind and width of `type`; normalised values are not rescaled (see brelvm_conv).
  // A vector keeps its length, and a scalar is broadcast to that of `type`.
  jit_value to(brelvm_vec_type type) const;
  jit_value to_float() const { return to(type_.to_float()); }
  // Truncates. Lanes out of range are poison: brelvm_vec_itrunc is for values that may be.
  jit_value to_int() const { return to(type_.to_sint()); }
  jit_value to_width(unsigned bits) const { return to(type_.with_width(bits)); }

  // Of a condition.
  jit_value to_bool() const;
  jit_value to_mask(unsigned bits = 32) const;
  jit_value lane_bits() const;  // a scalar with bit n for lane n, at least 32 bits wide
  jit_value any() const;
  jit_value all() const;

  // Lanes. A scalar is its own only lane.
  jit_value lane(const jit_operand& index) const;
  jit_value with_lane(const jit_operand& index, const jit_operand& value) const;
  jit_value broadcast(unsigned length) const;  // of a scalar; a vector of that length is returned as it is
  // Of an aggregate, such as the several results of a call.
  jit_value member(unsigned index) const;

  // Of a pointer. An alignment of 0 is that of one lane.
  jit_value load(brelvm_vec_type type, unsigned alignment = 0) const;
  // For memory that nothing writes while the function runs: such loads are merged across stores and calls.
  jit_value load_invariant(brelvm_vec_type type, unsigned alignment = 0) const;
  void store(const jit_value& value, unsigned alignment = 0) const;

  // One side may be a literal or a scalar, which takes the type and length of the other; otherwise the left type holds.
  // Normalised types saturate and multiply as fractions. Adding to a pointer counts bytes, and extends the offset by
  // its own signedness. `>>` is arithmetic for signed types. Bitwise operators see a float as its bits, and widen a
  // bool to a lane mask.
  friend jit_value operator+(const jit_operand& a, const jit_operand& b);
  friend jit_value operator-(const jit_operand& a, const jit_operand& b);
  friend jit_value operator*(const jit_operand& a, const jit_operand& b);
  friend jit_value operator/(const jit_operand& a, const jit_operand& b);
  friend jit_value operator%(const jit_operand& a, const jit_operand& b);
  friend jit_value operator&(const jit_operand& a, const jit_operand& b);
  friend jit_value operator|(const jit_operand& a, const jit_operand& b);
  friend jit_value operator^(const jit_operand& a, const jit_operand& b);
  friend jit_value operator<<(const jit_operand& a, const jit_operand& b);
  friend jit_value operator>>(const jit_operand& a, const jit_operand& b);
  jit_value operator-() const;
  jit_value operator~() const;

  // As in C++, only != holds for a NaN.
  friend jit_value operator==(const jit_operand& a, const jit_operand& b);
  friend jit_value operator!=(const jit_operand& a, const jit_operand& b);
  friend jit_value operator<(const jit_operand& a, const jit_operand& b);
  friend jit_value operator<=(const jit_operand& a, const jit_operand& b);
  friend jit_value operator>(const jit_operand& a, const jit_operand& b);
  friend jit_value operator>=(const jit_operand& a, const jit_operand& b);

  // These rebind the handle; nothing is stored. A value that does not exist yet takes the right side of |= and +=.
  jit_value& operator+=(const jit_operand& b);
  jit_value& operator-=(const jit_operand& b);
  jit_value& operator*=(const jit_operand& b);
  jit_value& operator&=(const jit_operand& b);
  jit_value& operator|=(const jit_operand& b);
  jit_value& operator^=(const jit_operand& b);
  jit_value& operator<<=(const jit_operand& b);
  jit_value& operator>>=(const jit_operand& b);

 private:
  jit_module_state* state_ = nullptr;
  LLVMValueRef ir_ = nullptr;
  brelvm_vec_type type_;
};

// The channels of a colour or the components of a coordinate, each a vector with one lane per invocation.
using jit_vec4 = std::array<jit_value, 4>;

// {make(0), make(1), make(2), make(3)}
jit_vec4 jit_vec4_of(auto&& make) { return {make(0u), make(1u), make(2u), make(3u)}; }

// A parameter that takes a value or a literal. An integer literal is the raw content of an integer lane; a real one is
// scaled, so 0.5 is 128 in an 8-bit normalised lane.
class jit_operand {
 public:
  jit_operand(const jit_value& value) : value_(value) {}
  template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
  jit_operand(T literal) : integer_(static_cast<int64_t>(literal)) {}
  template <typename T>
    requires std::is_floating_point_v<T>
  jit_operand(T literal) : real_(literal), is_real_(true) {}

  bool is_literal() const { return !value_.exists(); }
  const jit_value& value() const { return value_; }
  // As a value of `type`: a literal becomes a constant, a scalar is broadcast, and bits are reinterpreted.
  jit_value resolve(jit_module_state& state, brelvm_vec_type type) const;

 private:
  jit_value value_;
  int64_t integer_ = 0;
  double real_ = 0;
  bool is_real_ = false;
};

// Both operands as values of one type, by the rule of the binary operators.
std::array<jit_value, 2> jit_unify(const jit_operand& a, const jit_operand& b);

// A parameter that takes a braced list or any contiguous range. It must not outlive the call.
template <typename T>
class jit_list : public std::span<const T> {
 public:
  using std::span<const T>::span;
  jit_list(std::span<const T> items) : std::span<const T>(items) {}
  jit_list(std::initializer_list<T> items) : std::span<const T>(items.begin(), items.size()) {}
};

}  // namespace brelind
