// Copies of what a recorded command reads from the application's memory, made when it is compiled.
// A copy belongs to its node, and is freed with the list.
#pragma once

#include <cstdint>
#include <memory>

#include "gl/records/pixels/pixel_store.h"
#include "gl/records/textures/texture_target.h"

namespace brelind {

struct gl_context;

using owned_bytes = std::unique_ptr<uint8_t[]>;

struct image_request {
  unsigned dimensions;
  texture_size size;
  GLenum format, type;
};

// Without an unpack buffer, memory is read at `pixels`; with one, `pixels` is an offset into it.
// Null for an empty image, a bad format and type, or after recording an error; the command is recorded all the same.
owned_bytes dlist_image_capture(gl_context& ctx, const image_request& image, const void* pixels);

struct array_capture {
  owned_bytes copy;
  bool failed = false;  // GL_OUT_OF_MEMORY is recorded, and so must be no node
};

// `count` elements of `element_size` bytes. A negative count, or null, copies nothing, for replay to refuse.
// With `from_unpack_buffer`, `data` is an offset into the bound unpack buffer, if there is one.
array_capture dlist_array_capture(gl_context& ctx, const void* data, int64_t count, size_t element_size,
                                  bool from_unpack_buffer, const char* command);

// Replays a captured image or array as the tightly packed client memory that it now is.
class default_unpack_scope {
 public:
  explicit default_unpack_scope(gl_context& ctx);
  default_unpack_scope(const default_unpack_scope&) = delete;
  ~default_unpack_scope();

 private:
  gl_context& ctx_;
  pixelstore_attrib saved_;
};

}  // namespace brelind
