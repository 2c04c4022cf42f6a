#include "gl/records/context/dispatch_tables.h"

#include <algorithm>

#include "gl/glapi/entry_point.h"
#include "gl/glapi/reporting_entries.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

void refuse_unsupported(unsigned) {
  gl_record_error(current_context(), GL_INVALID_OPERATION,
                  "unsupported function called (unsupported extension or deprecated function?)");
}

void refuse_inside_begin_end(unsigned slot) {
  gl_record_error(current_context(), GL_INVALID_OPERATION, "%s between glBegin and glEnd",
                  slot < gl_named_slot_count ? gl_commands()[slot].name : "function");
}

void refuse_through_gl_thread(unsigned) { current_dispatch().InternalSetError(GL_INVALID_OPERATION); }

bool is_available(const gl_context& ctx, const gl_command& command) {
  if (ctx.is_es1()) return command.in_es1 && command.availability != gl_availability::none;
  return gl_command_available(ctx, command.availability);
}

void install_exec_table(gl_context& ctx) {
  gl_dispatch_table& table = *ctx.dispatch.exec;
  const validation form = ctx.is_no_error() ? validation::off : validation::on;
  const gl_dispatch_table& refusing = refusing_dispatch();
  install_named_definitions(table, form);
  entry_family::install_all(table, form);
  for (unsigned slot = 0; slot < gl_named_slot_count; ++slot)
    if (!is_available(ctx, gl_commands()[slot])) table.slots()[slot] = refusing.slots()[slot];
}

}  // namespace

bool gl_command_available(const gl_context& ctx, gl_availability availability) {
  switch (availability) {
    case gl_availability::none: return false;
    case gl_availability::compat: return ctx.is_compat();
    case gl_availability::desktop: return ctx.is_desktop();
    case gl_availability::all: return true;
    case gl_availability::desktop_es30: return ctx.is_desktop() || ctx.is_es(30);
    case gl_availability::desktop_es31: return ctx.is_desktop() || ctx.is_es(31);
    case gl_availability::desktop_es32: return ctx.is_desktop() || ctx.is_es(32);
    case gl_availability::es_only: return ctx.is_es();
    case gl_availability::es31_only: return ctx.is_es(31);
    case gl_availability::core_es30: return ctx.is_core() || ctx.is_es(30);
  }
  return false;
}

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

bool init_dispatch_tables(gl_context& ctx) try {
  context_dispatch& tables = ctx.dispatch;
  tables.exec = alloc_dispatch_table();
  if (ctx.is_compat()) {
    tables.begin_end = alloc_dispatch_table(dispatch_refusal::inside_begin_end);
    tables.save = alloc_dispatch_table();
  }
  tables.call_table = tables.current = tables.current_exec = tables.exec.get();

  install_exec_table(ctx);
  vbo_install_exec_dispatch(ctx);
  if (ctx.is_compat()) install_save_functions(ctx);
  return true;
} catch (const std::bad_alloc&) {
  return false;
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
