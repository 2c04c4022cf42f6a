// Immediate mode: collects the vertices of many glBegin/glEnd pairs, and draws them when the store is full
// or something flushes. They stay in client memory, which software drivers read in place.
#pragma once

#include <optional>

#include "gl/records/context/context.h"
#include "gl/vbo/evaluate.h"
#include "gl/vbo/primitive.h"
#include "gl/vbo/vertex_store.h"

namespace brelind {

class vbo_exec_context {
 public:
  explicit vbo_exec_context(gl_context& ctx) : ctx_(ctx) {}

  template <class T, size_t N>
  [[gnu::always_inline]] void set_attrib(unsigned attrib, const std::array<T, N>& value) {
    if (!store_.is_ready_for(attrib, attrib_format_of<T, N>)) [[unlikely]]
      fit_attrib(attrib, attrib_format_of<T, N>);
    store_.set(attrib, value);
    ctx_.pending_flush |= PENDING_CURRENT;
  }

  template <class T, size_t N>
  [[gnu::always_inline]] void emit_vertex(const std::array<T, N>& position) {
    if (!store_.layout().has_room_for(VERT_ATTRIB_POS, attrib_format_of<T, N>)) [[unlikely]]
      fit_attrib(VERT_ATTRIB_POS, attrib_format_of<T, N>);
    if (!store_.emit(position)) [[unlikely]]
      wrap_store();
  }

  // As the commands that store these formats do. The position completes a vertex.
  void put(unsigned attrib, const attrib_value& value);

  // What the next vertex would get.
  attrib_value value_of(unsigned attrib) const;

  // Neither checks anything.
  void begin(vorl_prim mode);
  void end();

  void flush(uint32_t flags);
  // Values that were set before a primitive need not be repeated in each of its vertices.
  void settle_leading_attribs();

  std::optional<active_eval_maps> active_maps;  // empty while stale

 private:
  static constexpr unsigned max_primitives = 64;

  void fit_attrib(unsigned attrib, attrib_format format);
  void wrap_store();
  void draw_settled();
  void draw(std::span<const stored_primitive> primitives);
  void retire_layout();

  vertex_store store_;
  gl_context& ctx_;
  std::array<stored_primitive, max_primitives> closed_;
  unsigned closed_count_ = 0;
  uint32_t open_start_ = 0;  // the first vertex of the open primitive
  gl_vertex_array_object vao_{~0u};
};

// Whether vertices have to name the selection result that their primitives update.
inline bool selects_on_device(const gl_context& ctx) {
  return ctx.render_mode == GL_SELECT && ctx.consts.hw_accel_select;
}

// Gives the context its immediate mode, among the state groups.
void vbo_init_context(gl_context& ctx);

// Does nothing inside glBegin and glEnd. PENDING_VERTICES also writes the current values back. The layers under
// immediate mode reach it through installed_immediate_mode_hooks.
void exec_flush_vertices(gl_context& ctx, uint32_t flags);

void exec_begin(GLenum mode);
void exec_end();
void exec_primitive_restart();

}  // namespace brelind
