// One texture lookup from start to end: coordinates, level of detail, the levels to read and the filter for each.
#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/quad.h"
#include "pipe/brelvm/arith/rounding.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/sample/cube.h"
#include "pipe/brelvm/sample/direct_access.h"
#include "pipe/brelvm/sample/emit.h"
#include "pipe/brelvm/sample/filter.h"
#include "pipe/brelvm/sample/lod.h"
#include "pipe/brelvm/sample/operands.h"
#include "pipe/brelvm/sample/view_swizzle.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Turns the sampler's state into what this request can use. The functions below read this reduced
// key from the context, never the sampler's own.
static_sampler_key effective_sampler(const static_sampler_unit& keys, sample_key request) {
  static_sampler_key key = keys.sampler;
  const static_texture_key& texture = keys.texture;
  const bool is_integer = format_is_pure_integer(texture.format);
  if (request.lod == lod_control::explicit_lod || request.op == sample_op::gather ||
      target_dimensions(texture.target) != 2 || is_integer)
    key.aniso = 0;
  // Without a reference there is nothing to compare with, so a sampler set to compare then reads
  // like a plain one.
  if (!request.shadow || is_integer) key.compare_mode = false;
  if (texture.level_zero_only && request.op != sample_op::lod_query) key.min_mip_filter = PIPE_TEX_MIPFILTER_NONE;
  // A gather reads a single level and needs the two by two texels that a linear filter would
  // blend, so linear filters are set to obtain that footprint.
  if (request.op == sample_op::gather) {
    key.min_mip_filter = PIPE_TEX_MIPFILTER_NONE;
    key.min_img_filter = key.mag_img_filter = PIPE_TEX_FILTER_LINEAR;
  }
  // Every probe is bilinear.
  if (key.aniso) key.min_img_filter = key.mag_img_filter = PIPE_TEX_FILTER_LINEAR;
  // The sampler's own wrap modes do not apply to the faces of a cube. Other targets lose the
  // seamless flag, so it can be set only together with a cube.
  if (pipe_target_is_cube(texture.target))
    key.wrap_s = key.wrap_t = PIPE_TEX_WRAP_CLAMP_TO_EDGE;
  else
    key.seamless_cube_map = false;
  return key;
}

// Integers cannot be blended, and only two dimensions gathered.
bool is_meaningless(const static_sampler_unit& keys, sample_op op) {
  if (op == sample_op::gather) return target_dimensions(keys.texture.target) != 2;
  // This looks at the sampler's own filters, before they are reduced: an integer texture with a
  // linear mipmap filter is refused even if its view has level zero only. Fetches and lod queries
  // of integers pass.
  return op == sample_op::sample && format_is_pure_integer(keys.texture.format) &&
         (keys.sampler.min_img_filter == PIPE_TEX_FILTER_LINEAR ||
          keys.sampler.mag_img_filter == PIPE_TEX_FILTER_LINEAR ||
          keys.sampler.min_mip_filter == PIPE_TEX_MIPFILTER_LINEAR);
}

// The index of the layer nearest to a coordinate, when each takes up `stride` of the texture's.
jit_value nearest_layer(const sample_context& context, const jit_value& coordinate, int stride) {
  // The depth counts faces for a cube array: with a depth of 12 and a stride of 6 the last layer
  // is 1, and a coordinate of 1.4 rounds to 1 and gives 6. Clamping before rounding keeps huge
  // coordinates within the range of the integer.
  const jit_value last = context.texture.get(&brelvm_jit_texture::depth).to(jit_i32) / stride - 1;
  return brelvm_vec_iround(brelvm_vec_max(brelvm_vec_min(coordinate, last.to_float()), 0)) * stride;
}

// Changes the request and the context in place, so it must run before the level of detail is
// worked out and before a footprint is looked up.
void prepare_coordinates(sample_context& context) {
  brelvm_sample_params& request = context.request;
  const pipe_texture_target target = context.texture_key.target;
  const bool measures_steps =
      request.key.lod != lod_control::explicit_lod && (context.needs_lod() || request.key.op == sample_op::lod_query);
  // The lanes of a quad may lie on different faces, so the differences must be taken of the direction.
  const bool wants_derivatives = context.sampler_key.aniso || (pipe_target_is_cube(target) && measures_steps);
  // Derivatives that came with the request are kept. Otherwise they are taken here, while the
  // coordinates still hold the direction and no face has been selected.
  if (wants_derivatives && !context.has_derivatives) {
    context.has_derivatives = true;
    for (unsigned axis = 0; axis < 3; ++axis) {
      request.derivs.ddx[axis] = brelvm_ddx(request.coords[axis]);
      request.derivs.ddy[axis] = brelvm_ddy(request.coords[axis]);
    }
  }

  if (pipe_target_is_cube(target)) brelvm_cube_face_select(context);
  // The direction of a cube fills the first three coordinates, so the layer of a cube array is the
  // fourth. The stride makes the result a multiple of the faces of a cube.
  if (target == PIPE_TEXTURE_CUBE_ARRAY)
    context.layer = nearest_layer(context, request.coords[3], CUBE_FACES);
  else if (target_is_layered(target) && !pipe_target_is_cube(target))
    context.layer = nearest_layer(context, request.coords[LAYER_AXIS], 1);

  const format_description& format = context.format();
  // A depth that is not stored as a float cannot lie outside 0 to 1, so the reference is brought
  // into that range too. Float formats compare with the reference as given. The modulo keeps the
  // channel index below four whatever the swizzle holds.
  if (context.sampler_key.compare_mode && format.channel[format.swizzle[0] % 4].type != FORMAT_TYPE_FLOAT)
    request.depth_reference = brelvm_vec_clamp(request.depth_reference, 0, 1);
}

// The footprint depends on the size of the level, so layout and footprint are made anew for each
// level that is read.
filtered_color sample_level(const sample_context& context, const texel_filter& filter, const mip_level& level,
                            const image_filter& image) {
  const texel_layout layout(context.texture_key, context.texture, level);
  return filter.sample(context, layout, brelvm_find_footprint(context, layout, image, context.request.coords));
}

// Reads the level that was selected and, if there is a fraction, blends it with the next one. A
// level of 2 with a fraction of 0.25 uses levels 2 and 3.
filtered_color sample_mipmap(const sample_context& context, const texel_filter& filter, const mip_selection& mips,
                             const image_filter& image) {
  const filtered_color near = sample_level(context, filter, mips.level, image);
  if (!mips.fraction.exists()) return near;
  // A test in the emitted code skips the second read when every lane has a fraction of 0. At the
  // last level the minimum names the same level again, so nothing beyond the view is read.
  return brelvm_update_if((mips.fraction > 0).any(), near, [&] {
    const mip_level next{brelvm_vec_min(mips.level.number + 1, context.levels.last), mips.level.run};
    return filter.blend(context, mips.fraction, near, sample_level(context, filter, next, image));
  });
}

// Chooses between the minifying and magnifying filter. When they differ, lanes of one vector may
// need different ones, so the linear path takes a mask of the lanes to be filtered linearly.
filtered_color sample_isotropic(const sample_context& context, const texel_filter& filter, const mip_selection& mips) {
  const pipe_tex_filter minifying = context.sampler_key.min_img_filter;
  if (!context.filters_differ()) return sample_mipmap(context, filter, mips, {minifying});

  const bool minifies_linearly = minifying == PIPE_TEX_FILTER_LINEAR;
  const jit_value linear_lanes = minifies_linearly ? mips.minified : ~mips.minified;
  const mip_selection first_level{.level = {context.levels.first, context.request.length}};
  // The second path runs only if no lane is linear. If minifying is the linear filter, all lanes
  // are then magnified and the first level suffices; otherwise all are minified and need the
  // selected levels.
  return brelvm_choose(
      linear_lanes.any(), [&] { return sample_mipmap(context, filter, mips, {PIPE_TEX_FILTER_LINEAR, linear_lanes}); },
      [&] {
        return sample_mipmap(context, filter, minifies_linearly ? first_level : mips, {PIPE_TEX_FILTER_NEAREST});
      });
}

// The average of bilinear probes along the longer side of the pixel's footprint, about one for each texel of it.
filtered_color sample_anisotropic(const sample_context& context, const mip_level& level) {
  const texel_layout layout(context.texture_key, context.texture, level);
  const brelvm_derivatives& derivs = context.request.derivs;
  // The length of a step in texels of this level, taken as the larger of its two axes: a step of
  // (0.02, 0.005) on 256 by 256 texels reaches 5.12.
  const auto reach = [&](const std::array<jit_value, 3>& step) {
    return brelvm_vec_max(brelvm_vec_abs(step[0]) * layout.extent(0).to_float(),
                          brelvm_vec_abs(step[1]) * layout.extent(1).to_float());
  };
  const jit_value reach_x = reach(derivs.ddx), reach_y = reach(derivs.ddy);
  // A reach of 5.12 asks for 6 probes, or 4 if the sampler allows no more than 4. The lower bound
  // of 1 keeps the divisions by the count valid.
  const jit_value count =
      brelvm_vec_min(brelvm_vec_max(brelvm_vec_ceil(brelvm_vec_max(reach_x, reach_y)), 1), context.sampler_key.aniso);
  const jit_value share = 1 / count, zero = count.like(0);

  const jit_vec4_var sums({zero, zero, zero, zero});
  const jit_var probe(zero);
  // Lanes may need different numbers of probes. The loop goes on until the last lane is done, and
  // a finished lane adds zero because its colour is masked.
  if (jit_loop probes{context.state}) {
    // The probes are spread evenly about the pixel's centre: a count of 4 gives the positions
    // -0.375, -0.125, 0.125 and 0.375 of the step.
    const jit_value index = probe.load(), position = brelvm_vec_mad(index + 0.5, share, -0.5);
    jit_vec4 coords = context.request.coords;
    for (unsigned axis : {0, 1})
      coords[axis] = brelvm_vec_mad(position, brelvm_vec_select(reach_x > reach_y, derivs.ddx[axis], derivs.ddy[axis]),
                                    coords[axis]);
    const footprint print = brelvm_find_footprint(context, layout, {PIPE_TEX_FILTER_LINEAR}, coords);
    const jit_vec4 color = brelvm_soa_filter.finish(context, brelvm_soa_filter.sample(context, layout, print));
    const jit_vec4 before = sums.load();
    sums.store(jit_vec4_of([&](unsigned c) { return before[c] + (color[c] & (index < count)); }));
    probe.store(index + 1);
    probes.break_if((index + 1 >= count).all());
  }
  const jit_vec4 total = sums.load();
  return {total[0] / count, total[1] / count, total[2] / count, total[3] / count};
}

brelvm_texels sample_filtered(sample_context& context) {
  brelvm_texels texels = brelvm_texels::filled(context.state, context.request.length);
  prepare_coordinates(context);
  if (context.request.key.op == sample_op::lod_query) return {brelvm_query_lod(context), texels.resident};

  // The mask starts with every lane resident and must be in the context before the filter runs, as
  // it is read back afterwards. In other cases the lanes simply stay resident.
  if (context.request.key.residency && context.texture_key.tiled) context.resident = jit_var(texels.resident);
  const texel_filter& filter = brelvm_can_filter_aos(context) ? brelvm_aos_filter : brelvm_soa_filter;
  const mip_selection mips = brelvm_select_mip_levels(context);
  texels.color = filter.finish(context, context.sampler_key.aniso ? sample_anisotropic(context, mips.level)
                                                                  : sample_isotropic(context, filter, mips));
  if (context.resident.exists()) texels.resident = context.resident.load();
  return texels;
}

}  // namespace

// The request is taken by value, so making its operands uniform and preparing its coordinates does
// not touch the caller's. Requests without an answer give zeros, with all lanes resident.
brelvm_texels emit_texture_sample_soa(const static_sampler_unit& keys, const jit_ptr<brelvm_jit_texture>& texture,
                                      const jit_ptr<brelvm_jit_sampler>& sampler, brelvm_sample_params params) {
  jit_module_state& state = texture.address().state();
  const sample_op op = params.key.op;
  if (keys.texture.format == PIPE_FORMAT_NONE || is_meaningless(keys, op))
    return brelvm_texels::filled(state, params.length);
  // Has to come before any use of the operands, since the code below does arithmetic on whole
  // vectors and does not ask whether an operand exists.
  brelvm_operands(params).normalize(state);

  brelvm_texels texels;
  if (op == sample_op::fetch) {
    texels = brelvm_fetch_texel(keys.texture, texture, params);
  } else {
    sample_context context{state, keys.texture, effective_sampler(keys, params.key), texture, sampler, params};
    texels = sample_filtered(context);
  }
  // The result of a lod query is not a colour, and a gather is not swizzled at this point either.
  if ((op == sample_op::sample || op == sample_op::fetch) && keys.texture.target != PIPE_BUFFER)
    texels.color = brelvm_view_swizzle(texels.color, keys.texture, texture);
  // Reinterprets the bits and converts nothing, so the integer 1 leaves as the float with the bits
  // 0x00000001.
  for (jit_value& component : texels.color) component = component.as_float();
  return texels;
}

}  // namespace brelind
