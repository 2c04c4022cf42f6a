// Access by integer coordinates, without a sampler: texel fetches, image operations and size queries.
#include "pipe/brelvm/sample/direct_access.h"

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/format/channels.h"
#include "pipe/brelvm/sample/cube.h"
#include "pipe/brelvm/sample/emit.h"
#include "pipe/brelvm/sample/layout.h"
#include "pipe/brelvm/sample/operands.h"

namespace brelind {
namespace {

// Limits only the size that a query reports for a buffer.
constexpr int max_buffer_elements = 1 << 27;

// Lanes outside read as a texel of zeros, whose missing alpha is still one.
brelvm_texels load_texels(const texel_layout& layout, const brelvm_texel_address& address, const jit_vec4& texel,
                          const jit_value& outside, bool tests_residency) {
  const jit_value zero = texel[0].like(0);
  const jit_vec4 empty = brelvm_swizzle_soa({zero, zero, zero, zero}, brelvm_format_swizzle(layout.format()));
  // Without a test every lane gets the all-ones mask, which stands for resident.
  return {brelvm_vec_select(outside, empty, texel),
          tests_residency ? layout.resident(address) : zero.as_int().like(-1)};
}

// The float operations lie together in LLVM's list; the wrapping increment and decrement after them are integer ones.
bool is_float_atomic(const brelvm_image_params& params) {
  return params.img_op != image_op::atomic_compare_swap && params.op >= LLVMAtomicRMWBinOpFAdd &&
         params.op <= LLVMAtomicRMWBinOpFMin;
}

// Float texels take the float operations and a plain exchange, but no compare-and-swap; 32-bit
// integer texels take everything except the float operations. For other formats the caller emits
// no atomic at all.
bool allows_atomic(pipe_format format, const brelvm_image_params& params) {
  const bool swaps = params.img_op == image_op::atomic_compare_swap;
  const bool is_float_op = is_float_atomic(params);
  if (format == PIPE_FORMAT_R32_FLOAT) return is_float_op || (!swaps && params.op == LLVMAtomicRMWBinOpXchg);
  return (format == PIPE_FORMAT_R32_UINT || format == PIPE_FORMAT_R32_SINT) && !is_float_op;
}

// Runs one scalar atomic for each active lane in turn, so lanes that hit the same texel see each
// other's results. Inactive lanes never touch their address and return zero. Except for float
// arithmetic, operands are handled as integer bits, so an exchange on a float texel moves its bits
// unchanged.
jit_value emit_atomics(const brelvm_image_params& params, const brelvm_texel_address& address,
                       const jit_value& active) {
  constexpr LLVMAtomicOrdering order = LLVMAtomicOrderingSequentiallyConsistent;
  const bool swaps = params.img_op == image_op::atomic_compare_swap;
  const jit_value operands = is_float_atomic(params) ? params.indata[0] : params.indata[0].as_int();
  const jit_var previous(operands.like(0));
  for (const jit_value& lane : jit_active_lanes(active)) {
    const jit_value texel = address.base + address.offsets.lane(lane), operand = operands.lane(lane);
    const LLVMBuilderRef builder = texel.builder();
    jit_value old;
    // `indata` holds the value to compare with and `indata2` the replacement. The instruction
    // yields the old value and a success flag, of which only the first is kept.
    if (swaps) {
      const jit_value replacement = params.indata2[0].as_int().lane(lane);
      old = jit_value(texel.state(),
                      LLVMBuildAtomicCmpXchg(builder, texel.ir(), operand.ir(), replacement.ir(), order, order, false))
                .member(0);
    } else {
      old = operand.with_ir(LLVMBuildAtomicRMW(builder, params.op, texel.ir(), operand.ir(), order, false));
    }
    previous.store(previous.load().with_lane(lane, old));
  }
  return previous.load().as_float();
}

jit_vec4 first_only(const jit_value& scalar, unsigned length) {
  const jit_value first = scalar.to(jit_i32.lanes(length)), zero = first.like(0);
  return {first, zero, zero, zero};
}

// Extents, then layers; what the target lacks is zero.
jit_vec4 arrange_sizes(const texel_coords& extents, const brelvm_size_query_params& params) {
  // Layers follow the last extent: a 2D array of 64 by 32 with 5 layers gives (64, 32, 5, 0). Cube
  // arrays count faces as layers, so 12 of them are reported as 2 cubes.
  jit_vec4 sizes = first_only(extents[0].state().i32(0), params.length);
  const unsigned dimensions = target_dimensions(params.target);
  for (unsigned axis = 0; axis < dimensions; ++axis) sizes[axis] = extents[axis].broadcast(params.length);
  // The comparison is unsigned, so a count with its top bit set is limited too.
  if (params.target == PIPE_BUFFER) sizes[0] = brelvm_vec_min(sizes[0].as_uint(), max_buffer_elements).as_int();
  if (target_is_layered(params.target))
    sizes[dimensions] =
        (extents[LAYER_AXIS] / (params.target == PIPE_TEXTURE_CUBE_ARRAY ? CUBE_FACES : 1)).broadcast(params.length);
  return sizes;
}

}  // namespace

// Collects in `outside` every reason for which a lane has no texel: level, sample or coordinates.
// Such lanes still go through the address and the read, and `load_texels` then replaces what they
// got.
brelvm_texels brelvm_fetch_texel(const static_texture_key& key, const jit_ptr<brelvm_jit_texture>& texture,
                                 const brelvm_sample_params& params) {
  const level_range levels(key, texture);
  mip_level level{levels.first, params.length};
  jit_value outside, sample_offset;
  if (params.key.lod == lod_control::explicit_lod && key.target != PIPE_BUFFER) {
    const bool uniform = params.key.property == lod_property::scalar;
    const jit_value lod = uniform ? params.lod.lane(0) : params.lod;
    // The level counts from the first one of the view. With levels 2 to 5, lod 3 reads level 5 and
    // lod 4 is outside; a negative lod is a huge unsigned number and so outside as well.
    outside = lod.as_uint() > levels.last - levels.first;
    // Lanes outside fall back to the first level, so that the layout is never asked for a level
    // past the last. The second member is the number of lanes that share a level.
    if (!key.level_zero_only) level = {brelvm_vec_select(outside, 0, lod) + levels.first, uniform ? params.length : 1};
  }
  // For multisampled textures `last_level` holds the number of samples, and one slot of
  // `mip_offsets` the distance between them.
  if (params.key.fetch_ms && key.level_zero_only) {
    const jit_value index = params.ms_index.as_uint();
    outside |= index >= texture.get(&brelvm_jit_texture::last_level).to(jit_u32);
    sample_offset = index * texture.at(&brelvm_jit_texture::mip_offsets)[BRELVM_SAMPLE_STRIDE_LEVEL].get();
  }

  texel_coords at = {params.coords[0], params.coords[1], params.coords[2]};
  // Offsets must be added before the bounds test: x = 62 with offset 3 is outside a width of 64.
  // The layer is not shifted.
  if (params.key.offsets)
    for (unsigned axis = 0; axis < target_dimensions(key.target); ++axis) at[axis] += params.offsets[axis];
  const texel_layout layout(key, texture, level);
  outside |= layout.outside(at);
  const brelvm_texel_address address = layout.address(at, outside, sample_offset);
  return load_texels(layout, address, brelvm_read_texels(key, texture, address), outside,
                     params.key.residency && key.tiled);
}

// Loads, stores and atomics share the bounds and sample tests, then part ways. `params` is a copy
// because its operands are normalised in place, which has to happen before any of them is read.
// Without a format the filled result is returned and no memory is accessed.
brelvm_texels brelvm_image_op_soa(const static_texture_key& key, const jit_ptr<brelvm_jit_image>& image,
                                  brelvm_image_params params) {
  jit_module_state& state = image.address().state();
  brelvm_texels result = brelvm_texels::filled(state, params.length);
  if (key.format == PIPE_FORMAT_NONE) return result;
  brelvm_operands(params).normalize(state);

  const texel_layout layout(key, params.target, image);
  jit_value outside = layout.outside(params.coords), sample_offset;
  if (params.ms_index.exists() && key.level_zero_only) {
    const jit_value index = params.ms_index.as_uint();
    outside |= index >= image.get(&brelvm_jit_image::num_samples).to(jit_u32);
    sample_offset = index * image.get(&brelvm_jit_image::sample_stride);
  }

  // Relies on the order of `image_op`, in which the loads come before `store`.
  if (params.img_op < image_op::store) {
    const bool tests_residency = params.img_op == image_op::sparse_load && key.tiled;
    const brelvm_texel_address address = layout.address(params.coords, outside, sample_offset);
    result = load_texels(layout, address, brelvm_fetch_texels_soa(layout.format(), address), outside, tests_residency);
    // Unlike `brelvm_fetch_texel`, this returns integer texels as the same bits in float lanes.
    for (jit_value& component : result.color) component = component.as_float();
    return result;
  }
  // No `outside` goes into this address, because `active` already keeps those lanes, and the ones
  // that `exec_mask` turns off, from writing.
  const brelvm_texel_address address = layout.address(params.coords, {}, sample_offset);
  const jit_value active = params.exec_mask.to_bool() & ~outside;
  if (params.img_op == image_op::store)
    brelvm_store_rgba_soa(layout.format(), address, params.indata, active);
  else if (allows_atomic(key.format, params))
    result.color[0] = emit_atomics(params, address, active);
  return result;
}

jit_vec4 brelvm_size_query_soa(const static_texture_key& key, const jit_ptr<brelvm_jit_texture>& texture,
                               const brelvm_size_query_params& params) {
  const jit_value zero = texture.address().state().i32(0);
  if (key.format == PIPE_FORMAT_NONE) return first_only(zero, params.length);
  // Only a multisampled texture keeps its sample count in `last_level`; anything else reports
  // zero.
  if (params.samples_only)
    return first_only(params.ms && key.level_zero_only ? texture.get(&brelvm_jit_texture::last_level) : zero,
                      params.length);
  if (!params.explicit_lod.exists() || params.target == PIPE_BUFFER)
    return arrange_sizes(level_extents(key, params.target, texture, zero), params);

  const level_range levels(key, texture);
  const jit_value lod = params.explicit_lod.as_uint(), beyond = lod > levels.last - levels.first;
  // The unsigned limit comes before the addition, so a lod of -1 becomes `PIPE_MAX_TEXTURE_LEVELS`
  // and the sum cannot wrap.
  const jit_value level = brelvm_vec_min(lod, PIPE_MAX_TEXTURE_LEVELS).as_int() + levels.first;
  jit_vec4 sizes = arrange_sizes(level_extents(key, params.target, texture, level), params);
  if (!params.is_sviewinfo) return sizes;
  sizes = brelvm_vec_select(beyond, first_only(zero, params.length), sizes);
  // Set after the select, so the number of levels is reported even where the lod is beyond the
  // last and the extents are zero. Levels 2 to 5 count as 4.
  sizes[3] = (levels.last - levels.first + 1).broadcast(params.length);
  return sizes;
}

// Does not read `explicit_lod`, and takes the sample count from its own field instead of
// `last_level`.
jit_vec4 brelvm_size_query_soa(const static_texture_key& key, const jit_ptr<brelvm_jit_image>& image,
                               const brelvm_size_query_params& params) {
  const jit_value zero = image.address().state().i32(0);
  if (key.format == PIPE_FORMAT_NONE) return first_only(zero, params.length);
  if (params.samples_only)
    return first_only(params.ms && key.level_zero_only ? image.get(&brelvm_jit_image::num_samples) : zero,
                      params.length);
  return arrange_sizes(level_extents(key, params.target, image, zero), params);
}

}  // namespace brelind
