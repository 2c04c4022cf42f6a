// Mipmap generation: which textures can have it, the levels that it makes, and the box filter that fills them when the
// driver cannot. `target` is a face for a cube map. The texture lock is held.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct gl_texture_object;

bool is_legal_mipmap_target(const gl_context& ctx, GLenum target);
bool is_mipmap_format_ok(const gl_context& ctx, GLenum internal_format);

// Defines and allocates the levels after `base_level`, on every face.
void prepare_mipmap_levels(gl_context& ctx, gl_texture_object& texture, int base_level, int last_level);

// On the CPU.
void generate_mipmap(gl_context& ctx, GLenum target, gl_texture_object& texture);

// Call after the texels of a level have changed, for the sake of GL_GENERATE_MIPMAP.
void regenerate_automatic_mipmaps(gl_context& ctx, GLenum target, gl_texture_object& texture, int level);

}  // namespace brelind
