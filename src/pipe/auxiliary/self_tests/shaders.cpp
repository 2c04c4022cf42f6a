/*
 * Builds the small TGSI programs that the self tests run. Each function declares its registers on
 * a ureg_builder, emits a few instructions and lets finish_simple_shader turn them into tokens.
 * Sampler, view, constant and image all sit in slot 0, and the tests bind or empty exactly those
 * slots, so the two sides must change together.
 */
#include "pipe/auxiliary/self_tests/shaders.h"

#include "compiler/tgsi/builder/builder.h"
#include "pipe/auxiliary/simple_shaders.h"

namespace brelind {
namespace {

constexpr unsigned xy = TGSI_WRITEMASK_X | TGSI_WRITEMASK_Y, zw = TGSI_WRITEMASK_Z | TGSI_WRITEMASK_W;

// Repeats y in the last two components, so the result depends on x and y alone.
ureg_src xyyy(ureg_src source) {
  return source.swizzled(TGSI_SWIZZLE_X, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_Y, TGSI_SWIZZLE_Y);
}

}  // namespace

// Writes what it reads from view 0 straight to the colour, so the target shows the result of the
// read itself.
tgsi_tokens self_test_view_fs_tokens(bool buffer) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const tgsi_texture_target target = buffer ? TGSI_TEXTURE_BUFFER : TGSI_TEXTURE_2D;
  const ureg_src coordinate = ureg_declare_fs_input(b, TGSI_SEMANTIC_GENERIC, 0, TGSI_INTERPOLATE_LINEAR);
  const ureg_src sampler = ureg_declare_sampler(b, 0);
  ureg_declare_sampler_view(b, 0, target, TGSI_RETURN_TYPE_FLOAT);
  const ureg_dst color = ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0);
  const ureg_dst texel = ureg_declare_temporary(b);
  if (buffer) {
    // TXF takes integer coordinates. The quad's coordinate stays below 1 at pixel centres, so the
    // conversion truncates it to 0 and every pixel fetches element 0.
    ureg_instruction(b, TGSI_OPCODE_F2I, texel, {coordinate});
    ureg_texture_instruction(b, TGSI_OPCODE_TXF, texel, target, {texel, sampler});
  } else {
    ureg_texture_instruction(b, TGSI_OPCODE_TEX, texel, target, {coordinate, sampler});
  }
  ureg_instruction(b, TGSI_OPCODE_MOV, color, {texel});
  return finish_simple_shader(b);
}

tgsi_tokens self_test_constant_fs_tokens() {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const ureg_src constant = ureg_declare_constant_range(b, 0, 0, 0);
  ureg_instruction(b, TGSI_OPCODE_MOV, ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0), {constant});
  return finish_simple_shader(b);
}

// Adds a fixed step to the pixel's current colour, read by framebuffer fetch or through sampler
// view 0.
tgsi_tokens self_test_feedback_fs_tokens(bool fbfetch, bool multisampled) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const ureg_dst color = ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0);
  const ureg_dst value = ureg_declare_temporary(b);
  // Each channel has its own step, so swapped channels show up in the probe. The expected colour
  // in texture_barrier is worked out from these numbers.
  const ureg_src increment = ureg_declare_immediate_float(b, {0.1f, 0.2f, 0.3f, 0.4f});
  if (fbfetch) {
    ureg_instruction(b, TGSI_OPCODE_FBFETCH, value, {color});
  } else {
    const tgsi_texture_target target = multisampled ? TGSI_TEXTURE_2D_MSAA : TGSI_TEXTURE_2D;
    const ureg_src position = ureg_declare_system_value(b, TGSI_SEMANTIC_POSITION);
    const ureg_src sample = multisampled ? ureg_declare_system_value(b, TGSI_SEMANTIC_SAMPLEID) : ureg_src();
    const ureg_src sampler = ureg_declare_sampler(b, 0);
    ureg_declare_sampler_view(b, 0, target, TGSI_RETURN_TYPE_FLOAT);
    // The position lies at the pixel centre, so 10.5 truncates to texel 10.
    ureg_instruction(b, TGSI_OPCODE_F2I, value.masked(xy), {xyyy(position)});
    // TXF reads the sample index from w for a multisampled texture and the mip level from w
    // otherwise, so w must be written in both cases.
    if (multisampled)
      ureg_instruction(b, TGSI_OPCODE_MOV, value.masked(TGSI_WRITEMASK_W), {sample.scalar(TGSI_SWIZZLE_X)});
    else
      ureg_instruction(b, TGSI_OPCODE_MOV, value.masked(zw), {ureg_declare_immediate_int(b, {0, 0, 0, 0})});
    ureg_texture_instruction(b, TGSI_OPCODE_TXF, value, target, {value, sampler});
  }
  ureg_instruction(b, TGSI_OPCODE_ADD, color, {value, increment});
  return finish_simple_shader(b);
}

tgsi_tokens self_test_clear_image_cs_tokens() {
  ureg_builder b(VORL_SHADER_COMPUTE);
  // These must match the block given to launch_grid in compute_clear_image.
  ureg_builder_set_property(b, TGSI_PROPERTY_CS_FIXED_BLOCK_WIDTH, self_test_clear_block_size);
  ureg_builder_set_property(b, TGSI_PROPERTY_CS_FIXED_BLOCK_HEIGHT, self_test_clear_block_size);
  ureg_builder_set_property(b, TGSI_PROPERTY_CS_FIXED_BLOCK_DEPTH, 1);
  const ureg_src thread = ureg_declare_system_value(b, TGSI_SEMANTIC_THREAD_ID);
  const ureg_src block = ureg_declare_system_value(b, TGSI_SEMANTIC_BLOCK_ID);
  constexpr pipe_format format = PIPE_FORMAT_R8G8B8A8_UNORM;
  const ureg_src image = ureg_declare_image(b, 0, TGSI_TEXTURE_2D, format, true, false);
  const ureg_dst texel = ureg_declare_temporary(b);
  const ureg_src block_size =
      ureg_declare_immediate_uint(b, {self_test_clear_block_size, self_test_clear_block_size, 0, 0});
  // Block index times block size plus the position within the block gives the pixel: with blocks
  // of 8, block 3 and thread 5 give 29.
  ureg_instruction(b, TGSI_OPCODE_UMAD, texel.masked(xy), {block, block_size, thread});
  ureg_memory_instruction(b, TGSI_OPCODE_STORE, ureg_dst(image), {texel, ureg_declare_immediate_float(b, {1, 0, 0, 0})},
                          {.target = TGSI_TEXTURE_2D, .format = format});
  return finish_simple_shader(b);
}

}  // namespace brelind
