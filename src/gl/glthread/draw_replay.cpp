// The worker's side of the draws: decode the record, bind the uploaded vertex buffers, call the executing entry point
// and destroy the record, which gives up the references that it held. The executing side validates everything.

#include <bit>

#include "gl/glthread/draw_records.h"
#include "gl/glthread/record.h"
#include "gl/glthread/upload.h"
#include "gl/records/draw/vertex_array_object.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// The table is looked up again for each call, so a record runs through whichever table is current
// when it is replayed, not the one that was current when it was recorded.
const gl_dispatch_table& exec(gl_context& ctx) { return *ctx.dispatch.current; }

// Widening is all that a stored mode needs: GL_TRIANGLES comes back as 4, while a mode such as
// 0x1234 was stored as 255, which names no primitive, so the entry point can still raise its
// error.
GLenum mode_of(uint8_t mode) { return mode; }
// The record keeps 64 bits on every platform; the step through uintptr_t drops the upper half
// explicitly where pointers are 32 bits wide.
const void* pointer_of(uint64_t value) { return reinterpret_cast<const void*>(uintptr_t(value)); }

template <class Record>
const uint8_t* after(const Record& record) {
  return reinterpret_cast<const uint8_t*>(&record) + sizeof(Record);
}

// The lists are packed: with mask 0b101 and 8-byte pointers, two buffers take the 16 bytes behind
// the fixed part and two offsets the next 8, and the entry for bit 2 is the second one, not the
// third. A zero mask leaves the bindings as they are, since there is no list to bind.
template <class Fixed>
void bind_uploads(gl_context& ctx, const user_buffer_draw<Fixed>& command) {
  if (const uint32_t mask = command.fixed.user_buffer_mask)
    bind_vertex_buffers_mask(ctx, command.buffers(), command.offsets(), mask);
}

// Binds a multi-draw record's uploads and returns where its lists lie.
template <class Record>
auto bind_listed_uploads(gl_context& ctx, const Record& record) {
  // The positions follow from the draw count and the mask alone, so they must be computed just as
  // they were for writing. With 3 draws, 2 bindings and 8-byte pointers, an arrays record has its
  // firsts at 16, counts at 28, offsets at 40 and buffers at 48, and ends at 64.
  const auto layout = record.layout();
  if (record.user_buffer_mask)
    bind_vertex_buffers_mask(ctx, list_at<held_buffer>(record, layout.buffers),
                             list_at<int32_t>(record, layout.offsets), record.user_buffer_mask);
  return layout;
}

// An array draw through the narrowest entry that carries it: every context has DrawArraysInstanced, while only those
// that offer base instances have DrawArraysInstancedBaseInstance, and a record of a context without them never has
// one (its call of that entry is executed directly, and refused).
void draw_arrays(gl_context& ctx, GLenum mode, GLint first, GLsizei count, GLsizei instances, GLuint base_instance) {
  if (base_instance == 0) return exec(ctx).DrawArraysInstanced(mode, first, count, instances);
  exec(ctx).DrawArraysInstancedBaseInstance(mode, first, count, instances, base_instance);
}

// The draw id of the draw being executed, which the driver sees; 0 between draws.
template <class Draw>
void with_draw_id(gl_context& ctx, uint32_t draw_id, Draw draw) {
  // Set before the call because the driver reads it during the draw. It goes back to 0 afterwards
  // because the replays that carry no draw id do not write it, and would otherwise draw with the
  // id of an earlier record.
  ctx.draw.draw_id_offset = draw_id;
  draw();
  ctx.draw.draw_id_offset = 0;
}

}  // namespace

// This record holds plain values only, so a cast is enough and there is nothing to destroy. The
// result is its length in slots, which follows from its type because the size is fixed.
uint32_t unmarshal_DrawArraysInstanced(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_arrays_instanced_record*>(data);
  exec(ctx).DrawArraysInstanced(mode_of(record.mode), record.first, record.count, record.instance_count);
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawArraysInstancedBaseInstanceDrawID(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_arrays_draw_id_record*>(data);
  with_draw_id(ctx, record.draw_id, [&] {
    draw_arrays(ctx, mode_of(record.mode), record.first, record.count, record.instance_count, record.base_instance);
  });
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawArraysUserBuf(gl_context& ctx, const void* data) {
  // The wrapper owns the record until this function returns and then destroys it, giving back one
  // reference for each bit of the mask. The buffers therefore stay referenced by the record while
  // they are bound and drawn from.
  const glthread_replayed<draw_arrays_user_buffer_command> command(data);
  const draw_arrays_user_buffer_record& record = command->fixed;
  bind_uploads(ctx, *command);
  with_draw_id(ctx, record.draw_id, [&] {
    draw_arrays(ctx, mode_of(record.mode), record.first, record.count, record.instance_count, record.base_instance);
  });
  // The size of the type would leave out the lists, so the length is read from the record. It is
  // copied into the result before the wrapper's destructor runs.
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
  // Count and offset are unsigned 16-bit fields, 0 to 65535, and widen without a sign, so this
  // form cannot carry a negative count.
  exec(ctx).DrawElements(mode_of(record.mode), record.count, glthread_decode_index_type(record.type),
                         pointer_of(record.indices));
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawElementsInstancedBaseVertex(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_elements_base_vertex_record*>(data);
  // The type is a distance from GL_BYTE: 3 gives back GL_UNSIGNED_SHORT, while 6 gives GL_FLOAT,
  // which is no index type and is refused by the entry point.
  exec(ctx).DrawElementsInstancedBaseVertex(mode_of(record.mode), record.count, glthread_decode_index_type(record.type),
                                            pointer_of(record.indices), record.instance_count, record.base_vertex);
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawElementsInstancedBaseInstance(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_elements_base_instance_record*>(data);
  // The record has no field for a base vertex, and this entry point draws with 0.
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
  const glthread_replayed<draw_elements_user_buffer_command> command(data);
  bind_uploads(ctx, *command);
  // The entry point reads the fixed fields in place, so nothing is decoded here, and the record
  // has to live until the call returns.
  exec(ctx).DrawElementsUserBuf(&command->fixed);
  return command->fixed.command_size;
}

uint32_t unmarshal_DrawElementsUserBufPacked(gl_context& ctx, const void* data) {
  const glthread_replayed<draw_elements_user_buffer_packed_command> command(data);
  bind_uploads(ctx, *command);
  exec(ctx).DrawElementsUserBufPacked(&command->fixed);
  return command->fixed.command_size;
}

uint32_t unmarshal_MultiDrawArraysUserBuf(gl_context& ctx, const void* data) {
  const glthread_replayed<multi_draw_arrays_user_buffer_record> replayed(data);
  const multi_draw_arrays_user_buffer_record& record = *replayed;
  const multi_draw_arrays_layout layout = bind_listed_uploads(ctx, record);
  // The draw count goes on as the application passed it. A negative one has empty lists behind it,
  // and the executing side must see it to raise the error.
  exec(ctx).MultiDrawArrays(mode_of(record.mode), list_at<GLint>(record, layout.firsts),
                            list_at<GLsizei>(record, layout.counts), record.draw_count);
  return record.size;
}

uint32_t unmarshal_MultiDrawElementsUserBuf(gl_context& ctx, const void* data) {
  const glthread_replayed<multi_draw_elements_user_buffer_record> replayed(data);
  const multi_draw_elements_user_buffer_record& record = *replayed;
  const multi_draw_elements_layout layout = bind_listed_uploads(ctx, record);
  // The index buffer travels as a pointer in an integer argument, 0 standing for the bound
  // object's element buffer. The base vertices must be null when the record has none: their
  // position then coincides with that of the offsets, which would be read in their place.
  exec(ctx).MultiDrawElementsUserBuf(GLintptr(record.index_buffer.get()), mode_of(record.mode),
                                     list_at<GLsizei>(record, layout.counts), glthread_decode_index_type(record.type),
                                     list_at<const void*>(record, layout.indices), record.draw_count,
                                     record.has_base_vertex ? list_at<GLint>(record, layout.base_vertices) : nullptr);
  return record.size;
}

uint32_t unmarshal_DrawArraysIndirect(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_indirect_record*>(data);
  exec(ctx).DrawArraysIndirect(mode_of(record.mode), pointer_of(record.indirect));
  return glthread_slots_for(sizeof(record));
}

uint32_t unmarshal_DrawElementsIndirect(gl_context& ctx, const void* data) {
  const auto& record = *static_cast<const draw_indirect_record*>(data);
  // Array and element draws share this record type, and only the element replay reads the index
  // type.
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
  // The recorded count is only an upper limit. The real one is found through the offset when the
  // call executes, so the number of draws is not known here.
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
