// Conversions between types and sizes, and the packing of several small values into one word.

#include <algorithm>
#include <cmath>

#include "compiler/nir/analysis/evaluate/evaluation.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

using I = nir_integer_operand;

// Saturates to `bits` signed bits; storing then wraps what is too wide for the result.
int64_t truncate_to_signed(double x, unsigned bits) {
  // This power of two is exact in a double, while the largest 64-bit integer is not, so the test
  // is x >= limit rather than a comparison with the maximum.
  const double limit = double(bit64(bits - 1));
  // Both ends are bounded before the cast, because casting an out-of-range double to int64_t is
  // undefined. With 32 bits, 3e9 gives 2147483647 and -3e9 gives -2147483648.
  return std::isnan(x) ? 0 : x >= limit ? int_max_of_width(bits) : int64_t(std::max(x, -limit));
}

uint64_t truncate_to_uint64(double x) {
  // A positive value is cast unsigned, so that 2^63 and above survive. Zero, negatives and NaN
  // fail both tests and take the signed path: -1.0 becomes all ones and NaN becomes 0.
  return x >= 0x1p64 ? UINT64_MAX : x > 0 ? uint64_t(x) : uint64_t(truncate_to_signed(x, 64));
}

// Fills a word with `lanes` equal fields, the lowest first.
bool pack(nir_evaluation& e, unsigned lanes, auto lane_value) {
  const unsigned lane_bits = e.result_bits / lanes;
  return e.components([&](unsigned i) {
    uint64_t word = 0;
    // Masking has to come before the shift, as a negative lane value arrives sign-extended: -1 in
    // the lowest 8-bit lane would otherwise set every bit above it as well.
    for (unsigned lane = 0; lane < lanes; lane++)
      word |= (uint64_t(lane_value(lane, i)) & bit_mask64(lane_bits)) << lane * lane_bits;
    return word;
  });
}

// The lanes are the components of the one source.
bool pack_vector(nir_evaluation& e, auto formula) {
  return pack(e, e.info.input_sizes[0], [&](unsigned lane, unsigned) { return formula(e.integer(0, lane)); });
}

bool pack_floats(nir_evaluation& e, auto formula) {
  return e.in_precision([&]<typename T>(T) {
    return pack(e, e.info.input_sizes[0], [&](unsigned lane, unsigned) { return formula(float(e.real<T>(0, lane))); });
  });
}

// NaN becomes the lower bound.
bool pack_normalized(nir_evaluation& e, float low, float scale) {
  // The comparison is false for NaN, which is how it ends up at low. In the default rounding mode
  // ties go to even: 0.5 as an 8-bit unorm is 127.5, stored as 128. For snorm, -1 scales to -127,
  // which the lane mask turns into 0x81, and -128 is not produced.
  return pack_floats(e, [&](float x) { return int(std::nearbyint((x > low ? std::min(x, 1.0f) : low) * scale)); });
}

bool pack_split_halves(nir_evaluation& e, uint16_t (*to_half)(float)) {
  return pack(e, 2, [&](unsigned lane, unsigned) { return to_half(e.real<float>(lane, 0)); });
}

// The components are not masked, so a large one spills into the next.
bool pack_unmasked(nir_evaluation& e) {
  const unsigned lanes = e.info.input_sizes[0];
  uint64_t word = 0;
  // The field width comes from a 32-bit word, not from the result. With four lanes, 0x1FF in lane
  // 0 also sets the lowest bit of lane 1.
  for (unsigned lane = 0; lane < lanes; lane++) word |= e.integer(0, lane).u << lane * (32 / lanes);
  return e.components([&](unsigned) { return word; });
}

// One result component for each field of the source.
bool unpack(nir_evaluation& e, auto formula) {
  const unsigned lane_bits = e.input_bits(0) / e.count;
  return e.components([&](unsigned lane) {
    const uint64_t field = extract_bits(e.integer(0, 0).u, lane * lane_bits, lane_bits);
    // Both extensions are supplied because unorm formulas read u and snorm formulas read s; the
    // 8-bit field 0x80 is 128 in one and -128 in the other.
    return formula(I{field, sign_extend(field, lane_bits)});
  });
}

}  // namespace

bool nir_evaluate_conversion_op(nir_evaluation& e) {
  // clang-format off
  switch (e.op) {
    case nir_op_b2b1: case nir_op_b2b8: case nir_op_b2b16: case nir_op_b2b32:
    case nir_op_b2i1: case nir_op_b2i8: case nir_op_b2i16: case nir_op_b2i32: case nir_op_b2i64:
    case nir_op_b2f16: case nir_op_b2f32: case nir_op_b2f64:
      // Returning bool lets encode() choose the representation of true from the result type, so
      // one formula covers bool, integer and float results.
      return e.integers<1>([](I x) { return x.u != 0; });
    case nir_op_i2i1: case nir_op_i2i8: case nir_op_i2i16: case nir_op_i2i32: case nir_op_i2i64: case nir_op_i2imp:
      return e.integers<1>([](I x) { return x.s; });
    case nir_op_u2u1: case nir_op_u2u8: case nir_op_u2u16: case nir_op_u2u32: case nir_op_u2u64:
    case nir_op_unpack_32_2x16_split_x: case nir_op_unpack_64_2x32_split_x:
      return e.integers<1>([](I x) { return x.u; });
    case nir_op_unpack_32_2x16_split_y: case nir_op_unpack_64_2x32_split_y:
      // The source is twice as wide as the result, so this shift leaves exactly the upper half.
      return e.integers<1>([&](I x) { return x.u >> e.result_bits; });

    case nir_op_i2f16: case nir_op_i2fmp: case nir_op_i2f32: return e.integers<1>([](I x) { return float(x.s); });
    case nir_op_u2f16: case nir_op_u2fmp: case nir_op_u2f32: return e.integers<1>([](I x) { return float(x.u); });
    case nir_op_i2f64: return e.integers<1>([](I x) { return double(x.s); });
    case nir_op_u2f64: return e.integers<1>([](I x) { return double(x.u); });

    // The 32-bit limit applies to the narrower results too, which then keep only their low bits:
    // 300.0 becomes 44 in 8 bits, and -1.0 becomes 255 as u8.
    case nir_op_f2i1: case nir_op_f2i8: case nir_op_f2i16: case nir_op_f2imp: case nir_op_f2i32:
    case nir_op_f2u1: case nir_op_f2u8: case nir_op_f2u16: case nir_op_f2ump:
      return e.floats<1>([](double x) { return truncate_to_signed(x, 32); });
    // f2u32 needs the wider limit, since 3e9 fits in 32 unsigned bits but would saturate at
    // 2147483647 with the signed 32-bit one.
    case nir_op_f2u32: case nir_op_f2i64: return e.floats<1>([](double x) { return truncate_to_signed(x, 64); });
    case nir_op_f2u64: return e.floats<1>(truncate_to_uint64);

    case nir_op_f2f16: case nir_op_f2fmp: case nir_op_f2f32: case nir_op_f2f64:
      return e.floats<1>([](auto x) { return x; });
    // The value is already encoded when it leaves the lambda and encode() passes it through, so
    // the opcode's rounding wins over the float controls.
    case nir_op_f2f16_rtne: return e.floats<1>([&](double x) { return e.encode_float(x, false); });
    case nir_op_f2f16_rtz: return e.floats<1>([&](double x) { return e.encode_float(x, true); });

    case nir_op_pack_32_2x16: case nir_op_pack_32_4x8: case nir_op_pack_64_2x32: case nir_op_pack_64_4x16:
    case nir_op_pack_double_2x32_dxil: case nir_op_pack_uvec2_to_uint:
      return pack_vector(e, [](I x) { return x.u; });
    case nir_op_pack_32_2x16_split: case nir_op_pack_32_4x8_split: case nir_op_pack_64_2x32_split:
      return pack(e, e.info.num_inputs, [&](unsigned lane, unsigned i) { return e.integer(lane, i).u; });
    case nir_op_pack_uint_2x16: return pack_vector(e, [](I x) { return std::min<uint64_t>(x.u, UINT16_MAX); });
    case nir_op_pack_sint_2x16:
      return pack_vector(e, [](I x) { return std::clamp<int64_t>(x.s, INT16_MIN, INT16_MAX); });
    case nir_op_pack_uvec4_to_uint: return pack_unmasked(e);
    case nir_op_pack_unorm_4x8: return pack_normalized(e, 0, UINT8_MAX);
    case nir_op_pack_snorm_4x8: return pack_normalized(e, -1, INT8_MAX);
    case nir_op_pack_unorm_2x16: return pack_normalized(e, 0, UINT16_MAX);
    case nir_op_pack_snorm_2x16: return pack_normalized(e, -1, INT16_MAX);
    case nir_op_pack_half_2x16: return pack_floats(e, float_to_half);
    case nir_op_pack_half_2x16_split: return pack_split_halves(e, float_to_half);
    case nir_op_pack_half_2x16_rtz_split: return pack_split_halves(e, float_to_half_rtz);

    case nir_op_unpack_32_2x16: case nir_op_unpack_32_4x8: case nir_op_unpack_64_2x32: case nir_op_unpack_64_4x16:
    case nir_op_unpack_double_2x32_dxil:
      return unpack(e, [](I x) { return x.u; });
    case nir_op_unpack_unorm_4x8: return unpack(e, [](I x) { return float(x.u) / UINT8_MAX; });
    case nir_op_unpack_unorm_2x16: return unpack(e, [](I x) { return float(x.u) / UINT16_MAX; });
    // -128 / 127 lies just below -1, so the clamp makes the two lowest codes both read as -1.0.
    case nir_op_unpack_snorm_4x8: return unpack(e, [](I x) { return std::max(float(x.s) / INT8_MAX, -1.0f); });
    case nir_op_unpack_snorm_2x16: return unpack(e, [](I x) { return std::max(float(x.s) / INT16_MAX, -1.0f); });
    case nir_op_unpack_half_2x16: return unpack(e, [&](I x) { return e.flushed_half(uint16_t(x.u)); });
    case nir_op_unpack_half_2x16_split_x: return e.integers<1>([&](I x) { return e.flushed_half(uint16_t(x.u)); });
    case nir_op_unpack_half_2x16_split_y:
      return e.integers<1>([&](I x) { return e.flushed_half(uint16_t(x.u >> 16)); });
    default: return false;
  }
  // clang-format on
}

}  // namespace brelind
