// glBitmap and glDrawPixels recorded in the compatibility profile: an image from a pixel-unpack buffer is recorded
// as its offset, and a small client image is copied into the record, so that neither waits for the worker.

#include <cstring>

#include "gl/formats/pixel_types.h"
#include "gl/glthread/lifecycle.h"
#include "gl/glthread/marshal_table.h"
#include "gl/glthread/record.h"
#include "gl/pixels/client_image.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

// Larger images are drawn directly, after a wait.
constexpr int64_t max_inline_image_bytes = 4096;

struct bitmap_record {
  glthread_cmd_header header;
  uint16_t slots;
  GLsizei width, height;
  GLfloat x_origin, y_origin, x_move, y_move;
  const GLubyte* bitmap;  // an offset into the unpack buffer, or the copy that follows
};

struct draw_pixels_record {
  glthread_cmd_header header;
  uint16_t slots;
  uint16_t format, type;
  GLsizei width, height;
  const void* pixels;  // an offset into the unpack buffer, or the copy that follows
};

// How the image is recorded: as the application passed it, copied into the record, or not at all.
enum class image_recording { pointer, copy, directly };

struct image_plan {
  image_recording how = image_recording::directly;
  size_t bytes = 0;  // of the copy
};

// The bytes that the executing call reads, counted from the application's pointer. The copy covers them exactly, so
// that nothing beyond the image is read; skipped rows and pixels would make the copy large, and are drawn directly.
image_plan plan_image(const gl_context& ctx, const void* image, GLsizei width, GLsizei height, GLenum format,
                      GLenum type) {
  const glthread_state& gt = *ctx.glthread;
  if (gt.list_mode != 0 || gt.uncertain & glthread_uncertain_bindings) return {};
  if (!image || gt.pixel_unpack_buffer != 0 || width <= 0 || height <= 0) return {image_recording::pointer};
  const pixelstore_attrib& unpack = gt.unpack;
  if (unpack.skip_pixels != 0 || unpack.skip_rows != 0 || unpack.invert) return {};
  if (type != GL_BITMAP && bytes_per_pixel(format, type) <= 0) return {};
  const int64_t bytes = image_end_offset(2, unpack, {width, height, 1}, format, type);
  if (bytes <= 0 || bytes > max_inline_image_bytes) return {};
  return {image_recording::copy, size_t(bytes)};
}

template <class Record>
Record& append_image_record(gl_context& ctx, glthread_command_id id, const image_plan& plan) {
  Record& record = glthread_append<Record>(ctx, id, plan.bytes);
  record.slots = uint16_t(glthread_slots_for(sizeof(Record) + plan.bytes));
  return record;
}

// What the replay passes: the copy behind the record, or the application's pointer.
template <class Record>
const void* recorded_image(Record& record, const image_plan& plan, const void* image) {
  if (plan.how != image_recording::copy) return image;
  void* copy = &record + 1;
  std::memcpy(copy, image, plan.bytes);
  return copy;
}

void marshal_Bitmap(GLsizei width, GLsizei height, GLfloat x_origin, GLfloat y_origin, GLfloat x_move, GLfloat y_move,
                    const GLubyte* bitmap) {
  gl_context& ctx = current_context();
  const image_plan plan = plan_image(ctx, bitmap, width, height, GL_COLOR_INDEX, GL_BITMAP);
  if (plan.how == image_recording::directly) {
    glthread_finish_before(ctx, "Bitmap");
    return ctx.dispatch.current->Bitmap(width, height, x_origin, y_origin, x_move, y_move, bitmap);
  }
  auto& record = append_image_record<bitmap_record>(ctx, glthread_command_id::Bitmap, plan);
  record.width = width;
  record.height = height;
  record.x_origin = x_origin;
  record.y_origin = y_origin;
  record.x_move = x_move;
  record.y_move = y_move;
  record.bitmap = static_cast<const GLubyte*>(recorded_image(record, plan, bitmap));
}

void marshal_DrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const void* pixels) {
  gl_context& ctx = current_context();
  const image_plan plan = plan_image(ctx, pixels, width, height, format, type);
  if (plan.how == image_recording::directly) {
    glthread_finish_before(ctx, "DrawPixels");
    return ctx.dispatch.current->DrawPixels(width, height, format, type, pixels);
  }
  auto& record = append_image_record<draw_pixels_record>(ctx, glthread_command_id::DrawPixels, plan);
  record.pixels = recorded_image(record, plan, pixels);
  record.format = glthread_enum16(format);
  record.type = glthread_enum16(type);
  record.width = width;
  record.height = height;
}

}  // namespace

uint32_t unmarshal_Bitmap(gl_context& ctx, const void* record) {
  const auto& bitmap = *static_cast<const bitmap_record*>(record);
  ctx.dispatch.current->Bitmap(bitmap.width, bitmap.height, bitmap.x_origin, bitmap.y_origin, bitmap.x_move,
                               bitmap.y_move, bitmap.bitmap);
  return bitmap.slots;
}

uint32_t unmarshal_DrawPixels(gl_context& ctx, const void* record) {
  const auto& draw = *static_cast<const draw_pixels_record*>(record);
  ctx.dispatch.current->DrawPixels(draw.width, draw.height, draw.format, draw.type, draw.pixels);
  return draw.slots;
}

void install_pixel_rectangle_marshal(gl_context& ctx, gl_dispatch_table& table) {
  if (!ctx.is_compat()) return;
  table.Bitmap = glthread_guarded<marshal_Bitmap>;
  table.DrawPixels = glthread_guarded<marshal_DrawPixels>;
}

}  // namespace brelind
