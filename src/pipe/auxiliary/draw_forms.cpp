/*
 * Turns indirect and multiple draws into draw_vbo calls of one draw each, and works out how far
 * vertex buffers reach. Indirect commands are read back on the CPU: the draw count comes first, is
 * cut to what the buffer holds, and the commands are then copied into a vector that the readback
 * draws from. Sizes are computed in 64 bits, so that sums of 32-bit offsets cannot wrap past a
 * bounds check. The last two functions bind a single vertex buffer and draw from it, with state
 * left bound afterwards.
 */
#include "pipe/auxiliary/draw_forms.h"

#include <algorithm>

#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/mapping.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Both kinds come out in the indexed layout, so that the caller handles one type. An array command
// has no base vertex: its first vertex takes the place of first_index and the bias is 0.
pipe_draw_elements_command read_command(const std::byte* bytes, bool is_indexed) {
  if (is_indexed) return load_unaligned<pipe_draw_elements_command>(bytes);
  const auto command = load_unaligned<pipe_draw_arrays_command>(bytes);
  return {command.count, command.instance_count, command.first, 0, command.base_instance};
}

uint32_t draw_count_of(pipe_context& pipe, const pipe_draw_indirect_info& indirect) {
  if (!indirect.indirect_draw_count) return indirect.draw_count;
  // The count in the buffer can only lower the caller's draw_count: 10 with a draw_count of 4
  // gives 4. If the word cannot be mapped, nothing is drawn.
  const scoped_mapping word(pipe, *indirect.indirect_draw_count, 0, PIPE_MAP_READ,
                            box_1d(indirect.indirect_draw_count_offset, sizeof(uint32_t)));
  return word ? std::min(load_unaligned<uint32_t>(word.data()), indirect.draw_count) : 0;
}

}  // namespace

uint32_t util_vertex_buffers_max_index(std::span<const pipe_vertex_buffer> buffers,
                                       std::span<const pipe_vertex_element> elements, const pipe_draw_info& info) {
  uint64_t vertex_count = UINT32_MAX;
  for (const pipe_vertex_element& element : elements) {
    if (element.vertex_buffer_index >= buffers.size()) continue;
    const pipe_vertex_buffer& buffer = buffers[element.vertex_buffer_index];
    // User memory and empty bindings have no size to check against, so they set no bound. If no
    // element sets one, the result stays UINT32_MAX.
    if (buffer.is_user_buffer || !buffer.buffer.resource) continue;
    const uint64_t first_end =
        uint64_t{buffer.buffer_offset} + element.src_offset + format_block_bytes(element.src_format);
    if (first_end > buffer.buffer.resource->width0) return 0;
    if (element.src_stride == 0) continue;

    // The first fetch needs first_end bytes and each later one a stride more. In a 100-byte
    // buffer, a 12-byte element at offset 4 with stride 16 has first_end 16, hence 84 / 16 + 1 = 6
    // fetches; the sixth ends at byte 96.
    const uint64_t available = (buffer.buffer.resource->width0 - first_end) / element.src_stride + 1;
    // An element with a divisor bounds the instances instead. Five instances from start_instance 3
    // with divisor 2 last fetch entry 3 + 4 / 2 = 5, so fewer than 6 available entries give 0. An
    // instance count of 0 is taken as 1, to keep the subtraction from wrapping.
    if (element.instance_divisor == 0)
      vertex_count = std::min(vertex_count, available);
    else if (uint64_t{info.start_instance} + (std::max(info.instance_count, 1u) - 1) / element.instance_divisor >=
             available)
      return 0;
  }
  return vertex_count;
}

std::vector<indirect_draw_params> util_read_indirect_draws(pipe_context& pipe, const pipe_draw_info& info,
                                                           const pipe_draw_indirect_info& indirect) {
  const uint64_t command_size = info.index_size ? sizeof(pipe_draw_elements_command) : sizeof(pipe_draw_arrays_command);
  const uint64_t stride = align_down<uint64_t>(indirect.stride, sizeof(uint32_t));
  uint64_t count = draw_count_of(pipe, indirect);
  // Past this check count is at least 1 and one command fits, so neither the subtraction below nor
  // count - 1 can wrap.
  if (count == 0 || indirect.offset + command_size > indirect.buffer->width0) return {};
  // With 20-byte commands at stride 20, a 100-byte buffer holds 80 / 20 + 1 = 5 from offset 0. A
  // zero stride reads the same command for every draw, so the buffer's size sets no limit.
  if (stride) count = std::min(count, (indirect.buffer->width0 - indirect.offset - command_size) / stride + 1);

  const scoped_mapping commands(pipe, *indirect.buffer, 0, PIPE_MAP_READ,
                                box_1d(indirect.offset, (count - 1) * stride + command_size));
  std::vector<indirect_draw_params> draws(commands ? count : 0, {info});
  for (size_t i = 0; i < draws.size(); ++i) {
    const pipe_draw_elements_command command = read_command(commands.data() + i * stride, info.index_size);
    draws[i].info.instance_count = command.instance_count;
    draws[i].info.start_instance = command.base_instance;
    draws[i].draw = {command.first_index, command.count, command.base_vertex};
  }
  return draws;
}

void util_draw_indirect_readback(pipe_context& pipe, const pipe_draw_info& info, unsigned drawid_offset,
                                 const pipe_draw_indirect_info& indirect) {
  // The commands have been copied and their mapping has ended before the first draw_vbo.
  for (const indirect_draw_params& each : util_read_indirect_draws(pipe, info, indirect))
    pipe.draw_vbo(&pipe, each.info, drawid_offset++, nullptr, {&each.draw, 1});
}

void util_draw_multi_split(pipe_context& pipe, const pipe_draw_info& info, unsigned drawid_offset,
                           const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws) {
  for (pipe_draw_start_count_bias draw : draws) {
    if (!info.index_bias_varies) draw.index_bias = draws.front().index_bias;
    // An empty direct draw is skipped but still uses up its draw id: counts 3, 0 and 6 from id 0,
    // with increment_draw_id set, are drawn as ids 0 and 2. The counts of an indirect draw are in
    // its buffer, so it is passed on regardless.
    if (indirect || (draw.count && info.instance_count))
      pipe.draw_vbo(&pipe, info, drawid_offset, indirect, {&draw, 1});
    drawid_offset += info.increment_draw_id;
  }
}

void util_draw_from_vertex_buffer(pipe_context& pipe, cso_binding_context* cso, ref<pipe_resource> buffer,
                                  uint32_t offset, vorl_prim mode, uint32_t vertex_count) {
  const pipe_vertex_buffer binding = {.buffer_offset = offset, .buffer = {std::move(buffer)}};
  if (cso) {
    cso->bind_vertex_buffers({&binding, 1});
    return cso->draw_vertices(mode, 0, vertex_count);
  }
  pipe.set_vertex_buffers(&pipe, {&binding, 1});
  const pipe_draw_start_count_bias range = {0, vertex_count};
  pipe.draw_vbo(&pipe, {.mode = mode, .instance_count = 1, .max_index = vertex_count - 1}, 0, nullptr, {&range, 1});
}

void util_draw_user_vertices(cso_binding_context& cso, std::span<const pipe_vertex_element> elements,
                             const void* vertices, vorl_prim mode, uint32_t vertex_count) {
  cso.bind_vertex_elements(elements);
  // The binding holds a bare pointer and no reference, so the caller must keep the vertices alive
  // through the draw.
  cso.bind_vertex_buffers(std::array{pipe_vertex_buffer{.is_user_buffer = true, .buffer = {.user = vertices}}});
  cso.draw_vertices(mode, 0, vertex_count);
}

}  // namespace brelind
