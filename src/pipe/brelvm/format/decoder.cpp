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
// What one call writes.
constexpr unsigned decoded_words = components * brelvm_decoder_lanes;

// What the code around a format's decoding depends on.
struct format_kind {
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
  for (unsigned c = 0; c < components; ++c) kind.constants[c] = swizzle[c] > FORMAT_SWIZZLE_W ? swizzle[c] : 0;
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
      for (unsigned earlier = 0; earlier <= f && !formats[f]; ++earlier)
        if (earlier == f || (formats[earlier] == pipe_format(earlier) &&
                             kind_of(pixel_format_description(pipe_format(earlier))) == kind))
          formats[f] = pipe_format(earlier);
    }
    return formats;
  }();
  return table;
}

// The lanes of several vectors, one after another.
jit_value join(std::span<const jit_value> parts) {
  jit_value joined = parts[0];
  for (size_t k = 1; k < parts.size(); ++k) {
    const unsigned length = joined.length() + parts[k].length();
    joined = brelvm_shuffle(joined, parts[k], length, [](unsigned lane) { return int(lane); });
  }
  return joined;
}

}  // namespace

pipe_format brelvm_decoder_stand_in(pipe_format format) {
  return format < PIPE_FORMAT_COUNT ? stand_ins()[format] : PIPE_FORMAT_NONE;
}

pipe_format brelvm_decoder_layout_stand_in(pipe_format format) {
  if (!brelvm_decoder_stand_in(format)) return PIPE_FORMAT_NONE;
  const brelvm_vec_type results = brelvm_vec_type_for_format(pixel_format_description(format), 1);
  if (results.floating) return PIPE_FORMAT_R32G32B32A32_FLOAT;
  return results.sign ? PIPE_FORMAT_R32G32B32A32_SINT : PIPE_FORMAT_R32G32B32A32_UINT;
}

jit_vec4 brelvm_decode_texels(const jit_value& format, pipe_format stand_in, const brelvm_texel_address& at) {
  jit_module_state& state = at.base.state();
  const unsigned length = at.offsets.length();
  const unsigned calls = (length + brelvm_decoder_lanes - 1) / brelvm_decoder_lanes;
  const unsigned padded = calls * brelvm_decoder_lanes;
  // Padding lanes read the first lane's texel, which lies inside.
  const auto in_memory = [&](const jit_value& lanes) {
    const jit_value value = lanes.exists() ? lanes.as_int() : at.offsets.like(0).as_int();
    return jit_var(brelvm_shuffle(value, padded, [&](unsigned lane) { return int(lane < length ? lane : 0); }));
  };
  const jit_var offsets = in_memory(at.offsets), i = in_memory(at.i), j = in_memory(at.j);
  const jit_var texels(state, jit_u32.lanes(calls * decoded_words));
  const bool finds_blocks = at.block_row_stride.exists();
  std::optional<jit_var> row_strides;
  if (finds_blocks) row_strides.emplace(in_memory(at.block_row_stride.broadcast(length)));
  for (unsigned call = 0; call < calls; ++call) {
    const unsigned lanes = call * brelvm_decoder_lanes * word_bytes;
    const jit_value into = texels.address() + call * decoded_words * word_bytes;
    if (finds_blocks)
      brelvm_call_host(state, host_routine::decode_texels_at, jit_void,
                       {format.to(jit_u32), state.u32(stand_in), at.base, offsets.address() + lanes,
                        i.address() + lanes, j.address() + lanes, row_strides->address() + lanes, into});
    else
      brelvm_call_host(state, host_routine::decode_texels, jit_void,
                       {format.to(jit_u32), state.u32(stand_in), at.base, offsets.address() + lanes,
                        i.address() + lanes, j.address() + lanes, into});
  }
  const brelvm_vec_type type = brelvm_vec_type_for_format(pixel_format_description(stand_in), length);
  return jit_vec4_of([&](unsigned c) {
    std::vector<jit_value> parts;
    for (unsigned call = 0; call < calls; ++call) {
      const jit_value row = texels.address() + (call * decoded_words + c * brelvm_decoder_lanes) * word_bytes;
      parts.push_back(
          row.load(jit_u32.lanes(std::min(brelvm_decoder_lanes, length - call * brelvm_decoder_lanes)), word_bytes));
    }
    return join(parts).as(type);
  });
}

}  // namespace brelind
