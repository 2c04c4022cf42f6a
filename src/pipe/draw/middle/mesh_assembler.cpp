// Mesh workgroups share vertices between primitives and give each primitive outputs of its own, which the rest of the
// pipeline reads from vertices. So every primitive gets copies of its vertices with its outputs behind them.

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#include "pipe/draw/context.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// A record per primitive is this many times the bytes of its outputs apart from the next.
constexpr unsigned record_stride_factor = 8;

class mesh_assembler {
 public:
  mesh_assembler(unsigned per_primitive_outputs, std::span<const std::byte> per_primitive_data, int cull_slot,
                 const draw_vertex_info& vertices, unsigned vertex_size, draw_mesh_primitives& out)
      : data_(per_primitive_data),
        output_bytes_(per_primitive_outputs * sizeof(draw_vec4)),
        cull_slot_(cull_slot),
        vertices_(vertices),
        vertex_size_(vertex_size),
        out_(out) {}

  void run(const draw_prim_info& prims) {
    unsigned first = 0;
    for (const uint32_t length : prims.primitive_lengths) {
      split(prims, first, length);
      first += length;
    }
  }

 private:
  // Only lists are taken apart; mesh shaders emit nothing else.
  void split(const draw_prim_info& prims, unsigned first, unsigned length) {
    unsigned corners[3];
    const unsigned per_prim = prims.prim == VORL_PRIM_POINTS      ? 1
                              : prims.prim == VORL_PRIM_LINES     ? 2
                              : prims.prim == VORL_PRIM_TRIANGLES ? 3
                                                                  : 0;
    if (!per_prim) return;
    for (unsigned start = first; start + per_prim <= first + length; start += per_prim) {
      for (unsigned c = 0; c < per_prim; ++c) corners[c] = prims.vertex_at(start + c);
      add(std::span(corners, per_prim));
    }
  }

  // Null if the data ends before it. A shader without per-primitive outputs needs none.
  const std::byte* record(unsigned primitive) const {
    static constexpr std::byte none{};
    const size_t needed = std::max<size_t>(output_bytes_, (cull_slot_ + 1) * sizeof(draw_vec4));
    if (!needed) return &none;
    const size_t start = size_t{primitive} * record_stride_factor * output_bytes_;
    return start + needed <= data_.size() ? data_.data() + start : nullptr;
  }

  bool culled(const std::byte* outputs) const {
    return cull_slot_ >= 0 && load_unaligned<uint32_t>(outputs + cull_slot_ * sizeof(draw_vec4)) != 0;
  }

  void add(std::span<const unsigned> corners) {
    const unsigned primitive = next_primitive_++;
    const std::byte* outputs = record(primitive);
    if (!outputs || culled(outputs) || std::ranges::any_of(corners, [&](unsigned v) { return v >= vertices_.count; }))
      return;
    out_.lengths.push_back(corners.size());
    for (const unsigned corner : corners) {
      std::byte* vertex = &out_.vertex_bytes[size_t{out_.vertices.count++} * out_.vertices.stride];
      std::memcpy(vertex, &vertices_[corner], vertex_size_);
      std::memcpy(vertex + vertex_size_, outputs, output_bytes_);
    }
  }

  const std::span<const std::byte> data_;
  const unsigned output_bytes_;
  const int cull_slot_;
  const draw_vertex_info& vertices_;
  const unsigned vertex_size_;
  draw_mesh_primitives& out_;
  unsigned next_primitive_ = 0;
};

}  // namespace

bool draw_mesh_assemble(unsigned per_primitive_outputs, std::span<const std::byte> per_primitive_data, int cull_slot,
                        const draw_prim_info& prims, const draw_vertex_info& vertices, unsigned vertex_size,
                        draw_mesh_primitives& out) try {
  const unsigned stride = vertex_size + per_primitive_outputs * sizeof(draw_vec4);
  // No more vertices come out than go in; the slack is for the readers that go past the last.
  const uint64_t most = std::accumulate(prims.primitive_lengths.begin(), prims.primitive_lengths.end(), uint64_t{0});
  out.lengths.clear();
  out.lengths.reserve(prims.primitive_lengths.size());
  out.vertex_bytes.assign(most * stride + DRAW_VERTEX_SLACK, std::byte{});
  out.vertices = {.verts = out.vertex_bytes.data(), .stride = stride, .count = 0};
  mesh_assembler(per_primitive_outputs, per_primitive_data, cull_slot, vertices, vertex_size, out).run(prims);
  out.prims = {
      .prim = prims.prim, .flags = 0, .elts = nullptr, .count = out.vertices.count, .primitive_lengths = out.lengths};
  return true;
} catch (const std::bad_alloc&) {
  out = {};
  return false;
}

}  // namespace brelind
