// An executing table that notes, in place of doing, the commands that the tests give it.
#pragma once

#include <string>
#include <vector>

#include "gl/records/draw/vertex_array_object.h"
#include "pipe/interface/context.h"
#include "support/gl/test_context.h"

namespace brelind {

// A command and its arguments, pointer arguments by the values they point to.
struct noted_call {
  std::string command;
  std::vector<double> values;
  bool operator==(const noted_call&) const = default;
};

inline std::vector<noted_call> noted;

inline void note(std::string command, std::vector<double> values) {
  noted.push_back({std::move(command), std::move(values)});
}

template <class T>
std::vector<double> values_of(const T* values, size_t count) {
  return values ? std::vector<double>(values, values + count) : std::vector<double>{};
}

// A draw hook: the mode, then for each range its count and the positions (x, y) of its vertices.
// The bytes of a buffer, read through the driver while it lives.
class read_buffer {
 public:
  read_buffer(gl_context& ctx, pipe_resource* resource) : pipe_(ctx.pipe) {
    if (resource)
      bytes_ = pipe_->buffer_map(pipe_, resource, 0, PIPE_MAP_READ, box_1d(0, resource->width0), &transfer_);
  }
  read_buffer(const read_buffer&) = delete;
  ~read_buffer() {
    if (bytes_) pipe_->buffer_unmap(pipe_, transfer_);
  }
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(bytes_); }

 private:
  pipe_context* pipe_;
  pipe_transfer* transfer_ = nullptr;
  void* bytes_ = nullptr;
};

inline void note_draw(gl_context& ctx, const pipe_draw_info& info, unsigned, const pipe_draw_indirect_info*,
                      std::span<const pipe_draw_start_count_bias> ranges) {
  const gl_vertex_array_object& vao = *ctx.array.draw_vao;
  const vao_attrib_record& position = vao.attribs[VERT_ATTRIB_POS];
  const vao_binding_record& binding = vao.bindings[position.binding_index];
  const GLsizei stride = binding.stride;
  // Lists draw through 32-bit indices, which like their vertices may lie in a buffer.
  const read_buffer vertex_buffer(ctx, binding.buffer ? binding.buffer->resource.get() : nullptr);
  const read_buffer index_buffer(ctx, info.index_size && !info.has_user_indices ? info.index.resource.get() : nullptr);
  const auto* indices = static_cast<const uint32_t*>(info.has_user_indices ? info.index.user : index_buffer.bytes());
  const uint8_t* vertices = binding.buffer ? vertex_buffer.bytes() + uintptr_t(position.pointer) : position.pointer;
  std::vector<double> values{double(info.mode)};
  for (const pipe_draw_start_count_bias& range : ranges) {
    values.push_back(range.count);
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
      const uint32_t vertex = info.index_size ? indices[i] : i;
      const auto* xy = reinterpret_cast<const float*>(vertices + ptrdiff_t{stride} * vertex);
      values.insert(values.end(), {xy[0], xy[1]});
    }
  }
  note("draw", values);
}

inline std::ostream& operator<<(std::ostream& out, const noted_call& call) {
  out << call.command << "(";
  for (double value : call.values) out << value << " ";
  return out << ")";
}

}  // namespace brelind
