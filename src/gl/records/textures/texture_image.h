// One face and level of a texture: its size and formats, and the storage that the state tracker keeps for it.
// An image lives as long as its texture, and changes under the texture lock.
#pragma once

#include <memory>
#include <vector>

#include "gl/records/textures/texture_target.h"
#include "pipe/interface/resource.h"
#include "util/format/description.h"

namespace brelind {

struct gl_context;
struct gl_memory_object;
struct gl_texture_object;

// The state tracker's note of one mapped slice.
struct transfer_record {
  pipe_transfer* transfer = nullptr;
  uint8_t* temp_data = nullptr;  // handed out in place of the mapping when the driver lacks the compressed format
  unsigned temp_stride = 0;
  pipe_box box{};
  bool written = false;
};

// What glTexImage and its kin decide about an image.
struct image_definition {
  texture_size size;
  GLenum internal_format;
  pipe_format pixel_format;
  unsigned num_samples = 0;
  bool fixed_sample_locations = true;
  GLint border = 0;
};

// Where storage lies, when the driver is not to allocate it.
struct storage_placement {
  gl_memory_object* memory = nullptr;
  GLuint64 offset = 0;
};

// A border is stripped when an image is specified, so only the images of proxies can have one.
struct gl_texture_image {
  texture_size size() const { return {width, height, depth}; }
  bool is_defined_as(const image_definition& other) const {
    return size() == other.size && internal_format == other.internal_format && pixel_format == other.pixel_format;
  }

  gl_texture_object* texture = nullptr;  // the owner
  unsigned level = 0, face = 0;

  GLenum internal_format = GL_NONE;  // as the application gave it
  GLenum base_format = GL_NONE;
  pipe_format pixel_format = PIPE_FORMAT_NONE;  // none while the image is undefined
  GLsizei width = 0, height = 0, depth = 0;
  GLint border = 0;
  int max_num_levels = 0;
  unsigned num_samples = 0;
  bool fixed_sample_locations = true;

  // The state tracker's.
  ref<pipe_resource> resource;
  std::shared_ptr<uint8_t[]> compressed_data;  // the blocks, when the resource holds them decoded; views share them
  std::vector<transfer_record> transfers;      // by slice
};

// The same region with the layers of a 1-D array along z, as mappings and the driver have them.
inline pipe_box slices_of_region(GLenum target, const pipe_box& region) {
  return target == GL_TEXTURE_1D_ARRAY ? box_3d(region.x, 0, region.y, region.width, 1, region.height) : region;
}

// `level` must be valid. The face is that of `target`, or the first.
gl_texture_image* select_tex_image(const gl_texture_object& texture, GLenum target, int level);
// A new image is zeroed. When it cannot be had, GL_OUT_OF_MEMORY is recorded and std::bad_alloc passed on.
gl_texture_image& get_or_create_tex_image(gl_texture_object& texture, GLenum target, int level);

// The layers, slices or faces of a level; 0 for a target without any, and for a missing image.
unsigned texture_layer_count(const gl_texture_object& texture, int level);

}  // namespace brelind
