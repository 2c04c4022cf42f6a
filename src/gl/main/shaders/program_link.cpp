// Linking programs and putting them to use: glLinkProgram, glUseProgram and the calls that set what a link reads.
#include <algorithm>
#include <mutex>
#include <string>

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/parse/context.h"
#include "compiler/program/shader_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/draw/validation.h"
#include "gl/main/objects/transform_feedback_commands.h"
#include "gl/main/shaders/pipeline_commands.h"
#include "gl/main/shaders/program_validation.h"
#include "gl/main/shaders/shader_compile.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/shaders/shader_objects.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/shaders/pipeline.h"
#include "gl/state_tracker/shaders/program.h"
#include "util/debug/log.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Null when the program has no such stage, which use_program passes on to empty that stage. The
// pointer is borrowed from the program's link results.
gl_program* linked_stage_program(const shader_program& program, unsigned stage) {
  const std::unique_ptr<linked_shader>& linked = program.linked_shaders[stage];
  return linked ? linked->program.get() : nullptr;
}

void link_program(gl_context& ctx, shader_program& program) {
  capture_shader_program(ctx, program);
  // The exchange returns false only on the context's first link, so a context takes the built-in
  // functions once, however many programs it links.
  if (!std::exchange(ctx.shader.holds_builtin_functions, true)) builtin_functions_init_or_ref();
  st_link_program(ctx, program);

  // Only a successful link reaches the pipelines; a failed one installs nothing in them.
  if (program.data->is_linked()) {
    install_new_link_results(ctx, program);
  } else if (current_shader_flags(ctx) & GLSL_DEBUG_ERRORS) {
    gl_debug_print_disabled(ctx, "Error linking program %u:\n%s\n", program.name, program.data->info_log.c_str());
  }
  update_vertex_processing_mode(ctx);
  update_valid_to_render_state(ctx);
  // A hint set by glProgramParameteri waits in the pending field until a link, successful or not,
  // puts it into effect.
  program.binary_retrievable_hint = program.binary_retrievable_hint_pending;
}

bool feedback_is_recording(const gl_context& ctx) { return ctx.transform_feedback.current->is_recording(); }

// Changes only which program glUniform* sets; the stages are installed separately by use_program.
void set_active_program(gl_context& ctx, shader_program* program) {
  program_pipeline& binding = ctx.shader.binding_point;
  if (binding.active_program == program) return;
  binding.active_program.reset(program);
  update_valid_to_render_state(ctx);
}

// Lists the shaders attached now and then the stages that were linked. The two can differ, since
// shaders may be attached or detached after a link.
void report_use(const shader_program& program) {
  std::string text = string_printf("Vorl: glUseProgram(%u)\n", program.name);
  for (const ref<shader_object>& shader : program.shaders)
    string_buffer_printf(text, "  %s shader %u\n", shader_stage_name(shader->stage), shader->name);
  constexpr std::pair<gl_shader_stage, const char*> stages[] = {
      {VORL_SHADER_VERTEX, "vert"},    {VORL_SHADER_FRAGMENT, "frag"},  {VORL_SHADER_GEOMETRY, "geom"},
      {VORL_SHADER_TESS_CTRL, "tesc"}, {VORL_SHADER_TESS_EVAL, "tese"},
  };
  for (const auto& [stage, abbreviation] : stages)
    if (const gl_program* linked = linked_stage_program(program, stage))
      string_buffer_printf(text, "  %s prog %u\n", abbreviation, linked->name);
  print_message(message_stream::standard_output, "%s", text.c_str());
}

// A null program empties the binding point and gives way to the bound pipeline object, or to the
// default pipeline if there is none.
void use_program(gl_context& ctx, shader_program* program) {
  shader_state& state = ctx.shader;
  program_pipeline& binding = state.binding_point;
  if (program) {
    state.current_pipeline = &binding;
    // Runs over every stage, not just the linked ones, so that nothing of the previous program
    // stays. Going from vertex, geometry and fragment to a program with vertex and fragment
    // installs null for geometry.
    for (unsigned stage = 0; stage < VORL_SHADER_STAGES; ++stage)
      use_program_stage(ctx, gl_shader_stage(stage), program, linked_stage_program(*program, stage), binding);
    set_active_program(ctx, program);
  } else {
    for (unsigned stage = 0; stage < VORL_SHADER_STAGES; ++stage)
      use_program_stage(ctx, gl_shader_stage(stage), nullptr, nullptr, binding);
    if (binding.active_program) {
      binding.active_program.reset();
      update_valid_to_render_state(ctx);
    }
    // If another pipeline is already current, emptying the binding point does not affect what is
    // drawn with, and the pointer stays.
    if (state.current_pipeline == &binding) {
      // Must come before the pointer moves, or held vertices would be drawn with the default
      // pipeline.
      announce_program_change(ctx);
      state.current_pipeline = state.default_pipeline.get();
    }
    // The pipeline object bound meanwhile takes over.
    if (state.bound_pipeline) bind_program_pipeline(ctx, state.bound_pipeline);
  }
  // Needed on both paths, since either can change the stages that drawing reads.
  update_vertex_processing_mode(ctx);
}

}  // namespace

template <validation V>
void glLinkProgram(GLuint name) {
  gl_context& ctx = current_context();
  // The reference is declared before the lock and so is released after it; the mutex lives inside
  // the program and must outlast its lock.
  const ref<shader_program> program =
      lookup_program_reference(ctx, name, V == validation::on ? "glLinkProgram" : nullptr);
  if (!program) return;
  // Held vertices are drawn with the old results, and before the lock: a draw reads the program under it.
  flush_vertices(ctx);
  // The other contexts of the group wait to use the program until the new results are whole.
  const std::unique_lock link_lock(program->link_lock);
  if constexpr (V == validation::on) {
    // Paused or not, the feedback object keeps the program's outputs: GL refuses the relink either way.
    if (is_program_used_by_active_xfb(ctx, *program))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glLinkProgram(transform feedback is using the program)");
  }
  link_program(ctx, *program);
}

template <validation V>
void glUseProgram(GLuint name) {
  gl_context& ctx = current_context();
  held_program program;
  if constexpr (V == validation::on) {
    // GL forbids changing the program while transform feedback is active and not paused.
    if (feedback_is_recording(ctx))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glUseProgram(transform feedback active)");
    // Zero is a legal name meaning no program, so it skips the lookup and the link check and
    // reaches use_program as null.
    if (name) {
      if (!(program = lookup_shader_program_checked(ctx, name, "glUseProgram"))) return;
      if (!program->data->is_linked())
        return gl_record_error(ctx, GL_INVALID_OPERATION, "glUseProgram(program %u not linked)", name);
    }
  } else {
    program = lookup_shader_program(ctx, name);
  }
  if (program && current_shader_flags(ctx) & GLSL_DEBUG_USE_PROG) report_use(*program);
  use_program(ctx, program.get());
}

void glValidateProgram(GLuint name) {
  gl_context& ctx = current_context();
  const held_program program = lookup_shader_program_checked(ctx, name, "glValidateProgram");
  if (!program) return;
  shader_program_data& data = *program->data;
  const bool samplers_valid = sampler_uniforms_are_valid(*program);
  // Validation here covers the link status and the sampler types. Success leaves the info log
  // alone, while failure replaces it.
  data.validated = data.is_linked() && samplers_valid;
  if (data.validated) return;
  data.info_log = data.is_linked() && !samplers_valid
                      ? "active samplers with a different type refer to the same texture image unit"
                      : "";
}

GLuint glCreateShaderProgramv(GLenum type, GLsizei count, const GLchar* const* strings) {
  gl_context& ctx = current_context();
  // Both arguments are checked before returning, so a call with a bad type and a negative count
  // reports both.
  const bool supported = shader_type_supported(ctx, type);
  if (!supported) gl_record_error(ctx, GL_INVALID_ENUM, "glCreateShaderProgramv(%s)", gl_enum_name(type));
  if (count < 0) gl_record_error(ctx, GL_INVALID_VALUE, "glCreateShaderProgram (count < 0)");
  if (!supported || count < 0) return 0;
  return create_shader_program_from_source(ctx, type, count, strings);
}

// Compiles, links and detaches a single shader. Once the shader exists, the program's name is
// returned even if compiling or linking fails, so that the caller can read the log.
GLuint create_shader_program_from_source(gl_context& ctx, GLenum type, GLsizei count, const GLchar* const* strings) {
  const GLuint shader_name = create_shader(ctx, type);
  if (!shader_name) return 0;
  glShaderSource(shader_name, count, strings, nullptr);
  const ref<shader_object> shader = lookup_shader(ctx, shader_name);
  {
    // The include strings are shared by the context group. The lock covers the compile alone and
    // is released before the link.
    std::lock_guard lock(ctx.shared->shader_includes.mutex);
    compile_shader(ctx, shader.get());
  }

  const GLuint program_name = create_shader_program(ctx);
  if (const ref<shader_program> program = lookup_program_reference(ctx, program_name, nullptr)) {
    // Set before the link, which has to see it.
    program->separable = true;
    // A shader that failed to compile is neither attached nor linked, which leaves the program
    // unlinked.
    if (shader->compile_status != shader_compile_status::failed && attach_shader(ctx, *program, *shader)) {
      glLinkProgram(program_name);
      detach_shader(ctx, *program, shader_name);
    }
    // Added after the link, so that compile messages remain readable from the program when the
    // shader is gone.
    program->data->info_log += shader->info_log;
  }
  // The name goes on every path from here. After the detach, the program no longer holds the
  // shader back from deletion.
  glDeleteShader(shader_name);
  return program_name;
}

// Separability is written directly, but the retrievable hint goes to its pending field for
// link_program to pick up. Without validation, any name other than GL_PROGRAM_SEPARABLE is taken
// as the hint.
template <validation V>
void glProgramParameteri(GLuint name, GLenum pname, GLint value) {
  gl_context& ctx = current_context();
  held_program program;
  if constexpr (V == validation::on) {
    if (!(program = lookup_shader_program_checked(ctx, name, "glProgramParameteri", program_access::change))) return;
    if (pname != GL_PROGRAM_BINARY_RETRIEVABLE_HINT && pname != GL_PROGRAM_SEPARABLE)
      return gl_record_error(ctx, GL_INVALID_ENUM, "glProgramParameteri(pname=%s)", gl_enum_name(pname));
    // Both targets are flags, so GL accepts nothing but 0 and 1.
    if (value != GL_FALSE && value != GL_TRUE)
      return gl_record_error(ctx, GL_INVALID_VALUE, "glProgramParameteri(pname=%s, value=%d): value must be 0 or 1.",
                             gl_enum_name(pname), value);
  } else {
    if (!(program = lookup_shader_program(ctx, name, program_access::change))) return;
  }
  (pname == GL_PROGRAM_SEPARABLE ? program->separable : program->binary_retrievable_hint_pending) = value;
}

template <validation V>
void glPatchParameteri(GLenum pname, GLint value) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (!ctx.has_tessellation()) return gl_record_error(ctx, GL_INVALID_OPERATION, "glPatchParameteri");
    if (pname != GL_PATCH_VERTICES) return gl_record_error(ctx, GL_INVALID_ENUM, "glPatchParameteri");
    // The sign is tested before the cast to unsigned. With a limit of 32, the values 1 and 32
    // pass, while 0, -1 and 33 are refused.
    if (value <= 0 || unsigned(value) > ctx.consts.max_patch_vertices)
      return gl_record_error(ctx, GL_INVALID_VALUE, "glPatchParameteri");
  }
  // Setting the same count again causes no state change.
  if (ctx.shader.patch.vertices == unsigned(value)) return;
  // Announced while the old count still stands, so the write must stay below.
  begin_state_change(ctx, GL_CURRENT_BIT, DIRTY_TESS_STATE);
  ctx.shader.patch.vertices = unsigned(value);
}

void glPatchParameterfv(GLenum pname, const GLfloat* values) {
  gl_context& ctx = current_context();
  if (!ctx.has_tessellation()) return gl_record_error(ctx, GL_INVALID_OPERATION, "glPatchParameterfv");
  patch_state& patch = ctx.shader.patch;
  // Views the context's own array, four outer or two inner levels, so the copy below writes
  // straight into the state. Its size also fixes how many floats the caller must supply.
  std::span<float> levels;
  if (pname == GL_PATCH_DEFAULT_OUTER_LEVEL)
    levels = patch.default_outer_level;
  else if (pname == GL_PATCH_DEFAULT_INNER_LEVEL)
    levels = patch.default_inner_level;
  else
    return gl_record_error(ctx, GL_INVALID_ENUM, "glPatchParameterfv");
  // Comes after the name check, so a refused call marks nothing dirty. Unlike the vertex count,
  // the levels are not compared with the old ones first.
  begin_state_change(ctx, 0, DIRTY_TESS_STATE);
  std::copy_n(values, levels.size(), levels.begin());
}

}  // namespace brelind
