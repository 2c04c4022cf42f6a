/*
 * Runs the VDPAU interop commands on one vdpau_state per context, which glVDPAUInitNV makes and
 * without which the other commands here record an error. Registration turns texture names into a
 * record that holds references to the textures, and returns a handle that later calls look up
 * again. A surface then moves between the registered and the mapped state, and both moves let go
 * of its textures' level-0 storage. Commands that take a list check the whole list before they
 * change the first surface. Texture fields are read and changed under the texture lock, held in
 * short scopes.
 */
#include "gl/main/interop/vdpau.h"

#include <span>

#include "gl/glapi/commands.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/main/textures/texture_storage.h"
#include "gl/records/context/context.h"
#include "gl/records/textures/texture_image.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/texture.h"

namespace brelind {
namespace {

using enum gl_extension;

// The interop state, or null after recording GL_INVALID_OPERATION when glVDPAUInitNV has not run.
vdpau_state* initialised(gl_context& ctx, const char* caller) {
  // The result of gl_refuse becomes a null pointer here and false in check_surfaces, so callers
  // need only test it; the error is already recorded.
  if (!ctx.vdpau) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s", caller);
  return ctx.vdpau.get();
}

// Handles are looked up as keys and never turned back into pointers, so a stale or invented one
// gives null instead of a bad access.
vdpau_surface* find_surface(vdpau_state& state, GLvdpauSurfaceNV handle) {
  const auto found = state.surfaces.find(handle);
  return found == state.surfaces.end() ? nullptr : found->second.get();
}

// A video surface fills all four slots and an output surface only the first, so loops go through
// this span and do not meet the empty references of an output surface.
std::span<ref<gl_texture_object>> textures_of(vdpau_surface& surface) {
  return std::span(surface.textures).first(surface.texture_count());
}

// The storage of each texture's level-0 image is let go; with `create`, an image is made where there is none.
void release_level_zero(gl_context& ctx, vdpau_surface& surface, bool create) {
  // The lock is taken anew for each texture, so other contexts may get in between two textures of
  // one surface.
  for (ref<gl_texture_object>& texture : textures_of(surface)) {
    texture_lock lock(ctx);
    gl_texture_image* image = select_tex_image(*texture, surface.target, 0);
    // Mapping passes `create`, so that every texture has a level-0 image afterwards; unmapping and
    // teardown have nothing to do where the image is missing.
    if (!image && create) image = &get_or_create_tex_image(*texture, surface.target, 0);
    if (image) st_free_texture_image_buffer(ctx, *image);
  }
}

// Shared by both register commands, which have already checked that there are four names or one.
// Returns 0 after recording an error; otherwise the state owns the new record.
GLvdpauSurfaceNV register_vdpau_surface(gl_context& ctx, bool output, const void* vdp_surface, GLenum target,
                                        std::span<const GLuint> names) {
  constexpr const char* caller = "VDPAURegisterSurfaceNV";
  vdpau_state* state = initialised(ctx, caller);
  if (!state) return 0;
  // Rectangle textures count as a valid target only where the context has the extension; any other
  // target is GL_INVALID_ENUM.
  if (target != GL_TEXTURE_2D && !(target == GL_TEXTURE_RECTANGLE && ctx.extensions[ARB_texture_rectangle]))
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s", caller), 0;
  auto surface = std::make_unique<vdpau_surface>();
  surface->vdp_surface = vdp_surface;
  surface->output = output;
  surface->target = target;
  // A refused registration leaves the textures taken before the refused one as they were.
  const auto refuse = [&](unsigned taken) {
    // `taken` is the index of the refused name, so exactly the slots filled before it are reset:
    // if the third of four names fails, i is 2 and textures 0 and 1 become mutable again.
    texture_lock lock(ctx);
    for (unsigned i = 0; i < taken; ++i) surface->textures[i]->immutable = false;
    return GLvdpauSurfaceNV(0);
  };
  for (unsigned i = 0; i < names.size(); ++i) {
    // A generated name that was never bound takes the surface's target.
    const ref<gl_texture_object> texture = lookup_texture(ctx, names[i]);
    if (!texture) {
      gl_record_error(ctx, GL_INVALID_OPERATION, "%s(texture)", caller);
      return refuse(i);
    }
    // The outcome is carried out of the locked block in these two flags, because refuse takes the
    // texture lock itself.
    bool is_immutable = false, is_other_target = false;
    {
      texture_lock lock(ctx);
      // A texture listed twice is refused on its second turn, as the first has made it immutable
      // by then.
      is_immutable = texture->immutable;
      if (!is_immutable && texture->target == 0) set_texture_target(*texture, target);
      is_other_target = !is_immutable && texture->target != target;
      if (!is_immutable && !is_other_target) set_texture_view_state(*texture, 1);
    }
    if (is_immutable) gl_record_error(ctx, GL_INVALID_OPERATION, "%s(texture is immutable)", caller);
    if (is_other_target) gl_record_error(ctx, GL_INVALID_OPERATION, "%s(target mismatch)", caller);
    if (is_immutable || is_other_target) return refuse(i);
    // Filled only once the texture has passed, so the slots below i are valid whenever refuse(i)
    // runs.
    surface->textures[i] = texture;
  }
  // Must be read before the move below, which leaves `surface` null. Being the address of a live
  // record, the handle is never 0, which is why 0 can stand for failure.
  const auto handle = GLvdpauSurfaceNV(reinterpret_cast<intptr_t>(surface.get()));
  state->surfaces.emplace(handle, std::move(surface));
  return handle;
}

// Every handle must be registered, and mapped or not as asked; nothing is done otherwise.
bool check_surfaces(gl_context& ctx, vdpau_state& state, std::span<const GLvdpauSurfaceNV> handles, bool mapped,
                    const char* caller) {
  // With `mapped` false, a mapped surface compares true != false and is refused with
  // GL_INVALID_OPERATION; an unknown handle gives GL_INVALID_VALUE. The first bad handle ends the
  // check, so one error is recorded.
  for (GLvdpauSurfaceNV handle : handles) {
    const vdpau_surface* surface = find_surface(state, handle);
    if (!surface) return gl_refuse(ctx, GL_INVALID_VALUE, "%s", caller);
    if ((surface->state == GL_SURFACE_MAPPED_NV) != mapped) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s", caller);
  }
  return true;
}

// A null list and a count of zero or less both give an empty span, on which the map and unmap
// commands return without an error of their own.
template <class T>
std::span<const T> list_argument(const T* list, GLsizei count) {
  return list && count > 0 ? std::span(list, size_t(count)) : std::span<const T>();
}

}  // namespace

// What glVDPAUFiniNV does; also at the context's destruction.
void free_vdpau_state(gl_context& ctx) {
  // A context that never ran glVDPAUInitNV has nothing to free, and its destruction comes through
  // here too.
  if (!ctx.vdpau) return;
  for (auto& [handle, surface] : ctx.vdpau->surfaces)
    if (surface->state == GL_SURFACE_MAPPED_NV) release_level_zero(ctx, *surface, false);
  // Destroys the records along with their texture references, so the loop over mapped surfaces has
  // to come first.
  ctx.vdpau.reset();
}

void glVDPAUInitNV(const void* vdpDevice, const void* getProcAddress) {
  gl_context& ctx = current_context();
  if (!vdpDevice) return gl_record_error(ctx, GL_INVALID_VALUE, "vdpDevice");
  if (!getProcAddress) return gl_record_error(ctx, GL_INVALID_VALUE, "getProcAddress");
  // A second call is refused rather than replacing the state, which would drop the surfaces
  // registered so far.
  if (ctx.vdpau) return gl_record_error(ctx, GL_INVALID_OPERATION, "VDPAUInitNV");
  ctx.vdpau = std::make_unique<vdpau_state>(vdpDevice, getProcAddress);
}

void glVDPAUFiniNV() {
  gl_context& ctx = current_context();
  if (initialised(ctx, "VDPAUFiniNV")) free_vdpau_state(ctx);
}

GLvdpauSurfaceNV glVDPAURegisterVideoSurfaceNV(const void* vdpSurface, GLenum target, GLsizei numTextureNames,
                                               const GLuint* textureNames) {
  gl_context& ctx = current_context();
  // The signed count is compared as unsigned, so -1 becomes 4294967295 and is refused like any
  // count other than 4. The span made below therefore has exactly four names.
  if (numTextureNames != vdpau_surface::video_textures || !textureNames)
    return gl_record_error(ctx, GL_INVALID_VALUE, "VDPAURegisterVideoSurfaceNV"), 0;
  return register_vdpau_surface(ctx, false, vdpSurface, target, std::span(textureNames, numTextureNames));
}

GLvdpauSurfaceNV glVDPAURegisterOutputSurfaceNV(const void* vdpSurface, GLenum target, GLsizei numTextureNames,
                                                const GLuint* textureNames) {
  gl_context& ctx = current_context();
  if (numTextureNames != vdpau_surface::output_textures || !textureNames)
    return gl_record_error(ctx, GL_INVALID_VALUE, "VDPAURegisterOutputSurfaceNV"), 0;
  return register_vdpau_surface(ctx, true, vdpSurface, target, std::span(textureNames, numTextureNames));
}

// Before glVDPAUInitNV this records an error besides returning false. For 0 it returns false, as
// no record has that handle.
GLboolean glVDPAUIsSurfaceNV(GLvdpauSurfaceNV surface) {
  gl_context& ctx = current_context();
  vdpau_state* state = initialised(ctx, "VDPAUIsSurfaceNV");
  return state && find_surface(*state, surface);
}

void glVDPAUUnregisterSurfaceNV(GLvdpauSurfaceNV surface) {
  gl_context& ctx = current_context();
  vdpau_state* state = initialised(ctx, "VDPAUUnregisterSurfaceNV");
  // Handle 0 is ignored without an error, but only once the state is known to exist.
  if (!state || surface == 0) return;
  vdpau_surface* found = find_surface(*state, surface);
  if (!found) return gl_record_error(ctx, GL_INVALID_VALUE, "VDPAUUnregisterSurfaceNV");
  {
    texture_lock lock(ctx);
    for (ref<gl_texture_object>& texture : textures_of(*found)) texture->immutable = false;
  }
  // Destroys the record that `found` points to, so the textures had to be made mutable before
  // this.
  state->surfaces.erase(surface);
}

void glVDPAUGetSurfaceivNV(GLvdpauSurfaceNV surface, GLenum pname, GLsizei count, GLsizei* length, GLint* values) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "VDPAUGetSurfaceivNV";
  vdpau_state* state = initialised(ctx, caller);
  if (!state) return;
  const vdpau_surface* found = find_surface(*state, surface);
  if (!found) return gl_record_error(ctx, GL_INVALID_VALUE, "%s", caller);
  if (pname != GL_SURFACE_STATE_NV) return gl_record_error(ctx, GL_INVALID_ENUM, "%s", caller);
  // One value is written, so room for one is enough; `length` may be null.
  if (count < 1 || !values) return gl_record_error(ctx, GL_INVALID_VALUE, "%s", caller);
  values[0] = GLint(found->state);
  if (length) *length = 1;
}

void glVDPAUSurfaceAccessNV(GLvdpauSurfaceNV surface, GLenum access) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "VDPAUSurfaceAccessNV";
  vdpau_state* state = initialised(ctx, caller);
  if (!state) return;
  vdpau_surface* found = find_surface(*state, surface);
  if (!found || (access != GL_READ_ONLY && access != GL_WRITE_ONLY && access != GL_READ_WRITE))
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s", caller);
  // The access can change only while the surface is not mapped.
  if (found->state == GL_SURFACE_MAPPED_NV) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s", caller);
  found->access = access;
}

void glVDPAUMapSurfacesNV(GLsizei numSurfaces, const GLvdpauSurfaceNV* surfaces) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "VDPAUMapSurfacesNV";
  vdpau_state* state = initialised(ctx, caller);
  const std::span handles = list_argument(surfaces, numSurfaces);
  // The check ends before the first surface changes, so a bad handle anywhere in the list leaves
  // all of them as they were. A handle listed twice passes, and is simply worked on twice.
  if (!state || handles.empty() || !check_surfaces(ctx, *state, handles, false, caller)) return;
  for (GLvdpauSurfaceNV handle : handles) {
    vdpau_surface& surface = *find_surface(*state, handle);
    release_level_zero(ctx, surface, true);
    surface.state = GL_SURFACE_MAPPED_NV;
  }
}

void glVDPAUUnmapSurfacesNV(GLsizei numSurface, const GLvdpauSurfaceNV* surfaces) {
  gl_context& ctx = current_context();
  constexpr const char* caller = "VDPAUUnmapSurfacesNV";
  vdpau_state* state = initialised(ctx, caller);
  const std::span handles = list_argument(surfaces, numSurface);
  if (!state || handles.empty() || !check_surfaces(ctx, *state, handles, true, caller)) return;
  for (GLvdpauSurfaceNV handle : handles) {
    // Dereferenced without a test because check_surfaces has found every handle, and nothing in
    // this loop removes one.
    vdpau_surface& surface = *find_surface(*state, handle);
    release_level_zero(ctx, surface, false);
    surface.state = GL_SURFACE_REGISTERED_NV;
  }
}

}  // namespace brelind
