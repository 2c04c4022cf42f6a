// glCallList and glCallLists: replay, node by node, through the executing table.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/dlist/list_compiler.h"
#include "gl/main/dlist/list_names.h"
#include "gl/main/dlist/node_ops.h"
#include "gl/records/context/context.h"
#include "gl/records/context/shared_state.h"
#include "util/debug/implementation_problem.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// The span of 32-bit list names.
constexpr uint64_t name_range = uint64_t{1} << 32;

// Runs a nested list, unless the nesting is at its limit.
void call_nested(gl_context& ctx, auto run) {
  // The outermost call passes through here too, so MAX_LIST_NESTING counts it: depths 0 to 63 may
  // enter, and a 65th level is skipped without an error.
  if (ctx.list.call_depth >= MAX_LIST_NESTING) return;
  ++ctx.list.call_depth;
  run();
  --ctx.list.call_depth;
}

// The list base is read once, so that glListBase in a called list does not rename the rest of this call.
void call_lists_locked(gl_context& ctx, GLsizei n, GLenum type, const void* lists) {
  const GLuint base = ctx.list.base;
  for (GLsizei i = 0; i < n; ++i) execute_list(ctx, base + list_name_at(type, lists, i));
}

}  // namespace

GLuint list_name_at(GLenum type, const void* lists, size_t i) {
  const auto* bytes = static_cast<const uint8_t*>(lists) + i * list_name_size(type);
  switch (type) {
    // Widening through GLint keeps the sign: byte 0xFF becomes 0xFFFFFFFF, and a list base of 10
    // then wraps round to name 9.
    case GL_BYTE: return GLuint(GLint(int8_t(bytes[0])));
    case GL_UNSIGNED_BYTE: return bytes[0];
    case GL_SHORT: return GLuint(GLint(load_unaligned<int16_t>(bytes)));
    case GL_UNSIGNED_SHORT: return load_unaligned<uint16_t>(bytes);
    case GL_INT:
    case GL_UNSIGNED_INT: return load_unaligned<uint32_t>(bytes);
    case GL_FLOAT: {
      // Truncated, and taken in 32 bits as the list base is added; a value beyond every name names none.
      const float name = load_unaligned<float>(bytes);
      // NaN fails the comparison and gives 0. The step through int64_t keeps negative values
      // defined: -2.7 becomes -2, then 4294967294.
      return std::fabs(name) < float(name_range) ? GLuint(int64_t(name)) : 0;
    }
    case GL_2_BYTES: return bytes[0] << 8 | bytes[1];
    case GL_3_BYTES: return bytes[0] << 16 | bytes[1] << 8 | bytes[2];
    // The first byte is widened before its shift, as 0x80 or more shifted by 24 would not fit in
    // an int.
    case GL_4_BYTES: return GLuint(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  }
  return 0;
}

// The caller holds the display-list lock, since the lookup takes none and nested lists come back
// here. Name 0, an unknown name and a list without nodes do nothing and raise no error.
void execute_list(gl_context& ctx, GLuint name) {
  const display_list* list = name ? ctx.shared->display_lists.lookup_unlocked(name) : nullptr;
  if (!list || !list->head) return;
  const auto& ops = list_node_ops();
  // The walk has no bound but the end node, which the compiler rewrites after each node it adds.
  for (const list_unit* node = list->head.get();;) {
    const node_header header = header_of(node);
    const list_unit* const payload = payload_of(node);
    switch (header.opcode) {
      case OPCODE_END_OF_LIST: return;
      // The continue skips the advance below, as the pointer read here is already the first node
      // of the next block.
      case OPCODE_CONTINUE: node = load_unaligned<const list_unit*>(payload); continue;
      // The node keeps only a name, so whatever list bears it at replay is the one that runs. The
      // list base is not added.
      case OPCODE_CALL_LIST: call_nested(ctx, [&] { execute_list(ctx, *payload); }); break;
      case OPCODE_CALL_LISTS: {
        const auto call = load_unaligned<recorded_call_lists>(payload);
        call_nested(ctx, [&] {
          // The arguments are checked at replay, so a bad type or count raises its error at each
          // call of the list.
          if (check_call_lists(ctx, call.n, call.type) && call.lists)
            call_lists_locked(ctx, call.n, call.type, call.lists);
        });
        break;
      }
      default:
        if (header.opcode >= ops.size() || !ops[header.opcode].replay) [[unlikely]] {
          report_implementation_problem("Error in execute_list: opcode=%d", header.opcode);
          return;
        }
        ops[header.opcode].replay(ctx, payload);
    }
    // The units include the header: a payload of two units makes a node of three.
    node += header.units;
  }
}

bool check_call_lists(gl_context& ctx, GLsizei n, GLenum type) {
  if (!list_name_size(type)) return gl_refuse(ctx, GL_INVALID_ENUM, "glCallLists(type)");
  if (n < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "glCallLists(n < 0)");
  return true;
}

void exec_call_list(GLuint list) {
  gl_context& ctx = current_context();
  flush_current(ctx);
  if (!list) return gl_record_error(ctx, GL_INVALID_VALUE, "glCallList(list==0)");
  const recording_pause pause(ctx);
  // Held for the whole replay, nested lists included, so that no other context replaces or deletes
  // a list whose nodes are being walked.
  std::lock_guard lock(ctx.shared->display_lists);
  call_nested(ctx, [&] { execute_list(ctx, list); });
}

void exec_call_lists(GLsizei n, GLenum type, const void* lists) {
  gl_context& ctx = current_context();
  // The check comes first, so a bad type is an error even when n is 0 or the array is null.
  if (!check_call_lists(ctx, n, type) || !n || !lists) return;
  const recording_pause pause(ctx);
  std::lock_guard lock(ctx.shared->display_lists);
  // The whole array takes one level of nesting, however many names it holds.
  call_nested(ctx, [&] { call_lists_locked(ctx, n, type, lists); });
}

}  // namespace brelind
