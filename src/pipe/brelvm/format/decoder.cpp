/*
 * Sorts pixel formats into kinds that can share generated code, and emits the host calls by which
 * that code decodes its texels. Three tables, built at first use, map a format's number to the
 * format that stands for it; the layout and byte tables start from the first one, so a format
 * without an entry there has none in them either. For the decoding itself, the address vectors are
 * written to memory, the routine is called once for each run of lanes, and its rows of words are
 * loaded back as vectors.
 */
#include "pipe/brelvm/format/decoder.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/core/host_call.h"
#include "pipe/brelvm/format/channels.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr unsigned word_bytes = sizeof(uint32_t), components = 4;

// What the code around a format's decoding depends on.
struct format_kind {
  // Equality covers every member, so a field added here splits the formats into more kinds and
  // with that into more variants.
  unsigned block_width, block_height, block_bits;
  brelvm_vec_type results;
  std::array<uint8_t, components> constants;  // FORMAT_SWIZZLE_0 or _1 where a component is one, else 0
  bool clamps_reference;

  bool operator==(const format_kind&) const = default;
};

format_kind kind_of(const format_description& format) {
  format_kind kind = {format.block_width, format.block_height, format.block_bits,
                      brelvm_vec_type_for_format(format, 1)};
  const swizzle4 swizzle = brelvm_format_swizzle(format);
  // Components read from a channel all count as 0, so formats that differ only in the order of
  // their channels are of one kind, while (x, y, z, 1) and (x, y, z, w) are not.
  for (unsigned c = 0; c < components; ++c) kind.constants[c] = swizzle[c] > FORMAT_SWIZZLE_W ? swizzle[c] : 0;
  // The remainder keeps the index within the four channels when the first component is a constant.
  kind.clamps_reference = format.channel[format.swizzle[0] % components].type != FORMAT_TYPE_FLOAT;
  return kind;
}

bool decodes_apart(const format_description& format) {
  return format.name && format.block_bits && format.format != PIPE_FORMAT_NONE && !format_is_rgba8_variant(format);
}

const std::array<pipe_format, PIPE_FORMAT_COUNT>& stand_ins() {
  static const auto table = [] {
    std::array<pipe_format, PIPE_FORMAT_COUNT> formats{};
    for (unsigned f = 0; f < PIPE_FORMAT_COUNT; ++f) {
      const format_description& format = pixel_format_description(pipe_format(f));
      if (!decodes_apart(format)) continue;
      const format_kind kind = kind_of(format);
      // Only formats that stand for themselves are compared. If 5, 9 and 12 are alike, 9 stops at
      // 5, and 12 also finds 5 without testing 9. Reaching f itself means that the kind is new, so
      // f stands for it.
      for (unsigned earlier = 0; earlier <= f && !formats[f]; ++earlier)
        if (earlier == f || (formats[earlier] == pipe_format(earlier) &&
                             kind_of(pixel_format_description(pipe_format(earlier))) == kind))
          formats[f] = pipe_format(earlier);
    }
    return formats;
  }();
  return table;
}

// The host routines ask for these at every call.
const std::array<pipe_format, PIPE_FORMAT_COUNT>& layout_stand_ins() {
  static const auto table = [] {
    std::array<pipe_format, PIPE_FORMAT_COUNT> formats{};
    for (unsigned f = 0; f < PIPE_FORMAT_COUNT; ++f) {
      if (!stand_ins()[f]) continue;
      const brelvm_vec_type results = brelvm_vec_type_for_format(pixel_format_description(pipe_format(f)), 1);
      // Floats are tested first, so the sign only tells the integer formats apart.
      formats[f] = results.floating ? PIPE_FORMAT_R32G32B32A32_FLOAT
                   : results.sign   ? PIPE_FORMAT_R32G32B32A32_SINT
                                    : PIPE_FORMAT_R32G32B32A32_UINT;
    }
    return formats;
  }();
  return table;
}

const std::array<pipe_format, PIPE_FORMAT_COUNT>& byte_stand_ins() {
  static const auto table = [] {
    // Four channels and no constant component: the byte filter's results are then the decoded bytes as they are.
    constexpr pipe_format stand_in = PIPE_FORMAT_R4G4B4A4_UNORM;
    std::array<pipe_format, PIPE_FORMAT_COUNT> formats{};
    for (unsigned f = 0; f < PIPE_FORMAT_COUNT; ++f)
      if (stand_ins()[f] && format_fits_8unorm(pixel_format_description(pipe_format(f)))) formats[f] = stand_in;
    return formats;
  }();
  return table;
}

// The lanes of several vectors, one after another.
jit_value join(std::span<const jit_value> parts) {
  // There must be at least one part. The parts may differ in length: lane numbers run through the
  // first vector and on into the second, so counting upward appends one to the other.
  jit_value joined = parts[0];
  for (size_t k = 1; k < parts.size(); ++k) {
    const unsigned length = joined.length() + parts[k].length();
    joined = brelvm_shuffle(joined, parts[k], length, [](unsigned lane) { return int(lane); });
  }
  return joined;
}

// Has `routine` write `rows` rows of words for each run of brelvm_decoder_lanes lanes of the address, and gives each
// row as a vector of the address's length. The routine takes the row strides of blocks where the address has them.
std::vector<jit_value> decode_on_host(host_routine routine, const jit_value& format, pipe_format stand_in,
                                      const brelvm_texel_address& at, unsigned rows) {
  jit_module_state& state = at.base.state();
  const unsigned length = at.offsets.length();
  // Rounded up: 20 lanes take 2 calls and are padded to 32, and with four rows each call writes 64
  // words.
  const unsigned calls = (length + brelvm_decoder_lanes - 1) / brelvm_decoder_lanes;
  const unsigned padded = calls * brelvm_decoder_lanes, words = rows * brelvm_decoder_lanes;
  // Padding lanes read the first lane's texel, which lies inside.
  const auto in_memory = [&](const jit_value& lanes) {
    // Formats with one texel in a block may come without column and row; the routine then gets
    // zeros.
    const jit_value value = lanes.exists() ? lanes.as_int() : at.offsets.like(0).as_int();
    return jit_var(brelvm_shuffle(value, padded, [&](unsigned lane) { return int(lane < length ? lane : 0); }));
  };
  const jit_var offsets = in_memory(at.offsets), i = in_memory(at.i), j = in_memory(at.j);
  // Only the routines that find the blocks themselves have this parameter, so it must be left out
  // for the other. A single stride is repeated for all lanes.
  std::optional<jit_var> row_strides;
  if (at.block_row_stride.exists()) row_strides.emplace(in_memory(at.block_row_stride.broadcast(length)));
  const jit_var texels(state, jit_u32.lanes(calls * words));
  for (unsigned call = 0; call < calls; ++call) {
    // A byte offset, the same in each of the address arrays: the second call starts at 1 * 16 * 4
    // = 64.
    const unsigned lanes = call * brelvm_decoder_lanes * word_bytes;
    // The order must match the parameters of the host routines in decoder.h, with the strides, if
    // there are any, just before the output.
    std::vector<jit_value> arguments = {format.to(jit_u32),        state.u32(stand_in), at.base,
                                        offsets.address() + lanes, i.address() + lanes, j.address() + lanes};
    if (row_strides) arguments.push_back(row_strides->address() + lanes);
    arguments.push_back(texels.address() + call * words * word_bytes);
    brelvm_call_host(state, routine, jit_void, std::span<const jit_value>(arguments));
  }
  std::vector<jit_value> results;
  for (unsigned row = 0; row < rows; ++row) {
    std::vector<jit_value> parts;
    for (unsigned call = 0; call < calls; ++call) {
      // Each call's rows lie together, so one row of the result is gathered from all calls. With
      // four rows, row 2 of call 1 starts at (64 + 32) * 4 = 384 bytes.
      const jit_value start = texels.address() + (call * words + row * brelvm_decoder_lanes) * word_bytes;
      // The last load leaves out the padding lanes: of 20 lanes, call 1 gives min(16, 20 - 16) =
      // 4.
      parts.push_back(
          start.load(jit_u32.lanes(std::min(brelvm_decoder_lanes, length - call * brelvm_decoder_lanes)), word_bytes));
    }
    results.push_back(join(parts));
  }
  return results;
}

}  // namespace

pipe_format brelvm_decoder_stand_in(pipe_format format) {
  return format < PIPE_FORMAT_COUNT ? stand_ins()[format] : PIPE_FORMAT_NONE;
}

pipe_format brelvm_decoder_layout_stand_in(pipe_format format) {
  return format < PIPE_FORMAT_COUNT ? layout_stand_ins()[format] : PIPE_FORMAT_NONE;
}

pipe_format brelvm_decoder_byte_stand_in(pipe_format format) {
  return format < PIPE_FORMAT_COUNT ? byte_stand_ins()[format] : PIPE_FORMAT_NONE;
}

jit_vec4 brelvm_decode_texels(const jit_value& format, pipe_format stand_in, const brelvm_texel_address& at) {
  const bool finds_blocks = at.block_row_stride.exists();
  const std::vector<jit_value> rows = decode_on_host(
      finds_blocks ? host_routine::decode_texels_at : host_routine::decode_texels, format, stand_in, at, components);
  const brelvm_vec_type type = brelvm_vec_type_for_format(pixel_format_description(stand_in), at.offsets.length());
  return jit_vec4_of([&](unsigned c) { return rows[c].as(type); });
}

jit_value brelvm_decode_rgba8(const jit_value& format, pipe_format stand_in, const brelvm_texel_address& at) {
  return decode_on_host(host_routine::decode_rgba8_at, format, stand_in, at, 1)[0];
}

}  // namespace brelind
