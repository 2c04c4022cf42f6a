// Opcodes that stand for single instructions of particular hardware.

#include <algorithm>
#include <array>
#include <cmath>

#include "compiler/nir/analysis/evaluate/evaluation.h"

namespace brelind {
namespace {

using I = nir_integer_operand;

// The trigonometric forms take their angle in turns or quarter turns, by these approximations.
constexpr double turn = 6.2831853;
constexpr double quarter_turn = turn / 4;

int byte_of(uint64_t word, unsigned index) { return uint8_t(word >> 8 * index); }

// Zero bytes of the reference do not count.
uint64_t masked_byte_differences(uint64_t reference, uint64_t window) {
  uint64_t sum = 0;
  for (unsigned i = 0; i < 4; i++)
    if (byte_of(reference, i)) sum += std::abs(byte_of(reference, i) - byte_of(window, i));
  return sum;
}

// Each nibble of the selector picks one of eight bytes, or with its top bit that byte's sign.
uint64_t permute_bytes(I selector, I low, I high) {
  uint64_t result = 0;
  for (unsigned i = 0; i < 4; i++) {
    const unsigned nibble = extract_bits(selector.u, 4 * i, 4);
    const int8_t byte = int8_t(byte_of(high.u << 32 | low.u, nibble % 8));
    result |= uint64_t(uint8_t(nibble >= 8 ? byte >> 7 : byte)) << 8 * i;
  }
  return result;
}

uint64_t interleave_bits(I even, I odd) {
  uint64_t result = 0;
  for (unsigned i = 0; i < 16; i++) result |= (even.u >> i & 1) << 2 * i | (odd.u >> i & 1) << (2 * i + 1);
  return result;
}

uint64_t funnel_extract(I low, I high, I shift, I bits) {
  if (shift.u % 128 >= 64) return 0;
  return (high.u << 32 | low.u) >> shift.u % 64 & bit_mask64(bits.u ? bits.u : 32);
}

// (t, s, twice the major coordinate, face). On a tie the later axis is major; with a NaN none is.
std::array<float, 4> select_cube_face(float x, float y, float z) {
  auto is_major = [](float a, float b, float c) { return std::abs(a) >= std::abs(b) && std::abs(a) >= std::abs(c); };
  if (is_major(z, x, y)) return {-y, z >= 0 ? x : -x, 2 * z, z >= 0 ? 4.0f : 5.0f};
  if (is_major(y, x, z)) return {y >= 0 ? z : -z, x, 2 * y, y >= 0 ? 2.0f : 3.0f};
  if (is_major(x, y, z)) return {-y, x >= 0 ? -z : z, 2 * x, x >= 0 ? 0.0f : 1.0f};
  return {};
}

uint32_t saturate_to_uint32(double x) { return x > 0 ? uint32_t(std::min<double>(x, UINT32_MAX)) : 0; }

}  // namespace

bool nir_evaluate_vendor_op(nir_evaluation& e) {
  const unsigned shifted_bits = std::max(e.bit_size, 32u);

  // clang-format off
  switch (e.op) {
    case nir_op_fsin_amd: return e.floats<1>([](double x) { return std::sin(float(x * turn)); });
    case nir_op_fcos_amd: return e.floats<1>([](double x) { return std::cos(float(x * turn)); });
    case nir_op_fsin_orx: return e.floats<1>([](double x) { return std::sin(float(x * quarter_turn)); });
    case nir_op_fmin_orx: return e.floats<2>([](double x, double y) { return saturate_to_uint32(std::fmin(x, y)); });
    case nir_op_fmax_orx: return e.floats<2>([](double x, double y) { return saturate_to_uint32(std::fmax(x, y)); });
    case nir_op_cube_amd: {
      const auto face = select_cube_face(e.real<float>(0, 0), e.real<float>(0, 1), e.real<float>(0, 2));
      return e.components([&](unsigned i) { return face[i]; });
    }

    case nir_op_bounds_orx: return e.integers<3>([](I x, I offset, I bound) { return offset.s <= bound.s ? x.u : 0; });
    case nir_op_imadshl_orx:
      return e.integers<4>([&](I x, I y, I z, I w) { return x.u * y.u + (z.u << w.u % shifted_bits); });
    case nir_op_imsubshl_orx:
      return e.integers<4>([&](I x, I y, I z, I w) { return x.u * y.u - (z.u << w.u % shifted_bits); });
    case nir_op_ilea_orx: return e.integers<3>([](I base, I x, I by) { return base.u + (uint64_t(x.s) << by.u % 64); });
    case nir_op_ulea_orx: return e.integers<3>([](I base, I x, I by) { return base.u + (x.u << by.u % 64); });
    case nir_op_extr_orx: return e.integers<4>(funnel_extract);
    case nir_op_interleave_orx: return e.integers<2>(interleave_bits);
    case nir_op_prmt_nv: return e.integers<3>(permute_bytes);
    case nir_op_alignbyte_amd:
      return e.integers<3>([](I high, I low, I by) { return (high.u << 32 | low.u) >> 8 * (by.u % 4); });
    // Nothing here emits it, and only its addend is defined.
    case nir_op_imadsh_mix16: return e.integers<3>([](I, I, I addend) { return addend.u; });
    case nir_op_msad_4x8:
      return e.integers<3>([](I x, I y, I sum) { return sum.u + masked_byte_differences(x.u, y.u); });
    case nir_op_mqsad_4x8:
      return e.components([&, bytes = e.integer(1, 1).u << 32 | e.integer(1, 0).u](unsigned i) {
        return e.integer(2, i).u + masked_byte_differences(e.integer(0, 0).u, bytes >> 8 * i);
      });
    default: return false;
  }
  // clang-format on
}

}  // namespace brelind
