/*
 * Checks that a pixel transfer stays inside its memory, and turns the transfer's pointer into an
 * address for the CPU. With a buffer bound to the pixel store the pointer is a byte offset into
 * it; otherwise it is the application's own address. Mapping repeats none of the checks, so they
 * have to come first.
 */
#include "gl/pixels/pixel_buffer.h"

#include <algorithm>

#include "gl/formats/pixel_types.h"
#include "gl/pixels/client_image.h"
#include "gl/pixels/pixel_hooks.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/refuse.h"

namespace brelind {

bool pbo_holds(const pixelstore_attrib& store, const void* offset, uint64_t size) {
  return range_fits(intptr_t(offset), size, store.buffer->size);
}

bool validate_pbo_access(unsigned dims, const pixelstore_attrib& store, texture_size size, GLenum format, GLenum type,
                         GLsizei buf_size, const void* pixels) {
  // Client memory of unknown size gives nothing to measure against.
  if (!store.buffer && buf_size == UNKNOWN_BUF_SIZE) return true;
  // The 64-bit type is two words.
  const int unit = std::clamp(sizeof_packed_gl_type(type), 1, 4);
  // An offset must be a multiple of the element size: with GL_UNSIGNED_INT, 8 passes and 6 is
  // refused. This precedes the test for an empty image, so a misaligned offset fails even when no
  // pixels would move.
  if (store.buffer && uintptr_t(pixels) % unit) return false;
  if (size.is_empty()) return true;
  const int64_t end = image_end_offset(dims, store, size, format, type);
  // The end is counted from the pointer, so only the buffer case has to add the offset.
  return store.buffer ? pbo_holds(store, pixels, end) : end <= buf_size;
}

bool check_pbo_not_mapped(gl_context& ctx, const pixelstore_attrib& store, const char* caller) {
  return !store.buffer || !store.buffer->is_mapped_exclusively() ||
         refuse(ctx, GL_INVALID_OPERATION, "%s(PBO is mapped)", caller);
}

bool refuse_out_of_bounds(gl_context& ctx, const pixelstore_attrib& store, GLsizei buf_size, const char* caller) {
  if (store.buffer) return refuse(ctx, GL_INVALID_OPERATION, "%s(out of bounds PBO access)", caller);
  return refuse(ctx, GL_INVALID_OPERATION, "%s(out of bounds access: bufSize (%d) is too small)", caller, buf_size);
}

bool check_pbo_access(gl_context& ctx, unsigned dims, const pixelstore_attrib& store, texture_size size, GLenum format,
                      GLenum type, GLsizei buf_size, const void* pixels, const char* caller) {
  // Bounds are tested first, and a failure returns at once, so one call records a single error.
  if (!validate_pbo_access(dims, store, size, format, type, buf_size, pixels))
    return refuse_out_of_bounds(ctx, store, buf_size, caller);
  return check_pbo_not_mapped(ctx, store, caller);
}

bool validate_pbo_compressed_access(gl_context& ctx, const pixelstore_attrib& store, GLsizei image_size,
                                    const void* pixels, const char* caller) {
  // A negative size is for the caller to refuse, as an invalid value.
  if (store.buffer && !pbo_holds(store, pixels, std::max(image_size, 0)))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(invalid PBO access)", caller);
  return check_pbo_not_mapped(ctx, store, caller);
}

void note_pack_buffer_use(const pixelstore_attrib& pack) {
  if (pack.buffer) pack.buffer->usage_history |= USAGE_PIXEL_PACK_BUFFER;
}

pbo_mapping::pbo_mapping(gl_context& ctx, gl_buffer_object* buffer, GLbitfield access, const void* pixels) : ctx_(ctx) {
  if (!buffer) {
    // Reads and writes share this constructor. Casting const away is sound because map_pbo_dest,
    // which asks for writing, starts from a non-const pointer.
    data_ = static_cast<uint8_t*>(const_cast<void*>(pixels));
  } else if (void* base =
                 installed_pixel_hooks.map_buffer_range_driver(ctx, 0, buffer->size, access, *buffer, MAP_INTERNAL)) {
    // Set only after a successful mapping, so the destructor unmaps nothing for client memory or a
    // failed map. The whole buffer is mapped from 0, hence the offset added below.
    mapped_ = buffer;
    data_ = offset_pointer(base, intptr_t(pixels));
  }
}

pbo_mapping::~pbo_mapping() {
  if (mapped_) installed_pixel_hooks.unmap_buffer_driver(ctx_, *mapped_, MAP_INTERNAL);
}

pbo_mapping map_pbo_source(gl_context& ctx, const pixelstore_attrib& unpack, const void* pixels) {
  // The braces build the object directly in the caller, which lets a type without copying be
  // returned and unmapped once.
  return {ctx, unpack.buffer.get(), GL_MAP_READ_BIT, pixels};
}

pbo_mapping map_pbo_dest(gl_context& ctx, const pixelstore_attrib& pack, void* pixels) {
  return {ctx, pack.buffer.get(), GL_MAP_WRITE_BIT, pixels};
}

}  // namespace brelind
