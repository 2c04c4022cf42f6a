/*
 * Turns a draw into a record for the executing side, first copying the client memory that it reads
 * into buffers. record_draw_arrays and record_draw_elements decide from the tracked vertex array
 * whether a draw can go unchanged, in a compact record that fits its arguments. Otherwise the
 * vertex and index bytes are uploaded, and the record takes over the buffer references. Uploads
 * come before the append, so a failed one records GL_OUT_OF_MEMORY in place of the draw and leaves
 * no half-filled record.
 */
#include "gl/glthread/draw_marshal.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "gl/glthread/direct_calls.h"
#include "gl/glthread/draw_records.h"
#include "gl/glthread/marshal_table.h"
#include "gl/glthread/record.h"
#include "gl/glthread/upload.h"
#include "gl/main/draw/index_bounds.h"

namespace brelind {
namespace {

// The bytes that an attribute reads from its binding, as an offset from the binding's pointer and a size.
struct byte_range {
  // end is exclusive.
  int64_t start, end;
};

// In 64 bits, so that a range too large to upload fails instead of wrapping.
byte_range attrib_range(const glthread_vao_attrib& attrib, const glthread_vao_attrib& binding, uint32_t start_vertex,
                        uint64_t vertex_count, uint32_t start_instance, uint32_t instance_count) {
  const auto stride = int64_t(binding.stride);
  uint64_t first = start_vertex, elements = vertex_count;
  if (const uint32_t divisor = binding.divisor) {
    first = start_instance;
    // Rounds up without adding to instance_count, which could wrap: 7 instances with divisor 3
    // give 2, and as 3 × 2 is not 7, one more, so 3 elements.
    elements = instance_count / divisor + (divisor * (instance_count / divisor) != instance_count ? 1 : 0);
  }
  // Without this exit, elements - 1 would wrap for a draw that reads nothing from the binding.
  if (elements == 0) return {attrib.relative_offset, attrib.relative_offset};
  // The last element counts with its own size, not a full stride, as the client's memory may end
  // there. Relative offset 4, stride 16, element size 12 and three vertices from vertex 2 give
  // offset 36 and size 44, so bytes 36 to 80.
  const int64_t offset = attrib.relative_offset + stride * int64_t(first);
  const int64_t size = attrib.element_size + stride * int64_t(elements - 1);
  return {offset, offset + size};
}

// Writes the user-buffer lists of a single draw's record.
template <class Fixed>
void write_lists(user_buffer_draw<Fixed>& command, user_vertex_uploads& uploads) {
  uploads.move_buffers_to(command.buffers());
  std::memcpy(command.offsets(), uploads.offsets, uploads.count * sizeof(int32_t));
}

// A single draw's record with its lists, its mask set for them.
template <class Fixed>
user_buffer_draw<Fixed>& append_user_buffer_draw(gl_context& ctx, glthread_command_id id, uint32_t mask,
                                                 user_vertex_uploads& uploads) {
  // The lists hold one buffer and one offset for each bit of the mask, lowest binding first, as
  // upload_user_vertices fills them. The caller still has to fill the other fixed fields.
  const size_t lists = user_buffer_lists_size(uploads.count);
  auto& command = glthread_append_owning<user_buffer_draw<Fixed>>(ctx, id, lists);
  command.fixed.user_buffer_mask = mask;
  write_lists(command, uploads);
  return command;
}

// Also takes draws with invalid arguments: the values go over as they are, so the executing side
// can raise the error.
void record_unchanged_arrays(gl_context& ctx, const array_draw& draw) {
  if (draw.base_instance == 0 && draw.draw_id == 0) {
    auto& record = glthread_append<draw_arrays_instanced_record>(ctx, glthread_command_id::DrawArraysInstanced);
    record.mode = glthread_draw_mode(draw.mode);
    record.first = draw.first;
    record.count = draw.count;
    record.instance_count = draw.instances;
    return;
  }
  auto& record =
      glthread_append<draw_arrays_draw_id_record>(ctx, glthread_command_id::DrawArraysInstancedBaseInstanceDrawID);
  record.mode = glthread_draw_mode(draw.mode);
  record.first = draw.first;
  record.count = draw.count;
  record.instance_count = draw.instances;
  record.base_instance = draw.base_instance;
  record.draw_id = draw.draw_id;
}

template <class Record>
void fill_elements(Record& record, const element_draw& draw) {
  record.mode = glthread_draw_mode(draw.mode);
  record.type = glthread_index_type(draw.type);
  record.count = draw.count;
  record.indices = uint64_t(uintptr_t(draw.indices));
}

// Picks the record by which arguments differ from a plain draw, so that common draws take little
// room in the batch.
void record_unchanged_elements(gl_context& ctx, const element_draw& draw) {
  const auto offset = uintptr_t(draw.indices);
  if (draw.draw_id == 0 && draw.base_instance == 0) {
    if (draw.instances == 1 && draw.base_vertex == 0) {
      // The cast turns a negative count into a large one, so -1 fails the test and keeps its sign
      // in the wider record. Count 36 at offset 512 is packed; count 70000 is not.
      if (uint32_t(draw.count) <= 0xFFFF && offset <= 0xFFFF) {
        auto& record = glthread_append<draw_elements_packed_record>(ctx, glthread_command_id::DrawElementsPacked);
        record.mode = glthread_draw_mode(draw.mode);
        record.type = glthread_index_type(draw.type);
        record.count = uint16_t(draw.count);
        record.indices = uint16_t(offset);
        return;
      }
      fill_elements(glthread_append<draw_elements_record>(ctx, glthread_command_id::DrawElements), draw);
      return;
    }
    auto& record =
        glthread_append<draw_elements_base_vertex_record>(ctx, glthread_command_id::DrawElementsInstancedBaseVertex);
    fill_elements(record, draw);
    record.instance_count = draw.instances;
    record.base_vertex = draw.base_vertex;
    return;
  }
  if (draw.draw_id == 0 && draw.base_vertex == 0) {
    auto& record = glthread_append<draw_elements_base_instance_record>(
        ctx, glthread_command_id::DrawElementsInstancedBaseInstance);
    fill_elements(record, draw);
    record.instance_count = draw.instances;
    record.base_instance = draw.base_instance;
    return;
  }
  auto& record = glthread_append<draw_elements_draw_id_record>(
      ctx, glthread_command_id::DrawElementsInstancedBaseVertexBaseInstanceDrawID);
  fill_elements(record, draw);
  record.instance_count = draw.instances;
  record.base_vertex = draw.base_vertex;
  record.base_instance = draw.base_instance;
  record.draw_id = draw.draw_id;
}

// The unrolling pays when the draw uses few of the vertices of its range.
bool worth_unrolling(uint64_t count, uint64_t range) {
  // A small range must be used more sparsely to qualify: 200 indices over 1000 vertices do (800 <
  // 1000), but 4 over 64 do not (64 is not below 64).
  const uint64_t factor = range > 256 ? 4 : range > 64 ? 8 : 16;
  return count * factor < range;
}

}  // namespace

// An atomic read, so a checked draw can ask without waiting for the worker.
bool glthread_context_is_lost(const gl_context& ctx) { return ctx.dispatch.lost.load(std::memory_order_acquire); }

// A core context has no client vertex arrays, so whatever the copies hold, nothing is uploaded.
uint32_t glthread_draw_user_buffer_mask(const gl_context& ctx) {
  return ctx.is_core() ? 0 : glthread_user_buffer_mask(*ctx.glthread->current_vao);
}

void user_vertex_uploads::move_buffers_to(ref<gl_buffer_object>* at) {
  // The target is raw record memory without live references, so they are constructed there rather
  // than assigned.
  std::uninitialized_move_n(buffers.begin(), count, at);
}

// Uploads one range for each binding in the mask, covering the attributes that read from it. On
// failure it has already recorded the error, and the caller must drop the draw.
bool upload_user_vertices(gl_context& ctx, uint32_t mask, uint32_t start_vertex, uint64_t vertex_count,
                          uint32_t start_instance, uint32_t instance_count, user_vertex_uploads& uploads) {
  const glthread_vao& vao = *ctx.glthread->current_vao;
  uploads = {};
  uploads.mask = mask;
  // If no binding in the mask is interleaved, the first attribute found for a binding gives its
  // whole range and the inner loop can stop early.
  const bool shared_bindings = mask & vao.binding_interleaved;
  for (uint32_t bindings = mask; bindings;) {
    const unsigned binding = std::countr_zero(bindings);
    bindings &= bindings - 1;
    const glthread_vao_attrib& binding_state = vao.attribs[binding];
    // Starts reversed, so that the first attribute's range replaces both ends.
    byte_range range{INT64_MAX, INT64_MIN};
    for (uint32_t attribs = vao.enabled_attribs; attribs;) {
      const unsigned attrib = std::countr_zero(attribs);
      attribs &= attribs - 1;
      if (vao.attribs[attrib].binding != binding) continue;
      const byte_range own =
          attrib_range(vao.attribs[attrib], binding_state, start_vertex, vertex_count, start_instance, instance_count);
      range = {std::min(range.start, own.start), std::max(range.end, own.end)};
      if (!shared_bindings) break;
    }
    // Offsets are recorded as int32_t, so a start beyond INT32_MAX counts as a failed upload.
    const bool fits = range.start >= 0 && range.start <= INT32_MAX && range.end >= range.start;
    const uint32_t start_offset = ctx.consts.vertex_buffer_offset_is_int32 || !fits ? 0 : uint32_t(range.start);
    const auto* source = reinterpret_cast<const uint8_t*>(uintptr_t(binding_state.pointer)) + range.start;
    glthread_upload_result upload =
        fits ? glthread_upload(ctx, source, uint64_t(range.end - range.start), start_offset) : glthread_upload_result{};
    if (!upload.buffer) {
      // Drops the references to the buffers already uploaded for earlier bindings.
      uploads = {};
      marshal_InternalSetError(ctx, GL_OUT_OF_MEMORY);
      return false;
    }
    uploads.buffers[uploads.count] = std::move(upload.buffer);
    // Attribute offsets still count from the client pointer, so the start of the range is taken
    // off: bytes 100 to 400 uploaded at 256 give offset 156, and the attribute at 100 reads at
    // 256. An upload at 64 would give -36.
    uploads.offsets[uploads.count] = int32_t(int64_t{upload.offset} - range.start);
    ++uploads.count;
  }
  return true;
}

void record_draw_arrays(gl_context& ctx, const array_draw& draw, draw_checks checks) {
  glthread_state& gt = *ctx.glthread;
  if (checks == draw_checks::off && (draw.count <= 0 || draw.instances <= 0)) return;
  const uint32_t mask = glthread_draw_user_buffer_mask(ctx);
  // With checks on, draws that are empty, or that the executing side has to judge, go unchanged,
  // so no client memory is read for them.
  if (!mask || (checks == draw_checks::on && (draw.count <= 0 || draw.instances <= 0 || gt.inside_begin_end ||
                                              glthread_context_is_lost(ctx) || gt.list_mode != 0)))
    return record_unchanged_arrays(ctx, draw);

  user_vertex_uploads uploads;
  if (!upload_user_vertices(ctx, mask, uint32_t(draw.first), uint32_t(draw.count), draw.base_instance,
                            uint32_t(draw.instances), uploads))
    return;
  auto& command = append_user_buffer_draw<draw_arrays_user_buffer_record>(ctx, glthread_command_id::DrawArraysUserBuf,
                                                                          mask, uploads);
  draw_arrays_user_buffer_record& record = command.fixed;
  // The lists make the record's length vary, so it carries its own size in slots.
  record.size = uint16_t(glthread_slots_for(sizeof(command) + user_buffer_lists_size(uploads.count)));
  record.mode = glthread_draw_mode(draw.mode);
  record.first = draw.first;
  record.count = draw.count;
  record.instance_count = draw.instances;
  record.base_instance = draw.base_instance;
  record.draw_id = draw.draw_id;
}

void record_draw_elements(gl_context& ctx, const element_draw& draw, draw_checks checks) {
  glthread_state& gt = *ctx.glthread;
  const glthread_vao& vao = *gt.current_vao;
  if (checks == draw_checks::off && (draw.count <= 0 || draw.instances <= 0)) return;
  // Tested before anything is uploaded or recorded; the error takes the draw's place in the
  // command order.
  if (checks == draw_checks::on && draw.has_range && draw.range_end < draw.range_start)
    return marshal_InternalSetError(ctx, GL_INVALID_VALUE);

  const uint32_t mask = glthread_draw_user_buffer_mask(ctx);
  // With no element buffer a null pointer is no client array: the executing side decides what it draws.
  const bool client_indices = vao.element_buffer == 0 && draw.indices;
  // Besides sparing uploads, these tests protect the code below: the index size needs a valid
  // type, and the mode is compared with the maximum before it is used as a shift count.
  if ((!mask && !client_indices) ||
      (checks == draw_checks::on &&
       (draw.count <= 0 || draw.instances <= 0 || !glthread_is_index_type(draw.type) || glthread_context_is_lost(ctx) ||
        gt.inside_begin_end || gt.list_mode != 0 || draw.mode > glthread_max_draw_mode ||
        !(ctx.supported_prim_modes & 1u << draw.mode))) ||
      (vao.element_buffer == 0 && !draw.indices))
    return record_unchanged_elements(ctx, draw);

  const uint32_t index_size = glthread_index_size(draw.type);
  // Restart indices select no vertex, so the scan must leave them out; a restart index of 65535
  // would otherwise stretch the upload to vertex 65535.
  const std::optional<uint32_t> restart =
      gt.primitive_restart_any ? std::optional(gt.restart_index_by_size[index_size - 1]) : std::nullopt;
  bool has_bounds = draw.has_range;
  index_bounds bounds{draw.range_start, draw.range_end};
  // Bounds matter only if a client array advances per vertex; per-instance arrays depend on the
  // instance count alone.
  if (!has_bounds && (mask & ~vao.non_zero_divisor_mask)) {
    const index_run run{0, uint32_t(draw.count), index_size, restart};
    if (client_indices) {
      bounds = scan_index_min_max(draw.indices, run);
    } else {
      // Indices in a buffer may still be changed by recorded commands, and the buffer object
      // belongs to the executing side's state, so the worker must finish before they are read.
      glthread_finish_before(ctx, "DrawElements - need index bounds");
      gl_buffer_object* element_buffer = ctx.array.current_vao->element_buffer.get();
      index_run in_buffer = run;
      in_buffer.offset = uintptr_t(draw.indices);
      bounds = element_buffer ? get_index_min_max(ctx, *element_buffer, in_buffer) : index_bounds{};
    }
    has_bounds = true;
  }
  // Without bounds only per-instance bindings are uploaded. With every index the restart index no vertex is read.
  const bool no_vertices = has_bounds && bounds.empty();
  const bool has_vertices = has_bounds && !no_vertices;
  // Taken in 64 bits, as bounds from 0 to 0xFFFFFFFF hold one vertex more than 32 bits can count.
  const uint64_t vertex_count = has_vertices ? uint64_t{bounds.max} - bounds.min + 1 : 0;
  // The sum is signed, so a negative base vertex works: lowest index 50 with base vertex -20
  // starts at vertex 30.
  const uint32_t start_vertex = has_vertices ? uint32_t(int64_t{bounds.min} + draw.base_vertex) : 0;

  // Unrolling needs the indices and all enabled arrays in client memory, with no restart and no
  // per-instance array. 30 indices spread over 1000 vertices then avoid uploading the whole range.
  if (has_vertices && ctx.is_compat() && draw.instances == 1 && vao.element_buffer == 0 && !gt.primitive_restart_any &&
      !(vao.binding_enabled & ~vao.user_pointer_mask) && !(vao.binding_enabled & vao.non_zero_divisor_mask) &&
      worth_unrolling(uint64_t(draw.count), vertex_count) && glthread_can_unroll(ctx))
    return glthread_unroll_draw_elements(ctx, draw.mode, draw.count, draw.type, draw.indices, draw.base_vertex);

  user_vertex_uploads uploads;
  // The record gets this reduced mask as well, so that its bits match the entries in the lists.
  const uint32_t upload_mask = no_vertices ? mask & vao.non_zero_divisor_mask : mask;
  if (upload_mask && !upload_user_vertices(ctx, upload_mask, start_vertex, vertex_count, draw.base_instance,
                                           uint32_t(draw.instances), uploads))
    return;

  ref<gl_buffer_object> index_buffer;
  uint64_t indices = uintptr_t(draw.indices);
  if (client_indices) {
    glthread_upload_result upload = glthread_upload(ctx, draw.indices, uint64_t(draw.count) * index_size);
    // Nothing has been appended yet, so returning here drops the draw whole, vertex uploads
    // included.
    if (!upload.buffer) return marshal_InternalSetError(ctx, GL_OUT_OF_MEMORY);
    index_buffer = std::move(upload.buffer);
    // From here on indices is an offset in either case, into the uploaded buffer or the bound
    // element buffer.
    indices = upload.offset;
  }

  const size_t extra = user_buffer_lists_size(uploads.count);
  // The packed record has no fields for instances, bases or draw id, and holds 16 bits of count
  // and 32 of offset, so all of these must fit.
  if (draw.instances == 1 && draw.base_vertex == 0 && draw.base_instance == 0 && draw.draw_id == 0 &&
      uint32_t(draw.count) <= 0xFFFF && indices <= UINT32_MAX) {
    auto& record = append_user_buffer_draw<draw_elements_user_buffer_packed_record>(
                       ctx, glthread_command_id::DrawElementsUserBufPacked, upload_mask, uploads)
                       .fixed;
    record.mode = glthread_draw_mode(draw.mode);
    record.type = glthread_index_type(draw.type);
    record.command_size = uint16_t(glthread_slots_for(sizeof(record) + extra));
    record.count = uint16_t(draw.count);
    record.indices = uint32_t(indices);
    record.index_buffer = std::move(index_buffer);
    return;
  }
  auto& record = append_user_buffer_draw<draw_elements_user_buffer_record>(
                     ctx, glthread_command_id::DrawElementsUserBuf, upload_mask, uploads)
                     .fixed;
  record.mode = glthread_draw_mode(draw.mode);
  record.type = glthread_index_type(draw.type);
  record.command_size = glthread_slots_for(sizeof(record) + extra);
  record.count = draw.count;
  record.instance_count = draw.instances;
  record.base_vertex = draw.base_vertex;
  record.base_instance = draw.base_instance;
  record.draw_id = draw.draw_id;
  record.indices = reinterpret_cast<const void*>(uintptr_t(indices));
  // The record now owns the reference. It is null when the indices lie in the bound element
  // buffer.
  record.index_buffer = std::move(index_buffer);
}

}  // namespace brelind
