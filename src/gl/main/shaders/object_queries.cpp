// What glGetShaderiv, glGetProgramiv and their kin report of shader and program objects, and their strings.
#include <optional>

#include "compiler/program/gl_program.h"
#include "compiler/program/shader_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/shaders/program_binary.h"
#include "gl/main/shaders/program_resources.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/shaders/shader_objects.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/state_tracker/shaders/variant.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Follows the GL rule for length queries: "abc" gives 4, counting the terminator, but an empty
// string gives 0 and not 1.
GLint string_length_with_terminator(std::string_view text) { return text.empty() ? 0 : GLint(text.size() + 1); }

// Returns nullopt for a name that is not a shader parameter, which glGetShaderiv turns into
// GL_INVALID_ENUM. Booleans become 0 or 1 through the conversion to GLint.
std::optional<GLint> shader_parameter(const shader_object& shader, GLenum pname) {
  switch (pname) {
    case GL_SHADER_TYPE: return shader.type;
    case GL_DELETE_STATUS: return shader.delete_pending;
    // Any status other than `failed` reads as success.
    case GL_COMPILE_STATUS: return shader.compile_status != shader_compile_status::failed;
    case GL_INFO_LOG_LENGTH: return string_length_with_terminator(shader.info_log);
    // Differs from the info log: a source that was set but is empty gives 1, and only a shader
    // without a source gives 0.
    case GL_SHADER_SOURCE_LENGTH: return shader.source ? GLint(shader.source->size() + 1) : 0;
    case GL_COMPLETION_STATUS_ARB: return GL_TRUE;
    case GL_SPIR_V_BINARY_ARB: return bool(shader.spirv_data);
    default: return std::nullopt;
  }
}

// Null when the program has no linked shader for the stage, which callers report as a missing
// stage.
const gl_program* linked_stage(const shader_program& program, gl_shader_stage stage) {
  const std::unique_ptr<linked_shader>& linked = program.linked_shaders[stage];
  return linked ? linked->program.get() : nullptr;
}

// A mode outside the three listed gives 0 instead of an error, so the query still succeeds.
GLenum tessellation_mode(tess_primitive_mode mode) {
  switch (mode) {
    case TESS_PRIMITIVE_TRIANGLES: return GL_TRIANGLES;
    case TESS_PRIMITIVE_QUADS: return GL_QUADS;
    case TESS_PRIMITIVE_ISOLINES: return GL_ISOLINES;
    default: return 0;
  }
}

GLenum tessellation_spacing(gl_tess_spacing spacing) {
  switch (spacing) {
    case TESS_SPACING_EQUAL: return GL_EQUAL;
    case TESS_SPACING_FRACTIONAL_EVEN: return GL_FRACTIONAL_EVEN;
    case TESS_SPACING_FRACTIONAL_ODD: return GL_FRACTIONAL_ODD;
    default: return 0;
  }
}

// Polls and does not wait. A driver without the callback counts as finished at once, and so does a
// stage that has no variant yet. For the other stages only the variant that `variants` points to
// is asked about, and one unfinished stage makes the whole program unfinished.
bool compile_finished(gl_context& ctx, const shader_program& program) {
  pipe_screen& screen = *ctx.screen;
  if (!screen.is_parallel_shader_compilation_finished) return true;
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders)
    if (linked && linked->program->variants &&
        !screen.is_parallel_shader_compilation_finished(&screen, linked->program->variants->driver_shader,
                                                        linked->stage))
      return false;
  return true;
}

// False after recording an error. Writes one value, or three for the work group size.
bool program_parameter_values(gl_context& ctx, shader_program& program, GLenum pname, GLint* params) {
  const shader_program_data& data = *program.data;
  // Compatibility contexts need the extension, core contexts always qualify, and OpenGL ES
  // qualifies from 3.0. The cases below test this flag before they touch `params`, so an
  // unavailable query writes nothing.
  const bool has_feedback =
      (ctx.is_compat() && ctx.has(gl_extension::EXT_transform_feedback)) || ctx.is_core() || ctx.is_es(30);
  const bool has_uniform_buffers =
      (ctx.is_compat() && ctx.has(gl_extension::ARB_uniform_buffer_object)) || ctx.is_core() || ctx.is_es(30);
  // Shared ending for names that do not exist and names that this context does not offer; it
  // records the error and yields the false that the function returns.
  const auto unknown = [&] { return refuse(ctx, GL_INVALID_ENUM, "glGetProgramiv(pname=%s)", gl_enum_name(pname)); };
  // An unlinked program and a linked one that lacks the stage get the same error, worded for the
  // stage. The null result tells the case to return false without recording a second error.
  const auto stage_required = [&](gl_shader_stage stage, const char* message) -> const gl_program* {
    const gl_program* linked = data.is_linked() ? linked_stage(program, stage) : nullptr;
    if (!linked) gl_record_error(ctx, GL_INVALID_OPERATION, "%s", message);
    return linked;
  };
  constexpr const char* needs_geometry = "glGetProgramv(linked geometry shader required)";
  constexpr const char* needs_control = "glGetProgramv(linked tessellation control shader required)";
  constexpr const char* needs_evaluation = "glGetProgramv(linked tessellation evaluation shader required)";

  switch (pname) {
    case GL_DELETE_STATUS: *params = program.delete_pending; return true;
    case GL_LINK_STATUS: *params = data.is_linked(); return true;
    case GL_VALIDATE_STATUS: *params = data.validated; return true;
    case GL_INFO_LOG_LENGTH: *params = string_length_with_terminator(data.info_log); return true;
    case GL_ATTACHED_SHADERS: *params = GLint(program.shaders.size()); return true;
    case GL_ACTIVE_ATTRIBUTES: *params = GLint(count_active_attributes(program)); return true;
    case GL_ACTIVE_ATTRIBUTE_MAX_LENGTH: *params = GLint(max_attribute_name_length(program)); return true;
    case GL_ACTIVE_UNIFORMS: *params = GLint(count_program_resources(program, GL_UNIFORM)); return true;
    case GL_ACTIVE_UNIFORM_MAX_LENGTH:
      *params = GLint(max_program_resource_name_length(program, GL_UNIFORM));
      return true;
    // Zero when the driver offers no binary format or the program is not linked; the size is
    // computed only when both conditions hold.
    case GL_PROGRAM_BINARY_LENGTH:
      *params =
          ctx.consts.num_program_binary_formats && data.is_linked() ? GLint(program_binary_size(ctx, program)) : 0;
      return true;
    // The flag shows as false until the program is linked, even if the application has set it.
    case GL_PROGRAM_SEPARABLE: *params = data.is_linked() && program.separable; return true;
    // Covers the driver's compilation of the linked stages, so this can be false while
    // GL_LINK_STATUS is already true.
    case GL_COMPLETION_STATUS_ARB: *params = compile_finished(ctx, program); return true;
    case GL_PROGRAM_BINARY_RETRIEVABLE_HINT:
      // ES contexts below 3.0 do not know this name; all others do.
      if (ctx.is_es() && !ctx.is_es(30)) return unknown();
      *params = program.binary_retrievable_hint;
      return true;
    case GL_TRANSFORM_FEEDBACK_VARYINGS: {
      if (!has_feedback) return unknown();
      // The count comes from the linked result when it has varyings. Without a last
      // vertex-processing program, or with an empty linked list, it falls back to the number of
      // names held by the program object itself.
      const linked_transform_feedback* feedback =
          program.last_vert_program ? program.last_vert_program->linked.transform_feedback.get() : nullptr;
      *params = feedback && !feedback->varyings.empty() ? GLint(feedback->varyings.size())
                                                        : GLint(program.xfb_varying_names.size());
      return true;
    }
    case GL_TRANSFORM_FEEDBACK_VARYING_MAX_LENGTH:
      if (!has_feedback) return unknown();
      *params = GLint(max_program_resource_name_length(program, GL_TRANSFORM_FEEDBACK_VARYING));
      return true;
    case GL_TRANSFORM_FEEDBACK_BUFFER_MODE:
      if (!has_feedback) return unknown();
      *params = program.xfb_buffer_mode;
      return true;
    case GL_ACTIVE_UNIFORM_BLOCKS:
      if (!has_uniform_buffers) return unknown();
      *params = GLint(data.uniform_blocks.size());
      return true;
    case GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH:
      if (!has_uniform_buffers) return unknown();
      *params = GLint(max_program_resource_name_length(program, GL_UNIFORM_BLOCK));
      return true;
    case GL_ACTIVE_ATOMIC_COUNTER_BUFFERS:
      if (!ctx.has(gl_extension::ARB_shader_atomic_counters) && !ctx.is_es(31)) return unknown();
      *params = GLint(data.atomic_buffers.size());
      return true;
    case GL_GEOMETRY_VERTICES_OUT:
    case GL_GEOMETRY_INPUT_TYPE:
    case GL_GEOMETRY_OUTPUT_TYPE:
    case GL_GEOMETRY_SHADER_INVOCATIONS: {
      // The three older names need only geometry shader support. The invocation count needs
      // ARB_gpu_shader5 as well on desktop, but not in OpenGL ES.
      if (!ctx.has_geometry_shaders() ||
          (pname == GL_GEOMETRY_SHADER_INVOCATIONS && !ctx.is_es() && !ctx.has(gl_extension::ARB_gpu_shader5)))
        return unknown();
      // Availability is tested first, so a context without geometry shaders reports
      // GL_INVALID_ENUM and never the missing-stage error.
      const gl_program* geometry = stage_required(VORL_SHADER_GEOMETRY, needs_geometry);
      if (!geometry) return false;
      const auto& gs = geometry->info.gs;
      *params = pname == GL_GEOMETRY_VERTICES_OUT  ? GLint(gs.vertices_out)
                : pname == GL_GEOMETRY_INPUT_TYPE  ? GLint(gs.input_primitive)
                : pname == GL_GEOMETRY_OUTPUT_TYPE ? GLint(gs.output_primitive)
                                                   : GLint(gs.invocations);
      return true;
    }
    case GL_TESS_CONTROL_OUTPUT_VERTICES: {
      if (!ctx.has_tessellation()) return unknown();
      // The vertex count belongs to the control stage, unlike the GL_TESS_GEN names below, which
      // read the evaluation stage.
      const gl_program* control = stage_required(VORL_SHADER_TESS_CTRL, needs_control);
      if (!control) return false;
      *params = GLint(control->info.tess.tcs_vertices_out);
      return true;
    }
    case GL_TESS_GEN_MODE:
    case GL_TESS_GEN_SPACING:
    case GL_TESS_GEN_VERTEX_ORDER:
    case GL_TESS_GEN_POINT_MODE: {
      if (!ctx.has_tessellation()) return unknown();
      const gl_program* evaluation = stage_required(VORL_SHADER_TESS_EVAL, needs_evaluation);
      if (!evaluation) return false;
      // Mode and spacing are translated from compiler enums to GL enums, the vertex order from a
      // flag, and the point mode is passed on as 0 or 1.
      const auto& tess = evaluation->info.tess;
      *params = pname == GL_TESS_GEN_MODE           ? GLint(tessellation_mode(tess.primitive_mode))
                : pname == GL_TESS_GEN_SPACING      ? GLint(tessellation_spacing(tess.spacing))
                : pname == GL_TESS_GEN_VERTEX_ORDER ? GLint(tess.ccw ? GL_CCW : GL_CW)
                                                    : GLint(tess.point_mode);
      return true;
    }
    case GL_COMPUTE_WORK_GROUP_SIZE: {
      if (!ctx.has_compute_shaders()) return unknown();
      // Tells an unlinked program apart from a linked one without a compute stage; both are
      // GL_INVALID_OPERATION but carry different messages.
      if (!data.is_linked()) return refuse(ctx, GL_INVALID_OPERATION, "glGetProgramiv(program not linked)");
      const gl_program* compute = linked_stage(program, VORL_SHADER_COMPUTE);
      if (!compute) return refuse(ctx, GL_INVALID_OPERATION, "glGetProgramiv(no compute shaders)");
      // The one case that writes three values, so `params` must have room for x, y and z.
      for (unsigned i = 0; i < 3; ++i) params[i] = GLint(compute->info.workgroup_size[i]);
      return true;
    }
    default: return unknown();
  }
}

// Tries programs first, then shaders, since the ARB object functions accept either kind of name.
// The reference returned is built from the program's pointer because `program` itself ends with
// the if statement. Null when the name is neither.
ref<shader_namespace_object> lookup_any(gl_context& ctx, GLuint name) {
  if (held_program program = lookup_shader_program(ctx, name)) return ref<shader_namespace_object>(program.get());
  return lookup_shader(ctx, name);
}

}  // namespace

// `*params` is written only on success; after an error the caller's value stays as it was.
void glGetShaderiv(GLuint name, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  const ref<shader_object> shader = lookup_shader_checked(ctx, name, "glGetShaderiv");
  if (!shader) return;
  const std::optional<GLint> value = shader_parameter(*shader, pname);
  if (!value) return gl_record_error(ctx, GL_INVALID_ENUM, "glGetShaderiv(pname)");
  *params = *value;
}

void glGetProgramiv(GLuint name, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  // The result can be ignored because program_parameter_values has already recorded any error.
  if (const held_program program = lookup_shader_program_checked(ctx, name, "glGetProgramiv(program)"))
    program_parameter_values(ctx, *program, pname, params);
}

// Answers only the object type itself, which has no counterpart in the newer queries. Everything
// else is forwarded to the query for the object's kind, which looks the name up again and records
// its own errors.
void glGetObjectParameterivARB(GLhandleARB name, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  const ref<shader_namespace_object> object = lookup_any(ctx, name);
  if (!object) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetObjectParameterivARB");
  const bool is_program = object->type == GL_SHADER_PROGRAM_VORL;
  if (pname == GL_OBJECT_TYPE_ARB) {
    *params = is_program ? GL_PROGRAM_OBJECT_ARB : GL_SHADER_OBJECT_ARB;
    return;
  }
  is_program ? glGetProgramiv(name, pname, params) : glGetShaderiv(name, pname, params);
}

void glGetObjectParameterfvARB(GLhandleARB name, GLenum pname, GLfloat* params) {
  // A refused query leaves the zero.
  GLint values[3] = {};
  // Three elements although one is used: a query for the compute work group size passes through
  // here and writes all three.
  glGetObjectParameterivARB(name, pname, values);
  *params = GLfloat(values[0]);
}

// The buffer size is checked before the name, so a negative size gives GL_INVALID_VALUE whatever
// the name is. The shader log and source queries keep the same order.
void glGetProgramInfoLog(GLuint name, GLsizei buffer_size, GLsizei* length, GLchar* info_log) {
  gl_context& ctx = current_context();
  if (buffer_size < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetProgramInfoLog(bufSize < 0)");
  if (const held_program program = lookup_shader_program_checked(ctx, name, "glGetProgramInfoLog(program)"))
    copy_string_to_buffer(info_log, buffer_size, length, program->data->info_log);
}

void glGetShaderInfoLog(GLuint name, GLsizei buffer_size, GLsizei* length, GLchar* info_log) {
  gl_context& ctx = current_context();
  if (buffer_size < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetShaderInfoLog(bufSize < 0)");
  if (const ref<shader_object> shader = lookup_shader_checked(ctx, name, "glGetShaderInfoLog(shader)"))
    copy_string_to_buffer(info_log, buffer_size, length, shader->info_log);
}

void glGetShaderSource(GLuint name, GLsizei buffer_size, GLsizei* length, GLchar* source) {
  gl_context& ctx = current_context();
  if (buffer_size < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetShaderSource(bufSize < 0)");
  // The conditional yields a string_view into the shader's own text, not a copy; `shader` keeps
  // that text alive during the call. A shader without a source reads as an empty string.
  if (const ref<shader_object> shader = lookup_shader_checked(ctx, name, "glGetShaderSource"))
    copy_string_to_buffer(source, buffer_size, length, shader->source ? *shader->source : std::string_view());
}

// The lookups here only decide which query applies; that query repeats its own and checks the
// buffer size. A name of neither kind is GL_INVALID_OPERATION here, whereas
// glGetObjectParameterivARB records GL_INVALID_VALUE.
void glGetInfoLogARB(GLhandleARB name, GLsizei buffer_size, GLsizei* length, GLcharARB* info_log) {
  gl_context& ctx = current_context();
  if (lookup_shader_program(ctx, name)) return glGetProgramInfoLog(name, buffer_size, length, info_log);
  if (lookup_shader(ctx, name)) return glGetShaderInfoLog(name, buffer_size, length, info_log);
  gl_record_error(ctx, GL_INVALID_OPERATION, "glGetInfoLogARB");
}

void glGetShaderPrecisionFormat(GLenum shader_type, GLenum precision_type, GLint* range, GLint* precision) {
  gl_context& ctx = current_context();
  // With every other type refused here, the choice of limits below can take anything that is not a
  // vertex shader as a fragment shader.
  if (shader_type != GL_VERTEX_SHADER && shader_type != GL_FRAGMENT_SHADER)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glGetShaderPrecisionFormat(shadertype)");
  const stage_limits& limits =
      ctx.consts.stage[shader_type == GL_VERTEX_SHADER ? VORL_SHADER_VERTEX : VORL_SHADER_FRAGMENT];
  // Left uninitialized on purpose: each case sets it, and the default returns before it is read.
  const precision_format* format;
  switch (precision_type) {
    case GL_LOW_FLOAT: format = &limits.low_float; break;
    case GL_MEDIUM_FLOAT: format = &limits.medium_float; break;
    case GL_HIGH_FLOAT: format = &limits.high_float; break;
    case GL_LOW_INT: format = &limits.low_int; break;
    case GL_MEDIUM_INT: format = &limits.medium_int; break;
    case GL_HIGH_INT: format = &limits.high_int; break;
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "glGetShaderPrecisionFormat(precisiontype)");
  }
  // `range` must hold two values, the minimum and then the maximum.
  range[0] = format->range_min;
  range[1] = format->range_max;
  *precision = format->precision;
}

}  // namespace brelind
