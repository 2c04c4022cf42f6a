// The driver's handles of bindless textures and images. A handle is made from a view and a sampler state, so the
// texture's resource has to be whole first.

#include "gl/state_tracker/bindless.h"

#include <cstring>

#include "compiler/program/gl_program.h"
#include "gl/records/context/context.h"

#include "gl/formats/image_formats.h"
#include "gl/records/shaders/image_state.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/sampler_view.h"
#include "gl/state_tracker/texture.h"

namespace brelind {
namespace {

// A handle is read as the first two words of the uniform's slot.
void write_handle(constant_value* slot, uint64_t handle) {
  if (slot) std::memcpy(slot, &handle, sizeof handle);
}

uint64_t texture_handle_of_unit(st_context& st, const gl_program& program, unsigned unit) {
  const bool glsl130 = program.glsl_version >= 130;
  const ref<pipe_sampler_view> view = st_get_unit_sampler_view(st, unit, glsl130, false);
  if (!view) return 0;
  const pipe_sampler_state state = st_convert_sampler_from_unit(st, unit, glsl130).value_or(pipe_sampler_state{});
  return st.pipe->create_texture_handle(st.pipe, view.get(), state);
}

uint64_t image_handle_of_unit(st_context& st, unsigned unit, uint32_t access) {
  const pipe_image_view view = st_convert_image_from_unit(st, unit, access);
  return view.resource ? st.pipe->create_image_handle(st.pipe, view) : 0;
}

}  // namespace

void st_bound_handles::add_texture(pipe_context& pipe, uint64_t handle) {
  if (pipe.make_texture_handle_resident) pipe.make_texture_handle_resident(&pipe, handle, true);
  pipe_ = &pipe;
  textures_.push_back(handle);
}

void st_bound_handles::add_image(pipe_context& pipe, uint64_t handle) {
  if (pipe.make_image_handle_resident) pipe.make_image_handle_resident(&pipe, handle, GL_READ_WRITE, true);
  pipe_ = &pipe;
  images_.push_back(handle);
}

void st_bound_handles::release() {
  for (uint64_t handle : textures_) {
    if (pipe_->make_texture_handle_resident) pipe_->make_texture_handle_resident(pipe_, handle, false);
    if (pipe_->delete_texture_handle) pipe_->delete_texture_handle(pipe_, handle);
  }
  for (uint64_t handle : images_) {
    if (pipe_->make_image_handle_resident) pipe_->make_image_handle_resident(pipe_, handle, GL_READ_WRITE, false);
    if (pipe_->delete_image_handle) pipe_->delete_image_handle(pipe_, handle);
  }
  textures_.clear();
  images_.clear();
}

void st_make_bound_handles_resident(st_context& st, gl_shader_stage stage, gl_program& program) {
  st_bound_handles& handles = st.bound_handles[stage];
  handles.release();
  pipe_context& pipe = *st.pipe;
  linked_stage_resources& linked = program.linked;
  if (linked.has_bound_bindless_sampler && pipe.create_texture_handle)
    for (const bindless_sampler& sampler : linked.bindless_samplers)
      if (const uint64_t handle = sampler.bound ? texture_handle_of_unit(st, program, sampler.unit) : 0) {
        handles.add_texture(pipe, handle);
        write_handle(sampler.data, handle);
      }
  if (linked.has_bound_bindless_image && pipe.create_image_handle)
    for (const bindless_image& image : linked.bindless_images)
      if (const uint64_t handle = image.bound ? image_handle_of_unit(st, image.unit, image.access) : 0) {
        handles.add_image(pipe, handle);
        write_handle(image.data, handle);
      }
}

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
