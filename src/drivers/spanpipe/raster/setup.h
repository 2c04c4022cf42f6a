// Turns triangles, lines and points in window space into quads, with the plane equations of their inputs.
#pragma once

#include "drivers/spanpipe/raster/quad.h"
#include "pipe/draw/render_backend.h"
#include "pipe/interface/state.h"

namespace brelind {

struct spanpipe_context;

// Whether setup, and not the draw module, moves polygons by their offset: it does so where every polygon reaches it
// whole, as a triangle.
bool setup_offsets_polygons(const pipe_rasterizer_state& rasterizer);

// A vertex is a run of four-float attributes: the position, each input of the fragment shader, then the extras.
using setup_vertex = const float4*;

class primitive_setup {
 public:
  explicit primitive_setup(spanpipe_context& context) : context_(context) {}

  // Takes the context's state, and works out the layout in which it wants the vertices.
  void prepare();
  const draw_vertex_layout& layout() const { return layout_; }

  void triangle(setup_vertex v0, setup_vertex v1, setup_vertex v2);
  void line(setup_vertex v0, setup_vertex v1);
  void point(setup_vertex v);

 private:
  enum class interpolation { constant, linear, perspective, position };

  struct pixel_range {
    int start = 0, end = 0;
  };

  void lay_out_vertices();
  void begin_primitive(setup_vertex provoking);
  // `slopes` gives the change of an attribute along x and y, from a function that reads it of a vertex.
  template <class Slopes>
  void set_planes(setup_vertex origin, setup_vertex provoking, Slopes slopes);
  tgsi_interp_coefficients window_position_plane() const;
  float depth_offset(setup_vertex v0, setup_vertex v1, setup_vertex v2, float inverse_area) const;
  void emit_rows(int y, pixel_range upper, pixel_range lower);
  void emit_pixel(int x, int y);

  spanpipe_context& context_;
  draw_vertex_layout layout_;
  std::vector<interpolation> inputs_;
  // Attribute numbers; 0 when the vertices have none.
  unsigned point_size_ = 0, viewport_index_ = 0, layer_ = 0, facing_ = 0;
  unsigned last_layer_ = 0;
  float pixel_offset_ = 0;
  // One unit of polygon offset in a depth buffer of integers; 0 for one of floats, whose unit depends on the depth.
  float depth_unit_ = 0;

  raster_primitive primitive_;
  pixel_range clip_x_, clip_y_;
};

}  // namespace brelind
