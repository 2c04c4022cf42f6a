/*
 * Turns the tokens that identify a piece of GL state into the state_change flags that make its
 * value stale, and into a readable name such as state.light[1].diffuse. Both come from one
 * constant table, indexed by the first token, which is the kind. For a name, the row also chooses
 * the form in which the other three tokens are appended, and one of those may be a modifier that
 * has a row of its own. A first token that is not a kind still gives a result: no flags, or a name
 * without arguments.
 */
#include "compiler/program/state_tokens.h"

#include <algorithm>

#include "util/debug/implementation_problem.h"

namespace brelind {
namespace {

// How the arguments of a kind are printed.
enum class argument_form : uint8_t {
  // First, and so zero: the modifier rows leave the form out and get this one.
  none,
  index,
  two_indices,
  // A first index and a count, printed as the first and last index.
  range,
  // The second argument is itself a token, and the name in its row is printed after the index.
  index_modifier,
  index_color,
  index_plane,
  scene_color,
  // The last two arguments are the first and last row; the index before them is printed only if it
  // is not zero.
  matrix,
  // Like matrix, but an index of zero is printed too.
  indexed_matrix
};

// An aggregate, so the fields that a row leaves out become zero.
struct token_info {
  state_token token;
  const char* name;
  argument_form form;
  uint32_t flags;
};

// Row n describes token n, so a new token needs its row at the same place as in the enumeration.
// The rows up to STATE_VAR_DRIVER_INTERNAL are kinds; those after it are modifiers, which have
// only a name. The flags must cover every group of state that the value is computed from: the
// product of modelview and projection goes stale when either changes, so it has both. Names of the
// matrix form end in a dot because their index may be absent, while those of indexed_matrix do
// not, as a bracket follows directly.
constexpr token_info token_table[] = {
    {STATE_VAR_NONE, "driverStatenot_state", argument_form::none, 0},
    {STATE_VAR_MATERIAL, "material", argument_form::index, STATE_MATERIAL},
    {STATE_VAR_LIGHT, "light", argument_form::index_modifier, STATE_LIGHT},
    {STATE_VAR_LIGHT_ARRAY, "light.array", argument_form::range, STATE_LIGHT},
    {STATE_VAR_LIGHT_ATTENUATION_ARRAY, "light.attenuation", argument_form::range, STATE_LIGHT},
    {STATE_VAR_LIGHTMODEL_AMBIENT, "lightmodel.ambient", argument_form::none, STATE_LIGHT},
    {STATE_VAR_LIGHTMODEL_SCENECOLOR, "lightmodel.", argument_form::scene_color, STATE_LIGHT | STATE_MATERIAL},
    {STATE_VAR_LIGHTPROD, "lightprod", argument_form::two_indices, STATE_LIGHT | STATE_MATERIAL},
    {STATE_VAR_LIGHTPROD_ARRAY_FRONT, "lightprod.array.front", argument_form::range, STATE_LIGHT | STATE_MATERIAL},
    {STATE_VAR_LIGHTPROD_ARRAY_BACK, "lightprod.array.back", argument_form::range, STATE_LIGHT | STATE_MATERIAL},
    {STATE_VAR_LIGHTPROD_ARRAY_TWOSIDE, "lightprod.array.twoside", argument_form::range, STATE_LIGHT | STATE_MATERIAL},
    {STATE_VAR_TEXGEN, "texgen", argument_form::index_modifier, STATE_TEXTURE_STATE},
    {STATE_VAR_TEXENV_COLOR, "texenv", argument_form::index_color,
     STATE_TEXTURE_STATE | STATE_BUFFERS | STATE_FRAG_CLAMP},
    {STATE_VAR_FOG_COLOR, "fog.color", argument_form::none, STATE_FOG | STATE_BUFFERS | STATE_FRAG_CLAMP},
    {STATE_VAR_FOG_PARAMS, "fog.params", argument_form::none, STATE_FOG},
    {STATE_VAR_CLIP_PLANE, "clip", argument_form::index_plane, STATE_TRANSFORM},
    {STATE_VAR_POINT_SIZE, "point.size", argument_form::none, STATE_POINT},
    {STATE_VAR_POINT_ATTENUATION, "point.attenuation", argument_form::none, STATE_POINT},
    {STATE_VAR_MODELVIEW_MATRIX, "matrix.modelview.", argument_form::matrix, STATE_MODELVIEW},
    {STATE_VAR_MODELVIEW_MATRIX_INVERSE, "matrix.modelview.inverse.", argument_form::matrix, STATE_MODELVIEW},
    {STATE_VAR_MODELVIEW_MATRIX_TRANSPOSE, "matrix.modelview.transpose.", argument_form::matrix, STATE_MODELVIEW},
    {STATE_VAR_MODELVIEW_MATRIX_INVTRANS, "matrix.modelview.invtrans.", argument_form::matrix, STATE_MODELVIEW},
    {STATE_VAR_PROJECTION_MATRIX, "matrix.projection.", argument_form::matrix, STATE_PROJECTION},
    {STATE_VAR_PROJECTION_MATRIX_INVERSE, "matrix.projection.inverse.", argument_form::matrix, STATE_PROJECTION},
    {STATE_VAR_PROJECTION_MATRIX_TRANSPOSE, "matrix.projection.transpose.", argument_form::matrix, STATE_PROJECTION},
    {STATE_VAR_PROJECTION_MATRIX_INVTRANS, "matrix.projection.invtrans.", argument_form::matrix, STATE_PROJECTION},
    {STATE_VAR_MVP_MATRIX, "matrix.mvp.", argument_form::matrix, STATE_MODELVIEW | STATE_PROJECTION},
    {STATE_VAR_MVP_MATRIX_INVERSE, "matrix.mvp.inverse.", argument_form::matrix, STATE_MODELVIEW | STATE_PROJECTION},
    {STATE_VAR_MVP_MATRIX_TRANSPOSE, "matrix.mvp.transpose.", argument_form::matrix,
     STATE_MODELVIEW | STATE_PROJECTION},
    {STATE_VAR_MVP_MATRIX_INVTRANS, "matrix.mvp.invtrans.", argument_form::matrix, STATE_MODELVIEW | STATE_PROJECTION},
    {STATE_VAR_TEXTURE_MATRIX, "matrix.texture", argument_form::indexed_matrix, STATE_TEXTURE_MATRIX},
    {STATE_VAR_TEXTURE_MATRIX_INVERSE, "matrix.texture.inverse", argument_form::indexed_matrix, STATE_TEXTURE_MATRIX},
    {STATE_VAR_TEXTURE_MATRIX_TRANSPOSE, "matrix.texture.transpose", argument_form::indexed_matrix,
     STATE_TEXTURE_MATRIX},
    {STATE_VAR_TEXTURE_MATRIX_INVTRANS, "matrix.texture.invtrans", argument_form::indexed_matrix, STATE_TEXTURE_MATRIX},
    {STATE_VAR_PROGRAM_MATRIX, "matrix.program", argument_form::indexed_matrix, STATE_PROGRAM_MATRIX},
    {STATE_VAR_PROGRAM_MATRIX_INVERSE, "matrix.program.inverse", argument_form::indexed_matrix, STATE_PROGRAM_MATRIX},
    {STATE_VAR_PROGRAM_MATRIX_TRANSPOSE, "matrix.program.transpose", argument_form::indexed_matrix,
     STATE_PROGRAM_MATRIX},
    {STATE_VAR_PROGRAM_MATRIX_INVTRANS, "matrix.program.invtrans", argument_form::indexed_matrix, STATE_PROGRAM_MATRIX},
    {STATE_VAR_NUM_SAMPLES, "numsamples", argument_form::none, STATE_BUFFERS},
    {STATE_VAR_DEPTH_RANGE, "depth.range", argument_form::none, STATE_VIEWPORT},
    {STATE_VAR_FRAGMENT_PROGRAM_ENV, "env", argument_form::index, STATE_PROGRAM},
    {STATE_VAR_FRAGMENT_PROGRAM_ENV_ARRAY, "env.range", argument_form::range, STATE_PROGRAM},
    {STATE_VAR_FRAGMENT_PROGRAM_LOCAL, "local", argument_form::index, STATE_PROGRAM},
    {STATE_VAR_FRAGMENT_PROGRAM_LOCAL_ARRAY, "local.range", argument_form::range, STATE_PROGRAM},
    {STATE_VAR_VERTEX_PROGRAM_ENV, "env", argument_form::index, STATE_PROGRAM},
    {STATE_VAR_VERTEX_PROGRAM_ENV_ARRAY, "env.range", argument_form::range, STATE_PROGRAM},
    {STATE_VAR_VERTEX_PROGRAM_LOCAL, "local", argument_form::index, STATE_PROGRAM},
    {STATE_VAR_VERTEX_PROGRAM_LOCAL_ARRAY, "local.range", argument_form::range, STATE_PROGRAM},
    {STATE_VAR_NORMAL_SCALE_EYESPACE, "normalScaleEyeSpace", argument_form::none, STATE_MODELVIEW},
    {STATE_VAR_CURRENT_ATTRIB, "current", argument_form::index, STATE_CURRENT_ATTRIB},
    {STATE_VAR_CURRENT_ATTRIB_MAYBE_CLAMPED, "currentAttribMaybeVPClamped", argument_form::index,
     STATE_CURRENT_ATTRIB | STATE_LIGHTING_ENABLE | STATE_BUFFERS},
    {STATE_VAR_NORMAL_SCALE, "normalScale", argument_form::none, STATE_MODELVIEW},
    {STATE_VAR_FOG_PARAMS_OPTIMIZED, "fogParamsOptimized", argument_form::none, STATE_FOG},
    {STATE_VAR_POINT_SIZE_CLAMPED, "pointSizeClamped", argument_form::none, STATE_POINT | STATE_MULTISAMPLE},
    {STATE_VAR_LIGHT_SPOT_DIR_NORMALIZED, "lightSpotDirNormalized", argument_form::index, STATE_LIGHT},
    {STATE_VAR_LIGHT_POSITION, "light.position", argument_form::index, STATE_LIGHT},
    {STATE_VAR_LIGHT_POSITION_ARRAY, "light.position.array", argument_form::range, STATE_LIGHT},
    {STATE_VAR_LIGHT_POSITION_NORMALIZED, "light.position.normalized", argument_form::index, STATE_LIGHT},
    {STATE_VAR_LIGHT_POSITION_NORMALIZED_ARRAY, "light.position.normalized.array", argument_form::range, STATE_LIGHT},
    {STATE_VAR_LIGHT_HALF_VECTOR, "lightHalfVector", argument_form::index, STATE_LIGHT},
    {STATE_VAR_PIXEL_SCALE, "PTscale", argument_form::none, STATE_PIXEL},
    {STATE_VAR_PIXEL_BIAS, "PTbias", argument_form::none, STATE_PIXEL},
    {STATE_VAR_FB_SIZE, "FbSize", argument_form::none, STATE_BUFFERS},
    {STATE_VAR_FB_WPOS_Y_TRANSFORM, "FbWposYTransform", argument_form::none, STATE_BUFFERS},
    {STATE_VAR_FB_PNTC_Y_TRANSFORM, "PntcYTransform", argument_form::none, STATE_BUFFERS | STATE_POINT},
    {STATE_VAR_TCS_PATCH_VERTICES_IN, "driverState", argument_form::none, 0},
    {STATE_VAR_TES_PATCH_VERTICES_IN, "driverState", argument_form::none, 0},
    {STATE_VAR_ADVANCED_BLENDING_MODE, "AdvancedBlendingMode", argument_form::none, STATE_COLOR},
    {STATE_VAR_ALPHA_REF, "alphaRef", argument_form::none, STATE_COLOR},
    {STATE_VAR_CLIP_INTERNAL, "clipInternal", argument_form::index, STATE_TRANSFORM | STATE_PROJECTION},
    {STATE_VAR_ATOMIC_COUNTER_OFFSET, "counterOffset", argument_form::index, STATE_PROGRAM_CONSTANTS},
    {STATE_VAR_DRIVER_INTERNAL, "driverState", argument_form::none, 0},
    {STATE_VAR_AMBIENT, "ambient"},
    {STATE_VAR_DIFFUSE, "diffuse"},
    {STATE_VAR_SPECULAR, "specular"},
    {STATE_VAR_POSITION, "position"},
    {STATE_VAR_HALF_VECTOR, "half"},
    {STATE_VAR_SPOT_DIRECTION, "spot.direction"},
    {STATE_VAR_ATTENUATION, "attenuation"},
    {STATE_VAR_SPOT_CUTOFF, "spot.cutoff"},
    {STATE_VAR_EMISSION, "emission"},
    {STATE_VAR_SHININESS, "shininess"},
    {STATE_VAR_TEXGEN_EYE_S, "eye.s"},
    {STATE_VAR_TEXGEN_EYE_T, "eye.t"},
    {STATE_VAR_TEXGEN_EYE_R, "eye.r"},
    {STATE_VAR_TEXGEN_EYE_Q, "eye.q"},
    {STATE_VAR_TEXGEN_OBJECT_S, "object.s"},
    {STATE_VAR_TEXGEN_OBJECT_T, "object.t"},
    {STATE_VAR_TEXGEN_OBJECT_R, "object.r"},
    {STATE_VAR_TEXGEN_OBJECT_Q, "object.q"},
};
// Compares addresses, so a row that is missing, doubled or misplaced before another one stops the
// build. Rows missing at the very end are not noticed here; info_of would give such tokens the
// driver-internal row.
static_assert(std::ranges::all_of(token_table, [](const token_info& row) { return &row == &token_table[row.token]; }));

// Accepts any value. A negative token becomes a huge size_t, so the one comparison catches both
// ends, and whatever lies outside the table gets the driver-internal row, with no flags.
const token_info& info_of(int16_t token) {
  return token_table[size_t(token) < std::size(token_table) ? token : STATE_VAR_DRIVER_INTERNAL];
}

std::string subscript(int index) { return '[' + std::to_string(index) + ']'; }

// Both ends are inclusive: 2 and 4 give [2..4].
std::string subscript(int first, int last) { return '[' + std::to_string(first) + ".." + std::to_string(last) + ']'; }

// Gives the part of the name after that of the kind. Arguments that the form has no use for are
// ignored, whatever they hold.
std::string arguments_text(argument_form form, const state_tokens& tokens) {
  // The binding has to name all four tokens; the kind is not used, since the caller has already
  // printed it.
  const auto [kind, first, second, third] = tokens;
  switch (form) {
    case argument_form::none: break;
    case argument_form::index: return subscript(first);
    case argument_form::two_indices: return subscript(first) + subscript(second);
    // The second argument is a count, hence the -1: first 2 and count 3 give [2..4]. A count of
    // one still prints as a range, [2..2].
    case argument_form::range: return subscript(first, first + second - 1);
    // For first 0 and second STATE_VAR_TEXGEN_EYE_S this gives [0].eye.s.
    case argument_form::index_modifier: return subscript(first) + '.' + info_of(second).name;
    case argument_form::index_color: return subscript(first) + ".color";
    case argument_form::index_plane: return subscript(first) + ".plane";
    case argument_form::scene_color: return first ? "back.scenecolor" : "front.scenecolor";
    case argument_form::matrix:
    case argument_form::indexed_matrix: {
      // The condition is the whole of the || expression. With index 0, a texture matrix gives
      // matrix.texture[0].row and so on, but the modelview-projection matrix just matrix.mvp.row.
      const std::string which = first || form == argument_form::indexed_matrix ? subscript(first) + '.' : "";
      // A single row prints as row[2], and several as row[0..3].
      return which + "row" + (second == third ? subscript(second) : subscript(second, third));
    }
  }
  // Reached by the form none, whose name is complete without arguments, as in state.fog.color.
  return {};
}

}  // namespace

// Only the kind matters: the flags are the same for every index, row or modifier.
uint32_t make_state_flags(const state_tokens& tokens) {
  // Modifiers and larger values are reported here. A negative kind is not, but gets zero as well,
  // through the row that info_of falls back to. STATE_VAR_DRIVER_INTERNAL itself is accepted and
  // has no flags.
  if (tokens[0] > STATE_VAR_DRIVER_INTERNAL) {
    report_implementation_problem("unexpected state[0] in make_state_flags()");
    return 0;
  }
  return info_of(tokens[0]).flags;
}

// The text is not a unique key: environment parameter 3 is state.env[3] for vertex and fragment
// programs alike. Compare the tokens to tell entries apart.
std::string program_state_string(const state_tokens& tokens) {
  // May come before the check below, because info_of copes with any token.
  const token_info& kind = info_of(tokens[0]);
  std::string text = std::string("state.") + kind.name;
  // Driver-internal references are never named, and the modifiers are not kinds.
  if (tokens[0] < STATE_VAR_NONE || tokens[0] >= STATE_VAR_DRIVER_INTERNAL) {
    report_implementation_problem("Invalid state in _vorl_program_state_string: %d", tokens[0]);
    // The name without arguments, since the other tokens have no known meaning here: state.ambient
    // for a modifier, state.driverState for a negative kind.
    return text;
  }
  return text + arguments_text(kind.form, tokens);
}

}  // namespace brelind
