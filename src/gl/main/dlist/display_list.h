// Display lists: recorded commands, packed as nodes into chained blocks of 4-byte units.
// A list belongs to the share group, whose display-list table lock guards every list that it holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "gl/glapi/dispatch_table.h"

namespace brelind {

struct gl_context;

// A node is a header unit, then its payload. Its size counts the header.
using list_unit = uint32_t;
struct node_header {
  uint16_t opcode;
  uint16_t units;
};
static_assert(sizeof(node_header) == sizeof(list_unit));

// The opcode of the recorded command `name`: its dispatch slot.
#define BRELIND_LIST_OPCODE(name) \
  unsigned(offsetof(::brelind::gl_dispatch_table, name) / sizeof(::brelind::generic_entry))

// A recorded command has its dispatch slot as opcode; the nodes that replay by other means come after the slots.
enum list_opcode : uint16_t {
  OPCODE_ATTRIB = gl_slot_count,  // a vertex attribute, the position included
  OPCODE_BEGIN,
  OPCODE_END,
  OPCODE_VERTICES,  // a glBegin/glEnd compiled into stored vertices, which replay draws at once
  OPCODE_CALL_LIST,
  OPCODE_CALL_LISTS,
  OPCODE_MATERIAL,
  OPCODE_EVAL_COORD1,
  OPCODE_EVAL_COORD2,
  OPCODE_EVAL_POINT1,
  OPCODE_EVAL_POINT2,
  OPCODE_PRIMITIVE_RESTART,
  OPCODE_MAP1,
  OPCODE_MAP2,
  OPCODE_ERROR,     // raises a GL error that compiling found
  OPCODE_CONTINUE,  // the list goes on in the block that it points to
  OPCODE_END_OF_LIST,
  OPCODE_COUNT,
};

// A block is allocated whole; a finished list of one block is trimmed to what it holds, so that small lists stay small.
inline constexpr unsigned LIST_BLOCK_UNITS = 256;
// A continue node: its header and a pointer. No node is so large that it cannot follow one in a new block.
inline constexpr unsigned CONTINUE_NODE_UNITS = 1 + sizeof(void*) / sizeof(list_unit);
inline constexpr unsigned MAX_NODE_UNITS = LIST_BLOCK_UNITS - CONTINUE_NODE_UNITS;

// The recorded commands whose replay changes what the GL thread keeps of its context's state, or that call other lists:
// the GL thread walks a list on the application's thread only when the share group has one that holds such a node.
inline constexpr std::array glthread_followed_opcodes{
    unsigned(OPCODE_CALL_LIST),         unsigned(OPCODE_CALL_LISTS),     BRELIND_LIST_OPCODE(Enable),
    BRELIND_LIST_OPCODE(Disable),       BRELIND_LIST_OPCODE(ListBase),   BRELIND_LIST_OPCODE(MatrixMode),
    BRELIND_LIST_OPCODE(ActiveTexture), BRELIND_LIST_OPCODE(PushAttrib), BRELIND_LIST_OPCODE(PopAttrib),
    BRELIND_LIST_OPCODE(PushMatrix),    BRELIND_LIST_OPCODE(PopMatrix),  BRELIND_LIST_OPCODE(MatrixPushEXT),
    BRELIND_LIST_OPCODE(MatrixPopEXT),  BRELIND_LIST_OPCODE(UseProgram),
};

// Frees the blocks of a list from its first and everything their nodes own. Each continue node owns the next block.
struct list_nodes_deleter {
  void operator()(list_unit* head) const;
};
using list_nodes = std::unique_ptr<list_unit[], list_nodes_deleter>;

struct display_list {
  GLuint name = 0;
  std::string label;
  list_nodes head;  // null for the empty list of glGenLists
  // Found by the GL thread's first walk of the list: it holds nothing that the thread follows and calls no list, so
  // later calls need no walk. Written and read under the display-list table lock.
  bool glthread_ignores = false;
};

// Whether a node of the list has one of glthread_followed_opcodes.
bool list_has_glthread_followed_node(const display_list& list);

// Takes the display-list table lock, which the caller must not hold. Null without a list of that name.
display_list* lookup_display_list(gl_context& ctx, GLuint name);

// Replays a list through the executing table; the caller holds the display-list table lock.
void execute_list(gl_context& ctx, GLuint name);

}  // namespace brelind
