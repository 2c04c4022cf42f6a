// Renderbuffers as the commands see them: looking them up with an error, the formats they may have, and their
// storage. The record, and what the state tracker calls on it, is in gl/records/framebuffers/renderbuffer.h.
#pragma once

#include "gl/records/framebuffers/renderbuffer.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct pipe_context;

// Null, after recording an error, for 0, for a free name and for one that has only been generated. The reference is
// taken under the table's lock, so that another context deleting the name cannot free the renderbuffer meanwhile.
ref<gl_renderbuffer> lookup_renderbuffer_err(gl_context& ctx, GLuint name, const char* caller);

// The base format of an internal format that this context's renderbuffers may have; else 0.
GLenum base_fbo_format(const gl_context& ctx, GLenum internal_format);

// For a query of a channel's size: 0 if the base format lacks it, whatever is stored.
GLint renderbuffer_channel_bits(const gl_renderbuffer& renderbuffer, GLenum pname);

// Replaces the storage, with at least the sample counts that the renderbuffer has. False when memory has run out;
// if the driver has no such format, the result is true and the format PIPE_FORMAT_NONE.
bool alloc_renderbuffer_storage(gl_context& ctx, gl_renderbuffer& renderbuffer, GLenum internal_format, unsigned width,
                                unsigned height);

// Destroys the surfaces that the context made for renderbuffers that may outlive it; called before it goes.
void release_surfaces_made_by(pipe_context& pipe);

// Makes `surface` one of this context's that suits the resource, the attached layers and GL_FRAMEBUFFER_SRGB.
void update_renderbuffer_surface(gl_context& ctx, gl_renderbuffer& renderbuffer);

// Each surface goes through the context that made it, so no context need be current.
void release_renderbuffer_surfaces(gl_renderbuffer& renderbuffer);

// `access` is GL_MAP_*_BIT. With `flip_y`, rows are counted from the other end.
mapped_renderbuffer map_renderbuffer(gl_context& ctx, gl_renderbuffer& renderbuffer, unsigned x, unsigned y,
                                     unsigned width, unsigned height, GLbitfield access, bool flip_y);
void unmap_renderbuffer(gl_context& ctx, gl_renderbuffer& renderbuffer);

}  // namespace brelind
