// Checking a sample count against a format, and the programmable sample locations of the screen.
// The record is in gl/records/state/multisample.h.
#pragma once

#include "gl/records/state/multisample.h"

namespace brelind {

// The error, if any, of asking for a renderbuffer or multisample texture with these counts.
GLenum check_sample_count(gl_context& ctx, GLenum target, GLenum internal_format, GLsizei samples,
                          GLsizei storage_samples);
programmable_sample_caps get_programmable_sample_caps(gl_context& ctx);

}  // namespace brelind
