// The drivers' final stage: gathers primitives of one kind into a vertex buffer of the back end, with 16-bit indices.
#include <algorithm>

#include "pipe/draw/middle/emit.h"
#include "pipe/draw/stages/stages.h"

namespace brelind {
namespace {

constexpr unsigned max_batch = DRAW_UNDEFINED_VERTEX_ID - 1;

class buffer_stage final : public draw_pipeline_stage {
 public:
  buffer_stage(draw_module_state& draw, draw_render_backend& backend) : draw_pipeline_stage(draw), backend_(backend) {}

  void point(const draw_stage_prim& prim) override { add<VORL_PRIM_POINTS>(prim); }
  void line(const draw_stage_prim& prim) override { add<VORL_PRIM_LINES>(prim); }
  void tri(const draw_stage_prim& prim) override { add<VORL_PRIM_TRIANGLES>(prim); }

  void flush() override {
    if (std::exchange(kind_, VORL_PRIM_UNKNOWN) == VORL_PRIM_UNKNOWN) return;
    backend_.unmap_vertices(0, vertex_count_ - 1);
    backend_.draw_elements({indices_.data(), index_count_});
    backend_.release_vertices();
  }

 private:
  template <vorl_prim Kind>
  void add(const draw_stage_prim& prim) {
    constexpr unsigned corners = vertices_per_prim(Kind);
    if (kind_ != Kind || vertex_count_ + corners > sources_.size() || index_count_ + corners > indices_.size())
        [[unlikely]]
      if (!start_buffer(Kind)) return;
    for (unsigned i = 0; i < corners; ++i) indices_[index_count_++] = place(*prim.v[i]);
  }

  // An id from an earlier buffer is known by not leading back to its vertex, so ids need never be cleared.
  uint16_t place(draw_vertex_header& vertex) {
    if (vertex.vertex_id < vertex_count_ && sources_[vertex.vertex_id] == &vertex) return vertex.vertex_id;
    out_ = emitter_->write(vertex, out_);
    sources_[vertex_count_] = &vertex;
    return vertex.vertex_id = vertex_count_++;
  }

  bool start_buffer(vorl_prim kind) {
    flush();
    const unsigned vertex_size = emitter_.emplace(draw, backend_, kind).vertex_size();
    sources_.resize(std::clamp(backend_.max_vertex_buffer_bytes / std::max(vertex_size, 1u), 3u, max_batch));
    indices_.resize(std::min(backend_.max_indices, max_batch));
    vertex_count_ = index_count_ = 0;
    if (!backend_.allocate_vertices(vertex_size, sources_.size())) return false;
    out_ = static_cast<std::byte*>(backend_.map_vertices());
    if (out_) kind_ = kind;
    return out_;
  }

  draw_render_backend& backend_;
  std::optional<draw_vertex_emitter> emitter_;
  vorl_prim kind_ = VORL_PRIM_UNKNOWN;  // unknown: no buffer is mapped
  std::byte* out_ = nullptr;
  std::vector<const draw_vertex_header*> sources_;  // only compared
  std::vector<uint16_t> indices_;
  unsigned vertex_count_ = 0, index_count_ = 0;
};

}  // namespace

draw_stage_ptr draw_vbuf_stage_create(draw_module_state& draw, draw_render_backend& backend) {
  return std::make_unique<buffer_stage>(draw, backend);
}

}  // namespace brelind
