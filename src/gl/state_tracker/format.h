// Which of the driver's formats stands for a GL internal format,
// and what the driver can do with it.
#pragma once

#include "gl/main/textures/internal_format_query.h"
#include "util/format/pipe_format.h"

namespace brelind {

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

}  // namespace brelind
