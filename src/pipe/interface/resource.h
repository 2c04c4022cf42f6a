// Resources, their views and mappings, and the records that bind them.
// A driver's own records derive from these. A template is a record initialised with `{}`, which a driver copies
// whole before it resets the count. Views, mappings and stream-output targets hold their texture or buffer in a ref,
// which their record's destruction drops; the copy of a view references its texture anew.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "pipe/interface/enums.h"
#include "pipe/interface/flags.h"
#include "pipe/interface/limits.h"
#include "util/memory/ref.h"

namespace brelind {

struct pipe_context;
struct pipe_screen;

// Keeps a count that several threads change away from the fields that they only read.
inline constexpr unsigned PIPE_CACHE_LINE_SIZE = 64;

// A region in texels, or in bytes of a buffer. Layers of every array texture and cube faces count along z.
// A negative size flips the source of a blit.
struct pipe_box {
  int32_t x, y, z;
  int32_t width, height, depth;

  bool operator==(const pipe_box&) const = default;
};

// The largest buffer whose every byte a box can reach, and so the largest that a driver makes.
inline constexpr uint32_t PIPE_MAX_BUFFER_SIZE = INT32_MAX;

constexpr pipe_box box_1d(int x, int width) { return {x, 0, 0, width, 1, 1}; }
constexpr pipe_box box_2d(int x, int y, int width, int height, int layer = 0) {
  return {x, y, layer, width, height, 1};
}
constexpr pipe_box box_3d(int x, int y, int z, int width, int height, int depth) {
  return {x, y, z, width, height, depth};
}

// Other values of pipe_resource::compression_rate are bits per component.
inline constexpr uint8_t PIPE_COMPRESSION_FIXED_RATE_NONE = 0;
inline constexpr uint8_t PIPE_COMPRESSION_FIXED_RATE_DEFAULT = 15;

// A texture or a buffer, shared by all contexts of its screen.
struct pipe_resource {
  reference_count reference;

  alignas(PIPE_CACHE_LINE_SIZE) pipe_texture_target target;
  pipe_format format;
  uint32_t width0;  // of level 0; bytes in a buffer
  uint16_t height0, depth0;
  uint16_t array_size;  // layers; six for each cube
  uint8_t last_level;
  uint8_t nr_samples;          // 0 and 1 both mean one
  uint8_t nr_storage_samples;  // distinct values kept for each pixel
  uint8_t nr_sparse_levels;    // set by the driver: the levels before the mip tail
  uint8_t compression_rate;
  pipe_resource_usage usage;
  uint32_t bind;   // pipe_bind_flags
  uint32_t flags;  // pipe_resource_flags

  ref<pipe_resource> next;  // the next plane of a multi-planar image
  pipe_screen* screen;      // destroys it
};

// A range of bytes in a buffer.
struct pipe_buffer_range {
  uint32_t offset, size;
};

// A view for rendering: some layers of one level.
struct pipe_surface {
  reference_count reference;
  pipe_format format;
  ref<pipe_resource> texture;
  pipe_context* context;   // destroys it
  uint16_t width, height;  // of the level
  uint8_t nr_samples;      // 0: those of the resource; else it renders multisampled and resolves into the resource
  union {
    struct {
      uint32_t level;
      uint16_t first_layer, last_layer;
    } tex;
    struct {
      uint32_t first_element, last_element;
    } buf;
  } u;
};

// A view for sampling.
struct pipe_sampler_view {
  reference_count reference;

  alignas(PIPE_CACHE_LINE_SIZE) pipe_format format;
  pipe_texture_target target;  // PIPE_BUFFER selects u.buf
  format_swizzle swizzle_r, swizzle_g, swizzle_b, swizzle_a;
  pipe_format astc_decode_format;  // EXT_texture_compression_astc_decode_mode; none: the default
  ref<pipe_resource> texture;
  pipe_context* context;  // destroys it
  union {
    struct {
      uint16_t first_layer, last_layer;
      uint16_t first_level, last_level;
    } tex;
    pipe_buffer_range buf;
  } u;
};

// A shader image binding. A copy references the resource.
struct pipe_image_view {
  ref<pipe_resource> resource;  // null unbinds; a buffer selects u.buf
  pipe_format format;
  uint16_t access;         // pipe_image_access: what the API allows
  uint16_t shader_access;  // pipe_image_access: what the shader declares
  union {
    struct {
      uint16_t first_layer, last_layer;
      uint16_t level;
      bool single_layer_view;  // the shader sees one layer as an image without layers
    } tex;
    pipe_buffer_range buf;
  } u;
};

// A mapping, owned by the driver until it is unmapped.
struct pipe_transfer {
  ref<pipe_resource> resource;
  uint32_t usage;  // pipe_map_flags
  uint32_t level;
  pipe_box box;
  uint32_t stride;        // bytes between rows of blocks
  uint64_t layer_stride;  // bytes between layers or slices
  // Bytes from one sample of a multisample texture to the next, where the mapping reaches every sample; 0 where it
  // holds one.
  uint64_t sample_stride = 0;
};

// A buffer, or memory of the caller's instead when `user` is set. A copy references the buffer.
struct pipe_buffer_source {
  ref<pipe_resource> resource;
  const void* user = nullptr;

  bool operator==(const pipe_buffer_source&) const = default;
};

// A vertex buffer binding.
struct pipe_vertex_buffer {
  bool is_user_buffer;
  uint32_t buffer_offset;
  pipe_buffer_source buffer;
};

// One input of the vertex shader. It has no padding, so that layouts can be hashed.
// The stride is 32-bit: contexts without GL_MAX_VERTEX_ATTRIB_STRIDE allow any, and the offset is as wide so that
// the record stays free of padding beside the 16-bit format.
struct pipe_vertex_element {
  uint32_t src_offset;
  uint8_t vertex_buffer_index;
  bool dual_slot;  // a 64-bit vector that fills two input slots
  pipe_format src_format;
  uint32_t src_stride;
  uint32_t instance_divisor;  // 0: advances with each vertex

  bool operator==(const pipe_vertex_element&) const = default;
};
static_assert(__has_unique_object_representations(pipe_vertex_element));

// A constant buffer binding, which set_constant_buffer takes over with its reference.
struct pipe_constant_buffer {
  ref<pipe_resource> buffer;
  uint32_t buffer_offset = 0, buffer_size = 0;
  const void* user_buffer = nullptr;  // used when `buffer` is null
};

// A copy references the buffer.
struct pipe_shader_buffer {
  ref<pipe_resource> buffer;  // null unbinds
  uint32_t buffer_offset, buffer_size;
};

// A range of a buffer that receives transform feedback. The driver keeps the write position with it.
struct stream_output_target {
  reference_count reference;
  ref<pipe_resource> buffer;
  pipe_context* context;  // destroys it
  uint32_t buffer_offset, buffer_size;
  uint32_t vertex_stride;  // bytes per vertex of the last capture into it, kept by the driver for draws of the capture
};

// As an offset of set_stream_output_targets: go on where the target stopped.
inline constexpr uint32_t PIPE_STREAM_OUTPUT_APPEND = ~0u;

// Immutable vertex input for draw_vertex_state, shared by all contexts of its screen.
struct pipe_vertex_state {
  reference_count reference;
  pipe_screen* screen;          // destroys it
  ref<pipe_resource> indexbuf;  // 32-bit indices
  pipe_vertex_buffer vbuffer;
  unsigned num_elements;
  pipe_vertex_element elements[PIPE_MAX_ATTRIBS];
  uint32_t full_velem_mask;
};

// Counted objects are held in a ref<T>. The last reference destroys an object through its screen or context, on the
// calling thread.

[[gnu::cold]] void pipe_destroy(pipe_resource* resource);
[[gnu::cold]] void pipe_destroy(pipe_surface* surface);
[[gnu::cold]] void pipe_destroy(pipe_sampler_view* view);
[[gnu::cold]] void pipe_destroy(stream_output_target* target);
[[gnu::cold]] void pipe_destroy(pipe_vertex_state* state);

template <class T>
concept pipe_counted = requires(T* object) { pipe_destroy(object); };

template <pipe_counted T>
void ref_acquire(T* object) {
  object->reference.acquire();
}

template <pipe_counted T>
void ref_release(T* object) {
  if (object->reference.release()) pipe_destroy(object);
}

}  // namespace brelind
