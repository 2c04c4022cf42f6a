/*
 * Moves a group's pixels between a buffer's rows and vectors with one 32-bit word per lane. The
 * constructor finds the row addresses, words() gathers lanes from the rows, and store() scatters
 * them back.
 */
#include "drivers/lanepipe/codegen/pixel_group.h"

#include <numeric>

#include "pipe/brelvm/arith/shuffle.h"
#include "util/numeric/bits.h"

namespace brelind {

constexpr unsigned word_bits = 32;

// A part is the largest unit that divides both a pixel and a word, so no part straddles two words:
// 64 bits make two parts of 32, 24 bits three of 8. `parts_` is computed from `part_bits_` and
// must be declared after it.
lp_stored_pixels::lp_stored_pixels(const lp_pixel_group& group, const jit_ptr<lp_jit_target>& target,
                                   const format_description& format, const jit_value& sample)
    : group_(group),
      format_(format),
      part_bits_(std::gcd(format.block_bits, word_bits)),
      parts_(format.block_bits / part_bits_) {
  const auto wide = [](const jit_value& value) { return value.to(jit_u64); };
  const jit_value stride = wide(target.get(&lp_jit_target::stride));
  rows_[0] = target.get(&lp_jit_target::base) +
             (wide(sample) * wide(target.get(&lp_jit_target::sample_stride)) + wide(group.y) * stride) +
             wide(group.x) * format.block_bytes();
  for (unsigned row = 1; row < group.height(); ++row) rows_[row] = group.one_row ? rows_[0] : rows_[row - 1] + stride;
}

std::vector<jit_value> lp_stored_pixels::words() const {
  std::vector<jit_value> words(div_round_up(format_.block_bits, word_bits));
  const brelvm_vec_type row_type = jit_uint(part_bits_).lanes(group_.width() * parts_);
  std::vector<jit_value> rows;
  for (unsigned row = 0; row < group_.height(); ++row) rows.push_back(rows_[row].load(row_type, 1));
  const jit_value all_rows = brelvm_concat_vectors(rows);
  for (unsigned part = 0; part < parts_; ++part) {
    const jit_value lanes = brelvm_shuffle(all_rows, group_.length, [&](unsigned lane) {
      // With a width of 4 and two parts, part 1 of the pixel at row 1, column 2 is element (4 + 2)
      // * 2 + 1 = 13.
      return (group_.row_of(lane) * group_.width() + group_.column_of(lane)) * parts_ + part;
    });
    words[part * part_bits_ / word_bits] |= lanes.to(jit_u32) << part * part_bits_ % word_bits;
  }
  return words;
}

// Writes full rows, so pixels that are to stay unchanged must come with their old value in
// `words`.
void lp_stored_pixels::store(jit_list<jit_value> words) const {
  std::vector<jit_value> parts;
  for (unsigned shift = 0; shift < format_.block_bits; shift += part_bits_)
    parts.push_back((words[shift / word_bits].as_uint() >> shift % word_bits).to_width(part_bits_));
  const jit_value all_parts = brelvm_concat_vectors(parts);
  // With `one_row` the row addresses are all the same, and storing further rows would overwrite
  // the first.
  for (unsigned row = 0; row < (group_.one_row ? 1 : group_.height()); ++row) {
    const auto source = [&](unsigned i) { return i % parts_ * group_.length + group_.lane_at(i / parts_, row); };
    rows_[row].store(brelvm_shuffle(all_parts, group_.width() * parts_, source), 1);
  }
}

}  // namespace brelind
