#include "compiler/glsl/hir/layout.h"

#include "compiler/glsl/hir/qualifiers.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/shader_slots.h"

namespace brelind {
namespace {

using enum qualifier;

constexpr uint64_t max_location_slot = 1 << 24;
constexpr unsigned components_per_slot = 4;

unsigned xfb_alignment(const glsl_type* type) { return glsl_type_has_double(type) ? sizeof(double) : sizeof(float); }

bool check_xfb_offset(const hir_site& at, int offset, const glsl_type* type, unsigned alignment) {
  const bool is_given = offset != -1;
  if (at.error_if(is_given && type->is_unsized_array(), "xfb_offset can't be used with unsized arrays.")) return false;
  for (const glsl_field_record& member : glsl_type_strip_arrays(type)->fields())
    check_xfb_offset(at, member.offset, member.type, xfb_alignment(member.type));
  return !at.error_if(is_given && offset % alignment,
                      "invalid qualifier xfb_offset=%d must be a multiple of the first component size of the first "
                      "qualified variable or block member. Or double if an aggregate that contains a double (%d).",
                      offset, alignment);
}

// A value out of range, once reported, fails silently wherever the same expression is evaluated again: a stage
// default applies to every later declaration, and a qualifier to each declarator of its statement.
std::nullopt_t refuse_layout_value(const hir_site& at, const ast_expression* expression) {
  at.state.failed_constant_expressions.insert(expression);
  return std::nullopt;
}

const char* coordinate_conventions_text(bool upper_left, bool integer_center) {
  if (upper_left) return integer_center ? "origin_upper_left, pixel_center_integer" : "origin_upper_left";
  return integer_center ? "pixel_center_integer" : "";
}

class variable_layout {
 public:
  variable_layout(const hir_site& at, const ast_type_qualifier& given, ir_variable& variable)
      : at_(at), state_(at.state), given_(given), variable_(variable), name_(variable.name) {}

  void apply() {
    coordinate_conventions();
    location();
    apply_binding_layout(at_, given_, variable_, variable_.type);
    stream_and_transform_feedback();
    if (glsl_type_strip_arrays(variable_.type)->is_atomic_uint()) atomic_counter();
    if (glsl_type_contains_sampler(variable_.type) && !check_opaque_variable_storage(at_, variable_)) return;
    depth_layout();
    misplaced_layouts();
    if (state_.ARB_bindless_texture_enable) bindless();
    layer();
  }

 private:
  void coordinate_conventions();
  void uniform_location(unsigned value);
  bool interface_location(unsigned value);
  void index();
  void location();
  void stream_and_transform_feedback();
  void atomic_counter();
  void depth_layout();
  void misplaced_layouts();
  void bindless();
  void layer();

  const hir_site at_;
  glsl_parse_state& state_;
  const ast_type_qualifier& given_;
  ir_variable& variable_;
  const std::string_view name_;
};

void variable_layout::coordinate_conventions() {
  const bool upper_left = given_.has(origin_upper_left), integer_center = given_.has(pixel_center_integer);
  if (name_ != "gl_FragCoord") {
    at_.error_if(upper_left || integer_center,
                 "layout qualifier `%s' can only be applied to fragment shader input `gl_FragCoord'",
                 upper_left ? "origin_upper_left" : "pixel_center_integer");
    return;
  }
  const ir_variable* builtin = state_.symbols.get_variable(name_);
  const bool was_redeclared = std::exchange(state_.fragcoord_redeclared, true);
  const bool was_upper_left = std::exchange(state_.fragcoord_origin_upper_left, upper_left);
  const bool had_integer_center = std::exchange(state_.fragcoord_pixel_center_integer, integer_center);
  at_.error_if(builtin && builtin->used && !was_redeclared,
               "gl_FragCoord used before its first redeclaration in fragment shader");
  at_.error_if(was_redeclared && (was_upper_left != upper_left || had_integer_center != integer_center),
               "gl_FragCoord redeclared with different layout qualifiers (%s) and (%s) ",
               coordinate_conventions_text(was_upper_left, had_integer_center),
               coordinate_conventions_text(upper_left, integer_center));
}

bool has_attribute_locations(const glsl_parse_state& state) {
  return state.ARB_explicit_attrib_location_enable || state.is_version(330, 300);
}

void variable_layout::uniform_location(unsigned value) {
  const bool allowed =
      state_.is_version(430, 310) || (state_.ARB_explicit_uniform_location_enable && has_attribute_locations(state_));
  const unsigned limit = state_.constants.max_uniform_locations;
  if (at_.error_if(!allowed, "uniform explicit location requires %s",
                   state_.is_es
                       ? "GLSL ES 3.10"
                       : "GL_ARB_explicit_uniform_location and either GL_ARB_explicit_attrib_location or GLSL 3.30.") ||
      at_.error_if(uint64_t{value} + glsl_type_leaf_count(variable_.type) > limit,
                   "location(s) consumed by uniform %s >= MAX_UNIFORM_LOCATIONS (%u)", variable_.name, limit))
    return;
  variable_.explicit_location = true;
  variable_.location = value;
}

bool variable_layout::interface_location(unsigned value) {
  const char* mode = ir_variable_mode_string(&variable_);
  if (at_.error_if(state_.stage == VORL_SHADER_COMPUTE,
                   "compute shader variables cannot be given explicit locations") ||
      at_.error_if(variable_.mode != ir_var_shader_in && variable_.mode != ir_var_shader_out,
                   "%s cannot be given an explicit location in %s shader", mode, shader_stage_name(state_.stage)))
    return false;

  const char* missing = nullptr;
  if (var_is_stage_interface(variable_, state_.stage)) {
    if (!state_.ARB_separate_shader_objects_enable && !state_.EXT_separate_shader_objects_enable &&
        !state_.is_version(410, 310))
      missing = state_.is_es ? "GL_EXT_separate_shader_objects extension or GLSL ES 3.10"
                             : "GL_ARB_separate_shader_objects extension or GLSL 4.20";
    variable_.location = varying_location_slot(variable_.patch, value);
  } else {
    if (!has_attribute_locations(state_))
      missing = state_.is_es ? "GLSL ES 3.00" : "GL_ARB_explicit_attrib_location extension or GLSL 3.30";
    const bool is_attribute = variable_.mode == ir_var_shader_in;
    variable_.location = location_slot(is_attribute ? unsigned(VERT_ATTRIB_GENERIC0) : FRAG_RESULT_DATA0, value);
  }
  variable_.explicit_location = !at_.error_if(missing, "%s explicit location requires %s", mode, missing);
  return variable_.explicit_location;
}

void variable_layout::index() {
  if (at_.error_if(given_.is_subroutine_declaration(), "an index qualifier can only be used with subroutine functions"))
    return;
  const auto value = at_.layout_value("index", given_.index);
  if (!value) return;
  if (at_.error_if(*value > 1, "explicit index may only be 0 or 1"))
    return void(refuse_layout_value(at_, given_.index));
  variable_.explicit_index = true;
  variable_.index = *value;
}

void variable_layout::location() {
  if (!given_.has(explicit_location)) {
    if (given_.has(explicit_index))
      at_.error_if(!given_.subroutine_list, "explicit index requires explicit location");
    else
      at_.error_if(given_.has(explicit_component), "explicit component requires explicit location");
    return;
  }
  if (const auto value = at_.layout_value("location", given_.location)) {
    if (given_.has(uniform))
      uniform_location(*value);
    else if (interface_location(*value) && given_.has(explicit_index))
      index();
  }
  if (!given_.has(explicit_component)) return;
  if (const auto component = at_.layout_value("component", given_.component)) {
    check_component_layout(at_, variable_.type, *component);
    variable_.explicit_component = true;
    variable_.component = *component;
  }
}

void variable_layout::stream_and_transform_feedback() {
  if (state_.stage == VORL_SHADER_GEOMETRY && given_.has_all(out | stream))
    variable_.stream = evaluate_stream(at_, given_).value_or(0);
  if (given_.has_all(out | xfb_buffer))
    if (const auto value = evaluate_xfb_buffer(at_, given_)) {
      variable_.xfb_buffer = *value;
      variable_.explicit_xfb_buffer = given_.has(explicit_xfb_buffer);
    }
  if (given_.has(explicit_xfb_offset))
    if (const auto value = at_.layout_value("xfb_offset", given_.offset);
        value && check_xfb_offset_alignment(at_, *value, variable_.type)) {
      variable_.explicit_xfb_offset = true;
      variable_.offset = *value;
    }
  if (given_.has(explicit_xfb_stride))
    if (const auto value = at_.layout_value("xfb_stride", given_.xfb_stride)) {
      variable_.explicit_xfb_stride = true;
      variable_.xfb_stride = *value;
    }
}

void variable_layout::atomic_counter() {
  if (at_.error_if(
          variable_.mode != ir_var_uniform,
          "atomic counters may only be declared as function parameters or uniform-qualified global variables") ||
      at_.error_if(!given_.has(explicit_binding), "atomic counters require explicit binding point") ||
      !variable_.explicit_binding)  // a binding that failed has been reported
    return;
  unsigned& next_offset = state_.atomic_counter_offsets[variable_.binding];
  at_.error_if(next_offset % ATOMIC_COUNTER_SIZE, "misaligned atomic counter offset");
  at_.error_if(next_offset >= state_.constants.max_atomic_buffer_size, "offset > max atomic counter buffer size");
  variable_.offset = next_offset;
  next_offset += glsl_type_atomic_size(variable_.type);
}

void variable_layout::depth_layout() {
  if (!given_.has(depth_type)) return;
  variable_.depth_layout = given_.depth_type;
  if (!at_.error_if(!state_.is_version(0, 300) && !state_.has_conservative_depth(),
                    "extension GL_AMD_conservative_depth or GL_ARB_conservative_depth or GL_EXT_conservative_depthmust "
                    "be enabled to use depth layout qualifiers"))
    at_.error_if(name_ != "gl_FragDepth", "depth layout qualifiers can be applied only to gl_FragDepth");
}

void variable_layout::misplaced_layouts() {
  if (given_.has_layout() && given_.has(attribute | varying))
    (state_.ARB_fragment_coord_conventions_enable ? glsl_warning : glsl_error)(
        at_.location, state_, "`layout' qualifier may not be used with `attribute' or `varying'");

  static constexpr std::pair<qualifier_set, const char*> refusals[] = {
      {qualifiers::block_packing,
       "uniform and shader storage block layout qualifiers std140, std430, packed, and shared can only be applied to "
       "uniform or shader storage blocks, not members"},
      {qualifiers::matrix_layout,
       "uniform block layout qualifiers row_major and column_major may not be applied to variables outside of uniform "
       "blocks"},
      {early_fragment_tests,
       "early_fragment_tests layout qualifier only valid in fragment shader input layout declaration."},
      {inner_coverage, "inner_coverage layout qualifier only valid in fragment shader input layout declaration."},
      {post_depth_coverage,
       "post_depth_coverage layout qualifier only valid in fragment shader input layout declaration."},
      {qualifiers::interlock,
       "interlock layout qualifiers: pixel_interlock_ordered, pixel_interlock_unordered, sample_interlock_ordered and "
       "sample_interlock_unordered, only valid in fragment shader input layout declaration."}};
  for (const auto& [flags, message] : refusals) at_.error_if(given_.has(flags), "%s", message);
}

void variable_layout::bindless() {
  const bool has_sampler = glsl_type_contains_sampler(variable_.type), has_image = glsl_type_has_image(variable_.type);
  if (at_.error_if(given_.has(qualifiers::bindless) && !given_.has(uniform),
                   "ARB_bindless_texture layout qualifiers can only be applied to default block uniforms or variables "
                   "with uniform storage") ||
      at_.error_if(given_.has(bindless_sampler | bound_sampler) && !has_sampler,
                   "bindless_sampler or bound_sampler can only be applied to sampler types") ||
      at_.error_if(given_.has(bindless_image | bound_image) && !has_image,
                   "bindless_image or bound_image can only be applied to image types") ||
      !(has_sampler || has_image))
    return;
  variable_.bindless = given_.has(bindless_sampler | bindless_image) || state_.bindless_sampler ||
                       state_.bindless_image || (has_image && variable_.type->is_struct());
  variable_.bound = given_.has(bound_sampler | bound_image) || state_.bound_sampler || state_.bound_image;
}

void variable_layout::layer() {
  const bool is_relative = given_.has(viewport_relative);
  if (name_ != "gl_Layer") {
    at_.error_if(is_relative, "viewport_relative qualifier can only be applied to gl_Layer.");
    return;
  }
  at_.error_if(state_.layer_redeclared && state_.layer_viewport_relative != is_relative,
               "gl_Layer redeclaration with different viewport_relative setting than earlier");
  state_.layer_redeclared = true;
  state_.layer_viewport_relative |= is_relative;
}

bool exceeds_bindings(const hir_site& at, const ast_type_qualifier& given, const glsl_type* type, unsigned binding) {
  const context_constants& limits = at.state.constants;
  const unsigned count = std::max(glsl_type_flat_array_length(type), 1u);
  const uint64_t last = uint64_t{binding} + count - 1;
  type = glsl_type_strip_arrays(type);
  if (type->is_interface()) {
    const char* kind = given.has(uniform) ? "UBO" : "SSBO";
    const unsigned limit =
        given.has(uniform) ? limits.max_uniform_buffer_bindings : limits.max_shader_storage_buffer_bindings;
    return at.error_if(last >= limit,
                       "layout(binding = %u) for %d %ss exceeds the maximum number of %s binding points (%d)", binding,
                       count, kind, kind, limit);
  }
  if (type->is_sampler())
    return at.error_if(last >= limits.max_combined_texture_image_units,
                       "layout(binding = %d) for %d samplers exceeds the maximum number of texture image units (%u)",
                       binding, count, limits.max_combined_texture_image_units);
  if (type->is_atomic_uint()) {
    const unsigned limit =
        std::min<unsigned>(limits.max_atomic_buffer_bindings, at.state.atomic_counter_offsets.size());
    return at.error_if(binding >= limit,
                       "layout(binding = %d) exceeds the maximum number of atomic counter buffer bindings (%u)",
                       binding, limit);
  }
  return at.error_if(!type->is_image() || !at.state.has_420pack_or_es31(),
                     "the \"binding\" qualifier only applies to uniform blocks, storage blocks, opaque variables, or "
                     "arrays thereof") ||
         at.error_if(last >= limits.max_image_units, "Image binding %d exceeds the maximum number of image units (%d)",
                     int(last), limits.max_image_units);
}

}  // namespace

void apply_layout_qualifiers(const hir_site& at, const ast_type_qualifier& given, ir_variable& variable) {
  variable_layout(at, given, variable).apply();
}

void apply_binding_layout(const hir_site& at, const ast_type_qualifier& given, ir_variable& variable,
                          const glsl_type* type) {
  if (!given.has(explicit_binding) ||
      at.error_if(!given.has(uniform | buffer),
                  "the \"binding\" qualifier only applies to uniforms and shader storage buffer objects"))
    return;
  const auto binding = at.layout_value("binding", given.binding);
  if (!binding || exceeds_bindings(at, given, type, *binding)) return;
  variable.explicit_binding = true;
  variable.binding = *binding;
}

int location_slot(unsigned first_slot, uint64_t location) { return std::min(first_slot + location, max_location_slot); }

int varying_location_slot(bool is_patch, unsigned location) {
  return location_slot(is_patch ? VARYING_SLOT_PATCH0 : VARYING_SLOT_VAR0, location);
}

std::optional<unsigned> evaluate_stream(const hir_site& at, const ast_type_qualifier& given) {
  const auto value = at.layout_value("stream", given.stream);
  const unsigned limit = at.state.constants.max_vertex_streams;
  if (value && at.error_if(*value >= limit, "invalid stream specified %d is larger than MAX_VERTEX_STREAMS - 1 (%d).",
                           *value, limit - 1))
    return refuse_layout_value(at, given.stream);
  return value;
}

std::optional<unsigned> evaluate_xfb_buffer(const hir_site& at, const ast_type_qualifier& given) {
  const auto value = at.layout_value("xfb_buffer", given.xfb_buffer);
  const unsigned limit = at.state.constants.max_transform_feedback_buffers;
  if (value && at.error_if(*value >= limit,
                           "invalid xfb_buffer specified %d is larger than MAX_TRANSFORM_FEEDBACK_BUFFERS - 1 (%d).",
                           *value, limit - 1))
    return refuse_layout_value(at, given.xfb_buffer);
  return value;
}

void check_component_layout(const hir_site& at, const glsl_type* type, unsigned component) {
  type = glsl_type_strip_arrays(type);
  const unsigned count = glsl_type_component_slots(type);
  if (glsl_type_is_matrix(type) || type->is_struct())
    at.error(
        "component layout qualifier cannot be applied to a matrix, a structure, a block, or an array containing any of "
        "these.");
  else if (count > components_per_slot && type->is_64bit())
    at.error("component layout qualifier cannot be applied to dvec%u.", count / 2);
  else if (component && component + count > components_per_slot)
    at.error("component overflow (%u > 3)", component + count - 1);
  else if (component == 1 && type->is_64bit())
    at.error("doubles cannot begin at component 1 or 3");
}

bool check_xfb_offset_alignment(const hir_site& at, int offset, const glsl_type* type) {
  return check_xfb_offset(at, offset, type, xfb_alignment(type));
}

}  // namespace brelind
