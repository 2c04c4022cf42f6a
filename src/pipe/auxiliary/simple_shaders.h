// The small fixed shaders that clears and other internal draws need, built with the TGSI builder. Each function
// returns the driver's shader, which the caller deletes, or null.
#pragma once

#include "compiler/tgsi/enums.h"
#include "compiler/tgsi/tokens.h"
#include "pipe/interface/context.h"

namespace brelind {

template <class Handle>
using create_shader_operation = Handle (*)(pipe_context*, pipe_shader_state);

struct ureg_builder;
struct ureg_dst;
struct ureg_src;

// Ends the builder's program with its END; empty if one of the builder's tables overflowed.
tgsi_tokens finish_simple_shader(ureg_builder& builder);

// Keeps the integer texel address in `address`.xy on the texels of `sampler`'s view: at 0 below and, with a size query,
// at the last texel of its level 0 above. A texel fetch has no sampler to clamp it to the edge. Writes `scratch`.xy.
void simple_clamp_texel_address(ureg_builder& builder, ureg_dst address, ureg_dst scratch, ureg_src sampler,
                                tgsi_texture_target target, bool size_query);

// `create` is the context's operation for the stage of the program: that of the vertex, geometry or fragment stage.
// Null for an empty program.
template <class Handle>
Handle create_shader_from_tokens(pipe_context& pipe, create_shader_operation<Handle> create, const tgsi_tokens& tokens,
                                 const pipe_stream_output_info& stream_output = {});

struct simple_varying {
  tgsi_semantic name;
  unsigned index = 0;
};

struct simple_vs_options {
  bool window_space = false;
  bool layered = false;  // The instance number selects the layer.
  pipe_stream_output_info stream_output{};
};

// Copies input i to output i.
vs_handle simple_vs_passthrough(pipe_context& pipe, std::span<const simple_varying> outputs,
                                const simple_vs_options& options = {});
// Position and generic 0, on the layer that is the instance number.
vs_handle simple_vs_layered(pipe_context& pipe);

fs_handle simple_fs_empty(pipe_context& pipe);
fs_handle simple_fs_passthrough(pipe_context& pipe, tgsi_semantic input, tgsi_interpolation interpolation,
                                bool write_all_color_buffers);
// Writes constant 0 to every colour buffer.
fs_handle simple_fs_clear_all_cbufs(pipe_context& pipe);
// Discards the fragments whose stencil, fetched from the unsigned view 0 at generic input 0 (in texels, with the
// sample in w, kept on the texture's texels), lacks the bit that constant 0 holds. Without texel fetch, which also
// brings size queries, the view is sampled instead.
fs_handle simple_fs_stencil_bit(pipe_context& pipe, bool multisample, bool has_texel_fetch);

}  // namespace brelind
