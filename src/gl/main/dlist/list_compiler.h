// The state of a context between glNewList and glEndList: the list being built, where its next node goes,
// and what the saves must know of the commands before them. Only the compiling thread touches it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "compiler/program/state_tokens.h"
#include "gl/main/dlist/display_list.h"

namespace brelind {

class vbo_save_context;
struct gl_vertex_array_object;
struct vertex_list;

// The values of list_compiler::primitive besides the modes of an open glBegin.
inline constexpr unsigned SAVE_PRIM_NONE = 15;     // outside glBegin/glEnd
inline constexpr unsigned SAVE_PRIM_UNKNOWN = 16;  // a called list may have left one open

class list_compiler {
 public:
  list_compiler();
  list_compiler(const list_compiler&) = delete;
  ~list_compiler();

  // Starts a list whose first block holds only its end. False when memory has run out.
  bool begin(GLuint name);
  // Compiles the vertices that wait, an open primitive's included.
  void flush_vertices();
  // Hands the list over; its end is always there.
  std::unique_ptr<display_list> finish();

  // What a new node does to the vertices that wait to be compiled.
  enum class waiting_vertices : bool {
    go_first,   // they become a vertex list ahead of the node
    stay_open,  // the node goes ahead of them, and they go on gathering
  };
  // A node of the opcode with room for `payload_bytes`, to be filled at once. Null after recording
  // GL_OUT_OF_MEMORY; the list stays whole, and the next node tries again.
  list_unit* alloc(gl_context& ctx, unsigned opcode, size_t payload_bytes,
                   waiting_vertices vertices = waiting_vertices::go_first);

  bool inside_primitive() const { return primitive < SAVE_PRIM_NONE; }

  std::unique_ptr<display_list> list;       // null when none is being compiled
  unsigned primitive = SAVE_PRIM_NONE;      // the mode of a recorded glBegin that is open
  std::unique_ptr<vbo_save_context> store;  // made by the first recorded glBegin
  std::vector<vertex_list*> vertex_lists;   // of the list being compiled, which owns them

  // The material values that the list has set so far, so that a glMaterial that changes none of them is left out:
  // per material attribute the number of values set (0 when unknown), and those values.
  std::array<uint8_t, MAT_ATTRIB_MAX> active_material_size{};
  std::array<std::array<float, 4>, MAT_ATTRIB_MAX> current_material{};
  // The shade model that the list has set, so that a glShadeModel that repeats it is left out; 0 when unknown.
  GLenum known_shade_model = 0;

  // Forgets the materials and the shade model that the list has set, as a node about to be replayed may change them.
  void forget_set_state() {
    active_material_size.fill(0);
    known_shade_model = 0;
  }

 private:
  list_unit* block_ = nullptr;  // receives the next node; its first block is list->head
  unsigned pos_ = 0;            // the next free unit of block_
};

// Records an error of a command given while compiling: as a node that raises it at each replay, and at once in
// GL_COMPILE_AND_EXECUTE mode. The message, which is `prefix` followed by `text`, must outlive the list.
void dlist_compile_error(gl_context& ctx, GLenum error, const char* text, const char* prefix = "");
struct recorded_error {
  GLenum error;
  const char* prefix;
  const char* text;
};

// Nothing that runs inside it is recorded: the commands of a replay, and those that a save executes in
// GL_COMPILE_AND_EXECUTE mode, which may call other commands through the save table.
class recording_pause {
 public:
  explicit recording_pause(gl_context& ctx);
  recording_pause(const recording_pause&) = delete;
  ~recording_pause();

 private:
  gl_context& ctx_;
  bool compile_;
};

// The payload of a node.
inline list_unit* payload_of(list_unit* node) { return node + 1; }
inline const list_unit* payload_of(const list_unit* node) { return node + 1; }
inline node_header header_of(const list_unit* node) { return std::bit_cast<node_header>(*node); }

}  // namespace brelind
