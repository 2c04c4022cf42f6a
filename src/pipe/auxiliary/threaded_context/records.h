// The records that are written by hand, because recording or replaying them does more than copy the arguments,
// and the replay of each, which the executor's table of calls names.
#pragma once

#include "pipe/auxiliary/threaded_context/plain_call.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "pipe/interface/draw.h"

namespace brelind {

using tc_replay_function = uint16_t (*)(tc_context_wrapper& tc, tc_call_header* record);

inline constexpr unsigned tc_slots_of(size_t bytes) { return unsigned((bytes + TC_SLOT_BYTES - 1) / TC_SLOT_BYTES); }

// The elements that follow a record's fixed part.
template <class Element, class Record>
Element* tc_trailing_elements(Record& record) {
  static_assert(sizeof(Record) % alignof(Element) == 0);
  return reinterpret_cast<Element*>(reinterpret_cast<std::byte*>(&record) + sizeof(Record));
}

// A draw whose information was reduced to what a merge must compare: min_index and max_index hold the start and the
// count, which the driver ignores. The GL draw path writes it too, through tc_add_draw_call.
struct tc_draw_single {
  tc_call_header header;
  int32_t index_bias;
  pipe_draw_info info;
};
static_assert(sizeof(tc_draw_single) == 48);

struct tc_draw_single_drawid {
  tc_draw_single base;
  uint32_t drawid_offset;
};

// Followed by `count` ranges.
struct tc_draw_multi {
  tc_call_header header;
  uint32_t count;
  pipe_draw_info info;
  uint32_t drawid_offset;  // of the first range of this record
  uint32_t unused;
};
static_assert(sizeof(tc_draw_multi) % alignof(pipe_draw_start_count_bias) == 0);

struct tc_draw_indirect {
  tc_call_header header;
  uint32_t drawid_offset;
  pipe_draw_start_count_bias draw;
  pipe_draw_info info;
  pipe_draw_indirect_info indirect;
};

struct tc_draw_vstate_single {
  tc_call_header header;
  uint32_t partial_velem_mask;
  pipe_draw_start_count_bias draw;
  pipe_draw_vertex_state_info info;
  ref<pipe_vertex_state> state;
};

// Followed by `count` ranges.
struct tc_draw_vstate_multi {
  tc_call_header header;
  uint32_t partial_velem_mask;
  pipe_draw_vertex_state_info info;
  uint32_t count;
  ref<pipe_vertex_state> state;
};

// Followed by `count` buffers, whose references the driver adopts.
struct tc_vertex_buffers {
  tc_call_header header;
  uint32_t count;
};

struct tc_buffer_subdata_record {
  tc_call_header header;
  uint32_t usage;
  uint32_t offset;
  uint32_t size;
  ref<pipe_resource> resource;
  // Followed by `size` bytes.
};

// The draws that the GL draw path and the vertex-array update write themselves.
uint16_t tc_replay_draw_single(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_draw_single_drawid(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_draw_multi(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_draw_indirect(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_draw_vstate_single(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_draw_vstate_multi(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_set_vertex_buffers(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_set_constant_buffer(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_set_sampler_views(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_set_shader_images(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_set_shader_buffers(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_set_stream_output_targets(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_set_framebuffer_state(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_clear(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_clear_texture(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_clear_buffer(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_fence_server_sync(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_callback(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_destroy_query(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_end_query(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_flush(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_flush_deferred(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_buffer_unmap(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_buffer_subdata(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_texture_subdata(tc_context_wrapper&, tc_call_header*);
uint16_t tc_replay_replace_buffer_storage(tc_context_wrapper&, tc_call_header*);

// For the GL draw path, which fills in the single draw itself, and for the vertex-array update, which fills in the
// vertex buffers and tracks their identities itself.
tc_draw_single* tc_add_draw_call(tc_context_wrapper* wrapper, pipe_resource* index_buffer);
pipe_vertex_buffer* tc_add_call_slots(tc_context_wrapper* wrapper, unsigned count);

struct tc_custom_replay {
  tc_call call;
  tc_replay_function replay;
};

inline constexpr tc_custom_replay tc_custom_replays[] = {
    {tc_call::draw_single, tc_replay_draw_single},
    {tc_call::draw_single_drawid, tc_replay_draw_single_drawid},
    {tc_call::draw_multi, tc_replay_draw_multi},
    {tc_call::draw_indirect, tc_replay_draw_indirect},
    {tc_call::draw_vstate_single, tc_replay_draw_vstate_single},
    {tc_call::draw_vstate_multi, tc_replay_draw_vstate_multi},
    {tc_call::set_vertex_buffers, tc_replay_set_vertex_buffers},
    {tc_call::set_constant_buffer, tc_replay_set_constant_buffer},
    {tc_call::set_sampler_views, tc_replay_set_sampler_views},
    {tc_call::set_shader_images, tc_replay_set_shader_images},
    {tc_call::set_shader_buffers, tc_replay_set_shader_buffers},
    {tc_call::set_stream_output_targets, tc_replay_set_stream_output_targets},
    {tc_call::set_framebuffer_state, tc_replay_set_framebuffer_state},
    {tc_call::clear, tc_replay_clear},
    {tc_call::clear_texture, tc_replay_clear_texture},
    {tc_call::clear_buffer, tc_replay_clear_buffer},
    {tc_call::fence_server_sync, tc_replay_fence_server_sync},
    {tc_call::callback, tc_replay_callback},
    {tc_call::destroy_query, tc_replay_destroy_query},
    {tc_call::end_query, tc_replay_end_query},
    {tc_call::flush, tc_replay_flush},
    {tc_call::flush_deferred, tc_replay_flush_deferred},
    {tc_call::buffer_unmap, tc_replay_buffer_unmap},
    {tc_call::buffer_subdata, tc_replay_buffer_subdata},
    {tc_call::texture_subdata, tc_replay_texture_subdata},
    {tc_call::replace_buffer_storage, tc_replay_replace_buffer_storage},
};

// Draw kinds end the stretch in which a framebuffer change opens no new render pass.
constexpr bool tc_is_draw(tc_call call) {
  switch (call) {
    case tc_call::draw_single:
    case tc_call::draw_single_drawid:
    case tc_call::draw_multi:
    case tc_call::draw_indirect:
    case tc_call::draw_vstate_single:
    case tc_call::draw_vstate_multi: return true;
    default: return false;
  }
}

}  // namespace brelind
