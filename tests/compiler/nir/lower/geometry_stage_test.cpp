/*
 * Builds small shaders in memory, runs a lowering pass or a shader generator over them, and checks
 * both the resulting structure and the values the NIR interpreter produces. The clip-space test
 * rewrites a shader in place, while the geometry tests generate a new shader from the outputs of a
 * preceding vertex stage. Those tests feed every input vertex values that encode its own index, so
 * the outputs reveal which input each emitted vertex was copied from. Validation comes before
 * interpretation wherever both are done.
 */
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/fixed_function/clip_halfz.h"
#include "compiler/nir/lower/fixed_function/passthrough_gs.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

nir_const_value f32(double value) { return nir_const_value_for_float(value, 32); }

TEST(clip_halfz, every_position_store_moves_depth_to_zero_to_w) {
  // The expected depth is (z + w) / 2 of the stored vector: (-4 + 4) / 2 = 0 at the near plane, (4
  // + 4) / 2 = 4 at the far plane, and (0 + 2) / 2 = 1 halfway.
  struct {
    std::array<double, 4> stored;
    float z;
  } const cases[] = {{{1, 2, -4, 4}, 0}, {{0, 0, 4, 4}, 4}, {{0, 0, 0, 2}, 1}};
  for (const auto& c : cases) {
    nir_test_shader s(VORL_SHADER_VERTEX);
    nir_variable* position =
        nir_variable_create_at_location(s.b.shader, nir_var_shader_out, VARYING_SLOT_POS, glsl_vec4_type);
    nir_variable* other =
        nir_variable_create_at_location(s.b.shader, nir_var_shader_out, VARYING_SLOT_VAR0, glsl_vec4_type);
    nir_variable* temporary = nir_local_variable_create(s.b.impl, glsl_vec4_type, "t");
    nir_def* value = s.b.imm_fvec({c.stored[0], c.stored[1], c.stored[2], c.stored[3]});
    // This store is overwritten by the next one, so it cannot affect the output values. It is
    // there for the instruction count, which shows that each position store is rewritten and not
    // just the last.
    s.b.store(position, s.b.imm_fvec({5, 5, 5, 5}));
    s.b.store(position, value);
    // Neither a local variable nor another varying may have its z changed, even when it holds the
    // same vector as the position. In the first case VAR0 must still read -4 where the position
    // reads 0.
    s.b.store(temporary, value);
    s.b.store(other, s.b.load(temporary));
    nir_pass(s.b.shader, nir_lower_clip_halfz);
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    // One addition per position store. A third would mean that the store to the temporary or to
    // VAR0 had been rewritten too.
    EXPECT_EQ(s.count(nir_op_fadd), 2u);
    const nir_run_result result = nir_interpret(s.b.shader);
    EXPECT_FLOAT_EQ(result.output_float(VARYING_SLOT_POS, 2), c.z);
    EXPECT_FLOAT_EQ(result.output_float(VARYING_SLOT_POS, 1), float(c.stored[1]));
    EXPECT_FLOAT_EQ(result.output_float(VARYING_SLOT_POS, 3), float(c.stored[3]));
    EXPECT_FLOAT_EQ(result.output_float(VARYING_SLOT_VAR0, 2), float(c.stored[2]));
  }
  // In a fragment shader the pass must do nothing, even to a variable at the same slot number, so
  // no addition may appear.
  nir_test_shader fragment;
  nir_variable* depth =
      nir_variable_create_at_location(fragment.b.shader, nir_var_shader_out, VARYING_SLOT_POS, glsl_vec4_type);
  fragment.b.store(depth, fragment.b.imm_fvec({1, 2, 3, 4}));
  nir_lower_clip_halfz(fragment.b.shader);
  EXPECT_EQ(fragment.count(nir_op_fadd), 0u);
}

// A vertex shader with a position, a varying, an edge flag and a layer, each output marked written.
struct previous_stage : nir_test_shader {
  previous_stage() : nir_test_shader(VORL_SHADER_VERTEX) {
    // The first element spells out std::pair, which fixes the list's element type and lets the
    // others be plain braces. The int casts give the slot enumerators the type of that pair's
    // first member.
    for (auto [location, type] : {std::pair{int(VARYING_SLOT_POS), glsl_vec4_type},
                                  {int(VARYING_SLOT_VAR0), glsl_vec4_type},
                                  {int(VARYING_SLOT_EDGE), glsl_float_type},
                                  {int(VARYING_SLOT_LAYER), glsl_int_type}}) {
      nir_variable_create_at_location(b.shader, nir_var_shader_out, location, type);
      b.shader->info.outputs_written |= slot_bit(location);
    }
  }
};

// The geometry shader's inputs: vertex v has position (v, 0, 0, 1), varying (10 v, ...) and edge flag `edges[v]`.
nir_run_result run_gs(const nir_shader* gs, std::array<float, 6> edges = {1, 1, 1, 1, 1, 1}, uint64_t flat_mask = 0,
                      bool provoking_last = false) {
  nir_run_inputs inputs = {.system_values = {{nir_intrinsic_load_flat_mask, {{.as_uint64 = flat_mask}}},
                                             {nir_intrinsic_load_provoking_last, {{.as_uint64 = provoking_last}}}}};
  // Six vertices are always filled in, enough for the largest primitive used here, a triangle with
  // adjacency. Smaller primitives simply have spare inputs.
  for (unsigned v = 0; v < 6; v++) {
    for (unsigned c = 0; c < 4; c++) {
      inputs.inputs[{VARYING_SLOT_POS, c, v}] = f32(c == 0 ? v : c == 3);
      // The tens give the vertex and the units the component, so component 1 of vertex 2 is 21.
      inputs.inputs[{VARYING_SLOT_VAR0, c, v}] = f32(10.0 * v + c);
    }
    inputs.inputs[{VARYING_SLOT_EDGE, 0, v}] = f32(edges[v]);
  }
  return nir_interpret(gs, inputs);
}

float output_float(const nir_run_result& result, int location, unsigned component, unsigned vertex) {
  // The interpreter's outputs are raw 64-bit integers, so the low 32 bits are reinterpreted as a
  // float. The at() call throws if that vertex never wrote the component.
  return std::bit_cast<float>(uint32_t(result.outputs.at({location, component, vertex})));
}

// The input vertex that each emitted vertex came from, by its position, and "|" where a primitive ended.
std::string emitted(const nir_run_result& result) {
  std::string order;
  // The counter runs on across primitive ends, because outputs are numbered by emitted vertex over
  // the whole run. One digit per vertex is unambiguous since input indices stop at 5.
  unsigned vertex = 0;
  for (const std::string& effect : result.effects) {
    if (effect.starts_with("end"))
      order += "|";
    else if (effect.starts_with("vertex"))
      order += std::to_string(int(output_float(result, VARYING_SLOT_POS, 0, vertex++)));
  }
  return order;
}

TEST(passthrough_gs, copies_the_vertices_of_each_primitive) {
  // The order string is what emitted() must return. With adjacency, the neighbouring vertices are
  // skipped: a triangle uses 0, 2 and 4, a line uses 1 and 2. A triangle outline repeats its first
  // vertex to close, which is why vertices_out is 4 for three corners.
  struct {
    vorl_prim primitive, drawn;
    bool edge_flags, line_strip;
    std::string order;
    vorl_prim input, output;
    unsigned vertices_in, vertices_out;
  } const cases[] = {
      {VORL_PRIM_TRIANGLES, VORL_PRIM_TRIANGLES, false, false, "012|", VORL_PRIM_TRIANGLES, VORL_PRIM_TRIANGLE_STRIP, 3,
       3},
      {VORL_PRIM_TRIANGLES, VORL_PRIM_TRIANGLES, false, true, "0120|", VORL_PRIM_TRIANGLES, VORL_PRIM_LINE_STRIP, 3, 4},
      {VORL_PRIM_TRIANGLES_ADJACENCY, VORL_PRIM_TRIANGLES, false, true, "0240|", VORL_PRIM_TRIANGLES_ADJACENCY,
       VORL_PRIM_LINE_STRIP, 6, 4},
      {VORL_PRIM_LINES_ADJACENCY, VORL_PRIM_LINES, false, true, "12|", VORL_PRIM_LINES_ADJACENCY, VORL_PRIM_LINE_STRIP,
       4, 2},
      {VORL_PRIM_QUADS, VORL_PRIM_QUADS, false, false, "0123|", VORL_PRIM_LINES_ADJACENCY, VORL_PRIM_QUADS, 4, 4},
      {VORL_PRIM_QUAD_STRIP, VORL_PRIM_QUADS, false, false, "0123|", VORL_PRIM_QUADS, VORL_PRIM_QUADS, 4, 4},
      {VORL_PRIM_POINTS, VORL_PRIM_PATCHES, false, false, "0|", VORL_PRIM_POINTS, VORL_PRIM_QUADS, 1, 1},
      // Triangles drawn as points keep only the vertices whose edge flag is on.
      {VORL_PRIM_TRIANGLES, VORL_PRIM_POINTS, true, false, "02|", VORL_PRIM_TRIANGLES, VORL_PRIM_POINTS, 3, 3},
      // Drawn as lines, the outline is closed and breaks after each vertex whose flag is off.
      {VORL_PRIM_TRIANGLES, VORL_PRIM_LINES, true, false, "01|20|", VORL_PRIM_TRIANGLES, VORL_PRIM_LINE_STRIP, 3, 4},
  };
  for (const auto& c : cases) {
    previous_stage vs;
    // The generator receives a pointer to the options held by vs. As vs is declared first, it is
    // destroyed after gs.
    tree_ptr<nir_shader> gs(
        nir_create_passthrough_gs(&vs.options, vs.b.shader, c.primitive, c.drawn, c.edge_flags, c.line_strip, false));
    EXPECT_EQ(nir_validation_errors(gs.get()), "") << c.order;
    EXPECT_STREQ(gs->info.name, "gs passthrough");
    EXPECT_EQ(gs->info.gs.input_primitive, c.input) << c.order;
    EXPECT_EQ(gs->info.gs.output_primitive, c.output) << c.order;
    EXPECT_EQ(gs->info.gs.vertices_in, c.vertices_in) << c.order;
    EXPECT_EQ(gs->info.gs.vertices_out, c.vertices_out) << c.order;
    // Vertex 1 has its edge flag off in every case, but only the rows with edge_flags set may
    // react. Points then drop it, giving "02|", while lines end the strip after it and resume at
    // 2, giving "01|20|".
    EXPECT_EQ(emitted(run_gs(gs.get(), {1, 0, 1, 1, 1, 1})), c.order);
  }
}

TEST(passthrough_gs, flat_varyings_of_polygons_drawn_as_lines_take_the_provoking_vertex) {
  for (bool last : {false, true})
    for (vorl_prim primitive : {VORL_PRIM_TRIANGLES, VORL_PRIM_LINES}) {
      previous_stage vs;
      tree_ptr<nir_shader> gs(
          nir_create_passthrough_gs(&vs.options, vs.b.shader, primitive, VORL_PRIM_LINES, false, false, false));
      // The empty braces make all edge flags zero instead of selecting the default of ones. That
      // has no effect on the result here, because the shader is created without edge flag
      // handling.
      const nir_run_result result = run_gs(gs.get(), {}, slot_bit(VARYING_SLOT_VAR0), last);
      const unsigned count = primitive == VORL_PRIM_TRIANGLES ? 3 : 2;
      for (unsigned v = 0; v < count; v++) {
        // A line keeps its own value at each end, whichever vertex provokes. A triangle's outline
        // takes one vertex's value throughout, so component 1 is 21 at every corner when the last
        // vertex provokes and 1 when the first does.
        const unsigned from = primitive == VORL_PRIM_LINES ? v : last ? 2 : 0;
        EXPECT_FLOAT_EQ(output_float(result, VARYING_SLOT_VAR0, 1, v), 10.0f * from + 1) << last << primitive << v;
        // Position is not in the flat mask, so it must still come from the vertex itself.
        EXPECT_FLOAT_EQ(output_float(result, VARYING_SLOT_POS, 0, v), float(v));
      }
    }
}

TEST(passthrough_gs, declares_an_input_and_output_for_each_varying) {
  previous_stage vs;
  // A mat2 spans two slots, VAR1 and VAR2, one for each column.
  nir_variable* unnamed =
      nir_variable_create_at_location(vs.b.shader, nir_var_shader_out, VARYING_SLOT_VAR1, glsl_mat2_type);
  // Without a name to copy, the generated variables are named after the driver location, hence
  // in_5 and out_5 below.
  unnamed->name = nullptr;
  unnamed->data.driver_location = 5;
  // The last argument asks for the primitive ID to be passed through, which adds one input and one
  // output to the totals checked below.
  tree_ptr<nir_shader> gs(nir_create_passthrough_gs(&vs.options, vs.b.shader, VORL_PRIM_TRIANGLES, VORL_PRIM_TRIANGLES,
                                                    false, false, true));
  EXPECT_EQ(nir_validation_errors(gs.get()), "");
  // The layer is not taken as an input, and the edge flag is read but not passed on.
  EXPECT_FALSE(nir_find_variable_with_location(gs.get(), nir_var_shader_in, VARYING_SLOT_LAYER));
  EXPECT_FALSE(nir_find_variable_with_location(gs.get(), nir_var_shader_out, VARYING_SLOT_EDGE));
  const nir_variable* in = nir_find_variable_with_location(gs.get(), nir_var_shader_in, VARYING_SLOT_VAR1);
  const nir_variable* out = nir_find_variable_with_location(gs.get(), nir_var_shader_out, VARYING_SLOT_VAR1);
  ASSERT_TRUE(in && out);
  EXPECT_STREQ(in->name, "in_5");
  EXPECT_STREQ(out->name, "out_5");
  // The input array has six elements although a triangle supplies only three vertices.
  EXPECT_EQ(in->type, glsl_array_type_get(glsl_mat2_type, 6));
  // Position, varying, edge flag and matrix in, then the primitive ID; position does not count as an output.
  EXPECT_EQ(gs->num_inputs, 5u);
  // The three are the varying, the matrix and the primitive ID.
  EXPECT_EQ(gs->num_outputs, 3u);
  nir_run_inputs inputs = {.inputs = {{{VARYING_SLOT_PRIMITIVE_ID, 0}, {.as_uint64 = 7}}}};
  // Element c of the matrix goes to slot VAR1 + c / 2, component c % 2, so c = 3 lands in VAR2,
  // component 1.
  for (unsigned v = 0; v < 3; v++)
    for (unsigned c = 0; c < 4; c++) inputs.inputs[{VARYING_SLOT_VAR1 + int(c / 2), c % 2, v}] = f32(v * 4 + c);
  const nir_run_result result = nir_interpret(gs.get(), inputs);
  for (unsigned v = 0; v < 3; v++) {
    // The ID has to be written again for each emitted vertex, not just the first.
    EXPECT_EQ(result.outputs.at({VARYING_SLOT_PRIMITIVE_ID, 0, v}), 7u);
    // Reading the second column shows that the whole matrix was copied and not only its first
    // slot; vertex 2 gives 2 * 4 + 3 = 11.
    EXPECT_FLOAT_EQ(output_float(result, VARYING_SLOT_VAR2, 1, v), float(v * 4 + 3));
  }
}

}  // namespace
}  // namespace brelind
