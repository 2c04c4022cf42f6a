// Program pipelines: the record that drawing reads, the objects of glGenProgramPipelines, and their validation.
#include "gl/records/shaders/pipeline.h"

#include <algorithm>
#include <new>

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/parse/context.h"
#include "compiler/program/gl_program.h"
#include "compiler/program/shader_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/draw/validation.h"
#include "gl/main/objects/object_names.h"
#include "gl/main/shaders/pipeline_commands.h"
#include "gl/main/shaders/program_validation.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/main/shaders/shader_objects.h"
#include "gl/records/context/context.h"
#include "gl/records/context/debug_output.h"
#include "gl/records/context/refuse.h"
#include "gl/records/context/shared_state.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Maps the API's stage bits to the compiler's stage numbers. use_program_stages walks the table
// and ignores bits without an entry, so GL_ALL_SHADER_BITS simply selects all of the rows.
constexpr std::pair<GLbitfield, gl_shader_stage> stage_bits[] = {
    {GL_VERTEX_SHADER_BIT, VORL_SHADER_VERTEX},
    {GL_FRAGMENT_SHADER_BIT, VORL_SHADER_FRAGMENT},
    {GL_GEOMETRY_SHADER_BIT, VORL_SHADER_GEOMETRY},
    {GL_TESS_CONTROL_SHADER_BIT, VORL_SHADER_TESS_CTRL},
    {GL_TESS_EVALUATION_SHADER_BIT, VORL_SHADER_TESS_EVAL},
    {GL_COMPUTE_SHADER_BIT, VORL_SHADER_COMPUTE},
};

// Used both for named objects and for the default pipeline, which has name 0.
std::unique_ptr<program_pipeline> new_pipeline(GLuint name) {
  auto pipeline = std::make_unique<program_pipeline>();
  pipeline->name = name;
  pipeline->flags = get_shader_flags();
  return pipeline;
}

// Null in two cases: no program at all, which empties the stage, and a program without code for
// the stage. In the second case the pipeline may reference a program while its current stage
// program is null, so the checks below look at both fields.
gl_program* linked_stage_program(const shader_program* program, gl_shader_stage stage) {
  if (!program) return nullptr;
  const std::unique_ptr<linked_shader>& linked = program->linked_shaders[stage];
  return linked ? linked->program.get() : nullptr;
}

// The checks of validate_program_pipeline that concern which program supplies which stage; the message on failure.
const char* stage_assignment_problem(const program_pipeline& pipeline, GLuint& culprit) {
  // A program must be in use for every stage it was linked with. One linked for vertex and
  // fragment but used only for vertex leaves the fragment bit over, and fails.
  for (unsigned stage = 0; stage < VORL_SHADER_STAGES; ++stage) {
    const shader_program* program = pipeline.referenced_program[stage].get();
    if (!pipeline.current_program[stage] || !program) continue;
    // Set before the test because the message formats this name through its %d; messages without a
    // placeholder ignore it.
    culprit = program->name;
    if ((linked_stage_mask(*program) & ~pipeline_stages_from(pipeline, program)) != 0)
      return "Program %d is not active for all shaders that was linked";
  }

  // Rejects interleaved programs. If A supplies stages 0 and 2 and B stage 1, then at stage 1 A's
  // mask 0b101 without the low two bits leaves 0b100, so A comes back after B and validation
  // fails. Empty stages are skipped and do not count as intervening.
  const shader_program* previous = nullptr;
  for (unsigned stage = 0; stage < VORL_SHADER_STAGES; ++stage) {
    const shader_program* program = pipeline.referenced_program[stage].get();
    if (!pipeline.current_program[stage]) continue;
    if (previous && program != previous && (pipeline_stages_from(pipeline, previous) & ~bit_mask(stage + 1)))
      return "Program is active for multiple shader stages with an intervening stage provided by another program";
    previous = program;
  }

  // Geometry and tessellation stages need a vertex stage in front of them; fragment or compute
  // stages alone pass this check.
  const bool needs_vertex = pipeline.current_program[VORL_SHADER_GEOMETRY] ||
                            pipeline.current_program[VORL_SHADER_TESS_CTRL] ||
                            pipeline.current_program[VORL_SHADER_TESS_EVAL];
  if (needs_vertex && !pipeline.current_program[VORL_SHADER_VERTEX]) return "Program lacks a vertex shader";

  // glUseProgramStages checks the flag when validation is on, but a program can be linked again
  // afterwards, so it is tested again here.
  for (unsigned stage = 0; stage < VORL_SHADER_STAGES; ++stage) {
    const shader_program* program = pipeline.referenced_program[stage].get();
    if (!pipeline.current_program[stage] || !program || program->separable) continue;
    culprit = program->name;
    return "Program %d was relinked without PROGRAM_SEPARABLE state";
  }
  return nullptr;
}

void use_program_stages(gl_context& ctx, shader_program* program, GLbitfield stages, program_pipeline& pipeline) {
  for (const auto& [stage_bit, stage] : stage_bits)
    if (stages & stage_bit) use_program_stage(ctx, stage, program, linked_stage_program(program, stage), pipeline);
  // Both results describe the previous set of stages, so they are dropped even if each stage
  // turned out unchanged.
  pipeline.validated = pipeline.user_validated = false;
  // Needed besides the update in use_program_stage, which returns early for an unchanged stage and
  // runs before `validated` is cleared.
  if (&pipeline == ctx.shader.current_pipeline) update_valid_to_render_state(ctx);
}

// Null after recording an error; pipeline objects that are only generated count.
program_pipeline* lookup_pipeline_checked(gl_context& ctx, GLuint name, GLenum error, const char* message) {
  program_pipeline* pipeline = lookup_pipeline(ctx, name);
  if (!pipeline) return gl_refuse(ctx, error, "%s", message);
  return pipeline;
}

bool feedback_is_recording(const gl_context& ctx) { return ctx.transform_feedback.current->is_recording(); }

// Gives the pipeline the newly linked stage programs of the program, in the stages that it had from it.
void refresh_stages_from(gl_context& ctx, shader_program& program, program_pipeline& pipeline) {
  // The set of stages is computed once, before the loop, so changes to the pipeline inside it do
  // not affect which stages are visited. A stage that the new link no longer contains gets a null
  // program and becomes empty.
  for (unsigned stage : set_bits(pipeline_stages_from(pipeline, &program)))
    use_program_stage(ctx, gl_shader_stage(stage), &program, linked_stage_program(&program, gl_shader_stage(stage)),
                      pipeline);
}

}  // namespace

// Builds a mask with one bit per stage, so supplying stages 0 and 4 gives 0b10001. A stage counts
// only if it has a stage program; a reference alone is not enough.
uint32_t pipeline_stages_from(const program_pipeline& pipeline, const shader_program* program) {
  uint32_t stages = 0;
  for (unsigned stage = 0; stage < VORL_SHADER_STAGES; ++stage)
    if (pipeline.current_program[stage] && pipeline.referenced_program[stage] == program) stages |= bit(stage);
  return stages;
}

// Relinking replaces a program's stage programs, so every pipeline that uses it has to be pointed
// at the new ones.
void install_new_link_results(gl_context& ctx, shader_program& program) {
  program_pipeline& current = *ctx.shader.current_pipeline;
  // The current pipeline is handled on its own because it may not be in the table: the
  // glUseProgram record, the default pipeline and a deleted but still bound one are not. The walk
  // then skips it to avoid a second pass.
  refresh_stages_from(ctx, program, current);
  ctx.shader.pipeline_objects.walk_unlocked([&](program_pipeline* pipeline) {
    if (pipeline != &current) refresh_stages_from(ctx, program, *pipeline);
  });
}

// Call it before changing the programs, so that queued vertices are still drawn with the old ones.
void announce_program_change(gl_context& ctx) {
  flush_vertices(ctx);
  ctx.new_state |= STATE_PROGRAM;
}

void init_shader_state(gl_context& ctx) {
  shader_state& state = ctx.shader;
  state.binding_point.flags = get_shader_flags();
  // Any shader flag at all makes the compiler keep the names of temporaries.
  if (state.binding_point.flags) ctx.consts.keep_temporary_names = true;
  state.patch = {};
}

void free_shader_state(gl_context& ctx) {
  shader_state& state = ctx.shader;
  // Releases the programs of the record that glUseProgram fills; named pipelines are left to
  // free_pipeline_state.
  clear_program_pipeline(ctx, state.binding_point);
  for (std::vector<GLuint>& indices : state.subroutine_index) indices = {};
  // The exchange clears the flag as it reads it, so the built-in functions are released once even
  // if this runs again.
  if (std::exchange(state.holds_builtin_functions, false)) builtin_functions_release();
  state.current_pipeline = &state.binding_point;
}

// The default pipeline has name 0 and stays outside the table. It becomes current here and again
// whenever 0 is bound while pipelines are in use.
void init_pipeline_state(gl_context& ctx) {
  shader_state& state = ctx.shader;
  state.pipeline_objects.set_reuse_names(ctx.shared->reuse_gl_names);
  state.bound_pipeline = nullptr;
  state.default_pipeline = new_pipeline(0);
  state.current_pipeline = state.default_pipeline.get();
}

void free_pipeline_state(gl_context& ctx) {
  shader_state& state = ctx.shader;
  // The raw pointers are moved away first, because the lines below destroy the pipelines that they
  // may point to.
  state.current_pipeline = &state.binding_point;
  state.bound_pipeline = nullptr;
  state.deleted_bound_pipeline.reset();
  state.pipeline_objects.clear_unlocked();
  // The default pipeline may be absent, so a second call does no harm.
  if (state.default_pipeline) clear_program_pipeline(ctx, *state.default_pipeline);
  state.default_pipeline.reset();
}

// Name 0 gives null and not the default pipeline, so commands that need a pipeline object cannot
// reach the default one by name.
program_pipeline* lookup_pipeline(gl_context& ctx, GLuint name) {
  return name ? ctx.shader.pipeline_objects.lookup_unlocked(name) : nullptr;
}

// Only drops references: it neither flushes nor updates derived state.
void clear_program_pipeline(gl_context& ctx, program_pipeline& pipeline) {
  for (unsigned stage = 0; stage < VORL_SHADER_STAGES; ++stage) {
    pipeline.current_program[stage].reset();
    pipeline.referenced_program[stage].reset();
  }
  pipeline.active_program.reset();
}

void use_program_stage(gl_context& ctx, gl_shader_stage stage, shader_program* program, gl_program* stage_program,
                       program_pipeline& pipeline) {
  // The selections are the current pipeline's: a pipeline object that is not in use leaves them alone, and gets
  // its defaults when it is bound.
  const bool current = &pipeline == ctx.shader.current_pipeline;
  // Comes before the early return, so choosing the same program again still puts its subroutine
  // selections back to their defaults.
  if (stage_program && current) init_subroutine_defaults(ctx, *stage_program);
  // Skips the flush and the derived state when the stage program is the same, including when both
  // are null.
  if (pipeline.current_program[stage] == stage_program) return;
  // Has to come before the two resets, as the flush must still see the old programs. A pipeline
  // that is not current needs no flush.
  if (current) announce_program_change(ctx);
  pipeline.referenced_program[stage].reset(program);
  pipeline.current_program[stage].reset(stage_program);
  update_allow_draw_out_of_order(ctx);
  update_valid_to_render_state(ctx);
  // Only a change of the vertex stage makes this mode worth recomputing.
  if (stage == VORL_SHADER_VERTEX) update_vertex_processing_mode(ctx);
}

// Records the binding in every case, but changes what draws only when glUseProgram is not in
// effect, that is, when `current_pipeline` is not `binding_point`. Unbinding then makes the
// default pipeline current, so `current_pipeline` is not null afterwards.
void bind_program_pipeline(gl_context& ctx, program_pipeline* pipeline) {
  shader_state& state = ctx.shader;
  state.bound_pipeline = pipeline;
  if (state.current_pipeline != &state.binding_point) {
    announce_program_change(ctx);
    state.current_pipeline = pipeline ? pipeline : state.default_pipeline.get();
    for (const ref<gl_program>& stage_program : state.current_pipeline->current_program)
      if (stage_program) init_subroutine_defaults(ctx, *stage_program);
    update_vertex_processing_mode(ctx);
    update_allow_draw_out_of_order(ctx);
    update_valid_to_render_state(ctx);
  }
  // Neither bound nor current any more.
  if (state.deleted_bound_pipeline.get() != pipeline) state.deleted_bound_pipeline.reset();
}

// Returns the result and keeps it in `validated`, which stays false on every early exit. The log
// is emptied first and is filled only by stage assignment problems, so other failures leave it
// empty.
bool validate_program_pipeline(gl_context& ctx, program_pipeline& pipeline) {
  pipeline.validated = false;
  pipeline.info_log.clear();

  GLuint culprit = 0;
  if (const char* problem = stage_assignment_problem(pipeline, culprit)) {
    // `problem` is itself the format string.
    pipeline.info_log = string_printf(problem, culprit);
    return false;
  }
  // A pipeline without any stage program passes the assignment checks above, so it is rejected
  // here.
  if (std::ranges::none_of(pipeline.current_program, [](const ref<gl_program>& stage) { return bool(stage); }))
    return false;
  if (!validate_pipeline_samplers(pipeline)) return false;

  const bool is_debug = ctx.consts.context_flags & GL_CONTEXT_FLAG_DEBUG_BIT;
  // Mismatched interfaces fail validation only in OpenGL ES. A desktop debug context gets a
  // portability message and still validates; other desktop contexts skip the check altogether.
  if ((ctx.is_es() || is_debug) && !validate_pipeline_interfaces(pipeline)) {
    if (ctx.is_es()) return false;
    // Static, so that all calls share one message id.
    static uint32_t message_id;
    gl_debug_message(ctx, message_id, debug_source::api, debug_type::portability, debug_severity::medium,
                     "glValidateProgramPipeline: pipeline %u does not meet strict OpenGL ES 3.1 requirements and "
                     "may not be portable across desktop hardware\n",
                     pipeline.name);
  }
  pipeline.validated = true;
  return true;
}

// The commands.

namespace {

// Creates an object for each name straight away. Only `ever_bound` tells the two commands apart:
// glIsProgramPipeline accepts created names at once, generated ones after their first use.
void new_program_pipelines(gl_context& ctx, GLsizei n, GLuint* names, bool create) {
  if (!names) return;
  auto& table = ctx.shader.pipeline_objects;
  const char* caller = create ? "glCreateProgramPipelines" : "glGenProgramPipelines";
  generate_names(ctx, table, n, names, caller, [&](GLuint name) {
    std::unique_ptr<program_pipeline> pipeline = new_pipeline(name);
    pipeline->ever_bound = create;
    return pipeline;
  });
}

}  // namespace

template <validation V>
void glGenProgramPipelines(GLsizei n, GLuint* pipelines) {
  gl_context& ctx = current_context();
  if (V == validation::on && n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGenProgramPipelines (n < 0)");
  new_program_pipelines(ctx, n, pipelines, false);
}

template <validation V>
void glCreateProgramPipelines(GLsizei n, GLuint* pipelines) {
  gl_context& ctx = current_context();
  if (V == validation::on && n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glCreateProgramPipelines (n < 0)");
  new_program_pipelines(ctx, n, pipelines, true);
}

// Name 0, unknown names and repeats of a name already deleted in this call find nothing and are
// passed over without an error.
void glDeleteProgramPipelines(GLsizei n, const GLuint* pipelines) {
  gl_context& ctx = current_context();
  if (n < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glDeleteProgramPipelines(n<0)");
  for (GLuint name : std::span(pipelines, size_t(n))) {
    program_pipeline* pipeline = lookup_pipeline(ctx, name);
    if (!pipeline) continue;
    // Unbinds while the object still exists and has its table entry; binding 0 also moves
    // `current_pipeline` off it.
    if (ctx.shader.bound_pipeline == pipeline) glBindProgramPipeline(0);
    // Takes ownership out of the table, so the pipeline is destroyed at the end of this iteration
    // unless the next step keeps it.
    std::unique_ptr<program_pipeline> taken = ctx.shader.pipeline_objects.take_unlocked(name);
    // When transform feedback refused the unbinding, the pipeline stays bound, and current, without its name.
    if (ctx.shader.bound_pipeline == pipeline) ctx.shader.deleted_bound_pipeline = std::move(taken);
  }
}

template <validation V>
void glBindProgramPipeline(GLuint name) {
  gl_context& ctx = current_context();
  // The bound pipeline, not the current one: under glUseProgram those differ, and binding 0 must still unbind.
  program_pipeline* bound = ctx.shader.bound_pipeline;
  // Comes before the feedback check, so binding the same name again is allowed while transform
  // feedback records.
  if ((bound ? bound->name : 0) == name) return;
  program_pipeline* pipeline = lookup_pipeline(ctx, name);
  if constexpr (V == validation::on) {
    if (feedback_is_recording(ctx))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindProgramPipeline(transform feedback active)");
    if (name && !pipeline) return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindProgramPipeline(non-gen name)");
  }
  // Null means that 0 is being bound or, without validation, that the name is unknown, which then
  // acts like 0.
  if (pipeline) pipeline->ever_bound = true;
  bind_program_pipeline(ctx, pipeline);
}

template <validation V>
void glUseProgramStages(GLuint pipeline_name, GLbitfield stages, GLuint program_name) {
  gl_context& ctx = current_context();
  program_pipeline* pipeline = lookup_pipeline(ctx, pipeline_name);
  held_program program;
  if constexpr (V == validation::on) {
    if (!pipeline) return gl_record_error(ctx, GL_INVALID_OPERATION, "glUseProgramStages(pipeline)");
    // Set before the remaining checks, so a call refused further down still turns a generated name
    // into a pipeline object.
    pipeline->ever_bound = true;
    // Stages that the context lacks are refused: without tessellation, GL_TESS_CONTROL_SHADER_BIT
    // is GL_INVALID_VALUE. GL_ALL_SHADER_BITS is let through as a whole.
    GLbitfield allowed = GL_VERTEX_SHADER_BIT | GL_FRAGMENT_SHADER_BIT;
    if (ctx.has_geometry_shaders()) allowed |= GL_GEOMETRY_SHADER_BIT;
    if (ctx.has_tessellation()) allowed |= GL_TESS_CONTROL_SHADER_BIT | GL_TESS_EVALUATION_SHADER_BIT;
    if (ctx.has_compute_shaders()) allowed |= GL_COMPUTE_SHADER_BIT;
    if (stages != GL_ALL_SHADER_BITS && (stages & ~allowed))
      return gl_record_error(ctx, GL_INVALID_VALUE, "glUseProgramStages(Stages)");
    // Recording blocks only changes to the pipeline in use; others may be edited meanwhile.
    if (pipeline == ctx.shader.current_pipeline && feedback_is_recording(ctx))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glUseProgramStages(transform feedback active)");
    // Program 0 skips these checks and leaves `program` null, which empties the selected stages.
    if (program_name) {
      program = lookup_shader_program_checked(ctx, program_name, "glUseProgramStages");
      if (!program) return;
      if (!program->data->is_linked())
        return gl_record_error(ctx, GL_INVALID_OPERATION, "glUseProgramStages(program not linked)");
      if (!program->separable)
        return gl_record_error(ctx, GL_INVALID_OPERATION,
                               "glUseProgramStages(program wasn't linked with the PROGRAM_SEPARABLE flag)");
    }
  } else {
    if (!pipeline) return;
    pipeline->ever_bound = true;
    program = lookup_shader_program(ctx, program_name);
  }
  use_program_stages(ctx, program.get(), stages, *pipeline);
}

// Selects the program that uniform commands address while the pipeline is in use; the stages
// themselves do not change. Program 0 clears the selection.
template <validation V>
void glActiveShaderProgram(GLuint pipeline_name, GLuint program_name) {
  gl_context& ctx = current_context();
  held_program program;
  program_pipeline* pipeline = nullptr;
  if constexpr (V == validation::on) {
    if (program_name && !(program = lookup_shader_program_checked(ctx, program_name, "glActiveShaderProgram(program)")))
      return;
    pipeline = lookup_pipeline(ctx, pipeline_name);
    if (!pipeline) return gl_record_error(ctx, GL_INVALID_OPERATION, "glActiveShaderProgram(pipeline)");
    pipeline->ever_bound = true;
    if (program && !program->data->is_linked())
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glActiveShaderProgram(program %u not linked)", program->name);
  } else {
    program = lookup_shader_program(ctx, program_name);
    pipeline = lookup_pipeline(ctx, pipeline_name);
    if (!pipeline) return;
    pipeline->ever_bound = true;
  }
  pipeline->active_program.reset(program.get());
  // Only the current pipeline affects whether drawing is allowed.
  if (pipeline == ctx.shader.current_pipeline) update_valid_to_render_state(ctx);
}

// A name that was generated but not yet used gives false, although its object is already in the
// table.
GLboolean glIsProgramPipeline(GLuint name) {
  const program_pipeline* pipeline = lookup_pipeline(current_context(), name);
  return pipeline && pipeline->ever_bound;
}

void glGetProgramPipelineiv(GLuint name, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  program_pipeline* pipeline =
      lookup_pipeline_checked(ctx, name, GL_INVALID_OPERATION, "glGetProgramPipelineiv(pipeline)");
  if (!pipeline) return;
  pipeline->ever_bound = true;
  // Nullopt means that the context lacks the stage and ends as GL_INVALID_ENUM; 0 means that the
  // stage exists but no program supplies code for it.
  const auto stage_name = [&](gl_shader_stage stage, bool available) -> std::optional<GLint> {
    if (!available) return std::nullopt;
    const shader_program* program = pipeline->referenced_program[stage].get();
    return pipeline->current_program[stage] && program ? GLint(program->name) : 0;
  };
  std::optional<GLint> value;
  switch (pname) {
    case GL_ACTIVE_PROGRAM: value = pipeline->active_program ? GLint(pipeline->active_program->name) : 0; break;
    case GL_VERTEX_SHADER: value = stage_name(VORL_SHADER_VERTEX, true); break;
    case GL_FRAGMENT_SHADER: value = stage_name(VORL_SHADER_FRAGMENT, true); break;
    case GL_GEOMETRY_SHADER: value = stage_name(VORL_SHADER_GEOMETRY, ctx.has_geometry_shaders()); break;
    case GL_TESS_CONTROL_SHADER: value = stage_name(VORL_SHADER_TESS_CTRL, ctx.has_tessellation()); break;
    case GL_TESS_EVALUATION_SHADER: value = stage_name(VORL_SHADER_TESS_EVAL, ctx.has_tessellation()); break;
    case GL_COMPUTE_SHADER: value = stage_name(VORL_SHADER_COMPUTE, ctx.has_compute_shaders()); break;
    // Reports the outcome of the application's own glValidateProgramPipeline call, not
    // `validated`, which every run of validate_program_pipeline overwrites.
    case GL_VALIDATE_STATUS: value = pipeline->user_validated; break;
    // Counts the terminator, except that an empty log gives 0.
    case GL_INFO_LOG_LENGTH: value = pipeline->info_log.empty() ? 0 : GLint(pipeline->info_log.size() + 1); break;
    default: break;
  }
  if (!value) return gl_record_error(ctx, GL_INVALID_ENUM, "glGetProgramPipelineiv(pname=%s)", gl_enum_name(pname));
  *params = *value;
}

void glValidateProgramPipeline(GLuint name) {
  gl_context& ctx = current_context();
  program_pipeline* pipeline =
      lookup_pipeline_checked(ctx, name, GL_INVALID_OPERATION, "glValidateProgramPipeline(pipeline)");
  // Failure is not a GL error; it shows only in the status and, for some causes, in the log.
  if (pipeline) pipeline->user_validated = validate_program_pipeline(ctx, *pipeline);
}

// An unknown pipeline is GL_INVALID_VALUE here, where the two functions above use
// GL_INVALID_OPERATION.
void glGetProgramPipelineInfoLog(GLuint name, GLsizei buffer_size, GLsizei* length, GLchar* info_log) {
  gl_context& ctx = current_context();
  const program_pipeline* pipeline =
      lookup_pipeline_checked(ctx, name, GL_INVALID_VALUE, "glGetProgramPipelineInfoLog(pipeline)");
  if (!pipeline) return;
  if (buffer_size < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetProgramPipelineInfoLog(bufSize)");
  copy_string_to_buffer(info_log, buffer_size, length, pipeline->info_log);
}

}  // namespace brelind
