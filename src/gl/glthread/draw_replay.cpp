// The worker's side of the draws: decode the record, bind the uploaded vertex buffers, call the executing entry point
// and give up the references that the record held. The executing side validates everything.

#include <bit>

#include "gl/glthread/draw_records.h"
#include "gl/glthread/record.h"
#include "gl/glthread/upload.h"
#include "gl/records/draw/vertex_array_object.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

const gl_dispatch_table& exec(gl_context& ctx) { return *ctx.dispatch.current; }

GLenum mode_of(uint8_t mode) { return mode; }
const void* pointer_of(uint64_t value) { return reinterpret_cast<const void*>(uintptr_t(value)); }

template <class Record>
const uint8_t* after(const Record& record) {
  return reinterpret_cast<const uint8_t*>(&record) + sizeof(Record);
}

// The buffers first, then the offsets.
void bind_uploads(gl_context& ctx, const uint8_t* lists, uint32_t mask) {
  if (mask == 0) return;
  const auto* buffers = reinterpret_cast<gl_buffer_object* const*>(lists);
  const auto* offsets = reinterpret_cast<const int32_t*>(lists + std::popcount(mask) * sizeof(gl_buffer_object*));
  bind_vertex_buffers_mask(ctx, buffers, offsets, mask);
}

// The draw id of the draw being executed, which the driver sees; 0 between draws.
template <class Draw>
void with_draw_id(gl_context& ctx, uint32_t draw_id, Draw draw) {
  ctx.draw.draw_id_offset = draw_id;
  draw();
  ctx.draw.draw_id_offset = 0;
}

// The record's reference to the indices that it uploaded, given up once the draw has been executed.
ref<gl_buffer_object> uploaded_indices(const auto& record) { return ref<gl_buffer_object>::adopt(record.index_buffer); }

}  // namespace

uint32_t unmarshal_DrawArraysInstanced(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_arrays_instanced_record*>(data);
  exec(ctx).DrawArraysInstanced(mode_of(record.mode), record.first, record.count, record.instance_count);
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawArraysInstancedBaseInstanceDrawID(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_arrays_draw_id_record*>(data);
  with_draw_id(ctx, record.draw_id, [&] {
    exec(ctx).DrawArraysInstancedBaseInstance(mode_of(record.mode), record.first, record.count, record.instance_count,
                                              record.base_instance);
  });
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawArraysUserBuf(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_arrays_user_buffer_record*>(data);
  bind_uploads(ctx, after(record), record.user_buffer_mask);
  with_draw_id(ctx, record.draw_id, [&] {
    exec(ctx).DrawArraysInstancedBaseInstance(mode_of(record.mode), record.first, record.count, record.instance_count,
                                              record.base_instance);
  });
  return record.size;
}

uint32_t unmarshal_DrawElements(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_elements_record*>(data);
  exec(ctx).DrawElements(mode_of(record.mode), record.count, glthread_decode_index_type(record.type),
                         pointer_of(record.indices));
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawElementsPacked(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_elements_packed_record*>(data);
  exec(ctx).DrawElements(mode_of(record.mode), record.count, glthread_decode_index_type(record.type),
                         pointer_of(record.indices));
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawElementsInstancedBaseVertex(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_elements_base_vertex_record*>(data);
  exec(ctx).DrawElementsInstancedBaseVertex(mode_of(record.mode), record.count, glthread_decode_index_type(record.type),
                                            pointer_of(record.indices), record.instance_count, record.base_vertex);
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawElementsInstancedBaseInstance(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_elements_base_instance_record*>(data);
  exec(ctx).DrawElementsInstancedBaseInstance(mode_of(record.mode), record.count,
                                              glthread_decode_index_type(record.type), pointer_of(record.indices),
                                              record.instance_count, record.base_instance);
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawElementsInstancedBaseVertexBaseInstanceDrawID(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_elements_draw_id_record*>(data);
  with_draw_id(ctx, record.draw_id, [&] {
    exec(ctx).DrawElementsInstancedBaseVertexBaseInstance(
        mode_of(record.mode), record.count, glthread_decode_index_type(record.type), pointer_of(record.indices),
        record.instance_count, record.base_vertex, record.base_instance);
  });
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawElementsUserBuf(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_elements_user_buffer_record*>(data);
  const ref<gl_buffer_object> held_indices = uploaded_indices(record);
  bind_uploads(ctx, after(record), record.user_buffer_mask);
  exec(ctx).DrawElementsUserBuf(&record);
  return record.command_size;
}

uint32_t unmarshal_DrawElementsUserBufPacked(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_elements_user_buffer_packed_record*>(data);
  const ref<gl_buffer_object> held_indices = uploaded_indices(record);
  bind_uploads(ctx, after(record), record.user_buffer_mask);
  exec(ctx).DrawElementsUserBufPacked(&record);
  return record.command_size;
}

uint32_t unmarshal_MultiDrawArraysUserBuf(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const multi_draw_arrays_user_buffer_record*>(data);
  const size_t draws = record.draw_count > 0 ? size_t(record.draw_count) : 0;
  const auto* firsts = reinterpret_cast<const GLint*>(after(record));
  const GLsizei* counts = firsts + draws;
  if (record.user_buffer_mask) {
    const unsigned n = std::popcount(record.user_buffer_mask);
    const auto* offsets = reinterpret_cast<const int32_t*>(counts + draws);
    const auto* end_of_offsets = reinterpret_cast<const uint8_t*>(offsets + n);
    const auto* buffers = reinterpret_cast<gl_buffer_object* const*>(
        reinterpret_cast<const uint8_t*>(&record) +
        ((end_of_offsets - reinterpret_cast<const uint8_t*>(&record) + 7) & ~size_t{7}));
    bind_vertex_buffers_mask(ctx, buffers, offsets, record.user_buffer_mask);
  }
  exec(ctx).MultiDrawArrays(mode_of(record.mode), firsts, counts, record.draw_count);
  return record.size;
}

uint32_t unmarshal_MultiDrawElementsUserBuf(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const multi_draw_elements_user_buffer_record*>(data);
  const ref<gl_buffer_object> held_indices = uploaded_indices(record);
  const size_t draws = record.draw_count > 0 ? size_t(record.draw_count) : 0;
  const auto* counts = reinterpret_cast<const GLsizei*>(after(record));
  const GLint* base_vertices = record.has_base_vertex ? counts + draws : nullptr;
  const auto* offsets = reinterpret_cast<const int32_t*>(counts + draws * (record.has_base_vertex ? 2 : 1));
  const unsigned n = std::popcount(record.user_buffer_mask);
  const auto* base = reinterpret_cast<const uint8_t*>(&record);
  const size_t indices_at = (reinterpret_cast<const uint8_t*>(offsets + n) - base + 7) & ~size_t{7};
  const auto* indices = reinterpret_cast<const void* const*>(base + indices_at);
  if (record.user_buffer_mask)
    bind_vertex_buffers_mask(ctx, reinterpret_cast<gl_buffer_object* const*>(base + indices_at + draws * sizeof(void*)),
                             offsets, record.user_buffer_mask);
  exec(ctx).MultiDrawElementsUserBuf(GLintptr(record.index_buffer), mode_of(record.mode), counts,
                                     glthread_decode_index_type(record.type), indices, record.draw_count,
                                     base_vertices);
  return record.size;
}

uint32_t unmarshal_DrawArraysIndirect(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_indirect_record*>(data);
  exec(ctx).DrawArraysIndirect(mode_of(record.mode), pointer_of(record.indirect));
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawElementsIndirect(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_indirect_record*>(data);
  exec(ctx).DrawElementsIndirect(mode_of(record.mode), glthread_decode_index_type(record.type),
                                 pointer_of(record.indirect));
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_MultiDrawArraysIndirect(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const multi_draw_indirect_record*>(data);
  exec(ctx).MultiDrawArraysIndirect(mode_of(record.mode), pointer_of(record.indirect), record.draw_count,
                                    record.stride);
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_MultiDrawElementsIndirect(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const multi_draw_indirect_record*>(data);
  exec(ctx).MultiDrawElementsIndirect(mode_of(record.mode), glthread_decode_index_type(record.type),
                                      pointer_of(record.indirect), record.draw_count, record.stride);
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_MultiDrawArraysIndirectCount(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const multi_draw_indirect_count_record*>(data);
  exec(ctx).MultiDrawArraysIndirectCount(mode_of(record.mode), pointer_of(record.indirect),
                                         GLintptr(record.draw_count_offset), record.max_draw_count, record.stride);
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_MultiDrawElementsIndirectCount(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const multi_draw_indirect_count_record*>(data);
  exec(ctx).MultiDrawElementsIndirectCount(mode_of(record.mode), glthread_decode_index_type(record.type),
                                           pointer_of(record.indirect), GLintptr(record.draw_count_offset),
                                           record.max_draw_count, record.stride);
  return glthread_slots_for(sizeof(record));
}

}  // namespace brelind
