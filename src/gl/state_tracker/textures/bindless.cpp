// The driver's handles of bindless textures and images. A handle is made from a view and a sampler state, so the
// texture's resource has to be whole first.

#include "gl/state_tracker/bindless.h"

#include <algorithm>
#include <cstring>

#include "compiler/program/gl_program.h"
#include "gl/formats/image_formats.h"
#include "gl/records/context/context.h"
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

// Gives 0 when the unit has no view. When the unit's sampler converts to nothing, a
// default-initialised state takes its place, so the view still gets a handle.
uint64_t texture_handle_of_unit(st_context& st, st_bound_handles& handles, const gl_program& program, unsigned unit) {
  const bool glsl130 = st_program_is_glsl130(program);
  const ref<pipe_sampler_view> view = st_get_unit_sampler_view(st, unit, glsl130, false);
  if (!view) return 0;
  const pipe_sampler_state state = st_convert_sampler_from_unit(st, unit, glsl130).value_or(pipe_sampler_state{});
  return handles.texture(*st.pipe, view, state);
}

// A view without a resource gives 0 and is not passed on, so same_image_view can read the target
// of the views it compares.
uint64_t image_handle_of_unit(st_context& st, st_bound_handles& handles, unsigned unit, uint32_t access) {
  const pipe_image_view view = st_convert_image_from_unit(st, unit, access);
  return view.resource ? handles.image(*st.pipe, view) : 0;
}

// The state has no padding, so its bytes are its value.
bool same_sampler_state(const pipe_sampler_state& a, const pipe_sampler_state& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The union is compared by the member in use: offset and size for a buffer, layers and level for
// anything else. The resources are already known to be equal by then, so the target of `a` decides
// for both.
bool same_image_view(const pipe_image_view& a, const pipe_image_view& b) {
  if (a.resource != b.resource || a.format != b.format || a.access != b.access || a.shader_access != b.shader_access)
    return false;
  if (a.resource->target == PIPE_BUFFER) return a.u.buf.offset == b.u.buf.offset && a.u.buf.size == b.u.buf.size;
  return a.u.tex.first_layer == b.u.tex.first_layer && a.u.tex.last_layer == b.u.tex.last_layer &&
         a.u.tex.level == b.u.tex.level && a.u.tex.single_layer_view == b.u.tex.single_layer_view;
}

// Moves the first of `from` that `matches` to the end of `to`; false when there is none.
template <typename Entry, typename Matches>
bool take_matching(std::vector<Entry>& from, std::vector<Entry>& to, Matches matches) {
  // An entry leaves `from` when it is taken, so it cannot be taken twice in one pass, and the
  // later release of `from` does not reach it. Two uniforms with an equal view and state therefore
  // hold two entries, and on the next pass each finds one of them.
  const auto found = std::ranges::find_if(from, matches);
  if (found == from.end()) return false;
  to.push_back(std::move(*found));
  from.erase(found);
  return true;
}

// A buffer texture is viewed straight from its buffer; any other texture gathers its levels into one resource first.
bool prepare_viewed_resource(st_context& st, gl_texture_object& texture) {
  return texture.target == GL_TEXTURE_BUFFER || st_prepare_texture_resource(*st.ctx, texture);
}

}  // namespace

// Starts a pass: the handles of the last one become candidates for reuse, and the current lists
// start empty. The old lists are released before the swap, as their entries would otherwise land
// in the current ones. If the last pass held A and B and this one asks only for A, A moves back
// and finish releases B.
void st_bound_handles::begin() {
  release(old_textures_, old_images_);
  std::swap(textures_, old_textures_);
  std::swap(images_, old_images_);
}

uint64_t st_bound_handles::texture(pipe_context& pipe, const ref<pipe_sampler_view>& view,
                                   const pipe_sampler_state& state) {
  // Held handles are looked up only if they were made on this same context. A hit has just been
  // moved to the end of textures_, which is why back() is the entry found, and it needs no driver
  // call because it is still resident.
  if (pipe_ == &pipe && take_matching(old_textures_, textures_, [&](const texture_handle& held) {
        return held.view == view && same_sampler_state(held.state, state);
      }))
    return textures_.back().handle;
  const uint64_t handle = pipe.create_texture_handle(&pipe, view.get(), state);
  // A failed creation returns before anything is recorded, so the lists hold no zero handle.
  if (!handle) return 0;
  if (pipe.make_texture_handle_resident) pipe.make_texture_handle_resident(&pipe, handle, true);
  // release reaches the driver through pipe_, so it is set before the entry goes into the list.
  pipe_ = &pipe;
  textures_.push_back({handle, view, state});
  return handle;
}

uint64_t st_bound_handles::image(pipe_context& pipe, const pipe_image_view& view) {
  if (pipe_ == &pipe &&
      take_matching(old_images_, images_, [&](const image_handle& held) { return same_image_view(held.view, view); }))
    return images_.back().handle;
  const uint64_t handle = pipe.create_image_handle(&pipe, view);
  if (!handle) return 0;
  // Residency is asked for with read and write access whatever the access of the view, and release
  // names the same access when it ends it.
  if (pipe.make_image_handle_resident) pipe.make_image_handle_resident(&pipe, handle, GL_READ_WRITE, true);
  pipe_ = &pipe;
  images_.push_back({handle, view});
  return handle;
}

// Whatever is still in the old lists was not asked for in this pass.
void st_bound_handles::finish() { release(old_textures_, old_images_); }

void st_bound_handles::release() {
  release(old_textures_, old_images_);
  release(textures_, images_);
}

// Residency ends before the handle is deleted, and a driver may lack either hook. With both lists
// empty pipe_ is not read, so this can run before the first handle is made.
void st_bound_handles::release(std::vector<texture_handle>& textures, std::vector<image_handle>& images) {
  for (const texture_handle& held : textures) {
    if (pipe_->make_texture_handle_resident) pipe_->make_texture_handle_resident(pipe_, held.handle, false);
    if (pipe_->delete_texture_handle) pipe_->delete_texture_handle(pipe_, held.handle);
  }
  for (const image_handle& held : images) {
    if (pipe_->make_image_handle_resident) pipe_->make_image_handle_resident(pipe_, held.handle, GL_READ_WRITE, false);
    if (pipe_->delete_image_handle) pipe_->delete_image_handle(pipe_, held.handle);
  }
  textures.clear();
  images.clear();
}

void st_make_bound_handles_resident(st_context& st, gl_shader_stage stage, gl_program& program) {
  st_bound_handles& handles = st.bound_handles[stage];
  linked_stage_resources& linked = program.linked;
  // Most programs bind no handle, and a constants upload at every draw then costs nothing here.
  if (!linked.has_bound_bindless_sampler && !linked.has_bound_bindless_image && handles.empty()) return;
  // A program with no bound handle still gets here while older handles are held, and the pass then
  // only releases them. A uniform that is unbound, or whose handle comes back as 0, is skipped and
  // its slot keeps what it had.
  handles.begin();
  pipe_context& pipe = *st.pipe;
  if (linked.has_bound_bindless_sampler && pipe.create_texture_handle)
    for (const bindless_sampler& sampler : linked.bindless_samplers)
      if (const uint64_t handle = sampler.bound ? texture_handle_of_unit(st, handles, program, sampler.unit) : 0)
        write_handle(sampler.data, handle);
  if (linked.has_bound_bindless_image && pipe.create_image_handle)
    for (const bindless_image& image : linked.bindless_images)
      if (const uint64_t handle = image.bound ? image_handle_of_unit(st, handles, image.unit, image.access) : 0)
        write_handle(image.data, handle);
  handles.finish();
}

// The handle goes to the caller without being entered in st_bound_handles, so the passes above
// neither reuse it nor release it.
GLuint64 st_create_texture_handle(st_context& st, const texture_state& texturing, gl_texture_object& texture,
                                  const sampler_attrib& sampler) {
  // The hook is tested first, so nothing is prepared for a driver that has none.
  if (!st.pipe->create_texture_handle || !prepare_viewed_resource(st, texture)) return 0;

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
  if (!st.pipe->create_image_handle || !prepare_viewed_resource(st, *image.texture)) return 0;

  // A temporary unit describes the image in the form that st_convert_image takes. For `layer` 3,
  // effective_layer is 3 when the image is not layered and 0 when it is.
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
