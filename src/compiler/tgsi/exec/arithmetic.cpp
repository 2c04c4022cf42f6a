// The arithmetic opcodes. Each is a function of one lane's values; the types of its parameters and of its result decide
// how its operands are read and written.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "compiler/tgsi/exec/registers.h"
#include "compiler/tgsi/opcodes.h"
#include "compiler/tgsi/operands.h"
#include "util/format/half_rows.h"

namespace brelind {
namespace {

using machine_state = tgsi_interpreter_state;
using i32 = int32_t;
using u32 = uint32_t;
using i64 = int64_t;
using u64 = uint64_t;
template <class T>
using lanes = std::array<T, TGSI_QUAD_SIZE>;
template <class T>
constexpr bool is_wide = sizeof(T) == sizeof(u64);

// A 64-bit value takes `channel` and the next.
template <class T>
lanes<T> fetch_lanes(machine_state& machine, const exec_instruction& instruction, unsigned source, unsigned channel) {
  // `channel` holds the low word and the next one the high word, so 64-bit callers pass x or z.
  if constexpr (is_wide<T>) {
    const quad_channel low = fetch_words(machine, instruction, source, channel);
    const quad_channel high = fetch_words(machine, instruction, source, channel + 1);
    lanes<T> values;
    // Modifiers wait until the words are joined, because the sign of a 64-bit value lies in its
    // high word. The double 1.0, for example, is high 0x3FF00000 and low 0.
    for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++)
      values[lane] =
          std::bit_cast<T>(apply_modifiers<T>(instruction.src[source].reg, u64{high.u[lane]} << 32 | low.u[lane]));
    return values;
  } else {
    return std::bit_cast<lanes<T>>(fetch_operand<T>(machine, instruction, source, channel));
  }
}

// A Boolean result becomes a word of ones or zeros.
template <class Result>
auto as_bits(Result value) {
  // The bool widens to 0 or 1, and unsigned negation wraps 1 to 0xFFFFFFFF.
  if constexpr (std::is_same_v<Result, bool>)
    return -u32{value};
  else
    return std::bit_cast<std::conditional_t<is_wide<Result>, u64, u32>>(value);
}

// The unary plus turns a captureless lambda into a function pointer, so the specialization below
// can read the result and parameter types from its signature.
template <auto Operation, class = decltype(+Operation)>
struct lanewise;

template <auto Operation, class Result, class... Args>
struct lanewise<Operation, Result (*)(Args...)> {
  // One 64-bit parameter is enough: a double scaled by a 32-bit exponent still reads its sources
  // by pairs.
  static constexpr bool reads_wide = (is_wide<Args> || ...);
  static constexpr bool is_conversion = sizeof...(Args) == 1;

  // Returns the result bits of the four lanes as u32 or u64 words. The index sequence ties each
  // parameter to the source of the same number, so a function (T a, T b, T c) gets sources 0, 1
  // and 2.
  static auto evaluate(machine_state& machine, const exec_instruction& instruction, unsigned channel) {
    const auto each_lane = [](const lanes<Args>&... values) {
      lanes<decltype(as_bits(Result{}))> results;
      for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++) results[lane] = as_bits(Operation(values[lane]...));
      return results;
    };
    return [&]<size_t... Source>(std::index_sequence<Source...>) {
      return each_lane(fetch_lanes<Args>(machine, instruction, Source, channel)...);
    }(std::index_sequence_for<Args...>{});
  }

  // The written channels are computed before the store, so an instruction that reads its own
  // destination, such as a MOV of TEMP[0].yx to TEMP[0].xy, sees the old values. Channels outside
  // the mask stay unset in `result`.
  static void narrow(machine_state& machine, const exec_instruction& instruction) {
    quad_vector result;
    for (unsigned channel : set_bits(instruction.dst[0].reg.write_mask))
      result[channel] = std::bit_cast<quad_channel>(evaluate(machine, instruction, channel));
    store_result(machine, instruction, result);
  }

  // The pairs xy and zw come from the same pairs of the sources, or from x and y of a 32-bit source that is converted.
  static void wide(machine_state& machine, const exec_instruction& instruction) {
    const unsigned write_mask = instruction.dst[0].reg.write_mask;
    quad_vector result;
    for (unsigned low : {TGSI_SWIZZLE_X, TGSI_SWIZZLE_Z}) {
      // A pair is computed if either of its halves is written. For a mask of zw, 0b1100, the xy
      // pair gives 0 and is skipped, and the zw pair gives 0b11.
      if (!(write_mask >> low & TGSI_WRITEMASK_XY)) continue;
      // When the sources are 32 bits wide, the pair zw (low = 2) reads channel 1, which is y.
      // Otherwise a 32-bit operand beside a wide one, such as a shift count, is read from x for
      // the first pair and z for the second.
      lanes<u64> values = evaluate(machine, instruction, reads_wide ? low : low / 2);
      for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++) {
        // The clamp has to see the whole 64-bit value, so it comes before the split into words. It
        // takes the bits for a double, so the flag is meaningful here just for opcodes with a
        // double result.
        if (instruction.head.saturate) values[lane] = as_bits(saturate(std::bit_cast<double>(values[lane])));
        result[low].u[lane] = u32(values[lane]);
        result[low + 1].u[lane] = u32(values[lane] >> 32);
      }
    }
    // Stored after both pairs are computed, so that writing xy cannot disturb a source of zw.
    for (unsigned channel : set_bits(write_mask)) store_words(machine, instruction, channel, result[channel]);
  }

  // For 64-bit sources and a 32-bit result, as in D2F or DSLT. tgsi_narrowed_channels gives the
  // source pair for each result channel, negative for none.
  static void narrowing(machine_state& machine, const exec_instruction& instruction) {
    const auto pairs = tgsi_narrowed_channels(instruction.dst[0].reg.write_mask, is_conversion);
    quad_vector result{};
    unsigned channels = 0;
    for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; channel++)
      if (pairs[channel] >= 0) {
        // Pair 0 starts at channel 0 and pair 1 at channel 2, that is x and z.
        result[channel] = std::bit_cast<quad_channel>(evaluate(machine, instruction, 2 * pairs[channel]));
        // The store uses the channels that were really computed, gathered here, and not the
        // instruction's write mask.
        channels |= bit(channel);
      }
    store_channels(machine, instruction, result, channels);
  }

  // Evaluates the function once for each lane, on the x channel of the sources, and hands that one
  // result to all the written channels.
  static void replicated(machine_state& machine, const exec_instruction& instruction) {
    store_replicated(machine, instruction, std::bit_cast<quad_channel>(evaluate(machine, instruction, TGSI_SWIZZLE_X)));
  }

  // A scalar spread over the written channels is 32 bits wide.
  static constexpr exec_handler to_every_channel() {
    // With a 64-bit result `replicated` could not even compile, as four u64 do not fit the bit
    // cast to quad_channel; the discarded branch is never instantiated.
    if constexpr (is_wide<Result> || reads_wide)
      return nullptr;
    else
      return replicated;
  }

  // The result is tested first because DADD both returns and reads 64 bits and belongs to `wide`.
  // DSLT reads doubles but returns bool, so it goes to `narrowing`.
  static constexpr exec_handler by_channel() {
    if constexpr (is_wide<Result>)
      return wide;
    else if constexpr (reads_wide)
      return narrowing;
    else
      return narrow;
  }
};

template <class T>
constexpr tgsi_type type_of() {
  if constexpr (std::is_same_v<T, float>)
    return tgsi_type::float32;
  else if constexpr (std::is_same_v<T, double>)
    return tgsi_type::float64;
  else if constexpr (std::is_same_v<T, u32>)
    return tgsi_type::uint32;
  else if constexpr (std::is_same_v<T, i64>)
    return tgsi_type::int64;
  else if constexpr (std::is_same_v<T, u64>)
    return tgsi_type::uint64;
  else {
    // A bool counts as int32 because as_bits stores it as 0 or -1. Other types stop the build
    // here.
    static_assert(std::is_same_v<T, i32> || std::is_same_v<T, bool>);
    return tgsi_type::int32;
  }
}

// The empty primary exists to be specialized: as with lanewise, the function type in the second
// parameter supplies the types.
template <auto Operation, class = decltype(+Operation)>
constexpr lane_operand_types operand_types_of = {};
template <auto Operation, class Result, class... Args>
constexpr lane_operand_types operand_types_of<Operation, Result (*)(Args...)> = {
    .result = type_of<Result>(), .source_count = sizeof...(Args), .sources = {type_of<Args>()...}};

// Both ways to write the result of a function of one lane's values; the opcode table says which an opcode takes.
struct lane_handlers {
  // Null marks an opcode that has no per-lane function; both public functions below test this
  // field.
  exec_handler by_channel = nullptr;
  // Null when a source or the result is 64 bits wide.
  exec_handler replicated = nullptr;
  lane_operand_types types{};
};
// Gathers at compile time what the opcode switch returns, so choosing an opcode at run time just
// copies two pointers and the types.
template <auto Operation>
constexpr lane_handlers op = {lanewise<Operation>::by_channel(), lanewise<Operation>::to_every_channel(),
                              operand_types_of<Operation>};

using vec4 = std::array<float, TGSI_NUM_CHANNELS>;

// For the opcodes that have a formula for each channel.
template <vec4 (*Formula)(vec4, vec4)>
void whole_vector(machine_state& machine, const exec_instruction& instruction) {
  // Sources are fetched whole whatever the write mask, since a formula may use a source channel
  // other than the one it writes.
  const quad_vector a = fetch_vector(machine, instruction, 0);
  // One-source opcodes get zeros for b, a parameter their formulas leave unnamed and unread.
  const quad_vector b = instruction.head.src_count > 1 ? fetch_vector(machine, instruction, 1) : quad_vector{};
  quad_vector result;
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++) {
    // Registers are stored channel by channel with the lanes inside; this gathers one lane's four
    // channels into a vector.
    const auto of_lane = [&](const quad_vector& v) {
      return vec4{v[0].f[lane], v[1].f[lane], v[2].f[lane], v[3].f[lane]};
    };
    const vec4 value = Formula(of_lane(a), of_lane(b));
    for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; channel++) result[channel].f[lane] = value[channel];
  }
  store_result(machine, instruction, result);
}

// Depends on a.x alone: 2.5 gives 4, 0.5, about 5.657 and 1, where the product of the first two
// powers, 4 times exp2(0.5), is the third.
vec4 partial_exp(vec4 a, vec4) { return {std::exp2(std::floor(a[0])), a[0] - std::floor(a[0]), std::exp2(a[0]), 1}; }

// Splits |a.x| into a power of two and a factor: 10 gives 3, 1.25, about 3.32 and 1, since 10 =
// 1.25 * 8.
vec4 partial_log(vec4 a, vec4) {
  const float logarithm = std::log2(std::fabs(a[0]));
  return {std::floor(logarithm), std::fabs(a[0]) / std::exp2(std::floor(logarithm)), logarithm, 1};
}

vec4 lighting(vec4 a, vec4) {
  constexpr float max_shininess = 128;
  // The base is raised to at least 0 so that pow does not get a negative one, and the exponent in
  // w is kept within -128..128. The result counts only if x is positive: (0.5, 0.5, 0, 2) gives
  // (1, 0.5, 0.25, 1).
  const float specular = std::pow(std::fmax(a[1], 0.0f), std::clamp(a[3], -max_shininess, max_shininess));
  return {1, std::fmax(a[0], 0.0f), a[0] > 0 ? specular : 0, 1};
}

// Meant for a = (-, d*d, d*d, -) and b = (-, 1/d, -, 1/d), which yield (1, d, d*d, 1/d). For d = 2
// that is (1, 2, 4, 0.5).
vec4 distance_vector(vec4 a, vec4 b) { return {1, a[1] * b[1], a[2], b[3]}; }

template <unsigned Size>
void dot_product(machine_state& machine, const exec_instruction& instruction) {
  // Left unset because channel 0 assigns instead of adding. Starting from 0 would also turn a sum
  // of negative zeros into positive zero.
  quad_channel sum;
  for (unsigned channel = 0; channel < Size; channel++) {
    const quad_channel a = fetch_operand(machine, instruction, 0, channel),
                       b = fetch_operand(machine, instruction, 1, channel);
    for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++)
      sum.f[lane] = channel ? sum.f[lane] + a.f[lane] * b.f[lane] : a.f[lane] * b.f[lane];
  }
  store_replicated(machine, instruction, sum);
}

// Each lane's word holds two halves, x in the low one, so the four words are a run of eight halves in x, y order.
constexpr unsigned halves_per_word = 2;
using lane_pairs = std::array<std::array<float, halves_per_word>, TGSI_QUAD_SIZE>;
constexpr size_t quad_halves = halves_per_word * TGSI_QUAD_SIZE;
// The low half of a word comes first in memory just on a little-endian machine, and both routines
// below rely on that when they treat the words as a run of halves.
static_assert(std::endian::native == std::endian::little);

// Takes x and y of the source: 1.0 (0x3C00) and -2.0 (0xC000) pack to 0xC0003C00, which goes to
// the written channels.
void pack_halves(machine_state& machine, const exec_instruction& instruction) {
  const quad_vector source = fetch_vector(machine, instruction, 0, 2);
  lane_pairs pairs;
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++) pairs[lane] = {source[0].f[lane], source[1].f[lane]};
  quad_channel packed;
  floats_to_halves(packed.u, pairs.data(), quad_halves);
  store_replicated(machine, instruction, packed);
}

// The reverse of pack_halves: the low half lands in x and z, the high half in y and w.
void unpack_halves(machine_state& machine, const exec_instruction& instruction) {
  const quad_channel packed = fetch_operand<u32>(machine, instruction, 0, TGSI_SWIZZLE_X);
  lane_pairs pairs;
  halves_to_floats(pairs.data(), packed.u, quad_halves);
  quad_channel low, high;
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; lane++) {
    low.f[lane] = pairs[lane][0];
    high.f[lane] = pairs[lane][1];
  }
  store_result(machine, instruction, {low, high, low, high});
}

// Toward zero. NaN and values out of range give the most negative integer; negative ones wrap when it is unsigned.
template <class Integer, class Real>
Integer truncate(Real value) {
  constexpr Real two_to_63 = 0x1p63;
  // Values from 2^63 up to 2^64 do not fit i64 and are converted directly. The rest go through
  // i64, where -1.0 becomes 2^64 - 1 and NaN becomes 2^63. The 32-bit case keeps the low word of
  // the i64, so -1.0 gives 0xFFFFFFFF, while 2^32 and NaN give 0.
  if constexpr (std::is_same_v<Integer, u64>)
    return value >= two_to_63 && value < 2 * two_to_63 ? u64(value) : truncate<i64>(value);
  else if constexpr (std::is_same_v<Integer, u32>)
    return u32(truncate<i64>(value));
  else {
    // The upper bound is written as -lowest, 2^31 or 2^63, because a power of two is exact in
    // float and double while the largest integer may round up. The comparisons are phrased so that
    // NaN fails them; converting such a value directly would be undefined.
    constexpr Integer lowest = std::numeric_limits<Integer>::min();
    return value >= Real(lowest) && value < -Real(lowest) ? Integer(value) : lowest;
  }
}

// The families that exist for several types.
// clang-format off
template <class T> constexpr auto identity = [](T a) { return a; };
// The opcode table uses add, multiply, multiply_add and negate with unsigned integers, never
// signed ones, so overflow wraps. The low bits are the same for signed operands.
template <class T> constexpr auto add = [](T a, T b) { return a + b; };
template <class T> constexpr auto multiply = [](T a, T b) { return a * b; };
template <class T> constexpr auto multiply_add = [](T a, T b, T c) { return a * b + c; };
template <class T> constexpr auto negate = [](T a) { return -a; };
template <class T> constexpr auto less = [](T a, T b) { return a < b; };
template <class T> constexpr auto greater_equal = [](T a, T b) { return a >= b; };
template <class T> constexpr auto equal = [](T a, T b) { return a == b; };
template <class T> constexpr auto not_equal = [](T a, T b) { return a != b; };
// NaN and both zeros give 0, as neither comparison holds.
template <class T> constexpr auto sign = [](T a) { return T((a > 0) - (a < 0)); };
// A NaN loses to a number: if a is NaN the result is b, and if b is NaN the comparison fails and a
// stays. `maximum` works the same way.
template <class T> constexpr auto minimum = [](T a, T b) { return b < a || a != a ? b : a; };
template <class T> constexpr auto maximum = [](T a, T b) { return b > a || a != a ? b : a; };
template <class T> constexpr auto round_down = [](T a) { return std::floor(a); };
template <class T> constexpr auto round_up_to_whole = [](T a) { return std::ceil(a); };
template <class T> constexpr auto round_to_zero = [](T a) { return std::trunc(a); };
// nearbyint follows the current rounding mode; in the default one ties go to even, so 2.5 gives 2
// and 3.5 gives 4.
template <class T> constexpr auto round_to_even = [](T a) { return std::nearbyint(a); };
// Never negative for finite input: -1.25 gives -1.25 - (-2) = 0.75.
template <class T> constexpr auto fraction = [](T a) { return a - std::floor(a); };
template <class T> constexpr auto reciprocal = [](T a) { return 1 / a; };
template <class T> constexpr auto square_root = [](T a) { return std::sqrt(a); };
template <class T> constexpr auto inverse_root = [](T a) { return 1 / std::sqrt(a); };
template <class T> constexpr auto scale = [](T a, i32 exponent) { return std::ldexp(a, exponent); };
// The count is reduced first, since shifting by the full width or more is undefined. A 32-bit
// shift by 33 moves one bit.
template <class T> constexpr auto shift_left = [](T a, u32 count) { return a << count % bits_in<T>; };
// For signed types the sign bit is copied in: -8 shifted by 1 is -4.
template <class T> constexpr auto shift_right = [](T a, u32 count) { return a >> count % bits_in<T>; };
// Negation happens in the unsigned type, so the most negative value does not overflow and keeps
// its bits, 0x80000000 for i32.
template <class T> constexpr auto magnitude = [](T a) { return a < 0 ? -std::make_unsigned_t<T>(a) : a; };
template <class From, class To> constexpr auto convert = [](From a) { return To(a); };
template <class From, class To> constexpr auto to_integer = [](From a) { return truncate<To>(a); };
// clang-format on

// Integers never trap: neither for a zero divisor, nor for the most negative value over -1.
template <class T>
constexpr auto divide = [](T a, T b) -> T {
  // An unsigned division by zero gives all ones, a signed one gives 0. Division by -1 is a
  // negation in the unsigned type, so -2^31 over -1 wraps back to -2^31. Floating-point types
  // follow the usual rules for infinity and NaN.
  if constexpr (std::unsigned_integral<T>)
    return b ? a / b : ~T{0};
  else if constexpr (std::signed_integral<T>)
    return b == 0 ? 0 : b == -1 ? T(-std::make_unsigned_t<T>(a)) : a / b;
  else
    return a / b;
};

template <class T>
constexpr auto modulo = [](T a, T b) -> T {
  // A zero divisor gives all ones, which is -1 when signed. The remainder by -1 is 0 for any
  // dividend and is returned without dividing, as the most negative value would trap on some
  // machines. Otherwise the sign follows the dividend: -7 and 3 give -1.
  return b == 0 ? ~T{0} : std::is_signed_v<T> && b == T(-1) ? 0 : a % b;
};

template <class T>
constexpr auto extract_field = [](T value, u32 offset, u32 width) -> T {
  // Offset and width are taken modulo 32, but the whole-word case must be caught before the width
  // is reduced, or 32 would turn into 0.
  offset %= 32;
  if (width == 32 && offset == 0) return value;
  width %= 32;
  if (width == 0) return 0;
  // Shifts the field to the top and back down. With value 0xABC, offset 4 and width 4, the left
  // shift by 24 gives 0xBC000000 and the right shift by 28 gives 0xB; for i32 that shift copies
  // the sign and gives -5. A field that reaches bit 31 needs just the right shift, which also
  // drops the bits beyond the word.
  return width + offset < 32 ? T(value << (32 - width - offset)) >> (32 - width) : value >> offset;
};

constexpr auto insert_field = [](u32 base, u32 field, u32 offset, u32 width) {
  // Offset 8 and width 8 make the mask 0xFF00, so putting 0x12 into 0xAAAAAAAA gives 0xAAAA12AA.
  // Width 32 would reduce to 0, hence its own case below, which returns the field whatever the
  // offset.
  const u32 mask = bit_mask(width % 32) << offset % 32;
  return width == 32 ? field : (field << offset % 32 & mask) | (base & ~mask);
};

// Maps an opcode to its per-lane function. The types chosen here matter as much as the formula,
// for they select the handler and the way modifiers apply. Opcodes not listed yield null handlers.
lane_handlers lanewise_handlers(tgsi_opcode opcode) {
  // clang-format off
  switch (opcode) {
    case TGSI_OPCODE_MOV: return op<identity<float>>;
    case TGSI_OPCODE_UARL: return op<identity<u32>>;
    // Floors before converting, since truncation alone would take -0.5 to 0 and not -1.
    case TGSI_OPCODE_ARL: return op<[](float a) { return truncate<i32>(std::floor(a)); }>;
    // Ties go up, so 2.5 gives 3 where ROUND gives 2.
    case TGSI_OPCODE_ARR: return op<[](float a) { return truncate<i32>(std::floor(a + 0.5f)); }>;
    case TGSI_OPCODE_ADD: return op<add<float>>;
    case TGSI_OPCODE_MUL: return op<multiply<float>>;
    case TGSI_OPCODE_DIV: return op<divide<float>>;
    case TGSI_OPCODE_MAD: return op<multiply_add<float>>;
    // a is the weight of b: 0.25, 8 and 4 give (8 - 4) * 0.25 + 4 = 5.
    case TGSI_OPCODE_LRP: return op<[](float a, float b, float c) { return (b - c) * a + c; }>;
    case TGSI_OPCODE_MIN: return op<minimum<float>>;
    case TGSI_OPCODE_MAX: return op<maximum<float>>;
    // The comparisons from here to SNE return the floats 1.0 and 0.0. Those from FSLT to FSNE
    // return bool and so write masks of ones or zeros.
    case TGSI_OPCODE_SLT: return op<[](float a, float b) { return float(a < b); }>;
    case TGSI_OPCODE_SGE: return op<[](float a, float b) { return float(a >= b); }>;
    case TGSI_OPCODE_SGT: return op<[](float a, float b) { return float(a > b); }>;
    case TGSI_OPCODE_SLE: return op<[](float a, float b) { return float(a <= b); }>;
    case TGSI_OPCODE_SEQ: return op<[](float a, float b) { return float(a == b); }>;
    case TGSI_OPCODE_SNE: return op<[](float a, float b) { return float(a != b); }>;
    case TGSI_OPCODE_FSLT: return op<less<float>>;
    case TGSI_OPCODE_FSGE: return op<greater_equal<float>>;
    case TGSI_OPCODE_FSEQ: return op<equal<float>>;
    case TGSI_OPCODE_FSNE: return op<not_equal<float>>;
    // Negative zero and NaN are not below 0 and select c.
    case TGSI_OPCODE_CMP: return op<[](float a, float b, float c) { return a < 0 ? b : c; }>;
    // The condition is tested as raw bits, so the word 0x80000000, a negative zero as a float,
    // selects b. b and c are floats so that their modifiers act as on floats.
    case TGSI_OPCODE_UCMP: return op<[](u32 a, float b, float c) { return a ? b : c; }>;
    case TGSI_OPCODE_SSG: return op<sign<float>>;
    case TGSI_OPCODE_FLR: return op<round_down<float>>;
    case TGSI_OPCODE_CEIL: return op<round_up_to_whole<float>>;
    case TGSI_OPCODE_TRUNC: return op<round_to_zero<float>>;
    case TGSI_OPCODE_ROUND: return op<round_to_even<float>>;
    case TGSI_OPCODE_FRC: return op<fraction<float>>;
    case TGSI_OPCODE_LDEXP: return op<scale<float>>;

    case TGSI_OPCODE_RCP: return op<reciprocal<float>>;
    case TGSI_OPCODE_RSQ: return op<inverse_root<float>>;
    case TGSI_OPCODE_SQRT: return op<square_root<float>>;
    case TGSI_OPCODE_EX2: return op<[](float a) { return std::exp2(a); }>;
    case TGSI_OPCODE_LG2: return op<[](float a) { return std::log2(a); }>;
    case TGSI_OPCODE_POW: return op<[](float a, float b) { return std::pow(a, b); }>;
    case TGSI_OPCODE_COS: return op<[](float a) { return std::cos(a); }>;
    case TGSI_OPCODE_SIN: return op<[](float a) { return std::sin(a); }>;

    case TGSI_OPCODE_INEG: return op<negate<u32>>;
    case TGSI_OPCODE_IABS: return op<magnitude<i32>>;
    case TGSI_OPCODE_ISSG: return op<sign<i32>>;
    case TGSI_OPCODE_NOT: return op<[](u32 a) { return ~a; }>;
    case TGSI_OPCODE_AND: return op<[](u32 a, u32 b) { return a & b; }>;
    case TGSI_OPCODE_OR: return op<[](u32 a, u32 b) { return a | b; }>;
    case TGSI_OPCODE_XOR: return op<[](u32 a, u32 b) { return a ^ b; }>;
    case TGSI_OPCODE_SHL: return op<shift_left<u32>>;
    case TGSI_OPCODE_ISHR: return op<shift_right<i32>>;
    case TGSI_OPCODE_USHR: return op<shift_right<u32>>;
    case TGSI_OPCODE_UADD: return op<add<u32>>;
    case TGSI_OPCODE_UMUL: return op<multiply<u32>>;
    case TGSI_OPCODE_UMAD: return op<multiply_add<u32>>;
    // Widening one factor makes the product 64 bits: 65536 * 65536 is 2^32, whose high word is 1.
    case TGSI_OPCODE_IMUL_HI: return op<[](i32 a, i32 b) { return i32(i64{a} * b >> 32); }>;
    case TGSI_OPCODE_UMUL_HI: return op<[](u32 a, u32 b) { return u32(u64{a} * b >> 32); }>;
    case TGSI_OPCODE_IDIV: return op<divide<i32>>;
    case TGSI_OPCODE_UDIV: return op<divide<u32>>;
    case TGSI_OPCODE_MOD: return op<modulo<i32>>;
    case TGSI_OPCODE_UMOD: return op<modulo<u32>>;
    case TGSI_OPCODE_IMIN: return op<minimum<i32>>;
    case TGSI_OPCODE_IMAX: return op<maximum<i32>>;
    case TGSI_OPCODE_UMIN: return op<minimum<u32>>;
    case TGSI_OPCODE_UMAX: return op<maximum<u32>>;
    case TGSI_OPCODE_ISLT: return op<less<i32>>;
    case TGSI_OPCODE_ISGE: return op<greater_equal<i32>>;
    case TGSI_OPCODE_USLT: return op<less<u32>>;
    case TGSI_OPCODE_USGE: return op<greater_equal<u32>>;
    case TGSI_OPCODE_USEQ: return op<equal<u32>>;
    case TGSI_OPCODE_USNE: return op<not_equal<u32>>;
    case TGSI_OPCODE_IBFE: return op<extract_field<i32>>;
    case TGSI_OPCODE_UBFE: return op<extract_field<u32>>;
    case TGSI_OPCODE_BFI: return op<insert_field>;
    case TGSI_OPCODE_BREV: return op<[](u32 a) { return reverse_bits(a); }>;
    case TGSI_OPCODE_POPC: return op<[](u32 a) { return std::popcount(a); }>;
    // Zero has no set bit and gives -1; 8 gives 3.
    case TGSI_OPCODE_LSB: return op<[](u32 a) { return a ? std::countr_zero(a) : -1; }>;
    // bit_width(0) is 0, so zero gives -1 without a special case; 8 has width 4 and gives 3.
    case TGSI_OPCODE_UMSB: return op<[](u32 a) { return i32(std::bit_width(a)) - 1; }>;
    // Finds the highest bit that differs from the sign. For -8 the complement is 7, of width 3,
    // which gives 2; both 0 and -1 give -1.
    case TGSI_OPCODE_IMSB: return op<[](i32 a) { return i32(std::bit_width(u32(a < 0 ? ~a : a))) - 1; }>;

    case TGSI_OPCODE_I2F: return op<convert<i32, float>>;
    case TGSI_OPCODE_U2F: return op<convert<u32, float>>;
    case TGSI_OPCODE_F2D: return op<convert<float, double>>;
    case TGSI_OPCODE_I2D: return op<convert<i32, double>>;
    case TGSI_OPCODE_U2D: return op<convert<u32, double>>;
    case TGSI_OPCODE_D2F: return op<convert<double, float>>;
    case TGSI_OPCODE_I2I64: return op<convert<i32, i64>>;
    case TGSI_OPCODE_U2I64: return op<convert<u32, u64>>;
    case TGSI_OPCODE_I642F: return op<convert<i64, float>>;
    case TGSI_OPCODE_U642F: return op<convert<u64, float>>;
    case TGSI_OPCODE_I642D: return op<convert<i64, double>>;
    case TGSI_OPCODE_U642D: return op<convert<u64, double>>;
    case TGSI_OPCODE_F2I: return op<to_integer<float, i32>>;
    case TGSI_OPCODE_F2U: return op<to_integer<float, u32>>;
    case TGSI_OPCODE_F2I64: return op<to_integer<float, i64>>;
    case TGSI_OPCODE_F2U64: return op<to_integer<float, u64>>;
    case TGSI_OPCODE_D2I: return op<to_integer<double, i32>>;
    case TGSI_OPCODE_D2U: return op<to_integer<double, u32>>;
    case TGSI_OPCODE_D2I64: return op<to_integer<double, i64>>;
    case TGSI_OPCODE_D2U64: return op<to_integer<double, u64>>;

    case TGSI_OPCODE_DABS: return op<[](double a) { return std::fabs(a); }>;
    case TGSI_OPCODE_DNEG: return op<negate<double>>;
    case TGSI_OPCODE_DSSG: return op<sign<double>>;
    case TGSI_OPCODE_DRCP: return op<reciprocal<double>>;
    case TGSI_OPCODE_DSQRT: return op<square_root<double>>;
    case TGSI_OPCODE_DRSQ: return op<inverse_root<double>>;
    case TGSI_OPCODE_DFRAC: return op<fraction<double>>;
    case TGSI_OPCODE_DFLR: return op<round_down<double>>;
    case TGSI_OPCODE_DCEIL: return op<round_up_to_whole<double>>;
    case TGSI_OPCODE_DTRUNC: return op<round_to_zero<double>>;
    case TGSI_OPCODE_DROUND: return op<round_to_even<double>>;
    case TGSI_OPCODE_DADD: return op<add<double>>;
    case TGSI_OPCODE_DMUL: return op<multiply<double>>;
    case TGSI_OPCODE_DDIV: return op<divide<double>>;
    case TGSI_OPCODE_DMAD: return op<multiply_add<double>>;
    case TGSI_OPCODE_DMIN: return op<minimum<double>>;
    case TGSI_OPCODE_DMAX: return op<maximum<double>>;
    // The exponent is a 32-bit integer beside a 64-bit value, read from x for the pair xy and from
    // z for zw.
    case TGSI_OPCODE_DLDEXP: return op<scale<double>>;
    case TGSI_OPCODE_DSLT: return op<less<double>>;
    case TGSI_OPCODE_DSGE: return op<greater_equal<double>>;
    case TGSI_OPCODE_DSEQ: return op<equal<double>>;
    case TGSI_OPCODE_DSNE: return op<not_equal<double>>;

    case TGSI_OPCODE_I64ABS: return op<magnitude<i64>>;
    case TGSI_OPCODE_I64NEG: return op<negate<u64>>;
    case TGSI_OPCODE_I64SSG: return op<sign<i64>>;
    case TGSI_OPCODE_U64ADD: return op<add<u64>>;
    case TGSI_OPCODE_U64MUL: return op<multiply<u64>>;
    case TGSI_OPCODE_I64DIV: return op<divide<i64>>;
    case TGSI_OPCODE_U64DIV: return op<divide<u64>>;
    case TGSI_OPCODE_I64MOD: return op<modulo<i64>>;
    case TGSI_OPCODE_U64MOD: return op<modulo<u64>>;
    case TGSI_OPCODE_I64MIN: return op<minimum<i64>>;
    case TGSI_OPCODE_I64MAX: return op<maximum<i64>>;
    case TGSI_OPCODE_U64MIN: return op<minimum<u64>>;
    case TGSI_OPCODE_U64MAX: return op<maximum<u64>>;
    case TGSI_OPCODE_U64SHL: return op<shift_left<u64>>;
    case TGSI_OPCODE_I64SHR: return op<shift_right<i64>>;
    case TGSI_OPCODE_U64SHR: return op<shift_right<u64>>;
    case TGSI_OPCODE_I64SLT: return op<less<i64>>;
    case TGSI_OPCODE_I64SGE: return op<greater_equal<i64>>;
    case TGSI_OPCODE_U64SLT: return op<less<u64>>;
    case TGSI_OPCODE_U64SGE: return op<greater_equal<u64>>;
    case TGSI_OPCODE_U64SEQ: return op<equal<u64>>;
    case TGSI_OPCODE_U64SNE: return op<not_equal<u64>>;
    default: return {};
  }
  // clang-format on
}

}  // namespace

// Empty for opcodes that are not computed lane by lane from one channel or pair, even those such
// as DP3 that arithmetic_handler does support.
std::optional<lane_operand_types> arithmetic_operand_types(tgsi_opcode opcode) {
  const lane_handlers lanes = lanewise_handlers(opcode);
  return lanes.by_channel ? std::optional(lanes.types) : std::nullopt;
}

exec_handler arithmetic_handler(tgsi_opcode opcode) {
  if (const lane_handlers lanes = lanewise_handlers(opcode); lanes.by_channel) {
    // The opcode table decides between one scalar result spread over the channels and a separate
    // result for each.
    const bool replicated = tgsi_opcode_info_get(opcode)->output_mode == tgsi_output_mode::replicated;
    return replicated ? lanes.replicated : lanes.by_channel;
  }
  // What remains combines several channels or packs them, so it has handlers of its own. Null
  // tells the caller that the opcode is not handled here.
  switch (opcode) {
    case TGSI_OPCODE_DP2: return dot_product<2>;
    case TGSI_OPCODE_DP3: return dot_product<3>;
    case TGSI_OPCODE_DP4: return dot_product<4>;
    case TGSI_OPCODE_EXP: return whole_vector<partial_exp>;
    case TGSI_OPCODE_LOG: return whole_vector<partial_log>;
    case TGSI_OPCODE_LIT: return whole_vector<lighting>;
    case TGSI_OPCODE_DST: return whole_vector<distance_vector>;
    case TGSI_OPCODE_PK2H: return pack_halves;
    case TGSI_OPCODE_UP2H: return unpack_halves;
    default: return nullptr;
  }
}

}  // namespace brelind
