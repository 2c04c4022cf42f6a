// Which of the driver's formats stands for a GL internal format,
// and what the driver can do with it.
#pragma once

#include "gl/records/textures/internal_format_answer.h"
#include "pipe/interface/resource.h"

namespace brelind {

struct gl_context;
struct st_context;

// Takes faces and proxies too.
pipe_texture_target st_gl_target_to_pipe_target(GLenum target);

// What a format is wanted for. Without `bind`, which has pipe_bind_flags, any format will do.
struct format_use {
  uint32_t bind;
  pipe_texture_target target = PIPE_TEXTURE_2D;
  unsigned samples = 0, storage_samples = samples;
};
inline format_use use_of(const pipe_resource& resource, uint32_t bind) {
  return {bind, resource.target, resource.nr_samples, resource.nr_storage_samples};
}
bool st_supports_format(const st_context& st, pipe_format format, const format_use& use);

// As a depth-stencil buffer or as a render target.
uint32_t st_attachment_binding(pipe_format format);

// The layout of the application's pixels, if it is known.
struct client_format {
  GLenum format = GL_NONE, type = GL_NONE;
  bool swap_bytes = false;
};

// These two give PIPE_FORMAT_NONE when the driver has nothing that fits. The second needs exactly the same bytes.
pipe_format st_choose_pipe_format(const st_context& st, GLenum internal_format, const format_use& use,
                                  const client_format& hint = {}, bool allow_s3tc = false);
pipe_format st_choose_matching_format(const st_context& st, const client_format& client, const format_use& use);

// `format` and `type` describe the data to come, or are GL_NONE. `target` may be GL_RENDERBUFFER.
// PIPE_FORMAT_NONE when the driver has nothing that fits.
pipe_format st_choose_texture_format(gl_context& ctx, GLenum target, GLenum internal_format, GLenum format,
                                     GLenum type);

// The same for a renderbuffer with these sample counts, as a depth-stencil buffer or a render target.
pipe_format st_choose_renderbuffer_format(gl_context& ctx, GLenum internal_format, unsigned samples,
                                          unsigned storage_samples);

// Writes only as many entries as the answer has.
void st_query_internal_format(gl_context& ctx, GLenum target, GLenum internal_format, GLenum pname,
                              internal_format_answer& answer);
bool st_is_format_supported_for_target(gl_context& ctx, GLenum target, GLenum internal_format);

// The least sample count not below `wanted` that the driver renders without attachments, or 0.
unsigned st_default_framebuffer_samples(const gl_context& ctx, unsigned wanted);

}  // namespace brelind
