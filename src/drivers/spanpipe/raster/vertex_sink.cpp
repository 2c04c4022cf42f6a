/*
 * Turns batches of processed vertices into calls that set up points, lines and triangles. The
 * caller sets the primitive type, sizes the vertex store, fills it through the mapped pointer and
 * then draws by index or by range. Both kinds of draw share one routine, which rewrites the batch
 * as a list of separate primitives and passes setup pointers into the store.
 */
#include "drivers/spanpipe/raster/vertex_sink.h"

#include "drivers/spanpipe/context.h"
#include "drivers/spanpipe/debug.h"
#include "pipe/auxiliary/translate/index_conversion.h"

namespace brelind {

void vertex_sink::set_primitive(vorl_prim prim) {
  prim_ = prim;
  setup_.prepare();
}

// Resizing can move the store, so a pointer mapped earlier is stale after this call.
bool vertex_sink::allocate_vertices(unsigned vertex_size, unsigned count) {
  attributes_in_vertex_ = vertex_size / sizeof(float4);
  attributes_.resize(size_t{attributes_in_vertex_} * count);
  return true;
}

template <class WriteIndices>
void vertex_sink::draw(unsigned count, WriteIndices write_indices) {
  if (context_.rasterizer->rasterizer_discard || spanpipe_debug(SPANPIPE_DEBUG_NO_RAST)) return;
  // A quad's last vertex provokes, whatever the convention.
  const index_provoking_vertex convention = context_.rasterizer->flatshade_first ? INDEX_PV_FIRST : INDEX_PV_LAST;
  const bool is_quads = prim_ == VORL_PRIM_QUADS || prim_ == VORL_PRIM_QUAD_STRIP;
  const index_conversion conversion(0, prim_, count, is_quads ? INDEX_PV_LAST : convention, convention);
  list_.resize(conversion.out_count());
  // The list must have its final size by now, as the callbacks write through its raw pointer.
  write_indices(conversion);

  const unsigned step = vertices_per_prim(conversion.out_prim());
  for (size_t first = 0; first < list_.size(); first += step) {
    const auto vertex = [&](unsigned i) { return &attributes_[size_t{list_[first + i]} * attributes_in_vertex_]; };
    switch (conversion.out_prim()) {
      case VORL_PRIM_POINTS: setup_.point(vertex(0)); break;
      case VORL_PRIM_LINES: setup_.line(vertex(0), vertex(1)); break;
      // Of four vertices the middle two are the line; of a triangle's six, 0, 2 and 4 are the
      // corners. The adjacent vertices are dropped.
      case VORL_PRIM_LINES_ADJACENCY: setup_.line(vertex(1), vertex(2)); break;
      case VORL_PRIM_TRIANGLES_ADJACENCY: setup_.triangle(vertex(0), vertex(2), vertex(4)); break;
      default: setup_.triangle(vertex(0), vertex(1), vertex(2)); break;
    }
  }
}

void vertex_sink::draw_elements(std::span<const uint16_t> indices) {
  draw(indices.size(), [&](const index_conversion& conversion) { conversion.translate(indices.data(), list_.data()); });
}

void vertex_sink::draw_arrays(unsigned start, unsigned count) {
  draw(count, [&](const index_conversion& conversion) { conversion.generate(start, list_.data()); });
}

void vertex_sink::set_stream_output_info(unsigned stream, unsigned written, unsigned generated) {
  context_.queries.counters().count(stream, written, generated, !(*context_.stream_outputs).empty());
}

void vertex_sink::pipeline_statistics(const pipe_query_data_pipeline_statistics& statistics) {
  for (unsigned i = PIPE_STAT_QUERY_IA_VERTICES; i <= PIPE_STAT_QUERY_C_INVOCATIONS; ++i)
    context_.queries.counters().statistics[i] += statistics[i];
}

}  // namespace brelind
