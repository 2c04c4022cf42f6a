/*
 * Exercises the passes that replace accesses through variables and derefs with accesses by slot,
 * offset, buffer or intrinsic, for varyings, transform feedback, clip and cull distances, memory,
 * uniforms, atomic counters and system values. A typical test builds a shader with the builder of
 * io_shader, lowers it, and compares what the interpreter gets from it with numbers worked out by
 * hand or with a run made before the lowering. Other checks read what the passes leave on the
 * shader: slot masks, sizes, bindings and the transform feedback description. Order matters where
 * one pass uses the results of another, as when variables get their offsets before their accesses
 * become explicit.
 */
#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/analysis/gather_xfb.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/io/clip_cull_arrays.h"
#include "compiler/nir/lower/io/io_bases.h"
#include "compiler/nir/lower/io/io_passes.h"
#include "compiler/nir/lower/io/io_to_scalar.h"
#include "compiler/nir/lower/io/io_to_temporaries.h"
#include "compiler/nir/lower/io/io_vars_to_scalar.h"
#include "compiler/nir/lower/io/lower_io.h"
#include "compiler/nir/lower/io/restore_variables.h"
#include "compiler/nir/lower/io/tess_level_vectors.h"
#include "compiler/nir/lower/memory/atomics_to_ssbo.h"
#include "compiler/nir/lower/memory/explicit_io.h"
#include "compiler/nir/lower/memory/explicit_types.h"
#include "compiler/nir/lower/memory/uniforms_to_ubo.h"
#include "compiler/nir/lower/variables/compute_system_values.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/lower/variables/system_values.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Inputs and outputs together: the mask handed to the IO passes, and the one tested to see whether
// a deref or a variable is still IO.
constexpr nir_variable_mode io_modes = nir_var_shader_in | nir_var_shader_out;

// A test shader with shorthands for variables at fixed locations and for elements of arrays. `run`
// covers two checks at once: it expects the pass to keep the shader's results, and returns whether
// the pass reported progress, so a test can put its own expectation on that.
struct io_shader : nir_test_shader {
  using nir_test_shader::nir_test_shader;

  nir_variable* declare(nir_variable_mode mode, int location, const glsl_type* type) {
    return nir_variable_create_at_location(b.shader, mode, location, type);
  }
  nir_deref_instr* element(nir_variable* var, nir_operand index) { return b.deref_array(b.deref_var(var), index); }
  // A change in the results is recorded as a failure without ending the test. `progress` starts
  // out false, so it reads as no progress if the check never gets as far as setting it.
  bool run(nir_test_pass pass) {
    bool progress = false;
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, pass, &progress));
    return progress;
  }
};

// Copies are broken up first, because the lowering works on loads and stores. Constant offsets are
// then folded into the bases, and the bases are numbered last, so that they fit the accesses as
// they finally stand. The result is the value of the assignment, so this reports progress whatever
// the single passes did; that lets it serve as a pass for `run`, whose callers expect true.
bool lower_io(nir_shader* shader) {
  nir_pass(shader, nir_lower_var_copies);
  nir_pass(shader, nir_lower_io, io_modes, nir_type_size_vec4, nir_lower_io_interpolated_inputs);
  nir_pass(shader, nir_io_fold_const_offset_into_base, io_modes);
  nir_recompute_io_bases(shader, io_modes);
  return shader->info.io_lowered = true;
}

TEST(io, varyings_keep_their_slots_through_every_step) {
  io_shader s(VORL_SHADER_VERTEX);
  nir_builder& b = s.b;
  // The struct spans four slots from VAR0: two for the columns of `m`, then one for each element
  // of `v`. The store to v[1] below therefore lands in VAR3, and nothing else of the record is
  // written.
  const glsl_field_record fields[] = {{glsl_mat2_type, "m"}, {glsl_array_type_get(glsl_vec3_type, 2), "v"}};
  nir_variable* attributes = s.declare(nir_var_shader_in, VERT_ATTRIB_GENERIC0, glsl_array_type_get(glsl_vec3_type, 2));
  nir_variable* selector = s.declare(nir_var_shader_in, VERT_ATTRIB_GENERIC5, glsl_int_type);
  nir_variable* record = s.declare(nir_var_shader_out, VARYING_SLOT_VAR0, glsl_struct_type_get(fields, "R"));
  nir_variable* packed = s.declare(nir_var_shader_out, VARYING_SLOT_VAR0 + 6, glsl_vec3_type);
  nir_variable* clip = s.declare(nir_var_shader_out, VARYING_SLOT_CLIP_DIST0, glsl_array_type_get(glsl_float_type, 6));
  // Starting at component 1, the vec3 fills y, z and w of its slot, and the store with mask 0b101
  // reaches y and w. The compact array packs four floats to a slot, so element 5 is component 1 of
  // CLIP_DIST1.
  packed->data.component = 1;
  clip->data.compact = true;
  nir_def* value = b.load(s.element(attributes, b.iand(b.load(selector), 1)));
  b.store(b.deref_array(b.deref_struct(b.deref_var(record), 1), 1), value);
  b.store(packed, value, 0b101);
  b.store(s.element(clip, 5), b.channel(value, 1));

  // Gathers the masks again at each call, since they describe the shader as it was when last
  // gathered. Calling it before and after the lowering shows that the slots stayed put.
  auto written = [&] {
    nir_shader_gather_info(b.shader, b.impl);
    return s.shader->info.outputs_written;
  };
  const uint64_t slots =
      slot_bit(VARYING_SLOT_VAR3) | slot_bit(VARYING_SLOT_VAR0 + 6) | slot_bit(VARYING_SLOT_CLIP_DIST1);
  EXPECT_EQ(written(), slots);
  EXPECT_TRUE(s.run([](nir_shader* shader) { return nir_lower_io_vars_to_scalar(shader, io_modes); }));
  EXPECT_TRUE(s.run(lower_io));
  EXPECT_EQ(written(), slots);
  // The array index is known only at run time, so both slots of the array count as read
  // indirectly. The three inputs are those two slots and the selector; the three outputs are VAR3,
  // VAR6 and CLIP_DIST1, without the unwritten slots of the record.
  EXPECT_EQ(s.shader->info.inputs_read_indirectly, bit_range64(VERT_ATTRIB_GENERIC0, 2));
  EXPECT_EQ(s.shader->num_inputs, 3u);
  EXPECT_EQ(s.shader->num_outputs, 3u);
  EXPECT_TRUE(s.run([](nir_shader* shader) { return nir_lower_io_to_scalar(shader, io_modes); }));
  // One store for each component written: three of v[1], two of `packed` under its mask, and one
  // clip distance.
  EXPECT_EQ(s.count(nir_intrinsic_store_output), 6u);
}

// Only generic vectors of 32 bits or less are split, and the inputs of a vertex shader wherever they are; each
// component that is accessed gets a variable of its own, in place of the vector.
TEST(io, generic_vectors_split_into_the_components_that_are_accessed) {
  // Declared ahead of the table, because the types there are made before there is a shader, and
  // are then used by a new shader in each round.
  const glsl_type_cache_reference types;
  const glsl_field_record field = {.type = glsl_vec2_type, .name = "v"};
  const struct {
    const char* name;
    gl_shader_stage stage;
    nir_variable_mode mode;
    int location;
    const glsl_type* type;
    bool patch, splits;
  } cases[] = {
      {"generic output", VORL_SHADER_VERTEX, nir_var_shader_out, VARYING_SLOT_VAR3, glsl_vec4_type, false, true},
      {"position", VORL_SHADER_VERTEX, nir_var_shader_out, VARYING_SLOT_POS, glsl_vec4_type, false, false},
      {"vertex input at a low slot", VORL_SHADER_VERTEX, nir_var_shader_in, VERT_ATTRIB_POS, glsl_vec3_type, false,
       true},
      {"built-in fragment input", VORL_SHADER_FRAGMENT, nir_var_shader_in, VARYING_SLOT_COL0, glsl_vec4_type, false,
       false},
      {"double vector", VORL_SHADER_FRAGMENT, nir_var_shader_in, VARYING_SLOT_VAR0, glsl_dvec2_type, false, false},
      {"matrix", VORL_SHADER_VERTEX, nir_var_shader_out, VARYING_SLOT_VAR0, glsl_mat2_type, false, false},
      {"struct", VORL_SHADER_VERTEX, nir_var_shader_out, VARYING_SLOT_VAR0, glsl_struct_type_get({&field, 1}, "S"),
       false, false},
      {"patch", VORL_SHADER_TESS_CTRL, nir_var_shader_out, VARYING_SLOT_PATCH0, glsl_vec4_type, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io_shader s(c.stage);
    nir_variable* var = s.declare(c.mode, c.location, c.type);
    var->data.patch = c.patch;
    nir_deref_instr* deref = s.b.deref_var(var);
    // The access has to end at a vector, so the struct row goes through its field and the matrix
    // row through its first column.
    if (c.type->is_struct()) deref = s.b.deref_struct(deref, 0);
    if (glsl_type_is_matrix(c.type)) deref = s.b.deref_array(deref, 0);
    if (c.mode == nir_var_shader_out)
      s.b.store(deref, s.b.imm_zero(deref->type->vector_elements, deref->type->bit_size()));
    else
      s.b.load(deref);
    EXPECT_EQ(nir_lower_io_vars_to_scalar(s.b.shader, io_modes), c.splits);
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    // Looks for the variable by address: it must be gone from the shader exactly when it was
    // split.
    EXPECT_EQ(std::ranges::find_if(s.b.shader->variables, [&](nir_variable& v) { return &v == var; }) ==
                  s.b.shader->variables.end(),
              c.splits);
  }

  // A write of components 0 and 2 and a read of an array of pairs that starts at component 2.
  io_shader s(VORL_SHADER_GEOMETRY);
  nir_variable* out = s.declare(nir_var_shader_out, VARYING_SLOT_VAR3, glsl_vec4_type);
  nir_variable* in = s.declare(nir_var_shader_in, VARYING_SLOT_VAR1, glsl_array_type_get(glsl_vec2_type, 3));
  in->data.component = 2;
  nir_def* pair = s.b.load(s.element(in, s.int_input()));
  // The zeros at components 1 and 3 are masked out, so no variable may appear for them.
  s.b.store(out, s.b.vec({s.b.channel(pair, 0), s.b.imm_float(0), s.b.channel(pair, 1), s.b.imm_float(0)}), 0b101);
  EXPECT_TRUE(nir_lower_io_vars_to_scalar(s.b.shader, io_modes));
  EXPECT_EQ(nir_validation_errors(s.b.shader), "");
  std::vector<std::tuple<nir_variable_mode, int, unsigned, const glsl_type*>> variables;
  for (const nir_variable& var : s.b.shader->variables)
    variables.emplace_back(var.data.mode, var.data.location, var.data.component, var.type);
  // The order in which the pass creates variables is left open. Mode, location and component
  // already tell these four apart, so the comparison does not get as far as the type pointers.
  std::ranges::sort(variables);
  const glsl_type* floats = glsl_array_type_get(glsl_float_type, 3);
  // A pair from component 2 on fills components 2 and 3. Each part is still an array of three, so
  // the run-time index applies to both as it did to the whole.
  EXPECT_EQ(variables, (decltype(variables){{nir_var_shader_in, VARYING_SLOT_VAR1, 2, floats},
                                            {nir_var_shader_in, VARYING_SLOT_VAR1, 3, floats},
                                            {nir_var_shader_out, VARYING_SLOT_VAR3, 0, glsl_float_type},
                                            {nir_var_shader_out, VARYING_SLOT_VAR3, 2, glsl_float_type}}));
  EXPECT_EQ(s.count(nir_intrinsic_load_deref), 2u);
  EXPECT_EQ(s.count(nir_intrinsic_store_deref), 2u);
}

TEST(io, random_shaders_work_on_temporaries_and_lowered_scalars) {
  const glsl_type_cache_reference types;
  // As in the interpolation test further down, the flags send the inputs, and not the outputs,
  // through temporaries. Scalarisation comes last because it splits the lowered loads and stores
  // that lower_io produces.
  EXPECT_TRUE(nir_pass_keeps_random_results(
      [](nir_shader* s) {
        nir_pass(s, nir_lower_io_to_temporaries, nir_entrypoint_impl(s), false, true);
        lower_io(s);
        return nir_lower_io_to_scalar(s, nir_var_all);
      },
      {.returns = true}, 30));
}

// The whole sequence leaves no IO variable access, and the varyings their slots.
TEST(io, the_standard_sequence_lowers_every_access) {
  const glsl_type_cache_reference types;
  auto lower = [](nir_shader* s) {
    nir_lower_io_passes(s, false);
    // Looks at the first source of each intrinsic, so those without sources are skipped before
    // asking for a deref. A deref that merely may be IO counts as a failure too, which covers
    // pointers of more than one possible mode.
    for (nir_intrinsic_instr& access : nir_entrypoint_impl(s)->each<nir_intrinsic_instr>())
      EXPECT_FALSE(!access.src.empty() && access.deref() && access.deref()->mode_may_be(io_modes));
    EXPECT_TRUE(s->info.io_lowered);
    return true;
  };
  EXPECT_TRUE(nir_pass_keeps_random_results(lower, {.returns = true, .aggregates = true}, 50));
}

// Compact arrays of tessellation levels become vectors, read and written at a variable index as before.
TEST(io, tessellation_levels_become_vectors) {
  io_shader s(VORL_SHADER_TESS_CTRL);
  nir_builder& b = s.b;
  nir_variable* outer =
      s.declare(nir_var_shader_out, VARYING_SLOT_TESS_LEVEL_OUTER, glsl_array_type_get(glsl_float_type, 4));
  nir_variable* inner =
      s.declare(nir_var_shader_out, VARYING_SLOT_TESS_LEVEL_INNER, glsl_array_type_get(glsl_float_type, 2));
  outer->data.patch = inner->data.patch = true;
  outer->data.compact = inner->data.compact = true;
  // The mask keeps the index within the four outer levels. The elements hold 1 to 4 before 9 goes
  // over the chosen one, and the later read takes the next element round: index 0 reads element 1
  // and gets 2, index 3 wraps to element 0 and gets 1. It thus has to find a neighbour that the
  // indexed store left alone.
  nir_def* index = b.iand(s.int_input(), 3);
  for (int i = 0; i < 4; i++) b.store(s.element(outer, i), b.imm_float(i + 1));
  b.store(s.element(outer, index), b.imm_float(9));
  b.store(s.element(inner, 1), b.load(s.element(outer, b.iand(b.iadd(index, 1), 3))));
  EXPECT_TRUE(s.run(nir_lower_tess_level_arrays_to_vec));
  EXPECT_EQ(outer->type, glsl_vec4_type);
  EXPECT_FALSE(outer->data.compact);
  EXPECT_EQ(inner->type, glsl_vec2_type);
  // The levels are vectors now, so a second run must find nothing to do.
  EXPECT_FALSE(nir_lower_tess_level_arrays_to_vec(b.shader));
}

TEST(io, temporaries_are_copied_out_at_each_vertex) {
  io_shader s(VORL_SHADER_GEOMETRY);
  nir_variable* in = s.declare(nir_var_shader_in, VARYING_SLOT_VAR0, glsl_array_type_get(glsl_vec2_type, 2));
  nir_variable* out = s.declare(nir_var_shader_out, VARYING_SLOT_VAR0, glsl_vec2_type);
  // The two vertices get different values, from inputs 1 and then 0. Emitting a vertex takes the
  // outputs as they stand, so the temporary has to be copied out before each emission; one copy at
  // the end of the shader would come too late for both.
  for (unsigned vertex : {1, 0}) {
    s.b.store(out, s.b.load(s.element(in, vertex)));
    s.b.emit_vertex();
  }
  EXPECT_TRUE(s.run([&](nir_shader* shader) { return nir_lower_io_to_temporaries(shader, s.b.impl, true, true); }));
  // The old variable is itself turned into the temporary, so accesses that name it need no change;
  // the real output is another variable.
  EXPECT_EQ(out->data.mode, nir_var_shader_temp);
  EXPECT_TRUE(s.run(lower_io));
}

TEST(io, interpolation_still_acts_on_the_real_input) {
  io_shader s;
  nir_variable* in = s.declare(nir_var_shader_in, VARYING_SLOT_VAR0, glsl_array_type_get(glsl_vec2_type, 2));
  s.output(s.b.interp_deref_at_sample(s.element(in, s.b.iand(s.int_input(), 1)), 1));
  EXPECT_TRUE(s.run([&](nir_shader* shader) { return nir_lower_io_to_temporaries(shader, s.b.impl, false, true); }));
  EXPECT_TRUE(s.run(lower_io));
  // The shader asks for one sample, but which element it wants is known only at run time. Both
  // elements are interpolated at the sample, hence two loads. Interpolating the temporary would
  // not do, since that holds plain values rather than an input.
  EXPECT_EQ(s.count(nir_intrinsic_load_barycentric_at_sample), 2u);
}

TEST(io, wide_values_split_across_slots) {
  io_shader s(VORL_SHADER_VERTEX);
  // Mask 0b101 writes the first and third doubles. Each fills two 32-bit components, low half
  // first: 0x100000002 gives 2 and 1 in VAR0, and 0x400000005 gives 5 and 4 in VAR1, because a
  // slot holds two doubles. The 3 would fall in the last two components of VAR0 and must not show
  // up.
  s.b.store(s.declare(nir_var_shader_out, VARYING_SLOT_VAR0, glsl_dvec3_type),
            s.b.imm_ivec({0x100000002, 3, 0x400000005}, 64), 0b101);
  s.b.load(s.declare(nir_var_shader_in, VERT_ATTRIB_GENERIC0, glsl_dvec4_type));
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_io, io_modes, nir_type_size_vec4, nir_lower_io_split_64bit_dual_slot));
  const std::map<nir_io_key, uint64_t> halves = {{{VARYING_SLOT_VAR0, 0}, 2},
                                                 {{VARYING_SLOT_VAR0, 1}, 1},
                                                 {{VARYING_SLOT_VAR1, 0}, 5},
                                                 {{VARYING_SLOT_VAR1, 1}, 4}};
  EXPECT_EQ(nir_interpret(s.b.shader).outputs, halves);
  nir_shader_gather_info(s.b.shader, s.b.impl);
  // A wide vertex input counts as one location, unlike the output above; the second mask marks it
  // as taking two slots.
  EXPECT_EQ(s.shader->info.inputs_read, slot_bit(VERT_ATTRIB_GENERIC0));
  EXPECT_EQ(s.shader->info.dual_slot_inputs, slot_bit(VERT_ATTRIB_GENERIC0));
}

// Double-precision vertex inputs read the same through the whole sequence, split into the 32-bit halves of their
// dual slots, at a constant or a dynamic array index.
TEST(io, wide_vertex_inputs_read_the_same_after_the_sequence) {
  io_shader s(VORL_SHADER_VERTEX);
  nir_builder& b = s.b;
  nir_variable* pair = s.declare(nir_var_shader_in, VERT_ATTRIB_GENERIC0, glsl_array_type_get(glsl_dvec4_type, 2));
  nir_variable* single = s.declare(nir_var_shader_in, VERT_ATTRIB_GENERIC4, glsl_dvec3_type);
  nir_variable* selector = s.declare(nir_var_shader_in, VERT_ATTRIB_GENERIC6, glsl_int_type);
  nir_def* read[] = {b.load(s.element(pair, b.iand(b.load(selector), 1))), b.load(single), b.load(s.element(pair, 0))};
  unsigned location = VARYING_SLOT_VAR0;
  // Each double goes out as a pair of 32-bit words in a location of its own, so a swap of halves
  // or components shows up in the comparison. The three reads make 4 + 3 + 4 = 11 outputs.
  for (nir_def* value : read)
    for (unsigned i = 0; i < value->num_components; i++)
      b.store(s.declare(nir_var_shader_out, location++, glsl_uvec2_type), b.unpack_64_2x32(b.channel(value, i)));

  // A 64-bit component is read whole under its first key, or as two halves under both.
  nir_run_inputs inputs = {.inputs = {{{VERT_ATTRIB_GENERIC6}, {1}}}};
  // Each step adds the same pattern, so the values differ from one another in both halves. The
  // first is 0x1213141516171819, stored whole under component 0 with its upper half 0x12131415
  // under component 1. The loop stops short of GENERIC6, which holds the selector.
  uint64_t next = 0x0102030405060708;
  for (int slot = VERT_ATTRIB_GENERIC0; slot < VERT_ATTRIB_GENERIC6; slot++)
    for (unsigned component : {0, 2}) {
      inputs.inputs[{slot, component}] = {next += 0x1111111111111111};
      inputs.inputs[{slot, component + 1}] = {next >> 32};
    }
  // Has to be taken before the sequence, which rewrites this same shader.
  const nir_run_result expected = nir_interpret(b.shader, inputs);
  nir_lower_io_passes(b.shader, true);
  ASSERT_EQ(nir_validation_errors(b.shader), "");
  // Element 0 is read both at a constant and at a run-time index, yet its halves are loaded once:
  // 2 x 2 for the elements, 2 for the dvec3 and 1 for the selector.
  EXPECT_EQ(s.count(nir_intrinsic_load_input), 7u) << "the selector, two halves of each element and of the dvec3";
  EXPECT_EQ(nir_interpret(b.shader, inputs), expected);
  // Every used location has its base, and those read in halves one more for the upper half.
  const std::map<unsigned, int> bases = {
      {VERT_ATTRIB_GENERIC0, 0}, {VERT_ATTRIB_GENERIC1, 2}, {VERT_ATTRIB_GENERIC4, 4}, {VERT_ATTRIB_GENERIC6, 6}};
  // The upper half of element 1, for example, has base 2 + 1 = 3. A load at a location outside the
  // table makes `at` throw, which fails the test as well.
  for (const nir_intrinsic_instr& load : b.impl->each<nir_intrinsic_instr>())
    if (load.intrinsic == nir_intrinsic_load_input)
      EXPECT_EQ(load.base(), bases.at(load.io_semantics().location) + load.io_semantics().high_dvec2);
  // Four locations are in use; the bases, which leave room for upper halves, run up to 6.
  EXPECT_EQ(s.shader->num_inputs, 4u);
}

// Accesses that a stale usage mask leaves out still get their variables; those past every slot that a variable can
// have read undefined values or are lost, and the shader stays valid.
TEST(io, restored_variables_serve_every_access_that_a_slot_can_hold) {
  // Two different limits: vertex inputs end at the last attribute, while outputs may use the
  // varying slots, which have an end of their own.
  constexpr unsigned past_the_attributes = VERT_ATTRIB_MAX + 6, past_every_slot = NUM_TOTAL_VARYING_SLOTS + 3;
  io_shader s(VORL_SHADER_VERTEX);
  nir_builder& b = s.b;
  // The accesses below are built in lowered form straight away, so the flag is set by hand to
  // match them.
  b.shader->info.io_lowered = true;
  const auto load = [&](unsigned location) {
    return b.load_input(b.imm_int(0), {.components = 4, .io_semantics = {.location = location, .num_slots = 1}});
  };
  const auto store = [&](nir_def* value, unsigned location, nir_def* offset, unsigned slots) {
    b.store_output(value, offset, {.io_semantics = {.location = location, .num_slots = slots}});
  };
  nir_def* attribute = load(VERT_ATTRIB_GENERIC1);
  store(attribute, VARYING_SLOT_POS, b.imm_int(0), 1);
  // The value read has no possible variable and becomes undefined, but the store of it is an
  // ordinary one and its output has to survive.
  store(load(past_the_attributes), VARYING_SLOT_VAR0, b.imm_int(0), 1);
  store(attribute, past_every_slot, b.imm_int(0), 1);
  // An indirect store whose slots would run past the last one.
  store(attribute, NUM_TOTAL_VARYING_SLOTS - 2, b.iand_imm(b.channel(attribute, 0), 7), 8);
  // Nothing has gathered the masks since the loads were built, so the pass has to go by the
  // accesses themselves.
  ASSERT_EQ(b.shader->info.inputs_read, 0u) << "the mask is stale";

  ASSERT_TRUE(nir_restore_io_variables(b.shader));
  ASSERT_EQ(nir_validation_errors(b.shader), "");
  EXPECT_FALSE(b.shader->info.io_lowered);
  EXPECT_NE(nir_find_variable_with_location(b.shader, nir_var_shader_in, VERT_ATTRIB_GENERIC1), nullptr);
  EXPECT_EQ(nir_find_variable_with_location(b.shader, nir_var_shader_in, past_the_attributes), nullptr);
  EXPECT_NE(nir_find_variable_with_location(b.shader, nir_var_shader_out, VARYING_SLOT_POS), nullptr);
  EXPECT_NE(nir_find_variable_with_location(b.shader, nir_var_shader_out, VARYING_SLOT_VAR0), nullptr);
  // The accesses without a variable must be gone as well, not left behind in lowered form.
  EXPECT_EQ(s.count(nir_intrinsic_load_input) + s.count(nir_intrinsic_store_output), 0u);
}

TEST(io, captures_survive_lowering_and_scalarisation) {
  io_shader s(VORL_SHADER_VERTEX);
  nir_variable* var = s.declare(nir_var_shader_out, VARYING_SLOT_VAR1, glsl_vec3_type);
  var->data.explicit_xfb_buffer = var->data.explicit_offset = true;
  var->data.component = var->data.xfb_buffer = 1;
  var->data.offset = 8;
  var->data.xfb_stride = 32;
  s.b.store(var, s.b.imm_fvec({1, 2, 3}));
  // Used on two descriptions, one gathered from the variable and one from the stores. A vec3 from
  // component 1 on gives the mask 0b1110; the offset and the stride are in bytes.
  auto expect_capture = [&] {
    const nir_xfb_description& xfb = *s.shader->xfb_info;
    ASSERT_EQ(xfb.outputs.size(), 1u);
    const nir_xfb_output& output = xfb.outputs[0];
    EXPECT_EQ(std::tuple(output.buffer, output.offset, output.location, output.component_mask, xfb.buffers[1].stride),
              std::tuple(1, 8, VARYING_SLOT_VAR1, 0b1110, 32));
  };
  nir_gather_xfb_info_from_vars(s.b.shader);
  expect_capture();
  lower_io(s.b.shader);
  // Copies the capture from the variable to the store while the store is still whole.
  // Scalarisation then splits it into one store for each component, and the gathering below has to
  // join the three again.
  EXPECT_TRUE(nir_io_attach_xfb_info(s.b.shader));
  nir_lower_io_to_scalar(s.b.shader, io_modes);
  // Without this the second check could pass on the outputs gathered from the variable.
  s.shader->xfb_info->outputs.clear();
  nir_gather_xfb_info_from_io_stores(s.b.shader);
  expect_capture();
}

// Each captured variable fills whole slots from its first component on, 64-bit types from an offset rounded to 8
// bytes; a compact array counts its elements; each block of an array of blocks goes to the next buffer, and a member
// without an offset is not captured but takes its slots.
TEST(io, captures_from_variables_follow_their_layout) {
  // The defaulted comparison lets whole lists of captures be compared at once. It holds those
  // fields of an output that the layout decides.
  struct capture {
    unsigned buffer, offset, location, mask, component_offset;
    auto operator<=>(const capture&) const = default;
  };
  const glsl_type_cache_reference types;
  glsl_field_record fields[] = {{glsl_float_type, "skipped"}, {glsl_vec2_type, "kept"}};
  // The other member keeps no offset, which is what leaves it out of the capture. It still takes
  // the first slot of each block, so `kept` sits in VAR1 for the first block and in VAR3 for the
  // second.
  fields[1].offset = 4;
  const glsl_type* block = glsl_interface_type_get(fields, GLSL_INTERFACE_PACKING_STD140, false, "B");
  const glsl_type *clip_4 = glsl_array_type_get(glsl_float_type, 4), *clip_6 = glsl_array_type_get(glsl_float_type, 6);
  const glsl_type *pairs = glsl_array_type_get(glsl_vec2_type, 2), *blocks = glsl_array_type_get(block, 2);
  constexpr unsigned var0 = VARYING_SLOT_VAR0, clip = VARYING_SLOT_CLIP_DIST0;
  // In the dvec3 row, offset 4 is rounded up to 8; the first slot takes two doubles, or 16 bytes,
  // so the third goes to 8 + 16 = 24 with mask 0x3. Six compact clip distances fill one slot and
  // two components of the next, at byte 16. The pairs take a slot each but lie 8 bytes apart in
  // the buffer. A vec2 from component 2 on has mask 0xc and a component offset of 2.
  const struct {
    const glsl_type* type;
    unsigned location, component, offset;
    bool compact;
    std::vector<capture> outputs;
  } cases[] = {
      {glsl_vec3_type, var0, 0, 8, false, {{1, 8, var0, 0x7, 0}}},
      {glsl_vec2_type, var0, 2, 8, false, {{1, 8, var0, 0xc, 2}}},
      {glsl_dvec3_type, var0, 0, 4, false, {{1, 8, var0, 0xf, 0}, {1, 24, var0 + 1, 0x3, 0}}},
      {clip_4, clip, 0, 0, true, {{1, 0, clip, 0xf, 0}}},
      {clip_6, clip, 0, 0, true, {{1, 0, clip, 0xf, 0}, {1, 16, clip + 1, 0x3, 0}}},
      {pairs, var0, 0, 0, false, {{1, 0, var0, 0x3, 0}, {1, 8, var0 + 1, 0x3, 0}}},
      {blocks, var0, 0, 0, false, {{1, 4, var0 + 1, 0x3, 0}, {2, 4, var0 + 3, 0x3, 0}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.type->name);
    io_shader s(VORL_SHADER_VERTEX);
    nir_variable* var = s.declare(nir_var_shader_out, row.location, row.type);
    // The variable's own type is an array, so the block is recorded here; the rows of plain values
    // have none.
    if (glsl_type_strip_arrays(row.type) == block) var->interface_type = block;
    var->data.explicit_xfb_buffer = var->data.explicit_offset = true;
    var->data.xfb_buffer = 1;
    var->data.offset = row.offset;
    var->data.component = row.component;
    var->data.compact = row.compact;
    nir_xfb_varying_list varyings;
    nir_gather_xfb_info_from_vars(s.b.shader, &varyings);
    const nir_xfb_description& xfb = *s.shader->xfb_info;
    std::vector<capture> outputs;
    for (const nir_xfb_output& o : xfb.outputs)
      outputs.push_back({o.buffer, o.offset, o.location, o.component_mask, o.component_offset});
    EXPECT_EQ(outputs, row.outputs);
    // The list counts captured variables or block members, not outputs: the dvec3 makes two
    // outputs but one entry, and the array of blocks has one entry for `kept` in each block. The
    // counts of the buffers must add up to the same number.
    unsigned listed = 0;
    for (unsigned buffer = 0; buffer < MAX_XFB_BUFFERS; buffer++) listed += xfb.buffers[buffer].varying_count;
    EXPECT_EQ(listed, varyings.size());
    EXPECT_EQ(varyings.size(), glsl_type_strip_arrays(row.type) == block ? 2u : 1u);
  }
}

// Stores of neighbouring components of one slot that fill one run of the buffer become one output; a buffer that the
// stores no longer write keeps its stride and stream from the description before.
TEST(io, captures_from_stores_merge_and_keep_the_buffers_before) {
  io_shader s(VORL_SHADER_VERTEX);
  const nir_io_semantics semantics = {.location = VARYING_SLOT_VAR0, .num_slots = 1};
  // Offsets and strides on stores are in 32-bit words, those of the description in bytes. Two
  // components at word 4 end where word 6 begins, so the two stores form one run from byte 16 with
  // mask 0x3 | 0xc = 0xf, and the stride of 8 words becomes 32. The second store uses `io_xfb2`,
  // whose first entry stands for component 2.
  const nir_io_xfb low = {.out = {{.num_components = 2, .buffer = 0, .offset = 4}}};
  const nir_io_xfb high = {.out = {{.num_components = 2, .buffer = 0, .offset = 6}}};
  s.b.store_output(s.b.imm_fvec({1, 2}), 0, {.component = 0, .io_semantics = semantics, .io_xfb = low});
  s.b.store_output(s.b.imm_fvec({3, 4}), 0, {.component = 2, .io_semantics = semantics, .io_xfb2 = high});
  s.shader->info.xfb_stride[0] = 8;
  // Describes a buffer and a stream that the stores do not touch. After gathering, both must be
  // there beside buffer 0 and stream 0, with the varying count of buffer 3 at zero because no
  // output goes to it any more.
  nir_xfb_description before;
  before.buffers_written = bit(3);
  before.streams_written = bit(1);
  before.buffers[3].stride = 16;
  before.buffer_to_stream[3] = 1;
  s.shader->xfb_info = tree_new<nir_xfb_description>(s.b.shader, before);

  nir_gather_xfb_info_from_io_stores(s.b.shader);
  const nir_xfb_description& xfb = *s.shader->xfb_info;
  ASSERT_EQ(xfb.outputs.size(), 1u);
  EXPECT_EQ(std::tuple(xfb.outputs[0].offset, xfb.outputs[0].component_mask, xfb.outputs[0].component_offset),
            std::tuple(16, 0xf, 0));
  EXPECT_EQ(xfb.buffers_written, bit(0) | bit(3));
  EXPECT_EQ(xfb.streams_written, bit(0) | bit(1));
  EXPECT_EQ(std::tuple(xfb.buffers[0].stride, xfb.buffers[0].varying_count), std::tuple(32, 1));
  EXPECT_EQ(std::tuple(xfb.buffers[3].stride, xfb.buffers[3].varying_count, xfb.buffer_to_stream[3]),
            std::tuple(16, 0, 1));

  // Stores without captures leave the description alone.
  io_shader plain(VORL_SHADER_VERTEX);
  plain.b.store_output(plain.b.imm_float(1), 0, {.io_semantics = semantics});
  // Starts again from a fresh copy of `before`, as the description of the first shader has been
  // rewritten. Buffer 0 must not appear, although the shader does write an output.
  plain.shader->xfb_info = tree_new<nir_xfb_description>(plain.b.shader, before);
  nir_gather_xfb_info_from_io_stores(plain.b.shader);
  EXPECT_EQ(plain.shader->xfb_info->buffers_written, bit(3));
}

TEST(io, cull_distances_follow_clip_distances) {
  // The two passes differ in how they arrange the arrays, but the distances must end up in the
  // same places. With three clip distances, clip element 2 stays at component 2 of the first slot,
  // and cull element 1 becomes distance 3 + 1 = 4, the first component of the second slot.
  for (auto pass : {nir_merge_clip_cull_distance_slots, nir_combine_clip_cull_distance_arrays}) {
    io_shader s(VORL_SHADER_VERTEX);
    nir_variable* clip =
        s.declare(nir_var_shader_out, VARYING_SLOT_CLIP_DIST0, glsl_array_type_get(glsl_float_type, 3));
    nir_variable* cull =
        s.declare(nir_var_shader_out, VARYING_SLOT_CULL_DIST0, glsl_array_type_get(glsl_float_type, 2));
    clip->data.compact = cull->data.compact = true;
    s.b.store(s.element(clip, 2), s.b.imm_float(1));
    s.b.store(s.element(cull, s.b.iadd(0, 1)), s.b.imm_float(2));
    ASSERT_TRUE(nir_pass(s.b.shader, pass));
    const nir_run_result result = nir_interpret(s.b.shader);
    EXPECT_EQ(result.output_float(VARYING_SLOT_CLIP_DIST0, 2), 1);
    EXPECT_EQ(result.output_float(VARYING_SLOT_CLIP_DIST1, 0), 2);
  }
}

TEST(io, distance_slots_place_cull_distances_and_record_sizes) {
  // Written into both sizes beforehand and unlike any length in the table, so that a size the pass
  // left alone can be told from one it set, even to 0.
  constexpr unsigned untouched = 15;
  // A cull array starts at the number of clip distances: 5 gives slot 5 / 4 = 1 and component 5 %
  // 4 = 1, and 3 gives slot 0 and component 3, from where it runs on into the next slot. The
  // geometry row declares inputs alone, so its arrays move but its sizes, taken from the outputs,
  // are 0. The last row shows that recording sizes does not count as progress.
  const struct {
    const char* name;
    gl_shader_stage stage;
    nir_variable_mode mode;
    unsigned clip, cull;  // lengths; 0 for no array
    bool compact, progress;
    unsigned clip_size, cull_size;
    int cull_location = VARYING_SLOT_CLIP_DIST0;
    unsigned cull_component = 0;
  } cases[] = {
      {"cull distances pack after clip distances", VORL_SHADER_VERTEX, nir_var_shader_out, 5, 2, true, true, 5, 2,
       VARYING_SLOT_CLIP_DIST1, 1},
      {"cull distances alone start the slots", VORL_SHADER_FRAGMENT, nir_var_shader_in, 0, 3, true, true, 0, 3},
      {"a geometry shader's inputs move, its outputs give the sizes", VORL_SHADER_GEOMETRY, nir_var_shader_in, 3, 2,
       true, true, 0, 0, VARYING_SLOT_CLIP_DIST0, 3},
      {"combined clip distances are left alone", VORL_SHADER_VERTEX, nir_var_shader_out, 4, 0, false, false, untouched,
       untouched},
      {"a fragment shader without distances has none", VORL_SHADER_FRAGMENT, nir_var_shader_in, 0, 0, true, false, 0,
       0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    io_shader s(row.stage);
    s.shader->info.clip_distance_array_size = s.shader->info.cull_distance_array_size = untouched;
    auto declare = [&](int location, unsigned length) -> nir_variable* {
      if (!length) return nullptr;
      const glsl_type* type = glsl_array_type_get(glsl_float_type, length);
      // Geometry inputs have one array for each vertex of the primitive, so the distances are the
      // inner dimension and the length in the table refers to that.
      if (row.stage == VORL_SHADER_GEOMETRY) type = glsl_array_type_get(type, 3);
      nir_variable* var = s.declare(row.mode, location, type);
      var->data.compact = row.compact;
      return var;
    };
    declare(VARYING_SLOT_CLIP_DIST0, row.clip);
    nir_variable* cull = declare(VARYING_SLOT_CULL_DIST0, row.cull);
    EXPECT_EQ(nir_merge_clip_cull_distance_slots(s.b.shader), row.progress);
    EXPECT_EQ(s.shader->info.clip_distance_array_size, row.clip_size);
    EXPECT_EQ(s.shader->info.cull_distance_array_size, row.cull_size);
    if (cull) {
      EXPECT_EQ(cull->data.location, row.cull_location);
      EXPECT_EQ(cull->data.component, row.cull_component);
    }
    // Placed once, the arrays stay where they are.
    if (row.progress && !cull) EXPECT_FALSE(nir_merge_clip_cull_distance_slots(s.b.shader));
  }
}

TEST(io, combined_distances_are_read_per_vertex_at_any_index) {
  io_shader s(VORL_SHADER_GEOMETRY);
  nir_builder& b = s.b;
  auto declare = [&](int location, unsigned length) {
    nir_variable* var =
        s.declare(nir_var_shader_in, location, glsl_array_type_get(glsl_array_type_get(glsl_float_type, length), 3));
    var->data.compact = true;
    return var;
  };
  nir_variable *clip = declare(VARYING_SLOT_CLIP_DIST0, 3), *cull = declare(VARYING_SLOT_CULL_DIST0, 2);
  auto load = [&](nir_variable* var, unsigned vertex, unsigned index) {
    return b.load(b.deref_array(b.deref_array(b.deref_var(var), vertex), b.iadd(index, 0)));
  };
  // Cull element 1 follows three clip distances and becomes distance 4, component 0 of the second
  // slot, read for vertex 2. Clip element 2 stays in the first slot and is read for vertex 1. The
  // inputs below are keyed by slot, component and vertex, and nothing else is supplied, so a
  // mix-up of vertex and element cannot yield 9 and 7.
  b.store(b.deref_var(s.declare(nir_var_shader_out, VARYING_SLOT_VAR0, glsl_float_type)), load(cull, 2, 1));
  b.store(b.deref_var(s.declare(nir_var_shader_out, VARYING_SLOT_VAR1, glsl_float_type)), load(clip, 1, 2));
  ASSERT_TRUE(nir_pass(b.shader, nir_combine_clip_cull_distance_arrays));
  // The old variable may live on, but no longer as an input, or it would claim the same slot as
  // the combined one.
  EXPECT_FALSE(clip->data.mode & io_modes);
  const nir_run_result result =
      nir_interpret(b.shader, {.inputs = {{{VARYING_SLOT_CLIP_DIST1, 0, 2}, {.as_float32 = 9}},
                                          {{VARYING_SLOT_CLIP_DIST0, 2, 1}, {.as_float32 = 7}}}});
  EXPECT_EQ(result.output_float(VARYING_SLOT_VAR0), 9);
  EXPECT_EQ(result.output_float(VARYING_SLOT_VAR1), 7);

  io_shader none(VORL_SHADER_VERTEX);
  EXPECT_FALSE(nir_combine_clip_cull_distance_arrays(none.b.shader));
}

// A fragment shader interpolates combined distances at an offset or the centroid, and loads them, at constant and
// dynamic indices; the cull distances follow the clip distances in the vectors.
TEST(io, combined_distances_are_interpolated_at_any_index) {
  io_shader s;
  nir_builder& b = s.b;
  auto declare = [&](int location, unsigned length) {
    nir_variable* var = s.declare(nir_var_shader_in, location, glsl_array_type_get(glsl_float_type, length));
    var->data.compact = true;
    return var;
  };
  nir_variable *clip = declare(VARYING_SLOT_CLIP_DIST0, 3), *cull = declare(VARYING_SLOT_CULL_DIST0, 3);
  nir_def* index = s.int_input();
  s.output(b.interp_deref_at_offset(s.element(clip, index), b.imm_fvec({0.25, 0.5})));
  s.output(b.interp_deref_at_centroid(s.element(cull, 2)));
  s.output(b.load(s.element(cull, index)));
  ASSERT_TRUE(nir_pass(b.shader, nir_combine_clip_cull_distance_arrays));
  // An index known only at run time must not multiply the interpolation.
  EXPECT_EQ(s.count(nir_intrinsic_interp_deref_at_offset), 1u);
  for (nir_variable* old : {clip, cull}) EXPECT_EQ(old->data.mode, nir_var_shader_temp);

  std::map<nir_io_key, nir_const_value> distances;
  // Each distance holds its own number, so an output names the distance it was read from: clip
  // element i gives i, cull element 2 gives 3 + 2 = 5, and cull element i gives 3 + i. For i = 1
  // and 2 the last read crosses into the second slot.
  for (unsigned i = 0; i < 8; i++) distances[{VARYING_SLOT_CLIP_DIST0 + int(i / 4), i % 4}] = {.as_float32 = float(i)};
  for (unsigned i : {0, 1, 2}) {
    SCOPED_TRACE(i);
    nir_run_inputs inputs = {.inputs = distances};
    inputs.inputs[{0}] = {i};
    const nir_run_result result = nir_interpret(b.shader, inputs);
    EXPECT_EQ(result.output_float(0), float(i));
    EXPECT_EQ(result.output_float(1), 5.0f);
    EXPECT_EQ(result.output_float(2), float(3 + i));
  }
}

TEST(memory, block_access_follows_the_layout) {
  io_shader s;
  nir_builder& b = s.b;
  const glsl_field_record fields[] = {
      {glsl_bool_type, "flag"},
      {glsl_array_type_get(glsl_vec3_type, 4), "points"},
      {.type = glsl_mat2_type, .name = "m", .matrix_layout = GLSL_MATRIX_LAYOUT_ROW_MAJOR}};
  // The layout has to be in the type before the cast, since lowering turns the steps of a deref
  // into offsets by what the type says.
  const glsl_type* type = glsl_type_get_std430_type(glsl_struct_type_get(fields, "Block"), false);
  nir_deref_instr* block = b.deref_cast(b.imm_ivec({3, 0}), nir_var_mem_ssbo, type);
  b.store(b.deref_struct(block, 0), b.imm_bool(true));
  b.store(b.deref_array(b.deref_struct(block, 1), b.iadd(1, 1)), b.imm_ivec({5, 6, 7}), 0b110);
  b.store(b.deref_array(b.deref_struct(block, 2), 1), b.imm_ivec({8, 9}));
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_explicit_io, nir_var_mem_ssbo, nir_address_format_32bit_index_offset));
  // The flag is a 32-bit 1 at byte 0. The points start at 16 with a stride of 16, so the y and z
  // of element 2 are at 48 + 4 and 48 + 8, and the masked 5 is absent. The matrix starts at 16 + 4
  // x 16 = 80 in rows of 8 bytes, so column 1 is scattered over 80 + 4 and 88 + 4.
  EXPECT_EQ(nir_interpret(b.shader).ssbos.at(3), (nir_buffer_words{{0, 1}, {52, 6}, {56, 7}, {84, 8}, {92, 9}}));
}

TEST(memory, shared_variables_get_places_of_their_own) {
  io_shader s(VORL_SHADER_COMPUTE);
  nir_builder& b = s.b;
  nir_variable* flag = nir_variable_create(b.shader, nir_var_mem_shared, glsl_bool_type, "flag");
  nir_variable* array =
      nir_variable_create(b.shader, nir_var_mem_shared, glsl_array_type_get(glsl_int_type, 4), "array");
  array->data.alignment = 16;
  nir_def* index = b.iand(s.int_input(), 3);
  b.store(flag, b.ilt(index, 2));
  b.store(s.element(array, index), b.imm_int(9));
  s.output(b.deref_atomic(s.element(array, index), 2));
  s.output(b.bcsel(b.load(flag), b.load(s.element(array, index)), 0));
  // The offsets have to be assigned first: the second pass turns each variable into the place that
  // the first one gave it. The progress reported is that of the second pass.
  EXPECT_TRUE(s.run([](nir_shader* shader) {
    nir_pass(shader, nir_lower_vars_to_explicit_types, nir_var_mem_shared, glsl_type_natural_size_align);
    return nir_lower_explicit_io(shader, nir_var_mem_shared, nir_address_format_32bit_offset);
  }));
  // The flag takes bytes 0 to 3, the array is moved up to its alignment of 16, and its four ints
  // end at 32. Placed without that alignment, it would end at 20.
  EXPECT_EQ(s.shader->info.shared_size, 32u);
  EXPECT_EQ(s.count(nir_intrinsic_load_deref), 0u);
}

// Each mode's variables follow on from its storage size; the ray-tracing and node modes start at 0 every time.
TEST(memory, explicit_layouts_place_each_mode_after_what_it_holds) {
  io_shader s(VORL_SHADER_COMPUTE);
  nir_shader* shader = s.b.shader;
  shader->info.shared_size = 8;
  shader->num_uniforms = 5;
  shader->info.node_payloads_size = 100;
  auto variable = [&](nir_variable_mode mode, const glsl_type* type, unsigned alignment = 0) {
    nir_variable* var = nir_variable_create(shader, mode, type, "v");
    var->data.alignment = alignment;
    return var;
  };
  const nir_variable* placed[] = {
      variable(nir_var_mem_shared, glsl_int_type),
      variable(nir_var_mem_shared, glsl_vec4_type, 16),
      variable(nir_var_mem_shared, glsl_float_type, 64),
      variable(nir_var_ray_hit_attrib, glsl_float_type),
      variable(nir_var_ray_hit_attrib, glsl_vec4_type),
      variable(nir_var_shader_call_data, glsl_vec2_type),
      variable(nir_var_mem_node_payload, glsl_int_type),
      variable(nir_var_mem_node_payload_in, glsl_vec4_type, 32),
      variable(nir_var_mem_node_payload, glsl_vec4_type, 16),
  };
  const nir_variable_mode modes = nir_var_uniform | nir_var_mem_shared | nir_var_ray_hit_attrib |
                                  nir_var_shader_call_data | nir_var_mem_node_payload | nir_var_mem_node_payload_in;
  ASSERT_TRUE(nir_lower_vars_to_explicit_types(shader, modes, glsl_type_natural_size_align));
  // Shared memory goes on from byte 8: the int is placed there, the vec4 at 16, and the float at
  // 64, which makes the size 68. Hit attributes start at 0, and the vec4 after the float needs
  // just the alignment of its components, hence 4. Incoming and outgoing node payloads are counted
  // apart: the incoming vec4 is at 0, and the outgoing one follows the int at 16, ending at 32
  // whatever the size was before.
  const unsigned expected[] = {8, 16, 64, 0, 4, 0, 0, 0, 16};
  for (unsigned i = 0; i < std::size(placed); i++) EXPECT_EQ(placed[i]->data.driver_location, expected[i]) << i;
  EXPECT_EQ(shader->info.shared_size, 68u);
  EXPECT_EQ(shader->info.node_payloads_size, 32u) << "node payloads are laid out from 0";
  EXPECT_EQ(shader->num_uniforms, 0u) << "no uniform variables";
  // The pass also replaces the type of a variable it places, so that later steps can read the
  // layout from the type.
  EXPECT_TRUE(placed[4]->type->explicit_alignment);
}

// What an access can rely on: the start of its variable's storage, narrowed by every step that is not constant.
TEST(memory, deref_alignment_follows_each_step) {
  io_shader s(VORL_SHADER_COMPUTE);
  nir_builder& b = s.b;
  const glsl_field_record fields[] = {{.type = glsl_float_type, .name = "w", .offset = 0},
                                      {.type = glsl_float_type, .name = "x", .offset = 4}};
  // Two floats in a record aligned to 4, laid out with a stride of 12. The stride is no power of
  // two, which is what makes the run-time index cost alignment.
  const glsl_type* record = glsl_struct_type_get(fields, "R", false, 4);
  nir_variable* var = nir_variable_create(b.shader, nir_var_mem_shared, glsl_array_type_get(record, 4, 12), "records");
  var->data.driver_location = 20;
  nir_deref_instr* cast = b.deref_cast(s.int_input(), nir_var_mem_shared, record);
  nir_deref_instr* aligned_cast = b.deref_cast(s.int_input(), nir_var_mem_shared, record);
  aligned_cast->align_mul = 16;
  aligned_cast->align_offset = 4;

  struct alignment_row {
    const char* what;
    nir_deref_instr* deref;
    bool default_to_type;
    std::optional<nir_alignment> want;
  };
  // Constant steps add to the offset: element 1, field x is at 20 + 12 + 4 = 36. A run-time index
  // leaves what divides any multiple of 12, which is 4, and 24 modulo 4 is 0. The cast with an
  // alignment starts at 4 and adds 4 for the field. A plain cast promises nothing unless the
  // caller accepts the alignment of the type, which is 4 here.
  const alignment_row rows[] = {
      {"variable", b.deref_var(var), false, nir_alignment{256, 20}},
      {"constant element", b.deref_struct(s.element(var, 1), 1), false, nir_alignment{256, 36}},
      {"dynamic element", b.deref_struct(s.element(var, s.int_input()), 1), false, nir_alignment{4, 0}},
      {"cast with an alignment", b.deref_struct(aligned_cast, 1), false, nir_alignment{16, 8}},
      {"cast of a pointer", cast, false, std::nullopt},
      {"cast of a pointer, by its type", b.deref_struct(cast, 1), true, nir_alignment{4, 0}},
  };
  for (const alignment_row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::optional got = nir_deref_explicit_alignment(row.deref, row.default_to_type);
    ASSERT_EQ(got.has_value(), row.want.has_value());
    if (got) EXPECT_EQ(std::pair(got->mul, got->offset), std::pair(row.want->mul, row.want->offset));
  }
}

TEST(memory, bounded_addresses_drop_what_lies_outside) {
  io_shader s;
  nir_builder& b = s.b;
  // The address holds the base in two words, then the size and the offset: base 1000, 12 bytes,
  // starting at 4. The check is made for each component: 5 ends at 8 and 6 ends at 12, within the
  // size, while 7 would end at 16 and is dropped. In the second store the offset is 0xfffffffe,
  // and adding 3 for its last byte gives 1, which a check in 32 bits alone would let through.
  b.store(b.deref_cast(b.imm_ivec({1000, 0, 12, 4}), nir_var_mem_ssbo, glsl_ivec3_type), b.imm_ivec({5, 6, 7}));
  // An offset just below 2^32, whose last byte would wrap round to the start of the buffer.
  b.store(b.deref_cast(b.imm_ivec({1000, 0, 12, -2}), nir_var_mem_ssbo, glsl_int_type), b.imm_int(8));
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_explicit_io, nir_var_mem_ssbo, nir_address_format_64bit_bounded_global));
  EXPECT_EQ(nir_interpret(b.shader).global_memory, (nir_buffer_words{{1004, 5}, {1008, 6}}));
}

// Component c of invocation i is the scalar at i + c * (subgroup size), for reads and writes alike.
TEST(memory, subgroup_block_accesses_stride_by_the_subgroup) {
  constexpr unsigned lanes = 4, binding = 3, written = 5;
  io_shader s(VORL_SHADER_COMPUTE);
  nir_builder& b = s.b;
  const auto block = [&](unsigned offset) {
    return &b.deref_cast(b.imm_ivec({binding, int(offset)}), nir_var_mem_ssbo, glsl_uint_type)->def;
  };
  s.output(b.load_deref_block_intel(block(0), {.components = 2, .bit_size = 32}));
  // The masked-out component still takes its place in the stride. Invocation 1 writes component 0
  // at 64 + 4 x 1 = 68 and component 2 at 64 + 4 x (2 x 4 + 1) = 100.
  b.store_deref_block_intel(block(64), b.imm_ivec({written, written + 1, written + 2}), {.write_mask = 0b101});
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_explicit_io, nir_var_mem_ssbo, nir_address_format_32bit_index_offset));
  EXPECT_EQ(s.count(nir_intrinsic_load_deref_block_intel) + s.count(nir_intrinsic_store_deref_block_intel), 0u);

  nir_run_inputs input;
  // Two components for each of the four invocations make eight words. Word w holds 100 + w, so
  // invocation 1 reads 101 and 100 + 4 + 1 = 105.
  for (uint32_t word = 0; word < 2 * lanes; word++) input.ssbos[binding][word * 4] = 100 + word;
  const std::vector<nir_run_inputs> inputs(lanes, input);
  const std::vector<nir_run_result> results = nir_interpret_subgroup(b.shader, inputs, std::vector<bool>(lanes, true));
  for (unsigned lane = 0; lane < lanes; lane++) {
    SCOPED_TRACE(lane);
    ASSERT_EQ(results[lane].error, "");
    EXPECT_EQ(results[lane].output_uint(0, 0), 100 + lane);
    EXPECT_EQ(results[lane].output_uint(0, 1), 100 + lanes + lane);
    // The result lists the words this invocation wrote, without the contents it was given, so a
    // stray write would show here.
    EXPECT_EQ(results[lane].ssbos.at(binding),
              (nir_buffer_words{{64 + 4 * lane, written}, {64 + 4 * (2 * lanes + lane), written + 2}}));
  }
}

// Carries, tags and the components that addressing ignores, for each format that has them.
TEST(memory, address_arithmetic_keeps_to_each_format) {
  // The two top bits of a generic address tell its mode: 1 is shared memory, and 3, like 0, is
  // global memory, as the last row checks.
  constexpr uint64_t shared_tag = uint64_t(1) << 62, high_global_tag = uint64_t(3) << 62;
  struct row {
    const char* what;
    std::function<nir_def*(nir_builder&)> build;
    std::vector<uint64_t> expected;
  };
  const row rows[] = {
      {"2x32 carry",
       [](nir_builder& b) {
         // The words are low and high: 0x1fffffffc + 8 = 0x200000004. The low word wraps to 4 and
         // must carry into the high one.
         return nir_build_addr_iadd_imm(b, b.imm_ivec({0xfffffffc, 1}), nir_address_format_2x32bit_global,
                                        nir_var_mem_global, 8);
       },
       {4, 2}},
      {"generic shared, no carry",
       [](nir_builder& b) {
         // Shared memory is addressed by the low word, so the sum wraps there; the 5 above it and
         // the tag stay as they are.
         return nir_build_addr_iadd_imm(b, b.imm_int(shared_tag | 0x5fffffffc, 64), nir_address_format_62bit_generic,
                                        nir_var_mem_shared, 8);
       },
       {shared_tag | 0x500000004}},
      {"generic global, carry",
       [](nir_builder& b) {
         // The same number without a tag is a global address, where the sum has to carry: 5
         // becomes 6.
         return nir_build_addr_iadd_imm(b, b.imm_int(0x5fffffffc, 64), nir_address_format_62bit_generic,
                                        nir_var_mem_global, 8);
       },
       {0x600000004}},
      {"packed index and offset",
       [](nir_builder& b) {
         // The high word is the buffer index and the low word the offset. A carry would turn index
         // 5 into 6 and reach another buffer.
         nir_def* address = nir_build_addr_iadd_imm(b, b.imm_int(0x5fffffffc, 64),
                                                    nir_address_format_32bit_index_offset_pack64, nir_var_mem_ssbo, 8);
         return b.vec({addr_to_index(b, address, nir_address_format_32bit_index_offset_pack64),
                       addr_to_offset(b, address, nir_address_format_32bit_index_offset_pack64)});
       },
       {5, 4}},
      {"offset word only",
       [](nir_builder& b) {
         // The base in the first two words and the size of 100 stay untouched; only the last word
         // grows, wrapping from 0xfffffffc to 4.
         nir_def* address = nir_build_addr_iadd_imm(b, b.imm_ivec({0xfffffff0, 7, 100, 0xfffffffc}),
                                                    nir_address_format_64bit_bounded_global, nir_var_mem_ssbo, 8);
         return address;
       },
       {0xfffffff0, 7, 100, 4}},
      {"equality ignores z",
       [](nir_builder& b) {
         // The third word takes no part in addressing, so 3 against 9 still means the same
         // address, while a differing offset in the fourth does not.
         const nir_address_format format = nir_address_format_64bit_global_32bit_offset;
         nir_def *x = b.imm_ivec({1, 2, 3, 4}), *same = b.imm_ivec({1, 2, 9, 4}), *other = b.imm_ivec({1, 2, 3, 5});
         return b.vec(
             {b.b2i32(nir_build_addr_ieq(b, x, same, format)), b.b2i32(nir_build_addr_ieq(b, x, other, format))});
       },
       {1, 0}},
      {"index formats have no flat address",
       [](nir_builder& b) { return addr_to_global(b, b.imm_ivec({3, 8}), nir_address_format_32bit_index_offset); },
       {3, 8}},
      {"flat difference",
       [](nir_builder& b) {
         // Base and offset are joined before subtracting: 0x100000000 + 8 - 0xfffffffc = 12.
         // Subtracting word by word would lose the borrow.
         return b.u2u32(nir_build_addr_isub(b, b.imm_ivec({0, 1, 0, 8}), b.imm_ivec({0xfffffffc, 0, 0, 0}),
                                            nir_address_format_64bit_global_32bit_offset));
       },
       {12}},
      {"mode tags",
       [](nir_builder& b) {
         // The address with tag 3 passes as global and fails as shared; the one with tag 1 passes
         // as shared and fails as temporary.
         nir_def *shared = b.imm_int(shared_tag | 0x12345678, 64), *high = b.imm_int(high_global_tag | 1, 64);
         return b.vec({b.b2i32(build_runtime_addr_mode_check(b, shared, nir_var_mem_shared)),
                       b.b2i32(build_runtime_addr_mode_check(b, high, nir_var_mem_shared)),
                       b.b2i32(build_runtime_addr_mode_check(b, high, nir_var_mem_global)),
                       b.b2i32(build_runtime_addr_mode_check(b, shared, nir_var_function_temp))});
       },
       {1, 0, 1, 0}},
  };
  for (const row& row : rows) {
    nir_test_shader s;
    s.output(row.build(s.b));
    const nir_run_result result = nir_interpret(s.b.shader);
    // Checked before the outputs, because `at` would throw on a run that stopped early, without
    // saying which row it was.
    ASSERT_EQ(result.error, "") << row.what;
    for (unsigned i = 0; i < row.expected.size(); i++)
      EXPECT_EQ(result.outputs.at({0, i}), row.expected[i]) << row.what;
  }
  // Index 0 with offset 0 is a real place in the first buffer, so this format needs something
  // other than zeros for null. The generic format can use plain 0.
  EXPECT_EQ(nir_address_format_null_value(nir_address_format_32bit_index_offset)[1].as_uint64, UINT32_MAX);
  EXPECT_EQ(nir_address_format_null_value(nir_address_format_62bit_generic)[0].as_uint64, 0u);
}

// Counters sharing a binding share its buffer, placed after the shader's own; each binding reads its offset from one
// state uniform of its own.
TEST(memory, counters_of_a_binding_share_its_buffer_and_offset) {
  io_shader s;
  nir_builder& b = s.b;
  s.shader->info.num_ssbos = 1;
  s.shader->info.num_abos = 2;
  // Three variables on two bindings, with binding 1 left free, so the buffers made must follow the
  // bindings and not the variables.
  for (const auto& [name, binding] : {std::pair{"a", 0}, {"b", 0}, {"c", 2}})
    nir_variable_create(b.shader, nir_var_uniform, glsl_atomic_uint_type, name)->data.binding = binding;
  s.output(b.atomic_counter_inc(4, {.base = 2}));
  s.output(b.atomic_counter_read(4, {.base = 2}));
  s.output(b.atomic_counter_post_dec(0, {.base = 0, .range_base = 8}));
  // Asks for the offset uniforms. The test of uniforms and counters further down passes 0 instead
  // and expects its counter at the plain offset.
  constexpr int16_t offset_state = 5;
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_atomic_counters_to_ssbo, offset_state));

  std::map<std::string, int> buffers, offsets;
  for (const nir_variable& var : s.shader->variables) {
    EXPECT_FALSE(glsl_type_strip_arrays(var.type)->is_atomic_uint()) << var.name;
    if (var.data.mode == nir_var_mem_ssbo) buffers[var.name] = var.data.binding;
    if (var.data.mode == nir_var_uniform && std::string_view(var.name) == "offset") offsets[var.name]++;
  }
  // The shader has one buffer of its own, so binding n becomes n + 1. The free binding is not
  // closed up, which makes the count 4, one past the highest buffer in use.
  EXPECT_EQ(buffers, (std::map<std::string, int>{{"counter0", 1}, {"counter2", 3}}));
  EXPECT_EQ(offsets["offset"], 2);
  EXPECT_EQ(s.shader->info.num_ssbos, 4);
  EXPECT_EQ(s.shader->info.num_abos, 0);

  // The uniform adds 100 to each address. Counter binding 2 reads buffer 3 at 100 + 4: the
  // increment returns the old 7 and the read after it sees 8. Binding 0 reads buffer 1 at 100 + 0
  // + 8, where the range base adds to the offset; the post-decrement returns 5 and leaves 4.
  const nir_run_result result =
      nir_interpret(b.shader, {.uniforms = {{"offset", {{100}}}}, .ssbos = {{3, {{104, 7}}}, {1, {{108, 5}}}}});
  for (unsigned i = 0; i < 3; i++) EXPECT_EQ(result.output_uint(i), (std::array{7u, 8u, 5u}[i])) << i;
  EXPECT_EQ(result.ssbos.at(1).at(108), 4u);
}

// Default-block loads become loads of buffer 0 in bytes (vec4 slots or dwords), aligned as much as their offset says.
TEST(memory, uniform_loads_keep_their_alignment_in_buffer_zero) {
  // A constant offset is known completely, so the alignment offset is the byte address itself: (2
  // + 1) x 16 = 48 for slots and (2 + 1) x 4 = 12 for words. With a run-time offset no more is
  // known than the size of the unit loaded.
  const struct {
    const char* name;
    bool dword_packed, is_constant;
    unsigned bit_size, align_mul, align_offset, range_base;
  } cases[] = {
      {"a constant slot", false, true, 32, NIR_ALIGN_MUL_MAX, 2 * 16 + 16, 16},
      {"a constant dword", true, true, 32, NIR_ALIGN_MUL_MAX, 2 * 4 + 4, 4},
      {"a run-time slot", false, false, 32, 16, 0, 16},
      {"a run-time double dword", true, false, 64, 8, 0, 4},
  };
  for (const auto& [name, dword_packed, is_constant, bit_size, align_mul, align_offset, range_base] : cases) {
    SCOPED_TRACE(name);
    io_shader s;
    nir_builder& b = s.b;
    nir_def* offset = is_constant ? b.imm_int(2) : b.iand(s.int_input(), 2);
    s.output(b.u2u32(b.load_uniform(offset, {.bit_size = bit_size, .base = 1, .range = 3})));
    ASSERT_TRUE(nir_pass(b.shader, nir_lower_uniforms_to_ubo, dword_packed, false));
    for (const nir_intrinsic_instr& load : b.impl->each<nir_intrinsic_instr>()) {
      if (load.intrinsic != nir_intrinsic_load_ubo) continue;
      EXPECT_EQ(load.align_mul(), align_mul);
      EXPECT_EQ(load.align_offset(), align_offset);
      EXPECT_EQ(load.range_base(), range_base);
      // The base is one unit, so `range_base` is also the size of a unit in bytes and serves as
      // such here and in the address of the value 9 below: a range of 3 units, and offset 2 plus
      // base 1.
      EXPECT_EQ(load.range(), 3 * range_base);
      if (is_constant) EXPECT_EQ(load.src[1].ssa->const_uint(), align_offset);
    }
    const nir_run_result result =
        nir_interpret(b.shader, {.inputs = {{{0}, {2}}}, .ubos = {{0, {{2 * range_base + range_base, 9}}}}});
    EXPECT_EQ(result.output_uint(0), 9u);
  }

  io_shader s;
  s.output(s.b.load_uniform(s.b.imm_int(2), {.base = 1}));
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_uniforms_to_ubo, false, true));
  ASSERT_EQ(s.count(nir_intrinsic_load_ubo_vec4), 1u);
  // This form addresses whole slots, so the base stays 1 and is not turned into 16 bytes.
  for (const nir_intrinsic_instr& load : s.b.impl->each<nir_intrinsic_instr>())
    if (load.intrinsic == nir_intrinsic_load_ubo_vec4) EXPECT_EQ(load.base(), 1u);
}

// The shader's own blocks move up one binding, and an array of blocks one location, while buffer 0 is declared as the
// default block: vec4 slots in an std430 block "__ubo0_interface". A run that finds nothing to lower changes nothing
// but the flag that says the first buffer is the default block; a shader without uniforms declares no such block.
// Every run that lowers something counts one more buffer.
TEST(memory, the_default_block_takes_buffer_zero) {
  const struct {
    const char* name;
    unsigned uniforms;
    bool loads_uniform, loads_block, lowers;
  } cases[] = {
      {"uniforms and blocks", 3, true, true, true},
      {"blocks alone", 0, false, true, true},
      {"nothing read", 3, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io_shader s;
    const glsl_field_record member = {glsl_vec4_type, "v"};
    const glsl_type* block = glsl_interface_type_get({&member, 1}, GLSL_INTERFACE_PACKING_STD140, false, "B");
    s.shader->num_uniforms = c.uniforms;
    s.shader->info.num_ubos = 3;
    nir_variable* single = nir_variable_create(s.b.shader, nir_var_mem_ubo, block, "single");
    single->interface_type = block;
    single->data.location = 4;
    // Stands for a location that has not been assigned. Shifting it with the others would wrap it
    // to 0 and make it look assigned.
    single->data.driver_location = ~0u;
    nir_variable* array = nir_variable_create(s.b.shader, nir_var_mem_ubo, glsl_array_type_get(block, 2), "array");
    array->interface_type = block;
    array->data.binding = 1;
    array->data.location = 7;
    array->data.driver_location = 2;
    if (c.loads_uniform) s.output(s.b.load_uniform(s.b.imm_int(1)));
    if (c.loads_block) s.output(s.b.load_ubo(1, 4));

    EXPECT_EQ(nir_pass(s.b.shader, nir_lower_uniforms_to_ubo, false, false), c.lowers);
    EXPECT_TRUE(s.shader->info.first_ubo_is_default_ubo);
    // One if the run lowers something, otherwise zero. With a shift of 1 the single block goes
    // from binding 0 to 1 but keeps its location, while the array goes from binding 1 to 2, from
    // location 7 to 8 and from driver location 2 to 3.
    const int shift = c.lowers;
    EXPECT_EQ(s.shader->info.num_ubos, 3 + shift);
    EXPECT_EQ(single->data.binding, shift);
    EXPECT_EQ(single->data.location, 4);
    EXPECT_EQ(single->data.driver_location, ~0u);
    EXPECT_EQ(array->data.binding, 1 + shift);
    EXPECT_EQ(array->data.location, 7 + shift);
    EXPECT_EQ(array->data.driver_location, 2u + shift);
    // A later run that lowers something counts the default block again, and leaves the bindings.
    s.output(s.b.load_uniform(s.b.imm_int(2)));
    // The flag set by the first run tells this one that buffer 0 is already the default block.
    // Shifting the bindings a second time would part the blocks from the loads that refer to them.
    // For the row with nothing read, this is the first run that counts a buffer.
    EXPECT_TRUE(nir_pass(s.b.shader, nir_lower_uniforms_to_ubo, false, false));
    EXPECT_EQ(s.shader->info.num_ubos, 4 + shift);
    EXPECT_EQ(array->data.binding, 1 + shift);

    const nir_variable* default_block = nullptr;
    for (const nir_variable& var : s.shader->variables_of(nir_var_mem_ubo))
      if (std::string_view(var.name) == "uniform_0") default_block = &var;
    ASSERT_EQ(default_block != nullptr, c.uniforms != 0);
    if (!default_block) continue;
    EXPECT_EQ(default_block->data.binding, 0);
    EXPECT_TRUE(default_block->data.explicit_binding);
    // One vec4 for each uniform slot, 16 bytes apart, which agrees with the byte offsets that the
    // lowered loads use.
    const glsl_type* slots = glsl_array_type_get(glsl_vec4_type, c.uniforms, 16);
    EXPECT_EQ(default_block->type, slots);
    const glsl_type* interface = default_block->interface_type;
    ASSERT_TRUE(interface);
    EXPECT_STREQ(interface->name, "__ubo0_interface");
    EXPECT_EQ(interface->interface_packing, GLSL_INTERFACE_PACKING_STD430);
    ASSERT_EQ(interface->fields().size(), 1u);
    EXPECT_STREQ(interface->fields()[0].name, "data");
    EXPECT_EQ(interface->fields()[0].type, slots);
  }
}

TEST(memory, uniforms_and_counters_move_into_buffers) {
  io_shader s;
  nir_builder& b = s.b;
  s.shader->info.num_ubos = s.shader->info.num_ssbos = s.shader->num_uniforms = 2;
  nir_variable_create(b.shader, nir_var_uniform, glsl_atomic_uint_type, "counter")->data.binding = 1;
  s.output(b.load_uniform(b.iadd(1, 1), {.base = 1}));
  s.output(b.load_ubo(0, 4));
  s.output(b.atomic_counter_pre_dec(4, {.base = 1, .range_base = 8}));
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_uniforms_to_ubo, false, false));
  // Gives the second run something to lower after the blocks have moved. The load of the shader's
  // own block, now in buffer 1, must not be moved on to buffer 2.
  s.output(b.load_uniform(0));
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_uniforms_to_ubo, false, false));
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_atomic_counters_to_ssbo, 0));

  // The uniform is slot 2 + 1 = 3 of buffer 0, at byte 48. Block 0 has become buffer 1. Counter
  // binding 1 comes after two buffers of the shader, hence buffer 3, at byte 4 + 8 = 12; the
  // pre-decrement returns the new value, 33. The outputs are thus 11, 22 and 33.
  const nir_run_result result =
      nir_interpret(b.shader, {.ubos = {{0, {{48, 11}}}, {1, {{4, 22}}}}, .ssbos = {{3, {{12, 34}}}}});
  for (unsigned i = 0; i < 3; i++) EXPECT_EQ(result.output_uint(i), 11 * (i + 1));
  EXPECT_EQ(s.shader->info.num_ubos, 4);  // each of the two runs counted the default block
  EXPECT_EQ(s.shader->info.num_ssbos, 4);
}

TEST(system_values, invocation_ids_follow_from_indices) {
  io_shader s(VORL_SHADER_COMPUTE);
  s.shader->info.workgroup_size = {4, 3, 2};
  s.output(s.b.load(s.declare(nir_var_system_value, SYSTEM_VALUE_GLOBAL_INVOCATION_ID, glsl_uvec3_type)));
  const nir_lower_compute_system_values_options options = {.local_invocation_id_from_index = true,
                                                           .workgroup_id_from_index = true};
  // The first pass turns the variable into an intrinsic, and the second rewrites the intrinsic, so
  // they cannot change places.
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_system_values));
  ASSERT_TRUE(nir_pass(s.b.shader, nir_lower_compute_system_values, &options));
  EXPECT_TRUE(s.shader->variables.empty());

  // Invocation (1, 2, 1) of group (4, 1, 2).
  const nir_run_result result =
      nir_interpret(s.b.shader, {.system_values = {{nir_intrinsic_load_local_invocation_index, {{21}}},
                                                   {nir_intrinsic_load_workgroup_index, {{29}}},
                                                   {nir_intrinsic_load_num_workgroups, {{5}, {2}, {3}}}}});
  const unsigned expected[] = {17, 5, 5};
  for (unsigned i = 0; i < 3; i++) EXPECT_EQ(result.output_uint(0, i), expected[i]);
}

// Elements of arrays of system values: the tessellation levels come as one vector, the view indices one by one.
TEST(system_values, arrays_are_read_element_by_element) {
  io_shader s(VORL_SHADER_TESS_EVAL);
  nir_builder& b = s.b;
  nir_variable* outer =
      s.declare(nir_var_system_value, SYSTEM_VALUE_TESS_LEVEL_OUTER, glsl_array_type_get(glsl_float_type, 4));
  nir_variable* inner =
      s.declare(nir_var_system_value, SYSTEM_VALUE_TESS_LEVEL_INNER, glsl_array_type_get(glsl_float_type, 2));
  s.output(b.load(s.element(outer, 2)), nir_type_float);
  s.output(b.load(s.element(outer, b.iadd(1, 2))), nir_type_float);
  s.output(b.load(s.element(inner, b.iadd(1, 0))), nir_type_float);
  // Past the end of the four levels. The shader has to stay valid and the read still counts as a
  // load below, but its value is not compared.
  s.output(b.load(s.element(outer, 5)), nir_type_float);
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_system_values));
  EXPECT_TRUE(s.shader->variables.empty());
  // The values are small integers although the type is float; the bits pass through unchanged, so
  // they can be compared as integers.
  const nir_run_result result =
      nir_interpret(b.shader, {.system_values = {{nir_intrinsic_load_tess_level_outer, {{1}, {2}, {3}, {4}}},
                                                 {nir_intrinsic_load_tess_level_inner, {{5}, {6}}}}});
  for (unsigned i = 0; i < 3; i++) EXPECT_EQ(result.output_uint(i), (std::array{3u, 4u, 6u}[i])) << i;
  EXPECT_EQ(s.count(nir_intrinsic_load_tess_level_outer), 3u);

  io_shader mesh(VORL_SHADER_MESH);
  nir_variable* views =
      mesh.declare(nir_var_system_value, SYSTEM_VALUE_MESH_VIEW_INDICES, glsl_array_type_get(glsl_uint_type, 4));
  mesh.output(mesh.b.load(mesh.element(views, mesh.b.iadd(1, 2))));
  ASSERT_TRUE(nir_pass(mesh.b.shader, nir_lower_system_values));
  EXPECT_EQ(nir_validation_errors(mesh.b.shader), "");
  // Stands in for the driver: the result is 10 plus the element, taken from source and base
  // together, so element 1 + 2 = 3 gives 13. Returning false leaves an instruction to the
  // interpreter.
  auto view_of = [](const nir_instr& instr, nir_run_inputs::value_reader read, nir_const_value* result) {
    auto* load = instr.as<nir_intrinsic_instr>();
    if (!load || load->intrinsic != nir_intrinsic_load_mesh_view_indices) return false;
    result[0].as_uint32 = 10 + read(load->src[0].ssa)[0].as_uint32 + load->base();
    return true;
  };
  EXPECT_EQ(nir_interpret(mesh.b.shader, {.intercept = view_of}).output_uint(0), 13u);
}

// A column of a matrix system value, or an element of an array of vectors, is its own load, chosen by the index.
TEST(system_values, columns_and_elements_are_loads_of_their_own) {
  io_shader s(VORL_SHADER_CLOSEST_HIT);
  nir_builder& b = s.b;
  nir_variable* to_world =
      s.declare(nir_var_system_value, SYSTEM_VALUE_RAY_OBJECT_TO_WORLD, glsl_simple_type_get(GLSL_TYPE_FLOAT, 3, 4));
  nir_variable* corners = s.declare(nir_var_system_value, SYSTEM_VALUE_RAY_TRIANGLE_VERTEX_POSITIONS,
                                    glsl_array_type_get(glsl_vec3_type, 3));
  nir_variable* invocation = s.declare(nir_var_system_value, SYSTEM_VALUE_LOCAL_INVOCATION_ID, glsl_uvec3_type);
  // Keeps the stores, because each output gets a slot of its own, and the slot is read back from
  // the store when the results are compared.
  const nir_intrinsic_instr* stores[] = {s.output(b.load(s.element(to_world, 2)), nir_type_float),
                                         s.output(b.load(s.element(to_world, b.iadd(1, 2))), nir_type_float),
                                         s.output(b.load(s.element(corners, b.iadd(1, 0))), nir_type_float),
                                         s.output(b.load(s.element(invocation, b.iadd(1, 1))))};
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_system_values));
  EXPECT_EQ(nir_validation_errors(b.shader), "");

  // Component k of column c reads 10 c + k.
  auto column_of = [](const nir_instr& instr, nir_run_inputs::value_reader, nir_const_value* result) {
    auto* load = instr.as<nir_intrinsic_instr>();
    if (!load || (load->intrinsic != nir_intrinsic_load_ray_object_to_world &&
                  load->intrinsic != nir_intrinsic_load_ray_triangle_vertex_positions))
      return false;
    for (unsigned k = 0; k < load->def.num_components; k++) result[k].as_uint32 = 10 * load->column() + k;
    return true;
  };
  const nir_run_result result = nir_interpret(
      b.shader, {.system_values = {{nir_intrinsic_load_local_invocation_id, {{4}, {5}, {6}}}}, .intercept = column_of});
  auto slot = [&](unsigned i) { return stores[i]->io_semantics().location; };
  const unsigned columns[] = {2, 3, 1};
  for (unsigned i = 0; i < std::size(columns); i++)
    for (unsigned k = 0; k < 3; k++) EXPECT_EQ(result.output_uint(slot(i), k), 10 * columns[i] + k) << i << " " << k;
  // The last output is a component of a vector, not a column: element 1 + 1 = 2 of the id (4, 5,
  // 6).
  EXPECT_EQ(result.output_uint(slot(3)), 6u);
}

TEST(system_values, reads_follow_the_options) {
  io_shader s(VORL_SHADER_FRAGMENT);
  nir_builder& b = s.b;
  s.options.lower_helper_invocation = false;
  nir_variable* is_extra = s.declare(nir_var_system_value, SYSTEM_VALUE_HELPER_INVOCATION, glsl_bool_type);
  // An invocation can become a helper while the shader runs. The volatile read has to ask for the
  // state at this point, while the plain one may use the value from the start, so they become two
  // different intrinsics.
  s.output(b.b2i32(b.load(b.deref_var(is_extra), ACCESS_VOLATILE)));
  s.output(b.b2i32(b.load(b.deref_var(is_extra))));
  // The driver supplies the size in 32 bits, so the pass has to load it that way and widen the
  // result; the output must still be 8 for y.
  s.output(b.u2u32(b.load_workgroup_size({.bit_size = 64})));
  ASSERT_TRUE(nir_pass(b.shader, nir_lower_system_values));
  EXPECT_EQ(s.count(nir_intrinsic_is_helper_invocation), 1u);
  EXPECT_EQ(s.count(nir_intrinsic_load_helper_invocation), 1u);
  for (const nir_intrinsic_instr& load : s.b.impl->each<nir_intrinsic_instr>())
    if (load.intrinsic == nir_intrinsic_load_workgroup_size) EXPECT_EQ(load.def.bit_size, 32u);
  const nir_run_result result =
      nir_interpret(b.shader, {.system_values = {{nir_intrinsic_load_workgroup_size, {{7}, {8}, {9}}}}});
  EXPECT_EQ(result.output_uint(2, 1), 8u);

  io_shader unused(VORL_SHADER_VERTEX);
  unused.declare(nir_var_system_value, SYSTEM_VALUE_VERTEX_ID, glsl_int_type);
  // A variable that is declared but not read is removed, though that alone is not reported as
  // progress.
  EXPECT_FALSE(nir_lower_system_values(unused.b.shader));
  EXPECT_TRUE(unused.shader->variables.empty());

  // A rewrite of an intrinsic alone, in a shader without system-value variables, still clears away unused derefs.
  io_shader intrinsics(VORL_SHADER_VERTEX);
  intrinsics.options.lower_vertex_id = true;
  intrinsics.b.deref_var(nir_local_variable_create(intrinsics.b.impl, glsl_int_type, "unread"));
  intrinsics.output(intrinsics.b.load_vertex_id());
  ASSERT_TRUE(nir_pass(intrinsics.b.shader, nir_lower_system_values));
  EXPECT_EQ(intrinsics.count<nir_deref_instr>(), 0u);
}

TEST(system_values, compute_values_follow_from_what_the_driver_has) {
  using options = nir_lower_compute_system_values_options;
  using given = std::map<nir_intrinsic_op, std::vector<nir_const_value>>;
  // With a group size of 8 x 4 x 2, these give the global id (1 x 8 + 5, 2 x 4 + 1, 3 x 2 + 0) =
  // (13, 9, 6) and the global size (3 x 8, 2 x 4, 1 x 2) = (24, 8, 2). Adding the base group makes
  // x (1 + 1) x 8 + 5 = 21.
  const given ids = {{nir_intrinsic_load_workgroup_id, {{1}, {2}, {3}}},
                     {nir_intrinsic_load_local_invocation_id, {{5}, {1}, {0}}},
                     {nir_intrinsic_load_base_workgroup_id, {{1}, {0}, {0}}},
                     {nir_intrinsic_load_num_workgroups, {{3}, {2}, {1}}}};
  // Each row loads one value and supplies just what the lowering may start from. An empty
  // `lowering` passes no options at all, which is not the same as default options: base ids then
  // stay as given. A 0 in `num_workgroups` is a count not known in advance. Rows with a size given
  // at dispatch set the static size to zeros, so the right answer has to come from the loaded
  // size. The index from id (3, 2, 1) is 3 + 8 x 2 + 32 x 1 = 51.
  const struct {
    const char* name;
    std::optional<options> lowering;
    nir_intrinsic_op load;
    given values;
    std::vector<uint32_t> want;
    std::array<uint16_t, 3> size = {8, 4, 2};
    bool variable_size = false, loads_global_id = false, quads = false;
  } cases[] = {
      {"base ids read zero", options{}, nir_intrinsic_load_base_workgroup_id, ids, {0, 0, 0}},
      {"base ids stay without options", {}, nir_intrinsic_load_base_workgroup_id, ids, {1, 0, 0}},
      {"the global size is the group size times the count", options{}, nir_intrinsic_load_global_size, ids, {24, 8, 2}},
      {"the global id", options{}, nir_intrinsic_load_global_invocation_id, ids, {13, 9, 6}},
      {"the global id from a base group",
       options{.has_base_workgroup_id = true},
       nir_intrinsic_load_global_invocation_id,
       ids,
       {21, 9, 6},
       {8, 4, 2},
       false,
       true},
      {"the global index", options{}, nir_intrinsic_load_global_invocation_index, ids, {13 + 24 * (9 + 6 * 8)}},
      {"dimensions of size 1 have id 0",
       {},
       nir_intrinsic_load_local_invocation_id,
       {{nir_intrinsic_load_local_invocation_id, {{5}, {7}, {9}}}},
       {5, 0, 0},
       {8, 1, 1}},
      {"a one-dimensional id is its index",
       options{.local_invocation_id_from_index = true},
       nir_intrinsic_load_local_invocation_id,
       {{nir_intrinsic_load_local_invocation_index, {{6}}}},
       {0, 6, 0},
       {1, 8, 1}},
      {"an id from its index",
       options{.local_invocation_id_from_index = true},
       nir_intrinsic_load_local_invocation_id,
       {{nir_intrinsic_load_local_invocation_index, {{21}}}},
       {1, 2, 1},
       {4, 3, 2}},
      {"an id from its index in a group sized at dispatch",
       options{.local_invocation_id_from_index = true},
       nir_intrinsic_load_local_invocation_id,
       {{nir_intrinsic_load_local_invocation_index, {{21}}}, {nir_intrinsic_load_workgroup_size, {{4}, {3}, {2}}}},
       {1, 2, 1},
       {},
       true},
      {"an index from its id",
       options{.local_invocation_index_from_id = true},
       nir_intrinsic_load_local_invocation_index,
       {{nir_intrinsic_load_local_invocation_id, {{3}, {2}, {1}}}},
       {51}},
      {"counts known in advance",
       options{.num_workgroups = {0, 7, 0}},
       nir_intrinsic_load_num_workgroups,
       {{nir_intrinsic_load_num_workgroups, {{5}, {2}, {3}}}},
       {5, 7, 3}},
      {"the index of the shader in its graph", {}, nir_intrinsic_load_shader_index, {}, {5}},
      {"a workgroup id in a row of groups",
       options{.workgroup_id_from_index = true, .num_workgroups = {0, 1, 1}},
       nir_intrinsic_load_workgroup_id,
       {{nir_intrinsic_load_workgroup_index, {{29}}}},
       {29, 0, 0}},
      {"a workgroup id tested for a row at run time",
       options{.workgroup_id_from_index = true, .shortcut_1d_workgroup_id = true},
       nir_intrinsic_load_workgroup_id,
       {{nir_intrinsic_load_workgroup_index, {{29}}}, {nir_intrinsic_load_num_workgroups, {{40}, {1}, {1}}}},
       {29, 0, 0}},
      {"a workgroup id of a grid tested for a row",
       options{.workgroup_id_from_index = true, .shortcut_1d_workgroup_id = true},
       nir_intrinsic_load_workgroup_id,
       {{nir_intrinsic_load_workgroup_index, {{29}}}, {nir_intrinsic_load_num_workgroups, {{5}, {2}, {3}}}},
       {4, 1, 2}},
      // Invocation 22 is the third of the quad at (6, 2).
      {"quads of a width of a power of two",
       options{.shuffle_local_ids_for_quad_derivatives = true},
       nir_intrinsic_load_local_invocation_id,
       {{nir_intrinsic_load_local_invocation_id, {{2}, {3}, {1}}}},
       {6, 2, 1},
       {8, 4, 2},
       false,
       false,
       true},
      {"quads of another width",
       options{.shuffle_local_ids_for_quad_derivatives = true},
       nir_intrinsic_load_local_invocation_id,
       {{nir_intrinsic_load_local_invocation_id, {{5}, {2}, {0}}}},
       {3, 3, 0},
       {6, 4, 2},
       false,
       false,
       true},
      {"quads of a width given at dispatch",
       options{.shuffle_local_ids_for_quad_derivatives = true},
       nir_intrinsic_load_local_invocation_id,
       {{nir_intrinsic_load_local_invocation_id, {{5}, {2}, {0}}},
        {nir_intrinsic_load_workgroup_size, {{6}, {4}, {2}}}},
       {3, 3, 0},
       {},
       true,
       false,
       true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    io_shader s(VORL_SHADER_COMPUTE);
    s.shader->info.workgroup_size = row.size;
    s.shader->info.workgroup_size_variable = row.variable_size;
    s.shader->info.shader_index = 5;
    // The ids of the quad rows agree with numbering the group quad by quad and then placing that
    // number row by row. In a width of 6, (5, 2) has 12 invocations in the two rows above, 8 in
    // the quads to its left and 1 before it in its own quad: number 21 = 3 x 6 + 3, which is (3,
    // 3).
    s.shader->info.derivative_group = row.quads ? DERIVATIVE_GROUP_QUADS : DERIVATIVE_GROUP_NONE;
    s.options.has_global_invocation_id_intrinsic = row.loads_global_id;
    const unsigned components = row.want.size();
    s.output(&s.b.intrinsic(row.load, {}, {.components = components, .bit_size = 32})->def);
    // Called without a check of its result, because some rows expect no change. The values read
    // below decide.
    nir_lower_compute_system_values(s.b.shader, row.lowering ? &*row.lowering : nullptr);
    EXPECT_EQ(nir_validation_errors(s.b.shader), "");
    const nir_run_result result = nir_interpret(s.b.shader, {.system_values = row.values});
    for (unsigned i = 0; i < components; i++) EXPECT_EQ(result.output_uint(0, i), row.want[i]) << i;
    // The ids now put four consecutive invocations in one quad, so the shader has to ask for
    // linear derivatives from here on.
    if (row.quads) EXPECT_EQ(s.shader->info.derivative_group, DERIVATIVE_GROUP_LINEAR);
  }
}

}  // namespace
}  // namespace brelind
