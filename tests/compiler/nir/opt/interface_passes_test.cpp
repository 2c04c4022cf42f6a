// The passes that work on a shader's variables, uniforms and varyings.

#include <gtest/gtest.h>

#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/io/io_passes.h"
#include "compiler/nir/lower/io/io_to_scalar.h"
#include "compiler/nir/lower/sort_variables.h"
#include "compiler/nir/lower/variables/sysvals_to_varyings.h"
#include "compiler/nir/opt/io/output_stores_to_end.h"
#include "compiler/nir/opt/io/propagate_outputs.h"
#include "compiler/nir/opt/io/vectorize_io.h"
#include "compiler/nir/opt/memory/access_flags.h"
#include "compiler/nir/opt/memory/inline_uniforms.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/nir/opt/variables/find_array_copies.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// The random shaders check that removal never changes results; the hand-built shader then checks
// exactly which variables and stores go.
TEST(dead_variables, written_temporaries_go_with_their_stores) {
  // With ssa off and aggregates on, the random shaders keep values in variables, arrays among
  // them, which gives the pass something to remove.
  EXPECT_TRUE(
      nir_pass_keeps_random_results([](nir_shader* shader) { return nir_remove_dead_variables(shader, nir_var_all); },
                                    {.statements = 3, .ssa = false, .aggregates = true}));

  nir_test_shader t;
  nir_builder& b = t.b;
  auto variable = [&](nir_variable_mode mode) {
    return nir_variable_create(b.shader, mode, glsl_array_type_get(glsl_int_type, 2), "v");
  };
  nir_variable *written = variable(nir_var_shader_temp), *output = variable(nir_var_shader_out),
               *spared = variable(nir_var_uniform);
  // Neither variable is read. The temporary's store can go because nothing sees it, while the
  // output's store is visible outside the shader.
  for (nir_variable* var : {written, output}) b.store(b.deref_array(b.deref_var(var), 1), b.imm_int(1));
  // The callback can only spare a variable: returning false for the unused uniform keeps it
  // although nothing refers to it.
  EXPECT_TRUE(
      nir_remove_dead_variables(b.shader, nir_var_all, [&](const nir_variable& var) { return &var != spared; }));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  // The output and the spared uniform are left, and the one remaining store is the output's.
  EXPECT_EQ(b.shader->variables.size(), 2u);
  EXPECT_EQ(t.count(nir_intrinsic_store_deref), 1u);
}

// Only temporaries and plain shared variables die from being written alone; a shared block may alias another, a
// named uniform stays, and a variable that a live one points to lives with it.
TEST(dead_variables, writes_kill_only_private_variables) {
  nir_test_shader t;
  nir_builder& b = t.b;
  const glsl_field_record field = {.type = glsl_int_type, .name = "x"};
  // An interface type makes the shared variable a block, which sets it apart from the plain shared
  // int below.
  const glsl_type* block = glsl_interface_type_get({&field, 1}, GLSL_INTERFACE_PACKING_STD430, false, "block");
  auto variable = [&](nir_variable_mode mode, const glsl_type* type) {
    return nir_variable_create(b.shader, mode, type, "v");
  };
  nir_variable *shared = variable(nir_var_mem_shared, glsl_int_type),
               *shared_block = variable(nir_var_mem_shared, block), *uniform = variable(nir_var_uniform, glsl_int_type),
               *pointed_to = variable(nir_var_shader_temp, glsl_int_type),
               *pointing = variable(nir_var_shader_out, glsl_int_type),
               *unnamed = variable(nir_var_uniform, glsl_int_type);
  nir_variable* local = nir_local_variable_create(b.impl, glsl_int_type, "local");
  // No instruction refers to pointed_to, so this initializer is all that keeps it alive.
  pointing->pointer_initializer = pointed_to;
  b.store(b.deref_var(shared), b.imm_int(1));
  b.store(b.deref_struct(b.deref_var(shared_block), 0), b.imm_int(2));
  b.store(b.deref_var(local), b.imm_int(3));
  // The deref is neither loaded nor stored through, yet it counts as a use: this uniform stays,
  // while the one without any deref goes.
  b.deref_var(uniform);
  b.store(b.deref_var(pointing), b.imm_int(4));
  EXPECT_TRUE(nir_remove_dead_variables(b.shader, nir_var_all));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  std::vector<const nir_variable*> kept;
  for (const nir_variable& var : b.shader->variables) kept.push_back(&var);
  // The expected list follows the order of creation, so it also checks that removal does not
  // reorder the survivors.
  EXPECT_EQ(kept, (std::vector<const nir_variable*>{shared_block, uniform, pointed_to, pointing}));
  EXPECT_TRUE(b.impl->locals.empty());
  // A removed variable is still read through its old pointer here; its mode of none is what tells
  // that it has left the shader.
  EXPECT_EQ(shared->data.mode, nir_var_none);
  EXPECT_EQ(unnamed->data.mode, nir_var_none);
  // The stores to the shared block and to the output stay; those to the plain shared variable and
  // to the local went with them.
  EXPECT_EQ(t.count(nir_intrinsic_store_deref), 2u);
}

// Element copies become one copy of the array only when they cover it in order, from one source array, with no
// write between that could change what they copy.
TEST(find_array_copies, whole_ordered_runs_only) {
  // Each value other than none spoils the run in a single way, so a wrong merge can be traced to
  // one missing check.
  enum class twist { none, short_run, crossed, source_written, other_source };
  const struct {
    twist how;
    bool found;
  } cases[] = {{twist::none, true},
               {twist::short_run, false},
               {twist::crossed, false},
               {twist::source_written, false},
               {twist::other_source, false}};
  for (const auto& [how, found] : cases) {
    nir_test_shader t;
    nir_builder& b = t.b;
    const glsl_type* array = glsl_array_type_get(glsl_float_type, 4);
    nir_variable* source = nir_local_variable_create(b.impl, array, "source");
    nir_variable* other = nir_local_variable_create(b.impl, array, "other");
    nir_variable* dest = nir_local_variable_create(b.impl, array, "dest");
    auto element = [&](nir_variable* var, unsigned i) { return b.deref_array(b.deref_var(var), i); };
    // Both arrays get distinct inputs in all four elements, so a copy from the wrong array or the
    // wrong element can show up in the results.
    for (unsigned i = 0; i < 4; i++) {
      b.store(element(source, i), t.input());
      b.store(element(other, i), t.input());
    }
    for (unsigned i = 0; i < 4; i++) {
      // Leaves dest[3] unwritten. A copy of the whole array would then write an element that the
      // shader never wrote.
      if (how == twist::short_run && i == 3) break;
      // Swaps the last two sources: i = 2 reads element 3 and i = 3 reads element 2, while 0 and 1
      // stay in place. All four elements are still covered, but not in order.
      const unsigned from = how == twist::crossed && i >= 2 ? 5 - i : i;
      b.store(element(dest, i), b.load(element(how == twist::other_source && i == 2 ? other : source, from)));
      // Overwrites source[0] after it was copied to dest[0]. One copy placed after the last store
      // would read the new value instead of the old one.
      if (how == twist::source_written && i == 1) b.store(element(source, 0), t.input());
    }
    // Reading back all of dest makes the copies matter to the result, which the comparison below
    // relies on.
    for (unsigned i = 0; i < 4; i++) t.output(b.load(element(dest, i)));

    bool changed = false;
    EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_find_array_copies, &changed)) << int(how);
    // The pass has to report a change exactly when it found a copy, so a rejected run may not
    // claim progress.
    EXPECT_EQ(changed, found) << int(how) << "\n" << nir_shader_to_string(b.shader);
    EXPECT_EQ(t.count(nir_intrinsic_copy_deref), found ? 1u : 0u) << int(how);
  }
}

// A shader call that fills a local payload, and a subgroup block write into a local array, are writes whose
// first source is no deref: they end a run of element copies that they may overwrite, and change nothing else.
TEST(find_array_copies, writes_through_other_sources_end_runs) {
  enum class writer { trace_ray, execute_callable, block_write };
  for (const writer kind : {writer::trace_ray, writer::execute_callable, writer::block_write}) {
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    const glsl_type* array = glsl_array_type_get(glsl_int_type, 2);
    nir_variable* source = nir_local_variable_create(b.impl, array, "source");
    nir_variable* dest = nir_local_variable_create(b.impl, array, "dest");
    auto element = [&](nir_variable* var, unsigned i) { return b.deref_array(b.deref_var(var), i); };
    for (unsigned i = 0; i < 2; i++) b.store(element(source, i), t.int_input());
    // Opens a run with element 0. The write that follows falls between this copy and that of
    // element 1, which would otherwise complete the two-element array.
    b.store(element(dest, 0), b.load(element(source, 0)));
    nir_def *one = b.imm_int(1), *zero3 = b.imm_zero(3, 32);
    switch (kind) {
      case writer::trace_ray:
        // The payload is the last argument, so a pass that looks only at the first source for a
        // destination would miss this write.
        b.trace_ray(b.imm_int(0), one, one, one, one, one, zero3, one, zero3, one, element(dest, 1));
        break;
      case writer::execute_callable: b.execute_callable(one, element(dest, 1)); break;
      case writer::block_write:
        // This write lands on dest[0], after its element copy. Merging the run at the store to
        // dest[1] would put source[0] back over it.
        b.store_deref_block_intel(&element(dest, 0)->def, t.int_input(), {.write_mask = 1});
        break;
    }
    b.store(element(dest, 1), b.load(element(source, 1)));
    for (unsigned i = 0; i < 2; i++) t.output(b.load(element(dest, i)));
    // The pass is called directly and no results are compared: what counts is that it reports no
    // change and leaves a valid shader.
    EXPECT_FALSE(nir_opt_find_array_copies(b.shader)) << int(kind);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
  }
}

// The step that varies may lie at different depths on the two sides: src[0][j] copied into dst[j][0] for every j
// is a copy of dst[*][0] from src[0][*].
TEST(find_array_copies, varying_steps_at_different_depths) {
  nir_test_shader t;
  nir_builder& b = t.b;
  // The inner call gives the last index: source is [2][3] and dest is [3][2], so the step of
  // length 3 is the second one in source and the first one in dest.
  const glsl_type* source_type = glsl_array_type_get(glsl_array_type_get(glsl_float_type, 3), 2);
  const glsl_type* dest_type = glsl_array_type_get(glsl_array_type_get(glsl_float_type, 2), 3);
  nir_variable* source = nir_local_variable_create(b.impl, source_type, "source");
  nir_variable* dest = nir_local_variable_create(b.impl, dest_type, "dest");
  auto element = [&](nir_variable* var, unsigned i, unsigned j) {
    return b.deref_array(b.deref_array(b.deref_var(var), i), j);
  };
  // Fills both rows of source, although only row 0 is copied, so reading from the wrong row would
  // give other values.
  for (unsigned i = 0; i < 2; i++)
    for (unsigned j = 0; j < 3; j++) b.store(element(source, i, j), t.input());
  for (unsigned j = 0; j < 3; j++) b.store(element(dest, j, 0), b.load(element(source, 0, j)));
  for (unsigned j = 0; j < 3; j++) t.output(b.load(element(dest, j, 0)));

  bool changed = false;
  EXPECT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_find_array_copies, &changed));
  ASSERT_TRUE(changed);
  const nir_intrinsic_instr* copy = nullptr;
  // Keeps the last copy it meets; null after the loop means that the pass reported a change
  // without making a copy.
  for (const nir_intrinsic_instr& instr : b.impl->each<nir_intrinsic_instr>())
    if (instr.intrinsic == nir_intrinsic_copy_deref) copy = &instr;
  ASSERT_TRUE(copy);
  // Source 0 of a copy is its destination and source 1 is where it reads. Each deref is the
  // innermost step, so the outer one is reached through parent_deref: dest[*][0] ends in a plain
  // index, source[0][*] in a wildcard.
  const nir_deref_instr *to = copy->deref(0), *from = copy->deref(1);
  EXPECT_EQ(to->deref_type, nir_deref_type_array);
  EXPECT_EQ(to->parent_deref()->deref_type, nir_deref_type_array_wildcard);
  EXPECT_EQ(to->root_variable(), dest);
  EXPECT_EQ(from->deref_type, nir_deref_type_array_wildcard);
  EXPECT_EQ(from->parent_deref()->deref_type, nir_deref_type_array);
  EXPECT_EQ(from->root_variable(), source);
}

// What the whole shader shows about its buffers and images becomes the flags of their variables and loads.
TEST(access_flags, memory_that_nothing_writes_is_read_only) {
  enum other_access { none, buffer_store, buffer_image_store, image_store };
  constexpr gl_access_qualifier read_only = ACCESS_NON_WRITEABLE,
                                reorderable = ACCESS_NON_WRITEABLE | ACCESS_CAN_REORDER;
  // A store to the other buffer may hit the loaded one, so it blocks the flags unless the loaded
  // buffer is declared restrict. A buffer image store blocks them too, but a 2D image store does
  // so only when images and buffers may alias. A volatile load becomes non-writeable but not
  // reorderable.
  const struct {
    other_access other;
    gl_access_qualifier declared, load;  // of the loaded buffer and of its load
    bool alias;
    gl_access_qualifier variable_after, load_after;
  } cases[] = {
      {none, ACCESS_NONE, ACCESS_NONE, false, read_only, reorderable},
      {buffer_store, ACCESS_NONE, ACCESS_NONE, false, ACCESS_NONE, ACCESS_NONE},
      {buffer_store, ACCESS_RESTRICT, ACCESS_NONE, false, ACCESS_RESTRICT | read_only, reorderable},
      {none, ACCESS_NONE, ACCESS_VOLATILE, false, read_only, ACCESS_VOLATILE | read_only},
      {buffer_image_store, ACCESS_NONE, ACCESS_NONE, false, ACCESS_NONE, ACCESS_NONE},
      {image_store, ACCESS_NONE, ACCESS_NONE, false, read_only, reorderable},
      {image_store, ACCESS_NONE, ACCESS_NONE, true, ACCESS_NONE, ACCESS_NONE},
      {buffer_store, ACCESS_CAN_REORDER, ACCESS_NONE, false, ACCESS_CAN_REORDER, ACCESS_NONE},
  };
  for (const auto& c : cases) {
    nir_test_shader t;
    nir_builder& b = t.b;
    // Each buffer has its own binding, yet that alone does not prove them distinct: a store to the
    // one still keeps the other from becoming read-only.
    auto buffer = [&](const char* name, unsigned binding) {
      nir_variable* var = nir_variable_create(b.shader, nir_var_mem_ssbo, glsl_array_type_get(glsl_int_type, 4), name);
      var->data.binding = binding;
      return var;
    };
    nir_variable* loaded = buffer("loaded", 0);
    nir_variable* other = buffer("other", 1);
    loaded->data.access = c.declared;
    nir_def* value = b.load(b.deref_array(b.deref_var(loaded), 1), c.load);
    t.output(value);
    // Stays null in the rows without an image, which the check of the reported change below has to
    // allow for.
    nir_variable* image = nullptr;
    switch (c.other) {
      case none: break;
      case buffer_store: b.store(b.deref_array(b.deref_var(other), 2), value); break;
      case buffer_image_store:
      case image_store: {
        // Only the dimension separates the two image rows: a buffer image may share memory with a
        // storage buffer, a 2D image is taken not to unless the option says so.
        const glsl_sampler_dim dim = c.other == image_store ? GLSL_SAMPLER_DIM_2D : GLSL_SAMPLER_DIM_BUF;
        image = nir_variable_create(b.shader, nir_var_image, glsl_image_type_get(dim, false, GLSL_TYPE_FLOAT), "i");
        b.intrinsic(nir_intrinsic_image_deref_store,
                    {&b.deref_var(image)->def, b.imm_zero(4, 32), b.undef(1, 32), b.imm_zero(4, 32), b.imm_int(0)},
                    {.image_dim = dim, .src_type = nir_type_float});
        break;
      }
    }
    // The load is reached through the value it defines, so its flags can be read again after the
    // pass has set them in place.
    auto* load = value->as<nir_intrinsic_instr>();
    const bool changed = nir_opt_access_flags(b.shader, {.images_and_buffers_alias = c.alias});
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    EXPECT_EQ(loaded->data.access, c.variable_after) << c.other << " " << c.declared << " " << c.load;
    EXPECT_EQ(load->access(), c.load_after) << c.other << " " << c.declared << " " << c.load;
    // The return value has to match what really changed. The loaded buffer and its load are
    // compared with their starting flags; the other buffer and the image started with none, so any
    // flag there is a change.
    EXPECT_EQ(changed, loaded->data.access != c.declared || load->access() != c.load || other->data.access ||
                           (image && image->data.access));
    // The flags that the first run set must not lead to new ones, or a loop that repeats passes
    // until nothing changes would not settle.
    EXPECT_FALSE(nir_opt_access_flags(b.shader, {.images_and_buffers_alias = c.alias})) << "a second run";
  }
}

// The chosen system values are read from the varying slots instead; others stay system values.
TEST(sysvals_to_varyings, chosen_values_become_inputs) {
  nir_test_shader t;
  nir_builder& b = t.b;
  // Each variable is also loaded into an output, in order of creation, so the fragment coordinate
  // becomes output 0.
  auto system_value = [&](gl_system_value value, const glsl_type* type) {
    nir_variable* var = nir_variable_create(b.shader, nir_var_system_value, type, "v");
    var->data.location = value;
    t.output(b.load(b.deref_var(var)));
    return var;
  };
  nir_variable* coord = system_value(SYSTEM_VALUE_FRAG_COORD, glsl_vec4_type);
  nir_variable* point = system_value(SYSTEM_VALUE_POINT_COORD, glsl_vec2_type);
  nir_variable* sample = system_value(SYSTEM_VALUE_SAMPLE_ID, glsl_int_type);
  // With no value chosen the pass has to report no change, even though the shader holds three
  // system values.
  EXPECT_FALSE(nir_lower_sysvals_to_varyings(b.shader, {}));
  // The front face is chosen too, but the shader has no such variable; the fragment coordinate
  // alone accounts for the reported change.
  ASSERT_TRUE(nir_lower_sysvals_to_varyings(b.shader, {.frag_coord = true, .front_face = true}));
  EXPECT_EQ(nir_validation_errors(b.shader), "");
  EXPECT_EQ(coord->data.mode, nir_var_shader_in);
  // The location moves from the system value numbering to that of the varying slots; changing the
  // mode alone would leave a number with another meaning.
  EXPECT_EQ(coord->data.location, VARYING_SLOT_POS);
  for (nir_variable* var : {point, sample}) EXPECT_EQ(var->data.mode, nir_var_system_value);
  EXPECT_EQ(point->data.location, SYSTEM_VALUE_POINT_COORD);
  // Supplies 5 as component 1 of the position slot and expects it in component 1 of output 0,
  // which shows that the load itself follows the variable to its new place.
  const nir_run_result result =
      nir_interpret(b.shader, {.inputs = {{{VARYING_SLOT_POS, 1}, nir_const_value_for_float(5, 32)}}});
  EXPECT_EQ(result.output_float(0, 1), 5);
}

// The passes over lowered inputs and outputs, on random shaders whose IO has been lowered and split into scalars.
TEST(lowered_io, vectorising_and_moving_stores_keep_results) {
  // Declared first, so it outlives the shaders built below.
  const glsl_type_cache_reference types;
  constexpr nir_variable_mode io = nir_var_shader_in | nir_var_shader_out;
  // The seed also picks the features: multiples of 3 get returns and even seeds get aggregates, so
  // seed 6 has both and seed 5 neither. Lowering has to come before the split, which works on
  // lowered IO and leaves the vectoriser scalars to join.
  auto lower = [&](uint32_t seed) {
    tree_ptr<nir_shader> shader = nir_random_shader(seed, {.returns = seed % 3 == 0, .aggregates = seed % 2 == 0});
    nir_lower_io_passes(shader.get(), false);
    nir_lower_io_to_scalar(shader.get(), io);
    return shader;
  };
  const struct {
    const char* name;
    bool (*run)(nir_shader*);
  } passes[] = {
      {"vectorize_io", [](nir_shader* s) { return nir_opt_vectorize_io(s, io); }},
      {"output_stores_to_end", nir_move_single_output_stores_to_end},
  };
  for (const auto& pass : passes) {
    // A pass that never does anything would keep all results, so at least one of the 100 shaders
    // has to change for the test to mean something.
    bool changed_any = false;
    for (uint32_t seed = 0; seed < 100; seed++) {
      bool changed = false;
      ASSERT_TRUE(nir_pass_keeps_results(lower(seed).get(), pass.run, &changed)) << pass.name << ", shader " << seed;
      changed_any |= changed;
    }
    EXPECT_TRUE(changed_any) << pass.name;
  }
}

TEST(inline_uniforms, finds_the_words_behind_conditions_and_replaces_them) {
  nir_test_shader t;
  nir_builder& b = t.b;
  // Byte offset 32 is dword 8, so the four channels are dwords 8 to 11. next is set inside the
  // loop body and read after it.
  nir_def *words = b.load_ubo(0, 32, {.components = 4}), *zero = b.imm_int(0), *next;
  b.if_then(b.ieq(b.channel(words, 1), 0), [] {});
  // Reads buffer 1, and the count of two below shows that it adds nothing: only words of buffer 0
  // are recorded here.
  b.if_then(b.ieq(b.load_ubo(1, 0), 0), [] {});
  b.if_then(b.ball_iequal(words, b.load_ubo(0, 0, {.components = 4})), [] {});  // too many words
  nir_phi_instr* i;
  b.loop([&] {
    i = t.loop_phi();
    // The counter starts at 0 and grows by 1, both constants, so channel 3 alone decides the trip
    // count and dword 11 is recorded.
    b.break_if(b.ige(&i->def, b.channel(words, 3)));
    next = b.iadd(&i->def, 1);
  });
  // The phi can be closed only after the loop is built, because the value for its back edge is
  // defined in the body.
  t.close_phi(i, zero, next);
  t.output(words);

  // Has to run before the replacement, which takes its offsets from the info filled in here: dword
  // 9 from the first condition and dword 11 from the loop.
  nir_collect_inlinable_uniform_offsets(b.shader);
  ASSERT_EQ(b.shader->info.num_inlinable_uniforms, 2);
  // These differ on purpose from the 2 and 4 that the buffer holds at bytes 36 and 44, so the
  // output shows which channels became constants: 1 and 3 give 5 and 6, 0 and 2 are still loaded.
  const uint32_t values[] = {5, 6};
  EXPECT_TRUE(nir_inline_uniform_values(b.shader, values, b.shader->info.inlinable_uniform_dw_offsets));
  const nir_run_result result = nir_interpret(b.shader, {.ubos = {{0, {{32, 1}, {36, 2}, {40, 3}, {44, 4}}}}});
  const uint32_t expected[] = {1, 5, 3, 6};
  for (unsigned c = 0; c < 4; c++) EXPECT_EQ(result.output_uint(0, c), expected[c]);
}

// Bytes in a dword. Loads take byte offsets while the inlining passes count in dwords, so the
// tests below convert with this.
constexpr unsigned word_size = 4;

// A test shader with helpers that build conditions and loops out of uniform words, and read back
// which words were recorded.
struct uniform_shader : nir_test_shader {
  nir_def* word(unsigned buffer, unsigned dword, unsigned bit_size = 32) {
    return b.load_ubo(buffer, dword * word_size, {.bit_size = bit_size});
  }
  // Starts from a constant 0, which adds no word of its own; the condition then depends on exactly
  // the listed dwords.
  nir_def* sum_of_words(std::initializer_list<unsigned> dwords) {
    nir_def* sum = b.imm_int(0);
    for (unsigned dword : dwords) sum = b.iadd(sum, word(0, dword));
    return sum;
  }
  // The body writes an output, so the if has an effect and is not empty.
  void branch_on(nir_def* condition) {
    b.if_then(condition, [&] { output(b.imm_int(1)); });
  }
  // A loop counting from `start` by one up to `limit`.
  void counting_loop(nir_def* start, nir_def* limit) {
    // Both are set inside the loop callback but needed after it, since close_phi has to join the
    // start value and the incremented one once the body exists.
    nir_phi_instr* counter = nullptr;
    nir_def* next = nullptr;
    b.loop([&] {
      counter = loop_phi();
      b.break_if(b.ige(&counter->def, limit));
      next = b.iadd_imm(&counter->def, 1);
    });
    close_phi(counter, start, next);
  }
  // Only the first num_inlinable_uniforms entries count; the rest of the array is cut off so that
  // comparisons do not depend on it.
  std::vector<uint16_t> recorded() const {
    const shader_info& info = b.shader->info;
    return {info.inlinable_uniform_dw_offsets.begin(),
            info.inlinable_uniform_dw_offsets.begin() + info.num_inlinable_uniforms};
  }
};

TEST(inline_uniforms, a_condition_records_its_words_only_when_all_of_them_fit) {
  uniform_shader t;
  nir_builder& b = t.b;
  t.branch_on(b.ilt(t.word(0, 2), b.imm_int(5)));
  // Dword 2 is already recorded and takes no second place, so this adds only dword 5 and makes two
  // in all.
  t.branch_on(b.ieq(t.sum_of_words({2, 5}), b.imm_int(0)));
  // Would need five words: none of the three is kept, not even the one that fits.
  t.branch_on(b.ieq(t.sum_of_words({6, 7, 8}), b.imm_int(0)));
  t.branch_on(b.ieq(b.u2u32(t.word(0, 9, 16)), b.imm_int(0)));  // not a whole word
  t.branch_on(b.ine(t.word(0, 7), t.int_input()));              // not from uniforms only
  // Dword 6 was part of the rejected sum. That it is recorded now, as the third word, shows that
  // the rejection left neither a trace nor a used-up place.
  t.branch_on(b.ige(t.word(0, 6), b.imm_int(1)));
  nir_collect_inlinable_uniform_offsets(b.shader);
  EXPECT_EQ(t.recorded(), (std::vector<uint16_t>{2, 5, 6}));
}

// Without a known start the limit alone does not decide how often the loop runs.
TEST(inline_uniforms, a_loop_counter_that_starts_from_storage_records_nothing) {
  uniform_shader t;
  // The limit is a plain uniform word that would qualify by itself, so the start value loaded from
  // a storage buffer is the only reason to record nothing.
  t.counting_loop(t.b.load_ssbo(t.b.imm_int(0), t.b.imm_int(0)), t.word(0, 16));
  nir_collect_inlinable_uniform_offsets(t.b.shader);
  EXPECT_EQ(t.recorded(), std::vector<uint16_t>{});
}

TEST(inline_uniforms, known_words_become_constants_and_the_others_stay_loads) {
  uniform_shader t;
  nir_builder& b = t.b;
  // Covers dwords 8 to 11, of which 9 and 11 are given values below: a load that is known only in
  // part.
  nir_def* row = b.load_ubo(0, 8 * word_size, {.components = 4});
  t.output(row);
  t.output(t.word(0, 12));
  // Reads 16 bits at dword 9, whose value is given as a whole word; a replacement of the wrong
  // size would show here.
  t.output(t.word(0, 9, 16));
  t.output(t.word(1, 9));
  const std::string before = nir_shader_to_string(b.shader);

  const uint32_t values[] = {0x99, 0xbb, 0xcc};
  const uint16_t dwords[] = {9, 11, 12};
  // With no words given there is nothing to do, and the printed shader has to stay the same to the
  // letter.
  EXPECT_FALSE(nir_inline_uniform_values(b.shader, {}, {}));
  EXPECT_EQ(nir_shader_to_string(b.shader), before);

  nir_run_inputs inputs;
  // Puts the same values into the buffer that the pass will inline, at byte offsets 36, 44 and 48.
  // The shader must therefore give equal results before and after.
  for (unsigned i = 0; i < std::size(values); i++) inputs.ubos[0][dwords[i] * word_size] = values[i];
  const nir_run_result expected = nir_interpret(b.shader, inputs);
  EXPECT_TRUE(nir_inline_uniform_values(b.shader, values, dwords));
  EXPECT_EQ(nir_interpret(b.shader, inputs), expected);

  // The row reads dwords 8 and 10 alone, each as a word of its own; the 16-bit load and buffer 1 are left.
  std::vector<unsigned> loaded;
  for (nir_intrinsic_instr& load : b.impl->each<nir_intrinsic_instr>()) {
    if (load.intrinsic != nir_intrinsic_load_ubo) continue;
    // Both sources have to be constants for this; all offsets in this shader are.
    const unsigned buffer = load.src[0].ssa->const_uint(), offset = load.src[1].ssa->const_uint();
    // Packs buffer and dword into one number: dword 9 of buffer 1 becomes 109. The dwords stay far
    // below 100, so the two parts cannot run into each other.
    loaded.push_back(buffer * 100 + offset / word_size);
    // The 16-bit load and the load from buffer 1 are counted above but were not rebuilt, so the
    // checks on range and alignment do not concern them.
    if (load.def.bit_size != 32 || buffer != 0) continue;
    EXPECT_EQ(load.def.num_components, 1u);
    // The range has to shrink with the load: keeping that of the old four-word row would claim
    // words that are no longer read.
    EXPECT_EQ(load.range_base(), offset);
    EXPECT_EQ(load.range(), word_size);
    EXPECT_EQ(load.align_offset(), offset);
  }
  // Sorted because the order in which the pass emits the single loads is not part of what is
  // tested.
  std::ranges::sort(loaded);
  // 8 and 10 are what is left of the row, 9 is the 16-bit load and 109 is buffer 1. Dword 12 is
  // missing because its load became a constant.
  EXPECT_EQ(loaded, (std::vector<unsigned>{8, 9, 10, 109}));
  // The row is put together again from two constants and two loads, so its users still see four
  // components.
  EXPECT_EQ(t.count(nir_op_vec4), 1u);
}

TEST(propagate_outputs, constants_uniforms_and_twins_replace_inputs) {
  nir_test_shader vertex(VORL_SHADER_VERTEX), fragment;
  fragment.options.varying_max_cost = 2;
  nir_builder& b = vertex.b;
  auto varying = [](nir_test_shader& t, nir_variable_mode mode, int slot) {
    return nir_get_variable_at_location(t.b.shader, mode, VARYING_SLOT_VAR0 + slot, glsl_int_type);
  };
  nir_variable* uniform = nir_variable_create(b.shader, nir_var_uniform, glsl_array_type_get(glsl_ivec2_type, 2), "u");
  nir_def* computed = vertex.int_input();
  // Slot 4 is stored twice and the later store counts, so it carries the computed value and not 8.
  // Slots 2, 3 and 4 thus all hold the same value, while 0 is constant and 1 is uniform.
  const std::pair<int, nir_def*> stores[] = {
      {0, b.imm_int(7)}, {1, b.channel(b.load(b.deref_array(b.deref_var(uniform), 1)), 1)},
      {4, b.imm_int(8)}, {2, computed},
      {3, computed},     {4, computed}};
  for (const auto& [slot, value] : stores) b.store(varying(vertex, nir_var_shader_out, slot), value);
  // Element 1, channel 1 of the ivec2 array is the fourth word, 3, which is what slot 1 has to
  // read once it is replaced.
  nir_run_inputs inputs = {.uniforms = {{"u", {{0}, {1}, {2}, {3}}}}};
  for (int slot = 0; slot < 5; slot++) {
    fragment.output(fragment.b.load(varying(fragment, nir_var_shader_in, slot)));
    // Every slot gets 100 plus its number, values the vertex shader never stores, so each output
    // tells which input it was read from or that it was replaced.
    inputs.inputs[{VARYING_SLOT_VAR0 + slot}] = {100u + slot};
  }
  // Centroid sampling makes slot 2 differ from its twins in how it is interpolated, so it may not
  // be merged with them.
  varying(fragment, nir_var_shader_in, 2)->data.centroid = true;

  EXPECT_TRUE(nir_link_propagate_outputs(b.shader, fragment.b.shader));
  EXPECT_EQ(nir_validation_errors(fragment.b.shader), "");
  const nir_run_result result = nir_interpret(fragment.b.shader, inputs);
  // Slots 0 and 1 take the constant and the uniform, 2 keeps its own input, and 3 now reads the
  // input of slot 4, its twin.
  const uint32_t expected[] = {7, 3, 102, 104, 104};
  for (int slot = 0; slot < 5; slot++) EXPECT_EQ(result.output_uint(slot), expected[slot]);
}

// A fragment shader takes the lower of two precisions, other stages the input's; an unset one takes the other's.
TEST(link_precision, an_output_and_its_input_agree_on_one_precision) {
  // The first two rows differ only in the stage: medium into high gives medium in a fragment
  // shader and high in tessellation control.
  const struct {
    glsl_precision output, input;
    gl_shader_stage consumer;
    glsl_precision expected;
  } cases[] = {
      {GLSL_PRECISION_MEDIUM, GLSL_PRECISION_HIGH, VORL_SHADER_FRAGMENT, GLSL_PRECISION_MEDIUM},
      {GLSL_PRECISION_MEDIUM, GLSL_PRECISION_HIGH, VORL_SHADER_TESS_CTRL, GLSL_PRECISION_HIGH},
      {GLSL_PRECISION_HIGH, GLSL_PRECISION_LOW, VORL_SHADER_FRAGMENT, GLSL_PRECISION_LOW},
      {GLSL_PRECISION_NONE, GLSL_PRECISION_LOW, VORL_SHADER_GEOMETRY, GLSL_PRECISION_LOW},
      {GLSL_PRECISION_LOW, GLSL_PRECISION_NONE, VORL_SHADER_FRAGMENT, GLSL_PRECISION_LOW},
      {GLSL_PRECISION_NONE, GLSL_PRECISION_HIGH, VORL_SHADER_FRAGMENT, GLSL_PRECISION_HIGH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.output << " to " << c.input << " in stage " << c.consumer);
    nir_test_shader producer(VORL_SHADER_VERTEX), consumer(c.consumer);
    // Both sides use the same slot, so the component alone decides which output and input belong
    // together.
    auto varying = [](nir_test_shader& t, nir_variable_mode mode, unsigned component, glsl_precision precision) {
      nir_variable* var = nir_variable_create(t.b.shader, mode, glsl_float_type, "v");
      var->data.location = VARYING_SLOT_VAR0;
      var->data.component = component;
      var->data.precision = precision;
      return var;
    };
    nir_variable* output = varying(producer, nir_var_shader_out, 0, c.output);
    nir_variable* input = varying(consumer, nir_var_shader_in, 0, c.input);
    // In another component of the same slot: no partner.
    nir_variable* alone = varying(producer, nir_var_shader_out, 1, GLSL_PRECISION_MEDIUM);
    nir_link_unify_output_precision(producer.b.shader, consumer.b.shader);
    // Both variables are checked, since either side may be the one that has to change.
    EXPECT_EQ(output->data.precision, c.expected);
    EXPECT_EQ(input->data.precision, c.expected);
    EXPECT_EQ(alone->data.precision, GLSL_PRECISION_MEDIUM);
  }
}

// Only what a vertex or tessellation evaluation shader writes to a generic slot reaches the fragment shader.
TEST(propagate_outputs, other_stages_and_built_in_slots_are_left) {
  // Each pair breaks one condition: the geometry shader writes a generic slot, and the vertex
  // shader writes a colour slot.
  for (const auto& [stage, location] : {std::pair(VORL_SHADER_GEOMETRY, int(VARYING_SLOT_VAR0)),
                                        std::pair(VORL_SHADER_VERTEX, int(VARYING_SLOT_COL0))}) {
    nir_test_shader producer(stage), fragment;
    // A constant is the easiest value to propagate, so the stage or the slot has to be what stops
    // it.
    producer.b.store(nir_get_variable_at_location(producer.b.shader, nir_var_shader_out, location, glsl_float_type),
                     producer.b.imm_float(2));
    fragment.output(
        fragment.b.load(nir_get_variable_at_location(fragment.b.shader, nir_var_shader_in, location, glsl_float_type)));
    const std::string before = nir_shader_to_string(fragment.b.shader);
    EXPECT_FALSE(nir_link_propagate_outputs(producer.b.shader, fragment.b.shader)) << stage;
    EXPECT_EQ(nir_shader_to_string(fragment.b.shader), before);
  }
}

// The names are chosen so that the right order spells abcde, while the variables are created in
// another order.
TEST(sort_variables, orders_by_primitive_rate_location_and_component) {
  nir_test_shader t;
  auto input = [&](const char* name, int location, unsigned component, bool per_primitive) {
    nir_variable_data& data = nir_variable_create(t.b.shader, nir_var_shader_in, glsl_int_type, name)->data;
    data.location = location, data.component = component, data.per_primitive = per_primitive;
  };
  // e has the lowest location but is per primitive, which puts it last. b comes before c by
  // location although its component is higher, and c and d share location 5, so their components 0
  // and 2 decide.
  input("e", 1, 0, true), input("d", 5, 2, false), input("c", 5, 0, false), input("b", 2, 3, false);
  // Not of the sorted mode and created last, yet expected first: the sorted inputs end up behind
  // the variables of other modes.
  nir_variable_create(t.b.shader, nir_var_uniform, glsl_int_type, "a");
  nir_sort_variables_by_location(t.b.shader, nir_var_shader_in);
  std::string order;
  for (const nir_variable& var : t.b.shader->variables) order += var.name;
  EXPECT_EQ(order, "abcde");
}

}  // namespace
}  // namespace brelind
