// How the TGSI interpreter reaches textures, images and buffers: three interfaces that its caller implements.
// Every call serves all four lanes, and units are within the limits of pipe/interface/limits.h.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "compiler/tgsi/exec/quad.h"
#include "compiler/tgsi/opcodes.h"
#include "util/format/pipe_format.h"

namespace brelind {

enum class sampler_lod_control { none, bias, explicit_lod, zero, explicit_derivatives, gather };

using texel_offsets = std::array<int8_t, 3>;

struct tgsi_sample_request {
  unsigned view_unit = 0;
  unsigned sampler_unit = 0;
  sampler_lod_control control = sampler_lod_control::none;
  // s, t, p and c0: the coordinates, the layer, and the shadow reference where tgsi_shadow_ref_src_index puts it.
  quad_vector coords{};
  // The bias, the level, or the component to gather (as an integer).
  quad_channel lod{};
  // The shadow reference of a cube array, whose coordinates fill `coords`.
  quad_channel cube_array_reference{};
  // [coordinate][d/dx, d/dy], with explicit_derivatives.
  std::array<std::array<quad_channel, 2>, 3> derivatives{};
  texel_offsets offsets{};
};

struct tgsi_sampler_interface {
  virtual ~tgsi_sampler_interface() = default;

  virtual void sample_quad(const tgsi_sample_request& request, quad_vector& rgba) = 0;
  // Width, height, depth or layers, and the number of levels.
  virtual std::array<int32_t, 4> view_dimensions(unsigned view_unit, int level) = 0;
  // `position` holds integers: i, j, k, and the level or sample.
  virtual void fetch_texels(unsigned view_unit, const quad_vector& position, texel_offsets offsets,
                            quad_vector& rgba) = 0;
  // Reads only the units and coordinates of the request.
  virtual void lod_query(const tgsi_sample_request& request, quad_channel& mip_level, quad_channel& lod) = 0;
};

struct image_access_params {
  unsigned unit;
  tgsi_texture_target target;
  pipe_format format;
  unsigned exec_mask;  // the lanes that may touch memory
};

// `position` holds integers: x, y, z and the sample. Texels are raw words, whatever the format.
struct tgsi_image_interface {
  virtual ~tgsi_image_interface() = default;

  virtual void image_load(const image_access_params& params, const quad_vector& position, quad_vector& rgba) = 0;
  virtual void image_store(const image_access_params& params, const quad_vector& position, const quad_vector& rgba) = 0;
  // `rgba` brings the operand and takes the previous texel; `rgba2` is what ATOMCAS stores.
  virtual void image_atomic(const image_access_params& params, tgsi_opcode opcode, const quad_vector& position,
                            quad_vector& rgba, const quad_vector& rgba2) = 0;
  virtual std::array<int32_t, 4> image_dimensions(const image_access_params& params) = 0;
};

struct tgsi_buffer_interface {
  virtual ~tgsi_buffer_interface() = default;

  // Empty if nothing is bound.
  virtual std::span<std::byte> buffer_lookup(unsigned unit) = 0;
};

// The word that an atomic opcode leaves in memory; `swap` is what ATOMCAS stores when `old` equals `operand`.
uint32_t tgsi_atomic_result(tgsi_opcode opcode, uint32_t old, uint32_t operand, uint32_t swap);

}  // namespace brelind
