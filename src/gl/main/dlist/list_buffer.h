// The buffer object that a context's vertex lists append their vertices and indices to, so that lists are drawn from
// driver memory without an upload at each call. Lists of one layout placed in a row share one pair of vertex array
// objects, which address each list's vertices from the first list's base.
#pragma once

#include <array>
#include <cstdint>

#include "gl/records/draw/vertex_array_object.h"
#include "gl/vbo/vertex_layout.h"
#include "util/memory/ref.h"

namespace brelind {

struct vertex_list;

// The least size of a list buffer; a list larger than that gets a buffer of its own size.
inline constexpr uint32_t LIST_BUFFER_SIZE = 1u << 20;

// The vertex array objects of a list, by what reads its vertices.
using list_vaos = std::array<ref<gl_vertex_array_object>, 2>;
constexpr unsigned list_vao_index(vertex_consumer consumer) { return consumer == vertex_consumer::shader; }

// Belongs to the compiling context. The lists hold their own references to the buffer and the objects, which outlive
// it when lists are still alive.
struct list_buffer {
  ref<gl_buffer_object> buffer;  // belongs to no context, as any context of the share group may call the lists
  uint32_t used = 0;             // bytes
  list_vaos vaos;                // of the last list placed, which the next may reuse
  vertex_layout vao_layout;      // the layout that `vaos` read
  uint32_t vao_base = 0;         // the bytes at which `vaos` find vertex 0
};

// Moves the list's vertices and indices into the buffer, a new one when they do not fit, and gives the list the
// vertex array objects that read them. False after recording GL_OUT_OF_MEMORY: the list then draws nothing.
bool place_vertex_list(gl_context& ctx, list_buffer& buffer, vertex_list& list);

// The list's vertices in its buffer, mapped for reading until it goes; null when they cannot be read.
class mapped_list_vertices {
 public:
  mapped_list_vertices(gl_context& ctx, const vertex_list& list);
  mapped_list_vertices(const mapped_list_vertices&) = delete;
  ~mapped_list_vertices();

  const attrib_word* vertices() const { return vertices_; }

 private:
  gl_context& ctx_;
  gl_buffer_object* buffer_ = nullptr;
  const attrib_word* vertices_ = nullptr;
};

}  // namespace brelind
