/*
 * Builds the tables through which a context's commands are called. The exec table is first filled
 * with no regard to the context, and the slots of commands that it lacks are then overwritten with
 * refusing entries. Availability depends on the API and the version, so both must be settled
 * before the tables are built. Contexts of the compatibility profile get two more tables, for
 * glBegin/glEnd and for display lists.
 */
#include "gl/records/context/dispatch_tables.h"

#include <algorithm>

#include "gl/glapi/entry_point.h"
#include "gl/main/context/dispatch_table_setup.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

bool is_available(const gl_context& ctx, const gl_command& command) {
  // OpenGL ES 1.1 goes by a flag of its own, so a command marked `all` is still refused there when
  // in_es1 is false.
  if (ctx.is_es1()) return command.in_es1 && command.availability != gl_availability::none;
  return gl_command_available(ctx, command.availability);
}

void install_exec_table(gl_context& ctx) {
  gl_dispatch_table& table = *ctx.dispatch.exec;
  const validation form = ctx.is_no_error() ? validation::off : validation::on;
  const gl_dispatch_table& refusing = refusing_dispatch();
  install_named_definitions(table, form);
  entry_family::install_all(table, form);
  // Has to follow both installs, which would otherwise put the refused commands back.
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
    case gl_availability::es1_only: return ctx.is_es1();
  }
  return false;
}

bool init_dispatch_tables(gl_context& ctx) try {
  context_dispatch& tables = ctx.dispatch;
  tables.exec = alloc_dispatch_table();
  if (ctx.is_compat()) {
    tables.begin_end = alloc_dispatch_table(dispatch_refusal::inside_begin_end);
    tables.save = alloc_dispatch_table();
  }
  // These pointers borrow the table that `exec` owns.
  tables.call_table = tables.current = tables.current_exec = tables.exec.get();

  install_exec_table(ctx);
  vbo_install_exec_dispatch(ctx);
  if (ctx.is_compat()) install_save_functions(ctx);
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

}  // namespace brelind
