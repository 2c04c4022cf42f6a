// The ways in which a command names its texture: by binding, by name, or as EXT_direct_state_access does.
// Those that take a `caller` record an error when they return null. A texture found by name comes with a reference
// taken under the table's lock, since another context may delete the name while the command works on it.
#pragma once

#include <cstdint>

#include "gl/glapi/validation.h"
#include "gl/records/textures/texture_state.h"
#include "khronos/gl.h"
#include "util/memory/ref.h"

namespace brelind {

// Null, after recording an error, for a name that has only been generated, as for one that is free.
ref<gl_texture_object> lookup_texture_err(gl_context& ctx, GLuint name, const char* caller);

// Makes the object of a name and puts it in the share group's table, which the caller has locked. Null when memory
// runs out.
ref<gl_texture_object> insert_new_texture(const gl_context& ctx, GLuint name, GLenum target);

// Refuses cube faces and GL_TEXTURE_BUFFER.
gl_texture_object* get_texobj_by_target_and_texunit(gl_context& ctx, GLenum target, GLuint unit, bool allow_proxy,
                                                    const char* caller);

// The object that glBindTexture would bind: made, or given its target, if need be.
ref<gl_texture_object> lookup_or_create_texture(gl_context& ctx, GLenum target, GLuint name, const char* caller,
                                                validation form = validation::on);

// The same for glTexture*EXT, whose target may also be a cube face or, with name 0, a proxy.
ref<gl_texture_object> lookup_texture_ext_dsa(gl_context& ctx, GLenum target, GLuint name, const char* caller);

// The texture that a command works on, so that one body serves all the ways of naming it.
struct texture_operand {
  // False after an error, which is the lookup's or, when the target is not `legal` for the command, is recorded here
  // under `name`, by default the caller's.
  bool accept_target(bool legal, const char* message = "%s(target=%s)", const char* name = nullptr) const;

  gl_context& ctx;
  ref<gl_texture_object> texture;
  GLenum target;  // as given, which may be a face or a proxy; for a name alone, that of the texture
  const char* caller;
  enum naming : uint8_t { binding, name, name_and_target, unit_and_target } named_by;
  bool checked = true;  // false in the no-error forms
};

// In the order of texture_operand::naming. The first leaves it to accept_target to report a bad target.
texture_operand bound_texture(GLenum target, const char* caller, validation form = validation::on);
texture_operand named_texture(GLuint name, const char* caller, validation form = validation::on);
texture_operand ext_texture(GLuint name, GLenum target, const char* caller);
texture_operand unit_texture(GLenum texunit, GLenum target, const char* caller, bool allow_proxy = false);

}  // namespace brelind
