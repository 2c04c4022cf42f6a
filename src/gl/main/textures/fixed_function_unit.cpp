/*
 * Turns the environment of a fixed-function texture unit into a compact key of combiner codes. A
 * classic mode such as GL_DECAL is first rewritten as an equivalent combiner for the texture's
 * base format, while the explicit combine modes take the unit's own combiner. RGB and alpha are
 * then packed by the same code, with an argument count of 0 marking a mode that the combiner
 * lacks.
 */
#include "gl/records/textures/fixed_function_unit.h"

#include "compiler/program/gl_maxima.h"
#include "gl/main/textures/fixed_function_unit_commands.h"
#include "gl/records/context/errors.h"

namespace brelind {
namespace {

// The combiner of one of the classic environment modes (OpenGL 4.5 compatibility profile, tables 16.1 and 16.2).
tex_env_combine_state calculate_derived_texenv(GLenum env_mode, GLenum base_format) {
  // Starts from the default combiner, which GL_MODULATE leaves as it is; the other modes change
  // only what differs.
  tex_env_combine_state state;
  auto& [rgb, alpha] = state;
  switch (base_format) {
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_RED:
    case GL_RG:
    case GL_RGB:
    case GL_YCBCR_VORL:
    case GL_LUMINANCE_ALPHA:
    case GL_INTENSITY:
    case GL_RGBA: break;
    default:
      report_implementation_problem("Invalid texBaseFormat 0x%x in calculate_derived_texenv", base_format);
      return state;
  }
  // An alpha-only texture has no colour to contribute, and a texture without alpha leaves the
  // incoming alpha alone.
  bool keeps_color = base_format == GL_ALPHA;
  bool keeps_alpha = base_format != GL_ALPHA && base_format != GL_LUMINANCE_ALPHA && base_format != GL_INTENSITY &&
                     base_format != GL_RGBA;

  switch (env_mode) {
    case GL_MODULATE: break;
    case GL_DECAL:
      // Decal never changes alpha. Only an RGBA texture blends by its own alpha; the others
      // replace the colour or, in the line below, keep it.
      keeps_alpha = true;
      keeps_color |= base_format == GL_LUMINANCE || base_format == GL_LUMINANCE_ALPHA || base_format == GL_INTENSITY;
      rgb.mode = base_format == GL_RGBA ? GL_INTERPOLATE : GL_REPLACE;
      rgb.source[2] = GL_TEXTURE;
      break;
    case GL_BLEND:
      rgb.mode = GL_INTERPOLATE;
      rgb.source = {GL_CONSTANT, GL_PREVIOUS, GL_TEXTURE};
      rgb.operand[2] = GL_SRC_COLOR;
      // Intensity is the one format whose alpha follows the colour equation here; for the others
      // alpha keeps the default mode.
      if (base_format == GL_INTENSITY) {
        alpha.mode = GL_INTERPOLATE;
        alpha.source = rgb.source;
      }
      break;
    case GL_ADD:
      rgb.mode = GL_ADD;
      if (base_format == GL_INTENSITY) alpha.mode = GL_ADD;
      break;
    case GL_REPLACE:
    case GL_REPLACE_EXT: rgb.mode = alpha.mode = GL_REPLACE; break;
    default:
      // The sources that the base format passes through, with the default modes.
      report_implementation_problem("Invalid texture env mode 0x%x in calculate_derived_texenv", env_mode);
      if (keeps_color) rgb.source[0] = GL_PREVIOUS;
      if (keeps_alpha) alpha.source[0] = GL_PREVIOUS;
      return state;
  }

  // Runs after the mode is chosen so that it overrides it: GL_REPLACE with a GL_ALPHA texture
  // replaces alpha but hands on the previous colour.
  const auto pass_through = [](combine_function& function) {
    function.mode = GL_REPLACE;
    function.source[0] = GL_PREVIOUS;
  };
  if (keeps_color) pass_through(rgb);
  if (keeps_alpha) pass_through(alpha);
  return state;
}

struct mode_code {
  combine_mode mode;
  uint8_t num_args;  // 0 for a mode that the combiner does not have
};

// The RGB and the alpha combiner share the codes; only RGB has the dot products.
mode_code combine_mode_code(GLenum env_mode, GLenum mode, bool is_alpha) {
  using enum combine_mode;
  // Under GL_COMBINE4_NV the two additions become sums of two products, so they read four
  // arguments instead of two.
  const bool four_terms = env_mode == GL_COMBINE4_NV;
  switch (mode) {
    case GL_REPLACE: return {replace, 1};
    case GL_MODULATE: return {modulate, 2};
    case GL_ADD: return four_terms ? mode_code{add_products, 4} : mode_code{add, 2};
    case GL_ADD_SIGNED: return four_terms ? mode_code{add_products_signed, 4} : mode_code{add_signed, 2};
    case GL_INTERPOLATE: return {interpolate, 3};
    case GL_SUBTRACT: return {subtract, 2};
    case GL_DOT3_RGB: return {dot3_rgb, uint8_t(is_alpha ? 0 : 2)};
    case GL_DOT3_RGB_EXT: return {dot3_rgb_ext, uint8_t(is_alpha ? 0 : 2)};
    case GL_DOT3_RGBA: return {dot3_rgba, uint8_t(is_alpha ? 0 : 2)};
    case GL_DOT3_RGBA_EXT: return {dot3_rgba_ext, uint8_t(is_alpha ? 0 : 2)};
    case GL_MODULATE_ADD_ATI: return {modulate_add, 3};
    case GL_MODULATE_SIGNED_ADD_ATI: return {modulate_signed_add, 3};
    case GL_MODULATE_SUBTRACT_ATI: return {modulate_subtract, 3};
    default: return {modulate_subtract, 0};
  }
}

combine_source source_code(GLenum source) {
  // Unsigned subtraction makes one comparison cover both ends: GL_TEXTURE0 + 3 gives unit 3, and a
  // source below GL_TEXTURE0 wraps to a huge value and falls through.
  if (source - GL_TEXTURE0 < MAX_TEXTURE_COORD_UNITS) return combine_source(source - GL_TEXTURE0);
  switch (source) {
    case GL_TEXTURE: return combine_source::texture;
    case GL_PREVIOUS: return combine_source::previous;
    case GL_PRIMARY_COLOR: return combine_source::primary_color;
    case GL_ONE: return combine_source::one;
  }
  return source < GL_TEXTURE0 ? combine_source::zero : combine_source::constant;
}

packed_combine_function pack(GLenum env_mode, const combine_function& function, bool is_alpha) {
  const auto [mode, num_args] = combine_mode_code(env_mode, function.mode, is_alpha);
  packed_combine_function packed{mode, function.scale_shift, num_args, {}};
  // Only the arguments in use are filled in, so sources left over in the unit do not reach the
  // key. Operands become small codes: GL_SRC_ALPHA (0x0302) minus GL_SRC_COLOR (0x0300) is 2.
  for (unsigned i = 0; i < num_args; ++i)
    packed.args[i] = {source_code(function.source[i]), combine_operand(function.operand[i] - GL_SRC_COLOR)};
  return packed;
}

}  // namespace

packed_combine_key pack_texture_environment(const fixed_function_texture_unit& unit, GLenum base_format) {
  // The base format matters only for the derived modes.
  const bool is_explicit = unit.env_mode == GL_COMBINE || unit.env_mode == GL_COMBINE4_NV;
  const tex_env_combine_state state = is_explicit ? unit.combine : calculate_derived_texenv(unit.env_mode, base_format);
  packed_combine_key key{pack(unit.env_mode, state.rgb, false), {}};
  // A bad RGB mode returns before alpha is packed, which leaves the alpha half empty.
  if (!key.rgb.num_args) {
    report_implementation_problem("invalid RGB combine mode in update_texture_state");
    return key;
  }
  key.alpha = pack(unit.env_mode, state.alpha, true);
  if (!key.alpha.num_args) report_implementation_problem("invalid Alpha combine mode in update_texture_state");
  return key;
}

}  // namespace brelind
