/*
 * Gives renderbuffers their storage, which is either plain memory or a driver resource with
 * surfaces to render through. Allocation picks a driver format and sample count, creates the
 * resource and then has update_renderbuffer_surface make the surface. That function keeps one
 * linear and one sRGB surface per renderbuffer, remakes one only when it no longer fits, and
 * points the renderbuffer at the one in use. Mapping goes through it first, so that it reads the
 * right level and layer. A registry under one lock records which context made which surfaces, so
 * that release_surfaces_made_by can drop them before that context is destroyed.
 */
#include "gl/records/framebuffers/renderbuffer.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/main/buffers/storage.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/format.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Which renderbuffers hold surfaces that each context made. A context destroys those before it goes, so a surface's
// own context is there whenever its last reference is dropped, whichever context is current then, if any. One lock
// serves every context, since a renderbuffer that contexts share may be let go on any of their threads.
class surface_holders {
 public:
  // Replaces the slot's surface with one that `ctx` has just made, or with none.
  void replace(gl_renderbuffer& renderbuffer, ref<pipe_surface>& slot, pipe_surface* made) {
    const std::lock_guard lock(mutex_);
    release_locked(renderbuffer, slot);
    slot = ref<pipe_surface>::adopt(made);
    // The set has one entry for a renderbuffer even when both of its surfaces come from the same
    // context, which is why release_locked looks at the other slot before it erases the entry. A
    // surface that could not be made leaves the slot empty and is not recorded.
    if (made) holders_[made->context].insert(&renderbuffer);
  }

  void release(gl_renderbuffer& renderbuffer) {
    const std::lock_guard lock(mutex_);
    // This is a plain pointer to what one of the two slots holds, so it must not outlive them.
    renderbuffer.surface = nullptr;
    release_locked(renderbuffer, renderbuffer.surface_linear);
    release_locked(renderbuffer, renderbuffer.surface_srgb);
  }

  void release_made_by(pipe_context& pipe) {
    const std::lock_guard lock(mutex_);
    const auto found = holders_.find(&pipe);
    if (found == holders_.end()) return;
    // The context's whole entry is taken out first, so the slots below are reset directly. Going
    // through release_locked would search for and edit an entry that is already gone.
    const std::unordered_set<gl_renderbuffer*> renderbuffers = std::move(found->second);
    holders_.erase(found);
    for (gl_renderbuffer* renderbuffer : renderbuffers)
      for (ref<pipe_surface>* slot : {&renderbuffer->surface_linear, &renderbuffer->surface_srgb}) {
        // A renderbuffer that contexts share can hold a linear surface from one and an sRGB
        // surface from another. Only those of the departing context are dropped.
        if (!*slot || (*slot)->context != &pipe) continue;
        if (renderbuffer->surface == slot->get()) renderbuffer->surface = nullptr;
        slot->reset();
      }
  }

 private:
  // The caller must hold mutex_, which is not recursive. For that reason the public methods call
  // this function and not one another.
  void release_locked(gl_renderbuffer& renderbuffer, ref<pipe_surface>& slot) {
    if (!slot) return;
    // The maker is read while the surface is still held, since the slot is empty after the reset.
    pipe_context* maker = slot->context;
    if (renderbuffer.surface == slot.get()) renderbuffer.surface = nullptr;
    slot.reset();
    const pipe_surface* other =
        (&slot == &renderbuffer.surface_linear ? renderbuffer.surface_srgb : renderbuffer.surface_linear).get();
    // If context A made both surfaces, letting go of the linear one keeps A's entry for this
    // renderbuffer, and letting go of the sRGB one then removes it.
    if (other && other->context == maker) return;
    const auto found = holders_.find(maker);
    if (found == holders_.end()) return;
    found->second.erase(&renderbuffer);
    if (found->second.empty()) holders_.erase(found);
  }

  std::mutex mutex_;
  // Maps a context to the renderbuffers that hold at least one surface it made. Neither pointer
  // owns anything, so a renderbuffer has to be released here before its memory goes, or
  // release_made_by would follow a dangling pointer.
  std::unordered_map<pipe_context*, std::unordered_set<gl_renderbuffer*>> holders_;
};

// Never destroyed: a frontend may let its last renderbuffers go while the program's static objects are destroyed.
// Nor allocated: the first to ask may be the destructor of a renderbuffer that was made as memory ran out.
surface_holders& holders() {
  alignas(surface_holders) static std::byte storage[sizeof(surface_holders)];
  // A static local is initialized once even when several threads arrive together, and a reference
  // has no destructor to run at exit.
  static surface_holders& instance = *new (storage) surface_holders;
  return instance;
}

bool alloc_software_storage(gl_context& ctx, gl_renderbuffer& renderbuffer, GLenum internal_format) {
  renderbuffer.data.reset();
  // This format is set without asking the driver, as the pixels lie in ordinary memory.
  renderbuffer.format = internal_format == GL_RGBA16_SNORM ? PIPE_FORMAT_R16G16B16A16_SNORM
                                                           : st_choose_renderbuffer_format(ctx, internal_format, 0, 0);
  // Having no format counts as success with no data. False is kept for running out of memory,
  // which callers report as GL_OUT_OF_MEMORY.
  if (renderbuffer.format == PIPE_FORMAT_NONE) return true;
  const size_t size = format_image_size(renderbuffer.format, renderbuffer.width, renderbuffer.height, 1);
  // The parentheses zero the memory, and nothrow turns a failure into a null pointer instead of an
  // exception. A size of 0 still asks for an array, whose pointer is not null, so an empty image
  // is no failure.
  renderbuffer.data.reset(new (std::nothrow) std::byte[size]());
  return renderbuffer.data != nullptr;
}

// Raises the renderbuffer's sample counts to the lowest with which the driver has the format.
pipe_format choose_format_and_samples(gl_context& ctx, gl_renderbuffer& renderbuffer, GLenum internal_format) {
  if (renderbuffer.num_samples == 0) return st_choose_renderbuffer_format(ctx, internal_format, 0, 0);

  const context_constants& limits = ctx.consts;
  const bool advanced = ctx.extensions[gl_extension::AMD_framebuffer_multisample_advanced];
  const bool is_color = !is_depth_or_stencil_format_enum(internal_format);
  // Only colour formats can store fewer samples than they cover. For the others the loops below
  // keep both counts equal.
  const bool separate_counts = advanced && is_color;
  const unsigned max_storage = !advanced  ? limits.max_samples
                               : is_color ? limits.max_color_framebuffer_storage_samples
                                          : limits.max_depth_stencil_framebuffer_samples;
  // To the driver, one sample means that there is no multisampling.
  const unsigned least = renderbuffer.num_samples == 1 && limits.max_samples > 1 ? 2 : 1;
  const unsigned first_samples = std::max<unsigned>(renderbuffer.num_samples, least);
  const unsigned first_storage =
      separate_counts ? std::max<unsigned>(renderbuffer.num_storage_samples, least) : first_samples;

  // Asked for 3 samples without separate counts, this tries 3 and 3, then 4 and 4, up to the
  // limit. With separate counts and a request of 8 samples stored as 2, it tries each sample count
  // from 8 up with 2 stored, and only then 3 stored. The sample count starts no lower than the
  // storage count.
  for (unsigned storage = first_storage; storage <= max_storage; ++storage) {
    const unsigned max_samples = separate_counts ? limits.max_color_framebuffer_samples : storage;
    for (unsigned samples = std::max(first_samples, storage); samples <= max_samples; ++samples) {
      const pipe_format format = st_choose_renderbuffer_format(ctx, internal_format, samples, storage);
      if (format == PIPE_FORMAT_NONE) continue;
      // The counts found replace those asked for, so queries and resource_template see what the
      // driver really uses.
      renderbuffer.num_samples = samples;
      renderbuffer.num_storage_samples = storage;
      return format;
    }
  }
  return PIPE_FORMAT_NONE;
}

pipe_resource resource_template(const gl_context& ctx, const gl_renderbuffer& renderbuffer) {
  pipe_resource templ{};
  templ.target = ctx.st->internal_target;
  templ.format = renderbuffer.format;
  templ.width0 = renderbuffer.width;
  templ.height0 = renderbuffer.height;
  templ.depth0 = templ.array_size = 1;
  templ.nr_samples = renderbuffer.num_samples;
  templ.nr_storage_samples = renderbuffer.num_storage_samples;
  // A colour buffer without a name was not made by the GL naming commands and belongs to a window,
  // so it must also be displayable.
  templ.bind = format_is_depth_or_stencil(renderbuffer.format) ? PIPE_BIND_DEPTH_STENCIL
               : renderbuffer.name                             ? PIPE_BIND_RENDER_TARGET
                                                               : PIPE_BIND_RENDER_TARGET | PIPE_BIND_DISPLAY_TARGET;
  return templ;
}

// A resource may hold any part of a texture's mipmap chain, so the level is found by its size.
unsigned level_of_size(const pipe_resource& resource, const gl_renderbuffer& renderbuffer) {
  const auto matches = [&](unsigned level) {
    return minify(resource.width0, level) == renderbuffer.width &&
           (resource.target == PIPE_TEXTURE_1D_ARRAY || minify(resource.height0, level) == renderbuffer.height) &&
           (resource.target != PIPE_TEXTURE_3D || minify(resource.depth0, level) == renderbuffer.depth);
  };
  // In a 64x32 resource, a 16x8 renderbuffer fails at levels 0 (64x32) and 1 (32x16) and is found
  // at level 2. The last level is taken without a test, so a size that matches nowhere ends there.
  unsigned level = 0;
  while (level < resource.last_level && !matches(level)) ++level;
  return level;
}

// A count asked of GL_EXT_multisampled_render_to_texture is raised to the least larger count that the driver renders
// the format with, even where it offers the count asked; with none larger, the count asked stays.
unsigned supported_rtt_samples(const gl_context& ctx, const pipe_resource& resource, pipe_format format,
                               unsigned wanted) {
  if (wanted == 0 || wanted == resource.nr_samples) return wanted;
  // The search starts above the count asked: for 2 it tries 3, then 4, and returns 4 if that is
  // the first the driver accepts.
  for (unsigned samples = wanted + 1; samples <= ctx.consts.max_framebuffer_samples; ++samples)
    if (ctx.screen->is_format_supported(ctx.screen, format, resource.target, samples, samples, resource.bind))
      return samples;
  return wanted;
}

pipe_surface surface_template(const gl_context& ctx, const gl_renderbuffer& renderbuffer, bool srgb) {
  const pipe_resource& resource = *renderbuffer.texture;
  const gl_texture_object* texture = renderbuffer.tex_image ? renderbuffer.tex_image->texture : nullptr;
  const attached_layers& rtt = renderbuffer.rtt;

  pipe_surface templ{};
  const pipe_format format = texture && texture->surface_based ? texture->surface_format : resource.format;
  // A format without an sRGB counterpart falls back to its linear form even when sRGB is wanted.
  templ.format = srgb && format_to_srgb(format) ? format_to_srgb(format) : format_to_linear(format);
  templ.nr_samples = supported_rtt_samples(ctx, resource, templ.format, rtt.num_samples);
  templ.u.tex.level = level_of_size(resource, renderbuffer);

  // An image that has a resource to itself is its only face.
  const unsigned layers =
      resource.target == PIPE_TEXTURE_3D ? minify(resource.depth0, templ.u.tex.level) : resource.array_size;
  const bool is_view = texture && texture->immutable && resource.array_size > 1;
  const unsigned first = (is_view ? texture->view_min_layer : 0) + rtt.cube_face + rtt.layer;
  // An attachment that is not layered covers one layer, or num_views of them for multiview. A
  // layered one covers the view's layers, or else the whole level, where a 3D texture counts its
  // slices: depth 16 has 4 of them at level 2.
  const unsigned count = !rtt.layered ? std::max(rtt.num_views, 1u) : is_view ? texture->view_num_layers : layers;
  // Both ends are clamped to the resource. Layer 2 with 2 views out of 6 layers gives 2 to 3. Cube
  // face 3 in a resource with a single layer gives first 0 and last min(4, 1) - 1 = 0.
  templ.u.tex.first_layer = std::min(first, layers - 1);
  templ.u.tex.last_layer = std::min(first + count, layers) - 1;
  return templ;
}

bool is_made_from(const pipe_surface& surface, const pipe_surface& templ) {
  // This compares every field that surface_template fills in. A field added there has to be
  // compared here too, or a stale surface would be kept.
  return surface.format == templ.format && surface.nr_samples == templ.nr_samples &&
         surface.u.tex.level == templ.u.tex.level && surface.u.tex.first_layer == templ.u.tex.first_layer &&
         surface.u.tex.last_layer == templ.u.tex.last_layer;
}

}  // namespace

void release_renderbuffer_surfaces(gl_renderbuffer& renderbuffer) { holders().release(renderbuffer); }

void release_surfaces_made_by(pipe_context& pipe) { holders().release_made_by(pipe); }

GLint renderbuffer_channel_bits(const gl_renderbuffer& renderbuffer, GLenum pname) {
  // The base format is asked first because the driver may store more channels than were requested:
  // a GL_RGB renderbuffer kept in a format with alpha still reports 0 alpha bits.
  if (renderbuffer.format == PIPE_FORMAT_NONE || !_vorl_base_format_has_channel(renderbuffer.base_format, pname))
    return 0;
  return _vorl_get_format_bits(renderbuffer.format, pname);
}

// Returns false only when storage could not be created. A format that the driver lacks, or an
// empty size, gives true and leaves the renderbuffer without a texture.
bool alloc_renderbuffer_storage(gl_context& ctx, gl_renderbuffer& renderbuffer, GLenum internal_format, unsigned width,
                                unsigned height) {
  renderbuffer.width = width;
  renderbuffer.height = height;
  renderbuffer.defined = false;
  // A window's buffers keep their base formats, which need not be ones that this context could ask for.
  if (const GLenum base_format = base_fbo_format(ctx, internal_format)) renderbuffer.base_format = base_format;
  if (renderbuffer.software) return alloc_software_storage(ctx, renderbuffer, internal_format);

  // The surfaces view the old resource, so they are let go together with it and before new storage
  // is chosen.
  release_renderbuffer_surfaces(renderbuffer);
  renderbuffer.texture = nullptr;
  // Only the local parameter changes; the renderbuffer's own internal_format still tells the
  // application what it asked for.
  if (!ctx.extensions.srgb_rendering) internal_format = srgb_to_linear_format_enum(internal_format);
  // This can raise the sample counts, so it has to come before resource_template, which copies
  // both the format and the counts.
  renderbuffer.format = choose_format_and_samples(ctx, renderbuffer, internal_format);
  if (renderbuffer.format == PIPE_FORMAT_NONE || width == 0 || height == 0) return true;

  renderbuffer.texture =
      ref<pipe_resource>::adopt(ctx.screen->resource_create(ctx.screen, resource_template(ctx, renderbuffer)));
  // If the resource could not be created, the texture is null here, no surface is made, and the
  // line below reports the failure.
  update_renderbuffer_surface(ctx, renderbuffer);
  return renderbuffer.surface != nullptr;
}

void update_renderbuffer_surface(gl_context& ctx, gl_renderbuffer& renderbuffer) {
  // Validating a texture may have moved its image into another resource.
  if (renderbuffer.tex_image) renderbuffer.texture = renderbuffer.tex_image->resource;
  if (!renderbuffer.texture) return release_renderbuffer_surfaces(renderbuffer);

  // Each state has its own slot, so switching sRGB encoding on and off moves the pointer between
  // two surfaces instead of remaking one each time.
  const bool srgb = ctx.color.srgb_enabled && format_is_srgb(renderbuffer.format);
  const pipe_surface templ = surface_template(ctx, renderbuffer, srgb);
  ref<pipe_surface>& cached = srgb ? renderbuffer.surface_srgb : renderbuffer.surface_linear;
  if (!cached || cached->context != ctx.pipe || renderbuffer.texture.get() != cached->texture ||
      !is_made_from(*cached, templ))
    holders().replace(renderbuffer, cached, ctx.pipe->create_surface(ctx.pipe, renderbuffer.texture.get(), templ));
  // This is set after the replacement, which clears the pointer if it pointed at the old surface.
  // It becomes null if the driver could not make a new one.
  renderbuffer.surface = cached.get();
}

mapped_renderbuffer map_renderbuffer(gl_context& ctx, gl_renderbuffer& renderbuffer, unsigned x, unsigned y,
                                     unsigned width, unsigned height, GLbitfield access, bool flip_y) {
  if (renderbuffer.software) {
    if (!renderbuffer.data) return {};
    const size_t stride = format_row_stride(renderbuffer.format, renderbuffer.width);
    // With a stride of 40 and 4 bytes to a pixel, x = 3 and y = 2 start at byte 2 * 40 + 3 * 4 =
    // 92.
    std::byte* pixel = renderbuffer.data.get() + y * stride + x * format_get_bytes(renderbuffer.format);
    return {reinterpret_cast<uint8_t*>(pixel), ptrdiff_t(stride)};
  }

  update_renderbuffer_surface(ctx, renderbuffer);
  const pipe_surface* surface = renderbuffer.surface;
  if (!surface) return {};
  // The rows of a one-dimensional array are its layers, of which only one is attached.
  const unsigned rows = surface->texture->target == PIPE_TEXTURE_1D_ARRAY ? 1 : renderbuffer.height;
  // With flip_y, y counts from the other edge: for 100 rows, y = 10 and height = 20, the box
  // starts at row 100 - 10 - 20 = 70.
  const pipe_box box = box_2d(x, flip_y ? rows - y - height : y, width, height, surface->u.tex.first_layer);
  auto* data =
      static_cast<uint8_t*>(ctx.pipe->texture_map(ctx.pipe, surface->texture.get(), surface->u.tex.level,
                                                  access_flags_to_driver(access, false), box, &renderbuffer.transfer));
  if (!data) return {};
  // The stride is held in a signed type because it may be negated below.
  const ptrdiff_t stride = renderbuffer.transfer->stride;
  // A flipped mapping starts at the last row of the box and steps backwards. In the example above
  // that is stored row 89, which is row 10 counted from the other edge.
  return flip_y ? mapped_renderbuffer{data + (height - 1) * stride, -stride} : mapped_renderbuffer{data, stride};
}

void unmap_renderbuffer(gl_context& ctx, gl_renderbuffer& renderbuffer) {
  // Clearing the field makes a second unmap do nothing. Software storage sets no transfer when
  // mapped, so there is nothing to undo for it.
  if (pipe_transfer* transfer = std::exchange(renderbuffer.transfer, nullptr))
    ctx.pipe->texture_unmap(ctx.pipe, transfer);
}

void resize_framebuffer(gl_context& ctx, gl_framebuffer& framebuffer, unsigned width, unsigned height) {
  for (framebuffer_attachment& slot : framebuffer.attachments) {
    if (slot.type != GL_RENDERBUFFER) continue;
    gl_renderbuffer& renderbuffer = *slot.renderbuffer;
    // Buffers that already have the size keep their contents. One that sits in two slots, as a
    // combined depth and stencil buffer may, is allocated once, because the first pass has already
    // stored the new size. A failure is recorded and the remaining slots are still handled.
    if ((renderbuffer.width != width || renderbuffer.height != height) &&
        !alloc_renderbuffer_storage(ctx, renderbuffer, renderbuffer.internal_format, width, height))
      gl_record_error(ctx, GL_OUT_OF_MEMORY, "Resizing framebuffer");
  }
  framebuffer.width = width;
  framebuffer.height = height;
  // The draw framebuffer may be the one just resized, so its bounds are worked out after the new
  // size is stored.
  if (ctx.draw_buffer) update_draw_buffer_bounds(ctx.scissor, *ctx.draw_buffer);
  ctx.new_state |= STATE_BUFFERS;
}

}  // namespace brelind
