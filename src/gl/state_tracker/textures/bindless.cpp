// The driver's handles of bindless textures and images. A handle is made from a view and a sampler state, so the
// texture's resource has to be whole first.

#include "gl/state_tracker/bindless.h"

#include "gl/formats/image_formats.h"
#include "gl/records/shaders/image_state.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/sampler_view.h"
#include "gl/state_tracker/texture.h"

namespace brelind {

GLuint64 st_create_texture_handle(st_context& st, const texture_state& texturing, gl_texture_object& texture,
                                  const sampler_attrib& sampler) {
  if (!st.pipe->create_texture_handle || !st_prepare_texture_resource(*st.ctx, texture)) return 0;

  const bool buffer = texture.target == GL_TEXTURE_BUFFER;
  const ref<pipe_sampler_view> view =
      buffer ? st_get_buffer_sampler_view(st, texture) : st_get_texture_sampler_view(st, texture, sampler, true, true);
  if (!view) return 0;

  const pipe_sampler_state state =
      buffer
          ? pipe_sampler_state{}
          : st_convert_sampler(st, texture, sampler,
                               {.seamless_cube_map = texturing.seamless_cube_map || texturing.always_seamless_cube_map,
                                .ignore_srgb_decode = true,
                                .glsl130 = true});
  return st.pipe->create_texture_handle(st.pipe, view.get(), state);
}

GLuint64 st_create_image_handle(st_context& st, const image_handle_object& image) {
  if (!st.pipe->create_image_handle || !st_prepare_texture_resource(*st.ctx, *image.texture)) return 0;

  const gl_image_unit unit = {.texture = ref<gl_texture_object>(image.texture),
                              .level = image.level,
                              .layered = image.layered,
                              .layer = image.layer,
                              .effective_layer = image.layered ? 0 : image.layer,
                              .access = GL_READ_WRITE,
                              .format = GLenum16(image.format),
                              .actual_format = image_format_code(image.format)};
  const pipe_image_view view = st_convert_image(st, unit, 0);
  if (!view.resource) return 0;
  return st.pipe->create_image_handle(st.pipe, view);
}

}  // namespace brelind
