// One call of nir_fold_alu_op: reads operands and stores results as the opcode's row types them, so that each
// evaluator is only the formula for one component.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>
#include <utility>

#include "compiler/nir/core/opcode_families.h"

namespace brelind {

// An integer operand, zero- and sign-extended. Arithmetic that may wrap uses `u`.
struct nir_integer_operand {
  uint64_t u;
  int64_t s;
};

// Every storing member returns true, which an evaluator passes on to say that it knew the opcode.
class nir_evaluation {
 public:
  nir_evaluation(nir_op op, nir_const_value* dest, unsigned num_components, unsigned bit_size,
                 const nir_const_value* const* srcs, uint32_t float_controls);

  const nir_op op;
  const nir_op_info& info;
  const unsigned bit_size;
  const unsigned result_bits;
  const unsigned count;  // of result components

  unsigned input_bits(unsigned src) const { return size_of(info.input_types[src]); }
  bool has_mode(float_mode fp16_flag, unsigned bits) const { return float_mode_has(float_controls_, fp16_flag, bits); }
  bool rounds_to_zero() const { return has_mode(FLOAT_MODE_ROUND_TO_ZERO_FP16, result_bits); }

  nir_integer_operand integer(unsigned src, unsigned component) const {
    const nir_const_value value = srcs_[src][component];
    return {nir_const_value_as_uint(value, input_bits(src)), nir_const_value_as_int(value, input_bits(src))};
  }

  // T is double for 64-bit operands and float for the others.
  template <typename T>
  T real(unsigned src, unsigned component) const {
    if constexpr (std::is_same_v<T, double>)
      return srcs_[src][component].as_float64;
    else
      return single(srcs_[src][component], input_bits(src));
  }

  // Stores `formula(i)` in each result component i.
  bool components(auto formula) {
    for (unsigned i = 0; i < count; i++) store(dest_[i], encode(formula(i)));
    return true;
  }

  // Calls `body(T{})` with the type that the first operand is computed in.
  bool in_precision(auto body) { return input_bits(0) == 64 ? body(double{}) : body(float{}); }

  // Per-component formulas whose N operands are all integers, or all floats.
  template <size_t N>
  bool integers(auto formula) {
    return [&]<size_t... Src>(std::index_sequence<Src...>) {
      return components([&](unsigned i) { return formula(integer(Src, i)...); });
    }(std::make_index_sequence<N>{});
  }
  template <size_t N>
  bool floats(auto formula) {
    return [&]<size_t... Src>(std::index_sequence<Src...>) {
      return in_precision(
          [&]<typename T>(T) { return components([&](unsigned i) { return formula(real<T>(Src, i)...); }); });
    }(std::make_index_sequence<N>{});
  }

  // Rounds once, however wide the value, and flushes as the float controls ask.
  nir_const_value encode_float(double value, bool toward_zero) const;
  // A half float's value, after flushing if the float controls ask for it.
  float flushed_half(uint16_t bits) const;

 private:
  unsigned size_of(nir_alu_type type) const { return nir_alu_type_size(type) ? nir_alu_type_size(type) : bit_size; }
  static float single(nir_const_value value, unsigned bits);
  nir_const_value flushed(nir_const_value value, unsigned bits) const;

  // Only the result's own bytes, a whole one for a 1-bit result: the rest of the slot stays as the caller left it.
  void store(nir_const_value& slot, nir_const_value value) const {
    std::memcpy(&slot, &value, std::max(result_bits / CHAR_BIT, 1u));
  }

  nir_const_value encode(nir_const_value value) const { return value; }
  nir_const_value encode(bool value) const;
  nir_const_value encode(float value) const;
  nir_const_value encode(double value) const { return encode_float(value, rounds_to_zero()); }
  nir_const_value encode(std::integral auto value) const {
    return nir_const_value_for_int(uint64_t(value), result_bits);
  }

  nir_const_value* dest_;
  const nir_const_value* const* srcs_;
  uint32_t float_controls_;
};

// Each is false for the opcodes of the others.
bool nir_evaluate_integer_op(nir_evaluation& e);
bool nir_evaluate_float_op(nir_evaluation& e);
bool nir_evaluate_conversion_op(nir_evaluation& e);
bool nir_evaluate_vendor_op(nir_evaluation& e);

}  // namespace brelind
