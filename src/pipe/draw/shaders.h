// The draw module's shader objects. A driver makes one beside each shader of its own, or hands it out as its handle.
// Creation gives null on failure, binding null unbinds, and deleting accepts null.
#pragma once

#include "pipe/draw/context.h"
#include "pipe/interface/shader.h"

namespace brelind {

struct draw_fs_object;
struct draw_geometry_shader;
struct draw_mesh_object;
struct draw_tcs_object;
struct draw_tes_object;
struct draw_vs_object;

// These four copy a template's tokens and take over its NIR, even when they fail.
draw_vs_object* draw_create_vertex_shader(draw_module_state& draw, pipe_shader_state state);
void draw_bind_vertex_shader(draw_module_state& draw, draw_vs_object* shader);
void draw_delete_vertex_shader(draw_module_state& draw, draw_vs_object* shader);

draw_geometry_shader* draw_create_geometry_shader(draw_module_state& draw, pipe_shader_state state);
void draw_bind_geometry_shader(draw_module_state& draw, draw_geometry_shader* shader);
void draw_delete_geometry_shader(draw_module_state& draw, draw_geometry_shader* shader);

// Tessellation needs generated code.
draw_tcs_object* draw_create_tess_control_shader(draw_module_state& draw, pipe_shader_state state);
void draw_bind_tess_control_shader(draw_module_state& draw, draw_tcs_object* shader);
void draw_delete_tess_control_shader(draw_module_state& draw, draw_tcs_object* shader);

draw_tes_object* draw_create_tess_evaluation_shader(draw_module_state& draw, pipe_shader_state state);
void draw_bind_tess_evaluation_shader(draw_module_state& draw, draw_tes_object* shader);
void draw_delete_tess_evaluation_shader(draw_module_state& draw, draw_tes_object* shader);

// Only scans the template, for the inputs that the stages must know; its NIR stays the caller's.
draw_fs_object* draw_fs_create(draw_module_state& draw, const pipe_shader_state& state);
void draw_fs_bind(draw_module_state& draw, draw_fs_object* shader);
void draw_fs_delete(draw_module_state& draw, draw_fs_object* shader);

// Only scans the template, whose NIR stays the caller's: its outputs stand in for those of the vertex pipeline's
// shaders while it is bound. Null for a template that is not NIR.
draw_mesh_object* draw_create_mesh_shader_object(draw_module_state& draw, const pipe_shader_state& state);
void draw_bind_mesh_shader_object(draw_module_state& draw, draw_mesh_object* shader);
void draw_delete_mesh_shader_object(draw_module_state& draw, draw_mesh_object* shader);

// For a geometry shader without code, which only says what to capture of the vertex shader's outputs.
void draw_vs_attach_stream_output(draw_vs_object& shader, const pipe_stream_output_info& info);
void draw_vs_detach_stream_output(draw_vs_object& shader);

}  // namespace brelind
