// Shaders that zarn makes itself, and the splitting of vertex attributes.
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "drivers/zarn/emulation/emulation.h"
#include "spirv_check.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Interpreter inputs and outputs hold raw bits, so a float goes in as its 32-bit pattern here and
// is read back with a bit cast or output_float.
nir_const_value f32(double value) { return nir_const_value_for_float(value, 32); }

// Builds the geometry shader from the outputs of a vertex shader, runs it in the interpreter for
// both provoking vertex modes, then checks how its uniform load is lowered. Each input vertex
// carries its own index in a varying, so the indices read back from the emitted vertices spell out
// the triangles.
TEST(filled_quad_gs, draws_two_triangles_that_keep_the_provoking_vertex) {
  nir_test_shader vs(VORL_SHADER_VERTEX);
  for (auto [location, type] : {std::pair{int(VARYING_SLOT_POS), glsl_vec4_type},
                                {int(VARYING_SLOT_PSIZ), glsl_float_type},
                                {int(VARYING_SLOT_VAR0), glsl_vec2_type}})
    nir_variable_create_at_location(vs.b.shader, nir_var_shader_out, location, type);
  // A variable without a name must still get distinct names on both sides of the geometry shader.
  // They are made from the driver location, so 5 gives in_5 and out_5.
  nir_variable* unnamed = nir_find_variable_with_location(vs.b.shader, nir_var_shader_out, VARYING_SLOT_VAR0);
  unnamed->name = nullptr;
  unnamed->data.driver_location = 5;
  tree_ptr<nir_shader> gs(zarn_create_filled_quad_gs(&vs.options, vs.b.shader));
  EXPECT_EQ(nir_validation_errors(gs.get()), "");
  EXPECT_STREQ(gs->info.name, "filled quad gs");
  EXPECT_EQ(gs->info.gs.input_primitive, VORL_PRIM_LINES_ADJACENCY);
  // Two separate triangles of three vertices each; the two shared corners are emitted twice.
  EXPECT_EQ(gs->info.gs.vertices_out, 6u);
  // The vertex shader writes a point size, but filled triangles have no use for it, so it is
  // neither read nor passed on.
  EXPECT_FALSE(nir_find_variable_with_location(gs.get(), nir_var_shader_in, VARYING_SLOT_PSIZ));
  EXPECT_FALSE(nir_find_variable_with_location(gs.get(), nir_var_shader_out, VARYING_SLOT_PSIZ));
  EXPECT_STREQ(nir_find_variable_with_location(gs.get(), nir_var_shader_in, VARYING_SLOT_VAR0)->name, "in_5");
  EXPECT_STREQ(nir_find_variable_with_location(gs.get(), nir_var_shader_out, VARYING_SLOT_VAR0)->name, "out_5");

  for (bool last : {false, true}) {
    // The primitive ID is an input of the shader, and 9 is expected on each emitted vertex. The
    // provoking mode is a system value, because the uniform load is not lowered until later in
    // this test.
    nir_run_inputs inputs = {.inputs = {{{VARYING_SLOT_PRIMITIVE_ID, 0}, {.as_uint64 = 9}}},
                             .system_values = {{nir_intrinsic_load_provoking_last, {{.as_uint64 = last}}}}};
    // The key is slot, component and vertex: the y component of VAR0 is 0, 1, 2 and 3 for the four
    // corners.
    for (unsigned v = 0; v < 4; v++) inputs.inputs[{VARYING_SLOT_VAR0, 1, v}] = f32(v);
    const nir_run_result result = nir_interpret(gs.get(), inputs);
    std::string order;
    // Outputs are keyed by the number of the emitted vertex, counted across both triangles. The
    // count moves on only in the last statement of the loop, so the primitive ID check before it
    // looks at the same vertex.
    unsigned vertex = 0;
    for (const std::string& effect : result.effects) {
      if (effect.starts_with("end")) order += "|";
      if (!effect.starts_with("vertex")) continue;
      EXPECT_EQ(result.outputs.at({VARYING_SLOT_PRIMITIVE_ID, 0, vertex}), 9u);
      order += std::to_string(int(std::bit_cast<float>(uint32_t(result.outputs.at({VARYING_SLOT_VAR0, 1, vertex++})))));
    }
    // With the first vertex provoking, both triangles start at corner 0: 0,1,2 and 0,2,3. With the
    // last, both end at corner 3: 0,1,3 and 1,2,3. Either way the two halves of the quad take flat
    // values from the same corner.
    EXPECT_EQ(order, last ? "013|123|" : "012|023|");
  }

  nir_function_impl* impl = nir_entrypoint_impl(gs.get());
  unsigned ends = 0;
  for (nir_intrinsic_instr& end : impl->each<nir_intrinsic_instr>())
    ends += end.intrinsic == nir_intrinsic_end_primitive;
  // Counts the instructions in the shader rather than the effects of a run: each triangle is
  // closed by an end_primitive of its own.
  EXPECT_EQ(ends, 2u);
  // Lowering replaces the load of the provoking mode with a uniform buffer load. It comes after
  // the interpreter runs, which supply that value as a system value.
  ASSERT_TRUE(nir_pass(gs.get(), zarn_lower_generated_gs_uniforms));
  std::vector<uint64_t> offsets;
  for (nir_intrinsic_instr& load : impl->each<nir_intrinsic_instr>())
    if (load.intrinsic == nir_intrinsic_load_ubo) offsets.push_back(load.src[1].ssa->const_uint());
  // The provoking mode sits at byte 8, just behind the 64-bit flat mask that takes bytes 0 to 7.
  EXPECT_EQ(offsets, std::vector<uint64_t>{8});
  // A second run finds nothing left to lower and must report no progress.
  EXPECT_FALSE(zarn_lower_generated_gs_uniforms(gs.get()));
}

// The 64-bit mask is loaded as two 32-bit words, at bytes 0 and 4, which one pack instruction
// joins again.
TEST(generated_gs_uniforms, the_flat_mask_is_read_in_two_words) {
  nir_test_shader s(VORL_SHADER_GEOMETRY);
  s.output(s.b.load_flat_mask());
  ASSERT_TRUE(nir_pass(s.b.shader, zarn_lower_generated_gs_uniforms));
  std::vector<uint64_t> offsets;
  for (nir_intrinsic_instr& load : s.b.impl->each<nir_intrinsic_instr>())
    if (load.intrinsic == nir_intrinsic_load_ubo) offsets.push_back(load.src[1].ssa->const_uint());
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 4}));
  EXPECT_EQ(s.count(nir_op_pack_64_2x32_split), 1u);
}

// Runs the pass on one attribute for several mask pairs, then checks the new variables and follows
// each component of the stored vector back to the slice it is loaded from.
TEST(split_vertex_attributes, inputs_are_read_in_slices_at_free_locations) {
  struct {
    // Both are bit masks by attribute. The attribute under test is generic 0, so 0b01 selects it
    // and 0 does not. A bit in either mask is enough to have it split, as the last case shows with
    // split at 0.
    uint32_t split, first_full;
    const glsl_type* type;
    std::vector<const glsl_type*> slices;
    std::vector<unsigned> locations;
  } const cases[] = {
      {0b01, 0b01, glsl_vec4_type, {glsl_vec4_type, glsl_float_type, glsl_float_type}, {0, 2, 3}},
      {0b01, 0, glsl_vec4_type, {glsl_float_type, glsl_float_type, glsl_float_type, glsl_float_type}, {0, 2, 3, 4}},
      // Keeping w needs four components.
      {0, 0b01, glsl_vec3_type, {glsl_float_type, glsl_float_type, glsl_float_type}, {0, 2, 3}},
  };
  for (const auto& c : cases) {
    nir_test_shader s(VORL_SHADER_VERTEX);
    nir_variable* a = nir_variable_create(s.b.shader, nir_var_shader_in, c.type, "a");
    a->data.location = VERT_ATTRIB_GENERIC0;
    nir_variable* other = nir_variable_create(s.b.shader, nir_var_shader_in, glsl_vec2_type, "b");
    other->data.location = VERT_ATTRIB_GENERIC1;
    // The second attribute holds location 1, so the first slice stays at 0 and the others go on
    // from 2.
    other->data.driver_location = 1;
    nir_variable* out = nir_variable_create_at_location(s.b.shader, nir_var_shader_out, VARYING_SLOT_VAR0, c.type);
    s.b.store(out, s.b.load(a));
    ASSERT_TRUE(nir_pass(s.b.shader, zarn_split_vertex_attributes, c.split, c.first_full));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    std::vector<const glsl_type*> types;
    std::vector<unsigned> locations;
    std::vector<std::string> names;
    for (const nir_variable& var : s.b.shader->variables_of(nir_var_shader_in)) {
      if (&var == other) continue;
      types.push_back(var.type);
      locations.push_back(var.data.driver_location);
      names.push_back(var.name);
    }
    EXPECT_EQ(types, c.slices);
    EXPECT_EQ(locations, c.locations);
    EXPECT_EQ(names.front(), "a_split0");
    // The stored vector takes x (and w when kept) from the first slice, the others one each.
    nir_intrinsic_instr* store = nullptr;
    // The shader stores once, to its output, so the store found is the one whose value the pass
    // has rebuilt.
    for (nir_intrinsic_instr& instr : s.b.impl->each<nir_intrinsic_instr>())
      if (instr.intrinsic == nir_intrinsic_store_deref) store = &instr;
    ASSERT_TRUE(store);
    const nir_alu_instr* vec = store->src[1].ssa->as<nir_alu_instr>();
    ASSERT_TRUE(vec);
    // The slice that component i comes from, and its component there.
    auto slice_of = [&](unsigned i) {
      // A mov may pick other components than it is given, so the component is mapped through the
      // swizzle of each mov on the way up to the load. A value that ends in no load gives an empty
      // name, which fails the comparison instead of crashing.
      const nir_def* value = vec->src[i].ssa;
      unsigned component = vec->src[i].swizzle[0];
      while (const nir_alu_instr* mov = value->as(nir_op_mov)) {
        component = mov->src[0].swizzle[component];
        value = mov->src[0].ssa;
      }
      const nir_intrinsic_instr* load = value->as(nir_intrinsic_load_deref);
      return std::string(load ? load->deref()->root_variable()->name : "") + "." + std::to_string(component);
    };
    // Only the case whose first slice is a whole vec4 reads w from component 3 of that slice. The
    // vec3 case has no fourth component to look up.
    const bool keeps_w = c.slices.front() == glsl_vec4_type;
    EXPECT_EQ(slice_of(0), "a_split0.0");
    EXPECT_EQ(slice_of(1), "a_split1.0");
    EXPECT_EQ(slice_of(2), "a_split2.0");
    if (keeps_w) EXPECT_EQ(slice_of(3), "a_split0.3");
    expect_valid_spirv(s.b.shader);
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Builds a control shader from the inputs of an evaluation shader, compares the variables it
// declares, then runs one invocation to see which values it writes.
TEST(passthrough_tcs, copies_per_vertex_inputs_and_writes_the_default_levels) {
  nir_test_shader tes(VORL_SHADER_TESS_EVAL);
  nir_variable* colour =
      nir_variable_create(tes.b.shader, nir_var_shader_in, glsl_array_type_get(glsl_vec4_type, 32), "color");
  colour->data.location = VARYING_SLOT_VAR0;
  nir_variable* f = nir_variable_create(tes.b.shader, nir_var_shader_in, glsl_array_type_get(glsl_float_type, 32), "f");
  f->data.location = VARYING_SLOT_VAR1;
  // The float starts at component 2 of its slot, so its values are keyed by component 2 on input
  // and must come out at component 2 as well.
  f->data.component = 2;
  f->data.driver_location = 1;
  nir_variable* level = nir_variable_create(tes.b.shader, nir_var_shader_in, glsl_array_type_get(glsl_float_type, 4),
                                            "gl_TessLevelOuter");
  level->data.location = VARYING_SLOT_TESS_LEVEL_OUTER;
  // Tessellation levels are written by the control shader itself, so this input must not turn up
  // among its inputs below.
  level->data.patch = level->data.compact = true;

  nir_test_shader tcs(VORL_SHADER_TESS_CTRL);
  tcs.b.shader->info.tess.tcs_vertices_out = 3;
  zarn_build_passthrough_tcs(tcs.b.shader, tes.b.shader);
  EXPECT_EQ(nir_validation_errors(tcs.b.shader), "");
  std::vector<std::pair<std::string, const glsl_type*>> inputs, outputs;
  for (const nir_variable& var : tcs.b.shader->variables_of(nir_var_shader_in)) inputs.emplace_back(var.name, var.type);
  for (const nir_variable& var : tcs.b.shader->variables_of(nir_var_shader_out))
    outputs.emplace_back(var.name, var.type);
  const std::vector<std::pair<std::string, const glsl_type*>> expected_inputs = {{"color", colour->type},
                                                                                 {"f", f->type}};
  EXPECT_EQ(inputs, expected_inputs);
  // Two outputs pass the varyings on and two are the tessellation levels, inner and outer, though
  // the evaluation shader declares only the outer one.
  ASSERT_EQ(outputs.size(), 4u);
  EXPECT_EQ(outputs[0], std::pair(std::string("color_out"), colour->type));
  EXPECT_EQ(outputs[1], std::pair(std::string("f_out"), f->type));

  // Invocation 1 writes output vertex 1, so the values expected below are 10 + 1 and 20 + 1.
  nir_run_inputs run = {.system_values = {{nir_intrinsic_load_invocation_id, {{.as_uint64 = 1}}}}};
  for (unsigned v = 0; v < 3; v++) {
    run.inputs[{VARYING_SLOT_VAR0, 3, v}] = f32(10 + v);
    run.inputs[{VARYING_SLOT_VAR1, 2, v}] = f32(20 + v);
  }
  // The two inner levels come first, then the four outer ones, all different so that a swap shows.
  const float defaults[6] = {1.5f, 2.5f, 3, 4, 5, 6};
  // Stands in for the push constants: it fills the result of such a load and returns true, and
  // returns false for other instructions. The offset tells the levels apart, so outer level 1 gets
  // defaults[2 + 1], which is 4.
  auto push_constants = [&](const nir_instr& instr, nir_run_inputs::value_reader, nir_const_value* result) {
    const auto* load = instr.as<nir_intrinsic_instr>();
    if (!load || load->intrinsic != nir_intrinsic_load_push_constant_zarn) return false;
    const bool is_inner = load->src[0].ssa->const_uint() == ZARN_GFX_PUSHCONST_DEFAULT_INNER_LEVEL;
    for (unsigned c = 0; c < load->def.num_components; c++) result[c] = f32(defaults[(is_inner ? 0 : 2) + c]);
    return true;
  };
  run.intercept = push_constants;
  const nir_run_result result = nir_interpret(tcs.b.shader, run);
  EXPECT_FLOAT_EQ(std::bit_cast<float>(uint32_t(result.outputs.at({VARYING_SLOT_VAR0, 3, 1}))), 11);
  EXPECT_FLOAT_EQ(std::bit_cast<float>(uint32_t(result.outputs.at({VARYING_SLOT_VAR1, 2, 1}))), 21);
  // An invocation writes its own vertex only, so vertex 0 has no value after a run of invocation
  // 1.
  EXPECT_FALSE(result.outputs.contains({VARYING_SLOT_VAR0, 3, 0}));
  for (unsigned i = 0; i < 2; i++) EXPECT_FLOAT_EQ(result.output_float(VARYING_SLOT_TESS_LEVEL_INNER, i), defaults[i]);
  for (unsigned i = 0; i < 4; i++)
    EXPECT_FLOAT_EQ(result.output_float(VARYING_SLOT_TESS_LEVEL_OUTER, i), defaults[2 + i]);
  // The SPIR-V check runs only where spirv-val is on the path; elsewhere the test ends with the
  // checks above.
  if (std::system("command -v spirv-val >/dev/null 2>&1") == 0) {
    // This changes the shader in place, so it follows the interpreter run.
    nir_leave_ssa(tcs.b.shader);
    zarn_spirv_target target;
    target.spirv_version = zarn_spirv_version(1, 6);
    const std::unique_ptr<spirv_shader> module = nir_to_spirv(*tcs.b.shader, {}, target);
    ASSERT_TRUE(module);
    EXPECT_EQ(spirv_validation_errors(module->words, "vulkan1.3"), "");
  }
}

// No stage before the control shader writes a patch value, which GL leaves undefined without one: the evaluation
// shader's patch input becomes a patch output of zero, with no input of the control shader behind it.
TEST(passthrough_tcs, writes_the_patch_inputs_as_patch_outputs_of_zero) {
  nir_test_shader tes(VORL_SHADER_TESS_EVAL);
  nir_variable* centre = nir_variable_create(tes.b.shader, nir_var_shader_in, glsl_vec4_type, "centre");
  centre->data.location = VARYING_SLOT_PATCH0 + 1;
  centre->data.patch = true;
  // A location other than zero shows that it is copied from the input and not left at a default.
  centre->data.driver_location = 17;

  nir_test_shader tcs(VORL_SHADER_TESS_CTRL);
  tcs.b.shader->info.tess.tcs_vertices_out = 3;
  zarn_build_passthrough_tcs(tcs.b.shader, tes.b.shader);
  EXPECT_EQ(nir_validation_errors(tcs.b.shader), "");
  std::vector<std::string> inputs;
  for (const nir_variable& var : tcs.b.shader->variables_of(nir_var_shader_in)) inputs.emplace_back(var.name);
  EXPECT_EQ(inputs, std::vector<std::string>{});
  const nir_variable* out = nir_find_variable_with_location(tcs.b.shader, nir_var_shader_out, centre->data.location);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->data.patch);
  EXPECT_EQ(out->type, glsl_vec4_type);
  EXPECT_EQ(out->data.driver_location, 17u);
  // The zeros are expected from invocation 1, so writing them is not left to invocation 0.
  nir_run_inputs run = {.system_values = {{nir_intrinsic_load_invocation_id, {{.as_uint64 = 1}}}}};
  // Each default level reads as 1, so a zero in the patch output cannot have come from a push
  // constant.
  const auto unit_levels = [](const nir_instr& instr, nir_run_inputs::value_reader, nir_const_value* result) {
    const auto* load = instr.as<nir_intrinsic_instr>();
    if (!load || load->intrinsic != nir_intrinsic_load_push_constant_zarn) return false;
    for (unsigned c = 0; c < load->def.num_components; c++) result[c] = f32(1);
    return true;
  };
  run.intercept = unit_levels;
  const nir_run_result result = nir_interpret(tcs.b.shader, run);
  for (unsigned c = 0; c < 4; c++) {
    // The zero must really be written: an output that was left out fails here, before its value is
    // read.
    ASSERT_TRUE(result.outputs.contains({centre->data.location, c})) << c;
    EXPECT_EQ(result.output_float(centre->data.location, c), 0.0f) << c;
  }
}

}  // namespace
}  // namespace brelind
