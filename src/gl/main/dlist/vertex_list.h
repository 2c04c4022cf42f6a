// The vertices of the glBegin/glEnd pairs of a display list, compiled into indexed draws: equal vertices are kept
// once, and neighbouring primitives that can be joined become one range of indices. Vertices and indices then move
// into a buffer object shared with other lists. The primitives stay as they were given as well, for replay through
// the immediate-mode entry points.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "gl/main/dlist/list_buffer.h"
#include "gl/vbo/primitive.h"
#include "gl/vbo/vertex_layout.h"
#include "util/memory/prepaid_ref.h"

namespace brelind {

struct gl_context;

// A primitive as the compiling store recorded it.
struct vbo_prim {
  vorl_prim mode;
  bool begin;             // it starts here with its glBegin, rather than continuing a primitive cut by an earlier list
  bool end;               // its glEnd has been seen
  uint32_t start, count;  // in the vertices of the store
};

// An attribute that the first vertices of a store lack: the list had not given it when they were made, so they
// must take the value that it has when the list is called.
struct unset_attrib {
  uint8_t attrib;
  uint32_t vertices;
};

struct vertex_list {
  uint32_t vertex_count() const { return layout.words ? uint32_t(vertices.size() / layout.words) : 0; }

  vertex_layout layout;
  std::vector<attrib_word> vertices;      // each one once; empty once placed in `buffer`
  std::vector<uint32_t> indices;          // into `vertices`; empty once placed
  std::vector<stored_primitive> draws;    // ranges of `indices`, drawn together; once placed, of the buffer's indices
  std::vector<vbo_prim> prims;            // as stored
  std::vector<uint32_t> store_index;      // the vertex of each store position, for `prims`
  uint32_t wrap_count = 0;                // store positions at the start that repeat the end of the previous list
  std::vector<unset_attrib> unset;        // by store position
  std::vector<attrib_word> current_data;  // the attributes current after the list; empty when it changes none
  bool loopback = false;  // the list leaves a primitive to others, or holds unset attributes: replay re-issues it

  // Where place_vertex_list put the vertices and indices. `vaos` read vertex first_vertex + i of `vertices` as vertex
  // i, which starts at byte vertex_offset of the buffer.
  ref<gl_buffer_object> buffer;
  list_vaos vaos;
  uint32_t placed_vertices = 0, first_vertex = 0, vertex_offset = 0;

  // Driver vertex states of `vaos`, where the driver makes them, and the inputs that each reads. Every call holds
  // the display-list lock, so whichever context calls the list may hand out the references bought in bulk.
  mutable std::array<prepaid_ref<pipe_vertex_state>, 2> vertex_states;
  std::array<uint32_t, 2> vertex_state_inputs{};
};

// Compiles the vertices, of the layout, and the primitives over them. Throws std::bad_alloc.
vertex_list build_vertex_list(const vertex_layout& layout, std::span<const attrib_word> vertices,
                              std::span<const vbo_prim> prims, bool draws_line_loops);

// The draws that `prims` make, as ranges of `indices`, which hold store positions: incomplete primitives and the
// left-over vertices of independent ones are dropped, and neighbours of one independent mode are joined. A strip
// never joins anything, so that it draws, counts and stipples as the application gave it. A line loop that was cut
// becomes strips, as does every loop when the driver draws none.
void build_draws(std::span<const vbo_prim> prims, bool draws_line_loops, std::vector<uint32_t>& indices,
                 std::vector<stored_primitive>& draws);

// Draws a vertex list, or re-issues it where it cannot be drawn, and makes its current values current.
void replay_vertex_list(gl_context& ctx, const vertex_list& list);

}  // namespace brelind
