/*
 * Generates the fragment shaders of simple colour filters and runs them as one full pass each. An
 * init function builds the TGSI tokens and stores the resulting shader in its slot of the queue;
 * the run function later binds that slot's shaders, draws a quad from the input to the output and
 * ends the pass. Since the filters differ only in their fragment shader, they share one run
 * function. Init must have succeeded for a slot before it is run.
 */
#include "compiler/tgsi/builder/builder.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/postprocess/queue_private.h"
#include "pipe/auxiliary/simple_shaders.h"

namespace brelind {
namespace {

// The filter's texture coordinate, and the colour it writes to every buffer.
struct filter_io {
  ureg_src coordinate, sampler;
  ureg_dst color;
};

// Sampler and view are both declared at index 0, which is where pp_single_pass_run binds them. The
// property copies colour output 0 to each bound colour buffer.
filter_io declare_filter_io(ureg_builder& b) {
  ureg_builder_set_property(b, TGSI_PROPERTY_FS_COLOR0_WRITES_ALL_CBUFS, 1);
  const filter_io io = {.coordinate = ureg_declare_fs_input(b, TGSI_SEMANTIC_GENERIC, 0, TGSI_INTERPOLATE_PERSPECTIVE),
                        .sampler = ureg_declare_sampler(b, 0),
                        .color = ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0)};
  ureg_declare_sampler_view(b, 0, TGSI_TEXTURE_2D, TGSI_RETURN_TYPE_FLOAT);
  return io;
}

ureg_src x(ureg_src source) { return source.scalar(TGSI_SWIZZLE_X); }
ureg_src y(ureg_src source) { return source.scalar(TGSI_SWIZZLE_Y); }
ureg_src z(ureg_src source) { return source.scalar(TGSI_SWIZZLE_Z); }

// Into scratch.y, the smooth step x * x * (3 - 2x) where x is how far the luma lies past the level plus `offset`, in
// fortieths (the 0.025 between 0.1 and 0.125 above a level).
void smooth_step(ureg_builder& b, ureg_dst scratch, ureg_src luma, ureg_src level, ureg_src offset) {
  // The steps build up in place: x becomes the edge, then the luma's distance past it, then that
  // times 40; y becomes 3 - 2x and is multiplied by x twice. For luma 0.3625, level 0.25 and
  // offset 0.1, x is 0.0125 * 40 = 0.5 and y is 2 * 0.5 * 0.5 = 0.5. Nothing clamps x, so callers
  // must keep the luma within a fortieth past the edge.
  const ureg_dst sx = scratch.masked(TGSI_WRITEMASK_X), sy = scratch.masked(TGSI_WRITEMASK_Y);
  ureg_instruction(b, TGSI_OPCODE_ADD, sx, {level, offset});
  ureg_instruction(b, TGSI_OPCODE_ADD, sx, {luma, x(ureg_src(scratch)).negated()});
  ureg_instruction(b, TGSI_OPCODE_MUL, sx, {x(ureg_src(scratch)), ureg_declare_immediate_float(b, {40})});
  ureg_instruction(
      b, TGSI_OPCODE_MAD, sy,
      {ureg_declare_immediate_float(b, {2}).negated(), x(ureg_src(scratch)), ureg_declare_immediate_float(b, {3})});
  ureg_instruction(b, TGSI_OPCODE_MUL, sy, {y(ureg_src(scratch)), x(ureg_src(scratch))});
  ureg_instruction(b, TGSI_OPCODE_MUL, sy, {y(ureg_src(scratch)), x(ureg_src(scratch))});
}

}  // namespace

// Samples the input and zeroes one channel.
tgsi_tokens pp_channel_mask_fs_tokens(unsigned channel) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const filter_io io = declare_filter_io(b);
  const ureg_dst color = ureg_declare_temporary(b);
  ureg_texture_instruction(b, TGSI_OPCODE_TEX, color, TGSI_TEXTURE_2D, {pp_xy(io.coordinate), io.sampler});
  // The channel number becomes a write mask, so channel 2 gives mask 4, blue, and the other
  // channels keep their sampled values.
  ureg_instruction(b, TGSI_OPCODE_MOV, color.masked(1u << channel), {ureg_declare_immediate_float(b, {0})});
  ureg_instruction(b, TGSI_OPCODE_MOV, io.color, {color});
  return finish_simple_shader(b);
}

// Quantises the luma to quarter steps with smooth steps between them, and scales the colour by it.
tgsi_tokens pp_celshade_fs_tokens() {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const filter_io io = declare_filter_io(b);
  const ureg_dst color = ureg_declare_temporary(b), levels = ureg_declare_temporary(b);
  const ureg_dst condition = ureg_declare_temporary(b).masked(TGSI_WRITEMASK_X), scratch = ureg_declare_temporary(b);
  // One temporary holds three scalars: luma in x, the quantised level in y and the distance
  // between them in z. The sources l, q and d read those same channels, so q follows each later
  // write to quantised.
  const ureg_dst luma = levels.masked(TGSI_WRITEMASK_X), quantised = levels.masked(TGSI_WRITEMASK_Y);
  const ureg_dst distance = levels.masked(TGSI_WRITEMASK_Z);
  const ureg_src l = x(ureg_src(levels)), q = y(ureg_src(levels)), d = z(ureg_src(levels));
  const ureg_src threshold = ureg_declare_immediate_float(b, {0.1f});
  ureg_texture_instruction(b, TGSI_OPCODE_TEX, color, TGSI_TEXTURE_2D, {pp_xy(io.coordinate), io.sampler});
  ureg_instruction(
      b, TGSI_OPCODE_DP3, luma,
      {color, ureg_declare_immediate_float(b, {pp_luma_weights[0], pp_luma_weights[1], pp_luma_weights[2]})});
  // Luma 0.3 becomes 1.2, rounds to 1 and gives level 0.25, with distance 0.05. Rounding to the
  // nearest quarter keeps the distance within 0.125 either way, which holds x in smooth_step
  // between 0 and 1.
  ureg_instruction(b, TGSI_OPCODE_MUL, quantised, {l, ureg_declare_immediate_float(b, {4})});
  ureg_instruction(b, TGSI_OPCODE_ROUND, quantised, {q});
  ureg_instruction(b, TGSI_OPCODE_MUL, quantised, {q, ureg_declare_immediate_float(b, {0.25f})});
  ureg_instruction(b, TGSI_OPCODE_ADD, distance, {l, q.negated()});

  // Above the level, the step up to the next; below it, the step down from the one before.
  ureg_instruction(b, TGSI_OPCODE_SLT, condition, {threshold, d});
  ureg_instruction(b, TGSI_OPCODE_IF, {}, {x(ureg_src(condition))});
  smooth_step(b, scratch, l, q, threshold);
  // The step adds up to half the gap between levels. At luma 0.375 the level 0.25 rises to 0.375,
  // and the branch below brings 0.5 down to the same 0.375, so the result has no jump where the
  // rounding switches.
  ureg_instruction(b, TGSI_OPCODE_MAD, quantised, {ureg_declare_immediate_float(b, {0.125f}), y(ureg_src(scratch)), q});
  ureg_instruction(b, TGSI_OPCODE_ENDIF);

  const ureg_src minus_eighth = ureg_declare_immediate_float(b, {-0.125f});
  // The distance was stored before quantised could change, so this tests the original one and at
  // most one of the two branches runs.
  ureg_instruction(b, TGSI_OPCODE_SLT, condition, {d, threshold.negated()});
  ureg_instruction(b, TGSI_OPCODE_IF, {}, {x(ureg_src(condition))});
  smooth_step(b, scratch, l, q, minus_eighth);
  // The ramp starts at the level minus 0.125 and reaches 1 at the level minus 0.1. It is inverted
  // because the drop must be largest at the far end: distance -0.125 takes off the full 0.125, and
  // -0.1 takes off nothing.
  ureg_instruction(b, TGSI_OPCODE_ADD, scratch.masked(TGSI_WRITEMASK_Y),
                   {ureg_declare_immediate_float(b, {1}), y(ureg_src(scratch)).negated()});
  ureg_instruction(b, TGSI_OPCODE_MAD, quantised, {minus_eighth, y(ureg_src(scratch)), q});
  ureg_instruction(b, TGSI_OPCODE_ENDIF);

  // The factor is twice the level plus 0.1, so level 0.25 scales the colour by 0.6 and level 0
  // still leaves a tenth of it.
  ureg_instruction(b, TGSI_OPCODE_MAD, quantised, {q, ureg_declare_immediate_float(b, {2}), threshold});
  ureg_instruction(b, TGSI_OPCODE_MUL, io.color, {color, q});
  return finish_simple_shader(b);
}

namespace {

bool init_single_pass(pp_queue& queue, unsigned slot, const tgsi_tokens& tokens, const char* name) {
  pipe_context& pipe = *queue.prog->pipe;
  // Only the fragment shader is made here. The run also binds vertex[0] of the same slot, which
  // must be filled by then.
  queue.shaders[slot].fragment[0] = pp_create_fragment_shader(pipe, tokens, name);
  return bool(queue.shaders[slot].fragment[0]);
}

}  // namespace

bool pp_nored_init(pp_queue& queue, unsigned slot, unsigned) {
  return init_single_pass(queue, slot, pp_channel_mask_fs_tokens(TGSI_SWIZZLE_X), "nored");
}
bool pp_nogreen_init(pp_queue& queue, unsigned slot, unsigned) {
  return init_single_pass(queue, slot, pp_channel_mask_fs_tokens(TGSI_SWIZZLE_Y), "nogreen");
}
bool pp_noblue_init(pp_queue& queue, unsigned slot, unsigned) {
  return init_single_pass(queue, slot, pp_channel_mask_fs_tokens(TGSI_SWIZZLE_Z), "noblue");
}
bool pp_celshade_init(pp_queue& queue, unsigned slot, unsigned) {
  return init_single_pass(queue, slot, pp_celshade_fs_tokens(), "celshade");
}

void pp_single_pass_run(pp_queue& queue, pipe_resource& input, pipe_resource& output, unsigned slot) {
  pp_program& prog = *queue.prog;
  cso_binding_context& cso = *prog.cso;
  pp_bind_input(queue, input);
  pp_bind_output(queue, output);
  pp_bind_framebuffer(queue);
  pp_bind_common_state(queue);
  // Nearest sampling takes single texels, so the filter works on stored colours and not on blends
  // of neighbours.
  const pipe_sampler_state* sampler = &prog.sampler_nearest;
  cso.bind_sampler_states(VORL_SHADER_FRAGMENT, {&sampler, 1});
  // A borrowed pointer: prog.view keeps its reference and must hold the view until the draw has
  // been issued.
  pipe_sampler_view* view = prog.view.get();
  prog.pipe->set_sampler_views(prog.pipe, VORL_SHADER_FRAGMENT, 0, {&view, 1}, 0);
  cso.bind_shader(VORL_SHADER_VERTEX, queue.shaders[slot].vertex[0]);
  cso.bind_shader(VORL_SHADER_FRAGMENT, queue.shaders[slot].fragment[0]);
  pp_draw_quad(queue);
  pp_end_pass(queue);
}

}  // namespace brelind
