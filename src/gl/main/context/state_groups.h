// The set-up and release of the state groups that need more than member initialisers and destructors.
// Each is defined beside its group; state_groups.cpp has their order.
#pragma once

namespace brelind {

struct gl_context;

// Set-up may throw std::bad_alloc, so release must cope with groups that were never set up.
void init_state_groups(gl_context& ctx);
void free_state_groups(gl_context& ctx);

void init_color_state(gl_context& ctx);
void init_eval_state(gl_context& ctx);
void init_image_units(gl_context& ctx);
void init_lighting_state(gl_context& ctx);
void init_matrix_stacks(gl_context& ctx);
void init_pipeline_state(gl_context& ctx);
void init_pixel_state(gl_context& ctx);
void init_array_state(gl_context& ctx);
void init_program_state(gl_context& ctx);
void init_query_state(gl_context& ctx);
void init_perf_monitor_state(gl_context& ctx);
void init_perf_query_state(gl_context& ctx);
void init_shader_state(gl_context& ctx);
void init_transform_feedback_state(gl_context& ctx);
void init_texture_state(gl_context& ctx);

void free_attrib_stacks(gl_context& ctx);
void free_vdpau_state(gl_context& ctx);  // also what glVDPAUFiniNV does
void free_feedback_state(gl_context& ctx);
void free_texture_state(gl_context& ctx);
void free_image_units(gl_context& ctx);
void free_pipeline_state(gl_context& ctx);
void free_program_state(gl_context& ctx);
void free_shader_state(gl_context& ctx);
void free_query_state(gl_context& ctx);
void free_perf_monitor_state(gl_context& ctx);
void free_perf_query_state(gl_context& ctx);
void free_array_state(gl_context& ctx);
void free_transform_feedback_state(gl_context& ctx);
void free_pixel_store_state(gl_context& ctx);
void free_buffer_object_state(gl_context& ctx);

}  // namespace brelind
