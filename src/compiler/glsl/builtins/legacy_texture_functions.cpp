// The texture functions that are named after their sampler: those of GLSL 1.10 and of the extensions to it.
// A name is a prefix, a dimension and a suffix, as in "shadow" "2D" "ProjLod".
#include <algorithm>

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/builtins/texture_lookup.h"

namespace brelind::builtins {
namespace {

using enum ir_texture_op;

// Also serves shadow2D through the 1D row, which `availability_of` borrows.
constexpr builtin_availability legacy_desktop = avail_legacy_texture & avail_desktop;

// One row per sampler shape that can stand in the middle of a name. `for_each_form` picks the row
// by its exact name, and `availability_of` picks one of its availabilities.
struct dimension {
  std::string_view name;
  // A zero mask means the shape has no such samplers: 3D has no shadow kind, so "shadow3D" finds
  // the row but masks to 0 and yields no form.
  unsigned color, shadow;             // sampler_set
  builtin_availability lookup, bias;  // for a float sampler, outside GL_EXT_gpu_shader4
  // Used for the forms that come from GL_EXT_gpu_shader4, and for integer samplers in the GLSL
  // 1.10 forms.
  builtin_availability shader4 = avail_gpu_shader4;
};

constexpr dimension dimensions[] = {
    {"1D", tex_1d, shadow_1d, legacy_desktop, legacy_desktop& avail_deriv_stage},
    {"2D", tex_2d, shadow_2d, avail_legacy_texture, avail_legacy_texture_bias},
    {"3D", tex_3d, 0, avail_legacy_texture_3d, avail_legacy_texture_3d_deriv},
    {"Cube", tex_cube, shadow_cube, avail_legacy_texture, avail_legacy_texture_bias},
    {"1DArray", tex_1d_array, shadow_1d_array, avail_texture_array, avail_texture_array& avail_deriv_stage,
     avail_gpu_shader4_array},
    {"2DArray", tex_2d_array, shadow_2d_array, avail_texture_array, avail_texture_array& avail_deriv_stage,
     avail_gpu_shader4_array},
    {"2DRect", tex_rect, shadow_rect, avail_texture_rectangle, {}, avail_gpu_shader4_rect},
    {"Buffer", tex_buffer, 0, {}, {}, avail_gpu_shader4_tbo},
};

// What brings a form for float samplers. Integer samplers always need GL_EXT_gpu_shader4.
enum class origin : uint8_t { glsl110, gpu_shader4, shader_texture_lod, shadow_samplers };
using enum origin;

constexpr unsigned projected = LOOKUP_PROJECTED, offset = LOOKUP_CONST_OFFSET;
constexpr unsigned plain = tex_1d | tex_2d | tex_3d | shadow_1d | shadow_2d;
// shadow_2d_array is left out on purpose: the rows that accept it name it themselves, and the Lod
// rows and the biased Offset row do not.
constexpr unsigned layered = tex_1d_array | tex_2d_array | shadow_1d_array;
constexpr unsigned rects = tex_rect | shadow_rect;
constexpr unsigned fetched = tex_1d | tex_2d | tex_3d | tex_rect | tex_1d_array | tex_2d_array;

// One operation under one suffix. Several rows may share a suffix, and then a single name collects
// overloads from each of them.
struct form {
  std::string_view suffix;
  builtins::origin origin;
  ir_texture_op op;
  unsigned flags;
  // Colour and shadow kinds of every shape together. The prefix and the shape found in the name
  // narrow this down to the kind that is reported.
  unsigned samplers;
};

// Overloads are added in row order. For "texture2D" the first two rows match, giving the plain and
// the biased lookup; the gpu_shader4 rows with an empty suffix and the same operations take only
// shadow_cube, so they drop out.
constexpr form forms[] = {
    {"", glsl110, tex, 0, plain | layered | shadow_2d_array | tex_cube | rects},
    {"", glsl110, txb, 0, plain | layered | shadow_2d_array | tex_cube},
    {"Proj", glsl110, tex, projected, plain | rects},
    {"Proj", glsl110, txb, projected, plain},
    {"Lod", glsl110, txl, 0, plain | layered | tex_cube},
    {"ProjLod", glsl110, txl, projected, plain},

    {"EXT", shadow_samplers, tex, 0, shadow_2d},
    {"EXT", shadow_samplers, txb, 0, shadow_2d},
    {"ProjEXT", shadow_samplers, tex, projected, shadow_2d},
    {"ProjEXT", shadow_samplers, txb, projected, shadow_2d},
    {"GradARB", shader_texture_lod, txd, 0, plain | tex_cube | rects},
    {"ProjGradARB", shader_texture_lod, txd, projected, plain | rects},

    {"", gpu_shader4, tex, 0, shadow_cube},
    {"", gpu_shader4, txb, 0, shadow_cube},
    {"Offset", gpu_shader4, tex, offset, plain | layered | shadow_2d_array | rects},
    {"Offset", gpu_shader4, txb, offset, plain | layered},
    {"ProjOffset", gpu_shader4, tex, projected | offset, plain | rects},
    {"ProjOffset", gpu_shader4, txb, projected | offset, plain},
    {"LodOffset", gpu_shader4, txl, offset, plain | layered},
    {"ProjLodOffset", gpu_shader4, txl, projected | offset, plain},
    {"Grad", gpu_shader4, txd, 0, plain | layered | shadow_2d_array | rects | tex_cube | shadow_cube},
    {"GradOffset", gpu_shader4, txd, offset, plain | layered | shadow_2d_array | rects},
    {"ProjGrad", gpu_shader4, txd, projected, plain | rects},
    {"ProjGradOffset", gpu_shader4, txd, projected | offset, plain | rects},
    {"", gpu_shader4, txs, 0, fetched | tex_buffer | tex_cube},
    {"", gpu_shader4, txf, 0, fetched | tex_buffer},
    {"Offset", gpu_shader4, txf, offset, fetched},
};

// Leaves `text` untouched on failure, so that the caller can try another prefix on the same view.
bool consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Reports each form that has the name, with the kind of sampler that it takes.
void for_each_form(std::string_view name, function_ref<void(const form&, const dimension&, unsigned)> callback) {
  for (const form& form : forms) {
    std::string_view rest = name;
    // Size queries and fetches have no shadow names. For them the short circuit skips `consume`,
    // and the name must start with "textureSize" or "texelFetch".
    const bool is_shadow = form.op != txs && form.op != txf && consume(rest, "shadow");
    if (!is_shadow && !consume(rest, form.op == txs ? "textureSize" : form.op == txf ? "texelFetch" : "texture"))
      continue;
    // A short suffix may match by accident, but the exact search below rejects what is left. In
    // "shadow2DProjLod" the suffix "Lod" leaves "2DProj", which is no dimension, while "ProjLod"
    // leaves "2D".
    if (!rest.ends_with(form.suffix)) continue;
    rest.remove_suffix(form.suffix.size());
    const dimension* found = std::ranges::find(dimensions, rest, &dimension::name);
    if (found == std::end(dimensions)) continue;
    // The mask is zero when the form does not take this shape: "shadowCubeLod" reaches the Lod
    // row, but that row lists only tex_cube.
    if (const unsigned kind = form.samplers & (is_shadow ? found->shadow : found->color)) callback(form, *found, kind);
  }
}

// Empty when there is no such overload.
builtin_availability availability_of(const form& form, const dimension& dimension, type sampler) {
  const bool is_integer = sampler->sampled_type != GLSL_TYPE_FLOAT;
  if (form.origin == shadow_samplers) return avail_es_shadow_samplers;
  if (form.origin == shader_texture_lod) {
    if (is_integer) return {};
    // Rectangle samplers need their own extension besides the one that brings the explicit
    // gradients.
    return dimension.color == tex_rect ? avail_shader_texture_lod & avail_texture_rectangle : avail_shader_texture_lod;
  }
  if (form.origin == gpu_shader4 || is_integer) {
    // An integer sampler also needs the driver to support integer textures, whichever origin the
    // form has.
    const builtin_availability base = is_integer ? dimension.shader4 & avail_driver_texture_integer : dimension.shader4;
    return form.op == txb ? base & avail_deriv_stage : base;
  }
  // GLSL ES has texture2D, but no shadow2D.
  const builtins::dimension& like = sampler->sampler_shadow && dimension.color == tex_2d ? dimensions[0] : dimension;
  // A bias needs implicit derivatives, so those forms have an availability of their own. For
  // shadow2D `like` is the 1D row, so its biased form is limited to desktop GLSL and the stages
  // with derivatives.
  return form.op == txb ? like.bias : form.op == txl ? like.lookup & avail_explicit_lod : like.lookup;
}

}  // namespace

void add_legacy_texture_overloads(function_builder& function) {
  for_each_form(function.name, [&](const form& form, const dimension& dimension, unsigned kind) {
    // The older shadow functions return a vec4, whereas shadow2DEXT and shadow2DProjEXT return a
    // float, so their rows go without the flag.
    const unsigned flags = form.origin == shadow_samplers ? form.flags : form.flags | LOOKUP_VEC4_SHADOW;
    for_each_sampler(kind, [&](type sampler) {
      const builtin_availability availability = availability_of(form, dimension, sampler);
      if (!availability.empty()) add_lookup(function, availability, form.op, sampler, flags);
    });
    // External images get just texture2D and texture2DProj without a bias. The projection comes
    // along in `flags`.
    if (kind == tex_2d && form.origin == glsl110 && form.op == tex)
      for_each_sampler(tex_external,
                       [&](type sampler) { add_lookup(function, avail_egl_image_external, tex, sampler, flags); });
  });
  // This name has no dimension in it: after "texture" only "4" is left, so the tables cannot
  // produce it.
  if (function.name == "texture4")
    add_lookup(function, avail_texture_texture4, tg4,
               glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT), 0);
}

}  // namespace brelind::builtins

// Looks at the name alone, whatever the language version or the enabled extensions. A name counts
// once any row of `forms` accepts it together with its dimension.
bool brelind::builtin_function_is_legacy_texture(std::string_view name) {
  bool found = false;
  builtins::for_each_form(name, [&](const auto&, const auto&, unsigned) { found = true; });
  return found;
}
