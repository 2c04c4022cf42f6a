// What becomes of a context whose device has been reset:
// nearly every command records GL_CONTEXT_LOST and does nothing.
#pragma once

namespace brelind {

struct gl_context;

void set_context_lost_dispatch(gl_context& ctx);

}  // namespace brelind
