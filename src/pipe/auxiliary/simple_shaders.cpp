/*
 * Assembles small TGSI programs instruction by instruction and hands them to the driver. The
 * simple_vs and simple_fs functions fill a local ureg_builder with declarations and instructions,
 * then pass it to create_built_shader, which ends the program and gives its tokens to the
 * context's create operation for that stage. No state outlives a call, so the returned handle is
 * the sole result. A builder that fails shows itself as an empty token list, which travels down
 * the same path and comes out as a null handle.
 */
#include "pipe/auxiliary/simple_shaders.h"

#include "compiler/tgsi/builder/builder.h"

namespace brelind {
namespace {

// The common tail of the builders here. `create` has to match the stage the builder was
// constructed with, because nothing on this path compares the two.
template <class Handle>
Handle create_built_shader(pipe_context& pipe, create_shader_operation<Handle> create, ureg_builder& builder,
                           const pipe_stream_output_info& stream_output = {}) {
  return create_shader_from_tokens(pipe, create, finish_simple_shader(builder), stream_output);
}

void set_color0_writes_all(ureg_builder& builder) {
  // Colour output 0 is then broadcast to every bound colour buffer, so one shader serves any
  // number of them.
  ureg_builder_set_property(builder, TGSI_PROPERTY_FS_COLOR0_WRITES_ALL_CBUFS, 1);
}

}  // namespace

tgsi_tokens finish_simple_shader(ureg_builder& builder) {
  // END has to be the last instruction, so nothing may be emitted into the builder after this
  // call.
  ureg_instruction(builder, TGSI_OPCODE_END);
  return ureg_builder_finalize(builder);
}

// Clamps in integer arithmetic, so the address must already have been converted from float. Only x
// and y are written; a layer or sample index in z or w passes through unchanged. Without a size
// query, `scratch` stays untouched and the upper edge is not clamped.
void simple_clamp_texel_address(ureg_builder& builder, ureg_dst address, ureg_dst scratch, ureg_src sampler,
                                tgsi_texture_target target, bool size_query) {
  constexpr unsigned xy = TGSI_WRITEMASK_X | TGSI_WRITEMASK_Y;
  constexpr uint32_t zeros[] = {0, 0, 0, 0}, minus_ones[] = {~0u, ~0u, ~0u, ~0u};
  const ureg_src zero = ureg_declare_immediate(builder, TGSI_IMM_UINT32, zeros);
  // The comparison has to be signed: as an unsigned number, -3 would count as huge instead of
  // lying below 0.
  ureg_instruction(builder, TGSI_OPCODE_IMAX, address.masked(xy), {address, zero});
  if (!size_query) return;
  // The zero immediate does double duty here as the mip level whose size is asked for.
  ureg_texture_instruction(builder, TGSI_OPCODE_TXQ, scratch.masked(xy), target, {zero, sampler});
  // Adding all ones is subtracting 1 modulo 2^32, which turns a size into its last index. For a
  // width of 64 the limit is 63, so an address of 70 becomes 63 and one of -3 has already become
  // 0.
  ureg_instruction(builder, TGSI_OPCODE_UADD, scratch.masked(xy),
                   {scratch, ureg_declare_immediate(builder, TGSI_IMM_UINT32, minus_ones)});
  ureg_instruction(builder, TGSI_OPCODE_IMIN, address.masked(xy), {address, scratch});
}

template <class Handle>
Handle create_shader_from_tokens(pipe_context& pipe, create_shader_operation<Handle> create, const tgsi_tokens& tokens,
                                 const pipe_stream_output_info& stream_output) {
  // The driver never sees an empty program; the failure is reported here, before `create` is
  // called.
  if (tokens.empty()) return nullptr;
  return create(&pipe, {.type = PIPE_SHADER_IR_TGSI, .tokens = tokens.data(), .stream_output = stream_output});
}

// The template is defined in this source file, so other files can link only against the handle
// types instantiated here. Another stage needs its own line.
template vs_handle create_shader_from_tokens(pipe_context&, create_shader_operation<vs_handle>, const tgsi_tokens&,
                                             const pipe_stream_output_info&);
template gs_handle create_shader_from_tokens(pipe_context&, create_shader_operation<gs_handle>, const tgsi_tokens&,
                                             const pipe_stream_output_info&);
template fs_handle create_shader_from_tokens(pipe_context&, create_shader_operation<fs_handle>, const tgsi_tokens&,
                                             const pipe_stream_output_info&);

vs_handle simple_vs_passthrough(pipe_context& pipe, std::span<const simple_varying> outputs,
                                const simple_vs_options& options) {
  ureg_builder b(VORL_SHADER_VERTEX);
  if (options.window_space) ureg_builder_set_property(b, TGSI_PROPERTY_VS_WINDOW_SPACE_POSITION, 1);
  unsigned slot = 0;
  for (const auto [name, index] : outputs) {
    // Inputs are numbered by position in `outputs`, whatever the semantic: {POSITION, GENERIC}
    // reads vertex elements 0 and 1. The caller's vertex elements must follow that order.
    const ureg_src input = ureg_declare_vs_input(b, slot++);
    ureg_instruction(b, TGSI_OPCODE_MOV, ureg_declare_output_simple(b, name, index), {input});
  }
  if (options.layered) {
    const ureg_src instance = ureg_declare_system_value(b, TGSI_SEMANTIC_INSTANCEID);
    const ureg_dst layer = ureg_declare_output_simple(b, TGSI_SEMANTIC_LAYER, 0);
    // The layer is a scalar output, so only x is written. Drawing n instances from instance 0
    // covers layers 0 to n - 1.
    ureg_instruction(b, TGSI_OPCODE_MOV, layer.masked(TGSI_WRITEMASK_X), {instance.scalar(TGSI_SWIZZLE_X)});
  }
  return create_built_shader(pipe, pipe.create_vs_state, b, options.stream_output);
}

vs_handle simple_vs_layered(pipe_context& pipe) {
  constexpr simple_varying outputs[] = {{TGSI_SEMANTIC_POSITION}, {TGSI_SEMANTIC_GENERIC}};
  return simple_vs_passthrough(pipe, outputs, {.layered = true});
}

fs_handle simple_fs_empty(pipe_context& pipe) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  return create_built_shader(pipe, pipe.create_fs_state, b);
}

fs_handle simple_fs_stencil_bit(pipe_context& pipe, bool multisample, bool has_texel_fetch) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const tgsi_texture_target target = multisample ? TGSI_TEXTURE_2D_MSAA : TGSI_TEXTURE_2D;
  const ureg_src coordinate = ureg_declare_fs_input(b, TGSI_SEMANTIC_GENERIC, 0, TGSI_INTERPOLATE_LINEAR);
  const ureg_src sampler = ureg_declare_sampler(b, 0);
  ureg_declare_sampler_view(b, 0, target, TGSI_RETURN_TYPE_UINT);
  const ureg_src bit = ureg_declare_constant_range(b, 0, 0, 0);
  const ureg_dst value = ureg_declare_temporary(b);
  const ureg_dst x = value.masked(TGSI_WRITEMASK_X);
  if (has_texel_fetch) {
    const ureg_dst size = ureg_declare_temporary(b);
    // The whole coordinate is copied first, because w holds the sample index and has to survive
    // the floor, which touches only x and y.
    ureg_instruction(b, TGSI_OPCODE_MOV, value, {coordinate});
    // Flooring comes before the conversion because F2I truncates towards zero: -0.5 would become
    // texel 0, whereas the floor gives -1, which the clamp then handles.
    ureg_instruction(b, TGSI_OPCODE_FLR, value.masked(TGSI_WRITEMASK_X | TGSI_WRITEMASK_Y), {value});
    ureg_instruction(b, TGSI_OPCODE_F2I, value, {value});
    simple_clamp_texel_address(b, value, size, sampler, target, true);
    ureg_texture_instruction(b, TGSI_OPCODE_TXF, value, target, {ureg_src(value), sampler});
  } else {
    ureg_texture_instruction(b, TGSI_OPCODE_TEX, value, target, {coordinate, sampler});
  }
  ureg_instruction(b, TGSI_OPCODE_AND, x, {ureg_src(value).scalar(TGSI_SWIZZLE_X), bit.scalar(TGSI_SWIZZLE_X)});
  // USEQ yields all ones when the masked value is 0, so the test is inverted: true means the bit
  // is missing. Stencil 5 with bit 4 gives 4, then 0, and the fragment stays; with bit 2 it gives
  // 0, then all ones, and the fragment is killed.
  ureg_instruction(b, TGSI_OPCODE_USEQ, x,
                   {ureg_src(value).scalar(TGSI_SWIZZLE_X), ureg_declare_immediate_uint(b, {0})});
  ureg_instruction(b, TGSI_OPCODE_UIF, {}, {ureg_src(value).scalar(TGSI_SWIZZLE_X)});
  ureg_instruction(b, TGSI_OPCODE_KILL);
  ureg_instruction(b, TGSI_OPCODE_ENDIF);
  return create_built_shader(pipe, pipe.create_fs_state, b);
}

fs_handle simple_fs_passthrough(pipe_context& pipe, tgsi_semantic input, tgsi_interpolation interpolation,
                                bool write_all_color_buffers) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  if (write_all_color_buffers) set_color0_writes_all(b);
  const ureg_src value = ureg_declare_fs_input(b, input, 0, interpolation);
  ureg_instruction(b, TGSI_OPCODE_MOV, ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0), {value});
  return create_built_shader(pipe, pipe.create_fs_state, b);
}

fs_handle simple_fs_clear_all_cbufs(pipe_context& pipe) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  set_color0_writes_all(b);
  const ureg_dst color = ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0);
  ureg_instruction(b, TGSI_OPCODE_MOV, color, {ureg_declare_constant_range(b, 0, 0, 0)});
  return create_built_shader(pipe, pipe.create_fs_state, b);
}

}  // namespace brelind
