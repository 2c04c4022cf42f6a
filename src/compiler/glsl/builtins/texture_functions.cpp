// The texture functions of GLSL 1.30 and later (GLSL 4.50, sections 8.9.1 to 8.9.3), with their sparse and clamped
// forms.
#include "compiler/glsl/builtins/texture_lookup.h"

namespace brelind::builtins {
namespace {

using enum ir_texture_op;

// Short names for the flags, to be combined in the tables. An offset becomes a constant parameter
// and an any_offset an ordinary one; the lookup honours only one of the three kinds of offset, so
// a row sets at most one. textureGatherOffset has rows of both kinds, under different conditions.
constexpr unsigned projected = LOOKUP_PROJECTED, offset = LOOKUP_CONST_OFFSET, any_offset = LOOKUP_VAR_OFFSET,
                   offsets = LOOKUP_OFFSETS, sparse = LOOKUP_SPARSE, clamped = LOOKUP_LOD_CLAMP;

// Neither arrays nor cubes, which is why the projective rows build on this set.
constexpr unsigned plain = tex_1d | tex_2d | tex_3d | shadow_1d | shadow_2d;
// shadow_2d_array is left out because the rows with a bias or an explicit level do not accept it
// in the first table. Rows that do accept it name it themselves.
constexpr unsigned layered = tex_1d_array | tex_2d_array | shadow_1d_array;
constexpr unsigned rects = tex_rect | shadow_rect;
// shadow_cube_array is missing here for a similar reason: the rows for bias and gradients use this
// set and have no form for it. It comes in through long_shadows.
constexpr unsigned cubes = tex_cube | tex_cube_array | shadow_cube;
constexpr unsigned multisampled = tex_ms | tex_ms_array;
// A fetch addresses a texel by integer coordinates, so cubes and shadow samplers have no place
// here. Buffer and multisample kinds are added by the rows that allow them.
constexpr unsigned fetched = tex_1d | tex_2d | tex_3d | tex_rect | tex_1d_array | tex_2d_array;
// In the coordinate of these, the value to compare with leaves no room for more.
constexpr unsigned long_shadows = shadow_2d_array | shadow_cube_array;
// The kinds whose textures can have several levels. Rectangle, buffer and multisample textures
// have one, so the queries about levels and the clamped lookups leave them out.
constexpr unsigned mipmapped = plain | layered | cubes | long_shadows;
// Used only to take these kinds out of the sparse rows.
constexpr unsigned one_dimensional = tex_1d | tex_1d_array | shadow_1d | shadow_1d_array;

// A function exists for a sampler wherever that kind of sampler does, unless `availability` asks for more.
struct texture_function {
  std::string_view name;
  // Decides which parameters describe the level: none for tex, a bias for txb, a lod for txl, two
  // gradients for txd.
  ir_texture_op op;
  unsigned flags;
  // A union of sampler_set bits. Each kind in it becomes one or several sampler types, and each of
  // those gets its own overloads.
  unsigned samplers;
  builtin_availability availability = {};
};

// Rows with the same name add up. For a sampler2D, "texture" gets the overload without a bias from
// its tex row and the one with a bias from its txb row. A sampler belongs in a row only if it
// supports that exact combination of operation and flags, which is why similar rows differ in
// their sets.
constexpr texture_function texture_functions[] = {
    {"texture", tex, 0, mipmapped | rects | tex_external},
    {"texture", txb, 0, plain | layered | cubes},
    {"textureLod", txl, 0, plain | layered | tex_cube | tex_cube_array},
    {"textureOffset", tex, offset, plain | layered | rects},
    {"textureOffset", tex, offset, shadow_2d_array, avail_glsl130},
    {"textureOffset", txb, offset, plain | layered},
    {"textureLodOffset", txl, offset, plain | layered},
    {"textureGrad", txd, 0, plain | layered | rects | cubes | shadow_2d_array},
    {"textureGradOffset", txd, offset, plain | layered | rects | shadow_2d_array},
    {"textureProj", tex, projected, plain | rects | tex_external},
    {"textureProj", txb, projected, plain},
    {"textureProjOffset", tex, projected | offset, plain | rects},
    {"textureProjOffset", txb, projected | offset, plain},
    {"textureProjLod", txl, projected, plain},
    {"textureProjLodOffset", txl, projected | offset, plain},
    {"textureProjGrad", txd, projected, plain | rects},
    {"textureProjGradOffset", txd, projected | offset, plain | rects},
    {"texelFetch", txf, 0, fetched | tex_buffer | multisampled | tex_external},
    {"texelFetchOffset", txf, offset, fetched},

    {"textureSize", txs, 0, mipmapped | rects | tex_buffer | multisampled | tex_external},
    {"textureSamples", texture_samples, 0, multisampled, avail_texture_image_samples},
    {"textureQueryLOD", lod, 0, mipmapped, avail_texture_query_lod& avail_deriv_stage},
    {"textureQueryLod", lod, 0, mipmapped, avail_glsl400& avail_deriv_stage},
    {"textureQueryLevels", query_levels, 0, mipmapped, avail_texture_query_levels},
    {"textureSamplesIdenticalEXT", samples_identical, 0, multisampled, avail_samples_identical},

    {"sparseTextureARB", tex, sparse, mipmapped | rects},
    {"sparseTextureARB", txb, sparse, plain | layered | cubes},
    {"sparseTextureLodARB", txl, sparse, plain | layered | tex_cube | tex_cube_array},
    {"sparseTextureOffsetARB", tex, sparse | offset, plain | layered | rects | shadow_2d_array},
    {"sparseTextureOffsetARB", txb, sparse | offset, plain | layered},
    {"sparseTextureLodOffsetARB", txl, sparse | offset, plain | layered},
    {"sparseTextureGradARB", txd, sparse, plain | layered | rects | cubes | shadow_2d_array},
    {"sparseTextureGradOffsetARB", txd, sparse | offset, plain | layered | rects | shadow_2d_array},
    {"sparseTexelFetchARB", txf, sparse, fetched | multisampled},
    {"sparseTexelFetchOffsetARB", txf, sparse | offset, fetched},

    {"textureClampARB", tex, clamped, mipmapped},
    {"textureClampARB", txb, clamped, plain | layered | cubes},
    {"textureOffsetClampARB", tex, clamped | offset, plain | layered | shadow_2d_array},
    {"textureOffsetClampARB", txb, clamped | offset, plain | layered},
    {"textureGradClampARB", txd, clamped, plain | layered | cubes | shadow_2d_array},
    {"textureGradOffsetClampARB", txd, clamped | offset, plain | layered | shadow_2d_array},
    {"sparseTextureClampARB", tex, sparse | clamped, mipmapped},
    {"sparseTextureClampARB", txb, sparse | clamped, plain | layered | cubes},
    {"sparseTextureOffsetClampARB", tex, sparse | clamped | offset, plain | layered | shadow_2d_array},
    {"sparseTextureOffsetClampARB", txb, sparse | clamped | offset, plain | layered},
    {"sparseTextureGradClampARB", txd, sparse | clamped, plain | layered | cubes | shadow_2d_array},
    {"sparseTextureGradOffsetClampARB", txd, sparse | clamped | offset, plain | layered | shadow_2d_array},
};

// The kinds that can be gathered with an offset. Cubes can be gathered too, but only without one,
// so they are added separately.
constexpr unsigned flat = tex_2d | tex_2d_array, flat_shadows = shadow_2d | shadow_2d_array;
// Rows with a component never include shadow samplers: a gather that compares takes a reference
// value instead of a choice of component.
constexpr unsigned gathered = flat | tex_cube | tex_cube_array, component = LOOKUP_COMPONENT;
constexpr builtin_availability gpu_shader5 = avail_glsl400_or_gpu_shader5;
// Both conditions are written out because nothing is added to the rows of the next table, not even
// for the sparse flag.
constexpr builtin_availability gpu_shader5_sparse = gpu_shader5 & avail_sparse_texture2;

// For these, `availability` is the whole condition.
constexpr texture_function extension_functions[] = {
    {"texture", tex, 0, shadow_2d_array, avail_texture_shadow_lod},
    {"texture", txb, 0, shadow_2d_array, avail_texture_shadow_lod},
    {"texture", txb, 0, shadow_cube_array, avail_texture_shadow_lod& avail_texture_cube_map_array},
    {"textureLod", txl, 0, shadow_2d_array | shadow_cube, avail_texture_shadow_lod},
    {"textureLod", txl, 0, shadow_cube_array, avail_texture_shadow_lod& avail_texture_cube_map_array},
    {"textureOffset", tex, offset, shadow_2d_array, avail_texture_shadow_lod},
    {"textureOffset", txb, offset, shadow_2d_array, avail_texture_shadow_lod},
    {"textureLodOffset", txl, offset, shadow_2d_array, avail_texture_shadow_lod},

    {"textureGather", tg4, 0, flat | tex_cube, avail_texture_gather},
    {"textureGather", tg4, 0, tex_cube_array, avail_texture_gather_cube_array},
    {"textureGather", tg4, 0, flat_shadows | shadow_cube, avail_glsl400_es310_or_gpu_shader5},
    {"textureGather", tg4, 0, shadow_cube_array, avail_glsl400_es320_or_gs5_or_cube_array},
    {"textureGather", tg4, 0, rects, gpu_shader5},
    {"textureGather", tg4, component, flat | tex_cube, avail_glsl400_es310_or_gpu_shader5},
    {"textureGather", tg4, component, tex_cube_array, avail_glsl400_es320_or_gs5_or_cube_array},
    {"textureGather", tg4, component, tex_rect, gpu_shader5},
    {"textureGatherOffset", tg4, offset, flat, avail_texture_gather_only},
    {"textureGatherOffset", tg4, offset, flat_shadows, avail_es310_without_gpu_shader5},
    {"textureGatherOffset", tg4, offset | component, flat, avail_es310_without_gpu_shader5},
    {"textureGatherOffset", tg4, any_offset, flat | flat_shadows, avail_gpu_shader5_any},
    {"textureGatherOffset", tg4, any_offset, rects, gpu_shader5},
    {"textureGatherOffset", tg4, any_offset | component, flat, avail_gpu_shader5_any},
    {"textureGatherOffset", tg4, any_offset | component, tex_rect, gpu_shader5},
    {"textureGatherOffsets", tg4, offsets, flat | flat_shadows, avail_gpu_shader5_any},
    {"textureGatherOffsets", tg4, offsets, rects, gpu_shader5},
    {"textureGatherOffsets", tg4, offsets | component, flat, avail_gpu_shader5_any},
    {"textureGatherOffsets", tg4, offsets | component, tex_rect, gpu_shader5},

    {"sparseTextureGatherARB", tg4, sparse, gathered, avail_texture_gather& avail_sparse_texture2},
    {"sparseTextureGatherARB", tg4, sparse, rects | flat_shadows | shadow_cube | shadow_cube_array, gpu_shader5_sparse},
    {"sparseTextureGatherARB", tg4, sparse | component, gathered | tex_rect, gpu_shader5_sparse},
    {"sparseTextureGatherOffsetARB", tg4, sparse | any_offset, flat | flat_shadows | rects, gpu_shader5_sparse},
    {"sparseTextureGatherOffsetARB", tg4, sparse | any_offset | component, flat | tex_rect, gpu_shader5_sparse},
    {"sparseTextureGatherOffsetsARB", tg4, sparse | offsets, flat | flat_shadows | rects, gpu_shader5_sparse},
    {"sparseTextureGatherOffsetsARB", tg4, sparse | offsets | component, flat | tex_rect, gpu_shader5_sparse},
};

// The condition under which a sampler type exists. Only its dimension and whether it is an array
// count, so the float, int, uint and shadow samplers of one shape get the same answer.
builtin_availability availability_of(type sampler) {
  switch (sampler->sampler_dim) {
    case GLSL_SAMPLER_DIM_CUBE: return sampler->sampler_array ? avail_texture_cube_map_array : avail_glsl130_or_es300;
    case GLSL_SAMPLER_DIM_MS:
      return sampler->sampler_array ? avail_texture_multisample_array : avail_texture_multisample;
    case GLSL_SAMPLER_DIM_BUF: return avail_texture_buffer;
    case GLSL_SAMPLER_DIM_EXTERNAL: return avail_egl_image_external_essl3;
    default: return avail_glsl130_or_es300;
  }
}

// Adds one row for each of its samplers, combining the row's own condition with those that follow
// from its operation, its flags and the sampler.
void add_core_function(function_builder& function, const texture_function& row) {
  builtin_availability required = row.availability;
  // A bias adjusts a level that was computed from derivatives, so these overloads exist only in
  // stages that have derivatives.
  if (row.op == txb) required = required & avail_deriv_stage;
  // Clamping decides when both flags are set: sparseTextureClampARB asks for
  // avail_sparse_texture_clamp and not for avail_sparse_texture2 as well.
  if (row.flags & (sparse | clamped))
    required = required & (row.flags & clamped ? avail_sparse_texture_clamp : avail_sparse_texture2);
  // Sparse rows lose their 1D kinds here, so that the table can use the same sets for them as for
  // the ordinary functions. For example, plain | layered shrinks to tex_2d, tex_3d, shadow_2d and
  // tex_2d_array. Rows that are only clamped keep the 1D kinds.
  for_each_sampler(row.flags & sparse ? row.samplers & ~one_dimensional : row.samplers, [&](type sampler) {
    // The extension that adds the query also serves GLSL 1.10 and 1.20.
    add_lookup(function, row.op == lod ? required : required & availability_of(sampler), row.op, sampler, row.flags);
  });
}

}  // namespace

// A name may have rows in both tables, as "texture" does, so both are searched to the end.
void add_texture_overloads(function_builder& function) {
  for (const texture_function& row : texture_functions)
    if (row.name == function.name) add_core_function(function, row);
  // These rows bypass add_core_function: no condition is derived from the operation, the flags or
  // the sampler, and 1D kinds are not filtered out. A new row therefore has to state its full
  // condition and its exact samplers.
  for (const texture_function& row : extension_functions)
    if (row.name == function.name)
      for_each_sampler(row.samplers,
                       [&](type sampler) { add_lookup(function, row.availability, row.op, sampler, row.flags); });
  // Takes the code that the sparse lookups return, not a sampler, so it does not fit the tables.
  if (function.name == "sparseTexelsResidentARB") {
    const overload f = function.add(avail_sparse_texture2);
    f.in(glsl_int_type, "code");
    f.forward_to(INTRINSIC(is_sparse_texels_resident), glsl_bool_type);
  }
}

}  // namespace brelind::builtins
