/*
 * Turns indirect draws into calls of the context's draw hook, and passes render conditions and
 * stream outputs on to the CSO context. An indirect draw first validates state and fills in a draw
 * info, then either hands the whole command buffer to the hook or reads the commands back and
 * calls the hook once for each. In GL_RENDER mode the hook ends in the driver, by way of the
 * vertex buffer translator if the pipe has one.
 */
#include "gl/state_tracker/draw.h"

#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/draw_forms.h"
#include "pipe/auxiliary/vertex_buffers/vertex_buffer_translator.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// False when there are no indices to draw with.
bool set_indices(const gl_context& ctx, GLenum index_type, pipe_draw_info& info) {
  // The logarithm also picks the restart entry of that index size: GL_UNSIGNED_SHORT gives 1,
  // hence an index size of 1 << 1 = 2 bytes and restart slot 1.
  const unsigned size_log2 = index_type == GL_UNSIGNED_BYTE ? 0 : index_type == GL_UNSIGNED_SHORT ? 1 : 2;
  const ref<gl_buffer_object>& buffer = ctx.array.current_vao->element_buffer;
  info.index_size = uint8_t(1 << size_log2);
  info.index.resource = ref(buffer ? buffer->resource.get() : nullptr);
  info.primitive_restart = ctx.array.restart_applies[size_log2];
  info.restart_index = ctx.array.restart_value[size_log2];
  return info.index.resource != nullptr;
}

bool driver_takes_commands(const screen_caps& caps, const pipe_draw_info& info,
                           const pipe_draw_indirect_info& indirect) {
  if (indirect.draw_count == 1 && !indirect.indirect_draw_count) return true;
  // An indexed command has 5 words, 20 bytes, and one for arrays 4 words, 16 bytes. An indexed
  // stride of 16 therefore makes commands overlap, and needs indirect_partial_stride.
  const unsigned command_size = (info.index_size ? 5 : 4) * sizeof(uint32_t);
  return caps.indirect_draw_count &&
         (caps.indirect_partial_stride || indirect.stride == 0 || indirect.stride >= command_size);
}

}  // namespace

void st_draw_through_cso(gl_context& ctx, const pipe_draw_info& info, unsigned draw_id_offset,
                         const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> ranges) {
  if (ctx.pipe->vbuf)
    vbuf_draw(ctx.pipe, info, draw_id_offset, indirect, ranges);
  else
    ctx.pipe->draw_vbo(ctx.pipe, info, draw_id_offset, indirect, ranges);
}

void st_draw_indirect(gl_context& ctx, GLenum mode, GLenum index_type, GLintptr offset, pipe_resource* count_buffer,
                      GLintptr count_offset, GLsizei draw_count, GLsizei stride) {
  if (draw_count == 0) return;
  st_validate_state(ctx, ATOMS_FOR_DRAW);

  pipe_draw_info info{.mode = vorl_prim(mode), .instance_count = 1, .max_index = ~0u};
  const pipe_draw_indirect_info indirect{.offset = uint32_t(offset),
                                         .stride = uint32_t(stride),
                                         .draw_count = uint32_t(draw_count),
                                         .indirect_draw_count_offset = uint32_t(count_offset),
                                         .buffer = ref(ctx.buffers.draw_indirect->resource.get()),
                                         .indirect_draw_count = ref(count_buffer)};
  // For arrays set_indices is skipped and index_size stays 0, which is how driver_takes_commands
  // tells the two command layouts apart.
  if (!indirect.buffer || (index_type && !set_indices(ctx, index_type, info))) return;

  // Outside GL_RENDER the hook runs vertices on the CPU and ignores the indirect argument, so the
  // commands must be read back below.
  if (ctx.render_mode == GL_RENDER && driver_takes_commands(ctx.screen->caps, info, indirect)) {
    const pipe_draw_start_count_bias ignored{};
    return ctx.draw.hook(ctx, info, 0, &indirect, {&ignored, 1});
  }
  // Each command becomes a direct draw of one range, with its position in the buffer, from 0, as
  // the draw id offset.
  for (unsigned draw_id = 0; const indirect_draw_params& command : util_read_indirect_draws(*ctx.pipe, info, indirect))
    ctx.draw.hook(ctx, command.info, draw_id++, nullptr, {&command.draw, 1});
}

void st_set_render_condition(gl_context& ctx, query_object* query, bool inverted, pipe_render_cond_mode mode) {
  ctx.st->cso->bind_render_condition(query, inverted, mode);
}

void st_set_stream_outputs(gl_context& ctx, std::span<stream_output_target* const> targets,
                           std::span<const uint32_t> offsets, vorl_prim output_prim) {
  ctx.st->cso->bind_stream_outputs(targets, offsets, output_prim);
}

}  // namespace brelind
