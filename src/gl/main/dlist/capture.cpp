/*
 * Copies the points, images and arrays that a command reads when it is compiled into a display
 * list, because the application may change or free that memory before replay. The size functions
 * work out how much a call would read, and the capture functions copy it from client memory or
 * from the bound unpack buffer. Images come out tightly packed, so replay runs inside a scope that
 * puts the default unpack state in place and restores the application's afterwards.
 */
#include "gl/main/dlist/capture.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/formats/pixel_types.h"
#include "gl/main/dlist/value_counts.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/pixels/unpack.h"
#include "gl/records/context/context.h"
#include "gl/records/state/evaluator.h"

namespace brelind {
namespace {

// The copy must not run into the buffer that it reads.
constexpr int64_t max_capture_bytes = INT_MAX;

// A map call that fails reads none of its points. The node still keeps one value, so that the replayed call is
// given points, as the call was, and fails for the same reason rather than for their absence.
constexpr int64_t points_of_failing_map = 1;

// The span of values that an axis of a map reads, or -1 when it is out of range.
int64_t axis_span(int64_t components, int64_t stride, int64_t order) {
  // This is the distance from the first control point to the last, without the last point's own
  // values, which the callers add once.
  return stride >= components && order >= 1 && order <= MAX_EVAL_ORDER ? (order - 1) * stride : -1;
}

}  // namespace

// With 3 components, a stride of 5 and order 4, the last point starts at 15 and the call reads 18
// values. An unknown target has no components and falls back to the failing size.
int64_t map1_point_values(int64_t target, int64_t stride, int64_t order) {
  const int64_t components = eval_map_components(GLenum(target));
  const int64_t span = axis_span(components, stride, order);
  return components && span >= 0 ? span + components : points_of_failing_map;
}

// The last point lies at the end of both axes, so the spans add up. With 3 components, strides 3
// and 12 and both orders 4, that is 9 + 36 + 3 = 48 values.
int64_t map2_point_values(int64_t target, int64_t u_stride, int64_t u_order, int64_t v_stride, int64_t v_order) {
  const int64_t components = eval_map_components(GLenum(target));
  const int64_t u_span = axis_span(components, u_stride, u_order), v_span = axis_span(components, v_stride, v_order);
  return components && u_span >= 0 && v_span >= 0 ? u_span + v_span + components : points_of_failing_map;
}

int64_t compressed_image_bytes(int64_t format, int64_t width, int64_t height, int64_t depth, int64_t image_size) {
  const pipe_format pixel_format = glenum_to_compressed_format(GLenum(format));
  // A negative dimension has to be caught before the size is computed. Such an image, or an
  // unknown format, holds 0 bytes, so a positive size is cut to 0.
  const bool sized = pixel_format != PIPE_FORMAT_NONE && std::min({width, height, depth}) >= 0;
  const uint64_t holds = sized ? format_image_size(pixel_format, width, height, depth) : 0;
  // A negative size stays as it is, and so copies nothing.
  return image_size > 0 && uint64_t(image_size) > holds ? int64_t(holds) : image_size;
}

owned_bytes dlist_image_capture(gl_context& ctx, const image_request& image, const void* pixels) try {
  if (image.size.is_empty() || bytes_per_pixel(image.format, image.type) < 0) return nullptr;
  // A copy, so that clearing its buffer further down leaves the context's own unpack state alone.
  pixelstore_attrib unpack = ctx.unpack;
  if (!unpack.buffer) {
    owned_bytes copy = unpack_image(image.dimensions, image.size, image.format, image.type, pixels, unpack);
    // Null pixels give no copy and are no error; only a missing copy of real pixels means that
    // memory ran out.
    if (!copy && pixels) gl_record_error(ctx, GL_OUT_OF_MEMORY, "display list construction");
    return copy;
  }
  if (!validate_pbo_access(image.dimensions, unpack, image.size, image.format, image.type, UNKNOWN_BUF_SIZE, pixels))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "invalid PBO access"), nullptr;
  const pbo_mapping mapping = map_pbo_source(ctx, unpack, pixels);
  if (!mapping) return gl_record_error(ctx, GL_INVALID_OPERATION, "unable to map PBO"), nullptr;
  // The mapping supplies a real address instead of an offset, so the unpacking must treat it as
  // client memory.
  unpack.buffer = nullptr;
  return unpack_image(image.dimensions, image.size, image.format, image.type, mapping.data(), unpack);
} catch (const std::bad_alloc&) {
  gl_record_error(ctx, GL_OUT_OF_MEMORY, "display list construction");
  return nullptr;
}

array_capture dlist_array_capture(gl_context& ctx, const void* data, int64_t count, size_t element_size,
                                  bool from_unpack_buffer, const char* command) {
  const bool from_buffer = from_unpack_buffer && ctx.unpack.buffer;
  if (count <= 0 || (!data && !from_buffer)) return {};
  // Multiplied in 64 bits, so that 2^30 elements of 4 bytes are seen as 2^32 and refused.
  const int64_t bytes = count * int64_t(element_size);
  if (bytes > max_capture_bytes) {
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", command);
    return {.failed = true};
  }
  if (from_buffer && !pbo_holds(ctx.unpack, data, uint64_t(bytes))) {
    // Unlike running out of memory, a bad buffer access leaves `failed` false, so the command can
    // still be recorded without data.
    gl_record_error(ctx, GL_INVALID_OPERATION, "invalid PBO access");
    return {};
  }
  owned_bytes copy(new (std::nothrow) uint8_t[size_t(bytes)]);
  if (!copy) {
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", command);
    return {.failed = true};
  }
  if (!from_buffer) {
    std::memcpy(copy.get(), data, size_t(bytes));
    return {std::move(copy)};
  }
  const pbo_mapping mapping = map_pbo_source(ctx, ctx.unpack, data);
  if (!mapping) {
    gl_record_error(ctx, GL_INVALID_OPERATION, "unable to map PBO");
    return {};
  }
  std::memcpy(copy.get(), mapping.data(), size_t(bytes));
  return {std::move(copy)};
}

// Saves the whole unpack state before replacing it, the bound buffer included. Nested scopes have
// to end in reverse order.
default_unpack_scope::default_unpack_scope(gl_context& ctx) : ctx_(ctx), saved_(ctx.unpack) {
  ctx.unpack = default_packing;
}

default_unpack_scope::~default_unpack_scope() { ctx_.unpack = saved_; }

}  // namespace brelind
