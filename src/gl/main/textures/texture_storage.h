// Immutable storage, for glTexStorage* and for the commands that place it in a memory object,
// and the views that share it.
#pragma once

#include "gl/records/textures/texture_image.h"

namespace brelind {

struct gl_texture_object;

bool _vorl_is_legal_tex_storage_target(const gl_context& ctx, unsigned dims, GLenum target);
bool is_legal_tex_storage_format(const gl_context& ctx, GLenum internal_format);

// The caller has applied the two tests above; all further ones are made here. `dsa` is for the messages.
void texture_storage_memory(gl_context& ctx, unsigned dims, gl_texture_object& texture, GLenum target, GLsizei levels,
                            GLenum internal_format, texture_size size, storage_placement placement, bool dsa);

// Makes every test itself. Without `texture`, it is the one bound to `target`.
void texture_storage_ms_memory(gl_context& ctx, unsigned dims, gl_texture_object* texture, GLenum target,
                               GLsizei samples, GLenum internal_format, texture_size size, bool fixed_sample_locations,
                               storage_placement placement, const char* caller);

// False after recording an error.
bool texture_storage_sparse_check(gl_context& ctx, const gl_texture_object& texture, pipe_format format, GLsizei levels,
                                  texture_size size, const char* caller);

// Makes the texture immutable, and a view of all of its own storage.
void set_texture_view_state(gl_texture_object& texture, int levels);

// 0 for a format that is compatible with no other.
GLenum lookup_view_class(const gl_context& ctx, GLenum internal_format);
bool texture_view_formats_compatible(const gl_context& ctx, GLenum a, GLenum b);

}  // namespace brelind
