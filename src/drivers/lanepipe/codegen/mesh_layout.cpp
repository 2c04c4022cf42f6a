/*
 * Derives the layout of a mesh workgroup's output block from the driver locations of the shader's
 * outputs. One pass over the output variables gathers the slot ranges of per-vertex and
 * per-primitive outputs, which must adjoin for a layout to be returned.
 */
#include "drivers/lanepipe/codegen/mesh_layout.h"

#include <algorithm>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/types/glsl_type_layout.h"

namespace brelind {

std::optional<lp_mesh_layout> lp_mesh_layout::of(const nir_shader& shader) {
  struct span {
    // An empty range, so that the first variable sets both ends through min and max.
    unsigned first = ~0u, end = 0;
  } vertex, primitive;
  int indices = -1, cull = -1;
  for (const nir_variable& var : shader.variables_of(nir_var_shader_out)) {
    const glsl_type* type = nir_is_arrayed_io(&var, VORL_SHADER_MESH) ? var.type->array_element : var.type;
    const unsigned first = var.data.driver_location, end = first + nir_type_size_vec4(type);
    span& of = var.data.per_primitive ? primitive : vertex;
    of = {std::min(of.first, first), std::max(of.end, end)};
    if (var.data.location == VARYING_SLOT_PRIMITIVE_INDICES && var.data.per_primitive) indices = int(first);
    if (var.data.location == VARYING_SLOT_CULL_PRIMITIVE && var.data.per_primitive) cull = int(first);
  }
  const unsigned vertex_outputs = vertex.end;
  // Per-primitive outputs must start right where the per-vertex ones end.
  if (indices < 0 || primitive.first != vertex_outputs || !vertices_per_prim(shader.info.mesh.primitive_type) ||
      shader.info.mesh.primitive_type > VORL_PRIM_TRIANGLES)
    return std::nullopt;
  // Slots are counted from the first per-primitive output. With vertex outputs at 0 to 2, indices
  // at 3 and the cull flag at 4, indices_slot is 0 and cull_slot is 1.
  return lp_mesh_layout{.vertex_outputs = vertex_outputs,
                        .primitive_outputs = primitive.end - primitive.first,
                        .max_vertices = shader.info.mesh.max_vertices_out,
                        .max_primitives = shader.info.mesh.max_primitives_out,
                        .indices_slot = unsigned(indices) - vertex_outputs,
                        .cull_slot = cull < 0 ? -1 : cull - int(vertex_outputs),
                        .prim = shader.info.mesh.primitive_type};
}

}  // namespace brelind
