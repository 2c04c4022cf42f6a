/*
 * Gathers the vertices of many glBegin/glEnd pairs in one store with one layout, so that they can
 * be drawn together. glBegin validates and switches the executing table, attribute commands change
 * the values of the next vertex, a position emits it, and glEnd records a closed primitive or
 * merges it into the last one. A full store, a full list, a wider layout or a flush draws what is
 * complete and keeps the vertices that an open primitive still needs. Retiring the layout hands
 * the latest values back to the context.
 */
#include "gl/vbo/immediate.h"

#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/command_hooks.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "gl/vbo/current_values.h"
#include "gl/vbo/vertex_draw.h"

namespace brelind {
namespace {

// While a list is compiled, or the context is lost, the application's table stays.
void switch_executing_table(gl_context& ctx, gl_dispatch_table& table) {
  if (ctx.dispatch.current == std::exchange(ctx.dispatch.current_exec, &table)) set_current_dispatch(ctx, table);
}

// Turns the component count, known only at run time, into the array size that emit_vertex needs at
// compile time.
template <class T>
void emit_as(vbo_exec_context& exec, const attrib_value& value) {
  const auto* words = value.words.data();
  const auto emit = [&]<size_t N>(std::array<T, N> position) {
    __builtin_memcpy(&position, words, sizeof position);
    exec.emit_vertex(position);
  };
  switch (value.format.components()) {
    case 1: return emit(std::array<T, 1>{});
    case 2: return emit(std::array<T, 2>{});
    case 3: return emit(std::array<T, 3>{});
    default: return emit(std::array<T, 4>{});
  }
}

}  // namespace

void vbo_exec_context::put(unsigned attrib, const attrib_value& value) {
  if (attrib != VERT_ATTRIB_POS) {
    // fit_attrib can change the layout, so the place to write to is looked up after it.
    if (!store_.is_ready_for(attrib, value.format)) fit_attrib(attrib, value.format);
    std::copy_n(value.words.data(), value.format.words, store_.current(attrib));
    ctx_.pending_flush |= PENDING_CURRENT;
    return;
  }
  if (selects_on_device(ctx_)) set_attrib(VBO_ATTRIB_SELECT_OFFSET, std::array{ctx_.select.result_offset});
  switch (value.format.type) {
    case attrib_type::float32: return emit_as<float>(*this, value);
    case attrib_type::int32: return emit_as<int32_t>(*this, value);
    case attrib_type::uint32: return emit_as<uint32_t>(*this, value);
    case attrib_type::float64: return emit_as<double>(*this, value);
    case attrib_type::uint64: return emit_as<uint64_t>(*this, value);
  }
}

// The store's value is newer than the context's, which is written back only on a flush or when the
// layout is retired.
attrib_value vbo_exec_context::value_of(unsigned attrib) const {
  const vertex_layout& layout = store_.layout();
  return layout.has(attrib) ? layout.read(store_.current(), attrib) : read_current_value(ctx_, attrib);
}

void vbo_exec_context::fit_attrib(unsigned attrib, attrib_format format) {
  if (!store_.layout().has_room_for(attrib, format)) {
    // An attribute that first appears after a batch of some size probably belongs to another kind of batch.
    constexpr unsigned small_batch = 8;
    // Taken before draw_settled lowers the count. Outside glBegin, a new attribute retires the
    // layout after 9 stored vertices; after 8 it only widens it.
    const bool starts_afresh = !ctx_.inside_begin_end() && !store_.layout().has(attrib) && store_.count() > small_batch;
    // The stored vertices are in the old layout and have to go out before it changes.
    draw_settled();
    if (starts_afresh) retire_layout();
    if (!store_.widen(attrib, format, read_current_value(ctx_, attrib)))
      gl_record_error(ctx_, GL_OUT_OF_MEMORY, "VBO allocation");
  }
  store_.prepare(attrib, format);
}

void vbo_exec_context::wrap_store() {
  const size_t usual_size = ctx_.consts.immediate_buffer_size;
  // Below its usual size the store grows without drawing. From there on it draws first, and grows
  // only if the open primitive keeps more than half: of 1000 vertices, 500 left is room enough,
  // 501 is not.
  if (store_.capacity_bytes() >= usual_size) {
    const uint32_t limit = store_.count();
    draw_settled();
    if (store_.count() <= limit / 2) return;
  }
  if (store_.grow(usual_size)) return;
  closed_count_ = open_start_ = 0;
  gl_record_error(ctx_, GL_OUT_OF_MEMORY, "VBO allocation");
}

// Leaves only the vertices that the open primitive still needs.
void vbo_exec_context::draw_settled() {
  uint32_t unsettled = 0;
  if (ctx_.inside_begin_end()) {
    stored_primitive open{vorl_prim(ctx_.open_prim), open_start_, store_.count() - open_start_};
    const uint32_t settled = settled_vertices(open, ctx_.shader.patch.vertices);
    unsettled = open.count - settled;
    if (settled) {
      // A slot is free: end() draws as soon as 64 are taken, so at most 63 are in use while a
      // primitive is open.
      closed_[closed_count_++] = {open.mode, open.start, settled};
      // These vertices write the current result slot even when no vertex is left for glEnd to see.
      ctx_.select.result_used |= selects_on_device(ctx_);
    }
  }
  if (closed_count_) draw({closed_.data(), std::exchange(closed_count_, 0)});
  store_.keep_last(unsettled);
  open_start_ = 0;
}

void vbo_exec_context::draw(std::span<const stored_primitive> primitives) {
  // Nothing that validation calls may flush again.
  const uint32_t pending = std::exchange(ctx_.pending_flush, 0);
  try {
    const bool selecting = selects_on_device(ctx_) && store_.layout().has(VBO_ATTRIB_SELECT_OFFSET);
    const vertex_consumer consumer = selecting ? vertex_consumer::selection : current_vertex_consumer(ctx_.program);
    // Without a buffer object, the offset is the client address of the first vertex.
    bind_vertex_layout(ctx_, vao_, store_.layout(), consumer, nullptr, reinterpret_cast<GLintptr>(store_.vertex(0)));
    pipe_draw_info info = array_draw_info(GL_POINTS);
    info.index_bounds_valid = true;
    // The count is at least 1 here, as primitives without vertices are not recorded.
    info.max_index = store_.count() - 1;
    stored_vertex_scope(ctx_, vao_, consumer).draw(info, primitives);
  } catch (const std::bad_alloc&) {
    gl_record_error(ctx_, GL_OUT_OF_MEMORY, "glEnd");
  }
  ctx_.pending_flush = pending;
}

void vbo_exec_context::retire_layout() {
  write_current_values(ctx_, store_.layout(), store_.current());
  store_.reset();
}

void vbo_exec_context::flush(uint32_t flags) {
  // Only the current values are wanted: the vertices and their layout stay for a later draw, and
  // PENDING_VERTICES stays set for them.
  if (!(flags & PENDING_VERTICES) && closed_count_) {
    ctx_.pending_flush = PENDING_VERTICES;
    return write_current_values(ctx_, store_.layout(), store_.current());
  }
  if (closed_count_) draw_settled();
  ctx_.pending_flush = 0;
  retire_layout();
}

// Without a position in the layout there are no vertices, so this draws nothing and only moves the
// values to the context.
void vbo_exec_context::settle_leading_attribs() {
  if (store_.layout().attribs && !store_.layout().has(VERT_ATTRIB_POS)) flush(PENDING_VERTICES);
}

void vbo_exec_context::begin(vorl_prim mode) {
  open_start_ = store_.count();
  ctx_.open_prim = mode;
}

void vbo_exec_context::end() {
  vorl_prim mode = vorl_prim(ctx_.open_prim);
  // Closes the loop with a copy of its first vertex where the driver has no loops: 4 vertices
  // become a strip of 5. open_prim is still set, so that a wrap keeps the open vertices.
  if (mode == VORL_PRIM_LINE_LOOP && !(ctx_.consts.driver_supported_prim_mask & bit(mode)) &&
      store_.count() - open_start_ > 1) {
    if (!store_.emit_copy(open_start_)) wrap_store();
    mode = VORL_PRIM_LINE_STRIP;
  }
  ctx_.open_prim = PRIM_NONE;
  if (store_.layout().attribs) ctx_.pending_flush |= PENDING_VERTICES;

  // Read only now, as a wrap above may have moved the start and lowered the count.
  stored_primitive primitive{mode, open_start_, store_.count() - open_start_};
  if (!primitive.count) return;
  // Only a primitive with vertices writes the current result slot: an empty glBegin/glEnd takes none.
  ctx_.select.result_used |= selects_on_device(ctx_);
  vbo_simplify_prim_mode(primitive);
  if (closed_count_ && vbo_try_merge_prims(closed_[closed_count_ - 1], primitive, ctx_.shader.patch.vertices)) return;
  closed_[closed_count_++] = primitive;
  if (closed_count_ == max_primitives) draw_settled();
}

// The order matters. Settling can raise new_state through the values that it writes back, so it
// precedes update_state, and the draw check needs the derived state that update_state leaves. An
// error returns before anything is opened.
void exec_begin(GLenum mode) {
  gl_context& ctx = current_context();
  if (ctx.inside_begin_end()) return gl_record_error(ctx, GL_INVALID_OPERATION, "glBegin");
  ctx.vbo->settle_leading_attribs();
  if (ctx.new_state) installed_command_hooks.update_state(ctx);
  if (const GLenum error = installed_command_hooks.draw_error_for_mode(ctx, mode))
    return gl_record_error(ctx, error, "glBegin");
  ctx.vbo->begin(vorl_prim(mode));
  switch_executing_table(ctx, selects_on_device(ctx) ? *ctx.dispatch.hw_select_begin_end : *ctx.dispatch.begin_end);
}

void exec_end() {
  gl_context& ctx = current_context();
  if (!ctx.inside_begin_end()) return gl_record_error(ctx, GL_INVALID_OPERATION, "glEnd");
  switch_executing_table(ctx, *ctx.dispatch.exec);
  ctx.vbo->end();
}

void exec_primitive_restart() {
  gl_context& ctx = current_context();
  if (!ctx.inside_begin_end()) return gl_record_error(ctx, GL_INVALID_OPERATION, "glPrimitiveRestartNV");
  // Saved, because end() resets open_prim. glBegin has checked the mode already, and the table
  // stays the same.
  const vorl_prim mode = vorl_prim(ctx.open_prim);
  ctx.vbo->end();
  ctx.vbo->begin(mode);
}

void exec_flush_vertices(gl_context& ctx, uint32_t flags) {
  if (ctx.inside_begin_end()) return;
  ctx.vbo->flush(flags);
  // Collected glyphs are held like vertices, and drawn with the state they were given in, under the locks that the
  // vertices' draw holds.
  if (ctx.st && ctx.st->bitmaps_pending) {
    const buffer_store_lock stores(ctx);
    const texture_read_lock images(ctx);
    flush_bitmap_cache(ctx);
  }
}

void vbo_mark_eval_maps_dirty(gl_context& ctx) { ctx.vbo->active_maps.reset(); }

void vbo_init_context(gl_context& ctx) { ctx.vbo = std::make_unique<vbo_exec_context>(ctx); }

constinit const immediate_mode_hooks installed_immediate_mode_hooks = {
    .flush = exec_flush_vertices,
    .current_attrib = vbo_current_attrib,
};

}  // namespace brelind
