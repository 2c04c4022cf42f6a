// The software vertex pipeline: fetch, vertex, tessellation and geometry shading, stream output, clipping and the
// primitive stages. A driver forwards its state (state.h, shaders.h), maps the buffers, calls draw_run_vbo and receives
// window-space primitives through its back end (render_backend.h) or its own last stage (stage.h).
// A draw context belongs to one pipe_context and to the thread that drives it.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "compiler/tgsi/enums.h"
#include "pipe/draw/vertex.h"
#include "pipe/interface/draw.h"

namespace brelind {

struct draw_module_state;
struct pipe_context;
struct tgsi_scan_result;

// Calls operations of the pipe_context, which must still work. Shader objects are deleted before it.
void draw_context_destroy(draw_module_state* draw);

struct draw_context_deleter {
  void operator()(draw_module_state* draw) const { draw_context_destroy(draw); }
};
using draw_context_ptr = std::unique_ptr<draw_module_state, draw_context_deleter>;

// Shaders are compiled if `allow_llvm` and DRAW_USE_LLVM agree, and else interpreted. Null when memory runs out.
draw_context_ptr draw_context_create(pipe_context& pipe, bool allow_llvm = true);

// Hands every queued primitive to the driver. It costs next to nothing when there is none.
void draw_flush(draw_module_state& draw);

// Of `indirect` only count_from_stream_output, a draw_so_target, is read. When memory runs out, for the code of a
// shader variant too, the rest of the draw is dropped and the result is false.
bool draw_run_vbo(draw_module_state& draw, const pipe_draw_info& info, unsigned drawid_offset,
                  const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> ranges,
                  unsigned vertices_per_patch);

// Clips and draws what the bound mesh shader has produced. The list is linear.
void draw_mesh(draw_module_state& draw, const draw_vertex_info& vertices, const draw_prim_info& prims);

// What draw_mesh_assemble makes of one mesh workgroup's output: every primitive with vertices of its own.
struct draw_mesh_primitives {
  std::vector<uint32_t> lengths;
  std::vector<std::byte> vertex_bytes;
  draw_vertex_info vertices;  // in vertex_bytes
  draw_prim_info prims;       // linear, over lengths
};

// The primitives of a workgroup, given as lists of points, lines or triangles over its vertices, become separate
// primitives whose vertices are `vertex_size` bytes of theirs followed by the primitive's outputs. Primitive p has a
// record at p * 8 * (16 * per_primitive_outputs) bytes of `per_primitive_data`: an output in each 16 bytes, and at
// `cull_slot` (unless -1) a word that is not 0 to drop it. A primitive that names a vertex beyond `vertices`, or has no
// record, is dropped too. False when memory runs out.
bool draw_mesh_assemble(unsigned per_primitive_outputs, std::span<const std::byte> per_primitive_data, int cull_slot,
                        const draw_prim_info& prims, const draw_vertex_info& vertices, unsigned vertex_size,
                        draw_mesh_primitives& out);

// The outputs of the last shader before rasterisation, followed by the extra ones that stages add.
const tgsi_scan_result& draw_get_shader_info(const draw_module_state& draw);
unsigned draw_num_shader_outputs(const draw_module_state& draw);
// These give a slot, or -1.
int draw_find_shader_output(const draw_module_state& draw, tgsi_semantic semantic, unsigned index = 0);
int draw_current_shader_position_output(const draw_module_state& draw);

// Works out the extra outputs anew: primitive id, facing, coverage and sprite coordinates. A driver calls it before it
// derives its vertex layout.
void draw_prepare_shader_outputs(draw_module_state& draw);

// Whether lines and points come from unfilled polygons, and so bring their facing in a FACE output (1 or 0).
bool draw_will_inject_frontface(const draw_module_state& draw);

// The limits of the stages that the draw module runs; 0 for the others.
int draw_get_shader_param(gl_shader_stage stage, pipe_shader_cap cap);
int draw_get_shader_param_no_llvm(gl_shader_stage stage, pipe_shader_cap cap);

}  // namespace brelind
