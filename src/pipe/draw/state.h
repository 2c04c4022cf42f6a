// The setters through which a driver keeps its draw context in step. Each flushes the primitives that depend on the old
// value. Memory behind a pointer is borrowed, and is only read during a draw.
#pragma once

#include <span>

#include "pipe/brelvm/core/jit_records.h"
#include "pipe/draw/context.h"
#include "pipe/interface/state_handle.h"
#include "util/hash/digest.h"

namespace brelind {

struct brelvm_cached_code;
struct tgsi_buffer_interface;
struct tgsi_image_interface;
struct tgsi_sampler_interface;

// What the driver does itself. Set once.

struct draw_driver_clipping {
  bool bypass_clip_xy = false;
  bool bypass_clip_z = false;
  bool guard_band_xy = false;             // it copes with twice the viewport
  bool bypass_clip_points_lines = false;  // it clips points and lines in x and y, under point_line_tri_clip
};
void draw_set_driver_clipping(draw_module_state& draw, const draw_driver_clipping& clipping);

// Larger points and wider lines become triangles. The defaults are 1000000 and 1.
void draw_set_wide_point_threshold(draw_module_state& draw, float size);
void draw_set_wide_line_threshold(draw_module_state& draw, float width);
// Whether the draw module turns into triangles every point with point_quad_rasterization (default: no), and those with
// sprite coordinates (default: yes), and whether it stipples lines (default: yes).
void draw_set_wide_point_sprites(draw_module_state& draw, bool enable);
void draw_set_point_sprites(draw_module_state& draw, bool enable);
void draw_set_line_stipple(draw_module_state& draw, bool enable);

// The bytes in one element of a constant buffer as generated code counts them; 4 by default.
void draw_set_constant_buffer_stride(draw_module_state& draw, unsigned bytes);

// `find` leaves the record empty when the cache has no such key.
struct draw_disk_cache {
  void* cookie = nullptr;
  void (*find)(void* cookie, brelvm_cached_code& code, const sha1_digest& key) = nullptr;
  void (*insert)(void* cookie, const brelvm_cached_code& code, const sha1_digest& key) = nullptr;
};
void draw_set_disk_cache_callbacks(draw_module_state& draw, const draw_disk_cache& cache);

// How interpreted vertex and geometry shaders reach their resources. Other stages are ignored.
void draw_set_exec_sampler(draw_module_state& draw, gl_shader_stage stage, tgsi_sampler_interface* sampler);
void draw_set_exec_image(draw_module_state& draw, gl_shader_stage stage, tgsi_image_interface* image);
void draw_set_exec_buffer(draw_module_state& draw, gl_shader_stage stage, tgsi_buffer_interface* buffer);

// Fixed-function state.

// `handle` is the driver's object, which stages bind again after using their own; both may be null. The call is ignored
// while a stage is the one that binds.
void draw_bind_rasterizer_state(draw_module_state& draw, const pipe_rasterizer_state* rasterizer,
                                rasterizer_handle handle);
void draw_set_clip_state(draw_module_state& draw, const pipe_clip_state& clip);
void draw_set_viewport_states(draw_module_state& draw, unsigned start, std::span<const pipe_viewport_state> viewports);
void draw_set_zs_format(draw_module_state& draw, pipe_format format);
void draw_set_view_mask(draw_module_state& draw, uint8_t mask);
void draw_set_tess_state(draw_module_state& draw, const float outer[4], const float inner[2]);

void draw_collect_pipeline_statistics(draw_module_state& draw, bool enable);
void draw_collect_primitives_generated(draw_module_state& draw, bool enable);

// Vertex input.

// The size of client memory.
inline constexpr uint32_t DRAW_UNBOUNDED_SIZE = ~0u;

void draw_set_vertex_elements(draw_module_state& draw, std::span<const pipe_vertex_element> elements);
// Takes references of its own.
void draw_set_vertex_buffers(draw_module_state& draw, std::span<const pipe_vertex_buffer> buffers);
// The whole buffer, without its buffer_offset.
void draw_set_vertex_buffer_mapping(draw_module_state& draw, unsigned slot, const void* data, uint32_t size);
void draw_set_index_buffer(draw_module_state& draw, const void* data, unsigned index_size, uint32_t size);

// Stream output.

// What a driver's create_stream_output_target makes.
struct draw_so_target : stream_output_target {
  void* mapping;             // of the whole buffer; set by the driver before a draw
  uint32_t internal_offset;  // bytes written so far; set by the driver when it binds the target
};
// A create_stream_output_target, which cuts the range to the buffer, and its stream_output_target_destroy.
stream_output_target* draw_create_stream_output(pipe_context* pipe, pipe_resource* buffer, uint32_t offset,
                                                uint32_t size);
void draw_destroy_stream_output(pipe_context* pipe, stream_output_target* target);
// Takes the arguments of set_stream_output_targets.
void draw_bind_stream_outputs(draw_module_state& draw, std::span<stream_output_target* const> targets,
                              std::span<const uint32_t> offsets);
// Any may be null.
void draw_set_stream_output_targets(draw_module_state& draw, std::span<draw_so_target* const> targets);

// Resources of the vertex, tessellation and geometry stages. Sizes are in bytes.

// Generated code counts constants in whole elements of the constant-buffer stride and reads a last, partial one whole:
// the bytes up to the next multiple of the stride must be readable, as the drivers' padded buffers are.
void draw_set_constant_buffer_mapping(draw_module_state& draw, gl_shader_stage stage, unsigned slot, const void* data,
                                      uint32_t size);

// The rest only matter to generated code. A span binds from slot 0 on and unbinds the other slots; what the code needs
// of it is copied during the call.
void draw_set_shader_buffer_mapping(draw_module_state& draw, gl_shader_stage stage, unsigned slot, const void* data,
                                    uint32_t size);
void draw_bind_sampler_states(draw_module_state& draw, gl_shader_stage stage,
                              std::span<const pipe_sampler_state* const> samplers);
void draw_set_sampler_views(draw_module_state& draw, gl_shader_stage stage, std::span<pipe_sampler_view* const> views);
void draw_set_shader_images(draw_module_state& draw, gl_shader_stage stage, std::span<const pipe_image_view> images);
// Where the texels of a bound view or image lie.
void draw_set_texture_mapping(draw_module_state& draw, gl_shader_stage stage, unsigned unit,
                              const brelvm_jit_texture& texture);
void draw_set_image_mapping(draw_module_state& draw, gl_shader_stage stage, unsigned unit,
                            const brelvm_jit_image& image);

}  // namespace brelind
