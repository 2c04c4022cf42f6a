/*
 * Frees a renderbuffer's surfaces through the installed hooks, and finds renderbuffers by name.
 */
#include "gl/records/framebuffers/renderbuffer.h"

#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/objects/object_hooks.h"

namespace brelind {

gl_renderbuffer::~gl_renderbuffer() { installed_object_hooks.release_renderbuffer_surfaces(*this); }

ref<gl_renderbuffer> lookup_renderbuffer(gl_context& ctx, GLuint name) {
  auto& table = ctx.shared->renderbuffer_table;
  // Held until the reference is counted, so the object cannot go in between.
  const std::lock_guard lock(table);
  return ref(table.lookup_unlocked(name));
}

}  // namespace brelind
