// The far end of a pixel transfer, which is the application's memory or a bound pixel buffer:
// tests that a transfer stays inside it, and access to it by the CPU.
#pragma once

#include <climits>
#include <cstdint>

#include "gl/records/pixels/pixel_store.h"
#include "gl/records/textures/texture_target.h"

namespace brelind {

// The bufSize of the commands that take none.
inline constexpr GLsizei UNKNOWN_BUF_SIZE = INT_MAX;

// The bounds alone. Records nothing.
bool validate_pbo_access(unsigned dims, const pixelstore_attrib& store, texture_size size, GLenum format, GLenum type,
                         GLsizei buf_size, const void* pixels);

// The bounds, and that the application has not mapped the buffer; for either direction. False after recording an error.
bool check_pbo_access(gl_context& ctx, unsigned dims, const pixelstore_attrib& store, texture_size size, GLenum format,
                      GLenum type, GLsizei buf_size, const void* pixels, const char* caller);
bool validate_pbo_compressed_access(gl_context& ctx, const pixelstore_attrib& store, GLsizei image_size,
                                    const void* pixels, const char* caller);
bool check_pbo_not_mapped(gl_context& ctx, const pixelstore_attrib& store, const char* caller);
bool refuse_out_of_bounds(gl_context& ctx, const pixelstore_attrib& store, GLsizei buf_size, const char* caller);

// Whether `size` bytes at `offset` lie inside the store's buffer.
bool pbo_holds(const pixelstore_attrib& store, const void* offset, uint64_t size);

// Notes in its usage history that the pack buffer, if there is one, is being written.
void note_pack_buffer_use(const pixelstore_attrib& pack);

// The address that a transfer's pointer stands for. A buffer stays mapped while this lives.
// It is null when the mapping has failed, or the application has passed null.
class pbo_mapping {
 public:
  pbo_mapping(const pbo_mapping&) = delete;
  ~pbo_mapping();

  uint8_t* data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  friend pbo_mapping map_pbo_source(gl_context&, const pixelstore_attrib&, const void*);
  friend pbo_mapping map_pbo_dest(gl_context&, const pixelstore_attrib&, void*);
  pbo_mapping(gl_context& ctx, gl_buffer_object* buffer, GLbitfield access, const void* pixels);

  gl_context& ctx_;
  gl_buffer_object* mapped_ = nullptr;
  uint8_t* data_ = nullptr;
};

// They test nothing.
pbo_mapping map_pbo_source(gl_context& ctx, const pixelstore_attrib& unpack, const void* pixels);
pbo_mapping map_pbo_dest(gl_context& ctx, const pixelstore_attrib& pack, void* pixels);

}  // namespace brelind
