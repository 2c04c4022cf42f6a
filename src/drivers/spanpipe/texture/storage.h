// The images and storage buffers of one shader stage. The interpreter reads and writes their memory directly.
#pragma once

#include "compiler/tgsi/exec/resources.h"
#include "pipe/interface/resource.h"

namespace brelind {

class spanpipe_image_interface final : public tgsi_image_interface {
 public:
  void set_image(unsigned unit, const pipe_image_view& image);
  std::span<const pipe_image_view> bound() const { return images_; }

  void image_load(const image_access_params& params, const quad_vector& position, quad_vector& rgba) override;
  void image_store(const image_access_params& params, const quad_vector& position, const quad_vector& rgba) override;
  void image_atomic(const image_access_params& params, tgsi_opcode opcode, const quad_vector& position,
                    quad_vector& rgba, const quad_vector& rgba2) override;
  std::array<int32_t, 4> image_dimensions(const image_access_params& params) override;

 private:
  // Whether the unit holds an image that the access's target may address; other accesses read zeros, and change
  // nothing.
  bool accessible(const image_access_params& params) const;
  pipe_format format_of(const image_access_params& params) const;
  // Null when the lane is inactive, or its texel is not one of the image's.
  std::byte* texel_address(const image_access_params& params, const quad_vector& position, unsigned lane) const;

  std::array<pipe_image_view, PIPE_MAX_SHADER_IMAGES> images_{};
  std::array<ref<pipe_resource>, PIPE_MAX_SHADER_IMAGES> resources_;
};

class spanpipe_buffer_interface final : public tgsi_buffer_interface {
 public:
  void set_buffer(unsigned unit, const pipe_shader_buffer& buffer);
  std::span<std::byte> buffer_lookup(unsigned unit) override { return ranges_[unit]; }

 private:
  std::array<std::span<std::byte>, PIPE_MAX_SHADER_BUFFERS> ranges_;
  std::array<ref<pipe_resource>, PIPE_MAX_SHADER_BUFFERS> resources_;
};

}  // namespace brelind
