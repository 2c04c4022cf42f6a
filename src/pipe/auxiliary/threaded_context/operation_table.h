// What the wrapper's pipe_context does for each operation of the driver interface, in one table over the operation
// list. Operations that only copy their arguments get their recorder and their replay from tc_plain_call; the
// others are written by hand, in the file of their concern.
#pragma once

#include <type_traits>

#include "pipe/auxiliary/threaded_context/plain_call.h"

namespace brelind {

// Sets, at compile time, how each listed driver operation travels from the application thread to
// the driver. Each row of tc_slots ties a pipe_context member to a tc_entry and, where a plain
// record exists, to the tc_call under which it is written. The installer looks up a row with
// tc_slots::find and picks a recorder, a direct call or a waiting call from its entry.
// Hand-written entries take the type that writes their record from tc_plain_call_for, so the
// pairing of operation and call is stated once, in the row. Nothing here exists at run time beyond
// constants and empty types.
enum class tc_entry : uint8_t {
  record,   // tc_plain_call records it
  own,      // a hand-written entry; with a call, one that writes the plain record of that call
  forward,  // calls the driver at once: it needs no order with the recorded calls
  sync,     // waits for the driver thread, then calls the driver
  none,     // not offered
};

// Call is end_of_batch where the entry writes no plain record.
template <auto Operation, tc_entry Entry, tc_call Call = tc_call::end_of_batch>
struct tc_slot {
  // Repeats the template argument as a member, so that code holding just the slot type can read
  // the operation back, as tc_same_operation and tc_plain_call_of do.
  static constexpr auto operation = Operation;
  static constexpr tc_entry entry = Entry;
  static constexpr tc_call call = Call;
  // Tells the two kinds of own row apart: begin_query names a call and has a plain record, while
  // draw_vbo names none, keeps the end_of_batch default and gets false here.
  static constexpr bool has_plain_record = Call != tc_call::end_of_batch;
};

// Operations are pointers to members of many different types, and comparing two of unrelated types
// does not compile. The types are therefore compared first, with any const dropped, and the values
// just when the types agree. Two members with the same signature still come out as different,
// because A == B then decides.
template <auto A, auto B>
constexpr bool tc_same_operation() {
  if constexpr (std::is_same_v<std::remove_const_t<decltype(A)>, std::remove_const_t<decltype(B)>>)
    return A == B;
  else
    return false;
}

// The rows live in the type's parameter pack, so the list has no storage and a lookup costs
// nothing at run time. Their order has no effect on find, since an operation may match one row at
// most.
template <class... Slots>
struct tc_slot_list {
  // The visitor gets the slot type as an explicit template argument and no object, so it needs a
  // templated call operator without parameters. The comma fold visits the rows in table order.
  template <class Visitor>
  static constexpr void for_each(Visitor&& visitor) {
    (visitor.template operator()<Slots>(), ...);
  }

  // The row of an operation; naming one that has no row does not compile.
  template <auto Operation>
  static constexpr auto find() {
    // The fold adds up one bool per row. A sum of 0 means that the operation has no row and a sum
    // of 2 that it was entered twice; both stop the build. The check runs for the operations that
    // are looked up, at the point where find is instantiated.
    static_assert((tc_same_operation<Slots::operation, Operation>() + ...) == 1, "every operation has exactly one row");
    return find_in<Operation, Slots...>();
  }

 private:
  // Walks the rows from the front and returns an empty slot object, of which callers use just the
  // type. There is no overload for an exhausted list; the assertion in find guarantees a match
  // before the rows run out.
  template <auto Operation, class First, class... Rest>
  static constexpr auto find_in() {
    if constexpr (tc_same_operation<First::operation, Operation>())
      return First{};
    else
      return find_in<Operation, Rest...>();
  }
};

// Meant for rows that name a call. In the other rows Slot::call is the end_of_batch marker, which
// stands for no record.
template <class Slot>
using tc_plain_call_of = tc_plain_call<Slot::call, Slot::operation>;

// The third argument is optional, and __VA_OPT__ adds the comma and the call just when it is
// present. TC_SLOT(clear, own) becomes tc_slot<&pipe_context::clear, tc_entry::own>, and
// TC_SLOT(blit, own, blit) becomes tc_slot<&pipe_context::blit, tc_entry::own, tc_call::blit>. A
// record row without its third argument would count as having no plain record.
#define TC_SLOT(name, entry, ...) tc_slot<&pipe_context::name, tc_entry::entry __VA_OPT__(, tc_call::__VA_ARGS__)>

// clang-format off
using tc_slots = tc_slot_list<
  TC_SLOT(destroy, own),
  TC_SLOT(draw_vbo, own),
  TC_SLOT(draw_vertex_state, own),
  TC_SLOT(render_condition, record, render_condition),
  TC_SLOT(render_condition_mem, none),
  TC_SLOT(create_query, forward),
  TC_SLOT(create_batch_query, forward),
  TC_SLOT(destroy_query, own),
  TC_SLOT(begin_query, own, begin_query),
  TC_SLOT(end_query, own),
  TC_SLOT(get_query_result, own),
  TC_SLOT(get_query_result_resource, own, get_query_result_resource),
  TC_SLOT(set_active_query_state, record, set_active_query_state),
  TC_SLOT(init_perf_query_info, forward),
  TC_SLOT(get_perf_query_info, sync),
  TC_SLOT(get_perf_query_counter_info, forward),
  TC_SLOT(new_perf_query_obj, forward),
  TC_SLOT(begin_perf_query, record, begin_perf_query),
  TC_SLOT(end_perf_query, record, end_perf_query),
  TC_SLOT(delete_perf_query, sync),
  TC_SLOT(wait_perf_query, sync),
  TC_SLOT(is_perf_query_ready, sync),
  TC_SLOT(get_perf_query_data, sync),
  TC_SLOT(create_blend_state, forward),
  TC_SLOT(bind_blend_state, record, bind_blend_state),
  TC_SLOT(delete_blend_state, record, delete_blend_state),
  TC_SLOT(create_sampler_state, forward),
  TC_SLOT(bind_sampler_states, own, bind_sampler_states),
  TC_SLOT(delete_sampler_state, record, delete_sampler_state),
  TC_SLOT(create_rasterizer_state, forward),
  TC_SLOT(bind_rasterizer_state, record, bind_rasterizer_state),
  TC_SLOT(delete_rasterizer_state, record, delete_rasterizer_state),
  TC_SLOT(create_depth_stencil_alpha_state, forward),
  TC_SLOT(bind_depth_stencil_alpha_state, own, bind_depth_stencil_alpha_state),
  TC_SLOT(delete_depth_stencil_alpha_state, record, delete_depth_stencil_alpha_state),
  TC_SLOT(create_vertex_elements_state, forward),
  TC_SLOT(bind_vertex_elements_state, record, bind_vertex_elements_state),
  TC_SLOT(delete_vertex_elements_state, record, delete_vertex_elements_state),
  TC_SLOT(create_vs_state, forward),
  TC_SLOT(bind_vs_state, record, bind_vs_state),
  TC_SLOT(delete_vs_state, record, delete_vs_state),
  TC_SLOT(create_tcs_state, forward),
  TC_SLOT(bind_tcs_state, own, bind_tcs_state),
  TC_SLOT(delete_tcs_state, record, delete_tcs_state),
  TC_SLOT(create_tes_state, forward),
  TC_SLOT(bind_tes_state, own, bind_tes_state),
  TC_SLOT(delete_tes_state, record, delete_tes_state),
  TC_SLOT(create_gs_state, forward),
  TC_SLOT(bind_gs_state, own, bind_gs_state),
  TC_SLOT(delete_gs_state, record, delete_gs_state),
  TC_SLOT(create_fs_state, forward),
  TC_SLOT(bind_fs_state, own, bind_fs_state),
  TC_SLOT(delete_fs_state, record, delete_fs_state),
  TC_SLOT(create_ts_state, none),
  TC_SLOT(bind_ts_state, none),
  TC_SLOT(delete_ts_state, none),
  TC_SLOT(create_ms_state, none),
  TC_SLOT(bind_ms_state, none),
  TC_SLOT(delete_ms_state, none),
  TC_SLOT(create_compute_state, forward),
  TC_SLOT(bind_compute_state, record, bind_compute_state),
  TC_SLOT(delete_compute_state, record, delete_compute_state),
  TC_SLOT(get_compute_state_info, none),
  TC_SLOT(link_shader, forward),
  TC_SLOT(set_blend_color, record, set_blend_color),
  TC_SLOT(set_stencil_ref, record, set_stencil_ref),
  TC_SLOT(set_sample_mask, record, set_sample_mask),
  TC_SLOT(set_min_samples, record, set_min_samples),
  TC_SLOT(set_clip_state, record, set_clip_state),
  TC_SLOT(set_framebuffer_state, own),
  TC_SLOT(set_sample_locations, record, set_sample_locations),
  TC_SLOT(set_polygon_stipple, record, set_polygon_stipple),
  TC_SLOT(set_scissor_states, record, set_scissor_states),
  TC_SLOT(set_window_rectangles, record, set_window_rectangles),
  TC_SLOT(set_viewport_states, own, set_viewport_states),
  TC_SLOT(set_tess_state, record, set_tess_state),
  TC_SLOT(set_patch_vertices, record, set_patch_vertices),
  TC_SLOT(set_constant_buffer, own),
  TC_SLOT(set_inlinable_constants, record, set_inlinable_constants),
  TC_SLOT(set_sampler_views, own),
  TC_SLOT(set_shader_images, own),
  TC_SLOT(set_shader_buffers, own),
  TC_SLOT(set_hw_atomic_buffers, none),
  TC_SLOT(set_vertex_buffers, own),
  TC_SLOT(create_stream_output_target, own),
  TC_SLOT(stream_output_target_destroy, forward),
  TC_SLOT(set_stream_output_targets, own),
  TC_SLOT(stream_output_target_offset, sync),
  TC_SLOT(resource_copy_region, own, resource_copy_region),
  TC_SLOT(blit, own, blit),
  TC_SLOT(clear, own),
  TC_SLOT(clear_render_target, record, clear_render_target),
  TC_SLOT(clear_depth_stencil, record, clear_depth_stencil),
  TC_SLOT(clear_texture, own),
  TC_SLOT(clear_buffer, own),
  TC_SLOT(evaluate_depth_buffer, none),
  TC_SLOT(generate_mipmap, own, generate_mipmap),
  TC_SLOT(flush, own),
  TC_SLOT(create_fence_fd, own),
  TC_SLOT(fence_server_sync, own),
  TC_SLOT(fence_server_signal, sync),
  TC_SLOT(texture_barrier, record, texture_barrier),
  TC_SLOT(memory_barrier, record, memory_barrier),
  TC_SLOT(create_sampler_view, own),
  TC_SLOT(sampler_view_destroy, forward),
  TC_SLOT(create_surface, own),
  TC_SLOT(surface_destroy, forward),
  TC_SLOT(buffer_map, own),
  TC_SLOT(buffer_unmap, own),
  TC_SLOT(texture_map, own),
  TC_SLOT(texture_unmap, own, texture_unmap),
  TC_SLOT(transfer_flush_region, own, transfer_flush_region),
  TC_SLOT(buffer_subdata, own),
  TC_SLOT(texture_subdata, own),
  TC_SLOT(resource_commit, own, resource_commit),
  TC_SLOT(flush_resource, own, flush_resource),
  TC_SLOT(invalidate_resource, own, invalidate_resource),
  TC_SLOT(launch_grid, own, launch_grid),
  TC_SLOT(draw_mesh_tasks, none),
  TC_SLOT(set_compute_resources, sync),
  TC_SLOT(set_global_binding, sync),
  TC_SLOT(create_texture_handle, sync),
  TC_SLOT(delete_texture_handle, record, delete_texture_handle),
  TC_SLOT(make_texture_handle_resident, record, make_texture_handle_resident),
  TC_SLOT(create_image_handle, own),
  TC_SLOT(delete_image_handle, record, delete_image_handle),
  TC_SLOT(make_image_handle_resident, record, make_image_handle_resident),
  TC_SLOT(get_sample_position, forward),
  TC_SLOT(get_timestamp, sync),
  TC_SLOT(get_device_reset_status, own),
  TC_SLOT(take_out_of_memory, own),
  TC_SLOT(set_device_reset_callback, sync),
  TC_SLOT(set_debug_callback, own),
  TC_SLOT(set_frontend_noop, record, set_frontend_noop),
  TC_SLOT(dump_debug_state, sync),
  TC_SLOT(set_log_context, sync),
  TC_SLOT(emit_string_marker, own, emit_string_marker),
  TC_SLOT(callback, own),
  TC_SLOT(set_context_param, own, set_context_param),
  TC_SLOT(create_video_codec, own),
  TC_SLOT(create_video_buffer, own),
  TC_SLOT(create_video_buffer_with_modifiers, none)>;
// clang-format on

#undef TC_SLOT

// The plain record of an operation, for the hand-written entries that write one.
template <auto Operation>
using tc_plain_call_for = tc_plain_call_of<decltype(tc_slots::find<Operation>())>;

}  // namespace brelind
