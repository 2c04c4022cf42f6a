/*
 * Turns the parsed qualifiers of a declaration into the mode, flags, precision, interpolation and
 * image format of its `ir_variable`, and reports combinations that the language forbids.
 * `apply_declaration_qualifiers` drives the work. It settles the storage mode before framebuffer
 * fetch, the stage interface test, interpolation and the image checks, because these read the mode
 * back. Several helpers also serve the members of structures and blocks, which have no variable of
 * their own.
 */
#include "compiler/glsl/hir/qualifiers.h"

#include "compiler/glsl/hir/types.h"
#include "compiler/types/shader_slots.h"
#include "compiler/types/system_values.h"

namespace brelind {
namespace {

using enum qualifier;

// The pair `in` and `out` is tested first, since either single test would match it too and lose
// the other half. Outside parameters the pair becomes an output, which `apply_framebuffer_fetch`
// may then make readable. `varying` alone gives a mode just in vertex and fragment shaders. An
// empty result leaves the variable's mode as it was.
std::optional<ir_variable_mode> storage_mode(const ast_type_qualifier& given, gl_shader_stage stage,
                                             bool is_parameter) {
  if (given.has_all(in | out)) return is_parameter ? ir_var_function_inout : ir_var_shader_out;
  if (given.has(in)) return is_parameter ? ir_var_function_in : ir_var_shader_in;
  if (given.has(out)) return is_parameter ? ir_var_function_out : ir_var_shader_out;
  if (given.has(attribute) || (given.has(varying) && stage == VORL_SHADER_FRAGMENT)) return ir_var_shader_in;
  if (given.has(varying) && stage == VORL_SHADER_VERTEX) return ir_var_shader_out;
  if (given.has(uniform)) return ir_var_uniform;
  if (given.has(buffer)) return ir_var_shader_storage;
  if (given.has(shared_storage)) return ir_var_shader_shared;
  return std::nullopt;
}

// From GLSL 1.30 or ES 3.00 a colour fetch is recognized by `in` and `out` together, before that
// by the name `gl_LastFragData`. Depth and stencil go by name in any version.
void apply_framebuffer_fetch(const hir_site& at, const ast_type_qualifier& given, ir_variable& variable,
                             bool is_parameter) {
  const glsl_parse_state& state = at.state;
  const std::string_view name = variable.name;
  bool is_depth_or_stencil = false;
  if (!is_parameter && state.stage == VORL_SHADER_FRAGMENT) {
    is_depth_or_stencil = state.ARM_shader_framebuffer_fetch_depth_stencil_enable &&
                          (name == "gl_LastFragDepthARM" || name == "gl_LastFragStencilARM");
    const bool is_color = state.is_version(130, 300) ? given.has_all(in | out) : name == "gl_LastFragData";
    variable.fb_fetch_output = is_depth_or_stencil || (is_color && state.has_framebuffer_fetch());
  }
  if (!variable.fb_fetch_output) {
    at.error_if(given.has(non_coherent),
                "invalid layout(noncoherent) qualifier not part of framebuffer fetch output declaration");
    return;
  }
  // The framebuffer supplies a value before the shader writes one, so the variable counts as
  // assigned. Colour is coherent unless `noncoherent` is given, and then needs the coherent
  // extension; depth and stencil are left non-coherent and so pass the check below.
  variable.assigned = true;
  variable.memory_coherent = !is_depth_or_stencil && !given.has(non_coherent);
  at.error_if(variable.memory_coherent && !state.EXT_shader_framebuffer_fetch_enable,
              "invalid declaration of framebuffer fetch output not qualified with layout(noncoherent)");
}

// `type` must come without its arrays, or an array of floats would be refused. Booleans reach the
// last branch and are illegal there.
void check_varying_type(const hir_site& at, const glsl_type* type) {
  const glsl_parse_state& state = at.state;
  at.error_if(state.stage == VORL_SHADER_COMPUTE,
              "user-defined input and output variables are not permitted in compute shaders");
  if (type->is_integer_32()) {
    if (!state.is_version(130, 300) && !state.EXT_gpu_shader4_enable)
      at.error("varying variables must be of base type float in %s",
               glsl_version_text(state.is_es, state.version).c_str());
  } else if (type->is_struct()) {
    at.error_if(!state.is_version(150, 300), "varying variables may not be of type struct");
  } else {
    const bool is_legal = type->is_float() || type->is_double() || type->is_integer_64() ||
                          (type->is_float16() && state.AMD_gpu_shader_half_float_enable) ||
                          (type->is_handle() && state.ARB_bindless_texture_enable);
    at.error_if(!is_legal, "illegal type for a varying variable");
  }
}

void apply_image_qualifiers(const hir_site& at, const ast_type_qualifier& given, ir_variable& variable) {
  const glsl_parse_state& state = at.state;
  const glsl_type* image = glsl_type_strip_arrays(variable.type);
  if (!image->is_image()) return check_no_image_qualifiers(at, given);
  // An image with a mode that cannot hold it gets no memory qualifiers or format, which avoids
  // follow-up errors.
  if (!check_opaque_variable_storage(at, variable)) return;

  add_memory_qualifiers(variable, given.flags);
  const bool is_parameter = variable.mode == ir_var_function_in;
  at.error_if(is_parameter && given.has(explicit_image_format),
              "format qualifiers cannot be used on image function parameters");
  variable.image_format = resolve_image_format(at, given, image);
  // `uses_formatted_image_loads` can warn, so it is asked last, when a uniform really lacks a
  // format. Without that extension, GLSL 4.20 or `ARB_shader_image_load_store` lets `writeonly`
  // stand in for the format; otherwise the format is required.
  if (!given.has(explicit_image_format) && variable.mode == ir_var_uniform && !uses_formatted_image_loads(at)) {
    if (!state.is_version(420, 0) && !state.ARB_shader_image_load_store_enable)
      at.error("all image uniforms must have a format layout qualifier");
    else
      at.error_if(!given.has(write_only),
                  "image uniforms not qualified with `writeonly' must have a format layout qualifier");
  }
  at.error_if(state.is_es && !is_atomic_image_format(variable.image_format) && !given.has(read_only | write_only),
              "image variables of format other than r32f, r32i or r32ui must be qualified `readonly' or `writeonly'");
}

// Called for fragment inputs without `flat`. The type is searched through, so a structure with one
// `int` member counts like a plain `int`.
void check_flat_fragment_input(const hir_site& at, const glsl_type* type) {
  const glsl_parse_state& state = at.state;
  const auto require_flat = [&](bool needed, const char* content) {
    at.error_if(needed, "if a fragment input is (or contains) %s, then it must be qualified with 'flat'", content);
  };
  require_flat((state.is_version(130, 300) || state.EXT_gpu_shader4_enable) && glsl_type_contains_integer(type),
               "an integer");
  require_flat(state.has_double() && glsl_type_has_double(type), "a double");
  require_flat(state.ARB_bindless_texture_enable && (glsl_type_contains_sampler(type) || glsl_type_has_image(type)),
               "a bindless sampler (or image)");
}

}  // namespace

void apply_declaration_qualifiers(const hir_site& at, const ast_type_qualifier& given, ir_variable& variable,
                                  bool is_parameter) {
  const glsl_parse_state& state = at.state;
  if (given.has(invariant)) mark_invariant(at, variable);
  if (given.has(precise)) mark_precise(at, variable);
  at.error_if(given.has(subroutine) && !given.has(uniform),
              "`subroutine' may only be applied to uniforms, subroutine type declarations, or function definitions");
  variable.centroid = given.has(centroid);
  variable.sample = given.has(sample);
  variable.patch = given.has(patch);
  variable.precision = resolve_variable_precision(at, given.precision, variable.type);
  // The error type replaces the real one, so `check_varying_type` is skipped below and the mistake
  // is not reported twice.
  if (given.has(attribute) && state.stage != VORL_SHADER_VERTEX)
    variable.type =
        at.error_type("`attribute' variables may not be declared in the %s shader", shader_stage_name(state.stage));
  at.error_if(given.has(prim_type),
              "Primitive type may only be specified on GS input or output layout declaration, not on variables.");

  at.error_if(is_parameter && given.has_all(constant | out),
              "`const' may not be applied to `out' or `inout' function parameters");
  // Without a storage qualifier the mode that the caller set stays. The lines below depend on this
  // one: a shader input becomes read-only through its mode, with no `const` needed, and
  // `all_invariant` can pick out the outputs.
  variable.mode = storage_mode(given, state.stage, is_parameter).value_or(variable.mode);
  variable.read_only = given.has(constant | attribute | uniform) || variable.mode == ir_var_shader_in;
  apply_framebuffer_fetch(at, given, variable, is_parameter);

  const bool is_interface = var_is_stage_interface(variable, state.stage);
  if (is_interface && !variable.type->is_error()) check_varying_type(at, glsl_type_strip_arrays(variable.type));
  if (state.all_invariant && variable.mode == ir_var_shader_out)
    variable.explicit_invariant = variable.invariant = true;
  variable.interpolation = resolve_interpolation(at, given, variable.type, variable.mode);
  at.error_if(variable.sample && (!is_interface || given.has(attribute | varying)),
              "sample qualifier may only be used on `in` or `out` variables between shader stages");
  at.error_if(variable.centroid && !is_interface,
              "centroid qualifier may only be used with `in', `out' or `varying' variables between shader stages");
  at.error_if(given.has(shared_storage) && state.stage != VORL_SHADER_COMPUTE,
              "the shared storage qualifiers can only be used with compute shaders");
  apply_image_qualifiers(at, given, variable);
}

// Arrays, structures and opaque types are left alone. Both initializer flags are set, so that this
// zero can be told from a value that the shader wrote.
void apply_zero_initialization(ir_variable& variable, glsl_parse_state& state) {
  if (!state.zero_initializes(variable.mode) || !variable.type->is_numeric_or_bool()) return;
  variable.has_initializer = variable.implicit_initializer = true;
  variable.constant_initializer = ir_constant_zero(&variable, variable.type);
}

// Vertex inputs come from attributes and fragment outputs go to the framebuffer, so neither joins
// two stages. The fragment coordinate counts even when it is held as a system value.
bool var_is_stage_interface(const ir_variable& variable, gl_shader_stage stage) {
  if (variable.mode == ir_var_shader_in) return stage != VORL_SHADER_VERTEX;
  if (variable.mode == ir_var_shader_out) return stage != VORL_SHADER_FRAGMENT;
  return variable.mode == ir_var_system_value && variable.location == SYSTEM_VALUE_FRAG_COORD;
}

// Outputs of the other stages pass the first test, so the last line decides for fragment outputs
// alone.
bool var_may_be_invariant(const ir_variable& variable, const glsl_parse_state& state) {
  if (var_is_stage_interface(variable, state.stage)) return true;
  if (variable.mode == ir_var_system_value)
    return variable.location == SYSTEM_VALUE_POINT_COORD || state.is_version(0, 300);
  return variable.mode == ir_var_shader_out && state.is_version(130, 100);
}

// `error_if` gives back its condition, so a refused variable keeps its old flags.
void mark_invariant(const hir_site& at, ir_variable& variable) {
  if (!at.error_if(variable.used, "variable `%s' may not be redeclared `invariant' after being used", variable.name))
    variable.explicit_invariant = variable.invariant = true;
}

void mark_precise(const hir_site& at, ir_variable& variable) {
  if (!at.error_if(variable.used, "variable `%s' may not be redeclared `precise' after being used", variable.name))
    variable.precise = true;
}

// A misplaced qualifier is reported, but its interpolation is still returned. If several are
// given, `flat` wins over `noperspective`, and that over `smooth`, in the messages and the result
// alike. Before GLSL 1.30 and ES 3.00, without `EXT_gpu_shader4`, the placement is not checked
// here.
glsl_interp_mode resolve_interpolation(const hir_site& at, const ast_type_qualifier& given, const glsl_type* type,
                                       ir_variable_mode mode) {
  const glsl_parse_state& state = at.state;
  const char* word = given.has(flat) ? "flat" : given.has(noperspective) ? "noperspective" : "smooth";
  if (given.has_interpolation() && (state.is_version(130, 300) || state.EXT_gpu_shader4_enable)) {
    at.error_if(mode != ir_var_shader_in && mode != ir_var_shader_out,
                "interpolation qualifier `%s' can only be applied to shader inputs or outputs.", word);
    at.error_if(state.stage == VORL_SHADER_VERTEX && mode == ir_var_shader_in,
                "interpolation qualifier '%s' cannot be applied to vertex shader inputs", word);
    at.error_if(state.stage == VORL_SHADER_FRAGMENT && mode == ir_var_shader_out,
                "interpolation qualifier '%s' cannot be applied to fragment shader outputs", word);
    at.error_if(!state.is_es && !state.EXT_gpu_shader4_enable && given.has(varying),
                "qualifier '%s' cannot be applied to the deprecated storage qualifier '%s'", word,
                given.has(centroid) ? "centroid varying" : "varying");
  }
  if (given.has(flat)) return INTERP_MODE_FLAT;
  if (state.stage == VORL_SHADER_FRAGMENT && mode == ir_var_shader_in) check_flat_fragment_input(at, type);
  return given.has(noperspective) ? INTERP_MODE_NOPERSPECTIVE
         : given.has(smooth)      ? INTERP_MODE_SMOOTH
                                  : INTERP_MODE_NONE;
}

// True means that the mode is legal. Bindless handles are plain values that can pass between
// stages or sit in temporaries, so with them just buffer and shared storage are refused.
bool check_opaque_variable_storage(const hir_site& at, const ir_variable& variable) {
  if (at.state.ARB_bindless_texture_enable)
    return !at.error_if(variable.mode == ir_var_shader_storage || variable.mode == ir_var_shader_shared,
                        "bindless image/sampler variables may only be declared as shader inputs and outputs, as "
                        "uniform variables, as temporary variables and as function parameters");
  return !at.error_if(
      variable.mode != ir_var_uniform && variable.mode != ir_var_function_in,
      "image/sampler variables may only be declared as function parameters or uniform-qualified global variables");
}

// Reports at most one error, the format before the memory qualifiers. `buffer` exempts the latter,
// since buffer variables may have them without being images.
void check_no_image_qualifiers(const hir_site& at, const ast_type_qualifier& given) {
  if (!at.error_if(given.has(explicit_image_format), "format layout qualifiers may only be applied to images"))
    at.error_if(given.has_memory() && !given.has(buffer),
                "memory qualifiers may only be applied in the declarations of image variables, buffer variables, and "
                "shader storage blocks");
}

pipe_format resolve_image_format(const hir_site& at, const ast_type_qualifier& given, const glsl_type* image) {
  if (!given.has(explicit_image_format)) return PIPE_FORMAT_NONE;
  // A base type other than void comes with a full format such as `r32f`, which has to match the
  // image. After a mismatch the given format is still returned.
  if (given.image_base_type != GLSL_TYPE_VOID) {
    at.error_if(given.image_base_type != image->sampled_type,
                "format qualifier doesn't match the base data type of the image");
    return given.image_format;
  }

  // `size1x32` and its like give only a size, which the parser records as the signed format.
  static constexpr struct {
    pipe_format of_int, of_uint, of_float;
  } sizes[] = {{PIPE_FORMAT_R8_SINT, PIPE_FORMAT_R8_UINT, PIPE_FORMAT_NONE},
               {PIPE_FORMAT_R16_SINT, PIPE_FORMAT_R16_UINT, PIPE_FORMAT_R16_FLOAT},
               {PIPE_FORMAT_R32_SINT, PIPE_FORMAT_R32_UINT, PIPE_FORMAT_R32_FLOAT},
               {PIPE_FORMAT_R32G32_SINT, PIPE_FORMAT_R32G32_UINT, PIPE_FORMAT_R32G32_FLOAT},
               {PIPE_FORMAT_R32G32B32A32_SINT, PIPE_FORMAT_R32G32B32A32_UINT, PIPE_FORMAT_R32G32B32A32_FLOAT}};
  // The signed column is the key. `size1x32` arrives as `PIPE_FORMAT_R32_SINT`, matches the third
  // row, and becomes `PIPE_FORMAT_R32_UINT` for a `uimage2D` or `PIPE_FORMAT_R32_FLOAT` for an
  // `image2D`. A signed image passes over all rows and keeps the given format. The first row has
  // no float format, so `size1x8` on a float image is an error and yields none.
  for (const auto& size : sizes) {
    if (size.of_int != given.image_format || image->sampled_type == GLSL_TYPE_INT) continue;
    if (image->sampled_type == GLSL_TYPE_UINT) return size.of_uint;
    at.error_if(size.of_float == PIPE_FORMAT_NONE,
                "size1x8 is illegal for image variables with floating-point data types.");
    return size.of_float;
  }
  return given.image_format;
}

bool uses_formatted_image_loads(const hir_site& at) {
  if (at.state.EXT_shader_image_load_formatted_warn) at.warning("GL_EXT_image_load_formatted used");
  return at.state.EXT_shader_image_load_formatted_enable;
}

}  // namespace brelind
