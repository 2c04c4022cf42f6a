// The draw module's back end: receives batches of window-space vertices, and takes them apart into the points, lines
// and triangles of setup.
#pragma once

#include <optional>
#include <vector>

#include "drivers/lanepipe/setup/setup.h"
#include "pipe/draw/render_backend.h"

namespace brelind {

struct lanepipe_context_state;

class lp_vertex_sink final : public draw_render_backend {
 public:
  explicit lp_vertex_sink(lanepipe_context_state& context);

  void set_primitive(vorl_prim prim) override { prim_ = prim; }
  void set_view_index(unsigned index) override { view_index_ = index; }
  const draw_vertex_layout& get_vertex_layout() override;

  bool use_vertices(const draw_vertex_info& vertices) override;
  bool allocate_vertices(unsigned vertex_size, unsigned count) override;
  void* map_vertices() override { return attributes_.data(); }
  void draw_elements(std::span<const uint16_t> indices) override;
  void draw_arrays(unsigned start, unsigned count) override;

  void set_stream_output_info(unsigned stream, unsigned written, unsigned generated) override;
  void pipeline_statistics(const pipe_query_data_pipeline_statistics& statistics) override;

 private:
  class batch;

  void draw(unsigned count, bool indexed, auto index_at);

  lanepipe_context_state& context_;
  vorl_prim prim_ = VORL_PRIM_POINTS;
  unsigned view_index_ = 0;
  std::vector<lp_vec4> attributes_;  // only grows
  // Of the vertices being drawn: the draw module's own, or those copied to `attributes_`.
  const std::byte* first_vertex_ = nullptr;
  size_t vertex_stride_ = 0;
};

}  // namespace brelind
