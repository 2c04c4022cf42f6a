/*
 * Computes the ASTC tables at run time and keeps them for the life of the process. astc_tables_get
 * fills the ranges, their unquantised values and the trit and quint decodings once, and
 * astc_lut_views exposes that same memory as buffers. Partition images are separate:
 * astc_partition_table_get builds one for each block size on demand, under a mutex.
 */
#include "util/format/astc_tables.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "util/numeric/bits.h"

namespace brelind {
namespace {

// The terms B and C of the standard's unquantisation, by the number of plain bits less one. B is spelled with a letter
// for each bit of the value, "a" being the lowest.
struct unquantization {
  std::string_view b;
  unsigned c;
};

// `bits` is the width of the unquantised result.
struct value_kind {
  unsigned bits;
  unquantization with_trit[6], with_quint[5];
};

constexpr value_kind color_kind = {
    8,
    {{"", 204}, {"b000b0bb0", 93}, {"cb000cbcb", 44}, {"dcb000dcb", 22}, {"edcb000ed", 11}, {"fedcb000f", 5}},
    {{"", 113}, {"b0000bb00", 54}, {"cb0000cbc", 26}, {"dcb0000dc", 13}, {"edcb0000e", 6}}};
constexpr value_kind weight_kind = {6, {{"", 50}, {"b000b0b", 23}, {"cb000cb", 11}}, {{"", 28}, {"b0000b0", 13}}};

// Needs at least one plain bit: with none, the loop below would not end and the index into the
// terms would wrap. fill_weights handles such ranges itself.
template <class T>
unsigned unquantize(const value_kind& kind, const astc_range<T>& range, unsigned value) {
  if (!range.trit && !range.quint) {
    // Repeats the bits until they fill the width, then drops the excess: 5 in three bits becomes
    // 101101101, and without its last bit 182.
    unsigned repeated = 0, filled = 0;
    for (; filled < kind.bits; filled += range.bits) repeated = repeated << range.bits | value;
    return repeated >> (filled - kind.bits);
  }
  const unquantization& terms = (range.trit ? kind.with_trit : kind.with_quint)[range.bits - 1];
  unsigned b = 0;
  for (char letter : terms.b) b = b << 1 | (letter == '0' ? 0 : (value >> (letter - 'a')) & 1);
  // An odd value inverts the result, so stored values alternate between the two ends of the scale.
  // In the six-value colour range, 5 is trit 2 with a low bit of 1: 2 * 204 = 408, xor 511 is 103,
  // shifted 25, and with the top bit 153.
  const unsigned a = value & 1 ? bit_mask(kind.bits + 1) : 0;
  return (a & bit(kind.bits - 1)) | (((value >> range.bits) * terms.c + b) ^ a) >> 2;
}

// A trit is never 3, so a 3 in a two-bit field signals that some trit is 2 and the other bits
// move. Packed 96 holds 3 in bits 5 and 6, which makes t3 0 and t4 2: the result is 2 << 12. The
// assignments on one line run left to right and read values that later ones overwrite.
uint16_t decode_trits(unsigned packed) {
  const auto t = [&](unsigned high, unsigned low) { return extract_bits(packed, low, high - low + 1); };
  unsigned t4 = t(7, 7), t3 = t(6, 5), rest = t(4, 0);
  if (t(4, 2) == 7)
    t4 = t3 = 2, rest = t(7, 5) << 2 | t(1, 0);
  else if (t3 == 3)
    t3 = t4, t4 = 2;

  unsigned t2 = rest >> 4, t1 = (rest >> 2) & 3, t0 = rest & 3;
  if (t0 == 3)
    t0 = std::min(t1, 2u), t1 = t2, t2 = 2;
  else if (t1 == 3)
    t2 = t1 = 2;
  return t0 | t1 << 3 | t2 << 6 | t3 << 9 | t4 << 12;
}

uint16_t decode_quints(unsigned packed) {
  const auto q = [&](unsigned high, unsigned low) { return extract_bits(packed, low, high - low + 1); };
  unsigned q2 = q(6, 5), rest = q(4, 0);
  if (q(2, 1) == 3) {
    if (q2 == 0) return 4 | 4 << 3 | (q(0, 0) ? 4 : q(4, 3)) << 6;
    // q2 is 1 to 3 here, so its inverse is at most 2 and the low three bits at most 5. There 5
    // signals a middle quint of 4: packed 5 decodes to 0, 4, 0.
    rest = q(4, 3) << 3 | (~q2 & 3) << 1 | q(0, 0);
    q2 = 4;
  }
  const unsigned high = rest >> 3, low = rest & 7;
  return (low == 5 ? high | 4 << 3 : low | high << 3) | q2 << 6;
}

void fill_colors(astc_tables& tables) {
  // Must stay in descending order of value count, as the selection below takes the first range
  // that fits. The counts add up to the 1192 entries of color_values.
  tables.color_ranges = {{{8},
                          {6, 1},
                          {5, 0, 1},
                          {7},
                          {5, 1},
                          {4, 0, 1},
                          {6},
                          {4, 1},
                          {3, 0, 1},
                          {5},
                          {3, 1},
                          {2, 0, 1},
                          {4},
                          {2, 1},
                          {1, 0, 1},
                          {3},
                          {1, 1}}};
  unsigned count = 0;
  for (auto& range : tables.color_ranges) {
    range.offset = count;
    for (unsigned value = 0; value < range.value_count(); ++value)
      tables.color_values[count++] = unquantize(color_kind, range, value);
  }
  const auto selectable = std::span(tables.color_ranges).first(astc_color_range_count - 1);
  for (unsigned pairs = 1; auto& by_bits : tables.color_range_selection) {
    for (unsigned bits = 0; bits < std::size(by_bits); ++bits) {
      const auto fits = [&](const auto& range) { return range.sequence_bits(2 * pairs) <= bits; };
      // Copies the range with its offset, which therefore has to be set by now. One pair in 13
      // bits gets {4, 0, 1}: 8 plain bits and 5 for two quints.
      if (const auto found = std::ranges::find_if(selectable, fits); found != selectable.end()) by_bits[bits] = *found;
    }
    ++pairs;
  }
}

void fill_weights(astc_tables& tables) {
  tables.weight_ranges = {
      {{}, {}, {1}, {0, 1}, {2}, {0, 0, 1}, {1, 1}, {3}, {}, {}, {1, 0, 1}, {2, 1}, {4}, {2, 0, 1}, {3, 1}, {5}}};
  unsigned count = 0;
  for (auto& range : tables.weight_ranges) {
    range.offset = count;
    // Invalid codes have no bits, trit or quint, hence a count of 1, and take no room in
    // weight_values.
    if (range.value_count() == 1) continue;
    for (unsigned value = 0; value < range.value_count(); ++value) {
      const unsigned weight = range.bits ? unquantize(weight_kind, range, value) : 0;
      // Stretches 0 to 63 onto 0 to 64 by raising whatever exceeds 32. A lone trit gives 0, 32, 64
      // and a lone quint steps of 16.
      tables.weight_values[count++] = range.bits ? weight + (weight > 32) : 64 * value / (range.value_count() - 1);
    }
  }
}

// Depends on 32-bit wraparound and on the order of the steps; a change would assign texels to
// other partitions than the encoder did.
uint32_t partition_hash(uint32_t p) {
  p -= p << 17;
  p += p << 7;
  p += p << 4;
  p ^= p >> 5;
  p += p << 16;
  p ^= p >> 7;
  p ^= p >> 3;
  p ^= p << 6;
  return p ^ p >> 17;
}

constexpr unsigned tiles_across = 32;

std::vector<uint8_t> build_partition_image(unsigned block_width, unsigned block_height) {
  const bool small_block = block_width * block_height <= astc_small_block_texels;
  std::vector<uint8_t> image;
  for (unsigned y = 0; y < tiles_across * block_height; ++y)
    for (unsigned x = 0; x < tiles_across * block_width; ++x) {
      const auto among = [&](unsigned count) {
        // Tiles run row by row: for 4 x 4 blocks, x = 9 and y = 5 is texel (1, 1) of seed 34.
        const unsigned seed = y / block_height * tiles_across + x / block_width;
        return astc_partition_index(seed, x % block_width, y % block_height, count, small_block);
      };
      image.push_back(among(2) | among(3) << 2 | among(4) << 4);
    }
  return image;
}

}  // namespace

const astc_tables& astc_tables_get() {
  static const astc_tables tables = [] {
    astc_tables filled{};
    fill_colors(filled);
    fill_weights(filled);
    for (unsigned packed = 0; packed < filled.trits.size(); ++packed) filled.trits[packed] = decode_trits(packed);
    for (unsigned packed = 0; packed < filled.quints.size(); ++packed) filled.quints[packed] = decode_quints(packed);
    return filled;
  }();
  return tables;
}

std::array<astc_lut_view, 5> astc_lut_views() {
  // The last view covers both arrays as one buffer, which allows no gap between them.
  static_assert(offsetof(astc_tables, quints) == offsetof(astc_tables, trits) + sizeof(astc_tables::trits));
  const astc_tables& tables = astc_tables_get();
  // The colour values end at the last range's offset, 1186, because the selection table never
  // names that range.
  return {{{tables.color_range_selection, sizeof tables.color_range_selection, PIPE_FORMAT_R16G16B16A16_UINT},
           {&tables.color_values, tables.color_ranges.back().offset, PIPE_FORMAT_R8_UINT},
           {&tables.weight_ranges, sizeof tables.weight_ranges, PIPE_FORMAT_R8G8B8A8_UINT},
           {&tables.weight_values, sizeof tables.weight_values, PIPE_FORMAT_R8_UINT},
           {&tables.trits, sizeof tables.trits + sizeof tables.quints, PIPE_FORMAT_R16_UINT}}};
}

// Takes at most four partitions, since each uses eight bits of the hash and a shift that falls
// from 14 to 2. The partition with the greatest height wins.
unsigned astc_partition_index(unsigned seed, unsigned x, unsigned y, unsigned partition_count, bool small_block) {
  const uint32_t hash = partition_hash(seed + 1024 * (partition_count - 1));
  unsigned x_shift = seed & 2 ? 4 : 5, y_shift = partition_count == 3 ? 6 : 5;
  if (seed % 2 == 0) std::swap(x_shift, y_shift);

  unsigned best = 0, best_height = 0;
  for (unsigned k = 0; k < partition_count; ++k) {
    const unsigned x_seed = extract_bits(hash, 8 * k, 4), y_seed = extract_bits(hash, 8 * k + 4, 4);
    const unsigned slope = (x_seed * x_seed >> x_shift) * x + (y_seed * y_seed >> y_shift) * y;
    // Shifting the slope by one equals doubling both coordinates.
    const unsigned height = ((slope << small_block) + (hash >> (14 - 4 * k))) % 64;
    // Strictly greater, so a tie goes to the lower partition.
    if (height > best_height) best = k, best_height = height;
  }
  return best;
}

astc_partition_table astc_partition_table_get(unsigned block_width, unsigned block_height) {
  static std::mutex mutex;
  static std::map<std::pair<unsigned, unsigned>, std::vector<uint8_t>> images;
  const std::lock_guard lock(mutex);
  // An empty image means not yet built. Once built it is not changed, and map entries do not move,
  // so the returned span stays valid after the lock is released.
  std::vector<uint8_t>& image = images[{block_width, block_height}];
  if (image.empty()) image = build_partition_image(block_width, block_height);
  return {image, tiles_across * block_width, tiles_across * block_height};
}

}  // namespace brelind
