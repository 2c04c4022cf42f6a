// The ways in which a command names its texture: by binding, by name, or as EXT_direct_state_access does.
// Those that take a `caller` record an error when they return null.
#pragma once

#include "gl/glapi/validation.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct gl_texture_object;

// The object of a generated name has no target until the name is bound. To lookup_texture_err it does not exist.
gl_texture_object* lookup_texture(gl_context& ctx, GLuint name);
gl_texture_object* lookup_texture_err(gl_context& ctx, GLuint name, const char* caller);

// What is bound on the active unit, or the proxy object. Takes cube faces. Null for a target that the context lacks.
gl_texture_object* _vorl_get_current_tex_object(gl_context& ctx, GLenum target);

// Refuses cube faces and GL_TEXTURE_BUFFER.
gl_texture_object* get_texobj_by_target_and_texunit(gl_context& ctx, GLenum target, GLuint unit, bool allow_proxy,
                                                    const char* caller);

// The object that glBindTexture would bind: made, or given its target, if need be.
gl_texture_object* lookup_or_create_texture(gl_context& ctx, GLenum target, GLuint name, const char* caller,
                                            validation form = validation::on);

// For glTexture*EXT and glMultiTex*EXT, whose target may also be a cube face.
gl_texture_object* lookup_texture_ext_dsa(gl_context& ctx, GLenum target, GLuint name, const char* caller);
gl_texture_object* lookup_multi_texture(gl_context& ctx, GLenum texunit, GLenum target, bool allow_proxy,
                                        const char* caller);

// For glTexture*, in either form.
template <validation V>
gl_texture_object* lookup_named_texture(gl_context& ctx, GLuint name, const char* caller) {
  return V == validation::on ? lookup_texture_err(ctx, name, caller) : lookup_texture(ctx, name);
}

}  // namespace brelind
