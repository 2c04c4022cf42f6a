/*
 * Checks what nir_shader_gather_info records in a shader's shader_info by building tiny shaders
 * and comparing the resulting masks, counts and flags with values worked out by hand. The
 * table-driven tests give a row a build step and an expectation; their loops make a fresh
 * nir_test_shader for the row, emit its instructions or variables, run the pass through gathered,
 * and then check the info. Instructions, variables and variable flags must be in place before
 * gathered is called, since the pass sees only what the shader holds at that moment. Slot
 * expectations are written as bit masks in which the bit position is the location, or the offset
 * from the first patch or 16-bit location for the masks kept apart for those.
 */
#include "compiler/nir/analysis/gather_info.h"

#include <array>
#include <cstring>
#include <functional>

#include "support/nir/test_shader.h"

namespace brelind {
namespace {

using gather_case = std::function<void(nir_test_shader&)>;

// Builds the semantics of an access that covers count consecutive slots from location. Fields not
// named here take their default values, so a test that depends on another field has to set it
// itself.
nir_io_semantics slots(unsigned location, unsigned count = 1, bool high_16bits = false) {
  return {.location = location, .num_slots = count, .high_16bits = high_16bits};
}

// Runs the pass on the test's shader and returns a reference to the info inside that shader, not a
// copy. The reference is good only while s lives, and a later call on the same s changes what an
// earlier result refers to.
const shader_info& gathered(nir_test_shader& s) {
  nir_shader_gather_info(s.b.shader, s.b.impl);
  return s.b.shader->info;
}

// Covers accesses that carry their location in io_semantics, with no variable behind them. The
// first two rows give the same load to two stages with the compact option on: the vertex input
// keeps its 8 slots, while the fragment input counts 8 scalar components, four to a slot, and so
// marks 8 / 4 = 2 slots.
TEST(gather_info, lowered_io_slot_masks) {
  const struct {
    const char* name;
    gl_shader_stage stage;
    bool compact_arrays;
    gather_case build;
    std::function<void(const shader_info&)> check;
  } cases[] = {
      // A vertex shader's inputs are attributes, never compact arrays.
      {"compact option, vertex input", VORL_SHADER_VERTEX, true,
       [](nir_test_shader& s) { s.b.load_input(0, {.io_semantics = slots(VARYING_SLOT_CLIP_DIST0, 8)}); },
       [](const shader_info& info) { EXPECT_EQ(info.inputs_read, bit_range64(VARYING_SLOT_CLIP_DIST0, 8)); }},
      {"compact option, fragment input", VORL_SHADER_FRAGMENT, true,
       [](nir_test_shader& s) { s.b.load_input(0, {.io_semantics = slots(VARYING_SLOT_CLIP_DIST0, 8)}); },
       [](const shader_info& info) { EXPECT_EQ(info.inputs_read, bit_range64(VARYING_SLOT_CLIP_DIST0, 2)); }},
      {"16-bit varying with its high half", VORL_SHADER_FRAGMENT, false,
       [](nir_test_shader& s) { s.b.load_input(0, {.io_semantics = slots(VARYING_SLOT_VAR0_16BIT + 1, 2, true)}); },
       [](const shader_info& info) {
         // The mask counts from VARYING_SLOT_VAR0_16BIT, so two slots starting at offset 1 give
         // bits 1 and 2. Asking for the high half does not move the bits, and the ordinary 64-bit
         // mask stays empty.
         EXPECT_EQ(info.inputs_read_16bit, 0b110);
         EXPECT_EQ(info.inputs_read, 0u);
       }},
      {"patch and tessellation-level inputs", VORL_SHADER_TESS_EVAL, false,
       [](nir_test_shader& s) {
         s.b.load_input(0, {.io_semantics = slots(VARYING_SLOT_PATCH0 + 2)});
         // The inner load's result is the offset of the outer one. It is not a constant, so the
         // outer access is indirect, while the inner access at constant offset 0 is direct.
         s.b.load_input(s.b.load_input(0, {.bit_size = 32, .io_semantics = slots(VARYING_SLOT_VAR0)}),
                        {.io_semantics = slots(VARYING_SLOT_TESS_LEVEL_OUTER)});
       },
       [](const shader_info& info) {
         // Patch slots count from VARYING_SLOT_PATCH0, so PATCH0 + 2 becomes bit 2, or 0b100.
         EXPECT_EQ(info.patch_inputs_read, 0b100u);
         // The tessellation level belongs in the ordinary mask at its own location, not in the
         // patch mask, and the load used as the offset counts as a read too.
         EXPECT_EQ(info.inputs_read, slot_bit(VARYING_SLOT_TESS_LEVEL_OUTER) | slot_bit(VARYING_SLOT_VAR0));
         EXPECT_EQ(info.inputs_read_indirectly, slot_bit(VARYING_SLOT_TESS_LEVEL_OUTER));
         EXPECT_EQ(info.patch_inputs_read_indirectly, 0u);
       }},
      {"another vertex's output", VORL_SHADER_TESS_CTRL, false,
       [](nir_test_shader& s) {
         // The vertex index is the invocation ID itself, which is how a read of the invocation's
         // own output is recognised. The next load adds 1 to the ID, so it must count as reaching
         // another invocation.
         s.b.load_per_vertex_output(s.b.load_invocation_id(), 0, {.io_semantics = slots(VARYING_SLOT_VAR1)});
         s.b.load_per_vertex_output(s.b.iadd_imm(s.b.load_invocation_id(), 1), 0,
                                    {.io_semantics = slots(VARYING_SLOT_VAR2)});
       },
       [](const shader_info& info) {
         // Both reads mark outputs_read; only the one with the altered index also marks the
         // cross-invocation mask.
         EXPECT_EQ(info.outputs_read, slot_bit(VARYING_SLOT_VAR1) | slot_bit(VARYING_SLOT_VAR2));
         EXPECT_EQ(info.tess.tcs_cross_invocation_outputs_read, slot_bit(VARYING_SLOT_VAR2));
       }},
      {"gather without a size query", VORL_SHADER_FRAGMENT, false,
       [](nir_test_shader& s) {
         s.b.tex({.op = nir_texop_tg4, .sampler_dim = GLSL_SAMPLER_DIM_2D},
                 {{nir_tex_src_coord, s.b.imm_fvec({0.5, 0.5})}});
       },
       [](const shader_info& info) {
         // A gather samples the texture but asks nothing about its size or levels, so the first
         // flag must not bring the second with it.
         EXPECT_TRUE(info.uses_texture_gather);
         EXPECT_FALSE(info.uses_resource_info_query);
       }},
  };
  for (const auto& [name, stage, compact_arrays, build, check] : cases) {
    SCOPED_TRACE(name);
    nir_test_shader s(stage);
    // The option has to be set before the pass runs, as the pass consults it to decide whether
    // clip distances are counted in components or in slots.
    s.options.compact_clip_distances = compact_arrays;
    build(s);
    check(gathered(s));
    // Gathering again finds what it found before.
    std::array<std::byte, sizeof(shader_info)> first;
    // The info is copied out first because gathered returns the same object again, and comparing
    // that with itself would prove nothing. The copy is made byte by byte so that padding, which
    // memcmp also compares, is carried over; a plain struct assignment need not preserve it.
    std::memcpy(first.data(), &s.b.shader->info, first.size());
    EXPECT_EQ(std::memcmp(first.data(), &gathered(s), first.size()), 0);
  }
}

// Creates an input or output variable at a fixed location. Qualifiers such as compact, patch,
// sample or index are left for the caller to set on the returned variable before gathering.
nir_variable* declare(nir_test_shader& s, nir_variable_mode mode, unsigned location, const glsl_type* type) {
  nir_variable* var = nir_variable_create(s.b.shader, mode, type, "io");
  var->data.location = location;
  return var;
}

// Builds one array step on top of the variable. The index may be a plain integer, which is a
// constant to the pass, or a computed value, which is not.
nir_deref_instr* element(nir_test_shader& s, nir_variable* var, nir_operand index) {
  return s.b.deref_array(s.b.deref_var(var), index);
}

// Accesses through variables mark the slots that their steps select, or the whole variable when an index is not a
// constant within the array.
TEST(gather_info, variable_access_slot_masks) {
  // Declared ahead of the types and thus destroyed after the other locals of the test, it covers
  // the whole time in which the array types are in use. The build lambdas capture those types by
  // reference, which holds because they run inside this function.
  const glsl_type_cache_reference types;
  const glsl_type* vec4_array = glsl_array_type_get(glsl_vec4_type, 3);
  const glsl_type* floats = glsl_array_type_get(glsl_float_type, 6);
  const struct {
    const char* name;
    gl_shader_stage stage;
    gather_case build;
    std::function<void(const shader_info&)> check;
  } cases[] = {
      {"constant element", VORL_SHADER_VERTEX,
       [&](nir_test_shader& s) {
         // A vec4 element fills one slot, so element 1 of an array at VAR0 is VAR0 + 1, and VAR1
         // alone is marked.
         s.b.store(element(s, declare(s, nir_var_shader_out, VARYING_SLOT_VAR0, vec4_array), 1),
                   s.b.imm_fvec({1, 1, 1, 1}));
       },
       [](const shader_info& info) {
         EXPECT_EQ(info.outputs_written, slot_bit(VARYING_SLOT_VAR1));
         EXPECT_EQ(info.outputs_accessed_indirectly, 0u);
       }},
      {"element out of range", VORL_SHADER_VERTEX,
       [&](nir_test_shader& s) {
         // Index 7 is constant but lies beyond the 3 elements, so no single slot can be picked and
         // the whole array, VAR0 to VAR2, is marked.
         s.b.store(element(s, declare(s, nir_var_shader_out, VARYING_SLOT_VAR0, vec4_array), 7),
                   s.b.imm_fvec({1, 1, 1, 1}));
       },
       [](const shader_info& info) { EXPECT_EQ(info.outputs_written, bit_range64(VARYING_SLOT_VAR0, 3)); }},
      {"indirect element", VORL_SHADER_VERTEX,
       [&](nir_test_shader& s) {
         nir_variable* var = declare(s, nir_var_shader_out, VARYING_SLOT_VAR0, vec4_array);
         // The index is read from an input and is unknown when gathering. The store may therefore
         // hit any of the three slots, and the same three are reported as accessed indirectly.
         s.b.store(element(s, var, s.int_input()), s.b.imm_fvec({1, 1, 1, 1}));
       },
       [](const shader_info& info) {
         EXPECT_EQ(info.outputs_written, bit_range64(VARYING_SLOT_VAR0, 3));
         EXPECT_EQ(info.outputs_accessed_indirectly, bit_range64(VARYING_SLOT_VAR0, 3));
       }},
      {"compact element, never indirect", VORL_SHADER_VERTEX,
       [&](nir_test_shader& s) {
         nir_variable* clip = declare(s, nir_var_shader_out, VARYING_SLOT_CLIP_DIST0, floats);
         nir_variable* cull = declare(s, nir_var_shader_out, VARYING_SLOT_CULL_DIST0, floats);
         // Compact arrays pack four floats to a slot instead of giving each float its own. The
         // flag must be set before gathering, since the type alone does not tell the two layouts
         // apart.
         clip->data.compact = cull->data.compact = true;
         s.b.store(element(s, clip, 5), s.b.imm_float(1));
         s.b.store(element(s, cull, s.int_input()), s.b.imm_float(1));
       },
       [](const shader_info& info) {
         // Clip element 5 lies in slot 5 / 4 = 1, hence CLIP_DIST1 alone. The cull index is
         // unknown, so the whole array is marked: 6 floats rounded up to 2 slots. Even so, the
         // indirect mask stays empty for compact arrays.
         EXPECT_EQ(info.outputs_written, slot_bit(VARYING_SLOT_CLIP_DIST1) | bit_range64(VARYING_SLOT_CULL_DIST0, 2));
         EXPECT_EQ(info.outputs_accessed_indirectly, 0u);
       }},
      {"own and other vertices", VORL_SHADER_TESS_CTRL,
       [&](nir_test_shader& s) {
         // The outer array of a per-vertex variable chooses a vertex, not a slot. Its 32 elements
         // still occupy a single location, which is why the expected masks have one bit for each
         // variable.
         const glsl_type* per_vertex = glsl_array_type_get(glsl_vec4_type, 32);
         s.b.load(element(s, declare(s, nir_var_shader_in, VARYING_SLOT_VAR0, per_vertex), s.b.load_invocation_id()));
         // A constant vertex index counts as another invocation's vertex, even though invocation 0
         // would be reading its own; only an index that is the invocation ID is treated as the
         // same one.
         s.b.load(element(s, declare(s, nir_var_shader_in, VARYING_SLOT_VAR1, per_vertex), 0));
         s.b.load(element(s, declare(s, nir_var_shader_out, VARYING_SLOT_VAR2, per_vertex), 1));
         nir_variable* patch = declare(s, nir_var_shader_out, VARYING_SLOT_PATCH0 + 1, glsl_vec4_type);
         patch->data.patch = true;
         s.b.store(patch, s.b.imm_fvec({1, 1, 1, 1}));
       },
       [](const shader_info& info) {
         EXPECT_EQ(info.inputs_read, bit_range64(VARYING_SLOT_VAR0, 2));
         EXPECT_EQ(info.tess.tcs_same_invocation_inputs_read, slot_bit(VARYING_SLOT_VAR0));
         EXPECT_EQ(info.tess.tcs_cross_invocation_inputs_read, slot_bit(VARYING_SLOT_VAR1));
         EXPECT_EQ(info.outputs_read, slot_bit(VARYING_SLOT_VAR2));
         EXPECT_EQ(info.tess.tcs_cross_invocation_outputs_read, slot_bit(VARYING_SLOT_VAR2));
         // The patch variable sits at PATCH0 + 1, giving bit 1, or 0b10. A patch output is kept
         // out of outputs_written, so that mask must be zero.
         EXPECT_EQ(info.patch_outputs_written, 0b10u);
         EXPECT_EQ(info.outputs_written, 0u);
       }},
      {"dual-source colour and sample inputs", VORL_SHADER_FRAGMENT,
       [&](nir_test_shader& s) {
         nir_variable* second = declare(s, nir_var_shader_out, FRAG_RESULT_DATA0, glsl_vec4_type);
         // Index 1 at the first colour location marks the second blend source; the location is the
         // same one that the first source would use.
         second->data.index = 1;
         nir_variable* sampled = declare(s, nir_var_shader_in, VARYING_SLOT_VAR3, glsl_vec4_type);
         sampled->data.sample = true;
         s.b.store(second, s.b.load(sampled));
       },
       [](const shader_info& info) {
         EXPECT_TRUE(info.fs.color_is_dual_source);
         EXPECT_TRUE(info.fs.uses_sample_qualifier);
         EXPECT_EQ(info.inputs_read, slot_bit(VARYING_SLOT_VAR3));
       }},
      {"double attributes", VORL_SHADER_VERTEX,
       [&](nir_test_shader& s) {
         // A dvec4 is wider than one four-component slot, while the dvec2 declared below fits in
         // one. Only the former should be reported as a double input.
         s.b.load(element(
             s, declare(s, nir_var_shader_in, VERT_ATTRIB_GENERIC2, glsl_array_type_get(glsl_dvec4_type, 2)), 1));
         s.b.load(s.b.deref_var(declare(s, nir_var_shader_in, VERT_ATTRIB_GENERIC0, glsl_dvec2_type)));
       },
       [](const shader_info& info) {
         // The first check covers the bits below GENERIC2, where the dvec2 at GENERIC0 would show
         // up if it were counted. The second expects the bit of the array's first location,
         // although the shader loads element 1.
         EXPECT_EQ(info.vs.double_inputs & bit_mask64(VERT_ATTRIB_GENERIC2), 0u);
         EXPECT_NE(info.vs.double_inputs & slot_bit(VERT_ATTRIB_GENERIC2), 0u);
       }},
  };
  for (const auto& [name, stage, build, check] : cases) {
    SCOPED_TRACE(name);
    nir_test_shader s(stage);
    build(s);
    check(gathered(s));
  }
}

// What the instructions need of the invocations around them, and the resources that the variables bind.
TEST(gather_info, instructions_and_variables_set_what_they_need) {
  const glsl_type_cache_reference types;
  const glsl_type* sampler = glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT);
  const glsl_type* image = glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT);
  // Returns a build step for one interpolation mode. The mode is captured by value because the
  // returned lambda outlives the call that made it.
  const auto barycentric = [](glsl_interp_mode mode) {
    return [mode](nir_test_shader& s) { s.b.load_barycentric_sample({.interp_mode = mode}); };
  };
  const auto read = [](const shader_info& info, gl_system_value value) { return info.system_values_read.test(value); };
  // Some rows pair a stage with an instruction on purpose: a derivative asks for helper
  // invocations only in a fragment shader, whereas discard_orx sets uses_discard even in the
  // compute shader used here.
  const struct {
    const char* name;
    gl_shader_stage stage;
    gather_case build;
    std::function<void(const shader_info&)> check;
  } cases[] = {
      {"derivatives of fragments", VORL_SHADER_FRAGMENT, [](nir_test_shader& s) { s.b.ddx(s.input()); },
       [](const shader_info& info) { EXPECT_TRUE(info.fs.needs_quad_helper_invocations); }},
      {"derivatives elsewhere", VORL_SHADER_COMPUTE, [](nir_test_shader& s) { s.b.ddx(s.input()); },
       [](const shader_info& info) { EXPECT_FALSE(info.fs.needs_quad_helper_invocations); }},
      {"demotion", VORL_SHADER_FRAGMENT, [](nir_test_shader& s) { s.b.demote(); },
       [](const shader_info& info) { EXPECT_TRUE(info.fs.uses_discard); }},
      {"the back end's discard", VORL_SHADER_COMPUTE,
       [](nir_test_shader& s) { s.b.discard_orx(s.b.imm_int(1), s.b.imm_int(0)); },
       [](const shader_info& info) { EXPECT_TRUE(info.fs.uses_discard); }},
      {"the back end's depth, stencil and sample mask", VORL_SHADER_FRAGMENT,
       [](nir_test_shader& s) {
         nir_def* zero = s.b.imm_int(0);
         // Depth and stencil leave through one instruction and the sample mask through another.
         // None of them names an output slot, so the pass has to derive the three result bits from
         // the instructions themselves.
         s.b.store_zs_orx(s.b.imm_int(3), zero, zero);
         s.b.sample_mask_orx(zero, zero);
       },
       [](const shader_info& info) {
         EXPECT_EQ(info.outputs_written,
                   slot_bit(FRAG_RESULT_DEPTH) | slot_bit(FRAG_RESULT_STENCIL) | slot_bit(FRAG_RESULT_SAMPLE_MASK));
       }},
      {"the back end's vertices and primitives", VORL_SHADER_GEOMETRY,
       [](nir_test_shader& s) {
         s.b.emit_vertex_nv(s.b.imm_int(0), {.stream_id = 1});
         s.b.end_primitive_nv(s.b.imm_int(0), {.stream_id = 2});
       },
       [](const shader_info& info) {
         // Stream 1 comes from the vertex and stream 2 from the primitive end, so the mask is
         // 0b010 | 0b100. Both instructions must contribute for the check to hold.
         EXPECT_EQ(info.gs.active_stream_mask, 0b110u);
         EXPECT_TRUE(info.gs.uses_end_primitive);
       }},
      {"linear sample barycentrics", VORL_SHADER_FRAGMENT, barycentric(INTERP_MODE_NOPERSPECTIVE),
       [&](const shader_info& info) {
         // NOPERSPECTIVE selects the linear system value. The next two rows complete the choice:
         // no mode falls back to the perspective one, and flat sets no system value at all.
         EXPECT_TRUE(read(info, SYSTEM_VALUE_BARYCENTRIC_LINEAR_SAMPLE));
         EXPECT_FALSE(read(info, SYSTEM_VALUE_BARYCENTRIC_PERSP_SAMPLE));
         EXPECT_TRUE(info.fs.uses_sample_qualifier);
       }},
      {"sample barycentrics of no mode", VORL_SHADER_FRAGMENT, barycentric(INTERP_MODE_NONE),
       [&](const shader_info& info) { EXPECT_TRUE(read(info, SYSTEM_VALUE_BARYCENTRIC_PERSP_SAMPLE)); }},
      {"flat barycentrics", VORL_SHADER_FRAGMENT, barycentric(INTERP_MODE_FLAT),
       [](const shader_info& info) { EXPECT_TRUE(info.system_values_read.none()); }},
      {"system value", VORL_SHADER_VERTEX, [](nir_test_shader& s) { s.b.load_instance_id(); },
       [&](const shader_info& info) { EXPECT_TRUE(read(info, SYSTEM_VALUE_INSTANCE_ID)); }},
      {"control barrier", VORL_SHADER_COMPUTE,
       [](nir_test_shader& s) { s.b.barrier({.execution_scope = SCOPE_WORKGROUP}); },
       [](const shader_info& info) {
         // The barrier has an execution scope but names no memory modes, so it counts as a control
         // barrier and not as a memory barrier.
         EXPECT_TRUE(info.control_barrier_used);
         EXPECT_FALSE(info.memory_barrier_used);
       }},
      {"constant launch counts", VORL_SHADER_TASK,
       [](nir_test_shader& s) {
         // The middle count is not a constant, and a count unknown at compile time is recorded as
         // 0, which gives {2, 0, 5}.
         s.b.launch_mesh_workgroups(s.b.vec({s.b.imm_int(2), s.int_input(), s.b.imm_int(5)}), {.base = 0, .range = 0});
       },
       [](const shader_info& info) { EXPECT_EQ(info.task.launch_counts, (std::array<uint32_t, 3>{2, 0, 5})); }},
      {"textures, images and bindless handles", VORL_SHADER_FRAGMENT,
       [&](nir_test_shader& s) {
         nir_variable_create(s.b.shader, nir_var_uniform, glsl_array_type_get(sampler, 3), "samplers");
         nir_variable_create(s.b.shader, nir_var_image, image, "image");
         nir_variable_create(s.b.shader, nir_var_uniform, sampler, "bindless")->data.bindless = true;
       },
       [](const shader_info& info) {
         // An array adds one texture for each element, so the samplers give 3. The bindless
         // sampler takes no binding and adds nothing to that count; it only raises bindless_used.
         EXPECT_EQ(info.num_textures, 3u);
         EXPECT_EQ(info.num_images, 1u);
         EXPECT_TRUE(info.bindless_used);
       }},
      {"size query", VORL_SHADER_FRAGMENT,
       [&](nir_test_shader& s) {
         nir_variable* var = nir_variable_create(s.b.shader, nir_var_image, image, "image");
         s.b.image_deref_size(&s.b.deref_var(var)->def, s.b.imm_int(0),
                              {.components = 2, .bit_size = 32, .image_dim = GLSL_SAMPLER_DIM_2D});
       },
       [](const shader_info& info) { EXPECT_TRUE(info.uses_resource_info_query); }},
  };
  for (const auto& [name, stage, build, check] : cases) {
    SCOPED_TRACE(name);
    nir_test_shader s(stage);
    build(s);
    check(gathered(s));
  }

  // A fragment shader keeps the memory writes that it was known to make; another stage writes memory only for
  // transform feedback when nothing else does.
  for (const gl_shader_stage stage : {VORL_SHADER_FRAGMENT, VORL_SHADER_VERTEX}) {
    nir_test_shader s(stage);
    // The shader has no instructions that write memory, so the value set here is the sole source
    // of the flag. It shows whether the pass keeps the earlier value or starts again from false.
    s.b.shader->info.writes_memory = true;
    EXPECT_EQ(gathered(s).writes_memory, stage == VORL_SHADER_FRAGMENT) << stage;
  }
}

TEST(gather_info, memory_writes_follow_the_deref_mode) {
  for (const nir_variable_mode mode : {nir_var_function_temp, nir_var_mem_ssbo, nir_var_mem_global}) {
    nir_test_shader s(VORL_SHADER_COMPUTE);
    // Function temporaries belong to the function and are created on the impl, while the other
    // modes are declared on the shader. The store below is the same for the three modes, so only
    // the mode can change the result.
    nir_variable* var = mode == nir_var_function_temp ? nir_local_variable_create(s.b.impl, glsl_int_type, "t")
                                                      : nir_variable_create(s.b.shader, mode, glsl_int_type, "m");
    s.b.store(var, s.b.imm_int(1));
    EXPECT_EQ(gathered(s).writes_memory, mode != nir_var_function_temp) << unsigned(mode);
  }
}

// The back ends' stores and atomics of buffers and global memory write memory; their shared-memory forms do not.
TEST(gather_info, back_end_memory_writes) {
  const struct {
    const char* name;
    // A plain function pointer is enough because the build lambdas capture nothing. Address and
    // value are dummies that a row may pass for several operands, as the expectation depends on
    // which intrinsic is emitted and not on its operands.
    void (*build)(nir_builder&, nir_def* address, nir_def* value);
    bool writes;
  } cases[] = {
      {"store_global_amd", [](nir_builder& b, nir_def* a, nir_def* v) { b.store_global_amd(v, a, a); }, true},
      {"global_atomic_amd",
       [](nir_builder& b, nir_def* a, nir_def* v) { b.global_atomic_amd(a, v, a, {.atomic_op = nir_atomic_op_iadd}); },
       true},
      {"global_atomic_swap_orx",
       [](nir_builder& b, nir_def* a, nir_def* v) {
         b.global_atomic_swap_orx(a, a, v, v, {.atomic_op = nir_atomic_op_cmpxchg});
       },
       true},
      {"store_global_block_intel", [](nir_builder& b, nir_def* a, nir_def* v) { b.store_global_block_intel(v, a); },
       true},
      {"store_ssbo_block_intel", [](nir_builder& b, nir_def* a, nir_def* v) { b.store_ssbo_block_intel(v, a, a); },
       true},
      {"store_orx", [](nir_builder& b, nir_def* a, nir_def* v) { b.store_orx(v, a, a); }, true},
      {"store_ssbo_vyre", [](nir_builder& b, nir_def* a, nir_def* v) { b.store_ssbo_vyre(v, a, a, a); }, true},
      {"store_shared_block_intel", [](nir_builder& b, nir_def* a, nir_def* v) { b.store_shared_block_intel(v, a); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader s(VORL_SHADER_COMPUTE);
    c.build(s.b, s.b.imm_int(0), s.int_input());
    EXPECT_EQ(gathered(s).writes_memory, c.writes);
  }
}

// Query objects are counted wherever they are declared, an array counting each element.
TEST(gather_info, ray_queries_are_counted_in_every_scope) {
  nir_test_shader s(VORL_SHADER_COMPUTE);
  // The type plays no part in recognising a query: a plain uint serves here, and the ray_query
  // flag on the variable decides.
  const glsl_type* query = glsl_uint_type;
  nir_variable* single = nir_variable_create(s.b.shader, nir_var_shader_temp, query, "single");
  nir_variable* grid =
      nir_variable_create(s.b.shader, nir_var_shader_temp, glsl_array_type_get(glsl_array_type_get(query, 3), 2), "g");
  nir_variable* local = nir_local_variable_create(s.b.impl, glsl_array_type_get(query, 4), "local");
  // Has the same type and mode as the first variable but never gets the flag, so counting it would
  // make the total 12 instead of 11.
  nir_variable_create(s.b.shader, nir_var_shader_temp, query, "not a query");
  for (nir_variable* var : {single, grid, local}) var->data.ray_query = true;
  // One for the single query, 2 * 3 = 6 for the nested array, whose dimensions multiply, and 4 for
  // the array local to the function.
  EXPECT_EQ(gathered(s).ray_queries, 1u + 6 + 4);
  EXPECT_EQ(gathered(s).ray_queries, 1u + 6 + 4);  // counted afresh, not added to
}

}  // namespace
}  // namespace brelind
