/*
 * Answers queries about shader limits for the stages that the draw module runs itself. Both public
 * functions first decide whether the stage is supported, then read one shared table, whose flag
 * tells compiled shaders from interpreted ones. An unsupported stage and a capability without an
 * entry both give 0.
 */
#include <climits>

#include "compiler/tgsi/exec/machine.h"
#include "pipe/brelvm/shader/prepare.h"
#include "pipe/draw/module_state.h"
#include "util/numeric/bits.h"
#include "util/os/cpu_caps.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

int shader_param(pipe_shader_cap cap, bool compiled) {
  switch (cap) {
    case PIPE_SHADER_CAP_MAX_INSTRUCTIONS:
    case PIPE_SHADER_CAP_MAX_ALU_INSTRUCTIONS:
    case PIPE_SHADER_CAP_MAX_TEX_INSTRUCTIONS:
    case PIPE_SHADER_CAP_MAX_TEX_INDIRECTIONS: return compiled ? 1024 * 1024 : INT_MAX;
    case PIPE_SHADER_CAP_MAX_CONTROL_FLOW_DEPTH:
      return compiled ? brelvm_max_control_flow_depth : TGSI_EXEC_MAX_NESTING;
    case PIPE_SHADER_CAP_MAX_INPUTS:
    case PIPE_SHADER_CAP_MAX_OUTPUTS: return PIPE_MAX_ATTRIBS;
    case PIPE_SHADER_CAP_MAX_CONST_BUFFER0_SIZE: return 64 * 1024;
    case PIPE_SHADER_CAP_MAX_CONST_BUFFERS: return compiled ? BRELVM_MAX_CONST_BUFFERS : PIPE_MAX_CONSTANT_BUFFERS;
    case PIPE_SHADER_CAP_MAX_TEMPS: return TGSI_EXEC_MAX_TEMPORARIES;
    case PIPE_SHADER_CAP_CONT_SUPPORTED:
    case PIPE_SHADER_CAP_INDIRECT_TEMP_ADDR:
    case PIPE_SHADER_CAP_INDIRECT_CONST_ADDR:
    case PIPE_SHADER_CAP_SUBROUTINES:
    case PIPE_SHADER_CAP_INTEGERS:
    case PIPE_SHADER_CAP_TGSI_SQRT_SUPPORTED:
    case PIPE_SHADER_CAP_TGSI_ANY_INOUT_DECL_RANGE: return true;
    case PIPE_SHADER_CAP_FP16:
    // Half floats need compiled code and a processor with the F16C conversion instructions; the
    // interpreter reports none.
    case PIPE_SHADER_CAP_FP16_DERIVATIVES: return compiled && cpu_caps_get().has_f16c;
    case PIPE_SHADER_CAP_INT16:
    case PIPE_SHADER_CAP_GLSL_16BIT_CONSTS: return compiled;
    case PIPE_SHADER_CAP_MAX_TEXTURE_SAMPLERS: return PIPE_MAX_SAMPLERS;
    case PIPE_SHADER_CAP_MAX_SAMPLER_VIEWS: return PIPE_MAX_SHADER_SAMPLER_VIEWS;
    case PIPE_SHADER_CAP_MAX_SHADER_BUFFERS: return PIPE_MAX_SHADER_BUFFERS;
    case PIPE_SHADER_CAP_MAX_SHADER_IMAGES: return PIPE_MAX_SHADER_IMAGES;
    // The answer is a mask with one bit for each accepted representation. NIR is added only for
    // compiled shaders.
    case PIPE_SHADER_CAP_SUPPORTED_IRS: return bit(PIPE_SHADER_IR_TGSI) | (compiled ? bit(PIPE_SHADER_IR_NIR) : 0);
    default: return 0;
  }
}

}  // namespace

int draw_get_shader_param_no_llvm(gl_shader_stage stage, pipe_shader_cap cap) {
  // The interpreter reports limits for vertex and geometry shaders only, so tessellation stages
  // get 0 here.
  return stage == VORL_SHADER_VERTEX || stage == VORL_SHADER_GEOMETRY ? shader_param(cap, false) : 0;
}

int draw_get_shader_param(gl_shader_stage stage, pipe_shader_cap cap) {
  // draw_context_create reads the same variable with the same default, so limits and context
  // agree. A context made with allow_llvm false interprets regardless, and matches the other
  // function instead.
  if (!debug_get_bool_option("DRAW_USE_LLVM", true)) return draw_get_shader_param_no_llvm(stage, cap);
  // The cast lets one comparison check both ends: a stage of -1 becomes 4294967295 and is
  // rejected.
  return unsigned(stage) < DRAW_SHADER_STAGES ? shader_param(cap, true) : 0;
}

}  // namespace brelind
