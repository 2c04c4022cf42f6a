/*
 * Captures the primitives of one stream and reports the counts. Each call of draw_stream_output
 * builds a stream_writer, which turns the shader's declarations into a list of byte copies, and
 * decompose then feeds it one primitive at a time. How far a buffer is filled is kept in the
 * target's internal_offset and not in the writer, so a later call goes on where this one stopped.
 */
#include "pipe/draw/middle/stream_output.h"

#include <algorithm>
#include <cstring>

#include "pipe/draw/decompose.h"
#include "pipe/draw/module_state.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

class stream_writer {
 public:
  stream_writer(const draw_module_state& draw, unsigned stream, bool projected)
      : info_(draw.last_shader->stream_output), targets_(draw.so_targets) {
    // No register has the number -1, so without projection every output is read from its own slot.
    const int window_position = projected ? draw.last_shader->slots.position : -1;
    for (const pipe_stream_output& output : std::span(info_.output, info_.num_outputs)) {
      if (output.stream != stream) continue;
      const unsigned source = int(output.register_index) == window_position ? offsetof(draw_vertex_header, clip_pos)
                                                                            : draw_vertex_size(output.register_index);
      // Declarations count in 32-bit words, copies in bytes: start_component 1, num_components 2
      // and dst_offset 4 copy 8 bytes, from byte 4 of the output to byte 16 of the captured
      // vertex.
      copies_[copy_count_++] = {source + output.start_component * word, output.dst_offset * word,
                                output.num_components * word, output.output_buffer};
      buffers_ |= bit(output.output_buffer);
    }
  }

  // All or nothing. A stream that captures nothing writes every primitive: nothing of it can overflow.
  bool write(std::span<draw_vertex_header* const> primitive) const {
    // Asked once for the whole primitive, before the loop writes or moves an offset, so that a
    // refused primitive leaves the targets untouched.
    if (!has_room(primitive.size())) return false;
    for (const draw_vertex_header* vertex : primitive) {
      std::byte* destinations[PIPE_MAX_SO_BUFFERS];
      for (unsigned buffer : set_bits(buffers_)) {
        draw_so_target& target = *targets_[buffer];
        // Taken before internal_offset moves on, so it points to the record of this vertex.
        destinations[buffer] = static_cast<std::byte*>(target.mapping) + target.buffer_offset + target.internal_offset;
        target.vertex_stride = info_.stride[buffer] * word;
        target.internal_offset += target.vertex_stride;
      }
      for (const copy& run : std::span(copies_, copy_count_))
        std::memcpy(destinations[run.buffer] + run.to, reinterpret_cast<const std::byte*>(vertex) + run.from, run.size);
    }
    return true;
  }

 private:
  static constexpr unsigned word = sizeof(uint32_t);

  struct copy {
    unsigned from, to, size, buffer;
  };

  bool has_room(size_t vertices) const {
    for (unsigned buffer : set_bits(buffers_)) {
      const draw_so_target* target = targets_[buffer];
      // At 4 words a vertex, a triangle takes 3 * 4 * 4 = 48 bytes: a buffer of 100 bytes takes
      // two, and the third would end at 144. One missing or full target keeps the primitive out of
      // the others as well.
      if (!target || target->internal_offset + vertices * info_.stride[buffer] * word > target->buffer_size)
        return false;
    }
    return true;
  }

  const pipe_stream_output_info& info_;
  draw_so_target* const* targets_;
  copy copies_[PIPE_MAX_SO_OUTPUTS];
  unsigned copy_count_ = 0, buffers_ = 0;
};

}  // namespace

void draw_stream_output(draw_module_state& draw, unsigned stream, const draw_vertex_info& vertices,
                        const draw_prim_info& prims, bool projected) {
  // num_outputs covers all streams, so a stream without outputs of its own also gets a writer, and
  // its primitives all count as written.
  const bool captures = draw.last_shader->stream_output.num_outputs &&
                        std::ranges::any_of(draw.so_targets, [](const draw_so_target* target) { return target; });
  unsigned written = 0, generated = 0;
  if (captures) {
    const stream_writer writer(draw, stream, projected);
    decompose(vertices, prims, {draw.rasterizer->flatshade_first}, [&](uint16_t, const auto& primitive) {
      ++generated;
      written += writer.write(primitive);
    });
  } else if (draw.collect_primgen) {
    // Nothing is captured here, so the primitives are counted without being taken apart, and
    // `written` stays 0.
    generated = decomposed_basic_prim_count(prims);
  }
  if (generated && draw.render) draw.render->set_stream_output_info(stream, written, generated);
}

}  // namespace brelind
