/*
 * Builds, in NIR, a geometry shader that turns four-vertex quads into two triangles, and the body
 * of a tessellation control shader that forwards vertices unchanged. Both take their interface
 * from a neighbour: the first mirrors the outputs of the stage before it, the second the inputs of
 * the evaluation shader after it. The geometry shader asks for the provoking-vertex convention
 * through an intrinsic that a separate pass turns into a read of uniform block 0, so that pass has
 * to run on the built shader. The control shader takes its tessellation levels from push
 * constants.
 */
#include <cstdio>
#include <vector>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/xfb_description.h"
#include "compiler/nir/lower/fixed_function/passthrough_gs.h"
#include "compiler/nir/lower/variables/copies.h"
#include "drivers/zarn/emulation/emulation.h"
#include "drivers/zarn/emulation/shared.h"

namespace brelind {

namespace {

constexpr unsigned quad_vertices = 4;
// The inputs of a control shader that is not per-vertex IO of the evaluation shader span the largest patch.
constexpr unsigned max_patch_vertices = 32;

// Byte offsets, in uniform block 0 of a generated geometry shader, of the values the draw code fills in.
constexpr unsigned flat_mask_offset = 0;
constexpr unsigned provoking_last_offset = 8;

// Stores zero into every vector of what the deref names.
void store_zero(nir_builder& b, nir_deref_instr* deref) {
  const glsl_type* type = deref->type;
  if (glsl_type_is_vector_or_scalar(type)) {
    b.store(deref, b.imm_zero(type->vector_elements, type->bit_size()));
  } else if (type->is_struct()) {
    for (unsigned field = 0; field < type->fields().size(); ++field) store_zero(b, b.deref_struct(deref, field));
  } else {
    // A matrix is walked by column, so a mat4 takes four stores of a zero vec4, and an array of
    // three of them takes twelve.
    const unsigned elements = type->is_array() ? type->length : type->matrix_columns;
    for (unsigned i = 0; i < elements; ++i) store_zero(b, b.deref_array(deref, i));
  }
}

}  // namespace

// Emits six vertices, each a copy of the input vertex that a table picks for it. The convention is
// read at run time, so one shader serves both.
nir_shader* zarn_create_filled_quad_gs(const nir_shader_compiler_options* options, const nir_shader* previous) {
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_GEOMETRY, options, "filled quad gs");
  nir_shader* shader = b.shader;
  // A lines-adjacency primitive has four vertices, which lets a whole quad reach one invocation.
  // The six output vertices are two separate triangles.
  shader->info.gs = {.output_primitive = VORL_PRIM_TRIANGLE_STRIP,
                     .input_primitive = VORL_PRIM_LINES_ADJACENCY,
                     .vertices_out = 6,
                     .invocations = 1,
                     .vertices_in = quad_vertices,
                     .active_stream_mask = 1};
  // Transform feedback captures the last stage before rasterization, which is now this shader, so
  // it takes over the description held by the stage it follows.
  shader->info.has_transform_feedback_varyings = previous->info.has_transform_feedback_varyings;
  shader->info.xfb_stride = previous->info.xfb_stride;
  if (previous->xfb_info) shader->xfb_info = tree_new<nir_xfb_description>(shader, *previous->xfb_info);

  std::vector<std::pair<nir_variable*, nir_variable*>> io;  // input, output
  for (const nir_variable& var : previous->variables_of(nir_var_shader_out)) {
    const int location = var.data.location;
    if (location == VARYING_SLOT_PSIZ || location == VARYING_SLOT_LAYER || location == VARYING_SLOT_VIEW_INDEX)
      continue;
    io.emplace_back(nir_clone_passthrough_variable(shader, var, nir_var_shader_in, "in",
                                                   glsl_array_type_get(var.type, quad_vertices)),
                    nir_clone_passthrough_variable(shader, var, nir_var_shader_out, "out", var.type));
  }
  // With a geometry shader bound, the fragment shader sees the primitive ID that this stage
  // writes. Both triangles carry the ID of their quad.
  nir_variable* primitive_id_in =
      nir_variable_create_at_location(shader, nir_var_shader_in, VARYING_SLOT_PRIMITIVE_ID, glsl_int_type);
  nir_variable* primitive_id_out =
      nir_variable_create_at_location(shader, nir_var_shader_out, VARYING_SLOT_PRIMITIVE_ID, glsl_int_type);

  // The two triangles keep the quad's provoking vertex as their own.
  static constexpr unsigned first[6] = {0, 1, 2, 0, 2, 3};
  // Each triangle ends on vertex 3 here and starts on vertex 0 in the table above. Both tables go
  // round the quad in the same direction, so facing does not depend on the convention.
  static constexpr unsigned last[6] = {0, 1, 3, 1, 2, 3};
  nir_def* provoking_last = b.ine(b.load_provoking_last(), 0);
  for (unsigned v = 0; v < 6; v++) {
    // For example, v = 3 opens the second triangle: with vertex 1 if the last vertex provokes,
    // with vertex 0 if the first does.
    nir_def* vertex = b.bcsel(provoking_last, b.imm_int(last[v]), b.imm_int(first[v]));
    for (auto [input, output] : io)
      if (input->data.location != VARYING_SLOT_EDGE)
        nir_copy_deref_recursive(b, b.deref_var(output), b.deref_array(b.deref_var(input), vertex));
    nir_copy_deref_recursive(b, b.deref_var(primitive_id_out), b.deref_var(primitive_id_in));
    b.emit_vertex({.stream_id = 0});
    // Without this cut the strip would run on and form extra triangles between the two.
    if (v == 2) b.end_primitive({.stream_id = 0});
  }
  b.end_primitive({.stream_id = 0});
  nir_shader_gather_info(shader, b.impl);
  return shader;
}

bool zarn_lower_generated_gs_uniforms(nir_shader* shader) {
  return nir_run_intrinsic_pass(shader, nir_metadata_dominance, [](nir_builder& b, nir_intrinsic_instr& load) {
    unsigned offset;
    if (load.intrinsic == nir_intrinsic_load_flat_mask)
      offset = flat_mask_offset;
    else if (load.intrinsic == nir_intrinsic_load_provoking_last)
      offset = provoking_last_offset;
    else
      return false;
    nir_def* words[2];
    // The value is read as 32-bit words, so it must be 32 or 64 bits wide. A 64-bit flat mask
    // comes from bytes 0 and 4, low word first, and ends just before the provoking-vertex value at
    // 8.
    const unsigned count = load.def.bit_size / 32;
    for (unsigned i = 0; i < count; i++)
      words[i] = b.load_ubo(b.imm_int(0), b.imm_int(offset + 4 * i),
                            {.components = 1, .bit_size = 32, .align_mul = 4, .range = ~0u});
    nir_def_rewrite_uses(&load.def, count == 2 ? b.pack_64_2x32_split(words[0], words[1]) : words[0]);
    nir_instr_remove(&load);
    return true;
  });
}

// Appends to the entry point of `tcs`, whose output vertex count must already be set, because the
// output arrays take their length from it. Each invocation copies just the vertex with its own
// index.
void zarn_build_passthrough_tcs(nir_shader* tcs, const nir_shader* tes) {
  nir_builder b(nir_entrypoint_impl(tcs));
  nir_def* invocation = b.load_invocation_id();
  const unsigned vertices_out = tcs->info.tess.tcs_vertices_out;
  const auto made_at = [&](nir_variable_mode mode, const glsl_type* type, const char* name, const nir_variable& var) {
    nir_variable* made = nir_variable_create(tcs, mode, type, name);
    made->data.location = var.data.location;
    made->data.component = var.data.component;
    made->data.driver_location = var.data.driver_location;
    made->data.patch = mode == nir_var_shader_out && var.data.patch;
    return made;
  };
  for (const nir_variable& var : tes->variables_of(nir_var_shader_in)) {
    const int location = var.data.location;
    // The levels get their own outputs further down; taking them here too would declare them
    // twice.
    if (location == VARYING_SLOT_TESS_LEVEL_OUTER || location == VARYING_SLOT_TESS_LEVEL_INNER) continue;
    const char* out_name = tree_asprintf(tcs, "%s_out", var.name ? var.name : "");
    if (var.data.patch) {
      // A patch value has no stage before that writes it, and GL leaves it undefined without a control shader: a
      // patch output of zero, which reads no input that the vertex shader does not write.
      store_zero(b, b.deref_var(made_at(nir_var_shader_out, var.type, out_name, var)));
      continue;
    }
    // An arrayed input already has the vertex dimension in its type. Any other gets one added: 32
    // elements on the input side, the patch's output vertex count on the other.
    const bool per_vertex = nir_is_arrayed_io(&var, VORL_SHADER_TESS_EVAL);
    nir_variable* in = made_at(
        nir_var_shader_in, per_vertex ? var.type : glsl_array_type_get(var.type, max_patch_vertices), var.name, var);
    nir_variable* out =
        made_at(nir_var_shader_out, per_vertex ? var.type : glsl_array_type_get(var.type, vertices_out), out_name, var);
    nir_copy_deref_recursive(b, b.deref_array(b.deref_var(out), invocation),
                             b.deref_array(b.deref_var(in), invocation));
  }
  nir_variable* inner =
      nir_variable_create(tcs, nir_var_shader_out, glsl_array_type_get(glsl_float_type, 2), "gl_TessLevelInner");
  inner->data.location = VARYING_SLOT_TESS_LEVEL_INNER;
  inner->data.patch = true;
  inner->data.compact = true;
  nir_variable* outer =
      nir_variable_create(tcs, nir_var_shader_out, glsl_array_type_get(glsl_float_type, 4), "gl_TessLevelOuter");
  outer->data.location = VARYING_SLOT_TESS_LEVEL_OUTER;
  outer->data.patch = true;
  outer->data.compact = true;
  zarn_add_gfx_push_constant_block(tcs);
  // GL applies the default levels set through the API when there is no control shader. They can
  // change between draws, so they are loaded instead of built in as constants.
  nir_def* inner_levels = zarn_load_push_constant(b, ZARN_GFX_PUSHCONST_DEFAULT_INNER_LEVEL, 2);
  nir_def* outer_levels = zarn_load_push_constant(b, ZARN_GFX_PUSHCONST_DEFAULT_OUTER_LEVEL, 4);
  for (unsigned i = 0; i < 2; i++) b.store(b.deref_array(b.deref_var(inner), i), b.channel(inner_levels, i));
  for (unsigned i = 0; i < 4; i++) b.store(b.deref_array(b.deref_var(outer), i), b.channel(outer_levels, i));
  nir_shader_gather_info(tcs, b.impl);
}

}  // namespace brelind
