// Rewrites of a shader variant that emulate in shader code what Vulkan lacks or draws differently from GL: line
// stipple, wide smooth lines, points as quads, the provoking vertex, split vertex attributes, framebuffer fetch,
// cube maps as arrays, and a few single-instruction rewrites. Each returns whether it changed the shader.
#pragma once

#include <cstdint>
#include <span>

namespace brelind {

struct nir_builder;
struct nir_def;
struct nir_shader;
struct nir_shader_compiler_options;
struct nir_variable;

// The window-space x and y of a clip-space position, from the viewport's scale to pixels.
nir_def* zarn_clip_to_viewport_xy(nir_builder& b, nir_def* position, nir_def* scale);

// A geometry shader passes the screen-space distance along its lines in "__stipple"; the fragment shader clears
// the samples whose pattern bit is off, from whatever sample mask the shader itself writes.
bool zarn_lower_line_stipple_gs(nir_shader* shader, bool rectangular_lines);
bool zarn_lower_line_stipple_fs(nir_shader* shader);
// Scales the colour alpha by the fragment's coverage of a smooth line, read from the "__line_coord" input that the
// smooth-line geometry shader writes; with `stipple`, the stipple pattern is folded into the coverage.
bool zarn_lower_smooth_lines_fs(nir_shader* shader, bool stipple);

// Every line segment that a geometry shader emits becomes an eight-vertex strip with a line coordinate in
// "__line_coord", which the fragment shader turns into coverage.
bool zarn_lower_smooth_lines_gs(nir_shader* shader);

// Every point that a geometry shader emits on stream 0 becomes a square of its point size (1 without one).
bool zarn_lower_points_to_quads_gs(nir_shader* shader);

// Buffers a geometry shader's strips and emits them as separate primitives whose flat values come from another
// vertex: mode 1 and 2 take the first vertex of triangles, mode 3 rotates them as a last-vertex convention does.
bool zarn_lower_provoking_vertex_gs(nir_shader* shader, unsigned mode);

// Reads the vertex inputs at the driver locations of the masks in slices of one component; those of
// `first_full` keep x and w in a first four-component slice. Runs the dead-variable clean-up, not the optimiser.
bool zarn_split_vertex_attributes(nir_shader* shader, uint32_t split, uint32_t first_full);

// Single-instruction rewrites that the variant key asks for.
bool zarn_flip_point_coord(nir_shader* shader);
bool zarn_draw_id_from_push_constant(nir_shader* shader);
bool zarn_sample_interp_to_load(nir_shader* shader);
bool zarn_lower_fbfetch(nir_shader* shader, bool multisampled);

// A position that would project farther from the viewport's centre than a device can hold (a w near 0 beside its x
// or y) gets the w, of w's sign (positive for 0), that puts it at that reach on the same ray from the eye: some
// devices lose or misplace primitives with such a vertex, which GL clips like any other. The visible parts of the
// primitives move by far less than a pixel. Reads viewport 0's scale from the push constants.
bool zarn_raise_near_zero_w(nir_shader* shader);

// A texel fetch beyond the texture's levels returns (0, 0, 0, 1).
bool zarn_guard_texel_fetch(nir_shader* shader);
// Residency codes become booleans of is_sparse_resident_zarn.
bool zarn_lower_sparse(nir_shader* shader);

// Applies the swizzles of depth and stencil views in the shader, for all samplers or (`shadow_only`) the legacy
// shadow samplers, whose comparison then gives one value in every component read. A sampler's index in the table
// is its binding less `base_binding`; without a table nothing is swizzled.
struct zarn_zs_swizzle_key;
struct zarn_zs_swizzle_lowering {
  bool shadow_only = false;
  uint32_t base_binding = 0;
  const zarn_zs_swizzle_key* table = nullptr;  // may be null
};
bool zarn_lower_zs_swizzle(nir_shader* shader, const zarn_zs_swizzle_lowering& lowering);

// The cube samplers whose driver locations the mask names become 2D arrays of six layers a cube.
bool zarn_lower_cube_to_array(nir_shader* shader, uint32_t mask);

// GL switches from magnification to minification at a level of detail of 0.5 rather than 0 when a linear
// magnification filter meets a nearest, mipmapped minification filter; Vulkan switches at 0. Lookups through the
// samplers whose driver locations the mask names are magnified up to 0.5: lookups of an explicit level of detail
// everywhere, implicit ones (`implicit_lod`, fragment shaders) by the level that the device computes.
bool zarn_lower_half_lod_magnification(nir_shader* shader, uint32_t mask, bool implicit_lod);
// The same for a graphics shader whose variants' keys cannot name the samplers: every lookup that such a sampler can
// make is magnified so while the draw's push-constant mask for the stage names the samplers that it may reach (implicit
// lookups in fragment shaders). A draw that names none pays a test of the mask and a branch.
bool zarn_lower_half_lod_magnification_at_draw(nir_shader* shader);

// Each image declared without a format whose units the mask names, all with one format in `formats` (pipe formats by
// unit) that holds the image's sampled type, is declared with that format.
bool zarn_declare_image_formats(nir_shader* shader, uint32_t units, std::span<const uint16_t> formats);

// Rewrites the Boolean size conversions that SPIR-V emission does not take.
bool zarn_lower_bool_conversions(nir_shader* shader);

// A geometry shader that draws each lines-with-adjacency primitive as the two triangles of a filled quad,
// passing every other output of `previous` on. The caller owns it.
nir_shader* zarn_create_filled_quad_gs(const nir_shader_compiler_options* options, const nir_shader* previous);
// Fills the empty tessellation-control shader `tcs`, whose output-vertex count is set, so that it passes every
// per-vertex input of `tes` through and writes the default levels from push constants. The caller optimises it,
// leaves SSA and serialises it into the generated shader object.
void zarn_build_passthrough_tcs(nir_shader* tcs, const nir_shader* tes);

// Reads the flat mask and the provoking-vertex flag of a generated geometry shader from uniform block 0.
bool zarn_lower_generated_gs_uniforms(nir_shader* shader);

}  // namespace brelind
