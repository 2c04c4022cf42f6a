// The context's assembly programs and ATI fragment shader, and the program that each stage will next draw with,
// whether that is one of these, a GLSL one or a generated one.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "compiler/program/gl_maxima.h"
#include "compiler/types/shader_enums.h"
#include "gl/records/shaders/program_cache.h"
#include "khronos/gl.h"
#include "util/memory/ref.h"

namespace brelind {

struct ati_fragment_shader;
struct gl_context;
struct gl_program;
struct shader_program;

inline constexpr unsigned ATI_NUM_CONSTANTS = 8;
using program_vec4 = std::array<float, 4>;

enum class vertex_processing : uint8_t { fixed_function, shader, unknown };

struct program_state {
  // Of the last glProgramStringARB.
  GLint error_position = -1;
  std::string error_string;

  // The environment parameters of assembly programs, by stage.
  std::array<program_vec4, MAX_PROGRAM_ENV_PARAMS> vertex_env_params{}, fragment_env_params{};

  // Of GL_ATI_fragment_shader: the constants set outside a shader's definition, and whether one is being defined.
  std::array<program_vec4, ATI_NUM_CONSTANTS> ati_global_constants{};
  bool ati_compiling = false;

  // What the application has enabled and bound. The references are never null.
  bool vertex_enabled = false, fragment_enabled = false, ati_enabled = false;
  bool point_size_enabled = false, two_side_enabled = false;
  ref<gl_program> current_vertex_program, current_fragment_program;
  ref<ati_fragment_shader> current_ati_shader;

  // Chosen by update_state.
  std::array<ref<gl_program>, VORL_SHADER_STAGES> drawing_program;  // null for stages that are not used
  ref<gl_program> generated_vertex_program;                         // the last one, even when no longer in use
  ref<gl_program> generated_fragment_program;                       // null unless in use
  bool ff_vertex_program_in_use = false, ff_fragment_program_in_use = false;

  // The generated programs, by the state that shaped them.
  program_cache ff_vertex_programs, ff_fragment_programs;

  // Kept by update_vertex_processing_mode.
  vertex_processing vertex_processing_mode = vertex_processing::unknown;
  bool constant_attribs_optimisable = false;
  uint32_t vertex_input_filter = 0;  // the attributes that the mode can see

  uint32_t varying_vertex_inputs = ~0u;  // kept by set_draw_vertex_inputs
  bool vertex_program_overridden = false;
};

// The assembly program, if it is enabled and has instructions; else null.
gl_program* active_assembly_vertex_program(const gl_context& ctx);
gl_program* active_assembly_fragment_program(const gl_context& ctx);

// An assembly program, the dummy, or null.
gl_program* lookup_program(gl_context& ctx, GLuint name);

void set_program_error(gl_context& ctx, GLint position, std::string_view text);

// How many times the fragment program has to run for each pixel.
unsigned get_min_invocations_per_fragment(const gl_context& ctx, const gl_program& program);

// The samplers in use whose target is GL_TEXTURE_EXTERNAL_OES.
uint32_t get_external_sampler_mask(const gl_program& program);

// Sets the stage's `integer_samplers` and `unsigned_samplers` from the sampler uniforms of the program it was linked
// from.
void set_integer_sampler_masks(const shader_program& program, gl_program& stage);

}  // namespace brelind
