/*
 * Turns the identifiers inside `layout(...)` into flags and fields of an ast_type_qualifier, one
 * item at a time. The two parser actions at the end, for a bare name and for `name = value`, wrap
 * a record in a layout_item and let it look for the name. The record's flags double as the sign of
 * success, so it has to come in without flags, and one still empty at the end becomes an error and
 * a null result. Values are stored as unevaluated expressions. Many checks report an error but
 * keep the match, so that parsing goes on.
 */
#include <strings.h>

#include <cstring>

#include "compiler/glsl/parse/parser.h"

namespace brelind {
namespace {

using enum qualifier;

// One spelling of an image format. Sizes share their pipe_format with typed names, as size1x32
// does with r32i, so `base_type` is what tells the two apart.
struct image_format_row {
  const char* name;
  pipe_format format;
  glsl_base_type base_type;  // void: the sizes of GL_EXT_shader_image_load_store, which suit any type
  bool in_es31 = false;      // the other typed formats, but not the sizes, come with GL_NV_image_formats there
};

constexpr image_format_row image_formats[] = {
    {"rgba32f", PIPE_FORMAT_R32G32B32A32_FLOAT, GLSL_TYPE_FLOAT, true},
    {"rgba16f", PIPE_FORMAT_R16G16B16A16_FLOAT, GLSL_TYPE_FLOAT, true},
    {"rg32f", PIPE_FORMAT_R32G32_FLOAT, GLSL_TYPE_FLOAT},
    {"rg16f", PIPE_FORMAT_R16G16_FLOAT, GLSL_TYPE_FLOAT},
    {"r11f_g11f_b10f", PIPE_FORMAT_R11G11B10_FLOAT, GLSL_TYPE_FLOAT},
    {"r32f", PIPE_FORMAT_R32_FLOAT, GLSL_TYPE_FLOAT, true},
    {"r16f", PIPE_FORMAT_R16_FLOAT, GLSL_TYPE_FLOAT},
    {"rgba32ui", PIPE_FORMAT_R32G32B32A32_UINT, GLSL_TYPE_UINT, true},
    {"rgba16ui", PIPE_FORMAT_R16G16B16A16_UINT, GLSL_TYPE_UINT, true},
    {"rgb10_a2ui", PIPE_FORMAT_R10G10B10A2_UINT, GLSL_TYPE_UINT},
    {"rgba8ui", PIPE_FORMAT_R8G8B8A8_UINT, GLSL_TYPE_UINT, true},
    {"rg32ui", PIPE_FORMAT_R32G32_UINT, GLSL_TYPE_UINT},
    {"rg16ui", PIPE_FORMAT_R16G16_UINT, GLSL_TYPE_UINT},
    {"rg8ui", PIPE_FORMAT_R8G8_UINT, GLSL_TYPE_UINT},
    {"r32ui", PIPE_FORMAT_R32_UINT, GLSL_TYPE_UINT, true},
    {"r16ui", PIPE_FORMAT_R16_UINT, GLSL_TYPE_UINT},
    {"r8ui", PIPE_FORMAT_R8_UINT, GLSL_TYPE_UINT},
    {"rgba32i", PIPE_FORMAT_R32G32B32A32_SINT, GLSL_TYPE_INT, true},
    {"rgba16i", PIPE_FORMAT_R16G16B16A16_SINT, GLSL_TYPE_INT, true},
    {"rgba8i", PIPE_FORMAT_R8G8B8A8_SINT, GLSL_TYPE_INT, true},
    {"rg32i", PIPE_FORMAT_R32G32_SINT, GLSL_TYPE_INT},
    {"rg16i", PIPE_FORMAT_R16G16_SINT, GLSL_TYPE_INT},
    {"rg8i", PIPE_FORMAT_R8G8_SINT, GLSL_TYPE_INT},
    {"r32i", PIPE_FORMAT_R32_SINT, GLSL_TYPE_INT, true},
    {"r16i", PIPE_FORMAT_R16_SINT, GLSL_TYPE_INT},
    {"r8i", PIPE_FORMAT_R8_SINT, GLSL_TYPE_INT},
    {"rgba16", PIPE_FORMAT_R16G16B16A16_UNORM, GLSL_TYPE_FLOAT},
    {"rgb10_a2", PIPE_FORMAT_R10G10B10A2_UNORM, GLSL_TYPE_FLOAT},
    {"rgba8", PIPE_FORMAT_R8G8B8A8_UNORM, GLSL_TYPE_FLOAT, true},
    {"rg16", PIPE_FORMAT_R16G16_UNORM, GLSL_TYPE_FLOAT},
    {"rg8", PIPE_FORMAT_R8G8_UNORM, GLSL_TYPE_FLOAT},
    {"r16", PIPE_FORMAT_R16_UNORM, GLSL_TYPE_FLOAT},
    {"r8", PIPE_FORMAT_R8_UNORM, GLSL_TYPE_FLOAT},
    {"rgba16_snorm", PIPE_FORMAT_R16G16B16A16_SNORM, GLSL_TYPE_FLOAT},
    {"rgba8_snorm", PIPE_FORMAT_R8G8B8A8_SNORM, GLSL_TYPE_FLOAT, true},
    {"rg16_snorm", PIPE_FORMAT_R16G16_SNORM, GLSL_TYPE_FLOAT},
    {"rg8_snorm", PIPE_FORMAT_R8G8_SNORM, GLSL_TYPE_FLOAT},
    {"r16_snorm", PIPE_FORMAT_R16_SNORM, GLSL_TYPE_FLOAT},
    {"r8_snorm", PIPE_FORMAT_R8_SNORM, GLSL_TYPE_FLOAT},
    {"size1x8", PIPE_FORMAT_R8_SINT, GLSL_TYPE_VOID},
    {"size1x16", PIPE_FORMAT_R16_SINT, GLSL_TYPE_VOID},
    {"size1x32", PIPE_FORMAT_R32_SINT, GLSL_TYPE_VOID},
    {"size2x32", PIPE_FORMAT_R32G32_SINT, GLSL_TYPE_VOID},
    {"size4x32", PIPE_FORMAT_R32G32B32A32_SINT, GLSL_TYPE_VOID},
};

// In the order of gl_advanced_blend_mode.
constexpr const char* blend_names[] = {
    "blend_support_multiply",       "blend_support_screen",    "blend_support_overlay",
    "blend_support_darken",         "blend_support_lighten",   "blend_support_colordodge",
    "blend_support_colorburn",      "blend_support_hardlight", "blend_support_softlight",
    "blend_support_difference",     "blend_support_exclusion", "blend_support_hsl_hue",
    "blend_support_hsl_saturation", "blend_support_hsl_color", "blend_support_hsl_luminosity"};

// Fills the record for one item of a layout list. An item that sets no flag is not recognised.
class layout_item {
 public:
  // Keeps references and the bare name pointer, not copies, so the item must not outlive the call
  // that creates it.
  layout_item(glsl_parse_state& state, const glsl_location& at, const char* name, ast_type_qualifier& result)
      : state_(state), at_(at), name_(name), result_(result) {}

  void recognise();
  // False when the parse cannot go on.
  bool recognise_with_value(const glsl_location& value_at, ast_expression* value);
  ast_type_qualifier* checked_result() const;

 private:
  // Desktop GLSL ignores case here.
  bool is(const char* candidate) const {
    // `RGBA8` therefore names a format in desktop GLSL but is unrecognised in ES.
    return (state_.is_es ? strcmp(name_, candidate) : strcasecmp(name_, candidate)) == 0;
  }

  // The result says whether the record holds a flag, not whether this name matched. The two agree
  // because recognise() runs a group only while the record has no flags, and the if/else chains
  // move on only after a miss.
  bool match_flag(std::initializer_list<std::pair<const char*, qualifier>> names) {
    for (const auto& [name, flag] : names)
      if (is(name)) result_.set(flag);
    return bool(result_.flags);
  }

  // Works like match_flag, but also stores the value that goes with the name. type_identity_t
  // keeps the list out of template deduction: T comes from the field, and the constants in the
  // braces convert to it.
  template <typename T>
  bool match_value(qualifier flag, T& field,
                   std::initializer_list<std::pair<const char*, std::type_identity_t<T>>> names) {
    for (const auto& [name, value] : names) {
      if (!is(name)) continue;
      result_.set(flag);
      field = value;
    }
    return bool(result_.flags);
  }

  // A message may name the identifier with "%s".
  bool require(bool condition, const char* message, const glsl_location* at = nullptr) const {
    // `name_` is passed whatever the message; one without "%s" leaves the argument unused.
    // Returning the condition lets a caller choose between giving up the match and merely
    // reporting.
    if (!condition) glsl_error(at ? *at : at_, state_, message, name_);
    return condition;
  }
  void warn_if(bool condition, const char* message) const {
    if (condition) glsl_warning(at_, state_, message, name_);
  }
  bool in_fragment_shader() const { return state_.stage == VORL_SHADER_FRAGMENT; }

  void fragment_variable_layouts();
  void block_layouts();
  void primitives();
  void image_format();
  void fragment_input_layouts();
  void interlocks();
  void blend_modes();
  void compute_layouts();
  void extension_layouts();
  void variable_value(const glsl_location& value_at, ast_expression* value);
  bool stage_value(const glsl_location& value_at, ast_expression* value);

  glsl_parse_state& state_;
  const glsl_location& at_;
  const char* name_;
  // Not owned: checked_result() returns the address of this record, which the caller supplied.
  ast_type_qualifier& result_;
};

// These names are looked for only once a version or an extension allows them. Otherwise no flag is
// set and the name ends as unrecognised, without a message about the missing extension.
void layout_item::fragment_variable_layouts() {
  if ((state_.ARB_fragment_coord_conventions_enable || state_.is_version(150, 0)) &&
      match_flag({{"origin_upper_left", origin_upper_left}, {"pixel_center_integer", pixel_center_integer}}))
    return warn_if(state_.ARB_fragment_coord_conventions_warn,
                   "GL_ARB_fragment_coord_conventions layout identifier `%s' used");

  // is_version() takes the desktop minimum and then the ES one, with 0 for a language in which no
  // version suffices. ES shaders therefore get the depth layouts through an extension alone.
  const bool conservative_depth = state_.AMD_conservative_depth_enable || state_.ARB_conservative_depth_enable ||
                                  state_.EXT_conservative_depth_enable || state_.is_version(420, 0);
  if (conservative_depth && match_value(depth_type, result_.depth_type,
                                        {{"depth_any", FRAG_DEPTH_LAYOUT_ANY},
                                         {"depth_greater", FRAG_DEPTH_LAYOUT_GREATER},
                                         {"depth_less", FRAG_DEPTH_LAYOUT_LESS},
                                         {"depth_unchanged", FRAG_DEPTH_LAYOUT_UNCHANGED}})) {
    // Three separate tests, since a shader may have set more than one of these extensions to warn
    // and then gets a warning for each.
    warn_if(state_.AMD_conservative_depth_warn, "GL_AMD_conservative_depth layout qualifier `%s' is used");
    warn_if(state_.ARB_conservative_depth_warn, "GL_ARB_conservative_depth layout qualifier `%s' is used");
    warn_if(state_.EXT_conservative_depth_warn, "GL_EXT_conservative_depth layout qualifier `%s' is used");
  }
}

// Uniform buffers are required before matching, so without them "std140" or "shared" passes on to
// the later groups and is finally reported as unrecognised.
void layout_item::block_layouts() {
  if (state_.has_uniform_buffers() && match_flag({{"std140", std140},
                                                  {"shared", shared},
                                                  {"std430", std430},
                                                  {"column_major", column_major},
                                                  {"row_major", row_major},
                                                  {"packed", packed}}))
    warn_if(state_.ARB_uniform_buffer_object_warn,
            "#version 140 / GL_ARB_uniform_buffer_object layout qualifier `%s' is used");
}

// Matches first and checks support afterwards, unlike the groups above. The flag stays set when
// the check fails, so the shader gets the specific message without a second one about an
// unrecognised identifier. With geometry shaders but no tessellation, "quads" is recorded as
// GL_QUADS and reported once.
void layout_item::primitives() {
  const bool tessellation = state_.has_tessellation_shader();
  // Either feature is enough for these names; the tests that follow ask for tessellation alone.
  if (match_value(prim_type, result_.prim_type,
                  {{"points", GL_POINTS},
                   {"lines", GL_LINES},
                   {"lines_adjacency", GL_LINES_ADJACENCY},
                   {"line_strip", GL_LINE_STRIP},
                   {"triangles", GL_TRIANGLES},
                   {"triangles_adjacency", GL_TRIANGLES_ADJACENCY},
                   {"triangle_strip", GL_TRIANGLE_STRIP}}))
    require(tessellation || state_.has_geometry_shader(), "#version 150 layout qualifier `%s' used");
  else if (match_value(prim_type, result_.prim_type, {{"quads", GL_QUADS}, {"isolines", GL_ISOLINES}}))
    require(tessellation, "primitive mode qualifier `%s' requires GLSL 4.00 or ARB_tessellation_shader");
  else if (match_value(vertex_spacing, result_.vertex_spacing,
                       {{"equal_spacing", TESS_SPACING_EQUAL},
                        {"fractional_odd_spacing", TESS_SPACING_FRACTIONAL_ODD},
                        {"fractional_even_spacing", TESS_SPACING_FRACTIONAL_EVEN}}))
    require(tessellation, "vertex spacing qualifier `%s' requires GLSL 4.00 or ARB_tessellation_shader");
  else if (match_value(ordering, result_.ordering, {{"cw", GL_CW}, {"ccw", GL_CCW}}))
    require(tessellation, "ordering qualifier `%s' requires GLSL 4.00 or ARB_tessellation_shader");
  else if (match_flag({{"point_mode", point_mode}}))
    require(tessellation, "qualifier `point_mode' requires GLSL 4.00 or ARB_tessellation_shader");
}

// Sets the flag, the format and its base type together or leaves the record untouched. A format
// that the shader's language does not offer gets no message of its own here.
void layout_item::image_format() {
  const auto row = std::ranges::find_if(image_formats, [&](const image_format_row& format) { return is(format.name); });
  if (row == std::end(image_formats)) return;
  const bool is_size = row->base_type == GLSL_TYPE_VOID;
  const bool provided = is_size ? state_.EXT_shader_image_load_store_enable
                                : state_.ARB_shader_image_load_store_enable || state_.is_version(420, 310);
  const bool nv_format = !is_size && !row->in_es31;
  // The image feature must be there, and then the format within it. In ES 3.10 "rgba8" passes with
  // a minimum of 310, whereas "rg32f" has 0, fails the version test and needs GL_NV_image_formats.
  // "size1x32" also has 0 and is not an nv_format, so ES refuses it even with
  // GL_EXT_shader_image_load_store enabled.
  if (!provided || !(state_.is_version(130, row->in_es31 ? 310 : 0) || (nv_format && state_.NV_image_formats_enable)))
    return;
  result_.set(explicit_image_format);
  result_.image_format = row->format;
  result_.image_base_type = row->base_type;
}

// A wrong stage is reported but does not undo a match. For the two coverage names the flag hangs
// on an extension, which is why they use is() and set it by hand; without the extension the record
// stays empty.
void layout_item::fragment_input_layouts() {
  if (match_flag({{"early_fragment_tests", early_fragment_tests}})) {
    require(in_fragment_shader(), "early_fragment_tests layout qualifier only valid in fragment shaders");
  } else if (is("inner_coverage")) {
    require(in_fragment_shader(), "inner_coverage layout qualifier only valid in fragment shaders");
    if (require(state_.INTEL_conservative_rasterization_enable,
                "inner_coverage layout qualifier present, but the INTEL_conservative_rasterization extension is not "
                "enabled."))
      result_.set(inner_coverage);
  } else if (is("post_depth_coverage")) {
    require(in_fragment_shader(), "post_depth_coverage layout qualifier only valid in fragment shaders");
    // Either extension will do here, while inner_coverage accepts INTEL_conservative_rasterization
    // alone.
    if (require(state_.ARB_post_depth_coverage_enable || state_.INTEL_conservative_rasterization_enable,
                "post_depth_coverage layout qualifier present, but the GL_ARB_post_depth_coverage extension is not "
                "enabled."))
      result_.set(post_depth_coverage);
  }
}

void layout_item::interlocks() {
  if (!match_flag({{"pixel_interlock_ordered", pixel_interlock_ordered},
                   {"pixel_interlock_unordered", pixel_interlock_unordered},
                   {"sample_interlock_ordered", sample_interlock_ordered},
                   {"sample_interlock_unordered", sample_interlock_unordered}}))
    return;
  // `&&` stops at the first failure, so outside a fragment shader the stage is reported and the
  // extension is not checked.
  const bool valid =
      require(
          in_fragment_shader(),
          "interlock layout qualifiers: pixel_interlock_ordered, pixel_interlock_unordered, sample_interlock_ordered "
          "and sample_interlock_unordered, only valid in fragment shader input layout declaration.") &&
      require(state_.ARB_fragment_shader_interlock_enable || state_.NV_fragment_shader_interlock_enable,
              "interlock layout qualifier present, but the GL_ARB_fragment_shader_interlock or "
              "GL_NV_fragment_shader_interlock extension is not enabled.");
  // Takes the match back, so that checked_result() returns null. Clearing the whole set loses
  // nothing else, because this group is entered with no flags set.
  if (!valid) result_.flags = {};
}

// The modes gather in the parse state across the items of the shader, while the record receives
// just the flag blend_support. They are added before the checks and stay there when a check fails.
void layout_item::blend_modes() {
  uint32_t modes = 0;
  // Bits follow the enum from BLEND_MULTIPLY on: "blend_support_overlay" has index 2 and sets bit
  // BLEND_MULTIPLY + 2. "blend_support_all_equations" matches at every index and sets all 15 bits.
  // Reordering the names without the enum would attach them to the wrong modes.
  for (unsigned i = 0; i < std::size(blend_names); ++i)
    if (is(blend_names[i]) || is("blend_support_all_equations")) modes |= 1u << (BLEND_MULTIPLY + i);
  if (!modes) return;
  result_.set(blend_support);
  state_.advanced_blend_modes |= modes;
  require(state_.KHR_blend_equation_advanced_enable || state_.is_version(0, 320),
          "advanced blending layout qualifiers require ESSL 3.20 or KHR_blend_equation_advanced");
  require(in_fragment_shader(), "advanced blending layout qualifiers only valid in fragment shaders");
}

void layout_item::compute_layouts() {
  if (match_flag({{"local_size_variable", local_size_variable}})) {
    require(state_.ARB_compute_variable_group_size_enable,
            "qualifier `local_size_variable` requires ARB_compute_variable_group_size");
  } else if (match_value(derivative_group, result_.derivative_group,
                         {{"derivative_group_quadsNV", DERIVATIVE_GROUP_QUADS},
                          {"derivative_group_linearNV", DERIVATIVE_GROUP_LINEAR}})) {
    // The two requirements are independent: a shader that meets neither gets both errors, and the
    // match is kept.
    require(state_.has_compute_shader(), "qualifier `%s' requires a compute shader");
    require(state_.NV_compute_shader_derivatives_enable, "qualifier `%s' requires NV_compute_shader_derivatives");
    warn_if(state_.NV_compute_shader_derivatives_warn, "NV_compute_shader_derivatives layout qualifier `%s' used");
  }
}

// Some names are looked for only under a condition: the image pair needs image load/store,
// "viewport_relative" a stage other than fragment, and "noncoherent" its extension. Where the
// condition fails, the name ends as unrecognised.
void layout_item::extension_layouts() {
  if (match_flag({{"bindless_sampler", bindless_sampler}, {"bound_sampler", bound_sampler}}) ||
      (state_.has_image_load_store() &&
       match_flag({{"bindless_image", bindless_image}, {"bound_image", bound_image}}))) {
    require(state_.ARB_bindless_texture_enable, "qualifier `%s` requires ARB_bindless_texture");
  } else if (!in_fragment_shader() && match_flag({{"viewport_relative", viewport_relative}})) {
    require(state_.NV_viewport_array2_enable, "qualifier `%s' requires GL_NV_viewport_array2");
    warn_if(state_.NV_viewport_array2_warn, "GL_NV_viewport_array2 layout identifier `%s' used");
  } else if (state_.EXT_shader_framebuffer_fetch_non_coherent_enable) {
    match_flag({{"noncoherent", non_coherent}});
  }
}

// Tries the groups in turn until one leaves a flag. The test before each call is needed:
// match_flag and match_value would otherwise take an earlier match for their own, and a later
// group would report on a name that is not its own. After interlocks() clears the flags the
// remaining groups still run, but they do not know those names.
void layout_item::recognise() {
  for (const auto group :
       {&layout_item::fragment_variable_layouts, &layout_item::block_layouts, &layout_item::primitives,
        &layout_item::image_format, &layout_item::fragment_input_layouts, &layout_item::interlocks,
        &layout_item::blend_modes, &layout_item::compute_layouts, &layout_item::extension_layouts})
    if (!result_.flags) (this->*group)();
}

// Handles the qualifiers whose value is kept as a single expression. When a name's condition fails
// here, no flag is set, and unless stage_value() stops the parse, checked_result() refuses the
// item.
void layout_item::variable_value(const glsl_location& value_at, ast_expression* value) {
  // Stores the expression as parsed; it is neither folded nor checked for range here. `flags` is a
  // set because "stream", "xfb_buffer" and "xfb_stride" set two flags each.
  const auto take = [&](qualifier_set flags, ast_expression*& field) {
    result_.set(flags);
    field = value;
  };
  const bool enhanced = state_.has_enhanced_layouts();
  if (is("location")) {
    take(explicit_location, result_.location);
    warn_if(state_.ARB_explicit_attrib_location_warn, "GL_ARB_explicit_attrib_location layout identifier `%s' used");
  } else if (is("align")) {
    if (require(enhanced, "align qualifier requires GLSL 4.40 or ARB_enhanced_layouts"))
      take(explicit_align, result_.align);
  } else if (is("component")) {
    if (require(enhanced, "component qualifier requires GLSL 4.40 or ARB_enhanced_layouts"))
      take(explicit_component, result_.component);
  } else if (is("index")) {
    take(explicit_index, result_.index);
  } else if (is("num_views")) {
    take(num_views, result_.num_views);
  } else if (is("binding") &&
             (state_.has_420pack() || state_.has_atomic_counters() || state_.has_shader_storage_buffers())) {
    take(explicit_binding, result_.binding);
  } else if (is("offset") && (state_.has_atomic_counters() || enhanced)) {
    take(explicit_offset, result_.offset);
  } else if (is("stream") && state_.stage == VORL_SHADER_GEOMETRY) {
    if (require(state_.has_vertex_streams(), "explicit stream requires GL_ARB_gpu_shader5 extension or GLSL 4.00",
                &value_at))
      take(stream | explicit_stream, result_.stream);
  } else if (enhanced) {
    if (is("xfb_buffer")) take(xfb_buffer | explicit_xfb_buffer, result_.xfb_buffer);
    // Shares the field `offset` with the plain "offset" qualifier; the flag tells which of the two
    // was written.
    if (is("xfb_offset")) take(explicit_xfb_offset, result_.offset);
    if (is("xfb_stride")) take(xfb_stride | explicit_xfb_stride, result_.xfb_stride);
  }
}

// Handles the values tied to a shader stage. Each is wrapped in an ast_layout_expression with one
// element, the form eval_layout_constant_list() reads and in which several values can be compared.
// A local size without compute shader support returns false and stops the parse; the other checks
// report and let it go on. A name unknown here also returns true, as variable_value() may have
// taken it.
bool layout_item::stage_value(const glsl_location& value_at, ast_expression* value) {
  const auto take = [&](const char* name, qualifier flag, ast_layout_expression*& field) {
    if (!is(name)) return false;
    result_.set(flag);
    field = state_.new_node<ast_layout_expression>(at_);
    field->expressions.push_back(state_.node_arena, value);
    return true;
  };
  // The chain ends at the axis that matches, and the other two elements of `local_size` are left
  // alone.
  if (take("local_size_x", local_size_x, result_.local_size[0]) ||
      take("local_size_y", local_size_y, result_.local_size[1]) ||
      take("local_size_z", local_size_z, result_.local_size[2]))
    return require(state_.has_compute_shader(), "%s qualifier requires GLSL 4.30 or GLSL ES 3.10 or ARB_compute_shader",
                   &value_at);
  if (take("max_vertices", max_vertices, result_.max_vertices))
    require(state_.has_geometry_shader(), "#version 150 max_vertices qualifier specified", &value_at);
  if (take("invocations", invocations, result_.invocations))
    require(state_.ARB_gpu_shader5_enable || state_.OES_geometry_shader_enable || state_.EXT_geometry_shader_enable ||
                state_.is_version(400, 320),
            "GL_ARB_gpu_shader5 invocations qualifier specified", &value_at);
  if (take("vertices", vertices, result_.vertices))
    require(state_.has_tessellation_shader(), "vertices qualifier requires GLSL 4.00 or ARB_tessellation_shader");
  return true;
}

// `value` must not be null. A compound expression such as `2 + 2` without enhanced layouts is
// reported, yet the item is still processed, so its other errors appear as well.
bool layout_item::recognise_with_value(const glsl_location& value_at, ast_expression* value) {
  const bool is_literal = value->oper == ast_operator::int_constant || value->oper == ast_operator::uint_constant;
  require(is_literal || state_.has_enhanced_layouts(),
          "compile-time constant expressions require GLSL 4.40 or ARB_enhanced_layouts");
  variable_value(value_at, value);
  // Reached once variable_value() has taken "index". In ES a missing extension returns false and
  // stops the parse; stage_value() is skipped because it has no such name.
  if (result_.has(explicit_index))
    return require(!state_.is_es || state_.EXT_blend_func_extended_enable,
                   "index layout qualifier requires EXT_blend_func_extended", &value_at);
  return stage_value(value_at, value);
}

// The one place that reports an unknown name. It relies on the earlier steps having left a flag
// for whatever they accepted.
ast_type_qualifier* layout_item::checked_result() const {
  return require(bool(result_.flags), "unrecognized layout identifier `%s'") ? &result_ : nullptr;
}

}  // namespace

// recognise() returns nothing; the flags carry its outcome to checked_result(). If qualifiers()
// gave a record with a flag already set, the groups would be skipped and an unknown name would
// pass.
ast_type_qualifier* glsl_parser::layout_identifier(location at, const char* name) {
  layout_item item(state, at, name, *qualifiers());
  item.recognise();
  return item.checked_result();
}

ast_type_qualifier* glsl_parser::layout_identifier(location at, const char* name, location value_at,
                                                   ast_expression* value) {
  layout_item item(state, at, name, *qualifiers());
  // A false result comes with its error already reported, so null is returned directly and
  // "unrecognized layout identifier" is not added to it.
  return item.recognise_with_value(value_at, value) ? item.checked_result() : nullptr;
}

}  // namespace brelind
