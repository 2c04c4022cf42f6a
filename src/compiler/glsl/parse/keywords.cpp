/*
 * Decides whether a word in the shader being parsed is a keyword, a reserved word or an ordinary
 * name. A constant table gives groups of words a token, one version history for desktop GLSL and
 * one for GLSL ES, and an optional test on the parse state. The first classification turns the
 * table into a hash index of single words, which later calls only read. A call picks the history
 * for the shader's language, compares it with the effective version, and lets the test make the
 * word a keyword where the version alone does not.
 */
#include "compiler/glsl/parse/keywords.h"

#include <climits>
#include <unordered_map>

#include "compiler/glsl/parse/grammar.h"
#include "compiler/glsl/parse/parse_state.h"

namespace brelind {
namespace {

// Larger than any real version, so a `>=` against it fails and the change it stands for does not
// take place.
constexpr unsigned never = UINT_MAX;

// The versions from which a word is reserved and a keyword. Once both are reached, the later one holds.
struct word_history {
  unsigned reserved_from, keyword_from;
};

// These three hold whatever the version: `keyword` starts at 0 with no later reservation to end
// it, `reserved` has no keyword version, and `name` has neither. A row's test can still turn the
// last two into a keyword.
constexpr word_history keyword{never, 0}, reserved{0, never}, name{never, never};
constexpr word_history keyword_from(unsigned version) { return {never, version}; }
constexpr word_history reserved_from(unsigned version) { return {version, never}; }
// Version 0 is reached from the start: "switch" with reserved_until(130) is reserved at 120 and a
// keyword at 130.
constexpr word_history reserved_until(unsigned version) { return {0, version}; }
// Passes through three stages: reserved_between(300, 320) gives a name at 100, a reserved word at
// 300 and 310, and a keyword at 320. The keyword version has to be the larger one; with the two
// swapped, the word would end as reserved.
constexpr word_history reserved_between(unsigned first, unsigned keyword_version) { return {first, keyword_version}; }
// The opposite course: "varying" with keyword_until(420) is a keyword at 410 and falls back to
// reserved at 420.
constexpr word_history keyword_until(unsigned version) { return {version, 0}; }

// Makes a word a keyword whatever the version.
using word_test = bool (*)(const glsl_parse_state&);
using flags = glsl_extension_flags;

// The flags are template arguments, so each combination is a plain function whose address fits a
// word_test in the constant table.
template <glsl_extension_flag... Flags>
bool any_enabled(const glsl_parse_state& state) {
  return ((state.*Flags) || ...);
}

// GL_EXT_gpu_shader4 brings the samplers of those kinds of texture that the driver has.
template <gl_extension... Needed>
bool shader4(const glsl_parse_state& state) {
  // An empty `Needed` folds to true, so `shader4<>` asks for the extension alone. `shader4<arrays,
  // integers>`, used for "isampler1DArray", also needs the driver to have both texture extensions,
  // whether or not the shader has enabled those.
  return state.EXT_gpu_shader4_enable && (state.ext_flags[Needed] && ...);
}

// Combines two tests at compile time, because a word_test is a bare function pointer and could not
// carry the pair with it.
template <word_test First, word_test Second>
bool either(const glsl_parse_state& state) {
  return First(state) || Second(state);
}

constexpr gl_extension arrays = gl_extension::EXT_texture_array, integers = gl_extension::EXT_texture_integer,
                       buffers = gl_extension::EXT_texture_buffer_object,
                       rectangles = gl_extension::ARB_texture_rectangle;

// Keeps "attribute" and "varying" as keywords where their history has already made them reserved,
// such as desktop 4.20.
constexpr word_test compat = [](const glsl_parse_state& state) { return state.compat_profile; };
// For "row_major", whose ES history is `name`. Tests are consulted in both languages, so `!is_es`
// is what keeps the word an ordinary name in ES shaders that have uniform buffers.
constexpr word_test desktop_blocks = [](const glsl_parse_state& state) {
  return !state.is_es && state.has_uniform_buffers();
};
constexpr word_test tessellation = [](const glsl_parse_state& state) { return state.has_tessellation_shader(); };
constexpr word_test int64 = [](const glsl_parse_state& state) { return state.has_int64(); };
constexpr word_test fp64 = any_enabled<&flags::ARB_gpu_shader_fp64_enable>;
constexpr word_test images =
    any_enabled<&flags::ARB_shader_image_load_store_enable, &flags::EXT_shader_image_load_store_enable>;
constexpr word_test storage_buffers = any_enabled<&flags::ARB_shader_storage_buffer_object_enable>;
// Narrower than `memory`: GL_EXT_shader_image_load_store alone brings "coherent", "restrict" and
// "volatile", but leaves "readonly" and "writeonly" to their version history.
constexpr word_test access = either<any_enabled<&flags::ARB_shader_image_load_store_enable>, storage_buffers>;
constexpr word_test memory = either<images, storage_buffers>;
constexpr word_test multisample = any_enabled<&flags::ARB_texture_multisample_enable>;
// Shared by the sampler and image words for buffer textures, so both kinds appear together;
// es_cube_arrays does the same for cube map arrays.
constexpr word_test es_buffers = any_enabled<&flags::OES_texture_buffer_enable, &flags::EXT_texture_buffer_enable>;
constexpr word_test es_cube_arrays =
    any_enabled<&flags::OES_texture_cube_map_array_enable, &flags::EXT_texture_cube_map_array_enable>;
// Makes "layout" itself a keyword below desktop 1.40 and ES 3.00. An extension that brings layout
// qualifiers to such shaders has to be in this list, or "layout" stays an ordinary name when that
// extension is the only one enabled.
constexpr word_test layouts =
    any_enabled<&flags::ARB_bindless_texture_enable, &flags::ARB_compute_shader_enable,
                &flags::ARB_conservative_depth_enable, &flags::ARB_explicit_attrib_location_enable,
                &flags::ARB_explicit_uniform_location_enable, &flags::ARB_fragment_coord_conventions_enable,
                &flags::ARB_post_depth_coverage_enable, &flags::ARB_separate_shader_objects_enable,
                &flags::ARB_shading_language_420pack_enable, &flags::ARB_tessellation_shader_enable,
                &flags::ARB_uniform_buffer_object_enable, &flags::KHR_blend_equation_advanced_enable,
                &flags::AMD_conservative_depth_enable, &flags::EXT_conservative_depth_enable,
                &flags::EXT_separate_shader_objects_enable, &flags::EXT_shader_framebuffer_fetch_non_coherent_enable,
                &flags::OVR_multiview_enable>;

// Words that share a token, both histories and the test. The default histories make a word a
// keyword in every version, which is why rows such as "break" give just a token. A word that
// differs in one field needs a row of its own.
struct word_row {
  std::string_view words;  // separated by blanks
  int token;
  word_history desktop = keyword, es = keyword;
  // Null when the version alone decides. A test can lift a reserved word or a name to a keyword,
  // but cannot take a keyword away.
  word_test alternative = nullptr;
};

// Marks the rows whose words get a glsl_type in the index; for the others, "void" among them, the
// pointer stays null.
constexpr int type = TOKEN_BASIC_TYPE_TOK;

// A word belongs in one row, since a repeated one would take its data from the later row. Where a
// literal is split over lines, the pieces need a blank at the join, or two words fuse into one.
// The rows with TOKEN_ERROR_TOK have neither a keyword version nor a test, so that token is never
// handed out.
constexpr word_row rows[] = {
    // Statements.
    {"break", TOKEN_BREAK},
    {"continue", TOKEN_CONTINUE},
    {"do", TOKEN_DO},
    {"while", TOKEN_WHILE},
    {"else", TOKEN_ELSE},
    {"for", TOKEN_FOR},
    {"if", TOKEN_IF},
    {"discard", TOKEN_DISCARD},
    {"return", TOKEN_RETURN},
    {"struct", TOKEN_STRUCT},
    {"true false", TOKEN_BOOLCONSTANT},
    {"switch", TOKEN_SWITCH, reserved_until(130), reserved_until(300)},
    {"default", TOKEN_DEFAULT, reserved_until(130), reserved_until(300)},
    {"case", TOKEN_CASE, keyword_from(130), keyword_from(300)},
    {"demote", TOKEN_DEMOTE, name, name, any_enabled<&flags::EXT_demote_to_helper_invocation_enable>},

    // Qualifiers.
    {"const", TOKEN_CONST_TOK},
    {"in", TOKEN_IN_TOK},
    {"out", TOKEN_OUT_TOK},
    {"inout", TOKEN_INOUT_TOK},
    {"uniform", TOKEN_UNIFORM},
    {"attribute", TOKEN_ATTRIBUTE, keyword_until(420), keyword_until(300), compat},
    {"varying", TOKEN_VARYING, keyword_until(420), keyword_until(300), compat},
    {"buffer", TOKEN_BUFFER, keyword_from(430), keyword_from(310), storage_buffers},
    {"centroid", TOKEN_CENTROID, keyword_from(120), keyword_from(300), shader4<>},
    {"invariant", TOKEN_INVARIANT, keyword_from(120), keyword},
    {"flat", TOKEN_FLAT, keyword_from(130), reserved_until(300), shader4<>},
    {"smooth", TOKEN_SMOOTH, keyword_from(130), keyword_from(300)},
    {"noperspective", TOKEN_NOPERSPECTIVE, keyword_from(130), reserved_from(300),
     any_enabled<&flags::EXT_gpu_shader4_enable, &flags::NV_shader_noperspective_interpolation_enable>},
    {"patch", TOKEN_PATCH, keyword_from(400), reserved_between(300, 320), tessellation},
    {"precise", TOKEN_PRECISE, keyword_from(400), reserved_between(310, 320),
     any_enabled<&flags::ARB_gpu_shader5_enable, &flags::OES_gpu_shader5_enable, &flags::EXT_gpu_shader5_enable>},
    {"sample", TOKEN_SAMPLE, keyword_from(400), reserved_between(300, 320),
     any_enabled<&flags::ARB_gpu_shader5_enable, &flags::OES_shader_multisample_interpolation_enable>},
    {"shared", TOKEN_SHARED, keyword_from(430), keyword_from(310), any_enabled<&flags::ARB_compute_shader_enable>},
    {"subroutine", TOKEN_SUBROUTINE, keyword_from(400), reserved_from(300),
     any_enabled<&flags::ARB_shader_subroutine_enable>},
    {"layout", TOKEN_LAYOUT_TOK, keyword_from(140), keyword_from(300), layouts},
    {"packed", TOKEN_PACKED_TOK, reserved_until(140), reserved_until(300),
     any_enabled<&flags::ARB_uniform_buffer_object_enable>},
    {"row_major", TOKEN_ROW_MAJOR, reserved_between(130, 140), name, desktop_blocks},
    {"lowp", TOKEN_LOWP, reserved_between(120, 130), keyword},
    {"mediump", TOKEN_MEDIUMP, reserved_between(120, 130), keyword},
    {"highp", TOKEN_HIGHP, reserved_between(120, 130), keyword},
    {"precision", TOKEN_PRECISION, reserved_between(120, 130), keyword},
    {"coherent", TOKEN_COHERENT, keyword_from(420), reserved_between(300, 310), memory},
    {"restrict", TOKEN_RESTRICT, keyword_from(420), reserved_between(300, 310), memory},
    {"volatile", TOKEN_VOLATILE, reserved_until(420), reserved_until(310), memory},
    {"readonly", TOKEN_READONLY, keyword_from(420), reserved_between(300, 310), access},
    {"writeonly", TOKEN_WRITEONLY, keyword_from(420), reserved_between(300, 310), access},

    // Numbers.
    {"void", TOKEN_VOID_TOK},
    {"unsigned", TOKEN_UNSIGNED, reserved, reserved, shader4<>},
    {"bool float int bvec2 bvec3 bvec4 ivec2 ivec3 ivec4 vec2 vec3 vec4 mat2 mat3 mat4", type},
    {"uint", type, keyword_from(130), keyword_from(300)},
    {"uvec2 uvec3 uvec4", type, keyword_from(130), keyword_from(300), shader4<>},
    {"mat2x2 mat2x3 mat2x4 mat3x2 mat3x3 mat3x4 mat4x2 mat4x3 mat4x4", type, keyword_from(120), keyword_from(300)},
    // Every version before 4.00 reserves "double" with the other double-precision words.
    {"double dvec2 dvec3 dvec4 dmat2 dmat3 dmat4 dmat2x2 dmat2x3 dmat2x4 dmat3x2 dmat3x3 dmat3x4 dmat4x2 dmat4x3 "
     "dmat4x4",
     type, reserved_until(400), reserved, fp64},
    {"int64_t i64vec2 i64vec3 i64vec4 uint64_t u64vec2 u64vec3 u64vec4", type, name, name, int64},
    {"float16_t f16vec2 f16vec3 f16vec4 f16mat2 f16mat3 f16mat4 f16mat2x2 f16mat2x3 f16mat2x4 f16mat3x2 f16mat3x3 "
     "f16mat3x4 f16mat4x2 f16mat4x3 f16mat4x4",
     type, name, name, any_enabled<&flags::AMD_gpu_shader_half_float_enable>},

    // Samplers.
    {"sampler2D sampler3D samplerCube sampler2DShadow", type},
    {"samplerCubeShadow", type, keyword_from(130), keyword_from(300), shader4<>},
    {"sampler1D sampler1DShadow", type, keyword, keyword_until(300)},
    {"sampler1DArray sampler1DArrayShadow", type, keyword_from(130), reserved_from(300), shader4<arrays>},
    {"sampler2DArray sampler2DArrayShadow", type, keyword_from(130), keyword_from(300), shader4<arrays>},
    {"isampler1D usampler1D", type, keyword_from(130), reserved_from(300), shader4<integers>},
    {"isampler2D isampler3D isamplerCube usampler2D usampler3D usamplerCube", type, keyword_from(130),
     keyword_from(300), shader4<integers>},
    {"isampler1DArray usampler1DArray", type, keyword_from(130), reserved_from(300), shader4<arrays, integers>},
    {"isampler2DArray usampler2DArray", type, keyword_from(130), keyword_from(300), shader4<arrays, integers>},
    {"sampler2DMS isampler2DMS usampler2DMS", type, keyword_from(150), reserved_between(300, 310), multisample},
    {"sampler2DMSArray isampler2DMSArray usampler2DMSArray", type, keyword_from(150), reserved_between(300, 320),
     either<multisample, any_enabled<&flags::OES_texture_storage_multisample_2d_array_enable>>},
    {"samplerCubeArray isamplerCubeArray usamplerCubeArray samplerCubeArrayShadow", type, keyword_from(400),
     reserved_between(310, 320), either<es_cube_arrays, any_enabled<&flags::ARB_texture_cube_map_array_enable>>},
    {"samplerBuffer", type, reserved_between(130, 140), reserved_between(300, 320),
     either<es_buffers, shader4<buffers>>},
    {"isamplerBuffer usamplerBuffer", type, keyword_from(140), reserved_between(300, 320),
     either<es_buffers, shader4<buffers, integers>>},
    {"sampler2DRect sampler2DRectShadow", type, reserved_until(140), reserved,
     any_enabled<&flags::ARB_texture_rectangle_enable>},
    {"isampler2DRect usampler2DRect", type, keyword_from(140), reserved_from(300), shader4<integers, rectangles>},
    {"samplerExternalOES", type, name, name,
     any_enabled<&flags::OES_EGL_image_external_enable, &flags::OES_EGL_image_external_essl3_enable>},

    // Images and counters.
    {"image1D image2DRect image1DArray image2DMS image2DMSArray iimage1D iimage2DRect iimage1DArray iimage2DMS "
     "iimage2DMSArray uimage1D uimage2DRect uimage1DArray uimage2DMS uimage2DMSArray",
     type, reserved_between(130, 420), reserved_from(300), images},
    {"image2D image3D imageCube image2DArray iimage2D iimage3D iimageCube iimage2DArray uimage2D uimage3D uimageCube "
     "uimage2DArray",
     type, reserved_between(130, 420), reserved_between(300, 310), images},
    {"imageBuffer iimageBuffer uimageBuffer", type, reserved_between(130, 420), reserved_between(300, 320),
     either<images, es_buffers>},
    {"imageCubeArray iimageCubeArray uimageCubeArray", type, reserved_between(130, 420), reserved_between(300, 320),
     either<images, es_cube_arrays>},
    {"image1DShadow", TOKEN_IMAGE1DSHADOW, reserved_between(130, 420), name},
    {"image2DShadow", TOKEN_IMAGE2DSHADOW, reserved_between(130, 420), name},
    {"image1DArrayShadow", TOKEN_IMAGE1DARRAYSHADOW, reserved_between(130, 420), name},
    {"image2DArrayShadow", TOKEN_IMAGE2DARRAYSHADOW, reserved_between(130, 420), name},
    {"atomic_uint", type, keyword_from(420), reserved_between(300, 310),
     any_enabled<&flags::ARB_shader_atomic_counters_enable>},

    // Never keywords.
    {"asm class union enum typedef template this goto inline noinline public static extern external interface long "
     "short half fixed input output hvec2 hvec3 hvec4 fvec2 fvec3 fvec4 sampler3DRect sizeof cast namespace using",
     TOKEN_ERROR_TOK, reserved, reserved},
    {"common partition active filter", TOKEN_ERROR_TOK, reserved_from(130), reserved_from(300)},
    {"superp", TOKEN_ERROR_TOK, reserved_from(130), reserved},
    {"resource", TOKEN_ERROR_TOK, reserved_from(420), reserved_from(300)},
};

// "mat3x3" is another spelling of "mat3".
const glsl_type* type_named(std::string_view word) {
  const size_t last = word.size() - 1;
  // In "dmat4x4" `last` is 6: word[5] is 'x' and word[4] equals word[6], so the first five
  // characters, "dmat4", are looked up. "mat2x3" differs in its digits and is looked up as it
  // stands. The shortest type word has three letters, so the indices stay within the word.
  const bool square = word[last - 1] == 'x' && word[last - 2] == word[last];
  return glsl_builtin_type_named(square ? word.substr(0, last - 1) : word);
}

// The type is resolved once, while the index is built, so classifying a word needs no search by
// type name.
struct word_entry {
  const word_row* row;
  const glsl_type* type;
};

// The keys are views into the literals of `rows` and the entries point at its elements. Both have
// static storage, so the index may outlive this call.
std::unordered_map<std::string_view, word_entry> index_words() {
  std::unordered_map<std::string_view, word_entry> index;
  for (const word_row& row : rows) {
    for (size_t start = 0; start < row.words.size();) {
      // For "true false" the first pass takes 4 characters and moves on to 5. The second finds no
      // blank, so the count is huge and substr cuts it at the end; `start` becomes 11, past the
      // size of 10, and the loop ends. Words need exactly one blank between them, as a second
      // would yield an empty word.
      const std::string_view word = row.words.substr(start, row.words.find(' ', start) - start);
      index[word] = {&row, row.token == type ? type_named(word) : nullptr};
      start += word.size() + 1;
    }
  }
  return index;
}

}  // namespace

// Token and type are filled in for a keyword alone. The state is read afresh on each call, so the
// answer for a word can change once an extension is enabled.
glsl_word glsl_classify_word(std::string_view word, const glsl_parse_state& state) {
  // Never destroyed: another thread may still compile while the process exits.
  static const auto& index = *new auto(index_words());
  // A function-local static is initialised once even when threads race to it, and lookups leave
  // the index unchanged, so they need no lock.
  const auto found = index.find(word);
  if (found == index.end()) return {};

  const word_row& row = *found->second.row;
  const word_history history = state.is_es ? row.es : row.desktop;
  const bool is_reserved = state.effective_version() >= history.reserved_from;
  // When both versions are reached, the larger wins. Desktop "attribute" at 420 has reserved_from
  // 420 above keyword_from 0, so the version makes it reserved; "switch" at 130 has 0 and 130 and
  // is a keyword.
  const bool is_keyword = state.effective_version() >= history.keyword_from &&
                          !(is_reserved && history.reserved_from > history.keyword_from);
  // "patch" is an ordinary name in desktop 3.30, yet becomes a keyword there when
  // has_tessellation_shader() holds.
  if (is_keyword || (row.alternative && row.alternative(state)))
    return {glsl_word::keyword, row.token, found->second.type};
  return {is_reserved ? glsl_word::reserved : glsl_word::name};
}

}  // namespace brelind
