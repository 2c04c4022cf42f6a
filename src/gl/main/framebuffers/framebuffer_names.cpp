// The names and lives of framebuffer objects, and their binding.

#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/context/share_group.h"
#include "gl/main/draw/validation.h"
#include "gl/main/framebuffers/attachment.h"
#include "gl/main/framebuffers/framebuffer_call.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/objects/object_names.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/textures/texture_state.h"

namespace brelind {
namespace {

// Objects made by a bind and those made by glCreateFramebuffers both come from here, so `owner` is
// set before anyone else sees the record. for_each_framebuffer compares it with the calling
// context to pass over framebuffers that others in the share group made.
ref<gl_framebuffer> make_framebuffer(const gl_context& ctx, GLuint name) {
  ref<gl_framebuffer> framebuffer = make_ref<gl_framebuffer>(name);
  framebuffer->owner = &ctx;
  return framebuffer;
}

// The pointer returned is not counted: the table's reference keeps the object alive. Null is
// possible if `must_be_generated` is set, and glBindFramebuffer turns that into
// GL_INVALID_OPERATION.
gl_framebuffer* find_or_make_framebuffer(gl_context& ctx, GLuint name, bool must_be_generated) {
  // A framebuffer belongs to the context that binds it, so no other deletes it while the caller works on it.
  return find_or_make_object(ctx.shared->framebuffer_table, name, must_be_generated,
                             [&](GLuint made) { return make_framebuffer(ctx, made); })
      .get();
}

// Without `create`, each name is entered with a null reference. It is taken then, but
// lookup_framebuffer still gives null for it until a bind or a GL_EXT_direct_state_access command
// makes the object.
void generate_framebuffers(GLsizei count, GLuint* names, bool create, const char* caller) {
  gl_context& ctx = current_context();
  // Held for the whole batch, as the table is shared and another context could otherwise change it
  // between two names.
  const std::lock_guard lock(ctx.shared->framebuffer_table);
  generate_names(ctx, ctx.shared->framebuffer_table, count, names, caller,
                 [&](GLuint name) -> ref<gl_framebuffer> { return create ? make_framebuffer(ctx, name) : nullptr; });
}

}  // namespace

gl_framebuffer* lookup_framebuffer(gl_context& ctx, GLuint name) { return ctx.shared->framebuffer_table.lookup(name); }

gl_framebuffer* lookup_framebuffer_err(gl_context& ctx, GLuint name, const char* caller) {
  if (gl_framebuffer* framebuffer = lookup_framebuffer(ctx, name)) return framebuffer;
  return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(non-existent framebuffer %u)", caller, name);
}

gl_framebuffer* lookup_or_create_framebuffer(gl_context& ctx, GLuint name, const char* caller) {
  // Name 0 never gets an object, so it is sent to the lookup that fails and records the error.
  return name ? find_or_make_framebuffer(ctx, name, false) : lookup_framebuffer_err(ctx, name, caller);
}

void for_each_framebuffer(gl_context& ctx, function_ref<void(gl_framebuffer&)> visit) {
  ctx.shared->framebuffer_table.walk([&](gl_framebuffer* framebuffer) {
    if (framebuffer->owner == &ctx) visit(*framebuffer);
  });
}

// No lock is taken here, unlike in generate_framebuffers, so the caller must know that no other
// thread uses the two tables.
void free_shared_framebuffers(gl_context& ctx) {
  ctx.shared->framebuffer_table.clear_unlocked();
  ctx.shared->renderbuffer_table.clear_unlocked();
}

gl_framebuffer* framebuffer_for_target(gl_context& ctx, GLenum target) {
  // For a command that works on one framebuffer this target means the draw side.
  // glBindFramebuffer, by contrast, takes it for both sides.
  if (target == GL_FRAMEBUFFER) return ctx.draw_buffer.get();
  // Separate draw and read bindings came with OpenGL ES 3.0.
  if (ctx.is_es1() || (ctx.is_es() && !ctx.is_es(30))) return nullptr;
  if (target == GL_DRAW_FRAMEBUFFER) return ctx.draw_buffer.get();
  return target == GL_READ_FRAMEBUFFER ? ctx.read_buffer.get() : nullptr;
}

void bind_framebuffers(gl_context& ctx, gl_framebuffer& draw, gl_framebuffer& read) {
  // Each side is compared first, so binding what is already bound marks no state.
  if (ctx.read_buffer != &read) {
    begin_state_change(ctx, 0, STATE_BUFFERS);
    ctx.read_buffer.reset(&read);
  }
  // What follows concerns rendering, so a change of the read side alone ends here.
  if (ctx.draw_buffer == &draw) return;
  begin_state_change(ctx, 0, STATE_BUFFERS, DIRTY_SAMPLE_MASK);
  // Rendering to a texture reads its images, which another context may be changing.
  const texture_read_lock images(ctx);
  // The old framebuffer must be finished with before the reset below, which may drop the last
  // reference to it.
  if (ctx.draw_buffer) end_render_to_textures(ctx, *ctx.draw_buffer);
  begin_render_to_textures(ctx, draw);
  ctx.draw_buffer.reset(&draw);
  // These two get only the context, so they must come after the reset to see the new draw buffer.
  update_allow_draw_out_of_order(ctx);
  update_valid_to_render_state(ctx);
}

void glGenFramebuffers(GLsizei n, GLuint* framebuffers) { generate_framebuffers(n, framebuffers, false, __func__); }

void glCreateFramebuffers(GLsizei n, GLuint* framebuffers) { generate_framebuffers(n, framebuffers, true, __func__); }

void glBindFramebuffer(GLenum target, GLuint name) {
  gl_context& ctx = current_context();
  if (target != GL_FRAMEBUFFER && target != GL_DRAW_FRAMEBUFFER && target != GL_READ_FRAMEBUFFER)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glBindFramebufferEXT(target)");
  // A core profile takes only names that were generated. Elsewhere, binding an unused name makes
  // its object.
  gl_framebuffer* object = name ? find_or_make_framebuffer(ctx, name, ctx.is_core()) : nullptr;
  if (name && !object) return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindFramebuffer(non-gen name)");

  // A side that the target leaves out gets its present framebuffer back, which bind_framebuffers
  // then sees as no change. Name 0 is resolved for each side, since the window's draw and read
  // framebuffers may differ.
  const auto choose = [&](GLenum side, gl_framebuffer& bound) -> gl_framebuffer& {
    if (target != side && target != GL_FRAMEBUFFER) return bound;
    return object ? *object : window_framebuffer(ctx, side);
  };
  bind_framebuffers(ctx, choose(GL_DRAW_FRAMEBUFFER, *ctx.draw_buffer), choose(GL_READ_FRAMEBUFFER, *ctx.read_buffer));
}

void glBindFramebufferEXT(GLenum target, GLuint name) { glBindFramebuffer(target, name); }

void glDeleteFramebuffers(GLsizei n, const GLuint* framebuffers) {
  gl_context& ctx = current_context();
  if (n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeleteFramebuffers(n < 0)");
  for (GLuint name : array_argument(framebuffers, n)) {
    // This reference keeps the object alive through the unbinding below, though the table has let
    // go of it. Name 0 and unknown names give null and are skipped without an error.
    const ref<gl_framebuffer> framebuffer = take_from_table(ctx.shared->framebuffer_table, name);
    if (!framebuffer) continue;
    // Only the current context falls back to its window framebuffer. Another context that has the
    // object bound keeps it alive through its own reference.
    if (ctx.draw_buffer == framebuffer) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (ctx.read_buffer == framebuffer) glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
}

// False for a name that has only been generated, as it has no object yet.
GLboolean glIsFramebuffer(GLuint name) {
  gl_context& ctx = current_context();
  return check_outside_begin_end(ctx) && lookup_framebuffer(ctx, name);
}

}  // namespace brelind
