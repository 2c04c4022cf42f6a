// The names and lifetimes of display lists: glGenLists, glDeleteLists, glIsList, glListBase, glNewList and glEndList.

#include <new>

#include "gl/glapi/commands.h"
#include "gl/main/context/share_group.h"
#include "gl/main/dlist/list_compiler.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"

namespace brelind {
namespace {

// Past this many names, deleting walks the lists that exist instead.
constexpr uint64_t max_names_tried_one_by_one = 1 << 16;

// Deletes the names from `first` up to but not including `end`, with the table's lock held by the
// caller. `end` has 64 bits because it may be 2^32, one past the last name.
void delete_names(owning_name_table<display_list>& table, GLuint first, uint64_t end) {
  if (end - first <= max_names_tried_one_by_one) {
    // Starts at 1 because 0 names no list. The counter is 64 bits wide, as a 32-bit one would wrap
    // before it reached an end of 2^32.
    for (uint64_t name = std::max<uint64_t>(first, 1); name < end; ++name) table.take_unlocked(GLuint(name));
    return;
  }
  // A huge range thus costs no more than the lists that exist. The callback takes out the very
  // entry it is visiting, so the walk has to allow that.
  table.walk_unlocked([&](display_list* list) {
    if (list->name >= first && list->name < end) table.take_unlocked(list->name);
  });
}

// False when memory has run out.
bool insert_empty_list(owning_name_table<display_list>& table, GLuint name) {
  // Only the name is set. Such a list has no nodes, so glIsList finds it while a call of it does
  // nothing.
  auto list = std::unique_ptr<display_list>(new (std::nothrow) display_list{.name = name});
  if (!list) return false;
  try {
    table.insert_unlocked(name, std::move(list));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Puts the list under its name, in place of any older one.
void publish(gl_context& ctx, std::unique_ptr<display_list> list) {
  owning_name_table<display_list>& table = ctx.shared->display_lists;
  // Raised before the insert, so that the flag is already up when another thread can first find
  // the list. The scan of the nodes also stays outside the lock.
  if (list_has_glthread_followed_node(*list)) ctx.shared->lists_affect_glthread.store(true, std::memory_order_release);
  // Copied out first, as the insert below takes the list away.
  const GLuint name = list->name;
  std::lock_guard lock(table);
  try {
    table.insert_unlocked(name, std::move(list));
  } catch (const std::bad_alloc&) {
    return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glEndList");
  }
}

}  // namespace

display_list* lookup_display_list(gl_context& ctx, GLuint name) { return ctx.shared->display_lists.lookup(name); }

// Takes no lock, so no other context may still be using the table.
void free_shared_display_lists(gl_context& ctx) { ctx.shared->display_lists.clear_unlocked(); }

GLuint glGenLists(GLsizei range) {
  gl_context& ctx = current_context();
  flush_vertices(ctx);
  if (!check_outside_begin_end(ctx)) return 0;
  if (range < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGenLists"), 0;
  if (range == 0) return 0;
  owning_name_table<display_list>& table = ctx.shared->display_lists;
  // Held from the search to the last insert, or another context could take names of the block in
  // between.
  std::lock_guard lock(table);
  const GLuint base = table.find_free_key_block(range);
  // No free run of that length is reported by the 0 alone, without an error.
  if (!base) return 0;
  for (GLsizei i = 0; i < range; ++i) {
    if (!insert_empty_list(table, base + i)) {
      // Undoes the lists made so far. With base 10 and range 5, a failure at i = 2 deletes 10 and
      // 11 here, and the loop below releases 12 to 14.
      delete_names(table, base, uint64_t(base) + i);
      // The names of the block that got no list are free again.
      for (GLsizei unused = i; unused < range; ++unused) table.remove_unlocked(base + unused);
      return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glGenLists"), 0;
    }
  }
  return base;
}

void glDeleteLists(GLuint list, GLsizei range) {
  gl_context& ctx = current_context();
  flush_vertices(ctx);
  if (!check_outside_begin_end(ctx)) return;
  // Must precede the conversion to uint64_t, which would turn -1 into an enormous count.
  if (range < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeleteLists");
  // A range that passes the last name ends there.
  const uint64_t end = std::min(uint64_t(list) + uint64_t(range), uint64_t(UINT32_MAX) + 1);
  std::lock_guard lock(ctx.shared->display_lists);
  delete_names(ctx.shared->display_lists, list, end);
}

GLboolean glIsList(GLuint list) {
  gl_context& ctx = current_context();
  flush_vertices(ctx);
  if (!check_outside_begin_end(ctx) || !list) return GL_FALSE;
  return ctx.shared->display_lists.lookup(list) != nullptr;
}

void glListBase(GLuint base) {
  gl_context& ctx = current_context();
  begin_state_change(ctx, GL_LIST_BIT);
  if (!check_outside_begin_end(ctx)) return;
  ctx.list.base = base;
}

void glNewList(GLuint name, GLenum mode) {
  gl_context& ctx = current_context();
  flush_current(ctx);
  if (!check_outside_begin_end(ctx)) return;
  if (!name) return gl_record_error(ctx, GL_INVALID_VALUE, "glNewList");
  if (mode != GL_COMPILE && mode != GL_COMPILE_AND_EXECUTE) return gl_record_error(ctx, GL_INVALID_ENUM, "glNewList");
  std::unique_ptr<list_compiler>& compiler = ctx.list.compiler;
  // The compiler outlives each list and is used again, so it is its `list` member that tells
  // whether one is being built.
  if (compiler && compiler->list) return gl_record_error(ctx, GL_INVALID_OPERATION, "glNewList");
  if (!compiler) compiler.reset(new (std::nothrow) list_compiler);
  // begin() sets its list only once its allocations have succeeded. After a failure the context is
  // still not compiling, and a later glNewList may try again.
  if (!compiler || !compiler->begin(name)) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "glNewList");
  ctx.list.compile = true;
  ctx.list.execute = mode == GL_COMPILE_AND_EXECUTE;
  // Comes last, once a list is there to receive nodes: from here on commands arrive at the save
  // functions.
  set_current_dispatch(ctx, *ctx.dispatch.save);
}

void glEndList() {
  gl_context& ctx = current_context();
  flush_vertices(ctx);
  list_compiler* const compiler = ctx.list.compiler.get();
  const bool compiling = compiler && compiler->list;
  // The list is finished all the same. What was executed tells whether a primitive is open, also after a called
  // list that the compiler could not follow.
  if (compiling && ctx.list.execute && ctx.inside_begin_end())
    gl_record_error(ctx, GL_INVALID_OPERATION, "glEndList() called inside glBegin/End");
  if (!compiling) return gl_record_error(ctx, GL_INVALID_OPERATION, "glEndList");
  // Must precede finish(), as the waiting vertices still become a node, and finish() trims the
  // block and forgets where the next node goes.
  compiler->flush_vertices();
  // The name changes hands only now, so a call of it during compilation still ran the older list.
  publish(ctx, compiler->finish());
  ctx.list.compile = false;
  // Outside compilation `execute` stays true, whichever mode the list was compiled in.
  ctx.list.execute = true;
  set_current_dispatch(ctx, *ctx.dispatch.current_exec);
}

}  // namespace brelind
