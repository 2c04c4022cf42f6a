// The multi-draws, whose record carries the arrays of draws, and the indirect draws, recorded as they are whenever
// the worker can execute them from buffer objects alone.

#include <algorithm>
#include <bit>
#include <vector>

#include "gl/glthread/direct_calls.h"
#include "gl/glthread/draw_marshal.h"
#include "gl/glthread/draw_records.h"
#include "gl/glthread/marshal_table.h"
#include "gl/glthread/record.h"
#include "gl/glthread/upload.h"
#include "gl/main/draw/index_bounds.h"
#include "gl/records/draw/vertex_array_object.h"

namespace brelind {
namespace {

// For a draw executed at once; the uploads keep their references until it has returned.
void bind_uploads_directly(gl_context& ctx, const user_vertex_uploads& uploads) {
  // With an empty mask nothing was uploaded, and the context keeps the vertex buffers that it
  // already has bound.
  if (uploads.mask) bind_vertex_buffers_mask(ctx, uploads.buffers.data(), uploads.offsets, uploads.mask);
}

// Writes one record of variable length: the fixed fields, then the per-draw arrays and the
// uploaded vertex buffers at the positions that the layout computes. A null index_buffer means
// that the draw's indices were not uploaded, so `indices` goes in just as the application passed
// it; otherwise `indices` holds offsets into index_buffer.
void record_multi_draw_elements(gl_context& ctx, GLenum mode, const GLsizei* counts, GLenum type,
                                const void* const* indices, GLsizei draw_count, const GLint* base_vertices,
                                ref<gl_buffer_object> index_buffer, user_vertex_uploads& uploads) {
  const size_t d = glthread_draws_of(draw_count);
  const multi_draw_elements_layout layout(d, base_vertices != nullptr, uploads.count);
  // A draw list too long for one record is executed here after a wait. No reference is handed over
  // on this path: the uploads stay with the caller and index_buffer with this function's
  // parameter, so both outlast the call.
  if (layout.size > glthread_max_record_bytes) {
    glthread_finish_before(ctx, "DrawElements");
    bind_uploads_directly(ctx, uploads);
    // The index buffer travels as an integer, and 0 stands for none.
    ctx.dispatch.current->MultiDrawElementsUserBuf(GLintptr(index_buffer.get()), mode, counts, type, indices,
                                                   draw_count, base_vertices);
    return;
  }
  // The append adds the size of the fixed record itself, so only the bytes beyond it are asked
  // for.
  auto& record = glthread_append_owning<multi_draw_elements_user_buffer_record>(
      ctx, glthread_command_id::MultiDrawElementsUserBuf, layout.size - sizeof(multi_draw_elements_user_buffer_record));
  // A record cannot hold a null array, so this flag tells whether base vertices were stored at
  // all.
  record.has_base_vertex = base_vertices != nullptr;
  record.mode = glthread_draw_mode(mode);
  record.type = glthread_index_type(type);
  record.size = uint16_t(glthread_slots_for(layout.size));
  // The count is kept as the application gave it, even when it is zero or negative, so that the
  // executing side can judge it; only the array copies go by d.
  record.draw_count = draw_count;
  record.user_buffer_mask = uploads.mask;
  record.index_buffer = std::move(index_buffer);
  // With no draws the application may pass null arrays, and memcpy must not be given a null
  // pointer even for zero bytes.
  if (d) {
    std::memcpy(list_at<GLsizei>(record, layout.counts), counts, sizeof(GLsizei) * d);
    if (base_vertices) std::memcpy(list_at<GLint>(record, layout.base_vertices), base_vertices, sizeof(GLint) * d);
    // Only the pointers or offsets are copied here, not the indices that they lead to.
    std::memcpy(list_at<const void*>(record, layout.indices), indices, sizeof(const void*) * d);
  }
  std::memcpy(list_at<int32_t>(record, layout.offsets), uploads.offsets, sizeof(int32_t) * uploads.count);
  // The references move into the record, which keeps the uploaded vertices alive after the
  // caller's `uploads` is gone.
  uploads.move_buffers_to(list_at<held_buffer>(record, layout.buffers));
}

// Uploads one vertex range that covers all draws, then records the draws with their own firsts and
// counts. Without client arrays, or when the call cannot draw, the mask is zero and the same kind
// of record is written with no uploads.
void marshal_MultiDrawArrays(GLenum mode, const GLint* firsts, const GLsizei* counts, GLsizei draw_count) {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  if (gt.list_mode != 0)
    return glthread_call_directly<&gl_dispatch_table::MultiDrawArrays>(ctx, mode, firsts, counts, draw_count);
  const size_t d = glthread_draws_of(draw_count);
  // A call that draws nothing or will be refused needs no vertices, so its client arrays are not
  // read.
  uint32_t mask =
      draw_count <= 0 || glthread_context_is_lost(ctx) || gt.inside_begin_end ? 0 : glthread_draw_user_buffer_mask(ctx);
  user_vertex_uploads uploads;
  if (mask) {
    uint32_t min = UINT32_MAX;
    // The end is exclusive and 64 bits wide, so that first plus count cannot wrap. Firsts {10,
    // 100} with counts {5, 20} give min 10 and end 120: 110 vertices are uploaded, including the
    // unused ones between the two draws.
    uint64_t end = 0;
    for (size_t i = 0; i < d && mask; ++i) {
      // One negative count ends the loop and cancels the upload; the arrays are still recorded
      // unchanged for the executing side to judge.
      if (counts[i] < 0) mask = 0;
      if (counts[i] <= 0) continue;
      min = std::min(min, uint32_t(firsts[i]));
      end = std::max(end, uint64_t(uint32_t(firsts[i])) + uint32_t(counts[i]));
    }
    // When every count is zero, min is still UINT32_MAX and end still 0, and there is nothing to
    // upload.
    if (min >= end) mask = 0;
    // A multi-draw has a single instance, hence the instance range 0, 1. If the upload fails, the
    // draw is dropped without a record.
    if (mask && !upload_user_vertices(ctx, mask, min, end - min, 0, 1, uploads)) return;
  }
  const multi_draw_arrays_layout layout(d, uploads.count);
  if (layout.size > glthread_max_record_bytes) {
    glthread_finish_before(ctx, "MultiDrawArrays");
    bind_uploads_directly(ctx, uploads);
    return ctx.dispatch.current->MultiDrawArrays(mode, firsts, counts, draw_count);
  }
  auto& record = glthread_append_owning<multi_draw_arrays_user_buffer_record>(
      ctx, glthread_command_id::MultiDrawArraysUserBuf, layout.size - sizeof(multi_draw_arrays_user_buffer_record));
  record.mode = glthread_draw_mode(mode);
  record.size = uint16_t(glthread_slots_for(layout.size));
  record.draw_count = draw_count;
  record.user_buffer_mask = uploads.mask;
  if (d) {
    std::memcpy(list_at<GLint>(record, layout.firsts), firsts, sizeof(GLint) * d);
    std::memcpy(list_at<GLsizei>(record, layout.counts), counts, sizeof(GLsizei) * d);
  }
  std::memcpy(list_at<int32_t>(record, layout.offsets), uploads.offsets, sizeof(int32_t) * uploads.count);
  uploads.move_buffers_to(list_at<held_buffer>(record, layout.buffers));
}

// Settles first whether the call can be recorded as it is. If not, it finds the vertex range that
// the indices reach, uploads the client vertices, then packs all client index runs into one upload
// and records their offsets in place of the pointers. Each way out through `unchanged` comes
// before the first upload.
void marshal_MultiDrawElementsBaseVertex(GLenum mode, const GLsizei* counts, GLenum type, const void* const* indices,
                                         GLsizei draw_count, const GLint* base_vertices) {
  gl_context& ctx = current_context();
  glthread_state& gt = *ctx.glthread;
  if (gt.list_mode != 0) {
    // A null base_vertices, which marshal_MultiDrawElements passes, selects the entry point
    // without base vertices.
    if (base_vertices)
      return glthread_call_directly<&gl_dispatch_table::MultiDrawElementsBaseVertex>(ctx, mode, counts, type, indices,
                                                                                     draw_count, base_vertices);
    return glthread_call_directly<&gl_dispatch_table::MultiDrawElements>(ctx, mode, counts, type, indices, draw_count);
  }
  user_vertex_uploads none;
  const auto unchanged = [&] {
    record_multi_draw_elements(ctx, mode, counts, type, indices, draw_count, base_vertices, nullptr, none);
  };
  // The order of the tests matters: the mode is checked against its maximum before it is used as a
  // shift count, and the type is known to be valid before its index size is asked for.
  if (draw_count <= 0 || !glthread_is_index_type(type) || glthread_context_is_lost(ctx) || gt.inside_begin_end ||
      mode > glthread_max_draw_mode || !(ctx.supported_prim_modes & 1u << mode))
    return unchanged();
  const glthread_vao& vao = *gt.current_vao;
  const uint32_t mask = glthread_draw_user_buffer_mask(ctx);
  // Without an element buffer `indices` holds pointers into client memory; with one it holds byte
  // offsets into that buffer.
  const bool client_indices = vao.element_buffer == 0;
  if (!mask && !client_indices) return unchanged();
  const size_t d = size_t(draw_count);
  // Null pointers among client indices are left to the executing side.
  if (client_indices && std::any_of(indices, indices + d, [](const void* pointer) { return !pointer; }))
    return unchanged();

  const uint32_t index_size = glthread_index_size(type);
  // The table is indexed by size in bytes minus one, so indices of 1, 2 and 4 bytes use entries 0,
  // 1 and 3.
  const std::optional<uint32_t> restart =
      gt.primitive_restart_any ? std::optional(gt.restart_index_by_size[index_size - 1]) : std::nullopt;
  uint64_t total = 0;
  user_vertex_uploads uploads;
  // Only client arrays that advance per vertex depend on the index values. If all of them advance
  // per instance, the costly scan is skipped.
  if (mask & ~vao.non_zero_divisor_mask) {
    index_bounds bounds;
    bool waited = false;
    for (size_t i = 0; i < d; ++i) {
      if (counts[i] < 0) return unchanged();
      if (counts[i] == 0) continue;
      // A client run starts at offset 0 because its pointer is given to the scan separately.
      const index_run run{client_indices ? 0 : uintptr_t(indices[i]), uint32_t(counts[i]), index_size, restart};
      index_bounds own;
      if (client_indices) {
        own = scan_index_min_max(indices[i], run);
      } else {
        // The wait comes at most once, before the first buffer read: earlier recorded commands may
        // still change the buffer's contents, and the context's own state belongs to the worker
        // until it is idle.
        if (!std::exchange(waited, true)) glthread_finish_before(ctx, "MultiDrawElements - need index bounds");
        gl_buffer_object* element_buffer = ctx.array.current_vao->element_buffer.get();
        if (element_buffer) own = get_index_min_max(ctx, *element_buffer, run);
      }
      // Each draw's range is shifted by its own base vertex before the ranges are merged. Indices
      // 3 to 7 with base 100 reach vertices 103 to 107; a negative base works through unsigned
      // wraparound, so 10 with base -4 gives 6. An empty range must stay unshifted, or it could
      // pass for a real one.
      if (!own.empty() && base_vertices)
        own = {uint32_t(own.min + base_vertices[i]), uint32_t(own.max + base_vertices[i])};
      bounds.include(own);
      total += uint32_t(counts[i]);
    }
    if (total == 0 || bounds.empty()) return unchanged();
    // Both bounds are inclusive, so 6 to 107 is 102 vertices. The 64-bit sum also holds the full
    // range of 2^32 vertices.
    if (!upload_user_vertices(ctx, mask, bounds.min, uint64_t{bounds.max} - bounds.min + 1, 0, 1, uploads)) return;
  } else {
    // No index values are needed here, but the counts are still checked for negatives and summed,
    // since the sum sizes the index upload.
    for (size_t i = 0; i < d; ++i) {
      if (counts[i] < 0) return unchanged();
      total += uint32_t(counts[i]);
    }
    if (client_indices && total == 0) return unchanged();
    // No array in the mask advances per vertex, so the vertex range is empty and only the single
    // instance is uploaded.
    if (mask && !upload_user_vertices(ctx, mask, 0, 0, 0, 1, uploads)) return;
  }
  if (!client_indices)
    return record_multi_draw_elements(ctx, mode, counts, type, indices, draw_count, base_vertices, nullptr, uploads);

  // One allocation takes the runs of all draws. No source is given, because the loop below fills
  // the memory run by run.
  glthread_upload_result upload = glthread_upload(ctx, nullptr, total * index_size);
  if (!upload.buffer) return marshal_InternalSetError(ctx, GL_OUT_OF_MEMORY);
  std::vector<const void*> offsets(d);
  uint64_t position = 0;
  for (size_t i = 0; i < d; ++i) {
    // Runs lie back to back. With 2-byte indices, counts {3, 6} and an upload at offset 256, the
    // draws get offsets 256 and 262, and 18 bytes are used.
    offsets[i] = reinterpret_cast<const void*>(uintptr_t(upload.offset + position));
    const uint64_t bytes = uint64_t(uint32_t(counts[i])) * index_size;
    // Counts are known not to be negative and pointers not to be null by now, so a draw with count
    // 0 copies zero bytes from a valid argument.
    std::memcpy(upload.pointer + position, indices[i], bytes);
    position += bytes;
  }
  // The local offsets may go out of scope afterwards: they are either copied into the record or
  // used by a direct call before this returns.
  record_multi_draw_elements(ctx, mode, counts, type, offsets.data(), draw_count, base_vertices,
                             std::move(upload.buffer), uploads);
}

// Calls the other marshal function itself rather than its table slot, so the guard around the slot
// is entered only once.
void marshal_MultiDrawElements(GLenum mode, const GLsizei* counts, GLenum type, const void* const* indices,
                               GLsizei draw_count) {
  marshal_MultiDrawElementsBaseVertex(mode, counts, type, indices, draw_count, nullptr);
}

// An indirect draw that reads client arrays, or commands in client memory, is expanded into single draws once the
// worker is idle; what the expansion leaves is executed directly, where the executing side validates it.
bool needs_client_memory(gl_context& ctx) {
  const glthread_state& gt = *ctx.glthread;
  const glthread_vao& vao = *gt.current_vao;
  // Either reason is enough: an enabled binding that reads a client pointer, or no indirect
  // buffer, which makes `indirect` a client pointer. Outside the compatibility profile the answer
  // is no, and the call is recorded for the executing side to judge.
  return ctx.is_compat() && !gt.inside_begin_end && gt.list_mode == 0 && !glthread_context_is_lost(ctx) &&
         ((vao.binding_enabled & vao.user_pointer_mask) || gt.draw_indirect_buffer == 0);
}

// Stricter than needs_client_memory: client arrays count only if an indirect buffer is bound.
// Without one the draw is recorded as it is and not expanded.
bool count_draw_needs_client_memory(gl_context& ctx) {
  const glthread_state& gt = *ctx.glthread;
  const glthread_vao& vao = *gt.current_vao;
  return ctx.is_compat() && !gt.inside_begin_end && gt.list_mode == 0 && !glthread_context_is_lost(ctx) &&
         (vao.binding_enabled & vao.user_pointer_mask) && gt.draw_indirect_buffer != 0;
}

void marshal_DrawArraysIndirect(GLenum mode, const void* indirect) {
  gl_context& ctx = current_context();
  if (needs_client_memory(ctx)) {
    glthread_finish_before(ctx, "DrawArraysIndirect");
    // A single draw is expanded as a list of one command, for which the stride has no effect.
    if (!glthread_expand_indirect_arrays(ctx, mode, indirect, 1, 0))
      ctx.dispatch.current->DrawArraysIndirect(mode, indirect);
    return;
  }
  auto& record = glthread_append<draw_indirect_record>(ctx, glthread_command_id::DrawArraysIndirect);
  record.mode = glthread_draw_mode(mode);
  // Only the value of `indirect` is stored, and the commands behind it are read at replay.
  record.indirect = uintptr_t(indirect);
}

void marshal_DrawElementsIndirect(GLenum mode, GLenum type, const void* indirect) {
  gl_context& ctx = current_context();
  // An invalid index type is never expanded; it is recorded, and the error is left to the
  // executing side.
  if (glthread_is_index_type(type) && needs_client_memory(ctx)) {
    glthread_finish_before(ctx, "DrawElementsIndirect");
    if (!glthread_expand_indirect_elements(ctx, mode, type, indirect, 1, 0))
      ctx.dispatch.current->DrawElementsIndirect(mode, type, indirect);
    return;
  }
  auto& record = glthread_append<draw_indirect_record>(ctx, glthread_command_id::DrawElementsIndirect);
  record.mode = glthread_draw_mode(mode);
  record.type = glthread_index_type(type);
  record.indirect = uintptr_t(indirect);
}

void marshal_MultiDrawArraysIndirect(GLenum mode, const void* indirect, GLsizei draw_count, GLsizei stride) {
  gl_context& ctx = current_context();
  // A count of zero or less has no commands to expand, so it is recorded without a wait.
  if (draw_count > 0 && needs_client_memory(ctx)) {
    glthread_finish_before(ctx, "MultiDrawArraysIndirect");
    if (!glthread_expand_indirect_arrays(ctx, mode, indirect, draw_count, stride))
      ctx.dispatch.current->MultiDrawArraysIndirect(mode, indirect, draw_count, stride);
    return;
  }
  auto& record = glthread_append<multi_draw_indirect_record>(ctx, glthread_command_id::MultiDrawArraysIndirect);
  record.mode = glthread_draw_mode(mode);
  record.draw_count = draw_count;
  record.stride = stride;
  record.indirect = uintptr_t(indirect);
}

void marshal_MultiDrawElementsIndirect(GLenum mode, GLenum type, const void* indirect, GLsizei draw_count,
                                       GLsizei stride) {
  gl_context& ctx = current_context();
  if (draw_count > 0 && glthread_is_index_type(type) && needs_client_memory(ctx)) {
    glthread_finish_before(ctx, "MultiDrawElementsIndirect");
    if (!glthread_expand_indirect_elements(ctx, mode, type, indirect, draw_count, stride))
      ctx.dispatch.current->MultiDrawElementsIndirect(mode, type, indirect, draw_count, stride);
    return;
  }
  auto& record = glthread_append<multi_draw_indirect_record>(ctx, glthread_command_id::MultiDrawElementsIndirect);
  record.mode = glthread_draw_mode(mode);
  record.type = glthread_index_type(type);
  record.draw_count = draw_count;
  record.stride = stride;
  record.indirect = uintptr_t(indirect);
}

// The number of draws lies in a buffer, so expanding the call takes two steps after the wait: read
// the count, then expand that many commands. Otherwise only the offset of the count is recorded
// and the worker never has to be waited for.
void marshal_MultiDrawArraysIndirectCount(GLenum mode, const void* indirect, GLintptr draw_count_offset,
                                          GLsizei max_draw_count, GLsizei stride) {
  gl_context& ctx = current_context();
  if (count_draw_needs_client_memory(ctx)) {
    glthread_finish_before(ctx, "MultiDrawArraysIndirectCountARB");
    // The wait must come first, since commands still in the queue may write the count.
    const std::optional<GLsizei> count = glthread_read_parameter_count(ctx, draw_count_offset, max_draw_count);
    // The missing count is tested before it is dereferenced; without one the call goes unexpanded
    // to the executing side.
    if (!count || !glthread_expand_indirect_arrays(ctx, mode, indirect, *count, stride))
      ctx.dispatch.current->MultiDrawArraysIndirectCount(mode, indirect, draw_count_offset, max_draw_count, stride);
    return;
  }
  auto& record =
      glthread_append<multi_draw_indirect_count_record>(ctx, glthread_command_id::MultiDrawArraysIndirectCount);
  record.mode = glthread_draw_mode(mode);
  record.max_draw_count = max_draw_count;
  record.stride = stride;
  record.indirect = uintptr_t(indirect);
  record.draw_count_offset = uint64_t(draw_count_offset);
}

void marshal_MultiDrawElementsIndirectCount(GLenum mode, GLenum type, const void* indirect, GLintptr draw_count_offset,
                                            GLsizei max_draw_count, GLsizei stride) {
  gl_context& ctx = current_context();
  // The index type is tested first, as in the other indirect element draws, so a bad type is
  // recorded instead of expanded.
  if (glthread_is_index_type(type) && count_draw_needs_client_memory(ctx)) {
    glthread_finish_before(ctx, "MultiDrawElementsIndirectCountARB");
    const std::optional<GLsizei> count = glthread_read_parameter_count(ctx, draw_count_offset, max_draw_count);
    if (!count || !glthread_expand_indirect_elements(ctx, mode, type, indirect, *count, stride))
      ctx.dispatch.current->MultiDrawElementsIndirectCount(mode, type, indirect, draw_count_offset, max_draw_count,
                                                           stride);
    return;
  }
  auto& record =
      glthread_append<multi_draw_indirect_count_record>(ctx, glthread_command_id::MultiDrawElementsIndirectCount);
  record.mode = glthread_draw_mode(mode);
  record.type = glthread_index_type(type);
  record.max_draw_count = max_draw_count;
  record.stride = stride;
  record.indirect = uintptr_t(indirect);
  record.draw_count_offset = uint64_t(draw_count_offset);
}

}  // namespace

// Takes its slots in every profile. The profile is looked at when a call is made, where
// needs_client_memory and count_draw_needs_client_memory decide whether to expand.
void install_multi_draw_marshal(gl_context&, gl_dispatch_table& table) {
  table.MultiDrawArrays = glthread_guarded<marshal_MultiDrawArrays>;
  table.MultiDrawElements = glthread_guarded<marshal_MultiDrawElements>;
  table.MultiDrawElementsBaseVertex = glthread_guarded<marshal_MultiDrawElementsBaseVertex>;
  table.DrawArraysIndirect = glthread_guarded<marshal_DrawArraysIndirect>;
  table.DrawElementsIndirect = glthread_guarded<marshal_DrawElementsIndirect>;
  table.MultiDrawArraysIndirect = glthread_guarded<marshal_MultiDrawArraysIndirect>;
  table.MultiDrawElementsIndirect = glthread_guarded<marshal_MultiDrawElementsIndirect>;
  table.MultiDrawArraysIndirectCount = glthread_guarded<marshal_MultiDrawArraysIndirectCount>;
  table.MultiDrawElementsIndirectCount = glthread_guarded<marshal_MultiDrawElementsIndirectCount>;
}

}  // namespace brelind
