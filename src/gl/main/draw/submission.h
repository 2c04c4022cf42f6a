// The steps that the direct and the indirect draw commands share: bringing the state up to date,
// the checks of counts and types, and the records that go to the draw hook. All of it is on the hottest path.
#pragma once

#include "gl/main/buffers/storage.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/draw/index_bounds.h"
#include "gl/main/draw/validation.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/context.h"
#include "gl/vbo/immediate.h"

namespace brelind {

// The first thing that every draw command does, and what it holds until the draw is submitted: while the share group
// has more than one context, the locks of the buffer stores and of the texture images that the draw reads, which
// another context may otherwise replace under it.
class draw_command {
 public:
  draw_command() : ctx(current_context()), stores_(ctx), images_(ctx) {
    if (ctx.pending_flush) [[unlikely]] {
      if (ctx.allow_draw_out_of_order)
        flush_current(ctx);
      else
        exec_flush_vertices(ctx, ctx.pending_flush);
    }
    if (ctx.program.constant_attribs_optimisable)
      set_draw_vertex_inputs(ctx, ctx.array.draw_vao->enabled_with_map_mode & ctx.program.vertex_input_filter);
    if (ctx.new_state) update_state(ctx);
  }
  draw_command(const draw_command&) = delete;

  gl_context& ctx;

 private:
  buffer_store_lock stores_;
  texture_read_lock images_;
};

// Records the error, if there is one.
inline bool passes(gl_context& ctx, GLenum error, const char* caller) {
  if (error == GL_NO_ERROR) [[likely]]
    return true;
  return gl_refuse(ctx, error, "%s", caller);
}

constexpr bool is_index_type(GLenum type) {
  return type == GL_UNSIGNED_SHORT || type == GL_UNSIGNED_INT || type == GL_UNSIGNED_BYTE;
}

constexpr unsigned index_size_log2(GLenum type) { return (type - GL_UNSIGNED_BYTE) / 2; }

inline GLenum indexed_draw_error(gl_context& ctx, GLenum mode, GLenum type) {
  if (const GLenum error = draw_error_for_mode(ctx, mode, draw_kind::indexed)) return error;
  return is_index_type(type) ? GL_NO_ERROR : GL_INVALID_ENUM;
}

// Without a buffer, the caller sets index.user.
inline pipe_draw_info indexed_draw_info(const gl_context& ctx, GLenum mode, GLenum type, const gl_buffer_object* buffer,
                                        uint32_t instances = 1, uint32_t base_instance = 0) {
  const unsigned size_log2 = index_size_log2(type);
  pipe_draw_info info = array_draw_info(mode, instances, base_instance);
  info.index_size = 1 << size_log2;
  info.primitive_restart = ctx.array.restart_applies[size_log2];
  info.restart_index = info.primitive_restart ? ctx.array.restart_value[size_log2] : 0;
  info.has_user_indices = !buffer;
  if (buffer) info.index.resource.reset(buffer->resource.get());
  return info;
}

// Once the atoms have been validated.
inline void submit_indexed_draw(gl_context& ctx, gl_buffer_object* buffer, pipe_draw_info info, unsigned draw_id,
                                std::span<const pipe_draw_start_count_bias> ranges) {
  if (ctx.draw.needs_index_bounds && !info.index_bounds_valid && !get_minmax_indices(ctx, buffer, info, ranges)) return;
  ctx.draw.hook(ctx, info, draw_id, nullptr, ranges);
}

}  // namespace brelind
