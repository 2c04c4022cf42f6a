/*
 * Puts tracing between a caller and the driver's video codecs and buffers. The wrap functions copy
 * the driver's record into a larger one that owns the driver's object, and point filled operation
 * slots at the functions here. Those find the driver's object behind the wrapper, write a call
 * element with their arguments, and only then call the driver.
 */
#include <memory>
#include <new>

#include "pipe/interface/owner_ptr.h"
#include "pipe/trace/trace_objects.h"
#include "pipe/trace/values.h"

namespace brelind {
namespace {

// Each wrapper owns the driver's object, which goes with it.
struct trace_video_codec : pipe_video_codec {
  std::unique_ptr<pipe_video_codec, self_destroyer<pipe_video_codec>> driver;
};

struct trace_video_buffer : pipe_video_buffer {
  std::unique_ptr<pipe_video_buffer, self_destroyer<pipe_video_buffer>> driver;
};

// The cast holds only for a codec that trace_wrap_video_codec made, and null is not accepted here.
pipe_video_codec* driver_of(pipe_video_codec* codec) { return static_cast<trace_video_codec*>(codec)->driver.get(); }
// Null stays null.
pipe_video_buffer* driver_of(pipe_video_buffer* buffer) {
  return buffer ? static_cast<trace_video_buffer*>(buffer)->driver.get() : nullptr;
}

void write_argument(std::string_view name, const auto& value) {
  trace_begin_arg(name);
  trace_write_value(value);
  trace_end_arg();
}

// Hands over the record itself, since trace_write_value writes only an address for a pointer. The
// static type pipe_picture_desc chooses how it is written, whatever larger record the pointer
// leads to.
void write_picture(const pipe_picture_desc* picture) {
  trace_begin_arg("picture");
  if (picture)
    trace_write_value(*picture);
  else
    trace_write_null();
  trace_end_arg();
}

// Every codec operation is written first and made after its element, so that a driver which calls back into the
// trace finds the lock free.
template <class Write>
void write_call(std::string_view klass, std::string_view method, Write write) {
  // Inside another element of this thread nothing is written, but the caller goes on to the driver
  // either way.
  if (trace_call_in_progress()) return;
  trace_begin_call(klass, method);
  write();
  trace_end_call();
}

void codec_destroy(pipe_video_codec* codec) {
  // Declared before the element is written, so that it is destroyed after it: the driver's codec
  // goes only once trace_end_call has released the call lock.
  const std::unique_ptr<trace_video_codec> wrapper(static_cast<trace_video_codec*>(codec));
  write_call("pipe_video_codec", "destroy", [&] { write_argument("video_codec", driver_of(codec)); });
}

void codec_begin_frame(pipe_video_codec* codec, pipe_video_buffer* target, pipe_picture_desc* picture) {
  pipe_video_codec* driver = driver_of(codec);
  write_call("pipe_video_codec", "begin_frame", [&] {
    write_argument("codec", driver);
    write_argument("target", driver_of(target));
    write_picture(picture);
  });
  // The time in the element covers the writing alone, as the driver starts after the element has
  // ended.
  driver->begin_frame(driver, driver_of(target), picture);
}

int codec_process_frame(pipe_video_codec* codec, pipe_video_buffer* source, const pipe_vpp_desc* properties) {
  pipe_video_codec* driver = driver_of(codec);
  write_call("pipe_video_codec", "process_frame", [&] {
    write_argument("codec", driver);
    write_argument("source", driver_of(source));
    trace_begin_arg("process_properties");
    if (properties)
      trace_write_value(*properties);
    else
      trace_write_null();
    trace_end_arg();
  });
  return driver->process_frame(driver, driver_of(source), properties);
}

int codec_end_frame(pipe_video_codec* codec, pipe_video_buffer* target, pipe_picture_desc* picture) {
  pipe_video_codec* driver = driver_of(codec);
  write_call("pipe_video_codec", "end_frame", [&] {
    write_argument("codec", driver);
    write_argument("target", driver_of(target));
    write_picture(picture);
  });
  // The result goes back unwritten, because the element is already closed.
  return driver->end_frame(driver, driver_of(target), picture);
}

void codec_flush(pipe_video_codec* codec) {
  pipe_video_codec* driver = driver_of(codec);
  write_call("pipe_video_codec", "flush", [&] { write_argument("codec", driver); });
  driver->flush(driver);
}

void buffer_destroy(pipe_video_buffer* buffer) {
  const std::unique_ptr<trace_video_buffer> wrapper(static_cast<trace_video_buffer*>(buffer));
  write_call("pipe_video_buffer", "destroy", [&] { write_argument("video_buffer", driver_of(buffer)); });
}

}  // namespace

pipe_video_codec* trace_wrap_video_codec(trace_context& context, pipe_video_codec* codec) {
  if (!codec || !trace_enabled()) return codec;
  // Ownership moves only after the allocation has succeeded, so on failure the caller keeps a
  // working, untraced codec.
  auto* wrapper = new (std::nothrow) trace_video_codec{*codec, {}};
  if (!wrapper) return codec;
  wrapper->driver.reset(codec);
  wrapper->context = &context;
  // A slot that the driver left empty stays empty.
  wrapper->destroy = codec->destroy ? codec_destroy : nullptr;
  wrapper->begin_frame = codec->begin_frame ? codec_begin_frame : nullptr;
  wrapper->process_frame = codec->process_frame ? codec_process_frame : nullptr;
  wrapper->end_frame = codec->end_frame ? codec_end_frame : nullptr;
  wrapper->flush = codec->flush ? codec_flush : nullptr;
  return wrapper;
}

// Null, disabled tracing or a failed allocation gives back the argument itself. A wrapper made
// here later reaches the codec operations as target or source, where driver_of takes it off again.
pipe_video_buffer* trace_wrap_video_buffer(trace_context& context, pipe_video_buffer* buffer) {
  if (!buffer || !trace_enabled()) return buffer;
  auto* wrapper = new (std::nothrow) trace_video_buffer{*buffer, {}};
  if (!wrapper) return buffer;
  wrapper->driver.reset(buffer);
  wrapper->context = &context;
  wrapper->destroy = buffer->destroy ? buffer_destroy : nullptr;
  return wrapper;
}

}  // namespace brelind
