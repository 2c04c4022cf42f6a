// The layout of the call records that the trace file format fixes for the context's operations: the name of the
// first argument and each further argument's name, order and source. Other tools read these records, so they follow
// the format, not the operations' own parameter lists; an operation without a layout here writes its parameters as
// the operation list names them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {

// How one argument of a record is taken from the caller's arguments.
enum class record_source : uint8_t {
  whole,            // the argument as it is
  count,            // the number of elements of a list
  first_entry,      // the first element of a list, or null for an empty one
  pointee,          // the record that a pointer points to, or null
  as_uint,          // an enumerator or integer, as an unsigned number
  lent,             // no argument: the ownership flag of a lent object, always false
  handle_result,    // a handle written as a ret element in place of an argument
  written_out,      // what the driver wrote through a pointer, after the call, or null for no pointer
  written_result,   // the same as a ret element, left out for no pointer
  address,          // the address of a record that the format does not write
  buffer_resource,  // the resource of a vertex buffer
  surface_template  // a surface template, with the target of the resource that the first argument is
};

struct record_argument {
  std::string_view name;
  record_source source = record_source::whole;
  size_t index = 0;
};

// A layout is written as "name:source, ...", where the source is the caller's argument number, prefixed with '#'
// for its count, '^' for its first entry, '@' for its pointee, 'u' for an unsigned number, '!' for a handle result,
// '*' for what the driver wrote through it ('=' for that as a result), '&' for its address, '%' for its buffer's
// resource or '~' for a surface template made for the resource of argument 0, or is "false" for a lent object's
// ownership flag. The pointee of a list of pointers is the list of what
// they point to, or null for an empty list.
constexpr size_t record_argument_count(std::string_view layout) {
  if (layout.empty()) return 0;
  size_t count = 1;
  for (char c : layout) count += c == ',';
  return count;
}

template <size_t Count>
constexpr std::array<record_argument, Count> parse_record_layout(std::string_view layout) {
  std::array<record_argument, Count> arguments{};
  for (record_argument& argument : arguments) {
    while (layout.front() == ' ') layout.remove_prefix(1);
    const size_t colon = layout.find(':');
    const size_t end = std::min(layout.find(','), layout.size());
    argument.name = layout.substr(0, colon);
    std::string_view source = layout.substr(colon + 1, end - colon - 1);
    layout.remove_prefix(std::min(end + 1, layout.size()));
    if (source == "false") {
      argument.source = record_source::lent;
      continue;
    }
    switch (source.front()) {
      case '#': argument.source = record_source::count; break;
      case '^': argument.source = record_source::first_entry; break;
      case '@': argument.source = record_source::pointee; break;
      case 'u': argument.source = record_source::as_uint; break;
      case '!': argument.source = record_source::handle_result; break;
      case '*': argument.source = record_source::written_out; break;
      case '=': argument.source = record_source::written_result; break;
      case '&': argument.source = record_source::address; break;
      case '%': argument.source = record_source::buffer_resource; break;
      case '~': argument.source = record_source::surface_template; break;
      default: break;
    }
    if (argument.source != record_source::whole) source.remove_prefix(1);
    for (char c : source) argument.index = argument.index * 10 + size_t(c - '0');
  }
  return arguments;
}

template <auto Operation>
struct record_layout;

#define TRACE_RECORD_OF(interface, operation, first_name, layout)                                 \
  template <>                                                                                     \
  struct record_layout<&interface::operation> {                                                   \
    static constexpr std::string_view first = first_name;                                         \
    static constexpr auto arguments = parse_record_layout<record_argument_count(layout)>(layout); \
  };
#define TRACE_RECORD(operation, first_name, layout) TRACE_RECORD_OF(pipe_context, operation, first_name, layout)
#define TRACE_SCREEN_RECORD(operation, layout) TRACE_RECORD_OF(pipe_screen, operation, "screen", layout)

TRACE_RECORD(draw_vbo, "pipe", "info:0, drawid_offset:1, indirect:@2, draws:3, num_draws:#3")
TRACE_RECORD(draw_vertex_state, "pipe", "state:0, partial_velem_mask:1, info:2, draws:3, num_draws:#3")
TRACE_RECORD(render_condition, "context", "query:0, condition:1, mode:u2")
TRACE_RECORD(render_condition_mem, "context", "buffer:0, offset:1, condition:2")
TRACE_RECORD(create_query, "pipe", "query_type:0, index:1")
TRACE_RECORD(get_query_result_resource, "pipe", "query:0, flags:1, result_type:u2, index:u3, resource:4, offset:5")
TRACE_RECORD(bind_sampler_states, "pipe", "shader:0, start:1, num_states:#2, states:2")
TRACE_RECORD(create_vertex_elements_state, "pipe", "num_elements:#0, elements:0")
TRACE_RECORD(set_blend_color, "pipe", "state:0")
TRACE_RECORD(set_stencil_ref, "pipe", "&state:0")
TRACE_RECORD(set_inlinable_constants, "pipe", "shader:0, num_values:#1, values:1")
TRACE_RECORD(set_scissor_states, "pipe", "start_slot:0, num_scissors:#1, states:^1")
TRACE_RECORD(set_viewport_states, "pipe", "start_slot:0, num_viewports:#1, states:^1")
TRACE_RECORD(set_tess_state, "context", "default_outer_level:0, default_inner_level:1")
TRACE_RECORD(set_patch_vertices, "context", "patch_vertices:0")
TRACE_RECORD(set_debug_callback, "context", "")
TRACE_RECORD(set_shader_buffers, "context", "shader:u0, start:1, buffers:2, writable_bitmask:4")
TRACE_RECORD(set_hw_atomic_buffers, "pipe", "start_slot:0, count:#1, buffers:1")
TRACE_RECORD(set_shader_images, "context", "shader:u0, start:1, images:2, unbind_num_trailing_slots:3")
TRACE_RECORD(set_vertex_buffers, "pipe", "num_buffers:#0, buffers:0")
TRACE_RECORD(create_stream_output_target, "pipe", "res:0, buffer_offset:1, buffer_size:2")
TRACE_RECORD(set_stream_output_targets, "pipe", "num_targets:#0, tgs:0, offsets:1, output_prim:u2")
TRACE_RECORD(set_context_param, "context", "param:u0, value:1")
TRACE_RECORD(blit, "pipe", "_info:0")
TRACE_RECORD(clear, "pipe", "buffers:0, scissor_state:@1, color->ui:2, depth:3, stencil:4")
TRACE_RECORD(clear_render_target, "pipe",
             "dst:0, color->ui:1, dstx:2, dsty:3, width:4, height:5, render_condition_enabled:6")
TRACE_RECORD(clear_buffer, "pipe", "res:0, offset:1, size:2, clear_value:3, clear_value_size:4")
TRACE_RECORD(invalidate_resource, "context", "resource:0")
TRACE_RECORD(create_fence_fd, "pipe", "fd:u1, type:2, fence:=0")
TRACE_RECORD(generate_mipmap, "pipe", "res:0, format:1, base_level:2, last_level:3, first_layer:4, last_layer:5")
TRACE_RECORD(create_surface, "pipe", "resource:0, surf_tmpl:~1")
TRACE_RECORD(texture_barrier, "context", "flags:0")
TRACE_RECORD(memory_barrier, "context", "flags:0")
TRACE_RECORD(resource_commit, "context", "resource:0, level:1, box:2, commit:3")
TRACE_RECORD(create_image_handle, "pipe", "image:0")
TRACE_RECORD(delete_texture_handle, "pipe", "handle:!0")
TRACE_RECORD(make_texture_handle_resident, "pipe", "handle:!0, resident:1")
TRACE_RECORD(delete_image_handle, "pipe", "handle:!0")
TRACE_RECORD(make_image_handle_resident, "pipe", "handle:!0, access:1, resident:2")
TRACE_RECORD(get_compute_state_info, "pipe", "cso:0, info:=1")
TRACE_RECORD(set_global_binding, "pipe", "first:0, count:#1, resources:1, handles:@2, handles:=2")
TRACE_RECORD(create_video_codec, "context", "templat:0")
TRACE_RECORD(create_video_buffer, "context", "templat:0")
TRACE_RECORD(create_video_buffer_with_modifiers, "context", "templat:0, modifiers:1, modifiers_count:#1")

// Screen records: arguments that the format does not name (the context of a handle query, the drawable and damage
// of a front-buffer flush, a job's callbacks) are left out.
TRACE_SCREEN_RECORD(is_format_supported, "format:0, target:1, sample_count:2, storage_sample_count:3, tex_usage:4")
TRACE_SCREEN_RECORD(resource_create, "templat:0")
TRACE_SCREEN_RECORD(resource_create_drawable, "templat:0, loader_data:1")
TRACE_SCREEN_RECORD(resource_create_with_modifiers, "templat:0, modifiers:1")
TRACE_SCREEN_RECORD(resource_get_handle, "resource:1, usage:3, handle:*2")
TRACE_SCREEN_RECORD(resource_get_param, "resource:1, plane:2, layer:3, level:4, param:5, handle_usage:6, *value:*7")
TRACE_SCREEN_RECORD(resource_get_info, "resource:0, *stride:*1, *offset:*2")
TRACE_SCREEN_RECORD(flush_frontbuffer, "resource:1, level:2, layer:3")
TRACE_SCREEN_RECORD(fence_reference, "dst:@0, src:1")
TRACE_SCREEN_RECORD(fence_finish, "ctx:0, fence:1, timeout:2")
TRACE_SCREEN_RECORD(create_fence_win32, "*fence:@0, handle:1, name:2, type:3")
TRACE_SCREEN_RECORD(resource_bind_backing, "resource:0, pmem:1, fd_offset:2, size:3, offset:4")
TRACE_SCREEN_RECORD(free_memory, "pmem:0")
TRACE_SCREEN_RECORD(free_memory_fd, "pmem:0")
TRACE_SCREEN_RECORD(map_memory, "pmem:0")
TRACE_SCREEN_RECORD(unmap_memory, "pmem:0")
TRACE_SCREEN_RECORD(is_dmabuf_modifier_supported, "modifier:0, format:1, external_only:*2")
TRACE_SCREEN_RECORD(get_sparse_texture_virtual_page_size, "target:0, format:2, offset:3, size:4, *x:*5, *y:*6, *z:*7")
TRACE_SCREEN_RECORD(create_vertex_state,
                    "buffer->buffer.resource:%0, buffer:0, elements:1, num_elements:#1, indexbuf:2, full_velem_mask:3")
TRACE_SCREEN_RECORD(memobj_create_from_handle, "handle:&0, dedicated:1")
TRACE_SCREEN_RECORD(driver_thread_add_job, "data:0, fence:1")
TRACE_SCREEN_RECORD(query_memory_info, "info:=0")
TRACE_SCREEN_RECORD(resource_create_unbacked, "templat:0, size_required:=1")

#undef TRACE_SCREEN_RECORD
#undef TRACE_RECORD
#undef TRACE_RECORD_OF

template <auto Operation>
concept has_record_layout = requires { record_layout<Operation>::arguments; };

}  // namespace brelind
