/*
 * Makes handles for textures and images, finds them again when an application passes them back,
 * and tracks which are resident. The handles live in tables of the shared state under one mutex,
 * and textures and samplers list pointers to their own entries. Residency is kept per context and
 * holds references to the objects. A get command reuses a matching handle or has the driver create
 * one, and make_resident then records it and tells the driver. Deletion has two stages:
 * residencies end first, since their references would keep the objects alive, and the handles go
 * when the objects are destroyed.
 */
#include "gl/records/textures/bindless.h"

#include "gl/formats/image_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/textures/bindless_commands.h"
#include "gl/main/textures/sampler_object_commands.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/bindless.h"
#include "pipe/interface/context.h"

namespace brelind {
namespace {

enum class handle_kind : bool { texture, image };

// Images need the shader image extension as well as bindless textures. The error is recorded here,
// so callers just return on false.
bool check_support(gl_context& ctx, handle_kind kind, const char* caller) {
  return (ctx.has(gl_extension::ARB_bindless_texture) &&
          (kind == handle_kind::texture || ctx.has(gl_extension::ARB_shader_image_load_store))) ||
         refuse(ctx, GL_INVALID_OPERATION, "%s(unsupported)", caller);
}

// Black or white, and transparent or opaque.
bool is_sampler_border_color_valid(const sampler_attrib& sampler) {
  // Compares bit patterns, once with integer 1 and once with 1.0f as "one". A mixture fails both:
  // red, green and blue of integer 1 with an alpha of 1.0f is refused.
  const auto [r, g, b, a] = sampler.driver_template.border_color.ui;
  const auto fits = [&](uint32_t one) { return r == g && g == b && (r == 0 || r == one) && (a == 0 || a == one); };
  return fits(1) || fits(std::bit_cast<uint32_t>(1.0f));
}

// Null means that an error has been recorded. The returned reference keeps the texture alive while
// the caller works on it.
ref<gl_texture_object> find_texture(gl_context& ctx, handle_kind kind, GLuint name, const char* caller) {
  if (!check_support(ctx, kind, caller)) return nullptr;
  ref<gl_texture_object> texture = lookup_texture(ctx, name);
  if (!texture) gl_record_error(ctx, GL_INVALID_VALUE, "%s(texture)", caller);
  return texture;
}

bool check_complete(gl_context& ctx, gl_texture_object& texture, const sampler_attrib& sampler, const char* caller) {
  return is_texture_complete(ctx, texture, sampler) ||
         refuse(ctx, GL_INVALID_OPERATION, "%s(incomplete texture)", caller);
}

// The flag is set with the first handle and lets the functions below skip textures that never had
// one. A buffer texture passes it on to the buffer that holds its data.
void freeze(gl_texture_object& texture) {
  texture.handle_allocated = true;
  if (texture.buffer_object) texture.buffer_object->handle_allocated = true;
}

// A null `sampler` stands for the texture's own sampling state, and it is also the key under which
// that handle is found again. The result is 0 after an error.
GLuint64 get_texture_handle(gl_context& ctx, gl_texture_object& texture, gl_sampler_object* sampler,
                            const char* caller) {
  const sampler_attrib& attrib = sampler ? sampler->attrib : texture.sampler;
  if (!check_complete(ctx, texture, attrib, caller)) return 0;
  if (!is_sampler_border_color_valid(attrib))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(invalid border color)", caller);

  shared_handles& handles = ctx.shared->handles;
  // Held from the search to the insertion, so that two contexts sharing the texture cannot both
  // miss and create two handles for the same pair.
  const std::lock_guard lock(handles.mutex);
  for (const texture_handle_object* existing : texture.texture_handles)
    if (existing->sampler == sampler) return existing->handle;

  const GLuint64 handle = st_create_texture_handle(*ctx.st, ctx.texture, texture, attrib);
  if (!handle) return refuse(ctx, GL_OUT_OF_MEMORY, "glGetTexture*HandleARB()");
  // The lists of the texture and the sampler keep the address of this table entry, so it must stay
  // where it is until delete_texture_handles removes it from both.
  texture_handle_object& object = handles.textures[handle] = {handle, &texture, sampler};
  texture.texture_handles.push_back(&object);
  freeze(texture);
  if (sampler) {
    sampler->handles.push_back(&object);
    sampler->handle_allocated = true;
  }
  return handle;
}

// `image` arrives with a handle of 0 and is completed here. Its other fields together identify the
// handle: a second request with equal level, layering, layer and format gets the first one's.
GLuint64 get_image_handle(gl_context& ctx, image_handle_object image) {
  gl_texture_object& texture = *image.texture;
  shared_handles& handles = ctx.shared->handles;
  const std::lock_guard lock(handles.mutex);
  for (const image_handle_object* other : texture.image_handles)
    if (other->level == image.level && other->layered == image.layered && other->layer == image.layer &&
        other->format == image.format)
      return other->handle;

  image.handle = st_create_image_handle(*ctx.st, image);
  if (!image.handle) return refuse(ctx, GL_OUT_OF_MEMORY, "glGetImageHandleARB()");
  // The handle must be filled in before this copy, because deletion and the search above read it
  // from the table entry.
  texture.image_handles.push_back(&(handles.images[image.handle] = image));
  freeze(texture);
  return image.handle;
}

// The tables are made on first use, even when that is only a query. They belong to the context, so
// a handle can be resident in one context and not in another that shares it.
auto& resident_table(gl_context& ctx, handle_kind kind) {
  if (!ctx.bindless) ctx.bindless = std::make_unique<resident_handles>();
  return kind == handle_kind::texture ? ctx.bindless->textures : ctx.bindless->images;
}

// What the handle keeps alive while it is resident. It has no texture after an error.
resident_handles::residency find_handle(gl_context& ctx, handle_kind kind, GLuint64 handle, const char* caller) {
  if (!check_support(ctx, kind, caller)) return {};
  shared_handles& handles = ctx.shared->handles;
  const std::lock_guard lock(handles.mutex);
  // The references are taken under the lock, before another thread can remove the entry. A handle
  // made without a sampler gives a null one.
  if (kind == handle_kind::texture) {
    if (const auto found = handles.textures.find(handle); found != handles.textures.end())
      return {ref(found->second.texture), ref(found->second.sampler)};
  } else if (const auto found = handles.images.find(handle); found != handles.images.end()) {
    return {ref(found->second.texture), nullptr};
  }
  gl_record_error(ctx, GL_INVALID_OPERATION, "%s(handle)", caller);
  return {};
}

// A driver whose handles work while they exist needs no word of residency.
void tell_driver(gl_context& ctx, handle_kind kind, GLuint64 handle, uint32_t access, bool resident) {
  pipe_context& pipe = *ctx.pipe;
  if (kind == handle_kind::texture ? !pipe.make_texture_handle_resident : !pipe.make_image_handle_resident) return;
  // Work already queued goes out before the driver's residency changes under it.
  flush_vertices(ctx);
  if (kind == handle_kind::texture)
    pipe.make_texture_handle_resident(&pipe, handle, resident);
  else
    pipe.make_image_handle_resident(&pipe, handle, access, resident);
}

// False when it was not resident.
bool end_residency(gl_context& ctx, handle_kind kind, GLuint64 handle) {
  // The extracted entry holds its references until the return, so the driver hears of the change
  // while the texture and sampler still exist. Dropping them afterwards can destroy either object.
  const auto entry = resident_table(ctx, kind).extract(handle);
  if (entry) tell_driver(ctx, kind, handle, PIPE_IMAGE_ACCESS_READ, false);
  return bool(entry);
}

// `access` matters for images alone; textures pass 0.
void make_resident(handle_kind kind, GLuint64 handle, uint32_t access, const char* caller) {
  gl_context& ctx = current_context();
  const resident_handles::residency objects = find_handle(ctx, kind, handle, caller);
  if (!objects.texture) return;
  // An existing entry is left as it was, and the driver is not told a second time.
  if (!resident_table(ctx, kind).emplace(handle, objects).second)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(already resident)", caller);
  tell_driver(ctx, kind, handle, access, true);
}

// An unknown handle is reported by find_handle, and the short circuit then prevents a second error
// for the same call.
void make_non_resident(handle_kind kind, GLuint64 handle, const char* caller) {
  gl_context& ctx = current_context();
  if (find_handle(ctx, kind, handle, caller).texture && !end_residency(ctx, kind, handle))
    gl_record_error(ctx, GL_INVALID_OPERATION, "%s(not resident)", caller);
}

// An unknown handle is an error here too, not merely a false result.
bool is_resident(handle_kind kind, GLuint64 handle, const char* caller) {
  gl_context& ctx = current_context();
  return find_handle(ctx, kind, handle, caller).texture && resident_table(ctx, kind).contains(handle);
}

// Takes the handles out of `list`, which is that of their texture or of their sampler.
void delete_texture_handles(gl_context& ctx, std::vector<texture_handle_object*>& list) {
  // Objects without handles get by without the lock.
  if (list.empty()) return;
  const std::lock_guard lock(ctx.shared->handles.mutex);
  // `list` is itself one of the two lists erased from below. Emptying it first keeps the loop on
  // its own copy, so those erasures cannot disturb it.
  for (texture_handle_object* object : std::exchange(list, {})) {
    std::erase(object->texture->texture_handles, object);
    if (object->sampler) std::erase(object->sampler->handles, object);
    ctx.pipe->delete_texture_handle(ctx.pipe, object->handle);
    // The key is copied because `object` lies inside the entry that this destroys.
    ctx.shared->handles.textures.erase(GLuint64{object->handle});
  }
}

}  // namespace

// Ends residency in `ctx` only. The caller needs its own reference to the texture, or the last
// residency to end would destroy it in the middle of the loops.
void make_texture_handles_non_resident(gl_context& ctx, gl_texture_object& texture) {
  if (!texture.handle_allocated) return;
  // A sampler destroyed below locks this mutex again from the same thread, so the code relies on a
  // mutex that allows it.
  const std::lock_guard lock(ctx.shared->handles.mutex);
  // Ending a residency can destroy a sampler, and so change the list.
  std::vector<GLuint64> texture_handles;
  for (const texture_handle_object* object : texture.texture_handles) texture_handles.push_back(object->handle);
  for (const GLuint64 handle : texture_handles) end_residency(ctx, handle_kind::texture, handle);
  // An image residency holds no sampler, so this list can be walked directly.
  for (const image_handle_object* object : texture.image_handles)
    end_residency(ctx, handle_kind::image, object->handle);
}

// Texture handles must also leave the lists of their samplers, which may outlive the texture.
// Image handles are listed by the texture alone, so emptying that list is enough.
void delete_texture_object_handles(gl_context& ctx, gl_texture_object& texture) {
  if (!texture.handle_allocated) return;
  const std::lock_guard lock(ctx.shared->handles.mutex);
  delete_texture_handles(ctx, texture.texture_handles);
  for (const image_handle_object* object : std::exchange(texture.image_handles, {})) {
    ctx.pipe->delete_image_handle(ctx.pipe, object->handle);
    ctx.shared->handles.images.erase(GLuint64{object->handle});
  }
}

// The textures live on and keep their other handles; only those made with this sampler disappear.
void delete_sampler_object_handles(gl_context& ctx, gl_sampler_object& sampler) {
  delete_texture_handles(ctx, sampler.handles);
}

template <validation V>
GLuint64 glGetTextureHandleARB(GLuint name) {
  gl_context& ctx = current_context();
  const ref<gl_texture_object> texture = find_texture(ctx, handle_kind::texture, name, __func__);
  return texture ? get_texture_handle(ctx, *texture, nullptr, __func__) : 0;
}

template <validation V>
GLuint64 glGetTextureSamplerHandleARB(GLuint texture_name, GLuint sampler_name) {
  gl_context& ctx = current_context();
  const ref<gl_texture_object> texture = find_texture(ctx, handle_kind::texture, texture_name, __func__);
  if (!texture) return 0;
  const ref<gl_sampler_object> sampler = lookup_sampler(ctx, sampler_name);
  // Looked up after the texture, so when both names are bad it is the texture that is reported.
  if (!sampler) return refuse(ctx, GL_INVALID_VALUE, "%s(sampler)", __func__);
  return get_texture_handle(ctx, *texture, sampler.get(), __func__);
}

template <validation V>
GLuint64 glGetImageHandleARB(GLuint name, GLint level, GLboolean layered, GLint layer, GLenum format) {
  gl_context& ctx = current_context();
  const ref<gl_texture_object> texture = find_texture(ctx, handle_kind::image, name, __func__);
  if (!texture) return 0;
  // The checks run in a fixed order, and the first to fail decides the error.
  if (level < 0 || level >= max_texture_levels(ctx, texture->target))
    return refuse(ctx, GL_INVALID_VALUE, "%s(level)", __func__);
  // The cast turns a negative layer into a huge one, so a single comparison covers both ends. With
  // a layer count of 0, layer 0 is still accepted.
  if (!layered && unsigned(layer) >= std::max(texture_layer_count(*texture, level), 1u))
    return refuse(ctx, GL_INVALID_VALUE, "%s(layer)", __func__);
  if (!is_image_format_supported(ctx, format)) return refuse(ctx, GL_INVALID_VALUE, "%s(format)", __func__);
  if (!check_complete(ctx, *texture, texture->sampler, __func__)) return 0;
  if (layered && !texture_target_is_layered(texture->target))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(not layered)", __func__);
  // The layer of a layered image is stored as 0, so requests with layers 3 and 5 share one handle.
  return get_image_handle(ctx, {0, texture.get(), level, layered != GL_FALSE, layered ? 0 : layer, format});
}

template <validation V>
void glMakeTextureHandleResidentARB(GLuint64 handle) {
  make_resident(handle_kind::texture, handle, 0, __func__);
}

template <validation V>
void glMakeImageHandleResidentARB(GLuint64 handle, GLenum access) {
  gl_context& ctx = current_context();
  // Checked ahead of the access, so that a context without support gets GL_INVALID_OPERATION
  // whatever the access is.
  if (!check_support(ctx, handle_kind::image, __func__)) return;
  if (access != GL_READ_ONLY && access != GL_WRITE_ONLY && access != GL_READ_WRITE)
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(access)", __func__);
  // GL_READ_WRITE passes both tests and gives both bits; each of the other two gives one.
  make_resident(
      handle_kind::image, handle,
      (access != GL_WRITE_ONLY ? PIPE_IMAGE_ACCESS_READ : 0u) | (access != GL_READ_ONLY ? PIPE_IMAGE_ACCESS_WRITE : 0u),
      __func__);
}

template <validation V>
void glMakeTextureHandleNonResidentARB(GLuint64 handle) {
  make_non_resident(handle_kind::texture, handle, __func__);
}

template <validation V>
void glMakeImageHandleNonResidentARB(GLuint64 handle) {
  make_non_resident(handle_kind::image, handle, __func__);
}

template <validation V>
GLboolean glIsTextureHandleResidentARB(GLuint64 handle) {
  return is_resident(handle_kind::texture, handle, __func__);
}

template <validation V>
GLboolean glIsImageHandleResidentARB(GLuint64 handle) {
  return is_resident(handle_kind::image, handle, __func__);
}

}  // namespace brelind
