#include "gl/records/context/dispatch_tables.h"

#include "gl/glapi/entry_point.h"
#include "gl/glapi/reporting_entries.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

void refuse_unsupported(unsigned) {
  gl_record_error(current_context(), GL_INVALID_OPERATION,
                  "unsupported function called (unsupported extension or deprecated function?)");
}

// A command that may not run between glBegin and glEnd is refused there as `check_outside_begin_end` refuses it.
void refuse_inside_begin_end(unsigned) {
  gl_record_error(current_context(), GL_INVALID_OPERATION, "Inside glBegin/glEnd");
}

void refuse_through_gl_thread(unsigned) { current_dispatch().InternalSetError(GL_INVALID_OPERATION); }

}  // namespace

const gl_dispatch_table& refusing_dispatch(dispatch_refusal refusal) {
  static constexpr gl_dispatch_table unsupported = reporting_entries<refuse_unsupported>::table(),
                                     inside_begin_end = reporting_entries<refuse_inside_begin_end>::table(),
                                     gl_thread = reporting_entries<refuse_through_gl_thread>::table();
  switch (refusal) {
    case dispatch_refusal::inside_begin_end: return inside_begin_end;
    case dispatch_refusal::gl_thread: return gl_thread;
    case dispatch_refusal::unsupported: break;
  }
  return unsupported;
}

std::unique_ptr<gl_dispatch_table> alloc_dispatch_table(dispatch_refusal refusal) {
  return std::make_unique<gl_dispatch_table>(refusing_dispatch(refusal));
}

void set_current_dispatch(gl_context& ctx, gl_dispatch_table& table) {
  context_dispatch& tables = ctx.dispatch;
  tables.current = &table;
  // While the GL thread records, the application's thread keeps the marshal table, even when it executes a command
  // itself; the worker's table follows `current`.
  const bool recording = tables.call_table == tables.marshal_exec.get() && tables.marshal_exec;
  if (!recording) tables.call_table = &table;
  if (!recording || _vorl_glapi_get_dispatch() != tables.marshal_exec.get()) _vorl_glapi_set_dispatch(&table);
}

}  // namespace brelind
