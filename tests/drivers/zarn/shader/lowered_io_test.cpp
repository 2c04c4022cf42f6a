// The way from lowered IO back to IO variables: the variables rebuilt from slot intrinsics, the scalar accesses
// merged into vectors, and the intrinsics rewritten into access of the variables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "drivers/zarn/shader/passes.h"
#include "support/nir/interpreter.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Fields not named here keep their defaults, so a test that needs another semantic, such as a
// framebuffer fetch or the high half of a dual-slot input, sets it on the returned value before
// building the access.
nir_io_semantics slot(unsigned location, unsigned num_slots = 1) {
  return {.location = location, .num_slots = num_slots};
}

// The pointers come in the order of the instructions and point into the shader itself. Collect
// them after the pass under test has run: an instruction that a pass replaced is no longer the one
// to look at.
std::vector<nir_intrinsic_instr*> intrinsics(nir_test_shader& s, nir_intrinsic_op op) {
  std::vector<nir_intrinsic_instr*> found;
  for (nir_intrinsic_instr& intr : s.b.impl->each<nir_intrinsic_instr>())
    if (intr.intrinsic == op) found.push_back(&intr);
  return found;
}

// Each variable gets the same name, so the tests tell variables apart by pointer, location or
// component. Interpolation, centroid and compactness are left for the caller to set on the result.
nir_variable* variable(nir_test_shader& s, nir_variable_mode mode, const glsl_type* type, int location,
                       unsigned component = 0) {
  nir_variable* var = nir_variable_create(s.b.shader, mode, type, "v");
  var->data.location = location;
  var->data.component = component;
  return var;
}

// The variables must exist before this runs, either declared by hand or made by
// zarn_rebuild_io_variables, because the callback only turns accesses into derefs of variables
// that cover their slots. The result says whether anything changed.
bool to_variables(nir_test_shader& s) {
  return nir_run_intrinsic_pass(s.b.shader, nir_metadata_control_flow, zarn_lowered_io_to_vars_callback);
}

// The constant element that a store's array deref selects.
std::optional<uint64_t> stored_element(nir_intrinsic_instr* store) {
  const nir_deref_instr* deref = store->deref();
  // A deref that is no array element, or an index known only at run time, gives nullopt. Compared
  // with an expected number this fails the expectation instead of reading a constant that is not
  // there.
  if (deref->deref_type != nir_deref_type_array || !deref->array_index.ssa->is_const()) return std::nullopt;
  return deref->array_index.ssa->const_uint();
}

TEST(lowered_io_to_vars, a_store_to_one_component_writes_only_that_component) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  variable(s, nir_var_shader_out, glsl_vec4_type, VARYING_SLOT_VAR0);
  // Component 2 of the slot is bit 2 of the variable's mask, hence 0x4 below. The stored scalar is
  // widened to the variable's four components, and only the mask keeps the other three from being
  // written.
  s.b.store_output(s.b.imm_float(1), s.b.imm_int(0), {.component = 2, .io_semantics = slot(VARYING_SLOT_VAR0)});
  ASSERT_TRUE(to_variables(s));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  const auto stores = intrinsics(s, nir_intrinsic_store_deref);
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0]->write_mask(), 0x4u);
  EXPECT_EQ(stores[0]->src[1].ssa->num_components, 4u);
  EXPECT_EQ(s.count(nir_intrinsic_store_output), 0u);
}

// A 64-bit store to a variable of 32-bit components writes each component's two words, low word first.
TEST(lowered_io_to_vars, a_64_bit_store_to_32_bit_components_writes_their_words) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  variable(s, nir_var_shader_out, glsl_uvec4_type, VARYING_SLOT_VAR0);
  nir_def* wide = s.b.pack_64_2x32(s.b.imm_ivec({0x11, 0x22}));
  // The component counts 32-bit units even for a 64-bit value, so the two words land on components
  // 2 and 3, which is the mask 0xc.
  s.b.store_output(wide, s.b.imm_int(0), {.component = 2, .io_semantics = slot(VARYING_SLOT_VAR0)});
  ASSERT_TRUE(to_variables(s));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  const auto stores = intrinsics(s, nir_intrinsic_store_deref);
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0]->write_mask(), 0xcu);
  EXPECT_EQ(stores[0]->src[1].ssa->bit_size, 32u);
  EXPECT_EQ(stores[0]->src[1].ssa->num_components, 4u);
  nir_run_inputs none;
  // The mask and width would be the same with the words swapped. Running the shader is what proves
  // that 0x11, the low word, reaches component 2 and 0x22 component 3.
  const nir_run_result run = nir_interpret(s.b.shader, none);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output_uint(VARYING_SLOT_VAR0, 2), 0x11u);
  EXPECT_EQ(run.output_uint(VARYING_SLOT_VAR0, 3), 0x22u);
}

// A centroid read of a centroid variable is a plain load of it; of another variable, an interpolation function.
TEST(lowered_io_to_vars, interpolated_loads_follow_their_barycentric) {
  // The load column is the intrinsic expected after the rewrite, and the sample column is the flag
  // expected on the variable, which starts out unset: a read at the sample barycentric stays a
  // plain load and marks the variable instead.
  const struct {
    nir_intrinsic_op barycentric;
    bool centroid_variable;
    nir_intrinsic_op load;
    bool sample;
  } cases[] = {
      {nir_intrinsic_load_barycentric_centroid, false, nir_intrinsic_interp_deref_at_centroid, false},
      {nir_intrinsic_load_barycentric_centroid, true, nir_intrinsic_load_deref, false},
      {nir_intrinsic_load_barycentric_pixel, false, nir_intrinsic_load_deref, false},
      {nir_intrinsic_load_barycentric_sample, false, nir_intrinsic_load_deref, true},
  };
  for (const auto& c : cases) {
    nir_test_shader s;
    nir_variable* var = variable(s, nir_var_shader_in, glsl_vec4_type, VARYING_SLOT_VAR0 + 1);
    // The variable starts smooth while the barycentric below is noperspective, so the mode checked
    // after the rewrite can only have come from the load.
    var->data.interpolation = INTERP_MODE_SMOOTH;
    var->data.centroid = c.centroid_variable;
    nir_def* barycentric = &s.b.intrinsic(c.barycentric, {}, {.interp_mode = INTERP_MODE_NOPERSPECTIVE})->def;
    nir_def* value = s.b.load_interpolated_input(
        barycentric, s.b.imm_int(0), {.components = 2, .component = 1, .io_semantics = slot(VARYING_SLOT_VAR0 + 1)});
    // Storing the value gives the load a use, and this store is still a store_output after the
    // rewrite, which makes it the way to the swizzle checked below.
    s.output(value, nir_type_float32);
    ASSERT_TRUE(to_variables(s));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    EXPECT_EQ(s.count(c.load), 1u) << nir_intrinsic_infos[c.load].name;
    EXPECT_EQ(var->data.interpolation, INTERP_MODE_NOPERSPECTIVE);
    EXPECT_EQ(bool(var->data.sample), c.sample);
    // The two components read are y and z of the variable.
    const auto stores = intrinsics(s, nir_intrinsic_store_output);
    ASSERT_EQ(stores.size(), 1u);
    // The load yields the variable's full vector and an ALU instruction narrows it to what was
    // read. A read of two components from component 1 therefore picks 1 and 2, not 0 and 1.
    const auto* swizzle = stores[0]->src[0].ssa->as<nir_alu_instr>();
    ASSERT_NE(swizzle, nullptr);
    EXPECT_EQ(swizzle->src[0].swizzle[0], 1u);
    EXPECT_EQ(swizzle->src[0].swizzle[1], 2u);
  }
}

TEST(lowered_io_to_vars, clip_distances_take_four_elements_a_slot) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  nir_variable* clip =
      variable(s, nir_var_shader_out, glsl_array_type_get(glsl_float_type, 8), VARYING_SLOT_CLIP_DIST0);
  // A compact array packs four scalars into each slot, so these eight floats cover CLIP_DIST0 and
  // CLIP_DIST1. Without the flag each element would count as a slot of its own.
  clip->data.compact = true;
  // CLIP_DIST1 is one slot past the start of the variable, so component 1 of it is element 4 * 1 +
  // 1 = 5. The store names the second slot, yet it must find the variable that starts at the
  // first.
  s.b.store_output(s.b.imm_float(1), s.b.imm_int(0), {.component = 1, .io_semantics = slot(VARYING_SLOT_CLIP_DIST1)});
  nir_def* o =
      s.b.load_input(s.b.imm_int(0), {.dest_type = nir_type_int32, .io_semantics = slot(VERT_ATTRIB_GENERIC0)});
  // The load that supplies the dynamic offset is lowered IO as well, so its input needs a variable
  // too. It may be declared after the load is built, as long as it is there before the rewrite.
  variable(s, nir_var_shader_in, glsl_int_type, VERT_ATTRIB_GENERIC0);
  // Two slots are declared because the offset may select either of them at run time.
  s.b.store_output(s.b.imm_float(2), o, {.component = 3, .io_semantics = slot(VARYING_SLOT_CLIP_DIST0, 2)});
  ASSERT_TRUE(to_variables(s));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  const auto stores = intrinsics(s, nir_intrinsic_store_deref);
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_EQ(stored_element(stores[0]), 5u);
  // A dynamic slot offset o reaches element 4o + 3.
  const auto* index = stores[1]->deref()->array_index.ssa->as<nir_alu_instr>();
  // The index is checked as a tree, an addition whose first source scales the offset and whose
  // second is the constant component. Either a multiplication or a shift is accepted for the
  // scaling.
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->op, nir_op_iadd);
  const auto* times_four = index->src[0].ssa->as<nir_alu_instr>();
  ASSERT_NE(times_four, nullptr);
  EXPECT_TRUE(times_four->op == nir_op_imul || times_four->op == nir_op_ishl);
  EXPECT_EQ(index->src[1].ssa->const_uint(), 3u);
}

TEST(lowered_io_to_vars, generic_arrays_are_indexed_by_slot) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  variable(s, nir_var_shader_out, glsl_array_type_get(glsl_vec4_type, 3), VARYING_SLOT_VAR0 + 2);
  // The array starts at VAR0 + 2, so a store at VAR0 + 4 is element 4 - 2 = 2. The offset source
  // is 0 here; the element comes from the distance between the two locations alone.
  s.b.store_output(s.b.imm_fvec({1, 2, 3, 4}), s.b.imm_int(0), {.io_semantics = slot(VARYING_SLOT_VAR0 + 4)});
  ASSERT_TRUE(to_variables(s));
  const auto stores = intrinsics(s, nir_intrinsic_store_deref);
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stored_element(stores[0]), 2u);
  EXPECT_EQ(stores[0]->write_mask(), 0xfu);
}

// Loads of lowered IO as a shader at a slot, with the components and options given.
struct io_access_spec {
  unsigned location;
  unsigned component;
  unsigned components;
  // A framebuffer fetch is not an ordinary read of the output, so it needs a variable of its own
  // even where the components are the same.
  bool fb_fetch = false;
};

TEST(rebuild_io_variables, accesses_of_one_slot_share_a_variable_where_they_overlap) {
  // Components 0-1 and 2-3 only touch, so they stay two vec2 variables. Component 2 lies within
  // 0-3, so one vec4 serves both. The last pair covers the same components, but one is a
  // framebuffer fetch, which gives two vec4 variables.
  const struct {
    std::vector<io_access_spec> accesses;
    std::vector<std::pair<unsigned, unsigned>> variables;  // component, vector size
  } cases[] = {
      {{{40, 0, 2}, {40, 2, 2}}, {{0, 2}, {2, 2}}},
      {{{40, 0, 4}, {40, 2, 1}}, {{0, 4}}},
      {{{40, 0, 4}, {40, 0, 4, true}}, {{0, 4}, {0, 4}}},
  };
  for (const auto& c : cases) {
    nir_test_shader s;
    for (const io_access_spec& a : c.accesses) {
      nir_io_semantics semantics = slot(a.location);
      semantics.fb_fetch_output = a.fb_fetch;
      s.output(s.b.load_output(s.b.imm_int(0),
                               {.components = a.components, .component = a.component, .io_semantics = semantics}),
               nir_type_float32);
      // These shaders are built by hand and nothing gathers their info, so each test sets the mask
      // of slots that its accesses imply before it calls the rebuild.
      s.b.shader->info.outputs_read |= bit64(a.location);
    }
    zarn_shader zs;
    zarn_rebuild_io_variables(s.b.shader, nir_var_shader_out, zs);
    // Only location 40 is counted, since the values read are themselves stored to outputs of the
    // test shader. The list is sorted so that the order in which variables are made does not
    // matter.
    std::vector<std::pair<unsigned, unsigned>> made;
    for (nir_variable& var : s.b.shader->variables_of(nir_var_shader_out))
      if (var.data.location == 40) made.emplace_back(unsigned(var.data.component), unsigned(var.type->vector_elements));
    std::ranges::sort(made);
    EXPECT_EQ(made, c.variables);
  }
}

TEST(rebuild_io_variables, tessellation_levels_are_compact_patch_arrays) {
  nir_test_shader s(VORL_SHADER_TESS_CTRL);
  s.b.shader->info.tess.tcs_vertices_out = 3;
  for (unsigned location : {VARYING_SLOT_TESS_LEVEL_OUTER, VARYING_SLOT_TESS_LEVEL_INNER}) {
    // Only component 0 is stored, yet the variables must come out at full length: four outer
    // levels and two inner ones. The length follows from the slot, not from the components
    // accessed.
    s.b.store_output(s.b.imm_float(2), s.b.imm_int(0), {.io_semantics = slot(location)});
    s.b.shader->info.outputs_written |= bit64(location);
  }
  zarn_shader zs;
  zarn_rebuild_io_variables(s.b.shader, nir_var_shader_out, zs);
  std::vector<unsigned> lengths;
  for (nir_variable& var : s.b.shader->variables_of(nir_var_shader_out)) {
    EXPECT_TRUE(var.data.compact);
    EXPECT_TRUE(var.data.patch);
    lengths.push_back(var.type->length);
  }
  EXPECT_EQ(lengths, (std::vector<unsigned>{4, 2}));
  // The rebuilt variables are only of use if the rewrite can address them, so this and the
  // following tests run both passes and validate the result.
  ASSERT_TRUE(to_variables(s));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
}

TEST(rebuild_io_variables, a_per_vertex_input_is_named_by_slot_and_first_component) {
  nir_test_shader s(VORL_SHADER_GEOMETRY);
  s.b.shader->info.gs.input_primitive = VORL_PRIM_TRIANGLES;
  const unsigned location = VARYING_SLOT_VAR0 + 1;
  // The first source is the vertex, 1, and the second the slot offset, 0. They must not be mixed
  // up: the vertex indexes the outer array of the rebuilt variable.
  nir_def* value = s.b.load_per_vertex_input(s.b.imm_int(1), s.b.imm_int(0),
                                             {.components = 2, .component = 1, .io_semantics = slot(location)});
  s.output(value, nir_type_float32);
  s.b.shader->info.inputs_read |= bit64(location);
  zarn_shader zs;
  // The mask marks the slot as per-vertex, which is what gives the variable its outer array. With
  // triangles as input primitive that array has three elements, each a vec2 for components 1 and
  // 2.
  zs.per_vertex_input_mask = bit64(location);
  zarn_rebuild_io_variables(s.b.shader, nir_var_shader_in, zs);
  std::vector<nir_variable*> inputs;
  for (nir_variable& var : s.b.shader->variables_of(nir_var_shader_in)) inputs.push_back(&var);
  ASSERT_EQ(inputs.size(), 1u);
  // VAR0 is slot 32, so VAR0 + 1 gives 33, and c1 is the first component that the load reads.
  EXPECT_EQ(std::string(inputs[0]->name), "slot_33_c1");
  EXPECT_EQ(inputs[0]->data.component, 1u);
  ASSERT_TRUE(inputs[0]->type->is_array());
  EXPECT_EQ(inputs[0]->type->length, 3u);
  EXPECT_EQ(inputs[0]->type->array_element->vector_elements, 2u);
  ASSERT_TRUE(to_variables(s));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
}

TEST(rebuild_io_variables, vertex_inputs_take_the_elements_of_the_attributes_read) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  // The loads' bases say nothing: the elements follow the attributes read, two for a dual-slot one.
  for (unsigned attribute : {VERT_ATTRIB_GENERIC0 + 0, VERT_ATTRIB_GENERIC0 + 2, VERT_ATTRIB_GENERIC0 + 5}) {
    s.output(s.b.load_input(s.b.imm_int(0), {.components = 4, .io_semantics = slot(attribute)}), nir_type_float32);
    s.b.shader->info.inputs_read |= bit64(attribute);
  }
  // Attribute 0 takes element 0. Attribute 2 is dual-slot and takes elements 1 and 2, so attribute
  // 5 gets 3. The unread attributes 1, 3 and 4 take none; counting them, or giving the dual-slot
  // one a single element, would shift what follows.
  s.b.shader->info.dual_slot_inputs = bit64(VERT_ATTRIB_GENERIC0 + 2);
  zarn_shader zs;
  zarn_rebuild_io_variables(s.b.shader, nir_var_shader_in, zs);
  std::vector<unsigned> locations;
  for (nir_variable& var : s.b.shader->variables_of(nir_var_shader_in)) locations.push_back(var.data.driver_location);
  EXPECT_EQ(locations, (std::vector<unsigned>{0, 1, 3}));
}

// A dual-slot attribute read in two halves: one variable over both of its vertex elements, the upper half (marked
// in the semantics, at the same location) from the second.
TEST(rebuild_io_variables, a_dual_slot_input_reads_its_halves_from_two_elements) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  constexpr unsigned attribute = VERT_ATTRIB_GENERIC0 + 2;
  for (const bool high : {false, true}) {
    nir_io_semantics semantics = slot(attribute);
    // Both loads name the same location and offset, so this flag is all that tells the upper half
    // from the lower.
    semantics.high_dvec2 = high;
    s.output(
        s.b.load_input(s.b.imm_int(0), {.components = 4, .dest_type = nir_type_uint32, .io_semantics = semantics}));
  }
  s.b.shader->info.inputs_read = bit64(attribute);
  s.b.shader->info.dual_slot_inputs = bit64(attribute);
  zarn_shader zs;
  zarn_rebuild_io_variables(s.b.shader, nir_var_shader_in, zs);
  std::vector<nir_variable*> inputs;
  for (nir_variable& var : s.b.shader->variables_of(nir_var_shader_in)) inputs.push_back(&var);
  ASSERT_EQ(inputs.size(), 1u);
  ASSERT_TRUE(inputs[0]->type->is_array());
  EXPECT_EQ(inputs[0]->type->length, 2u);
  EXPECT_EQ(inputs[0]->type->array_element->vector_elements, 4u);
  ASSERT_TRUE(to_variables(s));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  std::vector<std::optional<uint64_t>> elements;
  for (nir_intrinsic_instr* load : intrinsics(s, nir_intrinsic_load_deref)) {
    const nir_deref_instr* deref = load->deref();
    const bool constant = deref->deref_type == nir_deref_type_array && deref->array_index.ssa->is_const();
    // An index that is not constant is recorded as nullopt, so the comparison below fails with a
    // visible gap in the list instead of leaving the load out.
    elements.push_back(constant ? std::optional(deref->array_index.ssa->const_uint()) : std::nullopt);
  }
  EXPECT_EQ(elements, (std::vector<std::optional<uint64_t>>{0, 1}));
}

TEST(rebuild_io_variables, fragment_inputs_take_the_interpolation_of_their_loads) {
  nir_test_shader s;
  nir_def* pixel = s.b.load_barycentric_pixel({.interp_mode = INTERP_MODE_SMOOTH});
  s.output(s.b.load_interpolated_input(pixel, s.b.imm_int(0), {.io_semantics = slot(VARYING_SLOT_VAR0)}),
           nir_type_float32);
  // This load has no barycentric to take a mode from, so its variable must come out flat, while
  // the one above takes smooth from its barycentric.
  s.output(s.b.load_input(s.b.imm_int(0), {.dest_type = nir_type_int32, .io_semantics = slot(VARYING_SLOT_VAR0 + 1)}),
           nir_type_int32);
  s.b.shader->info.inputs_read |= bit64(VARYING_SLOT_VAR0) | bit64(VARYING_SLOT_VAR0 + 1);
  zarn_shader zs;
  zarn_rebuild_io_variables(s.b.shader, nir_var_shader_in, zs);
  std::vector<unsigned> modes;
  for (nir_variable& var : s.b.shader->variables_of(nir_var_shader_in)) modes.push_back(var.data.interpolation);
  EXPECT_EQ(modes, (std::vector<unsigned>{INTERP_MODE_SMOOTH, INTERP_MODE_FLAT}));
}

// The front end reads an input as it was declared through a pixel, centroid or sample barycentric, and through
// interpolateAt* functions with their own; only the declared place may decorate the variable, or the plain reads
// would move to the centroid. Every read keeps its own place after the rewrite.
TEST(rebuild_io_variables, a_fragment_input_is_decorated_by_its_plain_reads) {
  // Two reads of one input go through both passes. The flags are those expected on the one
  // variable they share, and they do not depend on which read comes first, as the first two cases
  // show by swapping the same pair.
  const struct {
    std::vector<nir_intrinsic_op> barycentrics;
    bool centroid, sample;
    std::vector<nir_intrinsic_op> loads;  // after the rewrite, by the order of the reads
  } cases[] = {
      {{nir_intrinsic_load_barycentric_pixel, nir_intrinsic_load_barycentric_centroid},
       false,
       false,
       {nir_intrinsic_load_deref, nir_intrinsic_interp_deref_at_centroid}},
      {{nir_intrinsic_load_barycentric_centroid, nir_intrinsic_load_barycentric_pixel},
       false,
       false,
       {nir_intrinsic_interp_deref_at_centroid, nir_intrinsic_load_deref}},
      {{nir_intrinsic_load_barycentric_sample, nir_intrinsic_load_barycentric_centroid},
       false,
       true,
       {nir_intrinsic_load_deref, nir_intrinsic_interp_deref_at_centroid}},
      // A centroid input, read plainly (or through interpolateAtCentroid) and at a sample.
      {{nir_intrinsic_load_barycentric_centroid, nir_intrinsic_load_barycentric_at_sample},
       true,
       false,
       {nir_intrinsic_load_deref, nir_intrinsic_interp_deref_at_sample}},
      {{nir_intrinsic_load_barycentric_sample, nir_intrinsic_load_barycentric_at_offset},
       false,
       true,
       {nir_intrinsic_load_deref, nir_intrinsic_interp_deref_at_offset}},
  };
  for (const auto& c : cases) {
    nir_test_shader s;
    const nir_intrinsic_args mode{.interp_mode = INTERP_MODE_SMOOTH};
    for (const nir_intrinsic_op op : c.barycentrics) {
      // The sample and offset forms need a source, the sample's number or the offset, so they have
      // builders of their own here; the other barycentrics take none and are built by opcode.
      nir_def* barycentric = op == nir_intrinsic_load_barycentric_at_sample
                                 ? s.b.load_barycentric_at_sample(s.b.imm_int(1), mode)
                             : op == nir_intrinsic_load_barycentric_at_offset
                                 ? s.b.load_barycentric_at_offset(s.b.imm_fvec({0.25f, -0.25f}), mode)
                                 : &s.b.intrinsic(op, {}, mode)->def;
      s.output(s.b.load_interpolated_input(barycentric, s.b.imm_int(0),
                                           {.components = 4, .io_semantics = slot(VARYING_SLOT_VAR0)}),
               nir_type_float32);
    }
    s.b.shader->info.inputs_read |= bit64(VARYING_SLOT_VAR0);
    zarn_shader zs;
    zarn_rebuild_io_variables(s.b.shader, nir_var_shader_in, zs);
    std::vector<nir_variable*> inputs;
    for (nir_variable& var : s.b.shader->variables_of(nir_var_shader_in)) inputs.push_back(&var);
    // Both reads cover the whole slot with the same type and mode, so a second variable would mean
    // that the place of interpolation alone had split them.
    ASSERT_EQ(inputs.size(), 1u);
    const std::string reads = std::string(nir_intrinsic_infos[c.barycentrics[0]].name) + " and " +
                              nir_intrinsic_infos[c.barycentrics[1]].name;
    EXPECT_EQ(bool(inputs[0]->data.centroid), c.centroid) << reads;
    EXPECT_EQ(bool(inputs[0]->data.sample), c.sample) << reads;
    ASSERT_TRUE(to_variables(s));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    // The rewrite can itself change a variable's flags, as it does for a sample read of an
    // undecorated variable. The flags are checked again so that the second read does not undo what
    // the rebuild chose.
    EXPECT_EQ(bool(inputs[0]->data.centroid), c.centroid) << reads << ", rewritten";
    EXPECT_EQ(bool(inputs[0]->data.sample), c.sample) << reads << ", rewritten";
    // Names are compared rather than opcodes so that a failure can be read, and in instruction
    // order so that each read is matched with its own expected form.
    std::vector<std::string> loads, expected;
    for (nir_intrinsic_instr& intr : s.b.impl->each<nir_intrinsic_instr>())
      if (intr.intrinsic == nir_intrinsic_load_deref || intr.intrinsic == nir_intrinsic_interp_deref_at_centroid ||
          intr.intrinsic == nir_intrinsic_interp_deref_at_sample ||
          intr.intrinsic == nir_intrinsic_interp_deref_at_offset)
        loads.emplace_back(nir_intrinsic_infos[intr.intrinsic].name);
    for (const nir_intrinsic_op op : c.loads) expected.emplace_back(nir_intrinsic_infos[op].name);
    EXPECT_EQ(loads, expected) << reads;
  }
}

// Without maintenance4 the stage before may not write a wider vector than the input that reads it, and it writes a
// slot whole as often as not: reads apart in one slot (a texture coordinate's xy and its projector w) of one kind
// share one variable from the first component to the last; reads of another type or interpolation stay apart.
TEST(rebuild_io_variables, fragment_reads_apart_of_one_kind_share_a_variable) {
  struct read {
    unsigned component, components;
    bool interpolated;
    nir_alu_type type = nir_type_float32;
  };
  // Reads of components 0-1 and 3 span 0 to 3 and make a vec4, the unread z included. Reads of 1
  // and 3 span 1 to 3, so the variable starts at component 1 with three components. Two flat reads
  // join in the same way, but a smooth and a flat one, or a float and an integer one, keep their
  // own sizes.
  const struct {
    std::vector<read> reads;
    std::vector<std::pair<unsigned, unsigned>> variables;  // component, vector size
  } cases[] = {
      {{{0, 2, true}, {3, 1, true}}, {{0, 4}}},
      {{{1, 1, true}, {3, 1, true}}, {{1, 3}}},
      {{{0, 2, false}, {3, 1, false}}, {{0, 4}}},
      {{{0, 2, true}, {3, 1, false}}, {{0, 2}, {3, 1}}},
      {{{0, 2, false}, {3, 1, false, nir_type_int32}}, {{0, 2}, {3, 1}}},
  };
  for (const auto& c : cases) {
    nir_test_shader s;
    nir_def* pixel = s.b.load_barycentric_pixel({.interp_mode = INTERP_MODE_SMOOTH});
    for (const read& r : c.reads) {
      const nir_intrinsic_args options{.components = r.components,
                                       .component = r.component,
                                       .dest_type = r.type,
                                       .io_semantics = slot(VARYING_SLOT_VAR0)};
      s.output(r.interpolated ? s.b.load_interpolated_input(pixel, s.b.imm_int(0), options)
                              : s.b.load_input(s.b.imm_int(0), options),
               r.type);
    }
    s.b.shader->info.inputs_read |= bit64(VARYING_SLOT_VAR0);
    zarn_shader zs;
    zarn_rebuild_io_variables(s.b.shader, nir_var_shader_in, zs);
    std::vector<std::pair<unsigned, unsigned>> made;
    for (nir_variable& var : s.b.shader->variables_of(nir_var_shader_in))
      made.emplace_back(unsigned(var.data.component), unsigned(var.type->vector_elements));
    std::ranges::sort(made);
    EXPECT_EQ(made, c.variables) << c.reads.size() << " reads from component " << c.reads[0].component;
    // The narrower reads must still be expressible as parts of the widened variable, so the
    // rewrite and the validator run on each case.
    ASSERT_TRUE(to_variables(s));
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  }
}

// Scalar stores to `components` of slot 32, in that order, with values defined in the same order.
void store_components(nir_test_shader& s, std::initializer_list<unsigned> components,
                      unsigned location = VARYING_SLOT_VAR0) {
  // The accesses share their offset, as they do once the optimisation loop has run.
  nir_def* offset = s.b.imm_int(0);
  // Each stored value is the number of its component, and each constant is built just before its
  // store, so a later store's value does not yet exist where an earlier store stands.
  for (unsigned c : components)
    s.b.store_output(s.b.imm_float(float(c)), offset, {.component = c, .io_semantics = slot(location)});
}

// The mask is relative to the store's first component: a lone store to component 3 is listed as
// {3, 0x1}, and a merged store of all four as {0, 0xf}.
std::vector<std::pair<unsigned, unsigned>> stores_by_component(nir_test_shader& s) {
  std::vector<std::pair<unsigned, unsigned>> found;  // component, write mask
  for (nir_intrinsic_instr* store : intrinsics(s, nir_intrinsic_store_output))
    found.emplace_back(store->component(), store->write_mask());
  return found;
}

TEST(vectorize_io, adjacent_scalar_stores_become_one) {
  const struct {
    std::initializer_list<unsigned> components;
    std::vector<std::pair<unsigned, unsigned>> stores;
  } cases[] = {
      {{0, 1, 2, 3}, {{0, 0xf}}},
      {{3, 1, 0, 2}, {{0, 0xf}}},
      // Component 3 lies beyond the three positions examined from component 0.
      {{0, 1, 3}, {{0, 0x3}, {3, 0x1}}},
      {{1, 3}, {{1, 0x1}, {3, 0x1}}},
  };
  for (const auto& c : cases) {
    nir_test_shader s(VORL_SHADER_VERTEX);
    store_components(s, c.components);
    // The result is not asserted, because the last case has nothing to merge: components 1 and 3
    // leave a gap, and both stores must survive as they are.
    zarn_vectorize_io(s.b.shader);
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    auto stores = stores_by_component(s);
    std::ranges::sort(stores);
    EXPECT_EQ(stores, c.stores);
  }
}

TEST(vectorize_io, a_merged_store_stands_where_its_last_value_is_ready) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  store_components(s, {0, 1, 2});
  nir_def* late = s.b.fadd(s.b.imm_float(1), s.b.imm_float(2));
  // The offset of the existing stores is reused, so that the new store shares the very same value
  // with them and can be merged.
  nir_def* offset = intrinsics(s, nir_intrinsic_store_output)[0]->src[1].ssa;
  s.b.store_output(late, offset, {.component = 3, .io_semantics = slot(VARYING_SLOT_VAR0)});
  ASSERT_TRUE(zarn_vectorize_io(s.b.shader));
  // The fourth value is computed after the first three stores. If the merged store stood in the
  // place of any of those, it would use that value before its definition, which validation
  // reports.
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  const auto stores = intrinsics(s, nir_intrinsic_store_output);
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0]->write_mask(), 0xfu);
  EXPECT_EQ(stores[0]->src[0].ssa->num_components, 4u);
}

// A component stored again keeps its last value: the store that merges the first one may not move past the second.
TEST(vectorize_io, a_component_stored_again_keeps_its_last_value) {
  nir_test_shader s(VORL_SHADER_VERTEX);
  nir_def* offset = s.b.imm_int(0);
  const nir_io_semantics at = slot(VARYING_SLOT_VAR0);
  s.b.store_output(s.b.imm_float(1), offset, {.component = 0, .io_semantics = at});
  s.b.store_output(s.b.imm_float(5), offset, {.component = 0, .io_semantics = at});
  // This value is only ready after both stores to component 0. Merging it with the first of them
  // would write 1 to component 0 after the 5 was stored, so the result would be 1 instead of 5.
  s.b.store_output(s.b.fadd(s.b.imm_float(1), s.b.imm_float(2)), offset, {.component = 1, .io_semantics = at});
  zarn_vectorize_io(s.b.shader);
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  // The outcome is checked by running the shader, not by counting stores, so the pass is free to
  // merge the second and third store or to leave them all.
  const nir_run_result run = nir_interpret(s.b.shader);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output_float(VARYING_SLOT_VAR0, 0), 5.0f);
  EXPECT_EQ(run.output_float(VARYING_SLOT_VAR0, 1), 3.0f);
}

TEST(vectorize_io, loads_merge_only_where_components_touch) {
  // Each pair gives the components loaded and the number of loads left. Components 0 and 2 do not
  // touch and stay two loads, while 0 to 3 become one.
  for (const auto& [components, loads] : {std::pair{std::vector<unsigned>{0, 2}, 2u}, {{0, 1, 2, 3}, 1u}}) {
    nir_test_shader s;
    nir_def* offset = s.b.imm_int(0);
    for (unsigned c : components)
      s.output(s.b.load_input(offset, {.component = c, .io_semantics = slot(VARYING_SLOT_VAR0)}), nir_type_float32);
    zarn_vectorize_io(s.b.shader);
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    EXPECT_EQ(s.count(nir_intrinsic_load_input), loads);
  }
}

TEST(vectorize_io, emitted_vertices_clip_distances_and_captures_stay_apart) {
  nir_test_shader gs(VORL_SHADER_GEOMETRY);
  store_components(gs, {0});
  gs.b.emit_vertex({.stream_id = 0});
  store_components(gs, {1});
  gs.b.emit_vertex({.stream_id = 0});
  // An emitted vertex takes the outputs as they stand at that point. Moving the store to component
  // 0 past the first emit, or the one to component 1 before it, would change what a vertex holds.
  EXPECT_FALSE(zarn_vectorize_io(gs.b.shader));
  store_components(gs, {0, 1});
  gs.b.emit_vertex({.stream_id = 0});
  EXPECT_TRUE(zarn_vectorize_io(gs.b.shader));
  // The third vertex has both its stores between the same two emits, so they merge into one. With
  // the two lone stores of the earlier vertices that leaves three.
  EXPECT_EQ(gs.count(nir_intrinsic_store_output), 3u);

  nir_test_shader clip(VORL_SHADER_VERTEX);
  // These are the components that merge into one store at a generic slot in the test above; here
  // the location alone keeps them apart.
  store_components(clip, {0, 1, 2, 3}, VARYING_SLOT_CLIP_DIST0);
  EXPECT_FALSE(zarn_vectorize_io(clip.b.shader));

  nir_test_shader captured(VORL_SHADER_VERTEX);
  store_components(captured, {0, 1});
  // Only the second store is marked as captured by transform feedback, and one marked store is
  // enough to keep the pair from merging.
  intrinsics(captured, nir_intrinsic_store_output)[1]->set_io_xfb({.out = {{.num_components = 1}, {}}});
  EXPECT_FALSE(zarn_vectorize_io(captured.b.shader));
}

TEST(vectorize_io, a_store_does_not_move_past_a_load_of_its_output) {
  nir_test_shader s(VORL_SHADER_TESS_CTRL);
  nir_def* offset = s.b.imm_int(0);
  s.b.store_output(s.b.imm_float(0), offset, {.component = 0, .io_semantics = slot(VARYING_SLOT_VAR0)});
  // The load stands between the two stores and reads the component that the second one writes. A
  // merged store placed before it would let it see the new value too early, and one placed after
  // it would carry the first store past a read of the same output slot.
  s.output(s.b.load_output(offset, {.component = 1, .io_semantics = slot(VARYING_SLOT_VAR0)}), nir_type_float32);
  s.b.store_output(s.b.imm_float(1), offset, {.component = 1, .io_semantics = slot(VARYING_SLOT_VAR0)});
  EXPECT_FALSE(zarn_vectorize_io(s.b.shader));
}

}  // namespace
}  // namespace brelind
