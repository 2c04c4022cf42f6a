/*
 * Builds a dispatch table of stubs that record GL_CONTEXT_LOST, and makes it the context's current
 * one. The table is made on the first call and kept in the context, so later calls only install it
 * again. GetError and GetGraphicsResetStatus are taken over from the exec table, so that the
 * application can still find out what happened.
 */
#include "gl/state_tracker/context_lost.h"

#include <algorithm>
#include <new>

#include "gl/glapi/dispatch_table.h"
#include "gl/records/context/context.h"
#include "gl/records/context/dispatch_tables.h"

namespace brelind {
namespace {

void record_lost(const char* message) {
  if (gl_context* ctx = get_current_context()) gl_record_error(*ctx, GL_CONTEXT_LOST, "%s", message);
}

BRELIND_GENERIC_ENTRY std::intptr_t lost_entry() {
  record_lost("context lost");
  return 0;
}

// An application that polls with these two must not wait for ever.

void lost_get_query_object(GLuint, GLenum pname, GLuint* params) {
  record_lost("GetQueryObjectuiv(context lost)");
  if (pname == GL_QUERY_RESULT_AVAILABLE && params) *params = GL_TRUE;
}

void lost_get_sync(GLsync, GLenum pname, GLsizei count, GLsizei*, GLint* values) {
  record_lost("GetSynciv(invalid call)");
  if (pname == GL_SYNC_STATUS && count > 0 && values) *values = GL_SIGNALED;
}

}  // namespace

void set_context_lost_dispatch(gl_context& ctx) {
  std::unique_ptr<gl_dispatch_table>& table = ctx.dispatch.context_lost;
  if (!table) {
    table.reset(new (std::nothrow) gl_dispatch_table);
    // Without memory the old table stays current and the lost flag stays unset.
    if (!table) return;
    // Must come before the four assignments, which replace single slots.
    std::ranges::fill(table->slots(), lost_entry);
    table->GetError = ctx.dispatch.exec->GetError;
    table->GetGraphicsResetStatus = ctx.dispatch.exec->GetGraphicsResetStatus;
    table->GetQueryObjectuiv = lost_get_query_object;
    table->GetSynciv = lost_get_sync;
  }
  set_current_dispatch(ctx, *table);
  ctx.dispatch.lost.store(true, std::memory_order_release);
}

}  // namespace brelind
