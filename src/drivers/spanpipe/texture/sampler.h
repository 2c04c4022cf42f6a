// The textures and samplers of one shader stage, as the interpreter reaches them.
#pragma once

#include <memory>

#include "compiler/tgsi/exec/resources.h"
#include "drivers/spanpipe/texture/texel_cache.h"

namespace brelind {

// Width, height and depth or layers, as a size query of that target reports them.
std::array<int32_t, 4> queried_dimensions(pipe_texture_target target, const pipe_resource& resource, unsigned level,
                                          unsigned layers);

class spanpipe_sampler_interface final : public tgsi_sampler_interface {
 public:
  // Only the lanes of a fragment shader are neighbours, from which a level of detail follows.
  explicit spanpipe_sampler_interface(bool has_derivatives) : has_derivatives_(has_derivatives) {}

  void set_view(unsigned unit, ref<pipe_sampler_view> view);
  // Comes before each draw or launch.
  void revalidate();

  void sample_quad(const tgsi_sample_request& request, quad_vector& rgba) override;
  std::array<int32_t, 4> view_dimensions(unsigned view_unit, int level) override;
  void fetch_texels(unsigned view_unit, const quad_vector& position, texel_offsets offsets, quad_vector& rgba) override;
  void lod_query(const tgsi_sample_request& request, quad_channel& mip_level, quad_channel& lod) override;

  std::array<ref<pipe_sampler_view>, PIPE_MAX_SHADER_SAMPLER_VIEWS> views;  // Changed through set_view.
  std::array<const pipe_sampler_state*, PIPE_MAX_SAMPLERS> states{};

 private:
  bool can_sample(const tgsi_sample_request& request) const;
  float4 fetch(unsigned unit, std::array<int, 4> position, texel_offsets offsets);

  const bool has_derivatives_;
  // Each is made when its unit is first given a view.
  std::array<std::unique_ptr<spanpipe_tex_tile_cache>, PIPE_MAX_SHADER_SAMPLER_VIEWS> caches_;
};

}  // namespace brelind
