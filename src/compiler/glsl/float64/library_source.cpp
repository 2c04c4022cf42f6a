// The text of the software double-precision library: GLSL that implements IEEE 754 binary64 on 32-bit words.
#include "compiler/glsl/float64/library.h"

namespace brelind {

// The arithmetic functions settle NaN, infinity and zero first, because unpack_finite requires a
// finite non-zero value. They then work on wide significands and end in round_pack, which needs
// the leading bit at 62 or 63 and lost bits folded into the lowest one. For 1 + 1, both operands
// unpack to exponent 1023 and significand 2^62; the sum 2^63 is folded to 2^62 with exponent 1024.
// Packing adds the kept 2^52 to an exponent field of 1023, which makes it 1024, the encoding of 2.
extern const std::string_view glsl_float64_library_source = R"glsl(#version 400
#extension GL_ARB_gpu_shader_int64 : enable
#extension GL_ARB_shader_bit_encoding : enable
#extension GL_EXT_shader_integer_mix : enable
#extension GL_VORL_shader_integer_functions : enable

#pragma warning(off)

/* IEEE 754 binary64 arithmetic on pairs of 32-bit words, for devices without doubles. A double travels as the
 * bits of a uint64_t; inside, it is a uvec2 of its low word (x) and high word (y). Results are rounded to
 * nearest, ties to even; a NaN operand gives that NaN made quiet, and an invalid operation the default NaN.
 */
#define FLOAT_ROUND_NEAREST_EVEN 0
#define FLOAT_ROUND_TO_ZERO 1
#define FLOAT_ROUND_DOWN 2
#define FLOAT_ROUND_UP 3
#define FLOAT_ROUNDING_MODE FLOAT_ROUND_NEAREST_EVEN
#define RELAXED_NAN_PROPAGATION

#define SIGN_BIT 0x80000000u
#define EXPONENT_MASK 0x7FF00000u  /* of the high word */
#define FRACTION_HIGH_MASK 0x000FFFFFu
#define QUIET_BIT 0x00080000u
#define EXPONENT_BIAS 1023
#define MAX_EXPONENT 0x7FF
/* A working significand has its leading bit at bit 62: 52 fraction bits above 10 bits for rounding. */
#define WORK_LEAD 62
#define ROUND_BITS 10

uvec2 split64(uint64_t a) { return unpackUint2x32(a); }
uint64_t join64(uvec2 a) { return packUint2x32(a); }

/* Unsigned 64-bit arithmetic on (low, high) pairs. */
uvec2 add64(uvec2 a, uvec2 b) {
  uint carry;
  uint lo = uaddCarry(a.x, b.x, carry);
  return uvec2(lo, a.y + b.y + carry);
}

uvec2 sub64(uvec2 a, uvec2 b) {
  uint borrow;
  uint lo = usubBorrow(a.x, b.x, borrow);
  return uvec2(lo, a.y - b.y - borrow);
}

bool lt64(uvec2 a, uvec2 b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }
bool is_zero64(uvec2 a) { return (a.x | a.y) == 0u; }

uvec2 shl64(uvec2 a, int n) {
  if (n <= 0) return a;
  if (n >= 64) return uvec2(0u);
  if (n >= 32) return uvec2(0u, a.x << uint(n - 32));
  return uvec2(a.x << uint(n), (a.y << uint(n)) | (a.x >> uint(32 - n)));
}

uvec2 shr64(uvec2 a, int n) {
  if (n <= 0) return a;
  if (n >= 64) return uvec2(0u);
  if (n >= 32) return uvec2(a.y >> uint(n - 32), 0u);
  return uvec2((a.x >> uint(n)) | (a.y << uint(32 - n)), a.y >> uint(n));
}

/* Shifts right and sets the lowest bit when a set bit was shifted out, so that rounding still sees it. */
uvec2 shr64_sticky(uvec2 a, int n) {
  if (n <= 0) return a;
  uvec2 shifted = shr64(a, n);
  bool lost = n >= 64 ? !is_zero64(a) : shl64(shifted, n) != a;
  return uvec2(shifted.x | uint(lost), shifted.y);
}

/* Leading zeros of a 64-bit value; 64 for zero. */
int clz64(uvec2 a) {
  if (a.y != 0u) return 31 - findMSB(a.y);
  return a.x != 0u ? 63 - findMSB(a.x) : 64;
}

/* 128-bit values as four words, the lowest first. */
uvec4 add128(uvec4 a, uvec4 b) {
  uint c0, c1, c2, unused;
  uint w0 = uaddCarry(a.x, b.x, c0);
  uint w1 = uaddCarry(a.y, b.y, c1);
  uint w1c = uaddCarry(w1, c0, unused);
  c1 += unused;
  uint w2 = uaddCarry(a.z, b.z, c2);
  uint w2c = uaddCarry(w2, c1, unused);
  c2 += unused;
  return uvec4(w0, w1c, w2c, a.w + b.w + c2);
}

uvec4 sub128(uvec4 a, uvec4 b) {
  uint b0, b1, b2, extra;
  uint w0 = usubBorrow(a.x, b.x, b0);
  uint w1 = usubBorrow(a.y, b.y, b1);
  uint w1b = usubBorrow(w1, b0, extra);
  b1 += extra;
  uint w2 = usubBorrow(a.z, b.z, b2);
  uint w2b = usubBorrow(w2, b1, extra);
  b2 += extra;
  return uvec4(w0, w1b, w2b, a.w - b.w - b2);
}

bool lt128(uvec4 a, uvec4 b) {
  if (a.w != b.w) return a.w < b.w;
  if (a.z != b.z) return a.z < b.z;
  if (a.y != b.y) return a.y < b.y;
  return a.x < b.x;
}

bool is_zero128(uvec4 a) { return (a.x | a.y | a.z | a.w) == 0u; }

uvec4 shl128_words(uvec4 a, int words) {
  if (words >= 4) return uvec4(0u);
  if (words == 3) return uvec4(0u, 0u, 0u, a.x);
  if (words == 2) return uvec4(0u, 0u, a.x, a.y);
  if (words == 1) return uvec4(0u, a.x, a.y, a.z);
  return a;
}

uvec4 shr128_words(uvec4 a, int words) {
  if (words >= 4) return uvec4(0u);
  if (words == 3) return uvec4(a.w, 0u, 0u, 0u);
  if (words == 2) return uvec4(a.z, a.w, 0u, 0u);
  if (words == 1) return uvec4(a.y, a.z, a.w, 0u);
  return a;
}

uvec4 shl128(uvec4 a, int n) {
  if (n <= 0) return a;
  if (n >= 128) return uvec4(0u);
  a = shl128_words(a, n / 32);
  uint bits = uint(n % 32);
  if (bits == 0u) return a;
  return uvec4(a.x << bits, (a.y << bits) | (a.x >> (32u - bits)), (a.z << bits) | (a.y >> (32u - bits)),
               (a.w << bits) | (a.z >> (32u - bits)));
}

uvec4 shr128(uvec4 a, int n) {
  if (n <= 0) return a;
  if (n >= 128) return uvec4(0u);
  a = shr128_words(a, n / 32);
  uint bits = uint(n % 32);
  if (bits == 0u) return a;
  return uvec4((a.x >> bits) | (a.y << (32u - bits)), (a.y >> bits) | (a.z << (32u - bits)),
               (a.z >> bits) | (a.w << (32u - bits)), a.w >> bits);
}

uvec4 shr128_sticky(uvec4 a, int n) {
  if (n <= 0) return a;
  uvec4 shifted = shr128(a, n);
  bool lost = n >= 128 ? !is_zero128(a) : shl128(shifted, n) != a;
  return uvec4(shifted.x | uint(lost), shifted.yzw);
}

int clz128(uvec4 a) {
  if (a.w != 0u) return 31 - findMSB(a.w);
  if (a.z != 0u) return 63 - findMSB(a.z);
  if (a.y != 0u) return 95 - findMSB(a.y);
  return a.x != 0u ? 127 - findMSB(a.x) : 128;
}

/* The full product of two 64-bit values. */
uvec4 mul64(uvec2 a, uvec2 b) {
  uint p00_hi, p00_lo, p01_hi, p01_lo, p10_hi, p10_lo, p11_hi, p11_lo;
  umulExtended(a.x, b.x, p00_hi, p00_lo);
  umulExtended(a.x, b.y, p01_hi, p01_lo);
  umulExtended(a.y, b.x, p10_hi, p10_lo);
  umulExtended(a.y, b.y, p11_hi, p11_lo);
  uvec4 sum = uvec4(p00_lo, p00_hi, p11_lo, p11_hi);
  sum = add128(sum, uvec4(0u, p01_lo, p01_hi, 0u));
  return add128(sum, uvec4(0u, p10_lo, p10_hi, 0u));
}

/* Fields of a double. */
uint sign_of(uvec2 a) { return a.y >> 31; }
int exponent_of(uvec2 a) { return int((a.y >> 20) & 0x7FFu); }
uvec2 fraction_of(uvec2 a) { return uvec2(a.x, a.y & FRACTION_HIGH_MASK); }

bool is_nan(uvec2 a) { return exponent_of(a) == MAX_EXPONENT && !is_zero64(fraction_of(a)); }
bool is_inf(uvec2 a) { return exponent_of(a) == MAX_EXPONENT && is_zero64(fraction_of(a)); }
bool is_zero_value(uvec2 a) { return (a.x | (a.y & ~SIGN_BIT)) == 0u; }

uvec2 quiet(uvec2 a) { return uvec2(a.x, a.y | QUIET_BIT); }
uvec2 default_nan() { return uvec2(0u, 0x7FF80000u); }
uvec2 infinity(uint sign) { return uvec2(0u, (sign << 31) | EXPONENT_MASK); }
uvec2 signed_zero(uint sign) { return uvec2(0u, sign << 31); }

/* The NaN that an operation with a NaN operand gives: the first NaN, made quiet. */
uvec2 propagate_nan(uvec2 a, uvec2 b) { return quiet(is_nan(a) ? a : b); }

/* A finite non-zero double as an exponent and a significand with its leading bit at WORK_LEAD, so that its value
 * is significand * 2^(exponent - 1023 - WORK_LEAD). Subnormals get exponents below 1.
 */
void unpack_finite(uvec2 a, out int exponent, out uvec2 significand) {
  exponent = exponent_of(a);
  significand = fraction_of(a);
  if (exponent == 0) {
    exponent = 1;
  } else {
    significand.y |= 0x00100000u;
  }
  int shift = clz64(significand) - (63 - WORK_LEAD);
  significand = shl64(significand, shift);
  exponent -= shift - ROUND_BITS;
}

/* Rounds a significand whose leading bit is at WORK_LEAD (or at bit 63 after a carry, which is folded first) and
 * packs it with the sign: subnormal when the exponent is below 1, infinite when it is too large.
 */
uvec2 round_pack(uint sign, int exponent, uvec2 significand) {
  if ((significand.y & SIGN_BIT) != 0u) {
    significand = shr64_sticky(significand, 1);
    exponent += 1;
  }
  if (exponent >= MAX_EXPONENT) return infinity(sign);
  if (exponent < 1) {
    significand = shr64_sticky(significand, 1 - exponent);
    exponent = 1;
  }
  uint rest = significand.x & 0x3FFu;
  uvec2 kept = shr64(significand, ROUND_BITS);
  if (rest > 0x200u || (rest == 0x200u && (kept.x & 1u) != 0u)) kept = add64(kept, uvec2(1u, 0u));
  /* The leading bit adds one to the exponent field, and a carry out of the significand one more. */
  uvec2 bits = add64(uvec2(0u, uint(exponent - 1) << 20), kept);
  if (bits.y >= EXPONENT_MASK) return infinity(sign);
  return uvec2(bits.x, bits.y | (sign << 31));
}

/* The sum of two finite non-zero values. */
uvec2 add_finite(uvec2 a, uvec2 b) {
  int ea, eb;
  uvec2 sa, sb;
  unpack_finite(a, ea, sa);
  unpack_finite(b, eb, sb);
  uint sign_a = sign_of(a), sign_b = sign_of(b);
  if (ea < eb || (ea == eb && lt64(sa, sb))) {
    int e = ea; ea = eb; eb = e;
    uvec2 s = sa; sa = sb; sb = s;
    uint g = sign_a; sign_a = sign_b; sign_b = g;
  }
  sb = shr64_sticky(sb, ea - eb);
  if (sign_a == sign_b) return round_pack(sign_a, ea, add64(sa, sb));
  uvec2 difference = sub64(sa, sb);
  if (is_zero64(difference)) return signed_zero(0u);
  int shift = clz64(difference) - (63 - WORK_LEAD);
  return round_pack(sign_a, ea - shift, shl64(difference, shift));
}

uint64_t __fadd64(uint64_t a64, uint64_t b64) {
  uvec2 a = split64(a64), b = split64(b64);
  if (is_nan(a) || is_nan(b)) return join64(propagate_nan(a, b));
  if (is_inf(a)) return join64(is_inf(b) && sign_of(a) != sign_of(b) ? default_nan() : a);
  if (is_inf(b)) return b64;
  if (is_zero_value(a)) return is_zero_value(b) ? join64(signed_zero(sign_of(a) & sign_of(b))) : b64;
  if (is_zero_value(b)) return a64;
  return join64(add_finite(a, b));
}

uint64_t __fmul64(uint64_t a64, uint64_t b64) {
  uvec2 a = split64(a64), b = split64(b64);
  uint sign = sign_of(a) ^ sign_of(b);
  if (is_nan(a) || is_nan(b)) return join64(propagate_nan(a, b));
  if (is_inf(a) || is_inf(b)) return join64(is_zero_value(a) || is_zero_value(b) ? default_nan() : infinity(sign));
  if (is_zero_value(a) || is_zero_value(b)) return join64(signed_zero(sign));
  int ea, eb;
  uvec2 sa, sb;
  unpack_finite(a, ea, sa);
  unpack_finite(b, eb, sb);
  /* Both significands in [2^62, 2^63): the product's leading bit is at 124 or 125, which bits 62 and up bring to
   * WORK_LEAD or one above it.
   */
  uvec4 product = mul64(sa, sb);
  bool sticky = product.x != 0u || (product.y & 0x3FFFFFFFu) != 0u;
  uvec2 top = uvec2((product.y >> 30) | (product.z << 2), (product.z >> 30) | (product.w << 2));
  top.x |= uint(sticky);
  return join64(round_pack(sign, ea + eb - EXPONENT_BIAS, top));
}

uint64_t __ffma64(uint64_t a64, uint64_t b64, uint64_t c64) {
  uvec2 a = split64(a64), b = split64(b64), c = split64(c64);
  uint product_sign = sign_of(a) ^ sign_of(b);
  if (is_nan(a) || is_nan(b)) return join64(propagate_nan(a, b));
  if (is_nan(c)) return join64(quiet(c));
  bool product_zero = is_zero_value(a) || is_zero_value(b);
  if (is_inf(a) || is_inf(b)) {
    if (product_zero || (is_inf(c) && sign_of(c) != product_sign)) return join64(default_nan());
    return join64(infinity(product_sign));
  }
  if (is_inf(c)) return c64;
  if (product_zero) return is_zero_value(c) ? join64(signed_zero(product_sign & sign_of(c))) : c64;
  if (is_zero_value(c)) return __fmul64(a64, b64);

  int ea, eb, ec;
  uvec2 sa, sb, sc;
  unpack_finite(a, ea, sa);
  unpack_finite(b, eb, sb);
  unpack_finite(c, ec, sc);
  /* Everything at 128 bits with the leading bit at 125 (the product may carry to 126): value =
   * significand * 2^(exponent - 1023 - 125).
   */
  uvec4 product = shl128(mul64(sa, sb), 1);
  int ep = ea + eb - EXPONENT_BIAS;
  if ((product.w & 0x40000000u) != 0u) {
    product = shr128_sticky(product, 1);
    ep += 1;
  }
  uvec4 addend = shl128(uvec4(sc.x, sc.y, 0u, 0u), 63);
  uint sign_p = product_sign, sign_c = sign_of(c);
  int e_big = ep, e_small = ec;
  uvec4 big = product, small = addend;
  uint sign_big = sign_p;
  if (ep < ec || (ep == ec && lt128(product, addend))) {
    e_big = ec; e_small = ep; big = addend; small = product; sign_big = sign_c;
  }
  small = shr128_sticky(small, e_big - e_small);
  uvec4 result;
  if (sign_p == sign_c) {
    result = add128(big, small);
  } else {
    result = sub128(big, small);
    if (is_zero128(result)) return join64(signed_zero(0u));
  }
  /* Leading bit back to 125, then down to the 64-bit working form at WORK_LEAD. */
  int shift = clz128(result) - 2;
  if (shift > 0) {
    result = shl128(result, shift);
  } else if (shift < 0) {
    result = shr128_sticky(result, -shift);
  }
  e_big -= shift;
  uvec2 top = uvec2((result.y >> 31) | (result.z << 1), (result.z >> 31) | (result.w << 1));
  top.x |= uint(result.x != 0u || (result.y & 0x7FFFFFFFu) != 0u);
  return join64(round_pack(sign_big, e_big, top));
}

uint64_t __fneg64(uint64_t a64) {
  uvec2 a = split64(a64);
  return join64(uvec2(a.x, a.y ^ SIGN_BIT));
}

uint64_t __fabs64(uint64_t a64) {
  uvec2 a = split64(a64);
  return join64(uvec2(a.x, a.y & ~SIGN_BIT));
}

/* NaN gives zero, as the other float sizes do. */
uint64_t __fsign64(uint64_t a64) {
  uvec2 a = split64(a64);
  if (is_nan(a)) return 0ul;
  if (is_zero_value(a)) return a64;
  return join64(uvec2(0u, (a.y & SIGN_BIT) | 0x3FF00000u));
}

bool __feq64(uint64_t a64, uint64_t b64) {
  uvec2 a = split64(a64), b = split64(b64);
  if (is_nan(a) || is_nan(b)) return false;
  return a == b || (is_zero_value(a) && is_zero_value(b));
}

bool __fneu64(uint64_t a64, uint64_t b64) { return !__feq64(a64, b64); }

bool __flt64(uint64_t a64, uint64_t b64) {
  uvec2 a = split64(a64), b = split64(b64);
  if (is_nan(a) || is_nan(b)) return false;
  if (is_zero_value(a) && is_zero_value(b)) return false;
  uint sa = sign_of(a), sb = sign_of(b);
  if (sa != sb) return sa != 0u;
  uvec2 ma = uvec2(a.x, a.y & ~SIGN_BIT), mb = uvec2(b.x, b.y & ~SIGN_BIT);
  return sa != 0u ? lt64(mb, ma) : lt64(ma, mb);
}

bool __fge64(uint64_t a64, uint64_t b64) {
  uvec2 a = split64(a64), b = split64(b64);
  if (is_nan(a) || is_nan(b)) return false;
  return !__flt64(a64, b64);
}

bool __fisfinite64(uint64_t a64) { return exponent_of(split64(a64)) != MAX_EXPONENT; }

/* Minimum and maximum ignore a NaN operand, and order -0 below +0. */
uint64_t __fmin64(uint64_t a64, uint64_t b64) {
  uvec2 a = split64(a64), b = split64(b64);
  if (is_nan(b)) return a64;
  if (is_nan(a)) return b64;
  if (is_zero_value(a) && is_zero_value(b)) return sign_of(a) != 0u ? a64 : b64;
  return __flt64(a64, b64) ? a64 : b64;
}

uint64_t __fmax64(uint64_t a64, uint64_t b64) {
  uvec2 a = split64(a64), b = split64(b64);
  if (is_nan(b)) return a64;
  if (is_nan(a)) return b64;
  if (is_zero_value(a) && is_zero_value(b)) return sign_of(a) == 0u ? a64 : b64;
  return __flt64(b64, a64) ? a64 : b64;
}

/* The square root: the radicand's significand at 126 bits, so that its integer root has its leading bit at
 * WORK_LEAD, taken two bits a step; a remainder left over is the sticky bit that rounding needs.
 */
uint64_t __fsqrt64(uint64_t a64) {
  uvec2 a = split64(a64);
  if (is_nan(a)) return join64(quiet(a));
  if (is_zero_value(a)) return a64;
  if (sign_of(a) != 0u) return join64(default_nan());
  if (is_inf(a)) return a64;
  int exponent;
  uvec2 significand;
  unpack_finite(a, exponent, significand);
  /* value = significand * 2^(exponent - 1023 - WORK_LEAD); the radicand takes the power of two that leaves an even
   * exponent, 62 or 63, and so lies in [2^124, 2^126).
   */
  int unbiased = exponent - EXPONENT_BIAS - WORK_LEAD;
  int scale = (unbiased & 1) == 0 ? WORK_LEAD : WORK_LEAD + 1;
  uvec4 remainder = shl128(uvec4(significand, 0u, 0u), scale);
  uvec4 root = uvec4(0u);
  uvec4 place = uvec4(0u, 0u, 0u, 0x40000000u);
  while (!is_zero128(place)) {
    uvec4 trial = add128(root, place);
    root = shr128(root, 1);
    if (!lt128(remainder, trial)) {
      remainder = sub128(remainder, trial);
      root = add128(root, place);
    }
    place = shr128(place, 2);
  }
  uvec2 result = uvec2(root.x | uint(!is_zero128(remainder)), root.y);
  return join64(round_pack(0u, EXPONENT_BIAS + WORK_LEAD + (unbiased - scale) / 2, result));
}

/* Clamps to [0, 1]; NaN gives 0. */
uint64_t __fsat64(uint64_t a64) {
  uint64_t one = 0x3FF0000000000000ul;
  return __fmin64(__fmax64(a64, 0ul), one);
}

/* The mask of the fraction bits below the binary point, for exponents 1023 to 1074. */
uvec2 fraction_below_point(int exponent) { return sub64(shl64(uvec2(1u, 0u), 1075 - exponent), uvec2(1u, 0u)); }

uint64_t __ftrunc64(uint64_t a64) {
  uvec2 a = split64(a64);
  int exponent = exponent_of(a);
  if (exponent >= 1075) return a64;
  if (exponent < EXPONENT_BIAS) return join64(signed_zero(sign_of(a)));
  uvec2 mask = fraction_below_point(exponent);
  return join64(uvec2(a.x & ~mask.x, a.y & ~mask.y));
}

uint64_t __ffloor64(uint64_t a64) {
  uvec2 a = split64(a64);
  uint64_t truncated = __ftrunc64(a64);
  if (sign_of(a) == 0u || is_nan(a) || truncated == a64) return truncated;
  return __fadd64(truncated, 0xBFF0000000000000ul);
}

uint64_t __fround64(uint64_t a64) {
  uvec2 a = split64(a64);
  int exponent = exponent_of(a);
  if (exponent >= 1075) return a64;
  if (exponent < EXPONENT_BIAS - 1) return join64(signed_zero(sign_of(a)));
  if (exponent == EXPONENT_BIAS - 1) {
    /* In [0.5, 1): a half rounds to the even zero. */
    bool exactly_half = is_zero64(fraction_of(a));
    return join64(exactly_half ? signed_zero(sign_of(a)) : uvec2(0u, (a.y & SIGN_BIT) | 0x3FF00000u));
  }
  uvec2 mask = fraction_below_point(exponent);
  uvec2 below = uvec2(a.x & mask.x, a.y & mask.y);
  uvec2 kept = uvec2(a.x & ~mask.x, a.y & ~mask.y);
  uvec2 unit = add64(mask, uvec2(1u, 0u));
  uvec2 halfway = shr64(unit, 1);
  bool odd = !is_zero64(uvec2(kept.x & unit.x, kept.y & unit.y));
  if (lt64(halfway, below) || (below == halfway && odd)) kept = add64(kept, unit);
  return join64(kept);
}

uint64_t __ffract64(uint64_t a64) { return __fadd64(a64, __fneg64(__ffloor64(a64))); }

/* Conversions. */

uint64_t __fp32_to_fp64(float f) {
  uint bits = floatBitsToUint(f);
  uint sign = bits & SIGN_BIT;
  int exponent = int((bits >> 23) & 0xFFu);
  uint fraction = bits & 0x7FFFFFu;
  if (exponent == 0xFF) {
    uint high = sign | EXPONENT_MASK | (fraction >> 3);
    return join64(uvec2(fraction << 29, fraction != 0u ? high | QUIET_BIT : high));
  }
  if (exponent == 0) {
    if (fraction == 0u) return join64(uvec2(0u, sign));
    int shift = 23 - findMSB(fraction);
    fraction = (fraction << uint(shift)) & 0x7FFFFFu;
    exponent = 1 - shift;
  }
  uint high = sign | (uint(exponent - 127 + EXPONENT_BIAS) << 20) | (fraction >> 3);
  return join64(uvec2(fraction << 29, high));
}

float __fp64_to_fp32(uint64_t a64) {
  uvec2 a = split64(a64);
  uint sign = sign_of(a) << 31;
  if (is_nan(a)) return uintBitsToFloat(sign | 0x7FC00000u | ((a.y & FRACTION_HIGH_MASK) << 3) | (a.x >> 29));
  if (is_inf(a)) return uintBitsToFloat(sign | 0x7F800000u);
  if (is_zero_value(a)) return uintBitsToFloat(sign);
  int exponent;
  uvec2 significand;
  unpack_finite(a, exponent, significand);
  /* The high word holds the leading bit at 30 above 7 bits for rounding; the low word only counts as sticky. */
  uint work = significand.y | uint(significand.x != 0u);
  exponent = exponent - EXPONENT_BIAS + 127;
  if (exponent >= 0xFF) return uintBitsToFloat(sign | 0x7F800000u);
  if (exponent < 1) {
    int shift = 1 - exponent;
    uint shifted = shift >= 32 ? 0u : work >> uint(shift);
    bool lost = shift >= 32 ? work != 0u : (shifted << uint(shift)) != work;
    work = shifted | uint(lost);
    exponent = 1;
  }
  uint rest = work & 0x7Fu;
  uint kept = work >> 7;
  if (rest > 0x40u || (rest == 0x40u && (kept & 1u) != 0u)) kept += 1u;
  uint result = (uint(exponent - 1) << 23) + kept;
  if (result >= 0x7F800000u) result = 0x7F800000u;
  return uintBitsToFloat(sign | result);
}

/* The integer part of a finite value as 64 bits, and whether it fits in `bits` bits. */
uvec2 integer_part(uvec2 a, int bits, out bool fits) {
  int exponent = exponent_of(a);
  fits = true;
  if (exponent < EXPONENT_BIAS) return uvec2(0u);
  int magnitude_bits = exponent - EXPONENT_BIAS + 1;
  if (magnitude_bits > bits) {
    fits = false;
    return uvec2(0u);
  }
  uvec2 significand = uvec2(a.x, (a.y & FRACTION_HIGH_MASK) | 0x00100000u);
  return magnitude_bits > 53 ? shl64(significand, magnitude_bits - 53) : shr64(significand, 53 - magnitude_bits);
}

/* Conversions to integers truncate; NaN gives 0 and values beyond the range the nearest end of it. */
int __fp64_to_int(uint64_t a64) {
  uvec2 a = split64(a64);
  if (is_nan(a)) return 0;
  bool negative = sign_of(a) != 0u, fits;
  uvec2 value = integer_part(a, 32, fits);
  if (!fits || value.x > (negative ? 0x80000000u : 0x7FFFFFFFu)) return negative ? int(0x80000000u) : 0x7FFFFFFF;
  return negative ? -int(value.x) : int(value.x);
}

uint __fp64_to_uint(uint64_t a64) {
  uvec2 a = split64(a64);
  if (is_nan(a)) return 0u;
  bool fits;
  uvec2 value = integer_part(a, 32, fits);
  if (sign_of(a) != 0u) return 0u;
  return fits ? value.x : 0xFFFFFFFFu;
}

int64_t __fp64_to_int64(uint64_t a64) {
  uvec2 a = split64(a64);
  if (is_nan(a)) return 0l;
  bool negative = sign_of(a) != 0u, fits;
  uvec2 value = integer_part(a, 64, fits);
  uvec2 limit = negative ? uvec2(0u, 0x80000000u) : uvec2(0xFFFFFFFFu, 0x7FFFFFFFu);
  if (!fits || lt64(limit, value)) return int64_t(join64(limit));
  if (negative) value = sub64(uvec2(0u), value);
  return int64_t(join64(value));
}

uint64_t __fp64_to_uint64(uint64_t a64) {
  uvec2 a = split64(a64);
  if (is_nan(a) || sign_of(a) != 0u) return 0ul;
  bool fits;
  uvec2 value = integer_part(a, 64, fits);
  return fits ? join64(value) : 0xFFFFFFFFFFFFFFFFul;
}

/* A non-zero 64-bit magnitude with its sign, rounded. */
uvec2 from_magnitude(uint sign, uvec2 magnitude) {
  if (is_zero64(magnitude)) return signed_zero(0u);
  int shift = clz64(magnitude) - (63 - WORK_LEAD);
  uvec2 significand = shift >= 0 ? shl64(magnitude, shift) : shr64_sticky(magnitude, -shift);
  return round_pack(sign, EXPONENT_BIAS + WORK_LEAD - shift, significand);
}

uint64_t __uint64_to_fp64(uint64_t u) { return join64(from_magnitude(0u, split64(u))); }

uint64_t __int64_to_fp64(int64_t i) {
  uvec2 bits = split64(uint64_t(i));
  uint sign = sign_of(bits);
  return join64(from_magnitude(sign, sign != 0u ? sub64(uvec2(0u), bits) : bits));
}

uint64_t __uint_to_fp64(uint u) { return join64(from_magnitude(0u, uvec2(u, 0u))); }

uint64_t __int_to_fp64(int i) {
  uint sign = uint(i) >> 31;
  uint magnitude = sign != 0u ? uint(-i) : uint(i);
  return join64(from_magnitude(sign, uvec2(magnitude, 0u)));
}

uint64_t __bool_to_fp64(bool b) { return b ? 0x3FF0000000000000ul : 0ul; }

)glsl";

}  // namespace brelind
