// The atoms of what shaders sample and of their images.
#include "compiler/program/gl_program.h"
#include "gl/formats/format_info.h"
#include "gl/formats/image_formats.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/objects/object_hooks.h"
#include "gl/records/textures/texture_image.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_target.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/atoms/external_textures.h"
#include "gl/state_tracker/sampler_view.h"
#include "gl/state_tracker/texture.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/interface/screen.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Turns GL's texture units, sampler objects and image units into driver sampler states, sampler
// views and image views, and binds them for one shader stage. States and views are indexed by the
// program's sampler number, which sampler_units maps to a texture unit. Extra planes of external
// textures take slots the program leaves free; states and views both get these from
// for_each_extra_plane, so the two numberings agree. The counts of views and images bound last are
// kept per stage, so that slots no longer used can be unbound. Image units are validated before
// conversion, and an invalid one yields an empty view.
const gl_texture_unit& unit_of(const st_context& st, const gl_program& program, unsigned sampler) {
  return st.ctx->texture.units[program.sampler_units[sampler]];
}

// Calls `visit(sampler, free_sampler, plane, format)` for each plane that needs a sampler of its own.
// Returns how many samplers the program then uses.
template <class Visit>
unsigned for_each_extra_plane(const st_context& st, const gl_program& program, Visit visit) {
  // Extra planes take the lowest slots the program does not use. With samplers 0 and 2 in use and
  // two extra planes for sampler 0, the planes land in slots 1 and 3.
  uint32_t free = ~program.samplers_used;
  for (unsigned sampler : set_bits(program.external_samplers_used)) {
    const gl_texture_object* texture = unit_of(st, program, sampler).current.get();
    const std::optional<yuv_sampling> yuv = texture ? yuv_sampling_of(*texture) : std::nullopt;
    if (!yuv) continue;
    pipe_resource* plane = texture->driver_resource->next.get();
    // The planes hang off the first resource as a linked list. The walk ends early if the list or
    // the free slots run out, so a visitor gets neither a null plane nor a slot in use.
    for (unsigned i = 0; i < yuv->extra_planes && plane && free; ++i, plane = plane->next.get())
      visit(sampler, pop_lowest_bit(free), *plane, yuv->plane_format);
  }
  // This is the highest slot in use plus one, so gaps count too: slots 0 and 2 alone give 3.
  // Callers use it as the length of the array to bind.
  return unsigned(std::bit_width(~free));
}

ref<pipe_sampler_view> view_for_sampler(st_context& st, const gl_program& program, unsigned sampler) {
  return st_get_unit_sampler_view(st, program.sampler_units[sampler], st_program_is_glsl130(program),
                                  program.info.textures_used_by_txf[sampler]);
}

// The components that a texture of this base format has, as they reach the view's swizzle: stencil, read as its one
// channel, spreads to all four.
swizzle4 border_swizzle(GLenum base_format) {
  return base_format == GL_STENCIL_INDEX ? make_swizzle("xxxx") : base_format_swizzle(base_format);
}

void convert_border_color(const st_context& st, const gl_texture_object& texture, const sampler_attrib& sampler,
                          const sampling_mode& mode, GLenum base_format, pipe_sampler_state& state) {
  // Stencil values are integers even when the texture's format as a whole is not marked so, as
  // with depth-stencil.
  state.border_color_is_integer = texture.is_integer_format || base_format == GL_STENCIL_INDEX;
  swizzle4 swizzle = border_swizzle(base_format);
  // A driver that needs the swizzle applied gets the texture's own swizzle composed in, and the
  // format quirks are then not looked at. With no quirks the base format's swizzle is enough.
  if (const uint32_t quirks = st.screen->caps.border_color_quirks; quirks & PIPE_BORDER_COLOR_NEEDS_SWIZZLE) {
    // The shader version selects between the two swizzles; the same flag is passed on when the
    // sampler view is made.
    swizzle = format_compose_swizzles(swizzle, mode.glsl130 ? texture.combined_swizzle_alt : texture.combined_swizzle);
  } else if (quirks) {
    const bool skip_decode = sampler.srgb_decode == GL_SKIP_DECODE_EXT && !mode.ignore_srgb_decode;
    // The format is the one the view would have, which depends on whether sRGB decoding is
    // skipped, and not simply the texture's own.
    const pipe_format format = st_get_sampler_view_format(st, texture, skip_decode);
    if (quirks & PIPE_BORDER_COLOR_NEEDS_FORMAT) state.border_color_format = format;
    // These drivers want alpha in the first channel, or in the second after luminance. A border of
    // (0.1, 0.2, 0.3, 0.4) becomes (0.4, 0.2, 0.3, 0.4) for alpha and (0.1, 0.4, 0.3, 0.4) for
    // luminance-alpha.
    if (quirks & PIPE_BORDER_COLOR_ALPHA_NOT_LAST && format_is_alpha(format)) swizzle = make_swizzle("wyzw");
    if (quirks & PIPE_BORDER_COLOR_ALPHA_NOT_LAST && format_is_luminance_alpha(format)) swizzle = make_swizzle("xwzw");
  }
  format_swizzle_color(&state.border_color, &sampler.driver_template.border_color, swizzle,
                       state.border_color_is_integer);
}

// The plain clamp modes belong here too, since linear filtering at the edge blends in the border
// colour.
bool reaches_border(pipe_tex_wrap wrap) {
  return wrap == PIPE_TEX_WRAP_CLAMP || wrap == PIPE_TEX_WRAP_CLAMP_TO_BORDER || wrap == PIPE_TEX_WRAP_MIRROR_CLAMP ||
         wrap == PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER;
}

// The first two flags are negative, so an access of 0 means both reading and writing, while
// ACCESS_NON_WRITEABLE alone leaves just reading.
uint16_t translate_shader_access(uint32_t access) {
  return (access & ACCESS_NON_READABLE ? 0 : PIPE_IMAGE_ACCESS_READ) |
         (access & ACCESS_NON_WRITEABLE ? 0 : PIPE_IMAGE_ACCESS_WRITE) |
         (access & ACCESS_COHERENT ? PIPE_IMAGE_ACCESS_COHERENT : 0) |
         (access & ACCESS_VOLATILE ? PIPE_IMAGE_ACCESS_VOLATILE : 0);
}

// On failure the view may already hold a resource, so the caller must discard it; st_convert_image
// does.
bool set_image_buffer(const gl_texture_object& texture, pipe_image_view& view) {
  view.resource = ref(texture.buffer_object ? texture.buffer_object->resource.get() : nullptr);
  // The buffer may have shrunk since it was attached.
  if (!view.resource || texture.buffer_offset >= view.resource->width0) return false;
  // Greater than zero, thanks to the check above.
  const GLsizeiptr rest = view.resource->width0 - texture.buffer_offset;
  // The range is cut to what the buffer still holds: with 1024 bytes, offset 256 and size 1000,
  // the view gets 768.
  view.u.buf = {uint32_t(texture.buffer_offset),
                uint32_t(texture.buffer_size == WHOLE_BUFFER ? rest : std::min(rest, texture.buffer_size))};
  return true;
}

bool set_image_level(st_context& st, const gl_image_unit& unit, pipe_image_view& view) {
  gl_texture_object& texture = *unit.texture;
  // The resource is read only after the preparing call, and a missing one fails even if that call
  // succeeded.
  if (!st_prepare_texture_resource(*st.ctx, texture) || !texture.driver_resource) return false;
  const pipe_resource& resource = *(view.resource = texture.driver_resource);
  // Level and layer of the unit count from the start of the texture view, so a view that begins at
  // level 2 makes unit level 1 level 3 of the resource.
  const unsigned level = texture.view_min_level + unit.level;
  const unsigned first = texture.view_min_layer + unit.effective_layer;
  // A layered 3D image has as many layers as the level has slices: depth 32 at level 2 gives 8.
  // Immutable textures are limited to the layers of their view, with at least one.
  const unsigned layers = !unit.layered                        ? 1
                          : resource.target == PIPE_TEXTURE_3D ? minify(resource.depth0, level)
                          : texture.immutable                  ? std::max<unsigned>(texture.view_num_layers, 1)
                                                               : resource.array_size;
  // The last layer is inclusive: three layers from layer 4 are 4 to 6. The final field marks a
  // single-layer binding.
  view.u.tex = {uint16_t(first), uint16_t(first + layers - 1), uint16_t(level), !unit.layered};
  return true;
}

// OpenGL ES 1 and 2 keep the switch-over point of c = 0.5 that OpenGL ES 3 drops.
bool uses_half_level_switch_over(const gl_context& ctx) { return ctx.is_es1() || (ctx.is_es() && ctx.version < 30); }

}  // namespace

// Starts from a copy of the sampler's prepared driver state and adjusts what also depends on the
// texture, the unit or the context; the sampler itself is not changed. Wrap modes must be final
// before the border test at the end, and the base format before the comparison and the border
// colour.
pipe_sampler_state st_convert_sampler(const st_context& st, const gl_texture_object& texture,
                                      const sampler_attrib& sampler, const sampling_mode& mode) {
  pipe_sampler_state state = sampler.driver_template;
  const gl_texture_image* image = texture.base_image();
  // Without a base image the texture counts as RGBA, which turns depth comparison off and leaves
  // the border colour with four components.
  GLenum base_format = image ? image->base_format : GL_RGBA;
  // Reading the stencil half makes this a stencil texture, so the comparison below is disabled and
  // the border colour is treated as an integer.
  if (base_format == GL_DEPTH_STENCIL && texture.stencil_sampling) base_format = GL_STENCIL_INDEX;

  // Integer texels cannot be blended, so filters drop to nearest. A linear mip filter becomes
  // nearest too, but a mip filter of none stays none.
  if (texture.is_integer_format || (texture.is_float && st.ctx->consts.force_float32_tex_nearest)) {
    state.min_img_filter = state.mag_img_filter = PIPE_TEX_FILTER_NEAREST;
    if (state.min_mip_filter == PIPE_TEX_MIPFILTER_LINEAR) state.min_mip_filter = PIPE_TEX_MIPFILTER_NEAREST;
  }
  // Rectangle textures are addressed in texels, unless the shader has been lowered to scale the
  // coordinates itself.
  state.unnormalized_coords = texture.target == GL_TEXTURE_RECTANGLE && !st.lower_rect_tex;
  // Seamless filtering applies if either the sampler or the context asks for it. On cube maps the
  // wrap modes then have no effect, so fixing them makes states equal and also lets the border
  // colour be cleared below.
  state.seamless_cube_map |= mode.seamless_cube_map;
  if (state.seamless_cube_map && is_cube_map_texture_target(texture.target))
    state.wrap_s = state.wrap_t = state.wrap_r = PIPE_TEX_WRAP_CLAMP_TO_EDGE;
  // The unit's bias adds to the one already in the sampler's template.
  state.lod_bias += mode.lod_bias;
  state.api_half_level_switch_over = uses_half_level_switch_over(*st.ctx);
  state.compare_mode = sampler.compare_mode == GL_COMPARE_REF_TO_TEXTURE &&
                       (base_format == GL_DEPTH_COMPONENT || base_format == GL_DEPTH_STENCIL);

  // A colour that cannot be seen would only tell equal states apart.
  if (reaches_border(state.wrap_s) || reaches_border(state.wrap_t) || reaches_border(state.wrap_r))
    convert_border_color(st, texture, sampler, mode, base_format, state);
  else
    state.border_color = {};
  return state;
}

bool st_program_is_glsl130(const gl_program& program) { return program.glsl_version >= 130; }

// Gives null when the unit has no texture or its storage cannot be prepared. Buffer textures leave
// early, since they have no levels to prepare and use no sampler.
ref<pipe_sampler_view> st_get_unit_sampler_view(st_context& st, unsigned unit_index, bool glsl130, bool texel_fetch) {
  const gl_texture_unit& unit = st.ctx->texture.units[unit_index];
  gl_texture_object* texture = unit.current.get();
  if (!texture) return nullptr;
  if (texture->target == GL_TEXTURE_BUFFER) return st_get_buffer_sampler_view(st, *texture);
  if (!st_prepare_texture_resource(*st.ctx, *texture) || !texture->driver_resource) return nullptr;
  // The image behind an external texture can be changed outside GL, so the driver is told before
  // the view is made.
  if (texture->target == GL_TEXTURE_EXTERNAL_OES && st.screen->resource_changed)
    st.screen->resource_changed(st.screen, texture->driver_resource.get());
  // Texel fetches decode sRGB whatever the sampler says.
  return st_get_texture_sampler_view(st, *texture, effective_sampler(unit, *texture), glsl130, texel_fetch);
}

// Empty for a unit without a texture and for buffer textures, which are fetched without filtering
// or wrapping and so need no sampler state.
std::optional<pipe_sampler_state> st_convert_sampler_from_unit(const st_context& st, unsigned unit_index,
                                                               bool glsl130) {
  const texture_state& texturing = st.ctx->texture;
  const gl_texture_unit& unit = texturing.units[unit_index];
  if (!unit.current || unit.current->target == GL_TEXTURE_BUFFER) return std::nullopt;
  // Here the sampler's sRGB decode setting is ignored, so a border colour that depends on the
  // view's format is worked out for the decoding one.
  return st_convert_sampler(st, *unit.current, effective_sampler(unit, *unit.current),
                            {.seamless_cube_map = texturing.seamless_cube_map || texturing.always_seamless_cube_map,
                             .ignore_srgb_decode = true,
                             .glsl130 = glsl130,
                             .lod_bias = unit.lod_bias_quantized});
}

// The pointers in states lead into this object's own storage, so they are good only while it
// lives.
program_samplers::program_samplers(st_context& st, const gl_program& program) {
  for (unsigned sampler : set_bits(program.samplers_used)) {
    const std::optional<pipe_sampler_state> state =
        st_convert_sampler_from_unit(st, program.sampler_units[sampler], st_program_is_glsl130(program));
    // A sampler without a state keeps its slot, so the later ones do not move down.
    if (!state) continue;
    storage[sampler] = *state;
    states[sampler] = &storage[sampler];
  }
  // All planes of a texture are sampled alike, so an extra plane points at the state of its first
  // plane instead of holding a copy.
  count = for_each_extra_plane(st, program, [&](unsigned sampler, unsigned slot, pipe_resource&, pipe_format) {
    states[slot] = states[sampler];
  });
}

void st_update_samplers(st_context& st, gl_shader_stage stage, gl_program& program) {
  if (!program.samplers_used) return;
  const program_samplers samplers(st, program);
  // Spans the whole count, gaps included. The states are local to this function, so the span is
  // valid only for the duration of the call.
  st.cso->bind_sampler_states(stage, {samplers.states.data(), samplers.count});
}

// Overwrites the caller's array completely, dropping references it held before, and returns how
// many leading entries matter. Entries below that count can still be null.
unsigned st_get_sampler_views(st_context& st, const gl_program& program,
                              std::span<ref<pipe_sampler_view>, PIPE_MAX_SAMPLERS> views) {
  std::ranges::fill(views, nullptr);
  for (unsigned sampler : set_bits(program.samplers_used)) views[sampler] = view_for_sampler(st, program, sampler);
  return for_each_extra_plane(st, program, [&](unsigned, unsigned slot, pipe_resource& plane, pipe_format format) {
    // Adopting takes over the reference that comes with the new view; taking another would leak
    // it.
    views[slot] = ref<pipe_sampler_view>::adopt(
        st.pipe->create_sampler_view(st.pipe, &plane, util_sampler_view_template(plane, format)));
  });
}

void st_update_sampler_views(st_context& st, gl_shader_stage stage, gl_program& program) {
  std::array<ref<pipe_sampler_view>, PIPE_MAX_SAMPLERS> views;
  const unsigned count = st_get_sampler_views(st, program, views);
  // Stores the new count and fetches the old one in one step, to work out below which slots to
  // clear.
  const unsigned bound = std::exchange(st.bound.stages[stage].num_sampler_views, count);
  if (!count && !bound) return;
  std::array<pipe_sampler_view*, PIPE_MAX_SAMPLERS> given;
  // Plain pointers for the driver call; the references in views keep the objects alive until it
  // returns.
  std::ranges::transform(views, given.begin(), &ref<pipe_sampler_view>::get);
  // The last argument is the number of trailing slots to unbind: going from 5 views to 3 gives 2,
  // going from 2 to 3 gives 0.
  st.pipe->set_sampler_views(st.pipe, stage, 0, {given.data(), count}, bound - std::min(bound, count));
}

// Two kinds of access are kept apart: what the image unit was bound with, and what the shader's
// declaration allows.
pipe_image_view st_convert_image(st_context& st, const gl_image_unit& unit, uint32_t access) {
  pipe_image_view view{.format = unit.actual_format,
                       .access = unit.access == GL_WRITE_ONLY   ? PIPE_IMAGE_ACCESS_WRITE
                                 : unit.access == GL_READ_WRITE ? PIPE_IMAGE_ACCESS_READ_WRITE
                                                                : PIPE_IMAGE_ACCESS_READ,
                       .shader_access = translate_shader_access(access)};
  const bool has_storage = unit.texture->target == GL_TEXTURE_BUFFER ? set_image_buffer(*unit.texture, view)
                                                                     : set_image_level(st, unit, view);
  // A view filled only in part is replaced by an empty one, which also lets go of its resource.
  return has_storage ? view : pipe_image_view{};
}

bool is_image_unit_valid(gl_context& ctx, const gl_image_unit& unit) {
  gl_texture_object* texture = unit.texture.get();
  if (!texture) return false;
  // Completeness is worked out lazily, so it is tested here if neither flag is set yet.
  if (!texture->base_complete && !texture->mipmap_complete)
    installed_object_hooks._vorl_test_texobj_completeness(ctx, *texture);
  if (unit.level < texture->base_level || unit.level > texture->derived_max_level) return false;
  // The base level needs only itself to be complete; any other level needs the whole mipmap chain.
  if (!(unit.level == texture->base_level ? texture->base_complete : texture->mipmap_complete)) return false;
  // The cast turns a negative layer into a huge number, so one comparison rejects both ends.
  if (texture_target_is_layered(texture->target) &&
      unsigned(unit.effective_layer) >= texture_layer_count(*texture, unit.level))
    return false;

  pipe_format format;
  if (texture->target == GL_TEXTURE_BUFFER) {
    format = texture->buffer_pixel_format;
  } else {
    const bool is_cube = texture->target == GL_TEXTURE_CUBE_MAP;
    // The faces of a cube map are separate images, so for this target the layer picks the face.
    // Both indices are checked before the lookup.
    if (unit.level >= MAX_TEXTURE_LEVELS || (is_cube && unsigned(unit.effective_layer) >= NUM_CUBE_FACES)) return false;
    const gl_texture_image* image = texture->image(is_cube ? unit.effective_layer : 0, unit.level);
    if (!image || image->border || image->num_samples > ctx.consts.max_image_samples) return false;
    format = image_format_code(image->internal_format);
  }
  if (format == PIPE_FORMAT_NONE) return false;

  // By size, formats match if their texels take equally many bytes: RGBA8 and R32F, at 4 each, may
  // alias. By class, the image classes must match. Other types add no condition.
  switch (texture->image_format_compatibility_type) {
    case GL_IMAGE_FORMAT_COMPATIBILITY_BY_SIZE: return format_get_bytes(format) == format_get_bytes(unit.actual_format);
    case GL_IMAGE_FORMAT_COMPATIBILITY_BY_CLASS:
      return image_class_of_code(format) == image_class_of_code(unit.actual_format);
    default: return true;
  }
}

pipe_image_view st_convert_image_from_unit(st_context& st, unsigned index, uint32_t access) {
  const gl_image_unit& unit = st.ctx->image_units[index];
  return is_image_unit_valid(*st.ctx, unit) ? st_convert_image(st, unit, access) : pipe_image_view{};
}

// Slot i is the program's own image number, which image_units maps to a unit. Invalid units still
// take their slot with an empty view, and slots beyond the new count that were bound before are
// cleared.
void st_bind_images(st_context& st, gl_shader_stage stage, gl_program& program) {
  std::array<pipe_image_view, MAX_IMAGE_UNIFORMS> views;
  const unsigned count = program.info.num_images;
  for (unsigned i = 0; i < count; ++i)
    views[i] = st_convert_image_from_unit(st, program.linked.image_units[i], program.linked.image_access[i]);
  const unsigned bound = std::exchange(st.bound.stages[stage].num_images, count);
  if (count || bound)
    st.pipe->set_shader_images(st.pipe, stage, 0, {views.data(), count}, bound - std::min(bound, count));
}

}  // namespace brelind
