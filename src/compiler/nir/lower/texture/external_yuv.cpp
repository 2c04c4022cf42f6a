/*
 * Replaces a lookup in a YUV texture by one lookup per plane and a conversion to RGB in the
 * shader. The texture's bit in the option masks picks a row of the layout table, which says where
 * Y, U and V are found, and also picks the colour matrix. The plane samples are then weighted and
 * summed, and alpha is added as the fourth component. A texture that no layout mask names is left
 * alone.
 */
#include "compiler/nir/lower/texture/rewrites.h"

namespace brelind {

namespace {

using options_type = nir_lower_tex_options;

struct plane_channel {
  uint8_t plane, channel;
};

// One row ties an option mask to the places of Y, U and V, in that order. In the external_y_vu
// row, U is {1, 1}, the second channel of plane 1.
struct yuv_layout {
  static constexpr unsigned alpha_channel = 3;  // of plane 0

  uint32_t options_type::* mask;
  plane_channel yuv[3];
  bool has_alpha = false;  // in the last channel of plane 0
};

constexpr yuv_layout layouts[] = {
    {&options_type::external_y_uv, {{0, 0}, {1, 0}, {1, 1}}},
    {&options_type::external_y_vu, {{0, 0}, {1, 1}, {1, 0}}},
    {&options_type::external_y_u_v, {{0, 0}, {1, 0}, {2, 0}}},
    {&options_type::external_yx_xuxv, {{0, 0}, {1, 1}, {1, 3}}},
    {&options_type::external_yx_xvxu, {{0, 0}, {1, 3}, {1, 1}}},
    {&options_type::external_xy_uxvx, {{0, 1}, {1, 0}, {1, 2}}},
    {&options_type::external_xy_vxux, {{0, 1}, {1, 2}, {1, 0}}},
    {&options_type::external_vuya, {{0, 2}, {0, 1}, {0, 0}}, true},
    {&options_type::external_vuyx, {{0, 2}, {0, 1}, {0, 0}}},
    {&options_type::external_yuvx, {{0, 0}, {0, 1}, {0, 2}}},
    {&options_type::external_vyux, {{0, 1}, {0, 2}, {0, 0}}},
    {&options_type::external_vuyx_2, {{0, 2}, {0, 1}, {0, 0}}},
    {&options_type::external_uyva, {{0, 1}, {0, 0}, {0, 2}}, true},
};

// What Y, U and V each add to red, green and blue.
struct color_matrix {
  // Indexed by input first: rows[2] holds what V gives to red, green and blue.
  double rows[3][3];
  // Takes in the centring of U and V, so the samples need no subtraction. In full range BT.601,
  // red gets 1.402 * V - 0.701, which is 0 at V = 0.5.
  double offset[3];
};

enum color_standard : unsigned { bt601, bt709, bt2020, color_standard_count };

// Limited and full range, each for BT.601, BT.709 and BT.2020.
constexpr double luma = 1.1643835;
constexpr color_matrix matrices[2][color_standard_count] = {
    {{{{luma, luma, luma}, {0, -0.3917623, 2.0172322}, {1.5960268, -0.81296766, 0}},
      {-0.8742022, 0.5316678, -1.0856308}},
     {{{luma, luma, luma}, {0, -0.21324861, 2.1124017}, {1.7927411, -0.53290933, 0}},
      {-0.9729451, 0.30148268, -1.1334022}},
     {{{luma, luma, luma}, {0, -0.1873261, 2.1417723}, {1.678788, -0.6504684, 0}},
      {-0.9157451, 0.34748062, -1.1481451}}},
    {{{{1, 1, 1}, {0, -0.3441363, 1.772}, {1.402, -0.7141363, 0}}, {-0.701, 0.5291363, -0.886}},
     {{{1, 1, 1}, {0, -0.18732427, 1.8556}, {1.5748, -0.46812427, 0}}, {-0.7874, 0.32772428, -0.9278}},
     {{{1, 1, 1}, {0, -0.16455314, 1.8814}, {1.4747, -0.5713919, 0}}, {-0.73735, 0.3679725, -0.9407}}},
};

nir_def* sample_plane(nir_builder& b, const nir_tex_instr& tex, unsigned plane, const options_type& options) {
  nir_tex_instr* sample = tex_copy_with_src(b, tex, nir_tex_src_plane, b.imm_int(plane));
  sample->sampler_dim = GLSL_SAMPLER_DIM_2D;
  // A factor of 0 means no scaling, and textures past the end of the factor table are treated the
  // same way.
  const float scale = tex.texture_index < NIR_TEX_MASK_UNITS ? options.scale_factors[tex.texture_index] : 0;
  return scale ? b.fmul(&sample->def, scale) : &sample->def;
}

}  // namespace

bool tex_lower_external(nir_builder& b, nir_tex_instr& tex, const options_type& options, uint32_t texture_bit) {
  // The first matching row wins if a texture is set in more than one mask.
  const yuv_layout* layout = std::find_if(std::begin(layouts), std::end(layouts),
                                          [&](const yuv_layout& row) { return options.*row.mask & texture_bit; });
  if (layout == std::end(layouts)) return false;
  // BT.709 goes before BT.2020 when both are set, and BT.601 is used when neither is.
  const color_standard standard = options.external_bt709 & texture_bit    ? bt709
                                  : options.external_bt2020 & texture_bit ? bt2020
                                                                          : bt601;
  const color_matrix& matrix = matrices[bool(options.external_full_range & texture_bit)][standard];

  b.cursor = nir_before_instr(&tex);
  const unsigned bit_size = tex.def.bit_size;
  std::array<nir_def*, 3> planes = {};
  // Samples a plane once however many channels come from it: external_y_uv needs two lookups,
  // external_vuya only one.
  for (const auto [plane, channel] : layout->yuv)
    if (!planes[plane]) planes[plane] = sample_plane(b, tex, plane, options);
  // V innermost: Y * row Y + (U * row U + (V * row V + offset)), each step rounded once.
  nir_def* rgb = b.imm_fvec(matrix.offset, bit_size);
  for (size_t i = std::size(layout->yuv); i-- > 0;) {
    const auto [plane, channel] = layout->yuv[i];
    rgb = b.ffma(b.channel(planes[plane], channel), b.imm_fvec(matrix.rows[i], bit_size), rgb);
  }
  // Alpha comes from plane 0 where the layout has it and is 1 otherwise.
  nir_def_rewrite_uses(
      &tex.def,
      b.pad(rgb, 4, layout->has_alpha ? b.channel(planes[0], yuv_layout::alpha_channel) : b.imm_float(1, bit_size)));
  return true;
}

}  // namespace brelind
