// The draw module's back end: it receives batches of window-space vertices and hands their primitives to setup.
#pragma once

#include "drivers/spanpipe/raster/setup.h"

namespace brelind {

class vertex_sink final : public draw_render_backend {
 public:
  explicit vertex_sink(spanpipe_context& context) : context_(context), setup_(context) {}

  void set_primitive(vorl_prim prim) override;
  const draw_vertex_layout& get_vertex_layout() override { return setup_.layout(); }
  bool allocate_vertices(unsigned vertex_size, unsigned count) override;
  void* map_vertices() override { return attributes_.data(); }
  void draw_elements(std::span<const uint16_t> indices) override;
  void draw_arrays(unsigned start, unsigned count) override;
  void set_stream_output_info(unsigned stream, unsigned written, unsigned generated) override;
  void pipeline_statistics(const pipe_query_data_pipeline_statistics& statistics) override;

 private:
  template <class WriteIndices>
  void draw(unsigned count, WriteIndices write_indices);

  spanpipe_context& context_;
  primitive_setup setup_;
  vorl_prim prim_ = VORL_PRIM_POINTS;
  std::vector<float4> attributes_;
  unsigned attributes_in_vertex_ = 0;
  std::vector<uint32_t> list_;  // The batch as separate points, lines or triangles.
};

}  // namespace brelind
