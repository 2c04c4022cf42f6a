// The draw commands whose counts are arguments.

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>
#include <optional>

#include "gl/glapi/commands.h"
#include "gl/glapi/entry_point.h"
#include "gl/main/draw/submission.h"
#include "gl/main/draw/user_buffer_records.h"
#include "gl/main/objects/object_names.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// OpenGL ES 3.0 refuses a draw whose primitives would not fit the transform feedback buffers.
bool xfb_prim_budget_applies(const gl_context& ctx) {
  // With geometry or tessellation shaders, the arguments of a draw no longer tell how many
  // primitives it will capture, so either extension lifts the rule.
  return ctx.transform_feedback.current->is_recording() && ctx.is_es() && !ctx.has(gl_extension::OES_geometry_shader) &&
         !ctx.has(gl_extension::OES_tessellation_shader);
}

// Takes the whole amount or nothing: with 10 primitives left, a draw of 12 is refused and leaves
// 10, and a following draw of 8 leaves 2.
GLenum charge_xfb_budget(gl_context& ctx, uint64_t primitives) {
  uint64_t& remaining = ctx.transform_feedback.current->gles_remaining_prims;
  if (primitives > remaining) return GL_INVALID_OPERATION;
  remaining -= primitives;
  return GL_NO_ERROR;
}

[[gnu::always_inline]] inline GLenum array_draw_error(gl_context& ctx, GLenum mode, GLint first, GLsizei count,
                                                      GLsizei instances) {
  // The OR of the three is negative exactly when at least one of them has its sign bit set.
  if ((first | count | instances) < 0) return GL_INVALID_VALUE;
  if (const GLenum error = draw_error_for_mode(ctx, mode)) return error;
  // Charging changes the budget, so it comes after the checks that can still refuse the draw.
  if (xfb_prim_budget_applies(ctx)) [[unlikely]]
    return charge_xfb_budget(ctx, count_draw_primitives(mode, count, instances));
  return GL_NO_ERROR;
}

// The body of the glDrawArrays commands: check, describe the draw, validate state, then call the
// draw hook with a single range.
[[gnu::always_inline]] inline void draw_arrays(GLenum mode, GLint first, GLsizei count, GLsizei instances,
                                               GLuint base_instance, const char* caller) {
  const draw_command draw;
  gl_context& ctx = draw.ctx;
  // Empty draws leave only after the checks, so a bad mode is still reported with a count of 0.
  // The max_index below relies on this too, as it would wrap for an empty range at 0.
  if (!passes(ctx, array_draw_error(ctx, mode, first, count, instances), caller) || count == 0 || instances == 0)
    return;
  pipe_draw_info info = array_draw_info(mode, instances, base_instance);
  const pipe_draw_start_count_bias range{uint32_t(first), uint32_t(count), 0};
  // Without indices the bounds are exact: first 10 and count 5 read vertices 10 to 14.
  info.index_bounds_valid = true;
  info.min_index = range.start;
  info.max_index = range.start + range.count - 1;
  st_validate_state(ctx, ATOMS_FOR_DRAW);
  ctx.draw.hook(ctx, info, ctx.draw.draw_id_offset, nullptr, {&range, 1});
}

// The arguments of one indexed draw. The defaults are those of plain glDrawElements, so each
// command fills in only what it adds.
struct elements_call {
  GLenum mode;
  GLsizei count;
  GLenum type;
  const void* indices;
  GLsizei instances = 1;
  GLint base_vertex = 0;
  GLuint base_instance = 0;
  gl_buffer_object* index_buffer = nullptr;  // in place of the bound one
};

// May still return null, which means that the indices are in client memory.
gl_buffer_object* index_buffer_or_bound(const gl_context& ctx, gl_buffer_object* buffer) {
  return buffer ? buffer : ctx.array.current_vao->element_buffer.get();
}

// Negative numbers win over a bad mode or type when both are present.
[[gnu::always_inline]] inline GLenum elements_draw_error(gl_context& ctx, const elements_call& call) {
  return (call.count | call.instances) < 0 ? GL_INVALID_VALUE : indexed_draw_error(ctx, call.mode, call.type);
}

// Indices that cannot be read are no error, and draw nothing. `bounds` is empty when they are not known.
[[gnu::always_inline]] inline void draw_elements_validated(gl_context& ctx, const elements_call& call,
                                                           index_bounds bounds = {}) {
  if (call.count == 0 || call.instances == 0) return;
  gl_buffer_object* buffer = index_buffer_or_bound(ctx, call.index_buffer);
  pipe_draw_info info = indexed_draw_info(ctx, call.mode, call.type, buffer, call.instances, call.base_instance);
  pipe_draw_start_count_bias range{0, uint32_t(call.count), call.base_vertex};
  if (buffer) {
    // With a buffer bound, the pointer argument is really a byte offset into it.
    const auto offset = reinterpret_cast<uintptr_t>(call.indices);
    // Index sizes are powers of two, so the mask finds misaligned offsets: for two-byte indices, 7
    // & 1 is set and nothing is drawn. Only the start is compared with the buffer's size, not the
    // end of the range.
    if (offset & (info.index_size - 1) || offset >= uintptr_t(buffer->size)) [[unlikely]]
      return;
    // The range counts in indices rather than bytes, so offset 12 with two-byte indices starts at
    // 6.
    range.start = offset >> index_size_log2(call.type);
  } else {
    if (!call.indices) return;
    info.index.user = call.indices;
  }
  if (!bounds.empty()) {
    info.index_bounds_valid = true;
    info.min_index = bounds.min;
    info.max_index = bounds.max;
  }
  st_validate_state(ctx, ATOMS_FOR_DRAW);
  submit_indexed_draw(ctx, buffer, info, ctx.draw.draw_id_offset, {&range, 1});
}

// Checks and submits one indexed draw. The range commands do the same two steps themselves, so
// that they can add their own check and pass bounds.
[[gnu::always_inline]] inline void draw_elements(const elements_call& call, const char* caller) {
  const draw_command draw;
  gl_context& ctx = draw.ctx;
  if (passes(ctx, elements_draw_error(ctx, call), caller)) draw_elements_validated(ctx, call);
}

// The instanced commands all come through here and so share one name in their error messages.
void draw_elements_instanced(const elements_call& call) { draw_elements(call, "glDrawElementsInstanced"); }

// Applications are known to pass ranges that cannot be right, and expect their indices to count.
index_bounds plausible_bounds(gl_context& ctx, const elements_call& call, GLuint start, GLuint end) {
  constexpr int64_t max_vertex = 1'999'999'999;
  constexpr unsigned max_warnings = 10;
  // The warning's sums wrap as 32-bit values do, the end's taken as signed and the start's as unsigned, so that a
  // start that the base vertex takes below zero, and an end of 2^31 or more, are told too.
  const uint32_t wrapped_bias = uint32_t(call.base_vertex);
  if (int32_t(end + wrapped_bias) < 0 || start + wrapped_bias > max_vertex) {
    static std::atomic<unsigned> warnings;
    // The first test keeps the counter from climbing for ever once the limit is reached. The
    // second, on the value before the increment, holds the total to ten even when several threads
    // get past the first.
    if (warnings < max_warnings && warnings++ < max_warnings)
      gl_warning(&ctx,
                 "glDrawRangeElements(start %u, end %u, basevertex %d, count %d, type 0x%x, indices=%p):\n\trange is "
                 "outside VBO bounds (max=%u); ignoring.\n\tThis should be fixed in the application.",
                 start, end, call.base_vertex, call.count, call.type, call.indices, unsigned(max_vertex));
    // Empty bounds do not stop the draw, which goes ahead with its bounds marked as unknown.
    return {};
  }
  const int64_t bias = call.base_vertex;
  // No index can exceed what its type holds, so an end of 70000 with two-byte indices is cut to
  // 65535.
  const uint32_t max_index = bit_mask(CHAR_BIT << index_size_log2(call.type));
  const index_bounds bounds{std::min(start, max_index), std::min(end, max_index)};
  // Repeats the test in 64 bits on the clamped values, without a warning. It catches sums between
  // max_vertex and 2^31, such as an end of 2000000000 with four-byte indices, which the wrapped
  // test lets through.
  return bounds.min + bias < 0 || bounds.max + bias > max_vertex ? index_bounds{} : bounds;
}

// Null, with the error recorded and the array freed, when it cannot grow.
std::optional<std::span<pipe_draw_start_count_bias>> scratch_ranges(gl_context& ctx, size_t count) {
  // The array belongs to the context and is reused, so a returned span holds only until the next
  // call, and its elements keep old values until the caller overwrites them.
  std::vector<pipe_draw_start_count_bias>& scratch = ctx.draw.range_scratch;
  // It grows but does not shrink here, so repeated multi-draws of similar length need no new
  // allocation.
  if (scratch.size() < count) try {
      scratch.resize(count);
    } catch (const std::bad_alloc&) {
      // Swapping with an empty vector gives the memory back, which clear() would not do.
      std::vector<pipe_draw_start_count_bias>().swap(scratch);
      gl_record_error(ctx, GL_OUT_OF_MEMORY, "can't alloc tmp_draws");
      return std::nullopt;
    }
  return std::span(scratch.data(), count);
}

bool any_negative(std::span<const GLint> values) {
  return std::ranges::any_of(values, [](GLint value) { return value < 0; });
}

// A negative draw_count is reported before a bad mode, but negative entries in the lists only
// after it.
GLenum multi_array_draw_error(gl_context& ctx, GLenum mode, const GLint* firsts, const GLsizei* counts,
                              GLsizei draw_count) {
  if (draw_count < 0) return GL_INVALID_VALUE;
  if (const GLenum error = draw_error_for_mode(ctx, mode)) return error;
  if (any_negative(array_argument(counts, draw_count)) || any_negative(array_argument(firsts, draw_count)))
    return GL_INVALID_VALUE;
  if (!xfb_prim_budget_applies(ctx)) return GL_NO_ERROR;
  uint64_t primitives = 0;
  // The draws are summed and charged as one, so a multi-draw that exceeds the budget is refused
  // whole rather than cut off part way.
  for (GLsizei count : array_argument(counts, draw_count)) primitives += count_draw_primitives(mode, count, 1);
  return charge_xfb_budget(ctx, primitives);
}

// One glMultiDrawElements that has passed its checks.
class multi_element_draw {
 public:
  multi_element_draw(gl_context& ctx, gl_buffer_object* buffer, GLenum mode, GLenum type,
                     std::span<const GLsizei> counts, const void* const* indices, const GLint* base_vertices)
      : ctx_(ctx),
        buffer_(buffer),
        info_(indexed_draw_info(ctx, mode, type, buffer)),
        counts_(counts),
        indices_(indices),
        base_vertices_(base_vertices) {}

  // Picks one of two routes. Indices in a buffer, or client indices that lie close together, go to
  // the driver as one list of ranges, while scattered client indices become separate draws.
  void submit() {
    // A buffer without storage draws nothing. For client indices, a single null pointer drops the
    // whole multi-draw, even if that draw's count is 0.
    if (buffer_ ? !buffer_->resource : std::count(indices_, indices_ + counts_.size(), nullptr)) return;
    st_validate_state(ctx_, ATOMS_FOR_DRAW);
    // Offsets into a buffer already share base 0, and the buffer's size is the limit for where a
    // range may start.
    if (buffer_) return submit_together(0, buffer_->size);
    if (const std::optional<uintptr_t> base = common_base())
      submit_together(*base, UINT32_MAX);
    else
      submit_one_by_one();
  }

 private:
  uintptr_t address(size_t draw) const { return reinterpret_cast<uintptr_t>(indices_[draw]); }
  GLint base_vertex(size_t draw) const { return base_vertices_ ? base_vertices_[draw] : 0; }

  // The address from which the ranges of client indices can all be counted, if there is one.
  std::optional<uintptr_t> common_base() const {
    // Reads the first entry untested, so the list must not be empty. glMultiDrawElementsUserBuf
    // returns early when it is.
    uintptr_t low = address(0), high = low;
    for (size_t draw = 0; draw < counts_.size(); ++draw) {
      if (counts_[draw] == 0) continue;
      // Ranges are given in whole indices from the base, so addresses that differ by a fraction of
      // an index have no common base. The unsigned difference also works for addresses below the
      // first, as index sizes are powers of two.
      if ((address(draw) - address(0)) % info_.index_size) return std::nullopt;
      low = std::min(low, address(draw));
      high = std::max(high, address(draw) + size_t(counts_[draw]) * info_.index_size);
    }
    // The driver may copy all that lies between the ranges, which need not even be mapped.
    size_t used = 0;
    for (GLsizei count : counts_) used += size_t(count) * info_.index_size;
    constexpr size_t page_size = 4096;
    // Allows a page of gaps beyond the indices used. Two draws of 100 two-byte indices use 400
    // bytes, so the span must stay below 4496: starts 4096 bytes apart span 4296 and go together,
    // starts 8192 apart span 8392 and do not. The other cap keeps offsets within 32 bits.
    return high - low < std::min<size_t>(used + page_size, UINT32_MAX) ? std::optional(low) : std::nullopt;
  }

  // If the scratch array cannot grow, the error has been recorded already and nothing is drawn.
  void submit_together(uintptr_t base, uintptr_t limit) {
    const auto scratch = scratch_ranges(ctx_, counts_.size());
    if (!scratch) return;
    const std::span ranges = *scratch;
    for (size_t draw = 0; draw < ranges.size(); ++draw) {
      const uintptr_t offset = address(draw) - base;
      // An unreadable or empty draw becomes an empty range instead of being left out, so that the
      // draws after it keep their draw ids and base vertices. Its offset may have wrapped below
      // the base, and is then not used.
      const bool readable = offset % info_.index_size == 0 && offset < limit && counts_[draw];
      ranges[draw] = {readable ? uint32_t(offset / info_.index_size) : 0, readable ? uint32_t(counts_[draw]) : 0,
                      base_vertex(draw)};
    }
    // Client ranges are counted from the common base, so that becomes the index pointer.
    if (!buffer_) info_.index.user = reinterpret_cast<const void*>(base);
    info_.increment_draw_id = ranges.size() > 1;
    // Tells the driver that it has to look at each range's own base vertex. Without the array they
    // are all 0.
    info_.index_bias_varies = base_vertices_ != nullptr;
    submit_indexed_draw(ctx_, buffer_, info_, 0, ranges);
  }

  // Each draw has its own index pointer and starts at index 0, so neither a shared base nor the
  // scratch array is needed.
  void submit_one_by_one() {
    for (size_t draw = 0; draw < counts_.size(); ++draw) {
      const pipe_draw_start_count_bias range{0, uint32_t(counts_[draw]), base_vertex(draw)};
      info_.index.user = indices_[draw];
      // Empty draws are skipped, but the position in the list is still passed as the draw id, so
      // the others keep theirs.
      if (range.count) submit_indexed_draw(ctx_, nullptr, info_, draw, {&range, 1});
    }
  }

  gl_context& ctx_;
  gl_buffer_object* buffer_;
  pipe_draw_info info_;
  std::span<const GLsizei> counts_;
  const void* const* indices_;
  const GLint* base_vertices_;
};

// The stride is in bytes, so with a stride of 8 draw 3 reads its mode at byte 24. The product is
// formed in ptrdiff_t so that it does not overflow an int, and the load does not rely on
// alignment.
GLenum mode_at(const GLenum* modes, GLsizei draw, GLint stride) {
  return load_unaligned<GLenum>(reinterpret_cast<const std::byte*>(modes) + ptrdiff_t{draw} * stride);
}

// Draws the rectangle as one immediate-mode quad through the dispatch table, whatever the
// coordinate type.
template <class T>
void rect(T x1, T y1, T x2, T y2) {
  gl_context& ctx = current_context();
  if (!check_outside_begin_end(ctx)) return;
  // The table pointer is read afresh for each call and must not be cached, since Begin replaces
  // the current table.
  ctx.dispatch.current->Begin(GL_QUADS);
  // glBegin switches tables, unless it has failed.
  if (!ctx.inside_begin_end()) return;
  // Goes round the edge: corners (0, 0) and (2, 1) give (0, 0), (2, 0), (2, 1), (0, 1).
  for (const auto [x, y] : {std::pair{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}})
    ctx.dispatch.current->Vertex2f(float(x), float(y));
  ctx.dispatch.current->End();
}

// The vector forms pass two arrays, each with the x and y of one corner.
template <class T>
void rect_of_corners(const T* first, const T* second) {
  rect(first[0], first[1], second[0], second[1]);
}

// The validation argument is ignored, so these entries are the same whether or not the context
// checks errors.
const entry_family rect_commands([](gl_dispatch_table& table, validation) {
  table.Rectd = guarded<rect<GLdouble>>;
  table.Rectf = guarded<rect<GLfloat>>;
  table.Recti = guarded<rect<GLint>>;
  table.Rects = guarded<rect<GLshort>>;
  table.Rectdv = guarded<rect_of_corners<GLdouble>>;
  table.Rectfv = guarded<rect_of_corners<GLfloat>>;
  table.Rectiv = guarded<rect_of_corners<GLint>>;
  table.Rectsv = guarded<rect_of_corners<GLshort>>;
});

}  // namespace

void glDrawArrays(GLenum mode, GLint first, GLsizei count) { draw_arrays(mode, first, count, 1, 0, "glDrawArrays"); }

// Reports its errors under the name glDrawArraysInstanced, which forwards here with a base
// instance of 0.
void glDrawArraysInstancedBaseInstance(GLenum mode, GLint first, GLsizei count, GLsizei instances,
                                       GLuint base_instance) {
  draw_arrays(mode, first, count, instances, base_instance, "glDrawArraysInstanced");
}

void glDrawArraysInstanced(GLenum mode, GLint first, GLsizei count, GLsizei instances) {
  glDrawArraysInstancedBaseInstance(mode, first, count, instances, 0);
}

// Passes all ranges to the hook in one call, with draw ids counted from 0.
void glMultiDrawArrays(GLenum mode, const GLint* firsts, const GLsizei* counts, GLsizei draw_count) {
  const draw_command draw;
  gl_context& ctx = draw.ctx;
  if (!passes(ctx, multi_array_draw_error(ctx, mode, firsts, counts, draw_count), __func__)) return;
  // Null lists are no error. They draw nothing, like a draw_count of 0.
  if (draw_count == 0 || !firsts || !counts) return;
  const auto scratch = scratch_ranges(ctx, draw_count);
  if (!scratch) return;
  const std::span ranges = *scratch;
  // Draws with a count of 0 keep their place, so that each range's position still matches its draw
  // id.
  for (size_t draw = 0; draw < ranges.size(); ++draw)
    ranges[draw] = {uint32_t(firsts[draw]), uint32_t(counts[draw]), 0};
  pipe_draw_info info = array_draw_info(mode);
  info.increment_draw_id = draw_count > 1;
  st_validate_state(ctx, ATOMS_FOR_DRAW);
  ctx.draw.hook(ctx, info, 0, nullptr, ranges);
}

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
  draw_elements({mode, count, type, indices}, "glDrawElements");
}
void glDrawElementsBaseVertex(GLenum mode, GLsizei count, GLenum type, const void* indices, GLint base_vertex) {
  draw_elements({mode, count, type, indices, 1, base_vertex}, "glDrawElements");
}
void glDrawElementsInstanced(GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances) {
  draw_elements_instanced({mode, count, type, indices, instances});
}
void glDrawElementsInstancedBaseVertex(GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances,
                                       GLint base_vertex) {
  draw_elements_instanced({mode, count, type, indices, instances, base_vertex});
}
void glDrawElementsInstancedBaseInstance(GLenum mode, GLsizei count, GLenum type, const void* indices,
                                         GLsizei instances, GLuint base_instance) {
  draw_elements_instanced({mode, count, type, indices, instances, 0, base_instance});
}
void glDrawElementsInstancedBaseVertexBaseInstance(GLenum mode, GLsizei count, GLenum type, const void* indices,
                                                   GLsizei instances, GLint base_vertex, GLuint base_instance) {
  draw_elements_instanced({mode, count, type, indices, instances, base_vertex, base_instance});
}

// Replays a recorded draw. The record carries its own index buffer, and a null one falls back to
// the buffer of the bound vertex array.
void glDrawElementsUserBuf(const void* address) {
  const auto& record = *static_cast<const draw_elements_user_buffer_record*>(address);
  // Vertices that immediate mode still holds are no part of the multi-draw.
  const draw_command draw;
  gl_context& ctx = draw.ctx;
  // Set only after draw_command has been constructed, so that the vertices flushed there do not
  // see this draw id. The guard below resets it on leaving, or later draws would inherit it.
  ctx.draw.draw_id_offset = record.draw_id;
  const scope_exit reset_draw_id([&] { ctx.draw.draw_id_offset = 0; });
  // The record stores the type as its distance from GL_BYTE, so 1, 3 and 5 stand for unsigned
  // byte, short and int.
  draw_elements_instanced({record.mode, record.count, GLenum(GL_BYTE + record.type), record.indices,
                           record.instance_count, record.base_vertex, record.base_instance, record.index_buffer.get()});
}

// The smaller record has no instance or base fields, so those keep the defaults of elements_call:
// one instance, and bases of 0.
void glDrawElementsUserBufPacked(const void* address) {
  const auto& record = *static_cast<const draw_elements_user_buffer_packed_record*>(address);
  draw_elements({.mode = record.mode,
                 .count = record.count,
                 .type = GLenum(GL_BYTE + record.type),
                 .indices = reinterpret_cast<const void*>(uintptr_t{record.indices}),
                 .index_buffer = record.index_buffer.get()},
                "glDrawElements");
}

// The range is a promise about the index values, and at most a help to the driver:
// plausible_bounds discards one that cannot be right, and the draw goes ahead without it.
void glDrawRangeElementsBaseVertex(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                   const void* indices, GLint base_vertex) {
  const draw_command draw;
  gl_context& ctx = draw.ctx;
  const elements_call call{mode, count, type, indices, 1, base_vertex};
  // A reversed range is reported before the other errors, and the bounds are only worked out for a
  // call that has passed.
  if (passes(ctx, end < start ? GL_INVALID_VALUE : elements_draw_error(ctx, call), "glDrawRangeElements"))
    draw_elements_validated(ctx, call, plausible_bounds(ctx, call, start, end));
}

void glDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const void* indices) {
  glDrawRangeElementsBaseVertex(mode, start, end, count, type, indices, 0);
}

// The common body of the glMultiDrawElements commands. The index_buffer argument is a
// gl_buffer_object pointer carried as an integer, and 0 selects the buffer of the bound vertex
// array.
void glMultiDrawElementsUserBuf(GLintptr index_buffer, GLenum mode, const GLsizei* counts, GLenum type,
                                const void* const* indices, GLsizei draw_count, const GLint* base_vertices) {
  const draw_command draw;
  gl_context& ctx = draw.ctx;
  const std::span count_list = array_argument(counts, draw_count);
  // The list of counts is searched for negatives only if draw_count, mode and type are in order,
  // so their errors take precedence.
  GLenum error = draw_count < 0 ? GL_INVALID_VALUE : indexed_draw_error(ctx, mode, type);
  if (!error && any_negative(count_list)) error = GL_INVALID_VALUE;
  if (!passes(ctx, error, "glMultiDrawElements") || count_list.empty() || !indices) return;
  gl_buffer_object* buffer = index_buffer_or_bound(ctx, reinterpret_cast<gl_buffer_object*>(index_buffer));
  multi_element_draw(ctx, buffer, mode, type, count_list, indices, base_vertices).submit();
}

void glMultiDrawElements(GLenum mode, const GLsizei* counts, GLenum type, const void* const* indices,
                         GLsizei draw_count) {
  glMultiDrawElementsUserBuf(0, mode, counts, type, indices, draw_count, nullptr);
}

void glMultiDrawElementsBaseVertex(GLenum mode, const GLsizei* counts, GLenum type, const void* const* indices,
                                   GLsizei draw_count, const GLint* base_vertices) {
  glMultiDrawElementsUserBuf(0, mode, counts, type, indices, draw_count, base_vertices);
}

// Each draw goes through the dispatch table as a glDrawArrays of its own, and so makes its own
// checks and reports its own errors. One that fails does not stop the rest.
void glMultiModeDrawArraysIBM(const GLenum* modes, const GLint* firsts, const GLsizei* counts, GLsizei draw_count,
                              GLint mode_stride) {
  const context_dispatch& dispatch = current_context().dispatch;
  // A negative count is skipped like a zero one, and never reaches the check that would report it.
  for (GLsizei draw = 0; draw < draw_count; ++draw)
    if (counts[draw] > 0) dispatch.current->DrawArrays(mode_at(modes, draw, mode_stride), firsts[draw], counts[draw]);
}

void glMultiModeDrawElementsIBM(const GLenum* modes, const GLsizei* counts, GLenum type, const void* const* indices,
                                GLsizei draw_count, GLint mode_stride) {
  const context_dispatch& dispatch = current_context().dispatch;
  for (GLsizei draw = 0; draw < draw_count; ++draw)
    if (counts[draw] > 0)
      dispatch.current->DrawElements(mode_at(modes, draw, mode_stride), counts[draw], type, indices[draw]);
}

// Only a hint about the draws to come, which no driver here takes.
void glPrimitiveBoundingBox(GLfloat min_x, GLfloat min_y, GLfloat min_z, GLfloat min_w, GLfloat max_x, GLfloat max_y,
                            GLfloat max_z, GLfloat max_w) {
  current_context().primitive_bounding_box = {min_x, min_y, min_z, min_w, max_x, max_y, max_z, max_w};
}

}  // namespace brelind
