/*
 * Emits shader instructions that regroup bits between component sizes and encode or decode packed
 * pixel data. Reslicing cuts source scalars into pieces of the smaller of the two sizes, lowest
 * first, then joins groups of them into the new components. Extraction at a bit offset picks
 * pieces by position and hands them to the same reslicing. The format helpers work on 32-bit words
 * with shifts and masks, and their instructions land at the builder's cursor in call order.
 */
#include "compiler/nir/core/builder_format.h"

#include <bit>

namespace brelind {

namespace {

using value_array = std::array<nir_def*, NIR_MAX_COMPONENTS>;

// One row serves both directions: `pack` takes a vector of whole_bits / piece_bits components,
// lowest first, and `unpack` yields one.
struct packing_ops {
  unsigned whole_bits, piece_bits;
  nir_op pack, unpack;
};

constexpr packing_ops packings[] = {
    {32, 16, nir_op_pack_32_2x16, nir_op_unpack_32_2x16},
    {32, 8, nir_op_pack_32_4x8, nir_op_unpack_32_4x8},
    {64, 32, nir_op_pack_64_2x32, nir_op_unpack_64_2x32},
    {64, 16, nir_op_pack_64_4x16, nir_op_unpack_64_4x16},
};

// Equal sizes and 16 bits into 8 have no row, so they give null and the callers fall back to
// shifts.
const packing_ops* find_packing(unsigned whole_bits, unsigned piece_bits) {
  for (const packing_ops& ops : packings)
    if (ops.whole_bits == whole_bits && ops.piece_bits == piece_bits) return &ops;
  return nullptr;
}

// 64-bit words and bytes go through 32-bit halves, so that no 64-bit shift is needed.
constexpr unsigned word_bits = 64, half_bits = 32, byte_bits = 8;

// The recursion in split and join_pieces ends because 64 into 32 and 32 into 8 both fail this test
// and have a row in the table.
bool through_halves(unsigned whole_bits, unsigned piece_bits) {
  return whole_bits == word_bits && piece_bits == byte_bits;
}

// All the pieces of a scalar as one vector, or null where no opcode splits it.
nir_def* split(nir_builder& b, nir_def* scalar, unsigned piece_bits) {
  if (through_halves(scalar->bit_size, piece_bits)) {
    nir_def* halves = split(b, scalar, half_bits);
    constexpr unsigned per_half = half_bits / byte_bits;
    nir_def* const halves_bytes[] = {split(b, b.channel(halves, 0), byte_bits),
                                     split(b, b.channel(halves, 1), byte_bits)};
    nir_def* bytes[word_bits / byte_bits];
    // Byte 5, for example, is channel 1 of the upper half: 5 / 4 = 1 and 5 % 4 = 1.
    for (unsigned i = 0; i < std::size(bytes); i++) bytes[i] = b.channel(halves_bytes[i / per_half], i % per_half);
    return b.vec(bytes);
  }
  const packing_ops* ops = find_packing(scalar->bit_size, piece_bits);
  return ops ? b.alu(ops->unpack, {scalar}) : nullptr;
}

// Pieces go in lowest first, the order join_pieces relies on. Without an opcode, each is shifted
// down and the conversion drops the bits above it: 0xABCD in bytes gives 0xCD, then 0xAB. Equal
// sizes give one piece, shifted by zero.
void append_pieces(nir_builder& b, std::vector<nir_def*>& pieces, nir_def* scalar, unsigned piece_bits) {
  nir_def* unpacked = split(b, scalar, piece_bits);
  for (unsigned i = 0; i < scalar->bit_size / piece_bits; i++)
    pieces.push_back(unpacked ? b.channel(unpacked, i) : b.u2u(b.ushr_imm(scalar, i * piece_bits), piece_bits));
}

// `pieces` must not be empty, and its sizes must add up to `bit_size`. A single piece of full size
// skips the loop below.
nir_def* join_pieces(nir_builder& b, std::span<nir_def* const> pieces, unsigned bit_size) {
  const unsigned piece_bits = pieces[0]->bit_size;
  if (through_halves(bit_size, piece_bits)) {
    constexpr unsigned per_half = half_bits / byte_bits;
    nir_def* const halves[] = {join_pieces(b, pieces.first(per_half), half_bits),
                               join_pieces(b, pieces.subspan(per_half), half_bits)};
    return join_pieces(b, halves, word_bits);
  }
  if (const packing_ops* ops = find_packing(bit_size, piece_bits))
    return b.alu(ops->pack, {b.vec({pieces.data(), pieces.size()})});
  // Each piece is widened before its shift, since a byte moved up by 8 in its own size would lose
  // its bits.
  nir_def* whole = b.u2u(pieces[0], bit_size);
  for (size_t i = 1; i < pieces.size(); i++) whole = b.ior(whole, b.ishl(b.u2u(pieces[i], bit_size), i * piece_bits));
  return whole;
}

}  // namespace

// The sources must hold at least num_components * bit_size bits, or a group below would reach past
// the collected pieces. From 16 to 32 bits, the pieces have 16 bits and a group is 2; from 32 to
// 16, a group is 1 and each source channel gives two pieces.
nir_def* nir_build_bit_reslice(nir_builder& b, nir_list_arg<nir_def*> sources, unsigned num_components,
                               unsigned bit_size) {
  const unsigned piece_bits = std::min<unsigned>(sources[0]->bit_size, bit_size), group = bit_size / piece_bits;
  std::vector<nir_def*> pieces;
  for (nir_def* source : sources)
    for (unsigned i = 0; i < source->num_components && pieces.size() < num_components * group; i++)
      append_pieces(b, pieces, b.channel(source, i), piece_bits);

  value_array components;
  for (unsigned i = 0; i < num_components; i++)
    components[i] = join_pieces(b, std::span(pieces).subspan(i * group, group), bit_size);
  return b.vec({components.data(), num_components});
}

nir_def* nir_build_bits_extract(nir_builder& b, nir_list_arg<nir_def*> sources, unsigned start, unsigned num_components,
                                unsigned bit_size) {
  unsigned total = 0, sizes = start | bit_size;
  for (const nir_def* source : sources) {
    total += source->num_components * source->bit_size;
    sizes |= source->bit_size;
  }
  // Pieces of one size that every boundary falls between.
  const unsigned piece = 1u << std::countr_zero(sizes);
  const auto piece_at = [&](unsigned position) {
    for (nir_def* source : sources) {
      const unsigned bits = source->num_components * source->bit_size;
      if (position >= bits) {
        position -= bits;
        continue;
      }
      nir_def* channel = b.channel(source, position / source->bit_size);
      if (piece == source->bit_size) return channel;
      nir_def* pieces = nir_build_bit_reslice(b, {channel}, source->bit_size / piece, piece);
      return b.channel(pieces, position % source->bit_size / piece);
    }
    // Reached only for a position at or past `total`, which the check in the loop below keeps out.
    return b.undef(1, piece);
  };
  value_array components;
  for (unsigned i = 0; i < num_components; i++) {
    const unsigned first = start + i * bit_size;
    // A component that is only partly past the end becomes undefined as a whole.
    if (first + bit_size > total) {
      components[i] = b.undef(1, bit_size);
      continue;
    }
    std::vector<nir_def*> pieces;
    for (unsigned position = first; position < first + bit_size; position += piece)
      pieces.push_back(piece_at(position));
    components[i] = pieces.size() == 1 ? pieces[0] : nir_build_bit_reslice(b, pieces, 1, bit_size);
  }
  return num_components == 1 ? components[0] : b.vec({components.data(), num_components});
}

// A field must not cross from one component of `packed` into the next, or the left shift count
// would go below zero.
nir_def* nir_format_unpack_int_fields(nir_builder& b, nir_def* packed, nir_list_arg<unsigned> widths, bool is_signed) {
  const unsigned word_bits = packed->bit_size;
  // A first field that fills the word returns `packed` as it is, with its own component count.
  if (widths[0] >= word_bits) return packed;
  value_array fields;
  unsigned position = 0;
  for (size_t i = 0; i < widths.size(); position += widths[i++]) {
    // An empty field would need a right shift by the full word size, and NIR shifts use only the
    // low bits of the count, so the result would not be zero.
    if (!widths[i]) {
      fields[i] = b.imm_int(0, word_bits);
      continue;
    }
    // The left shift drops the bits above the field, and the right shift drops those below and
    // fills with zeros or the sign. For widths 5, 6, 5 in 32 bits, the second field moves up by 32
    // - 5 - 6 = 21, then down by 26.
    nir_def* at_top = b.ishl_imm(b.channel(packed, position / word_bits), word_bits - position % word_bits - widths[i]);
    fields[i] = b.alu(is_signed ? nir_op_ishr : nir_op_ushr, {at_top, word_bits - widths[i]});
  }
  return b.vec({fields.data(), widths.size()});
}

// The widths are shader values, so the offsets are summed by emitted code. Nothing masks a
// component, so an oversized one would spill into the next field. Values 3 and 2 with widths 5 and
// 6 give 3 | 2 << 5 = 67.
nir_def* nir_format_pack_uint_by_widths(nir_builder& b, nir_def* value, nir_def* widths) {
  value = b.u2u(value, 32);
  nir_def *packed = b.imm_int(0), *shift = packed;
  for (unsigned i = 0; i < widths->num_components; i++) {
    packed = b.ior(packed, b.ishl(b.channel(value, i), shift));
    shift = b.iadd(shift, b.channel(widths, i));
  }
  return packed;
}

nir_def* nir_format_float_to_half(nir_builder& b, nir_def* value) {
  value_array halves;
  for (unsigned i = 0; i < value->num_components; i++) halves[i] = b.pack_half_2x16_split(b.channel(value, i), 0.0);
  return b.vec({halves.data(), value->num_components});
}

nir_def* nir_format_srgb_to_linear(nir_builder& b, nir_def* value) {
  nir_def* curved = b.fpow(b.fmul(b.fadd(value, 0.055f), 1.0 / 1.055f), 2.4f);
  // Negative input takes the linear arm, which discards the power of a possibly negative base, and
  // the saturate then makes it zero.
  return b.fsat(b.bcsel(b.fge(0.04045f, value), b.fdiv(value, 12.92f), curved));
}

nir_def* nir_format_pack_11f11f10f(nir_builder& b, nir_def* rgb) {
  // The small floats are half floats without the sign and the low bits of the mantissa.
  constexpr unsigned top_11_bits = 0x7ff0, top_10_bits = 0x7fe0;
  // The formats have no sign bit, so negative channels are raised to zero first.
  nir_def* halves = nir_format_float_to_half(b, b.fmax(b.trim(rgb, 3), 0.0));
  nir_def* red = b.ushr(b.iand(b.channel(halves, 0), top_11_bits), 4);
  nir_def* green = b.ishl(b.iand(b.channel(halves, 1), top_11_bits), 11 - 4);
  // Blue keeps one mantissa bit less, so its lowest kept bit is 5 and moves to 22. The dropped
  // bits are cut, not rounded. For 1.0, the half 0x3c00 becomes 0x1e0 in the blue field.
  nir_def* blue = b.ishl(b.iand(b.channel(halves, 2), top_10_bits), 22 - 5);
  return b.ior(blue, b.ior(green, red));
}

nir_def* nir_format_pack_r9g9b9e5(nir_builder& b, nir_def* rgb) {
  constexpr double largest = 65408.0;
  constexpr int float_mantissa_bits = 23, float_bias = 127, mantissa_bits = 9, bias = 15;
  constexpr int smallest_exponent = float_bias - bias - 1;
  {
    const nir_exact_scope exact(b);  // so that NaN becomes zero
    rgb = b.fclamp(b.trim(rgb, 3), 0.0, largest);
  }
  // Floats that are not negative order like their bits. Rounding the largest may raise its exponent.
  nir_def* top = b.umax(b.channel(rgb, 0), b.umax(b.channel(rgb, 1), b.channel(rgb, 2)));
  // Nine significant bits leave bit 14 as the first one dropped; adding it to itself carries when
  // set. For 1.999 the carry reaches the exponent, giving 17 instead of 16; with 16 the mantissa
  // would round to 512, which needs ten bits.
  top = b.iadd(top, b.iand(top, bit(float_mantissa_bits - mantissa_bits)));
  // Small values share exponent 0. The clamp to 65408 keeps the result at 31 or less, which fits
  // five bits.
  nir_def* exponent = b.iadd(b.umax(b.ushr(top, float_mantissa_bits), smallest_exponent), -smallest_exponent);

  // Scaled to one bit more than fits, which then rounds half up.
  nir_def* scale = b.ishl(b.isub(float_bias + bias + mantissa_bits + 1, exponent), float_mantissa_bits);
  nir_def* mantissas = b.f2i32(b.fmul(rgb, scale));
  // The extra low bit is the half: 5 becomes 2 + 1 = 3, and 512 for 1.0 becomes 256.
  mantissas = b.iadd(b.iand(mantissas, 1), b.ushr(mantissas, 1));

  nir_def* packed = b.ishl(exponent, 3 * mantissa_bits);
  for (unsigned i = 0; i < 3; i++) packed = b.ior(packed, b.ishl_imm(b.channel(mantissas, i), i * mantissa_bits));
  return packed;
}

}  // namespace brelind
