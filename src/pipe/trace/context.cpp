/*
 * Puts a recording layer between a caller and a driver's pipe_context: a call is written to the
 * trace as a record, and the driver then does the work with its own objects. trace_wrap_context
 * builds the layer by filling an operation table with the generic traced<>::call and then
 * overwriting the entries that need special handling. The operations find their shared state
 * through trace_context_of(pipe), which holds the driver context, copies of state templates, the
 * current framebuffer and the open write mappings. The caller holds wrapped surfaces, views and
 * queries, and these are unwrapped before the driver sees them. While a record is already open,
 * the hand-written operations forward the call without writing another one.
 */
#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "pipe/trace/trace_objects.h"
#include "pipe/trace/traced_call.h"
#include "util/format/access.h"

namespace brelind {
namespace {

void trace_context_destroy(pipe_context* pipe);

// Draws and launches flush the file first, so that a crash in the driver leaves their call in it.
template <auto Operation>
constexpr bool flushes_file_first = [] {
  // The name is compared at compile time, so the generic forwarder pays for no string comparison
  // when it runs, and an operation outside this list contains no flush code.
  constexpr std::string_view method = operation_text<Operation>::method;
  return method == "draw_vbo" || method == "draw_vertex_state" || method == "launch_grid" ||
         method == "draw_mesh_tasks";
}();

// Operations whose record is closed before the driver runs, outside the call lock.
template <auto Operation>
constexpr driver_call_place context_call_place = [] {
  // A method found in the list gives driver_call_place::last and any other gives inside. For
  // example, "texture_barrier" is found and runs last, while "create_query" is not found and runs
  // inside its record. The spelling must match operation_text exactly, because a mistyped entry
  // would silently select inside.
  constexpr std::string_view method = operation_text<Operation>::method;
  constexpr std::string_view after[] = {
      "render_condition",
      "render_condition_mem",
      "get_query_result_resource",
      "set_tess_state",
      "set_patch_vertices",
      "set_debug_callback",
      "set_shader_buffers",
      "set_shader_images",
      "set_context_param",
      "invalidate_resource",
      "transfer_flush_region",
      "texture_barrier",
      "memory_barrier",
      "resource_commit",
      "delete_texture_handle",
      "make_texture_handle_resident",
      "delete_image_handle",
      "make_image_handle_resident",
  };
  return std::ranges::find(after, method) != std::end(after) ? driver_call_place::last : driver_call_place::inside;
}();

// Only declared here: the specializations below take the operation's signature apart, so a member
// that is not a pipe_context function pointer fails to compile.
template <auto Operation, class Signature = decltype(Operation)>
struct traced;
template <auto Operation, class Result, class... Arguments>
struct traced<Operation, Result (*pipe_context::*)(pipe_context*, Arguments...)> {
  // This has the same signature as the driver's operation, so its address fits directly into the
  // wrapper's table. The pipe parameter is the wrapper, and the driver has to be passed its own
  // context instead.
  static Result call(pipe_context* pipe, Arguments... arguments) {
    pipe_context* driver = trace_context_of(pipe).driver.get();
    // The arguments go to trace_call as lvalues for writing, while the lambda holds them by
    // reference for the driver. In the lambda, static_cast turns a by-value parameter into an
    // rvalue and leaves a reference parameter an lvalue reference, so nothing lent by the caller
    // is moved from.
    return trace_call<Operation, context_call_place<Operation>>(
        "pipe_context", "pipe", driver,
        [&]() -> Result {
          if constexpr (flushes_file_first<Operation>) trace_flush_file();
          // What the call takes over by value moves on to the driver once it has been written.
          return (driver->*Operation)(driver, static_cast<Arguments&&>(arguments)...);
        },
        arguments...);
  }
};

// Video objects come back wrapped, so that their own operations are traced too.
template <auto Operation, class Result, class... Arguments>
  requires std::is_same_v<Result, pipe_video_codec*> || std::is_same_v<Result, pipe_video_buffer*>
struct traced<Operation, Result (*pipe_context::*)(pipe_context*, Arguments...)> {
  // The requires clause makes this specialization more constrained than the general one, so the
  // compiler prefers it for these two result types without any change where the table is filled.
  static Result call(pipe_context* pipe, Arguments... arguments) {
    pipe_context* driver = trace_context_of(pipe).driver.get();
    // Wrapping waits until trace_call has returned, so trace_call deals with the driver's own
    // pointer and the caller receives the wrapper.
    Result made = trace_call<Operation, driver_call_place::inside>(
        "pipe_context", "pipe", driver,
        [&] { return (driver->*Operation)(driver, static_cast<Arguments&&>(arguments)...); }, arguments...);
    if constexpr (std::is_same_v<Result, pipe_video_codec*>)
      return trace_wrap_video_codec(trace_context_of(pipe), made);
    else
      return trace_wrap_video_buffer(trace_context_of(pipe), made);
  }
};

void trace_context_destroy(pipe_context* pipe) {
  // Takes ownership of the wrapper, which is freed at the end of this function. It has to outlive
  // the trace_call below, whose lambda reaches into it to destroy the driver.
  const std::unique_ptr<trace_context> context(&trace_context_of(pipe));
  // The driver pointer is read for the record before the lambda resets it, so the record can still
  // name the context that is going away.
  trace_call<&pipe_context::destroy, driver_call_place::last>("pipe_context", "pipe", context->driver.get(),
                                                              [&] { context->driver.reset(); });
}

// The templates of a context's state objects, by the handle type.
template <class Handle>
auto& kept_states(trace_context& context) {
  // The last branch accepts any remaining handle type. A further kind of state object therefore
  // needs its own branch, or its templates would be directed to the depth-stencil-alpha map.
  if constexpr (std::is_same_v<Handle, blend_handle>)
    return context.blend_states;
  else if constexpr (std::is_same_v<Handle, rasterizer_handle>)
    return context.rasterizer_states;
  else
    return context.depth_stencil_alpha_states;
}

// Creation keeps a copy of the template, which a bind in a captured frame writes in full.
template <auto Create, auto Bind, auto Delete, class Handle, class Template>
struct kept_state {
  static Handle create(pipe_context* pipe, const Template& templ) {
    Handle made = traced<Create>::call(pipe, templ);
    // A failed creation returns a null handle and keeps nothing. Assigning through the index also
    // replaces an entry left under the same handle value, so a bind finds the newest template.
    if (made) kept_states<Handle>(trace_context_of(pipe))[made] = templ;
    return made;
  }

  // Binds in two ways: the generic record that names the handle, or a hand-written one that
  // contains the template saved by create.
  static void bind(pipe_context* pipe, Handle state) {
    trace_context& context = trace_context_of(pipe);
    pipe_context* driver = context.driver.get();
    // The generic path covers a nested call, an unbind with a null handle, and a frame that is not
    // being captured. trace_call decides there what to write, so the code below can assume that it
    // may open a record.
    if (trace_call_in_progress() || !state || !trace_trigger_active()) return traced<Bind>::call(pipe, state);
    trace_begin_call("pipe_context", operation_text<Bind>::method);
    trace_begin_arg("pipe");
    trace_write_ptr(driver);
    trace_end_arg();
    const auto& kept = kept_states<Handle>(context);
    // A handle without a kept template is still recorded, with a null argument named "NULL", and
    // is still bound in the driver. The lookup uses find because indexing would add an empty
    // template for it.
    if (const auto found = kept.find(state); found != kept.end()) {
      trace_begin_arg("he->data");
      trace_write_value(found->second);
    } else {
      trace_begin_arg("NULL");
      trace_write_null();
    }
    trace_end_arg();
    (driver->*Bind)(driver, state);
    trace_end_call();
  }

  // Deletes in the driver first and then forgets the template. The handle serves afterwards purely
  // as a map key, and erasing one that was not kept does nothing.
  static void destroy(pipe_context* pipe, Handle state) {
    traced<Delete>::call(pipe, state);
    kept_states<Handle>(trace_context_of(pipe)).erase(state);
  }

  // Must run after the generic table has been filled, because it overwrites those entries. Each
  // operation is tested on its own, so one that the driver lacks is left as it was.
  static void install(trace_context& context, const pipe_context& driver) {
    if (driver.*Create) context.*Create = create;
    if (driver.*Bind) context.*Bind = bind;
    if (driver.*Delete) context.*Delete = destroy;
  }
};

// In a captured frame each surface is written in full.
void write_framebuffer(const pipe_framebuffer_state& state, bool deep) {
  // Outside a captured frame the whole state goes through the usual writer. The rest of the
  // function spells out the structure by hand so that it can follow the surface pointers.
  if (!deep) return trace_write_value(state);
  auto write_surface = [](const pipe_surface* surface) {
    if (surface)
      trace_write_value(*surface);
    else
      trace_write_null();
  };
  trace_begin_struct("pipe_framebuffer_state");
  for (auto [name, value] : {std::pair<const char*, unsigned>{"width", state.width},
                             {"height", state.height},
                             {"samples", state.samples},
                             {"layers", state.layers},
                             {"nr_cbufs", state.nr_cbufs}}) {
    trace_begin_member(name);
    trace_write_uint(value);
    trace_end_member();
  }
  trace_begin_member("cbufs");
  trace_begin_array();
  // Walks all the slots, not just the first nr_cbufs. With nr_cbufs 2, the slots from index 2 on
  // were cleared by trace_set_framebuffer_state and appear as null elements, so the array has the
  // same length in every such record.
  for (const ref<pipe_surface>& surface : state.cbufs) {
    trace_begin_elem();
    write_surface(surface.get());
    trace_end_elem();
  }
  trace_end_array();
  trace_end_member();
  trace_begin_member("zsbuf");
  write_surface(state.zsbuf.get());
  trace_end_member();
  trace_end_struct();
}

// Writes a record from context.framebuffer without calling the driver, so the stored copy must be
// up to date first. It also notes that this frame has shown its framebuffer, which keeps
// trace_draw from writing it again.
void write_current_framebuffer(trace_context& context, std::string_view method, bool deep) {
  trace_begin_call("pipe_context", method);
  trace_begin_arg("pipe");
  trace_write_ptr(context.driver.get());
  trace_end_arg();
  trace_begin_arg("state");
  write_framebuffer(context.framebuffer, deep);
  trace_end_arg();
  trace_end_call();
  context.framebuffer_written = true;
}

// The driver, and the record, see the driver's surfaces.
void trace_set_framebuffer_state(pipe_context* pipe, const pipe_framebuffer_state& state) {
  trace_context& context = trace_context_of(pipe);
  pipe_context* driver = context.driver.get();
  // The copy stays in the context because a later draw may need to write it, long after the
  // caller's state is gone. It still holds the caller's surfaces at this point, and the following
  // lines replace them.
  context.framebuffer = state;
  // Entries past the count are not the caller's surfaces: the driver sees them empty.
  const size_t bound = std::min<size_t>(state.nr_cbufs, std::size(state.cbufs));
  // The bound is capped at the array size, so a larger nr_cbufs cannot lead past the end. With
  // nr_cbufs 2, slots 0 and 1 receive the driver's surfaces and the others receive null, which
  // overwrites whatever the copy brought along.
  for (size_t i = 0; i < std::size(state.cbufs); ++i)
    context.framebuffer.cbufs[i] = ref(i < bound ? trace_surface_unwrap(state.cbufs[i].get()) : nullptr);
  context.framebuffer.zsbuf = ref(trace_surface_unwrap(state.zsbuf.get()));
  // A nested call updates the stored copy but leaves framebuffer_written alone, so a later draw in
  // a captured frame can still write it. The record is closed before the driver is called.
  if (!trace_call_in_progress()) write_current_framebuffer(context, "set_framebuffer_state", trace_trigger_active());
  driver->set_framebuffer_state(driver, context.framebuffer);
}

// The first draw of a captured frame that set no framebuffer shows the one it draws into.
template <auto Operation, class... Arguments>
void trace_draw(pipe_context* pipe, Arguments... arguments) {
  // The framebuffer goes into a separate record ahead of the draw, since the draw's own record is
  // opened inside traced<>::call. Once it is written, the flag keeps the frame's following draws
  // from repeating it.
  trace_context& context = trace_context_of(pipe);
  if (!context.framebuffer_written && trace_trigger_active() && !trace_call_in_progress())
    write_current_framebuffer(context, "current_framebuffer_state", true);
  traced<Operation>::call(pipe, arguments...);
}

// The fence that the driver stored is the result; an end-of-frame flush moves the trigger.
void trace_flush(pipe_context* pipe, fence_handle** fence, uint32_t flags) {
  pipe_context* driver = trace_context_of(pipe).driver.get();
  // A nested flush goes straight through, and this early return also skips the end-of-frame work
  // below.
  if (trace_call_in_progress()) return driver->flush(driver, fence, flags);
  trace_begin_call("pipe_context", "flush");
  trace_begin_arg("pipe");
  trace_write_ptr(driver);
  trace_end_arg();
  trace_begin_arg("flags");
  trace_write_uint(flags);
  trace_end_arg();
  driver->flush(driver, fence, flags);
  // The fence can be written only after the driver has filled it in, which is why it is a return
  // value and not an argument. A caller that passes no fence pointer gets a record without a
  // return value.
  if (fence) {
    trace_begin_ret();
    trace_write_ptr(*fence);
    trace_end_ret();
  }
  trace_end_call();
  // The flush record is closed before the trigger is checked, so it belongs to the frame it ends.
  // Clearing framebuffer_written makes the first draw of a captured next frame write the
  // framebuffer again, even if the binding has not changed.
  if (flags & PIPE_FLUSH_END_OF_FRAME) {
    trace_check_trigger();
    trace_context_of(pipe).framebuffer_written = false;
  }
}

// The type of the value selects how trace_write_value writes it. Callers therefore convert where
// the plain type would say too little, as with pipe_map_flags(usage) for a uint32_t.
void write_argument(std::string_view name, const auto& value) {
  trace_begin_arg(name);
  trace_write_value(value);
  trace_end_arg();
}

void write_bytes_argument(const void* data, const pipe_resource& resource, const pipe_box& box, uint64_t stride,
                          uint64_t layer_stride) {
  trace_begin_arg("data");
  trace_write_box_bytes(data, resource, box, stride, layer_stride);
  trace_end_arg();
}

// The file names the binding by its address, or null for none. The format's argument that says whether the driver
// takes the reference over is written as false, as for every call that lends its objects: a reader keeps its own.
void trace_set_constant_buffer(pipe_context* pipe, gl_shader_stage shader, unsigned index,
                               pipe_constant_buffer constant_buffer) {
  pipe_context* driver = trace_context_of(pipe).driver.get();
  if (trace_call_in_progress()) return driver->set_constant_buffer(driver, shader, index, std::move(constant_buffer));
  trace_begin_call("pipe_context", "set_constant_buffer");
  write_argument("pipe", driver);
  write_argument("shader", shader);
  write_argument("index", index);
  write_argument("take_ownership", false);
  // Nothing is bound when there is neither a resource nor user memory. Both this test and the
  // writing of the value must come before the driver call, because that call moves constant_buffer
  // away.
  const bool bound = constant_buffer.buffer || constant_buffer.user_buffer;
  trace_begin_arg("constant_buffer");
  if (bound)
    trace_write_value(constant_buffer);
  else
    trace_write_null();
  trace_end_arg();
  driver->set_constant_buffer(driver, shader, index, std::move(constant_buffer));
  trace_end_call();
}

// The driver maps before the call element is written, so that the element can name its transfer.
template <auto Operation>
void* trace_transfer_map(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                         const pipe_box& box, pipe_transfer** transfer) {
  trace_context& context = trace_context_of(pipe);
  pipe_context* driver = context.driver.get();
  // *transfer is filled in by this call, so it can be read only when the mapping succeeded. A
  // failed mapping returns null to the caller and leaves no record.
  void* map = (driver->*Operation)(driver, resource, level, usage, box, transfer);
  if (!map || trace_call_in_progress()) return map;
  trace_begin_call("pipe_context", operation_text<Operation>::method);
  write_argument("pipe", driver);
  write_argument("resource", resource);
  write_argument("level", level);
  write_argument("usage", pipe_map_flags(usage));
  write_argument("box", box);
  write_argument("xfer", *transfer);
  trace_begin_ret();
  trace_write_ptr(map);
  trace_end_ret();
  trace_end_call();
  // Remembers where the caller will write, keyed by transfer, because the contents are not there
  // until unmap. In a threaded context nothing is remembered, so the matching unmap writes no
  // update record.
  if ((usage & PIPE_MAP_WRITE) && !context.threaded) context.written_maps[*transfer] = map;
  return map;
}

// What a write mapping changed is written as the update call that would have made the same change.
void write_mapped_update(pipe_context* driver, pipe_transfer* transfer, const void* map) {
  // Reads the data through the mapped pointer, so it must run while the mapping still exists,
  // before the driver's unmap.
  pipe_resource& resource = *transfer->resource;
  const bool buffer = resource.target == PIPE_BUFFER;
  trace_begin_call("pipe_context", buffer ? "buffer_subdata" : "texture_subdata");
  write_argument("context", driver);
  write_argument("resource", &resource);
  // For a buffer the box is one-dimensional, and its x and width become the byte range: x 256 and
  // width 64 are written as offset 256 and size 64. A texture needs its level and the whole box.
  if (buffer) {
    write_argument("usage", pipe_map_flags(transfer->usage));
    write_argument("offset", uint32_t(transfer->box.x));
    write_argument("size", uint32_t(transfer->box.width));
  } else {
    write_argument("level", transfer->level);
    write_argument("usage", pipe_map_flags(transfer->usage));
    write_argument("box", transfer->box);
  }
  write_bytes_argument(map, resource, transfer->box, transfer->stride, transfer->layer_stride);
  write_argument("stride", transfer->stride);
  write_argument("layer_stride", transfer->layer_stride);
  trace_end_call();
}

template <auto Operation>
void trace_transfer_unmap(pipe_context* pipe, pipe_transfer* transfer) {
  // The unmap record comes first, then the update record, and the driver unmaps last because the
  // update still reads the mapped memory. Both kinds of unmap are recorded under the one name
  // "transfer_unmap".
  trace_context& context = trace_context_of(pipe);
  pipe_context* driver = context.driver.get();
  if (!trace_call_in_progress()) {
    trace_begin_call("pipe_context", "transfer_unmap");
    write_argument("context", driver);
    write_argument("transfer", transfer);
    trace_end_call();
    // An entry exists only for a mapping that trace_transfer_map recorded with PIPE_MAP_WRITE, so
    // a read mapping produces no update. The entry is erased because a later transfer may reuse
    // the same address and would otherwise find a stale pointer.
    if (const auto written = context.written_maps.find(transfer); written != context.written_maps.end()) {
      write_mapped_update(driver, transfer, written->second);
      context.written_maps.erase(written);
    }
  }
  (driver->*Operation)(driver, transfer);
}

// Buffer updates carry their data; texture data is never written.
void trace_buffer_subdata(pipe_context* pipe, pipe_resource* resource, uint32_t usage, uint32_t offset, uint32_t size,
                          const void* data) {
  pipe_context* driver = trace_context_of(pipe).driver.get();
  if (!trace_call_in_progress()) {
    trace_begin_call("pipe_context", "buffer_subdata");
    write_argument("context", driver);
    write_argument("resource", resource);
    write_argument("usage", pipe_map_flags(usage));
    write_argument("offset", offset);
    write_argument("size", size);
    // The byte range is expressed as a box: offset 16 and size 64 give x 16 and width 64. It has a
    // single row and a single layer, so both strides can be 0.
    write_bytes_argument(data, *resource, box_1d(int(offset), int(size)), 0, 0);
    trace_end_call();
  }
  driver->buffer_subdata(driver, resource, usage, offset, size, data);
}

void trace_texture_subdata(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                           const pipe_box& box, const void* data, uint64_t stride, uint64_t layer_stride) {
  pipe_context* driver = trace_context_of(pipe).driver.get();
  // The record is opened and closed before the driver runs, so the driver's own work takes place
  // outside it.
  if (!trace_call_in_progress()) {
    trace_begin_call("pipe_context", "texture_subdata");
    write_argument("context", driver);
    write_argument("resource", resource);
    write_argument("level", level);
    write_argument("usage", pipe_map_flags(usage));
    write_argument("box", box);
    write_bytes_argument(data, *resource, box, stride, layer_stride);
    write_argument("stride", stride);
    write_argument("layer_stride", layer_stride);
    trace_end_call();
  }
  driver->texture_subdata(driver, resource, level, usage, box, data, stride, layer_stride);
}

// The clear value is one texel in the resource's format: depth and stencil, or four channels, floats as their bits.
void write_clear_value(pipe_format format, const void* data) {
  const format_description& description = pixel_format_description(format);
  const pixel_format_unpack_record& unpack = pixel_format_unpack_description(format);
  // A format with depth or stencil writes one or both of those arguments and returns without a
  // colour. A part whose unpack function is absent is left out of the record.
  if (description.has_depth() || description.has_stencil()) {
    if (description.has_depth() && unpack.unpack_z_float) {
      float depth = 0;
      // Unpacks a region of 1 by 1, so the row strides of 0 are never used to reach a second row.
      unpack.unpack_z_float(&depth, 0, data, 0, 1, 1);
      write_argument("depth", depth);
    }
    if (description.has_stencil() && unpack.unpack_s_8uint) {
      uint8_t stencil = 0;
      unpack.unpack_s_8uint(&stencil, 0, data, 0, 1, 1);
      // Widened so that the writer receives an ordinary unsigned number instead of an 8-bit type.
      write_argument("stencil", unsigned(stencil));
    }
    return;
  }
  // The channels start at zero, so a format with neither unpack function is written as four zeros.
  // The storage is 32-bit words whatever the format unpacks to: a float channel of 1.0 appears as
  // 1065353216, its bit pattern.
  std::array<uint32_t, 4> channels{};
  if (unpack.unpack_rgba)
    unpack.unpack_rgba(channels.data(), data, 1);
  else if (unpack.unpack_rgba_rect)
    unpack.unpack_rgba_rect(channels.data(), 0, data, 0, 1, 1);
  write_argument("color.ui", std::span<const uint32_t>(channels));
}

void trace_clear_texture(pipe_context* pipe, pipe_resource* resource, unsigned level, const pipe_box& box,
                         const void* data) {
  pipe_context* driver = trace_context_of(pipe).driver.get();
  if (trace_call_in_progress()) return driver->clear_texture(driver, resource, level, box, data);
  trace_begin_call("pipe_context", "clear_texture");
  write_argument("pipe", driver);
  write_argument("res", resource);
  write_argument("level", level);
  write_argument("box", box);
  // Without a resource there is no format to decode with, and without data there is nothing to
  // decode. The record then has no clear value, but the driver is still called.
  if (resource && data) write_clear_value(resource->format, data);
  driver->clear_texture(driver, resource, level, box, data);
  trace_end_call();
}

// The members of a pipeline-statistics result that the trace writes, by pipe_statistic.
constexpr const char* statistic_names[] = {
    "ia_vertices",  "ia_primitives",  "vs_invocations", "gs_invocations", "gs_primitives",  "c_invocations",
    "c_primitives", "ps_invocations", "hs_invocations", "ds_invocations", "cs_invocations",
};

// All the counters, or with `single` the one that a single-statistic query counts, whose drivers answer in the
// result's first word.
void write_statistics(const query_result& result, std::optional<unsigned> single) {
  // With `single` set to 2, the loop writes just vs_invocations and takes its value from u64.
  // Without it, every listed counter is written from pipeline_statistics at the same index, so the
  // order of statistic_names must match that array.
  trace_begin_struct("pipe_query_data_pipeline_statistics");
  for (unsigned i = 0; i < std::size(statistic_names); ++i)
    if (!single || *single == i) {
      trace_begin_member(statistic_names[i]);
      trace_write_uint(single ? result.u64 : result.pipeline_statistics[i]);
      trace_end_member();
    }
  trace_end_struct();
}

void write_query_result(pipe_query_type type, unsigned index, const query_result& result) {
  // The query's type decides which member of the result the driver filled in, and reading another
  // one would write a meaningless value. This is why trace_query keeps the type and index from
  // creation.
  switch (type) {
    case PIPE_QUERY_OCCLUSION_PREDICATE:
    case PIPE_QUERY_OCCLUSION_PREDICATE_CONSERVATIVE:
    case PIPE_QUERY_SO_OVERFLOW_PREDICATE:
    case PIPE_QUERY_SO_OVERFLOW_ANY_PREDICATE:
    case PIPE_QUERY_GPU_FINISHED: return trace_write_bool(result.b);
    case PIPE_QUERY_TIMESTAMP_DISJOINT:
      trace_begin_struct("pipe_query_data_timestamp_disjoint");
      trace_begin_member("frequency");
      trace_write_uint(result.timestamp_disjoint.frequency);
      trace_end_member();
      trace_begin_member("disjoint");
      trace_write_bool(result.timestamp_disjoint.disjoint);
      trace_end_member();
      return trace_end_struct();
    case PIPE_QUERY_SO_STATISTICS:
      trace_begin_struct("pipe_query_data_so_statistics");
      trace_begin_member("num_primitives_written");
      trace_write_uint(result.so_statistics.num_primitives_written);
      trace_end_member();
      trace_begin_member("primitives_storage_needed");
      trace_write_uint(result.so_statistics.primitives_storage_needed);
      trace_end_member();
      return trace_end_struct();
    case PIPE_QUERY_PIPELINE_STATISTICS: return write_statistics(result, std::nullopt);
    // Past the listed counters the struct is empty.
    case PIPE_QUERY_PIPELINE_STATISTICS_SINGLE: return write_statistics(result, index);
    default: return trace_write_uint(result.u64);
  }
}

query_object* driver_query(query_object* query) {
  // Null passes through as null, so a caller can clear the render condition. Any other handle must
  // come from wrap_query, since the cast does not check it.
  return query ? static_cast<trace_query*>(query)->query.get() : nullptr;
}

// The caller gets a query of the trace's, which says how to write its result.
template <class Make>
query_object* wrap_query(pipe_context* pipe, pipe_query_type type, unsigned index, Make make) {
  // The driver's query is created and owned from this line on, with the driver context handed to
  // its deleter. If the allocation below fails, returning null therefore also releases that query.
  pipe_query_ptr made(make(), {trace_context_of(pipe).driver.get()});
  if (!made) return nullptr;
  auto* query = new (std::nothrow) trace_query;
  if (!query) return nullptr;
  query->type = type;
  query->index = index;
  query->query = std::move(made);
  return query;
}

bool trace_get_query_result(pipe_context* pipe, query_object* handle, bool wait, query_result* result) {
  pipe_context* driver = trace_context_of(pipe).driver.get();
  // Unlike driver_query, this path needs a non-null handle, because the wrapper is read for the
  // driver's query, the type and the index.
  auto* query = static_cast<trace_query*>(handle);
  if (trace_call_in_progress()) return driver->get_query_result(driver, query->query.get(), wait, result);
  trace_begin_call("pipe_context", "get_query_result");
  write_argument("pipe", driver);
  write_argument("query", query->query.get());
  write_argument("wait", wait);
  // The driver is called with the record open, as its answer is part of the record. If the query
  // is not ready and wait is false, the result is written as null and the return value as false.
  const bool ready = driver->get_query_result(driver, query->query.get(), wait, result);
  trace_begin_arg("result");
  if (ready && result)
    write_query_result(query->type, query->index, *result);
  else
    trace_write_null();
  trace_end_arg();
  trace_begin_ret();
  trace_write_bool(ready);
  trace_end_ret();
  trace_end_call();
  return ready;
}

void install_queries(trace_context& context, const pipe_context& driver) {
  using C = pipe_context;
  // The lambdas capture nothing, which lets them convert to the plain function pointers of the
  // table. They find the context again from pipe on every call.
  if (driver.create_query)
    context.create_query = [](pipe_context* pipe, pipe_query_type type, unsigned index) {
      return wrap_query(pipe, type, index, [&] { return traced<&C::create_query>::call(pipe, type, index); });
    };
  if (driver.create_batch_query)
    context.create_batch_query = [](pipe_context* pipe, std::span<const pipe_query_type> types) {
      // A batch is remembered by the type of its first query and index 0. An empty list gives a
      // value-initialized type, as front() must not be called on it.
      return wrap_query(pipe, types.empty() ? pipe_query_type{} : types.front(), 0,
                        [&] { return traced<&C::create_batch_query>::call(pipe, types); });
    };
  if (driver.destroy_query)
    context.destroy_query = [](pipe_context* pipe, query_object* handle) {
      // Takes over the wrapper, and the reset inside trace_call destroys it together with the
      // driver's query. The argument driver_query(handle) is evaluated before trace_call starts,
      // while the wrapper is still alive.
      std::unique_ptr<trace_query> query(static_cast<trace_query*>(handle));
      trace_call<&C::destroy_query, driver_call_place::inside>(
          "pipe_context", "pipe", trace_context_of(pipe).driver.get(), [&] { query.reset(); }, driver_query(handle));
    };
  if (driver.begin_query)
    context.begin_query = [](pipe_context* pipe, query_object* query) {
      // traced<>::call takes the wrapping context and swaps in the driver's by itself, but it
      // passes other arguments on unchanged, so the query has to be unwrapped here.
      return traced<&C::begin_query>::call(pipe, driver_query(query));
    };
  if (driver.end_query)
    context.end_query = [](pipe_context* pipe, query_object* query) {
      return traced<&C::end_query>::call(pipe, driver_query(query));
    };
  if (driver.get_query_result) context.get_query_result = trace_get_query_result;
  if (driver.get_query_result_resource)
    context.get_query_result_resource = [](pipe_context* pipe, query_object* query, uint32_t flags,
                                           pipe_query_value_type result_type, int index, pipe_resource* resource,
                                           uint32_t offset) {
      traced<&C::get_query_result_resource>::call(pipe, driver_query(query), flags, result_type, index, resource,
                                                  offset);
    };
  if (driver.render_condition)
    context.render_condition = [](pipe_context* pipe, query_object* query, bool condition, pipe_render_cond_mode mode) {
      traced<&C::render_condition>::call(pipe, driver_query(query), condition, mode);
    };
}

// Calls that take the caller's surfaces and views give the driver its own.
void install_views(trace_context& context, const pipe_context& driver) {
  using C = pipe_context;
  if (driver.create_surface)
    context.create_surface = [](pipe_context* pipe, pipe_resource* resource, const pipe_surface& templ) {
      // The traced call returns the driver's surface, and the wrapper is made around it
      // afterwards. The caller's surface thus differs from the one named in the trace.
      return trace_surface_create(trace_context_of(pipe), resource,
                                  traced<&C::create_surface>::call(pipe, resource, templ));
    };
  if (driver.surface_destroy)
    context.surface_destroy = [](pipe_context* pipe, pipe_surface* surface) {
      if (!trace_call_in_progress()) {
        trace_begin_call("pipe_context", "surface_destroy");
        write_argument("pipe", trace_context_of(pipe).driver.get());
        // The driver's surface is looked up before trace_surface_destroy ends the wrapper. The
        // destruction itself stands outside the condition, so a nested call destroys the surface
        // too.
        write_argument("surface", trace_surface_unwrap(surface));
        trace_end_call();
      }
      trace_surface_destroy(surface);
    };
  if (driver.create_sampler_view)
    context.create_sampler_view = [](pipe_context* pipe, pipe_resource* resource, const pipe_sampler_view& templ) {
      return trace_sampler_view_create(trace_context_of(pipe), resource,
                                       traced<&C::create_sampler_view>::call(pipe, resource, templ));
    };
  if (driver.sampler_view_destroy)
    context.sampler_view_destroy = [](pipe_context* pipe, pipe_sampler_view* view) {
      if (trace_call_in_progress()) return trace_sampler_view_destroy(view);
      trace_begin_call("pipe_context", "sampler_view_destroy");
      write_argument("pipe", trace_context_of(pipe).driver.get());
      // Must come before the next line, which destroys the wrapper that this reads. Here the
      // destruction happens inside the open record, unlike for surfaces.
      write_argument("view", trace_sampler_view_unwrap(view));
      trace_sampler_view_destroy(view);
      trace_end_call();
    };
  // The views are lent, and the format's argument of ownership is false, as for set_constant_buffer.
  if (driver.set_sampler_views)
    context.set_sampler_views = [](pipe_context* pipe, gl_shader_stage shader, unsigned start,
                                   std::span<pipe_sampler_view* const> views, unsigned unbind_trailing) {
      std::array<pipe_sampler_view*, PIPE_MAX_SHADER_SAMPLER_VIEWS> unwrapped{};
      // Views beyond PIPE_MAX_SHADER_SAMPLER_VIEWS are dropped, since the array on the stack has
      // no room for them. The same reduced list goes to the record and to the driver, so the two
      // agree.
      const size_t count = std::min(views.size(), unwrapped.size());
      for (size_t i = 0; i < count; ++i) unwrapped[i] = trace_sampler_view_unwrap(views[i]);
      const std::span<pipe_sampler_view* const> given = std::span(unwrapped).first(count);
      pipe_context* driver = trace_context_of(pipe).driver.get();
      if (trace_call_in_progress()) return driver->set_sampler_views(driver, shader, start, given, unbind_trailing);
      trace_begin_call("pipe_context", "set_sampler_views");
      write_argument("pipe", driver);
      write_argument("shader", shader);
      write_argument("start", start);
      write_argument("num", unsigned(count));
      write_argument("unbind_num_trailing_slots", unbind_trailing);
      write_argument("take_ownership", false);
      write_argument("views", given);
      driver->set_sampler_views(driver, shader, start, given, unbind_trailing);
      trace_end_call();
    };
  if (driver.create_texture_handle)
    context.create_texture_handle = [](pipe_context* pipe, pipe_sampler_view* view, const pipe_sampler_state& state) {
      return traced<&C::create_texture_handle>::call(pipe, trace_sampler_view_unwrap(view), state);
    };
  if (driver.clear_render_target)
    context.clear_render_target = [](pipe_context* pipe, pipe_surface* dst, const color_union& color, unsigned dstx,
                                     unsigned dsty, unsigned width, unsigned height, bool render_condition_enabled) {
      traced<&C::clear_render_target>::call(pipe, trace_surface_unwrap(dst), color, dstx, dsty, width, height,
                                            render_condition_enabled);
    };
  if (driver.clear_depth_stencil)
    context.clear_depth_stencil = [](pipe_context* pipe, pipe_surface* dst, uint32_t flags, double depth,
                                     unsigned stencil, unsigned dstx, unsigned dsty, unsigned width, unsigned height,
                                     bool render_condition_enabled) {
      traced<&C::clear_depth_stencil>::call(pipe, trace_surface_unwrap(dst), flags, depth, stencil, dstx, dsty, width,
                                            height, render_condition_enabled);
    };
  if (driver.set_compute_resources)
    context.set_compute_resources = [](pipe_context* pipe, unsigned start, std::span<pipe_surface* const> resources) {
      // The driver gets a span over this vector, which lives until the traced call returns. The
      // wrapped pointers in the caller's list are left untouched.
      std::vector<pipe_surface*> unwrapped(resources.size());
      std::ranges::transform(resources, unwrapped.begin(), trace_surface_unwrap);
      traced<&C::set_compute_resources>::call(pipe, start, std::span<pipe_surface* const>(unwrapped));
    };
}

}  // namespace

pipe_context* trace_wrap_context(trace_screen& screen, pipe_context* driver) {
  if (!driver) return nullptr;
  // With tracing off, or when the wrapper cannot be allocated, the driver's context is returned as
  // it is. Callers may therefore hold either kind, and trace_unwrap_context accepts both.
  if (!trace_enabled()) return driver;
  auto* context = new (std::nothrow) trace_context;
  if (!context) return driver;
  context->screen = &screen;
  // These fields are read directly and not through an operation, so the wrapper has to carry the
  // driver's values itself.
  context->priv = driver->priv;
  context->stream_uploader = driver->stream_uploader;
  context->const_uploader = driver->const_uploader;
  // The wrapper owns the driver's context from here on, and trace_context_destroy releases both.
  context->driver.reset(driver);
  // An operation that the driver left empty stays empty.
  for_each_context_operation([&]<auto Operation, operation_presence>(const char*) {
    if (driver->*Operation) context->*Operation = traced<Operation>::call;
  });
  // Set without a test, because the wrapper must be freed in any case. The pointer also serves as
  // the mark by which trace_unwrap_context recognizes a wrapper.
  context->destroy = trace_context_destroy;
  if (driver->flush) context->flush = trace_flush;
  if (driver->buffer_map) context->buffer_map = trace_transfer_map<&pipe_context::buffer_map>;
  if (driver->texture_map) context->texture_map = trace_transfer_map<&pipe_context::texture_map>;
  if (driver->buffer_unmap) context->buffer_unmap = trace_transfer_unmap<&pipe_context::buffer_unmap>;
  if (driver->texture_unmap) context->texture_unmap = trace_transfer_unmap<&pipe_context::texture_unmap>;
  if (driver->buffer_subdata) context->buffer_subdata = trace_buffer_subdata;
  if (driver->set_framebuffer_state) context->set_framebuffer_state = trace_set_framebuffer_state;
  if (driver->set_constant_buffer) context->set_constant_buffer = trace_set_constant_buffer;
  if (driver->draw_vbo)
    context->draw_vbo = trace_draw<&pipe_context::draw_vbo, const pipe_draw_info&, unsigned,
                                   const pipe_draw_indirect_info*, std::span<const pipe_draw_start_count_bias>>;
  if (driver->draw_vertex_state)
    context->draw_vertex_state = trace_draw<&pipe_context::draw_vertex_state, pipe_vertex_state*, uint32_t,
                                            pipe_draw_vertex_state_info, std::span<const pipe_draw_start_count_bias>>;
  // The three installs differ in their handle type, which selects the map in the context where the
  // templates are kept.
  kept_state<&pipe_context::create_blend_state, &pipe_context::bind_blend_state, &pipe_context::delete_blend_state,
             blend_handle, pipe_blend_state>::install(*context, *driver);
  kept_state<&pipe_context::create_rasterizer_state, &pipe_context::bind_rasterizer_state,
             &pipe_context::delete_rasterizer_state, rasterizer_handle, pipe_rasterizer_state>::install(*context,
                                                                                                        *driver);
  kept_state<&pipe_context::create_depth_stencil_alpha_state, &pipe_context::bind_depth_stencil_alpha_state,
             &pipe_context::delete_depth_stencil_alpha_state, depth_stencil_alpha_handle,
             pipe_depth_stencil_alpha_state>::install(*context, *driver);
  if (driver->texture_subdata) context->texture_subdata = trace_texture_subdata;
  if (driver->clear_texture) context->clear_texture = trace_clear_texture;
  // These replacements unwrap the queries, surfaces and views that the generic forwarder would
  // pass on unchanged, so they too depend on coming after it.
  install_queries(*context, *driver);
  install_views(*context, *driver);
  return context;
}

pipe_context* trace_unwrap_context(pipe_context* pipe) {
  // Comparing the destroy operation tells a wrapper from a plain driver context without any extra
  // field, so nothing may replace that entry in a wrapper. Null and unwrapped contexts come back
  // unchanged. The returned driver context still belongs to its wrapper.
  return pipe && pipe->destroy == trace_context_destroy ? trace_context_of(pipe).driver.get() : pipe;
}

}  // namespace brelind
