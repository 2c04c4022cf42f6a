#include <new>

#include "pipe/trace/trace_objects.h"
#include "pipe/trace/traced_call.h"

namespace brelind {
namespace {

void trace_context_destroy(pipe_context* pipe);

// Draws and launches flush the file first, so that a crash in the driver leaves their call in it.
template <auto Operation>
constexpr bool flushes_file_first = [] {
  constexpr std::string_view method = operation_text<Operation>::method;
  return method == "draw_vbo" || method == "draw_vertex_state" || method == "launch_grid" ||
         method == "draw_mesh_tasks";
}();

template <auto Operation, class Signature = decltype(Operation)>
struct traced;
template <auto Operation, class Result, class... Arguments>
struct traced<Operation, Result (*pipe_context::*)(pipe_context*, Arguments...)> {
  static Result call(pipe_context* pipe, Arguments... arguments) {
    pipe_context* driver = trace_context_of(pipe).driver;
    return trace_call<Operation, driver_call_place::inside>(
        "pipe_context", "pipe", driver,
        [&]() -> Result {
          if constexpr (flushes_file_first<Operation>) trace_flush_file();
          return (driver->*Operation)(driver, arguments...);
        },
        arguments...);
  }
};

// Video objects come back wrapped, so that their own operations are traced too.
template <auto Operation, class Result, class... Arguments>
  requires std::is_same_v<Result, pipe_video_codec*> || std::is_same_v<Result, pipe_video_buffer*>
struct traced<Operation, Result (*pipe_context::*)(pipe_context*, Arguments...)> {
  static Result call(pipe_context* pipe, Arguments... arguments) {
    pipe_context* driver = trace_context_of(pipe).driver;
    Result made = trace_call<Operation, driver_call_place::inside>(
        "pipe_context", "pipe", driver, [&] { return (driver->*Operation)(driver, arguments...); }, arguments...);
    if constexpr (std::is_same_v<Result, pipe_video_codec*>)
      return trace_wrap_video_codec(trace_context_of(pipe), made);
    else
      return trace_wrap_video_buffer(trace_context_of(pipe), made);
  }
};

void trace_context_destroy(pipe_context* pipe) {
  trace_context* context = &trace_context_of(pipe);
  pipe_context* driver = context->driver;
  trace_call<&pipe_context::destroy, driver_call_place::last>("pipe_context", "pipe", driver,
                                                              [&] { driver->destroy(driver); });
  delete context;
}

// The fence that the driver stored is the result; an end-of-frame flush moves the trigger.
void trace_flush(pipe_context* pipe, fence_handle** fence, uint32_t flags) {
  pipe_context* driver = trace_context_of(pipe).driver;
  if (trace_call_in_progress()) return driver->flush(driver, fence, flags);
  trace_begin_call("pipe_context", "flush");
  trace_begin_arg("pipe");
  trace_write_ptr(driver);
  trace_end_arg();
  trace_begin_arg("flags");
  trace_write_uint(flags);
  trace_end_arg();
  driver->flush(driver, fence, flags);
  if (fence) {
    trace_begin_ret();
    trace_write_ptr(*fence);
    trace_end_ret();
  }
  trace_end_call();
  if (flags & PIPE_FLUSH_END_OF_FRAME) trace_check_trigger();
}

void write_argument(std::string_view name, const auto& value) {
  trace_begin_arg(name);
  trace_write_value(value);
  trace_end_arg();
}

void write_bytes_argument(const void* data, const pipe_resource& resource, const pipe_box& box, uint32_t stride,
                          uint64_t layer_stride) {
  trace_begin_arg("data");
  trace_write_box_bytes(data, resource, box, stride, layer_stride);
  trace_end_arg();
}

// The driver maps before the call element is written, so that the element can name its transfer.
template <auto Operation>
void* trace_transfer_map(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                         const pipe_box& box, pipe_transfer** transfer) {
  trace_context& context = trace_context_of(pipe);
  pipe_context* driver = context.driver;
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
  if ((usage & PIPE_MAP_WRITE) && !context.threaded) context.written_maps[*transfer] = map;
  return map;
}

// What a write mapping changed is written as the update call that would have made the same change.
void write_mapped_update(pipe_context* driver, pipe_transfer* transfer, const void* map) {
  pipe_resource& resource = *transfer->resource;
  const bool buffer = resource.target == PIPE_BUFFER;
  trace_begin_call("pipe_context", buffer ? "buffer_subdata" : "texture_subdata");
  write_argument("context", driver);
  write_argument("resource", &resource);
  if (buffer) {
    write_argument("usage", transfer->usage);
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
  trace_context& context = trace_context_of(pipe);
  pipe_context* driver = context.driver;
  if (!trace_call_in_progress()) {
    trace_begin_call("pipe_context", "transfer_unmap");
    write_argument("context", driver);
    write_argument("transfer", transfer);
    trace_end_call();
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
  pipe_context* driver = trace_context_of(pipe).driver;
  if (!trace_call_in_progress()) {
    trace_begin_call("pipe_context", "buffer_subdata");
    write_argument("context", driver);
    write_argument("resource", resource);
    write_argument("usage", usage);
    write_argument("offset", offset);
    write_argument("size", size);
    write_bytes_argument(data, *resource, box_1d(int(offset), int(size)), 0, 0);
    trace_end_call();
  }
  driver->buffer_subdata(driver, resource, usage, offset, size, data);
}

void trace_texture_subdata(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                           const pipe_box& box, const void* data, uint32_t stride, uint64_t layer_stride) {
  pipe_context* driver = trace_context_of(pipe).driver;
  if (!trace_call_in_progress()) {
    trace_begin_call("pipe_context", "texture_subdata");
    write_argument("context", driver);
    write_argument("resource", resource);
    write_argument("level", level);
    write_argument("usage", usage);
    write_argument("box", box);
    write_bytes_argument(data, *resource, box, stride, layer_stride);
    write_argument("stride", stride);
    write_argument("layer_stride", layer_stride);
    trace_end_call();
  }
  driver->texture_subdata(driver, resource, level, usage, box, data, stride, layer_stride);
}

}  // namespace

pipe_context* trace_wrap_context(trace_screen& screen, pipe_context* driver) {
  if (!driver) return nullptr;
  if (!trace_enabled()) return driver;
  auto* context = new (std::nothrow) trace_context;
  if (!context) return driver;
  context->screen = &screen;
  context->priv = driver->priv;
  context->stream_uploader = driver->stream_uploader;
  context->const_uploader = driver->const_uploader;
  context->driver = driver;
  // An operation that the driver left empty stays empty.
  for_each_context_operation([&]<auto Operation, operation_presence>(const char*) {
    if (driver->*Operation) context->*Operation = traced<Operation>::call;
  });
  context->destroy = trace_context_destroy;
  if (driver->flush) context->flush = trace_flush;
  if (driver->buffer_map) context->buffer_map = trace_transfer_map<&pipe_context::buffer_map>;
  if (driver->texture_map) context->texture_map = trace_transfer_map<&pipe_context::texture_map>;
  if (driver->buffer_unmap) context->buffer_unmap = trace_transfer_unmap<&pipe_context::buffer_unmap>;
  if (driver->texture_unmap) context->texture_unmap = trace_transfer_unmap<&pipe_context::texture_unmap>;
  if (driver->buffer_subdata) context->buffer_subdata = trace_buffer_subdata;
  if (driver->texture_subdata) context->texture_subdata = trace_texture_subdata;
  return context;
}

pipe_context* trace_unwrap_context(pipe_context* pipe) {
  return pipe && pipe->destroy == trace_context_destroy ? trace_context_of(pipe).driver : pipe;
}

}  // namespace brelind
