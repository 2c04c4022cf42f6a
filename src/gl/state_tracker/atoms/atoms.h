// The state atoms. Each turns one slice of GL state into driver state, and runs from st_validate_state when its bit in
// gl_context::new_driver_state is set.
#pragma once

#include <optional>
#include <span>

#include "compiler/types/shader_enums.h"
#include "gl/records/buffers/buffer_state.h"
#include "gl/records/state/scissor.h"
#include "gl/state_tracker/context.h"

namespace brelind {

struct gl_context;
struct gl_image_unit;
struct gl_program;
struct gl_texture_object;
struct sampler_attrib;

void st_update_depth_stencil_alpha(st_context& st);
void st_update_blend(st_context& st);
void st_update_blend_color(st_context& st);
void st_update_sample_mask(st_context& st);
void st_update_sample_shading(st_context& st);
void st_update_rasterizer(st_context& st);
void st_update_clip(st_context& st);
void st_update_polygon_stipple(st_context& st);
void st_update_tess(st_context& st);
void st_update_framebuffer_state(st_context& st);
void st_update_viewport(st_context& st);
void st_update_scissor(st_context& st);
void st_update_window_rectangles(st_context& st);
void st_update_vertex_arrays(st_context& st);
void st_bind_hw_atomic_buffers(st_context& st);

// Records GL_OUT_OF_MEMORY when the driver could not make an object that `atom` binds, and leaves the atom dirty, so
// that the next draw tries again.
void st_driver_object_failed(st_context& st, dirty_flags atom, const char* object);

// The alpha test is enabled, and the first colour buffer is not one of integers.
bool alpha_test_active(const gl_context& ctx);

// Those that every stage has. `program` is the one that the stage draws with.
void st_update_shader(st_context& st, gl_shader_stage stage, gl_program* program);
void st_upload_constants(st_context& st, gl_shader_stage stage, gl_program* program);
void st_update_sampler_views(st_context& st, gl_shader_stage stage, gl_program& program);
void st_update_samplers(st_context& st, gl_shader_stage stage, gl_program& program);
void st_bind_images(st_context& st, gl_shader_stage stage, gl_program& program);
void st_bind_ubos(st_context& st, gl_shader_stage stage, gl_program& program);
void st_bind_atomics(st_context& st, gl_shader_stage stage, gl_program& program);
void st_bind_ssbos(st_context& st, gl_shader_stage stage, gl_program& program);

// The conversions behind them, for bindless handles and for draws that bind state of their own.

struct sampling_mode {
  bool seamless_cube_map = false;
  bool ignore_srgb_decode = false;
  bool glsl130 = false;  // depth textures are read as by GLSL 1.30 and later
  float lod_bias = 0;
};
pipe_sampler_state st_convert_sampler(const st_context& st, const gl_texture_object& texture,
                                      const sampler_attrib& sampler, const sampling_mode& mode);

// Whether the program reads depth textures as GLSL 1.30 and later do.
bool st_program_is_glsl130(const gl_program& program);
// What a texture unit holds, as a program of GLSL 1.30 or later, or an earlier one, samples it. The view is null,
// and the state absent for buffer textures, when the unit has nothing to sample.
ref<pipe_sampler_view> st_get_unit_sampler_view(st_context& st, unsigned unit, bool glsl130, bool texel_fetch);
std::optional<pipe_sampler_state> st_convert_sampler_from_unit(const st_context& st, unsigned unit, bool glsl130);

// What a program samples with, by sampler. Unused entries are null.
struct program_samplers {
  program_samplers(st_context& st, const gl_program& program);
  program_samplers(const program_samplers&) = delete;

  std::array<pipe_sampler_state, PIPE_MAX_SAMPLERS> storage;
  std::array<const pipe_sampler_state*, PIPE_MAX_SAMPLERS> states{};
  unsigned count = 0;
};

// Returns how many entries are used. Each holds a new reference, or null.
unsigned st_get_sampler_views(st_context& st, const gl_program& program,
                              std::span<ref<pipe_sampler_view>, PIPE_MAX_SAMPLERS> views);

// `access` is the gl_access_qualifier of the shader's variable. An invalid unit gives an empty view.
pipe_image_view st_convert_image(st_context& st, const gl_image_unit& unit, uint32_t access);
pipe_image_view st_convert_image_from_unit(st_context& st, unsigned unit, uint32_t access);
// Whether shaders can reach the texture through the unit. Tests the texture's completeness if that is due.
bool is_image_unit_valid(gl_context& ctx, const gl_image_unit& unit);

// What the binding point covers of its buffer as it is now; no reference is taken.
pipe_shader_buffer st_bound_range(const buffer_binding& binding);

// Clamped to what the record can hold.
pipe_scissor_state st_scissor_box(const scissor_rect& rect);
void st_window_rectangles_to_blit(const scissor_state& scissor, pipe_blit_info& blit);

gl_shader_stage last_vertex_stage(const gl_context& ctx);
bool variant_depends_on_textures(const gl_program& fragment_program);
bool two_sided_color_active(const gl_context& ctx);
bool per_sample_shading_active(const gl_context& ctx);

// The vertex input of a draw. Elements are in the order of the vertex shader's inputs.
struct st_vertex_input {
  std::span<const pipe_vertex_buffer> used_buffers() const { return {buffers.data(), num_buffers}; }
  std::span<const pipe_vertex_element> used_elements() const { return {elements.data(), num_elements}; }

  std::array<pipe_vertex_buffer, PIPE_MAX_ATTRIBS> buffers{};
  std::array<pipe_vertex_element, PIPE_MAX_ATTRIBS> elements;
  unsigned num_buffers = 0, num_elements = 0;
};

// For the draw module: one buffer for each of the attributes in `read`. Current values are read where they lie.
void st_setup_draw_module_input(st_context& st, const gl_program& program, uint32_t read, st_vertex_input& input);

}  // namespace brelind
