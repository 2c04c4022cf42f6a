// The last lowering of a NIR shader before the driver sees it: uniforms get their places in constant buffer 0,
// samplers and images their slots.
#pragma once

#include <span>

#include "compiler/nir/core/builder.h"
#include "compiler/program/gl_program.h"
#include "pipe/interface/state_handle.h"

namespace brelind {

struct st_context;

enum class nir_consumer : bool { driver, draw_module };
void finalize_program_nir(st_context& st, gl_program& program, nir_shader* nir, nir_consumer consumer);

// Gives inputs and outputs the form that the consumer takes, then runs the driver's own passes.
void st_adapt_nir_to_consumer(st_context& st, nir_shader* nir, nir_consumer consumer);

// Makes a fragment shader's window and point coordinates follow the framebuffer's orientation.
void st_nir_lower_y_transforms(const st_context& st, nir_shader* nir);

// The state tracker's own shaders are built with lowered inputs and outputs. Uniforms are loaded with load_uniform,
// in vec4 units from constant buffer 0; sampler and image variables have their slot as `binding`.
[[gnu::format(printf, 3, 4)]] nir_builder st_begin_builtin_shader(st_context& st, gl_shader_stage stage,
                                                                  const char* name_format, ...);
// A geometry shader, to be built as st_begin_builtin_shader's are, that takes triangles and emits each as a strip of
// its vertices.
inline constexpr unsigned st_triangle_vertices = 3;
nir_builder st_begin_triangle_geometry_shader(st_context& st, const char* name);

// Returns the driver's shader, and consumes `nir`.
shader_handle st_nir_finish_builtin_shader(st_context& st, nir_shader* nir);

// A vertex shader that copies attributes to outputs. With `instance_layer`, the instance number selects the layer.
struct passthrough_attribute {
  gl_vert_attrib input;
  gl_varying_slot output;
};
shader_handle st_make_simple_shader(st_context& st, const char* name, std::span<const passthrough_attribute> attributes,
                                    bool instance_layer = false);

}  // namespace brelind
