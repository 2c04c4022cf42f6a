// Replay of vertex lists: drawn from the vertices that the list keeps, or re-issued through the immediate-mode entry
// points where a draw would not do what the commands did.

#include <algorithm>
#include <new>

#include "gl/main/context/derived_state.h"
#include "gl/main/dlist/list_compiler.h"
#include "gl/main/dlist/vertex_list.h"
#include "gl/main/dlist/vertex_saves.h"
#include "gl/main/draw/submission.h"
#include "gl/records/context/context.h"
#include "gl/records/draw/vertex_array_object.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/draw.h"
#include "gl/state_tracker/shaders/variant.h"
#include "gl/vbo/current_values.h"
#include "gl/vbo/immediate.h"
#include "gl/vbo/vertex_draw.h"
#include "pipe/interface/context.h"

namespace brelind {
namespace {

// Each value is copied out first, as the entry points may read 8-byte components.
void put_attrib(gl_context& ctx, const vertex_layout& layout, const attrib_word* vertex, unsigned attrib) {
  alignas(sizeof(uint64_t)) attrib_words value;
  std::copy_n(vertex + layout.offsets[attrib], layout.formats[attrib].words, value.begin());
  emit_attrib(ctx, attrib, layout.formats[attrib], value.data());
}

void put_attribs(gl_context& ctx, const vertex_layout& layout, const attrib_word* vertex, uint64_t attribs) {
  for (unsigned attrib : set_bits(attribs & ~VBO_BIT_POS)) put_attrib(ctx, layout, vertex, attrib);
  if (attribs & VBO_BIT_POS) put_attrib(ctx, layout, vertex, VERT_ATTRIB_POS);
}

// The current values of the attributes of a list that sets none, such as the vertices of array draws, which
// re-issuing them would change.
class kept_current_values {
 public:
  kept_current_values(gl_context& ctx, const vertex_list& list)
      : ctx_(ctx),
        attribs_(list.current_data.empty() && !list.prims.empty() && list.prims.back().end
                     ? list.layout.attribs & ~(VBO_BIT_POS | VBO_BIT_MATERIALS | bit64(VBO_ATTRIB_SELECT_OFFSET))
                     : 0) {
    // Immediate mode may hold newer values than the context's.
    if (attribs_ && ctx.pending_flush) exec_flush_vertices(ctx, PENDING_CURRENT);
    for (unsigned attrib : set_bits(attribs_)) values_[attrib] = read_current_value(ctx, attrib);
  }
  kept_current_values(const kept_current_values&) = delete;
  ~kept_current_values() {
    for (unsigned attrib : set_bits(attribs_)) {
      alignas(sizeof(uint64_t)) const attrib_words words = values_[attrib].words;
      emit_attrib(ctx_, attrib, values_[attrib].format, words.data());
    }
  }

 private:
  gl_context& ctx_;
  const uint64_t attribs_;
  std::array<attrib_value, VBO_ATTRIB_MAX> values_;
};

// The primitives as they were given; a cut one goes on from where the list before it stopped.
void reissue(gl_context& ctx, const vertex_list& list) {
  const vertex_layout& layout = list.layout;
  const gl_dispatch_table& exec = *ctx.dispatch.current_exec;
  const kept_current_values kept(ctx, list);
  const mapped_list_vertices mapped(ctx, list);
  for (const vbo_prim& prim : list.prims) {
    if (prim.begin) exec.Begin(prim.mode);
    for (uint32_t i = prim.start + (prim.begin ? 0 : list.wrap_count); i < prim.start + prim.count; ++i) {
      if (!mapped.vertices()) break;
      uint64_t attribs = layout.attribs;
      for (const unset_attrib& u : list.unset)
        if (i < u.vertices) attribs &= ~bit64(u.attrib);
      put_attribs(ctx, layout, mapped.vertices() + size_t{list.store_index[i]} * layout.words, attribs);
    }
    // What was given after the last vertex.
    if (&prim == &list.prims.back() && !list.current_data.empty())
      put_attribs(ctx, layout, list.current_data.data(), layout.attribs & ~VBO_BIT_POS);
    if (prim.end) exec.End();
  }
}

// Where the driver has the list's vertex input already, and the vertex program reads nothing else, the draws go to
// the driver with that input; false when they must go the usual way. Only plain rendering of the driver's own
// draws can take them. The driver took the state's formats when it made it, so no translation of vertex buffers
// stands between.
bool draw_from_vertex_state(gl_context& ctx, const vertex_list& list, unsigned index) {
  prepaid_ref<pipe_vertex_state>& state = list.vertex_states[index];
  pipe_context& pipe = *ctx.pipe;
  if (!state || ctx.render_mode != GL_RENDER || ctx.draw.hook != st_draw_through_cso || !pipe.draw_vertex_state)
    return false;
  st_validate_state(ctx, ATOMS_FOR_DRAW_WITHOUT_ARRAYS);
  const st_common_variant* variant = ctx.st->bound.vertex_variant;
  if (!variant || variant->vert_attrib_mask & ~list.vertex_state_inputs[index]) return false;
  std::array<pipe_draw_start_count_bias, 64> ranges;
  for (auto next = list.draws.begin(); next != list.draws.end();) {
    const vorl_prim mode = next->mode;
    size_t count = 0;
    for (; next != list.draws.end() && next->mode == mode && count < ranges.size(); ++next)
      ranges[count++] = {next->start, next->count, 0};
    pipe.draw_vertex_state(&pipe, state.get(), variant->vert_attrib_mask, {mode}, {ranges.data(), count});
  }
  return true;
}

void draw(gl_context& ctx, const vertex_list& list) try {
  ctx.vbo->settle_leading_attribs();
  if (ctx.pending_flush) exec_flush_vertices(ctx, PENDING_VERTICES);
  if (ctx.new_state) update_state(ctx);
  for (const stored_primitive& range : list.draws)
    if (!passes(ctx, draw_error_for_mode(ctx, range.mode), "glCallList")) return;
  if (!list.draws.empty()) {
    const vertex_consumer consumer = current_vertex_consumer(ctx.program);
    const unsigned index = list_vao_index(consumer);
    const stored_vertex_scope scope(ctx, *list.vaos[index], consumer);
    if (!draw_from_vertex_state(ctx, list, index)) {
      pipe_draw_info info = array_draw_info(GL_POINTS);
      info.index_size = sizeof(uint32_t);
      info.index.resource.reset(list.buffer->resource.get());
      info.index_bounds_valid = true;
      info.min_index = list.first_vertex;
      info.max_index = list.first_vertex + list.placed_vertices - 1;
      scope.draw(info, list.draws);
    }
  }
  if (!list.current_data.empty()) write_current_values(ctx, list.layout, list.current_data.data());
} catch (const std::bad_alloc&) {
  gl_record_error(ctx, GL_OUT_OF_MEMORY, "glCallList");
}

}  // namespace

void replay_vertex_list(gl_context& ctx, const vertex_list& list) {
  if (ctx.inside_begin_end()) {
    // Only a primitive that an earlier list left open may be continued here.
    if (!list.prims.empty() && list.prims.front().begin)
      return gl_record_error(ctx, GL_INVALID_OPERATION, "draw operation inside glBegin/End");
    return reissue(ctx, list);
  }
  if (list.loopback || selects_on_device(ctx)) return reissue(ctx, list);
  draw(ctx, list);
}

}  // namespace brelind
