#include "gl/glthread/list_walk.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "gl/glapi/dispatch_table.h"
#include "gl/glthread/client_state.h"
#include "gl/glthread/lifecycle.h"
#include "gl/glthread/matrix_stacks.h"
#include "gl/glthread/state.h"
#include "gl/glthread/vertex_arrays.h"
#include "gl/main/dlist/list_compiler.h"
#include "gl/main/dlist/list_names.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/dlist/list_state.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// The single 32-bit argument of a recorded command.
uint32_t argument(const list_unit* payload) { return load_unaligned<uint32_t>(payload); }

struct list_walk {
  gl_context& ctx;
  glthread_state& gt;
  bool followed = false;
  bool direct = false;

  void walk(GLuint name) {
    display_list* list = name ? ctx.shared->display_lists.lookup_unlocked(name) : nullptr;
    if (!list || !list->head || list->glthread_ignores) return;
    const bool followed_before = std::exchange(followed, false);
    bool calls = false;
    for (const list_unit* node = list->head.get();;) {
      const node_header header = header_of(node);
      const list_unit* const payload = payload_of(node);
      if (header.opcode == OPCODE_END_OF_LIST) break;
      if (header.opcode == OPCODE_CONTINUE) {
        node = load_unaligned<const list_unit*>(payload);
        continue;
      }
      calls |= header.opcode == OPCODE_CALL_LIST || header.opcode == OPCODE_CALL_LISTS;
      apply(header.opcode, payload);
      node += header.units;
    }
    // What a called list does may change with the list of its name; a list's own nodes never change.
    if (!followed && !calls) list->glthread_ignores = true;
    followed |= followed_before;
  }

  // Nested lists are walked one level deeper than the worker replays them, which is harmless: the walk only follows.
  void nested(auto walk_more) {
    if (gt.list_call_depth >= MAX_LIST_NESTING) return;
    ++gt.list_call_depth;
    walk_more();
    --gt.list_call_depth;
  }

  void apply(unsigned opcode, const list_unit* payload);

  void enable(GLenum cap, bool on) {
    if (cap == GL_DEBUG_OUTPUT_SYNCHRONOUS) {
      if (on) direct = true;
      followed = true;
      return;
    }
    if (glthread_track_enable(ctx, cap, on)) followed = true;
  }

  void select_stack() {
    if (const unsigned index = glthread_matrix_index(gt, gt.matrix_mode);
        index != glthread_no_stack || gt.matrix_mode == GL_TEXTURE)
      gt.matrix_index = index;
  }

  void matrix_mode(GLenum mode) {
    if (glthread_matrix_index(gt, mode) == glthread_no_stack && mode != GL_TEXTURE) return;
    gt.matrix_mode = GLenum16(mode);
    select_stack();
  }
};

// What the walk does for each command that it follows, in the order of glthread_followed_opcodes. A step returns
// whether the command by itself counts as followed; calls count by what the called lists hold.
struct followed_command {
  unsigned opcode;
  bool (*apply)(list_walk& walk, const list_unit* payload);
};

constexpr followed_command followed_commands[] = {
    {OPCODE_CALL_LIST,
     [](list_walk& walk, const list_unit* payload) {
       walk.nested([&] { walk.walk(*payload); });
       return false;
     }},
    {OPCODE_CALL_LISTS,
     [](list_walk& walk, const list_unit* payload) {
       const auto call = load_unaligned<recorded_call_lists>(payload);
       walk.nested([&] {
         if (call.n <= 0 || !call.lists || !list_name_size(call.type)) return;
         // The base is read once, as the replay reads it.
         const GLuint base = walk.gt.list_base;
         for (GLsizei i = 0; i < call.n; ++i) walk.walk(base + list_name_at(call.type, call.lists, size_t(i)));
       });
       return false;
     }},
    {BRELIND_LIST_OPCODE(Enable),
     [](list_walk& walk, const list_unit* payload) {
       walk.enable(argument(payload), true);
       return false;
     }},
    {BRELIND_LIST_OPCODE(Disable),
     [](list_walk& walk, const list_unit* payload) {
       walk.enable(argument(payload), false);
       return false;
     }},
    {BRELIND_LIST_OPCODE(ListBase),
     [](list_walk& walk, const list_unit* payload) {
       walk.gt.list_base = argument(payload);
       return true;
     }},
    {BRELIND_LIST_OPCODE(MatrixMode),
     [](list_walk& walk, const list_unit* payload) {
       walk.matrix_mode(argument(payload));
       return true;
     }},
    {BRELIND_LIST_OPCODE(ActiveTexture),
     [](list_walk& walk, const list_unit* payload) {
       glthread_track_active_texture(walk.ctx, argument(payload));
       return true;
     }},
    {BRELIND_LIST_OPCODE(PushAttrib),
     [](list_walk& walk, const list_unit* payload) {
       glthread_push_attrib(walk.ctx, argument(payload));
       return true;
     }},
    {BRELIND_LIST_OPCODE(PopAttrib),
     [](list_walk& walk, const list_unit*) {
       glthread_pop_attrib(walk.ctx);
       return true;
     }},
    {BRELIND_LIST_OPCODE(PushMatrix),
     [](list_walk& walk, const list_unit*) {
       glthread_push_matrix_stack(walk.ctx, walk.gt.matrix_index);
       return true;
     }},
    {BRELIND_LIST_OPCODE(PopMatrix),
     [](list_walk& walk, const list_unit*) {
       glthread_pop_matrix_stack(walk.ctx, walk.gt.matrix_index);
       return true;
     }},
    {BRELIND_LIST_OPCODE(MatrixPushEXT),
     [](list_walk& walk, const list_unit* payload) {
       glthread_track_matrix_push(walk.ctx, argument(payload));
       return true;
     }},
    {BRELIND_LIST_OPCODE(MatrixPopEXT),
     [](list_walk& walk, const list_unit* payload) {
       glthread_track_matrix_pop(walk.ctx, argument(payload));
       return true;
     }},
    // The copy of the program is only made uncertain.
    {BRELIND_LIST_OPCODE(UseProgram), [](list_walk&, const list_unit*) { return true; }},
};
static_assert(std::ranges::equal(followed_commands, glthread_followed_opcodes, {}, &followed_command::opcode),
              "the walk follows exactly the commands that mark a list as followed");

// For each opcode, one more than the index of its step, or 0 when the walk passes over it.
constexpr auto followed_command_steps = [] {
  std::array<uint8_t, OPCODE_COUNT> steps{};
  for (size_t i = 0; i < std::size(followed_commands); ++i) steps[followed_commands[i].opcode] = uint8_t(i + 1);
  return steps;
}();

void list_walk::apply(unsigned opcode, const list_unit* payload) {
  if (const unsigned step = followed_command_steps[opcode]; step && followed_commands[step - 1].apply(*this, payload))
    followed = true;
}

}  // namespace

list_walk_result glthread_walk_display_list(gl_context& ctx, GLuint list) {
  glthread_state& gt = *ctx.glthread;
  // Every change of lists that this context recorded has been executed once that batch has.
  glthread_wait_for_batch(ctx, gt.last_dlist_change_batch.load(std::memory_order_acquire));
  // Until the group holds a list that the walk would follow, none is looked up: a call then takes no lock, which
  // another context may hold for the whole of its replay.
  if (!ctx.shared->lists_affect_glthread.load(std::memory_order_acquire)) return list_walk_result::nothing;
  list_walk walk{ctx, gt};
  {
    // Another context of the share group may delete or replace the list meanwhile.
    std::lock_guard lock(ctx.shared->display_lists);
    const GLenum16 list_mode = gt.list_mode;
    gt.list_mode = 0;
    walk.nested([&] { walk.walk(list); });
    gt.list_mode = list_mode;
  }
  if (walk.direct) return list_walk_result::execute_directly;
  return walk.followed ? list_walk_result::followed : list_walk_result::nothing;
}

}  // namespace brelind
