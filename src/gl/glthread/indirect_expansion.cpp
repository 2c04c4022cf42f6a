// Indirect draws that read client arrays, or commands in client memory, which the worker cannot do once the call has
// returned: with the worker idle, the application's thread reads the commands and records each as a single draw.
// A call that the executing side would refuse as a whole is left to it, so that it reports the error once.

#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "gl/glthread/draw_marshal.h"
#include "gl/glthread/state.h"
#include "gl/main/buffers/storage.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/draw/vertex_array_object.h"
#include "pipe/interface/draw.h"

namespace brelind {
namespace {

// More commands are drawn directly, so that the copy stays small.
constexpr int64_t max_expanded_bytes = 1 << 20;

// The commands' bytes, copied out of the indirect buffer or client memory; nothing where the executing side must
// validate the call itself: a bad count, stride or offset, an unsupported mode, or commands beyond the buffer. Many
// commands are also left to it, and so are those that there is no memory to copy.
std::optional<std::vector<uint8_t>> read_commands(gl_context& ctx, GLenum mode, const void* indirect,
                                                  GLsizei draw_count, GLsizei stride, size_t command_size) try {
  if (draw_count < 0 || stride < 0 || stride % sizeof(uint32_t) != 0) return std::nullopt;
  if (mode > glthread_max_draw_mode || !(ctx.supported_prim_modes & 1u << mode)) return std::nullopt;
  const int64_t step = stride ? stride : int64_t(command_size);
  const int64_t bytes = draw_count ? (draw_count - 1) * step + int64_t(command_size) : 0;
  if (bytes > max_expanded_bytes) return std::nullopt;
  std::vector<uint8_t> commands(static_cast<size_t>(bytes));
  const gl_buffer_object* buffer = ctx.buffers.draw_indirect.get();
  if (!buffer) {
    // A null pointer is an offset into no buffer.
    if (!indirect) return std::nullopt;
    std::memcpy(commands.data(), indirect, commands.size());
    return commands;
  }
  const auto offset = GLintptr(reinterpret_cast<uintptr_t>(indirect));
  if (offset % sizeof(uint32_t) != 0 || buffer->is_mapped_exclusively() || !range_fits(offset, bytes, buffer->size))
    return std::nullopt;
  if (bytes) get_buffer_subdata_driver(ctx, offset, bytes, commands.data(), *buffer);
  return commands;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

template <class Command>
Command command_at(const std::vector<uint8_t>& commands, size_t index, GLsizei stride) {
  Command command;
  std::memcpy(&command, commands.data() + index * size_t(stride ? stride : sizeof(Command)), sizeof(Command));
  return command;
}

}  // namespace

bool glthread_expand_indirect_arrays(gl_context& ctx, GLenum mode, const void* indirect, GLsizei draw_count,
                                     GLsizei stride) {
  const auto commands = read_commands(ctx, mode, indirect, draw_count, stride, sizeof(pipe_draw_arrays_command));
  if (!commands) return false;
  for (GLsizei i = 0; i < draw_count; ++i) {
    const auto command = command_at<pipe_draw_arrays_command>(*commands, size_t(i), stride);
    record_draw_arrays(ctx,
                       {.mode = mode,
                        .first = GLint(command.first),
                        .count = GLsizei(command.count),
                        .instances = GLsizei(command.instance_count),
                        .base_instance = command.base_instance,
                        .draw_id = uint32_t(i)},
                       draw_checks::on);
  }
  return true;
}

bool glthread_expand_indirect_elements(gl_context& ctx, GLenum mode, GLenum type, const void* indirect,
                                       GLsizei draw_count, GLsizei stride) {
  // Indirect indices always lie in the element buffer.
  if (!ctx.array.current_vao->element_buffer || !glthread_is_index_type(type)) return false;
  const auto commands = read_commands(ctx, mode, indirect, draw_count, stride, sizeof(pipe_draw_elements_command));
  if (!commands) return false;
  const uint32_t index_size = glthread_index_size(type);
  for (GLsizei i = 0; i < draw_count; ++i) {
    const auto command = command_at<pipe_draw_elements_command>(*commands, size_t(i), stride);
    record_draw_elements(ctx,
                         {.mode = mode,
                          .count = GLsizei(command.count),
                          .type = type,
                          .indices = reinterpret_cast<const void*>(uintptr_t{command.first_index} * index_size),
                          .instances = GLsizei(command.instance_count),
                          .base_vertex = command.base_vertex,
                          .base_instance = command.base_instance,
                          .draw_id = uint32_t(i)},
                         draw_checks::on);
  }
  return true;
}

std::optional<GLsizei> glthread_read_parameter_count(gl_context& ctx, GLintptr offset, GLsizei max_draw_count) {
  const gl_buffer_object* buffer = ctx.buffers.parameter.get();
  if (!buffer || max_draw_count < 0 || offset % sizeof(uint32_t) != 0 || buffer->is_mapped_exclusively() ||
      !range_fits(offset, sizeof(uint32_t), buffer->size))
    return std::nullopt;
  uint32_t count = 0;
  get_buffer_subdata_driver(ctx, offset, sizeof(count), &count, *buffer);
  return GLsizei(std::min<uint32_t>(count, uint32_t(max_draw_count)));
}

}  // namespace brelind
