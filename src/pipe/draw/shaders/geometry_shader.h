// A geometry shader, run on one input primitive at a time by the interpreter and on several by generated code.
#pragma once

#include <optional>
#include <vector>

#include "pipe/draw/shaders/shader.h"
#include "pipe/draw/vertex_store.h"

namespace brelind {

struct draw_gs_call;

// What a run has emitted to one stream.
struct draw_gs_stream {
  draw_vertex_store vertices;
  std::vector<uint32_t> lengths;
  draw_prim_info prims;
};

struct draw_geometry_shader : draw_shader {
  draw_geometry_shader(draw_module_state& draw, pipe_shader_state&& state);
  ~draw_geometry_shader();

  // The result, at least one stream, lasts until the next run. Without `patch_id` the primitives are numbered.
  std::span<const draw_gs_stream> run(const draw_shader& producer, const draw_vertex_info& vertices,
                                      const draw_prim_info& prims, std::optional<uint32_t> patch_id);

  unsigned max_output_vertices;
  unsigned invocations;
  unsigned stream_count = 1;

 private:
  using primitive = std::span<draw_vertex_header* const>;

  std::span<draw_gs_stream> streams() { return {streams_, stream_count}; }
  void interpret(primitive corners, const input_map& sources, uint32_t id);
  void queue(primitive corners, const input_map& sources, uint32_t id);
  void run_queued();
  void collect_lanes(unsigned stream);

  draw_gs_stream streams_[PIPE_MAX_VERTEX_STREAMS];
  std::unique_ptr<draw_gs_call> call_;  // for generated code; likewise the lengths that its lanes write
  std::vector<uint32_t> lane_lengths_;
};

}  // namespace brelind
