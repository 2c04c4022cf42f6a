/*
 * Generated code hands texel blocks to the format library through memory: vectors of block
 * addresses and positions are spilled to variables, a host routine loops over the lanes, and its
 * results are loaded back as one vector. The float path then turns texels into channel rows, while
 * the byte path keeps each texel as one word.
 */
#include "pipe/brelvm/format/host_fetch.h"

#include <algorithm>

#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/core/host_call.h"
#include "util/format/access.h"

namespace brelind {
namespace {

jit_value call_host(host_routine routine, brelvm_vec_type component, const format_description& format,
                    const brelvm_texel_address& at) {
  jit_module_state& state = at.base.state();
  // An absent i or j is stored as zeros, so the host routine can index both arrays for every lane.
  const auto in_memory = [&](const jit_value& v) { return jit_var(v.exists() ? v : at.offsets.like(0)).address(); };
  const unsigned count = at.offsets.length();
  const jit_var texels(state, component.lanes(count * 4));
  brelvm_call_host(state, routine, jit_void,
                   {state.u32(format.format), state.u32(count), in_memory(at.base + at.offsets), in_memory(at.i),
                    in_memory(at.j), texels.address()});
  return texels.load();
}

}  // namespace

jit_vec4 brelvm_fetch_on_host(const format_description& format, const brelvm_texel_address& at) {
  return brelvm_aos_to_soa(call_host(host_routine::fetch_texels_float, jit_f32, format, at));
}

jit_value brelvm_fetch_rgba8_on_host(const format_description& format, const brelvm_texel_address& at) {
  // The four bytes of a texel become one 32-bit lane, so 8 lanes load 32 bytes and return 8 words.
  return call_host(host_routine::fetch_texels_rgba8, jit_u8, format, at).as(at.offsets.type().to_uint());
}

void brelvm_host_fetch_float(uint32_t format, uint32_t count, const void* const* blocks, const uint32_t* i,
                             const uint32_t* j, float (*texels)[4]) {
  const pixel_fetch_function fetch = pixel_format_fetch_function(pipe_format(format));
  for (uint32_t k = 0; k < count; ++k) {
    // A format without a fetch function reads as zeros, alpha included.
    if (fetch)
      fetch(texels[k], blocks[k], i[k], j[k]);
    else
      std::ranges::fill(texels[k], 0);
  }
}

void brelvm_host_fetch_rgba8(uint32_t format, uint32_t count, const void* const* blocks, const uint32_t* i,
                             const uint32_t* j, uint8_t (*texels)[4]) {
  const pixel_fetch_function fetch = pixel_format_unpack_description(pipe_format(format)).fetch_rgba_8unorm;
  for (uint32_t k = 0; k < count; ++k) {
    if (fetch) {
      fetch(texels[k], blocks[k], i[k], j[k]);
    } else {
      float texel[4];
      brelvm_host_fetch_float(format, 1, &blocks[k], &i[k], &j[k], &texel);
      // Clamping comes first to keep the cast within a byte; adding a half rounds to nearest, so
      // 0.5 gives 127.5 + 0.5 = 128.
      std::ranges::transform(texel, texels[k], [](float c) { return uint8_t(std::clamp(c, 0.0f, 1.0f) * 255 + 0.5f); });
    }
  }
}

}  // namespace brelind
