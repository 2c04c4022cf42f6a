#include "gl/records/framebuffers/renderbuffer.h"

#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"

namespace brelind {

gl_renderbuffer* lookup_renderbuffer(gl_context& ctx, GLuint name) {
  return ctx.shared->renderbuffer_table.lookup(name);
}

}  // namespace brelind
