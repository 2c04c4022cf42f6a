// The calls that the records and the state tracker make into what GL's commands define for buffers, textures and
// renderbuffers, which lie above them: the release of a buffer's mappings and of a texture's last reference, image
// definitions and completeness, which follow GL's rules for formats, the framebuffers that render to a texture, mipmap
// generation on the CPU, the defaults of internal-format queries, and renderbuffer surfaces. gl/main defines the
// table.
#pragma once

#include "gl/records/textures/internal_format_answer.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_buffer_object;
struct gl_context;
struct gl_renderbuffer;
struct gl_texture_image;
struct gl_texture_object;
struct image_definition;

struct object_hooks {
  // Unmaps every range of the buffer that is mapped, before the buffer is destroyed.
  void (*unmap_all_buffer_mappings)(gl_context& ctx, gl_buffer_object& buffer);
  // Gives up a reference to the texture; the last one frees its handles, sampler views and images.
  void (*release_texture)(gl_context& ctx, ref<gl_texture_object> held);

  // Sets the texture's completeness flags and what follows from its base image.
  void (*_vorl_test_texobj_completeness)(const gl_context& ctx, gl_texture_object& texture);
  // Recomputes the texture's swizzles from its base image.
  void (*update_texture_object_swizzle)(const gl_context& ctx, gl_texture_object& texture);

  // Defines the image, leaving its storage alone.
  void (*init_teximage_fields)(const gl_context& ctx, gl_texture_image& image, const image_definition& definition);
  // Releases the storage of all the texture's images but `keep`, which may be null, and leaves them undefined.
  void (*clear_other_texture_images)(gl_context& ctx, gl_texture_object& texture, const gl_texture_image* keep);
  // The framebuffers that the image is attached to pick up its new storage.
  void (*notify_render_targets)(gl_context& ctx, gl_texture_object& texture, int level, unsigned face);

  // Defines and allocates the levels after `base_level` on every face, and fills them on the CPU.
  void (*prepare_mipmap_levels)(gl_context& ctx, gl_texture_object& texture, int base_level, int last_level);
  void (*generate_mipmap)(gl_context& ctx, GLenum target, gl_texture_object& texture);

  // The answer to a property that the driver has nothing to say about.
  void (*query_internal_format_default)(const gl_context& ctx, GLenum internal_format, GLenum pname,
                                        internal_format_answer& answer);

  // The read framebuffer's renderbuffer that pixels of a GL format come from.
  gl_renderbuffer* (*get_read_renderbuffer_for_format)(const gl_context& ctx, GLenum format);
  void (*update_renderbuffer_surface)(gl_context& ctx, gl_renderbuffer& renderbuffer);
  void (*release_renderbuffer_surfaces)(gl_renderbuffer& renderbuffer);
};

extern const object_hooks installed_object_hooks;

}  // namespace brelind
