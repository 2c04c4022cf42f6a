// Rewrites texture instructions into the forms that a back end can execute. Masks of textures go by the binding of
// the instruction's variable, or else by its texture index.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

enum nir_lower_tex_packing : uint8_t {
  tex_packing_none,
  tex_packing_16,  // two values in each component
  tex_packing_8,   // four normalised values in the first
};

// Besides the components 0 to 3.
constexpr uint8_t NIR_TEX_SWIZZLE_ZERO = 4;
constexpr uint8_t NIR_TEX_SWIZZLE_ONE = 5;
constexpr unsigned NIR_TEX_MASK_UNITS = 32;

struct nir_lower_tex_options {
  // Coordinates.
  uint32_t lower_projector_dims = 0;  // one bit for each glsl_sampler_dim
  bool lower_projector_arrays = false;
  bool lower_txf_offset = false;
  bool lower_rect_offset = false;
  function_ref<bool(const nir_tex_instr&)> lower_offset_filter = nullptr;
  bool lower_rect = false;
  bool lower_1d = false;
  bool lower_1d_shadow = false;

  // Masks of external textures: where their planes keep Y, U and V, and their colour space (BT.601 by default).
  uint32_t external_y_uv = 0;
  uint32_t external_y_vu = 0;
  uint32_t external_y_u_v = 0;
  uint32_t external_yx_xuxv = 0;
  uint32_t external_yx_xvxu = 0;
  uint32_t external_xy_uxvx = 0;
  uint32_t external_xy_vxux = 0;
  uint32_t external_vuya = 0;
  uint32_t external_vuyx = 0;
  uint32_t external_yuvx = 0;
  uint32_t external_vyux = 0;
  uint32_t external_vuyx_2 = 0;
  uint32_t external_uyva = 0;
  uint32_t external_bt709 = 0;
  uint32_t external_bt2020 = 0;
  uint32_t external_full_range = 0;

  // Masks of samplers whose coordinate is clamped.
  uint32_t saturate_s = 0;
  uint32_t saturate_t = 0;
  uint32_t saturate_r = 0;

  // Results. The arrays go by texture index.
  uint32_t swizzle_result_mask = 0;
  std::array<std::array<uint8_t, 4>, NIR_TEX_MASK_UNITS> swizzles = {};
  std::array<float, NIR_TEX_MASK_UNITS> scale_factors = {};  // of external samples; 0 for none
  uint32_t srgb_decode_mask = 0;

  // The cases that become txl.
  bool lower_txd_cube = false;
  bool lower_txd_3d = false;
  bool lower_txd_array = false;
  bool lower_txd_shadow = false;
  bool lower_txd_all = false;
  bool lower_txd_min_lod = false;
  bool lower_txb_shadow_min_lod = false;
  bool lower_txd_shadow_min_lod = false;
  bool lower_txd_offset_min_lod = false;
  bool lower_txd_min_lod_sampler_handle = false;
  bool lower_txd_min_lod_sampler_16 = false;

  bool lower_txs_lod = false;
  bool lower_txs_cube_array = false;
  bool lower_tg4_swizzle = false;
  bool lower_tg4_offsets = false;
  bool lower_txf_ms_fragment_fetch = false;  // txf_ms and samples_identical read through the fragment mask
  function_ref<nir_lower_tex_packing(const nir_tex_instr&)> packing_callback = nullptr;
  bool lower_lod_zero_width = false;
  bool lower_implicit_lod_without_derivatives = false;
  bool lower_index_to_offset = false;
};

bool nir_lower_tex(nir_shader* shader, const nir_lower_tex_options& options);

}  // namespace brelind
