// Making texture objects, giving them a target, testing whether they can be sampled, and releasing them.
// The record itself, and what the state tracker reads of it, is in gl/records/textures/texture_object.h.
#pragma once

#include "gl/records/textures/texture_object.h"
#include "util/memory/ref.h"

namespace brelind {

// `target` may be 0.
ref<gl_texture_object> new_texture_object(const gl_context& ctx, GLuint name, GLenum target);
// Gives an object that has no target its target, and the sampler defaults that go with it.
void set_texture_target(gl_texture_object& texture, GLenum target);
// Through `ctx`, which need not be the current one while it is torn down: the last reference frees what the driver
// holds for the texture, and destroys it.
void release(gl_context& ctx, ref<gl_texture_object> held);

// Whether it can be sampled with these parameters. Repeats the completeness test when the flags say no.
bool is_texture_complete(const gl_context& ctx, gl_texture_object& texture, const sampler_attrib& sampler);
bool cube_level_complete(const gl_texture_object& texture, int level);
inline bool cube_texture_complete(const gl_texture_object& texture) {
  return cube_level_complete(texture, texture.base_level);
}

// The opaque black texture that is sampled in place of an incomplete one. Needs the texture lock.
gl_texture_object& get_fallback_texture(gl_context& ctx, gl_texture_index index, fallback_kind kind);

void update_texture_object_swizzle(const gl_context& ctx, gl_texture_object& texture);
void _vorl_test_texobj_completeness(const gl_context& ctx, gl_texture_object& texture);

}  // namespace brelind
