#include <string>

#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/postprocess/queue_private.h"

namespace brelind {
namespace {

// Samples the input and zeroes one channel.
std::string channel_mask_text(char channel) {
  return std::string(
             "FRAG\n"
             "PROPERTY FS_COLOR0_WRITES_ALL_CBUFS 1\n"
             "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
             "DCL OUT[0], COLOR\n"
             "DCL SAMP[0]\n"
             "DCL SVIEW[0], 2D, FLOAT\n"
             "DCL TEMP[0]\n"
             "IMM FLT32 {    0.0000,     0.0000,     0.0000,     0.0000}\n"
             "  0: TEX TEMP[0], IN[0].xyyy, SAMP[0], 2D\n"
             "  1: MOV TEMP[0].") +
         channel +
         ", IMM[0].xxxx\n"
         "  2: MOV OUT[0], TEMP[0]\n"
         "  3: END\n";
}

// Quantises the luma to quarter steps with smooth steps between them, and scales the colour by it.
constexpr const char* celshade_text =
    "FRAG\n"
    "PROPERTY FS_COLOR0_WRITES_ALL_CBUFS 1\n"
    "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[0]\n"
    "DCL SVIEW[0], 2D, FLOAT\n"
    "DCL TEMP[0..3]\n"
    "IMM[0] FLT32 { 0.2126, 0.7152, 0.0722, 4.0 }\n"
    "IMM[1] FLT32 { 0.5, 2.0, 1.0, -0.125 }\n"
    "IMM[2] FLT32 { 0.25, 0.1, 0.125, 3.0 }\n"
    "IMM[3] FLT32 { 40.0, 0.0, 0.0, 0.0 }\n"
    "TEX TEMP[0], IN[0].xyyy, SAMP[0], 2D\n"
    "DP3 TEMP[1].x, TEMP[0], IMM[0]\n"  // l
    "MUL TEMP[1].y, TEMP[1].xxxx, IMM[0].wwww\n"
    "ROUND TEMP[1].y, TEMP[1].yyyy\n"
    "MUL TEMP[1].y, TEMP[1].yyyy, IMM[2].xxxx\n"    // q
    "ADD TEMP[1].z, TEMP[1].xxxx, -TEMP[1].yyyy\n"  // d
    "SLT TEMP[2].x, IMM[2].yyyy, TEMP[1].zzzz\n"
    "IF TEMP[2].xxxx\n"
    "  ADD TEMP[3].x, TEMP[1].yyyy, IMM[2].yyyy\n"
    "  ADD TEMP[3].x, TEMP[1].xxxx, -TEMP[3].xxxx\n"
    "  MUL TEMP[3].x, TEMP[3].xxxx, IMM[3].xxxx\n"  // x, over the 0.025 between q + 0.1 and q + 0.125
    "  MAD TEMP[3].y, -IMM[1].yyyy, TEMP[3].xxxx, IMM[2].wwww\n"
    "  MUL TEMP[3].y, TEMP[3].yyyy, TEMP[3].xxxx\n"
    "  MUL TEMP[3].y, TEMP[3].yyyy, TEMP[3].xxxx\n"  // x * x * (3 - 2x)
    "  MAD TEMP[1].y, IMM[2].zzzz, TEMP[3].yyyy, TEMP[1].yyyy\n"
    "ENDIF\n"
    "SLT TEMP[2].x, TEMP[1].zzzz, -IMM[2].yyyy\n"
    "IF TEMP[2].xxxx\n"
    "  ADD TEMP[3].x, TEMP[1].yyyy, IMM[1].wwww\n"
    "  ADD TEMP[3].x, TEMP[1].xxxx, -TEMP[3].xxxx\n"
    "  MUL TEMP[3].x, TEMP[3].xxxx, IMM[3].xxxx\n"
    "  MAD TEMP[3].y, -IMM[1].yyyy, TEMP[3].xxxx, IMM[2].wwww\n"
    "  MUL TEMP[3].y, TEMP[3].yyyy, TEMP[3].xxxx\n"
    "  MUL TEMP[3].y, TEMP[3].yyyy, TEMP[3].xxxx\n"
    "  ADD TEMP[3].y, IMM[1].zzzz, -TEMP[3].yyyy\n"
    "  MAD TEMP[1].y, IMM[1].wwww, TEMP[3].yyyy, TEMP[1].yyyy\n"
    "ENDIF\n"
    "MAD TEMP[1].y, TEMP[1].yyyy, IMM[1].yyyy, IMM[2].yyyy\n"
    "MUL OUT[0], TEMP[0], TEMP[1].yyyy\n"
    "END\n";

bool init_single_pass(pp_queue& queue, unsigned slot, std::string_view text, const char* name) {
  pipe_context& pipe = *queue.prog->pipe;
  queue.shaders[slot].fragment[0] = pp_fragment_shader_from_text(pipe, text, name);
  return bool(queue.shaders[slot].fragment[0]);
}

}  // namespace

bool pp_nored_init(pp_queue& queue, unsigned slot, unsigned) {
  return init_single_pass(queue, slot, channel_mask_text('x'), "nored");
}
bool pp_nogreen_init(pp_queue& queue, unsigned slot, unsigned) {
  return init_single_pass(queue, slot, channel_mask_text('y'), "nogreen");
}
bool pp_noblue_init(pp_queue& queue, unsigned slot, unsigned) {
  return init_single_pass(queue, slot, channel_mask_text('z'), "noblue");
}
bool pp_celshade_init(pp_queue& queue, unsigned slot, unsigned) {
  return init_single_pass(queue, slot, celshade_text, "celshade");
}

void pp_single_pass_run(pp_queue& queue, pipe_resource& input, pipe_resource& output, unsigned slot) {
  pp_program& prog = *queue.prog;
  cso_binding_context& cso = *prog.cso;
  pp_bind_input(queue, input);
  pp_bind_output(queue, output);
  pp_bind_framebuffer(queue);
  pp_bind_common_state(queue);
  const pipe_sampler_state* sampler = &prog.sampler_nearest;
  cso.bind_sampler_states(VORL_SHADER_FRAGMENT, {&sampler, 1});
  pipe_sampler_view* view = prog.view.get();
  prog.pipe->set_sampler_views(prog.pipe, VORL_SHADER_FRAGMENT, 0, {&view, 1}, 0, false);
  cso.bind_shader(VORL_SHADER_VERTEX, queue.shaders[slot].vertex[0]);
  cso.bind_shader(VORL_SHADER_FRAGMENT, queue.shaders[slot].fragment[0]);
  pp_draw_quad(queue);
  pp_end_pass(queue);
}

}  // namespace brelind
