/*
 * Builds the views through which shaders sample a texture or a buffer texture, and keeps them on
 * the texture object, one entry for each context that has asked. The two getters fill a template
 * from the texture's format, swizzle, levels and layers, or from its byte range;
 * find_or_create_view then compares it with the calling context's view and makes a new one where
 * they differ. The release functions take views off that list again. Contexts share the list, so
 * each access here holds validate_lock, and a view that belongs to another context is handed to
 * its owner rather than dropped on the spot.
 */
#include "gl/state_tracker/sampler_view.h"

#include <mutex>
#include <vector>

#include "gl/records/buffers/buffer_object.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/textures/yuv_formats.h"
#include "util/memory/prepaid_ref.h"

namespace brelind {

namespace {

// Passed to prepaid_ref with each new view. An int32_t holds about 21 times as much, which leaves
// room for references counted beside the batch.
constexpr int32_t view_reference_batch = 100'000'000;

// The templates below leave the texture out, which the caller holds, so that making one changes no count.
bool is_view_like(const pipe_sampler_view& view, const pipe_resource& resource, const pipe_sampler_view& templ) {
  const auto traits = [](const pipe_sampler_view& v) {
    // The union `u` holds either levels and layers or a buffer range. Comparing its bits as one
    // number serves both kinds of template.
    return std::tuple(v.format, v.astc_decode_format, v.swizzle_r, v.swizzle_g, v.swizzle_b, v.swizzle_a,
                      std::bit_cast<uint64_t>(v.u));
  };
  // The resource is compared by address, so a texture that has been given new storage gets a new
  // view even if its format and swizzle stay the same.
  return view.texture == &resource && traits(view) == traits(templ);
}

pipe_sampler_view view_template(GLenum target, pipe_format format, const swizzle4& swizzle) {
  return {.format = format,
          .target = st_gl_target_to_pipe_target(target),
          .swizzle_r = format_swizzle(swizzle[0]),
          .swizzle_g = format_swizzle(swizzle[1]),
          .swizzle_b = format_swizzle(swizzle[2]),
          .swizzle_a = format_swizzle(swizzle[3])};
}

// The returned reference belongs to the caller. It is null if the driver could not make the view;
// the entry then stays in the list without one, and the next call tries again.
ref<pipe_sampler_view> find_or_create_view(st_context& st, gl_texture_object& texture, pipe_resource& resource,
                                           const pipe_sampler_view& templ) {
  const std::lock_guard lock(texture.validate_lock);
  if (!texture.sampler_views) texture.sampler_views = std::make_unique<st_view_list>();
  std::vector<st_view_list::entry>& entries = texture.sampler_views->entries;
  const auto found = std::ranges::find(entries, &st, &st_view_list::entry::owner);
  // The reference into the vector holds until the end of the function, because the lock keeps
  // other contexts from adding or erasing entries.
  st_view_list::entry& entry = found != entries.end() ? *found : entries.emplace_back(&st);
  if (!entry.view || !is_view_like(*entry.view, resource, templ)) {
    entry.view = {};
    entry.view = prepaid_ref(ref<pipe_sampler_view>::adopt(st.pipe->create_sampler_view(st.pipe, &resource, templ)),
                             view_reference_batch);
  }
  return entry.view ? entry.view.new_reference() : nullptr;
}

void set_levels_and_layers(const gl_texture_object& texture, const pipe_resource& resource, pipe_sampler_view& templ) {
  const bool is_range = texture.immutable && resource.target != PIPE_TEXTURE_3D && texture.view_num_layers;
  const int levels = texture.immutable ? texture.view_num_levels : resource.last_level + 1;
  // Levels count from the view's first one here. With view_min_level 2, view_num_levels 3,
  // base_level 1 and derived_max_level 10, last_level is clamped to 2 and the range becomes levels
  // 3 to 4 of the resource.
  const int last_level = std::clamp(texture.derived_max_level, 0, levels - 1);
  auto& range = templ.u.tex;
  range.first_level = texture.view_min_level + std::min(texture.base_level, last_level);
  range.last_level = texture.view_min_level + last_level;
  range.first_layer = texture.view_min_layer;
  // A view of 6 layers from layer 4 ends at layer 9. Without a range of its own the texture
  // reaches to the resource's last layer.
  range.last_layer = (is_range ? texture.view_min_layer + texture.view_num_layers : resource.array_size) - 1;
  // Overrides replace the range computed above and are already levels and layers of the resource,
  // so no view minimum is added. A negative value means that there is none.
  if (texture.level_override >= 0) range.first_level = range.last_level = texture.level_override;
  if (texture.layer_override >= 0 && !texture_target_is_layered(texture.target))
    range.first_layer = range.last_layer = texture.layer_override;
}

}  // namespace

pipe_format st_get_sampler_view_format(const st_context&, const gl_texture_object& texture, bool skip_srgb_decode) {
  if (!texture.driver_resource) return PIPE_FORMAT_NONE;
  const pipe_format stored = texture.driver_resource->format;
  const pipe_format format = texture.surface_based ? texture.surface_format : stored;
  if (format_is_depth_or_stencil(format)) {
    // A view reads either depth or stencil. Combined formats give depth unless the texture is set
    // to sample stencil.
    const GLenum base = texture_base_format(texture);
    return base == GL_STENCIL_INDEX || (base == GL_DEPTH_STENCIL && texture.stencil_sampling)
               ? format_stencil_only(format)
               : format;
  }
  // A surface may be announced in a YUV format that its resource does not have. If the resource
  // holds the planes combined its own format is used, else the view is of the first plane.
  if (format != stored)
    if (const yuv_format* yuv = find_yuv_format(format)) return is_combined_yuv(stored) ? stored : yuv->first_plane;
  return skip_srgb_decode ? format_to_linear(format) : format;
}

// Needs a texture with a driver_resource, which is dereferenced without a test.
ref<pipe_sampler_view> st_get_texture_sampler_view(st_context& st, gl_texture_object& texture,
                                                   const sampler_attrib& sampler, bool glsl130,
                                                   bool ignore_srgb_decode) {
  // `ignore_srgb_decode` wins over the sampler: the sampler's wish to skip decoding counts only
  // when the flag is false.
  const bool skip_decode = !ignore_srgb_decode && sampler.srgb_decode == GL_SKIP_DECODE_EXT;
  pipe_resource& resource = *texture.driver_resource;
  pipe_sampler_view templ = view_template(texture.target, st_get_sampler_view_format(st, texture, skip_decode),
                                          glsl130 ? texture.combined_swizzle_alt : texture.combined_swizzle);
  set_levels_and_layers(texture, resource, templ);
  if (texture.astc_decode_precision == GL_RGBA8) templ.astc_decode_format = PIPE_FORMAT_R8G8B8A8_UNORM;
  if (texture.astc_decode_precision == GL_RGB9_E5) templ.astc_decode_format = PIPE_FORMAT_R9G9B9E5_FLOAT;
  return find_or_create_view(st, texture, resource, templ);
}

ref<pipe_sampler_view> st_get_buffer_sampler_view(st_context& st, gl_texture_object& texture) {
  pipe_resource* buffer = texture.buffer_object ? texture.buffer_object->resource.get() : nullptr;
  if (!buffer) return nullptr;
  // Signed, so that an offset beyond the end gives a negative size and not a huge one. With a
  // buffer of 1024 bytes and an offset of 256, 768 bytes remain; a buffer_size of 512 cuts that to
  // 512.
  GLsizeiptr size = GLsizeiptr{buffer->width0} - texture.buffer_offset;
  if (texture.buffer_size != WHOLE_BUFFER) size = std::min(size, texture.buffer_size);
  if (size <= 0) return nullptr;
  pipe_sampler_view templ = view_template(GL_TEXTURE_BUFFER, texture.buffer_pixel_format, identity_swizzle);
  templ.u.buf = {uint32_t(texture.buffer_offset), uint32_t(size)};
  return find_or_create_view(st, texture, *buffer, templ);
}

// Removes just the entry of `st`; the views of other contexts stay usable.
void st_texture_release_context_sampler_views(st_context& st, gl_texture_object& texture) {
  const std::lock_guard lock(texture.validate_lock);
  st_view_list* list = texture.sampler_views.get();
  if (!list) return;
  const auto found = std::ranges::find(list->entries, &st, &st_view_list::entry::owner);
  if (found == list->entries.end()) return;
  found->view = {};
  list->entries.erase(found);
}

// Empties the list for all contexts. A view of `st` itself is released as its loop step ends,
// while the others wait with their owners, since a view has to be destroyed by the context that
// created it.
void st_texture_release_sampler_views(const st_context& st, gl_texture_object& texture) {
  const std::lock_guard lock(texture.validate_lock);
  st_view_list* list = texture.sampler_views.get();
  if (!list) return;
  for (st_view_list::entry& entry : list->entries)
    if (ref<pipe_sampler_view> view = entry.view.take(); view && entry.owner != &st)
      st_save_zombie_sampler_view(*entry.owner, std::move(view));
  list->entries.clear();
}

}  // namespace brelind
