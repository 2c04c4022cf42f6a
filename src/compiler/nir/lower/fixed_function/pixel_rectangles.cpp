/*
 * Fits fragment shaders for drawing bitmaps and pixel rectangles. The bitmap pass discards
 * fragments by a texture, the pixel pass replaces the primary colour with an image texel, and the
 * raster pass replaces fog and secondary colour with state. Both textures are sampled at the
 * interpolated TEX0 input, which carries the rectangle's own coordinate. For that reason the pixel
 * pass answers the shader's own reads of TEX0 from state.
 */
#include "compiler/nir/lower/fixed_function/pixel_rectangles.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

nir_variable* create_sampler(nir_shader* shader, const char* name, unsigned binding) {
  const glsl_type* type = glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT);
  nir_variable* var = nir_variable_create(shader, nir_var_uniform, type, name);
  var->data.binding = binding;
  // The binding is the caller's choice and is marked explicit to show that it was assigned here.
  var->data.explicit_binding = true;
  var->data.declaration_mode = nir_var_hidden;
  return var;
}

nir_def* sample(nir_builder& b, nir_variable* sampler, nir_def* coord) {
  // One combined sampler variable supplies both the texture and the sampler source.
  nir_def* deref = &b.deref_var(sampler)->def;
  return b.tex({.sampler_dim = GLSL_SAMPLER_DIM_2D},
               {{nir_tex_src_texture_deref, deref}, {nir_tex_src_sampler_deref, deref}, {nir_tex_src_coord, coord}});
}

nir_def* rectangle_coord(nir_builder& b) {
  return b.load_interpolated_input(b.load_barycentric_pixel({.interp_mode = INTERP_MODE_SMOOTH}), 0,
                                   {.components = 2, .io_semantics = {.location = VARYING_SLOT_TEX0}});
}

// Replaces the components of `load` with those of `value`.
void replace_load(nir_builder& b, nir_intrinsic_instr& load, nir_def* value) {
  // A load of two components from component 1 gives the mask 0b110 and so takes y and z of
  // `value`. Loads without a component index, such as those of a system value, start at x.
  const unsigned loaded = bit_range(load.has_component() ? load.component() : 0, load.def.num_components);
  nir_def_replace(&load.def, b.f2f(b.channels(value, loaded), load.def.bit_size));
}

// Keeps the sampler variables between calls, so that several colour loads share them.
class drawpixels_lowering {
 public:
  explicit drawpixels_lowering(const drawpixels_options& options) : options_(options) {}

  bool lower(nir_builder& b, nir_intrinsic_instr& load) {
    nir_def* value;
    // The primary colour can be read as a system value or as an input, and both forms get the
    // image colour.
    if (load.intrinsic == nir_intrinsic_load_color0 || nir_is_input_load(load, VARYING_SLOT_COL0))
      value = image_color(b);
    else if (nir_is_input_load(load, VARYING_SLOT_TEX0))
      value = nir_load_state(b, glsl_vec4_type, "gl_MultiTexCoord0", options_.raster_texcoord_state);
    else
      return false;
    replace_load(b, load, value);
    return true;
  }

 private:
  nir_def* image_color(nir_builder& b) {
    // Created on first use, so a shader that never reads the colour gains no sampler.
    if (!image_) image_ = create_sampler(b.shader, "drawpix", options_.image_sampler);
    nir_def* color = sample(b, image_, rectangle_coord(b));
    // Scale and bias come before the maps, which are looked up with the adjusted colour. A channel
    // of 0.5 with scale 2 and bias -0.25 becomes 0.75.
    if (options_.use_scale_bias)
      color = b.ffma(color, nir_load_state(b, glsl_vec4_type, "gl_PTscale", options_.scale_state),
                     nir_load_state(b, glsl_vec4_type, "gl_PTbias", options_.bias_state));
    if (!options_.use_pixel_maps) return color;

    // The texel at (s, t) holds the red and blue maps of s, and the green and alpha maps of t.
    if (!maps_) maps_ = create_sampler(b.shader, "pixelmap", options_.map_sampler);
    nir_def* red_green = sample(b, maps_, b.swizzle(color, {0, 1}));
    // The mask 0b1100 takes blue and alpha from the second sample, looked up with the colour's
    // blue and alpha, and leaves red and green from the first.
    return nir_merge_components(b, red_green, sample(b, maps_, b.swizzle(color, {2, 3})), bit_range(2, 2));
  }

  // Held by reference, so the options must outlive this object.
  const drawpixels_options& options_;
  nir_variable* image_ = nullptr;
  nir_variable* maps_ = nullptr;
};

}  // namespace

bool nir_lower_bitmap(nir_shader* shader, const bitmap_options& options) {
  // Inserted at the very start, so the discard comes before the shader's own code.
  nir_builder b(nir_before_impl(nir_entrypoint_impl(shader)));
  nir_def* texel = sample(b, create_sampler(shader, "bitmap_tex", options.bitmap_sampler), rectangle_coord(b));
  // A texel of zero keeps the fragment; other values discard it.
  b.discard_if(b.fneu(b.channel(texel, options.use_x_channel ? 0 : 3), 0.0));
  shader->info.fs.uses_discard = true;
  return nir_progress(true, b.impl, nir_metadata_control_flow);
}

bool nir_lower_drawpixels(nir_shader* shader, const drawpixels_options& options) {
  drawpixels_lowering lowering(options);
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow,
                                [&](nir_builder& b, nir_intrinsic_instr& load) { return lowering.lower(b, load); });
}

// Secondary colour is matched in both its forms, system value and input. Fog is matched as an
// input.
bool nir_lower_raster_inputs(nir_shader* shader, const raster_input_options& options) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& load) {
    if (nir_is_input_load(load, VARYING_SLOT_FOGC))
      replace_load(b, load, nir_load_state(b, glsl_vec4_type, "gl_FogCoord", options.fog_state));
    else if (load.intrinsic == nir_intrinsic_load_color1 || nir_is_input_load(load, VARYING_SLOT_COL1))
      replace_load(b, load, nir_load_state(b, glsl_vec4_type, "gl_SecondaryColor", options.secondary_color_state));
    else
      return false;
    return true;
  });
}

}  // namespace brelind
