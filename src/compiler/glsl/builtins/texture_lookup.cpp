/*
 * Turns one combination of operation, sampler type and flags into function overloads whose body is
 * a single texture instruction. for_each_sampler expands a set of sampler kinds into types, and
 * add_lookup then creates one or two overloads for a type, each through a short-lived
 * lookup_builder. The builder declares the sampler when it is constructed and the other parameters
 * in build(), storing each in the instruction as it goes. The order of those steps is therefore
 * the order of the parameters that shaders see.
 */
#include "compiler/glsl/builtins/texture_lookup.h"

#include <algorithm>

namespace brelind::builtins {
namespace {

using enum ir_texture_op;

constexpr struct {
  // A shadow_kind of 0 means that no shadow sampler has this shape; it matches no set, so none is
  // generated.
  unsigned kind, shadow_kind;
  glsl_sampler_dim dim;
  bool arrayed = false;
} sampler_shapes[] = {
    {tex_1d, shadow_1d, GLSL_SAMPLER_DIM_1D},
    {tex_2d, shadow_2d, GLSL_SAMPLER_DIM_2D},
    {tex_3d, 0, GLSL_SAMPLER_DIM_3D},
    {tex_cube, shadow_cube, GLSL_SAMPLER_DIM_CUBE},
    {tex_1d_array, shadow_1d_array, GLSL_SAMPLER_DIM_1D, true},
    {tex_2d_array, shadow_2d_array, GLSL_SAMPLER_DIM_2D, true},
    {tex_cube_array, shadow_cube_array, GLSL_SAMPLER_DIM_CUBE, true},
    {tex_rect, shadow_rect, GLSL_SAMPLER_DIM_RECT},
    {tex_buffer, 0, GLSL_SAMPLER_DIM_BUF},
    {tex_ms, 0, GLSL_SAMPLER_DIM_MS},
    {tex_ms_array, 0, GLSL_SAMPLER_DIM_MS, true},
    {tex_external, 0, GLSL_SAMPLER_DIM_EXTERNAL},
};

// Declares the parameters of one overload, in the order that the language gives them, and hands them to the lookup.
class lookup_builder {
 public:
  lookup_builder(const overload& f, ir_texture_op op, type sampler, unsigned flags)
      : f(f), sampler(sampler), flags(flags), lookup(*tree_new<ir_texture>(f.mem_ctx, op, flags & LOOKUP_SPARSE)) {
    // The tables use txf for every fetch. With a multisample sampler it becomes txf_ms, which
    // makes add_level ask for a sample number instead of a lod.
    if (op == txf && sampler->sampler_dim == GLSL_SAMPLER_DIM_MS) lookup.op = txf_ms;
    ir_texture_set_sampler(&lookup, ir_build_deref(f.in(sampler, "sampler").variable()), result_type());
  }

  // `projective_size` is that of the coordinate of a projective lookup.
  void build(unsigned projective_size) const {
    // Each step appends to the signature, so none can be moved. A sparse, clamped txd with an
    // offset gets sampler, P, dPdx, dPdy, offset, lodClamp, texel.
    add_coordinate(projective_size);
    add_level();
    add_offset();
    if (flags & LOOKUP_LOD_CLAMP) lookup.clamp = f.in(glsl_float_type, "lodClamp").node();
    ir_variable* texel = flags & LOOKUP_SPARSE ? f.out(result_type(), "texel").variable() : nullptr;
    // The optional last parameters, bias and comp, come even after the texel of a sparse lookup.
    if (lookup.op == txb) lookup.lod_info = f.in(glsl_float_type, "bias").node();
    if (lookup.op == tg4)
      lookup.lod_info = flags & LOOKUP_COMPONENT ? f.const_in(glsl_int_type, "comp").node() : f.constant(0);

    // A sparse function returns the residency code and hands the texel back through its out
    // parameter.
    if (texel) return f.returns_residency(f.let("result", &lookup), texel);
    f.returns(&lookup, lookup.op == txs ? highp : GLSL_PRECISION_NONE);
  }

 private:
  type result_type() const {
    switch (lookup.op) {
      // The size of a cube has one component fewer than its coordinate, since its faces are
      // two-dimensional: ivec2 for a cube, ivec3 for a cube array.
      case txs: return glsl_int_vector_type(coordinates - (sampler->sampler_dim == GLSL_SAMPLER_DIM_CUBE));
      case lod: return glsl_vec2_type;
      case query_levels:
      case texture_samples: return glsl_int_type;
      case samples_identical: return glsl_bool_type;
      default:
        // A comparison gives one float, but a gather compares four texels and so keeps its vector.
        if (sampler->sampler_shadow && lookup.op != tg4 && !(flags & LOOKUP_VEC4_SHADOW)) return glsl_float_type;
        return glsl_vector_type(sampler->sampled_type, 4);
    }
  }

  void add_coordinate(unsigned projective_size) const {
    switch (lookup.op) {
      case txs:
      case query_levels:
      case texture_samples: break;
      // Uses axes, not coordinates, because the layer has no influence on the level: a
      // sampler2DArray takes a vec2 here.
      case lod: lookup.coordinate = f.in(glsl_float_vector_type(axes), "coord").node(); break;
      case txf:
      case txf_ms:
      case samples_identical: lookup.coordinate = f.in(glsl_int_vector_type(coordinates), "P").node(); break;
      default: add_sampling_coordinate(projective_size);
    }
  }

  // The value to compare with follows the coordinates, but never comes before the third component.
  void add_sampling_coordinate(unsigned projective_size) const {
    // For shadow_1d this is max(1, 2) = 2, so P is a vec3 whose y goes unused. For shadow_2d_array
    // it is 3 and P is a vec4. For shadow_cube_array it is 4, which no longer fits, so the
    // reference becomes a separate parameter.
    const unsigned reference_index = std::max(coordinates, 2u);
    const bool holds_reference = sampler->sampler_shadow && lookup.op != tg4 && reference_index < 4;
    const unsigned size = projective_size ? projective_size : holds_reference ? reference_index + 1 : coordinates;
    const value p = f.in(glsl_float_vector_type(size), "P");
    lookup.coordinate = p.first(coordinates).node();
    // The divisor is the last component: z of a vec3 for a sampler2D, w of a vec4, whose z is then
    // ignored.
    if (projective_size) lookup.projector = p[size - 1].node();
    if (holds_reference)
      lookup.shadow_comparator = p[reference_index].node();
    else if (sampler->sampler_shadow)
      lookup.shadow_comparator = f.in(glsl_float_type, lookup.op == tg4 ? "refz" : "compare").node();
  }

  void add_level() const {
    const glsl_sampler_dim dim = sampler->sampler_dim;
    const bool has_levels = dim != GLSL_SAMPLER_DIM_RECT && dim != GLSL_SAMPLER_DIM_BUF && dim != GLSL_SAMPLER_DIM_MS;
    switch (lookup.op) {
      case txl: lookup.lod_info = f.in(glsl_float_type, "lod").node(); break;
      case txf_ms: lookup.lod_info = f.in(glsl_int_type, "sample").node(); break;
      case txf:
      // Without levels the parameter disappears from the signature, and the instruction gets level
      // 0.
      case txs: lookup.lod_info = has_levels ? f.in(glsl_int_type, "lod").node() : f.constant(0u); break;
      case txd:
        lookup.lod_info = f.in(glsl_float_vector_type(axes), "dPdx").node();
        lookup.dpdy = f.in(glsl_float_vector_type(axes), "dPdy").node();
        break;
      default: break;
    }
  }

  void add_offset() const {
    if (flags & LOOKUP_CONST_OFFSET)
      lookup.offset = f.const_in(glsl_int_vector_type(axes), "offset").node();
    else if (flags & LOOKUP_VAR_OFFSET)
      lookup.offset = f.in(glsl_int_vector_type(axes), "offset").node();
    else if (flags & LOOKUP_OFFSETS)
      lookup.offset = f.const_in(glsl_array_type_get(glsl_ivec2_type, 4), "offsets").node();
  }

  const overload& f;
  const type sampler;
  const unsigned flags;
  ir_texture& lookup;
  // Members are initialised in the order of their declaration, so sampler has to stay above this
  // one, and this one above axes.
  const unsigned coordinates = glsl_sampler_coordinate_components(sampler);
  // The coordinates without the layer: 4 - 1 = 3 for a cube array.
  const unsigned axes = coordinates - sampler->sampler_array;
};

}  // namespace

// A set of tex_2d | shadow_2d leads to four calls: the float, int and uint samplers, then the
// shadow one.
void for_each_sampler(unsigned set, function_ref<void(type sampler)> callback) {
  for (const auto& [kind, shadow_kind, dim, arrayed] : sampler_shapes) {
    for (glsl_base_type sampled : {GLSL_TYPE_FLOAT, GLSL_TYPE_INT, GLSL_TYPE_UINT})
      if (set & kind && (kind != tex_external || sampled == GLSL_TYPE_FLOAT))
        callback(glsl_sampler_type_get(dim, false, arrayed, sampled));
    if (set & shadow_kind) callback(glsl_sampler_type_get(dim, true, arrayed, GLSL_TYPE_FLOAT));
  }
}

void add_lookup(function_builder& function, builtin_availability availability, ir_texture_op op, type sampler,
                unsigned flags) {
  const auto add = [&](unsigned projective_size) {
    // The builder only refers to the overload, so both are used within one expression; a builder
    // kept for later could outlive it.
    lookup_builder(function.add(availability), op, sampler, flags).build(projective_size);
  };
  if (!(flags & LOOKUP_PROJECTED)) return add(0);
  // One more than the coordinate, for the divisor. A sampler1D gets vec2 and vec4, a sampler2D
  // vec3 and vec4, a sampler3D only vec4. Shadow samplers also get only vec4, since the reference
  // takes z.
  const unsigned shortest = glsl_sampler_coordinate_components(sampler) + 1;
  if (shortest < 4 && !sampler->sampler_shadow) add(shortest);
  add(4);
}

}  // namespace brelind::builtins
