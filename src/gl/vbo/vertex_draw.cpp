/*
 * Prepares a context for drawing stored vertices and submits their primitives in batches. The
 * constructor sets the vertex inputs and updates derived state, and draw validates the driver's
 * state once before its first batch.
 */
#include "gl/vbo/vertex_draw.h"

#include "gl/records/context/command_hooks.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"

namespace brelind {

stored_vertex_scope::stored_vertex_scope(gl_context& ctx, gl_vertex_array_object& vao, vertex_consumer consumer)
    : ctx_(ctx), stores_(ctx), images_(ctx), override_(ctx, vao, consumer_input_filter(consumer)) {
  set_draw_vertex_inputs(ctx, vao.enabled_with_map_mode & ctx.program.vertex_input_filter);
  if (ctx.new_state) installed_command_hooks.update_state(ctx);
}

void stored_vertex_scope::draw(pipe_draw_info info, std::span<const stored_primitive> primitives) const {
  st_validate_state(ctx_, ATOMS_FOR_DRAW);
  std::array<pipe_draw_start_count_bias, 64> ranges;
  for (auto next = primitives.begin(); next != primitives.end();) {
    info.mode = next->mode;
    size_t count = 0;
    // A batch ends at a change of mode or when the array is full: 70 neighbours of one mode go out
    // as 64 and then 6.
    for (; next != primitives.end() && next->mode == info.mode && count < ranges.size(); ++next)
      ranges[count++] = {next->start, next->count, 0};
    ctx_.draw.hook(ctx_, info, 0, nullptr, {ranges.data(), count});
  }
}

}  // namespace brelind
