// The optimisation of the varyings between two linked stages, checked by running both stages in turn.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/nir/opt/varyings/linked_varyings.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Location of the n-th generic varying, counted from VAR0.
constexpr unsigned var(unsigned n) { return VARYING_SLOT_VAR0 + n; }

// Two stages whose varyings are scalar intrinsics.
struct linked_pair {
  // The stages matter to the tests: what the fixed-function hardware reads or supplies between
  // them decides which varyings may go or move.
  explicit linked_pair(gl_shader_stage producer_stage = VORL_SHADER_VERTEX,
                       gl_shader_stage consumer_stage = VORL_SHADER_FRAGMENT)
      : producer(producer_stage), consumer(consumer_stage) {}

  // Returns the store itself, so that a test can mark it as captured before the pass and ask for
  // its new place afterwards. Without an offset the slot is addressed by a constant 0; `num_slots`
  // above 1 goes with a variable offset and gives the size of the array it ranges over.
  nir_intrinsic_instr* store(nir_def* value, unsigned location, unsigned component = 0, nir_def* offset = nullptr,
                             unsigned num_slots = 1) {
    nir_builder& b = producer.b;
    return b
        .store_output(value, offset ? offset : b.imm_int(0),
                      {.component = component,
                       .io_semantics = {.location = location, .num_slots = num_slots},
                       .src_type = nir_alu_type(nir_type_float | value->bit_size)})
        ->as<nir_intrinsic_instr>();
  }

  // Flat in a fragment shader.
  nir_def* load(unsigned location, unsigned component = 0, nir_def* offset = nullptr, unsigned num_slots = 1) {
    nir_builder& b = consumer.b;
    // The offset counts slots from `location`, so an indirect read has to state in `num_slots` how
    // many slots it may reach.
    return b.load_input(offset ? offset : b.imm_int(0),
                        {.components = 1,
                         .bit_size = 32,
                         .component = component,
                         .dest_type = nir_type_float32,
                         .io_semantics = {.location = location, .num_slots = num_slots}});
  }

  // Builds a barycentric of its own for each load. Tests rely on that when they change the
  // interpolation mode through the load's first source: no other load changes with it.
  nir_def* interpolated(unsigned location, unsigned component = 0,
                        nir_intrinsic_op barycentric = nir_intrinsic_load_barycentric_pixel) {
    nir_builder& b = consumer.b;
    nir_intrinsic_instr* bary = nir_intrinsic_instr_create(b.shader, barycentric);
    bary->set_interp_mode(INTERP_MODE_SMOOTH);
    nir_def_init(bary, &bary->def, 2, 32);
    nir_builder_instr_insert(b, bary);
    return b.load_interpolated_input(&bary->def, b.imm_int(0),
                                     {.components = 1,
                                      .bit_size = 32,
                                      .component = component,
                                      .dest_type = nir_type_float32,
                                      .io_semantics = {.location = location, .num_slots = 1}});
  }

  // Runs the pass on both shaders in place and checks that each is still valid. Results to compare
  // with must therefore be taken by `run` before this call.
  nir_linked_varyings_progress optimize(unsigned max_uniform_components = 1024, unsigned max_ubos = 16) {
    const nir_linked_varyings_progress progress =
        nir_opt_linked_varyings(producer.b.shader, consumer.b.shader, false, max_uniform_components, max_ubos);
    EXPECT_EQ(nir_validation_errors(producer.b.shader), "");
    EXPECT_EQ(nir_validation_errors(consumer.b.shader), "");
    return progress;
  }

  // Runs the producer, hands its outputs to the consumer and runs that.
  nir_run_result run(const nir_run_inputs& producer_inputs = {}) const {
    // One run of the producer stands for one vertex, and its outputs reach the consumer as they
    // are, under the same keys. Stages that need several invocations per patch cannot use this and
    // run the interpreter themselves.
    const nir_run_result produced = nir_interpret(producer.b.shader, producer_inputs);
    EXPECT_EQ(produced.error, "");
    nir_run_inputs inputs = producer_inputs;
    // The copy keeps uniforms and the seed for the consumer. The producer's own inputs must go, or
    // one with the same key as an unwritten output would be read in its place.
    inputs.inputs.clear();
    for (const auto& [key, bits] : produced.outputs) inputs.inputs[key] = nir_const_value{.as_uint64 = bits};
    return nir_interpret(consumer.b.shader, inputs);
  }

  nir_test_shader producer, consumer;
};

// The store of the location and component, if it is still there.
nir_intrinsic_instr* find_access(const nir_test_shader& t, nir_intrinsic_op op, unsigned location,
                                 unsigned component = 0) {
  // The opcode is compared first, so semantics are read from instructions of the wanted kind
  // alone. The first match in program order is returned, and null if there is none, which callers
  // use to test that an access is gone.
  for (nir_intrinsic_instr& instr : t.b.impl->each<nir_intrinsic_instr>())
    if (instr.intrinsic == op && instr.io_semantics().location == location && instr.component() == component)
      return &instr;
  return nullptr;
}

TEST(linked_varyings, unread_outputs_go_unless_fixed_function_or_feedback_needs_them) {
  linked_pair pair;
  nir_builder& b = pair.producer.b;
  nir_def* value = pair.producer.input();
  pair.store(b.fadd(value, b.imm_float(1)), VARYING_SLOT_VAR0);
  pair.store(b.fmul(value, value), VARYING_SLOT_VAR1);  // read by nobody
  pair.store(value, VARYING_SLOT_POS);                  // read by the rasteriser
  // No input of the consumer reads this one, but transform feedback does. The store must stay for
  // the capture and be marked as not being a varying.
  nir_intrinsic_instr* captured = pair.store(value, var(2));
  captured->set_io_xfb({.out = {{.num_components = 1, .buffer = 0, .offset = 0}}});
  pair.consumer.output(pair.load(VARYING_SLOT_VAR0));

  // The reference run has to come before the pass, since both shaders are changed in place.
  const nir_run_result before = pair.run();
  const nir_linked_varyings_progress progress = pair.optimize();
  EXPECT_TRUE(progress.producer);
  EXPECT_FALSE(progress.consumer);
  // Of the four stores only VAR1 goes: VAR0 is read by the consumer, the position by the
  // rasteriser and var(2) by transform feedback.
  EXPECT_EQ(pair.producer.count(nir_intrinsic_store_output), 3u);
  ASSERT_NE(find_access(pair.producer, nir_intrinsic_store_output, VARYING_SLOT_POS), nullptr);
  // The consumer does not load the position, yet it must not be marked as the captured output is,
  // because the rasteriser still takes it from this store.
  EXPECT_FALSE(find_access(pair.producer, nir_intrinsic_store_output, VARYING_SLOT_POS)->io_semantics().no_varying);
  EXPECT_TRUE(captured->io_semantics().no_varying);
  EXPECT_TRUE(nir_instr_xfb_write_mask(captured));
  EXPECT_EQ(pair.run(), before);

  // Nothing left to do.
  const nir_linked_varyings_progress again = pair.optimize();
  // A second run must report no progress, or a caller that repeats the pass until nothing changes
  // would not come to an end.
  EXPECT_FALSE(again.producer || again.consumer);
}

TEST(linked_varyings, unwritten_inputs_read_what_the_rasteriser_would_give) {
  linked_pair pair;
  pair.store(pair.producer.input(), VARYING_SLOT_VAR0);
  // Each row is one input that the consumer reads, and only the first is written by the producer.
  // Texture coordinates x and y stay because point sprites may supply them, while z and w fall to
  // the defaults 0 and 1. The point coordinate, position and primitive ID come from fixed
  // function, so a missing store says nothing about them.
  struct {
    unsigned location, component;
    const char* expected;  // "kept", "undef" or a constant
  } const cases[] = {
      {VARYING_SLOT_VAR0, 0, "kept"},         {VARYING_SLOT_VAR1, 0, "undef"}, {VARYING_SLOT_TEX2, 0, "kept"},
      {VARYING_SLOT_TEX2, 1, "kept"},         {VARYING_SLOT_TEX2, 2, "0"},     {VARYING_SLOT_TEX2, 3, "1"},
      {VARYING_SLOT_LAYER, 0, "0"},           {VARYING_SLOT_PNTC, 0, "kept"},  {VARYING_SLOT_POS, 1, "kept"},
      {VARYING_SLOT_PRIMITIVE_ID, 0, "kept"},
  };
  // Outputs are numbered in the order of these calls, so row i is stored at output location i. The
  // loop below finds the value that replaced a load through that number.
  for (const auto& c : cases) pair.consumer.output(pair.load(c.location, c.component));
  EXPECT_TRUE(pair.optimize().consumer);
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    nir_intrinsic_instr* load =
        find_access(pair.consumer, nir_intrinsic_load_input, cases[i].location, cases[i].component);
    // Held as a std::string so that the comparisons look at the text and not at the pointers.
    const std::string expected = cases[i].expected;
    EXPECT_EQ(load != nullptr, expected == "kept");
    if (expected == "kept") continue;
    // The load is gone, so what replaced it is found from the other end, as the source of the
    // store to output i.
    const nir_instr* value =
        find_access(pair.consumer, nir_intrinsic_store_output, unsigned(i))->src[0].ssa->parent_instr;
    if (expected == "undef")
      EXPECT_TRUE(value->is<nir_undef_instr>());
    else
      EXPECT_EQ(nir_interpret(pair.consumer.b.shader).output_float(int(i)), std::stof(expected));
  }
}

TEST(linked_varyings, outputs_read_back_but_not_passed_on_are_marked) {
  // A tessellation control shader can read its own outputs, so one that the next stage ignores may
  // still be needed. Here var(3) is read back in the control shader and handed on through var(4),
  // which the evaluation shader reads.
  linked_pair pair(VORL_SHADER_TESS_CTRL, VORL_SHADER_TESS_EVAL);
  nir_builder& b = pair.producer.b;
  nir_intrinsic_instr* store = pair.store(pair.producer.input(), var(3));
  nir_def* read_back = b.load_output(b.imm_int(0), {.components = 1,
                                                    .bit_size = 32,
                                                    .dest_type = nir_type_float32,
                                                    .io_semantics = {.location = var(3), .num_slots = 1}});
  nir_intrinsic_instr* passed_on = pair.store(read_back, var(4));
  pair.consumer.output(pair.load(var(4)));
  pair.optimize();
  EXPECT_TRUE(store->io_semantics().no_varying);
  // The load must carry the same mark as the store, so that both accesses go on describing one
  // output.
  EXPECT_TRUE(read_back->parent_instr->as<nir_intrinsic_instr>()->io_semantics().no_varying);
  EXPECT_FALSE(passed_on->io_semantics().no_varying);
  // The value read back keeps a place of its own.
  EXPECT_NE(store->io_semantics().location * 4 + store->component(),
            passed_on->io_semantics().location * 4 + passed_on->component());
  // Store and load have to move together; were only one of them moved, the read would fetch a
  // different output.
  EXPECT_EQ(store->io_semantics().location,
            read_back->parent_instr->as<nir_intrinsic_instr>()->io_semantics().location);
}

// A variable index may reach any element, so the pass cannot drop or move one alone. The array
// covers var(4) to var(6), and the direct store to var(6) shares its fate with the indirect one.
TEST(linked_varyings, arrays_with_a_variable_index_live_or_die_whole) {
  for (bool read : {false, true}) {
    SCOPED_TRACE(read);
    linked_pair pair;
    nir_builder& b = pair.producer.b;
    nir_def* index = b.f2u(pair.producer.input(), 32);
    pair.store(pair.producer.input(), var(4), 0, index, 3);
    pair.store(pair.producer.input(), var(6));  // the last element, written directly
    // The index is the producer's first input, so 1.0 becomes index 1 and the indirect store
    // writes var(4) + 1 = var(5), the element that the consumer reads.
    const nir_run_inputs index_one = {.inputs = {{nir_io_key{}, nir_const_value{.as_float32 = 1}}}};
    if (read) pair.consumer.output(pair.load(var(5)));
    const nir_run_result before = pair.run(index_one);
    pair.optimize();
    // Reading var(5) keeps both stores, even the one to var(6) that nobody reads. With no read at
    // all both go.
    EXPECT_EQ(pair.producer.count(nir_intrinsic_store_output), read ? 2u : 0u);
    if (read) EXPECT_EQ(pair.run(index_one), before);
  }
}

TEST(linked_varyings, task_shaders_are_left_alone) {
  linked_pair pair(VORL_SHADER_TASK, VORL_SHADER_MESH);
  // Nothing in the consumer reads this output, so between a vertex and a fragment shader it would
  // be removed. That it stays shows that the pass declines the stage as a whole.
  pair.store(pair.producer.input(), VARYING_SLOT_VAR0);
  const nir_linked_varyings_progress progress = pair.optimize();
  EXPECT_FALSE(progress.producer || progress.consumer);
  EXPECT_EQ(pair.producer.count(nir_intrinsic_store_output), 1u);
}

// One constant written to a varying, and whether the consumer may use it directly instead of a
// load.
struct propagation_case {
  unsigned location, component;
  // The constant that the producer stores.
  double stored;
  // True if load and store must both be gone afterwards, false if one of each must remain.
  bool propagated;
  unsigned bit_size = 32;  // 16: stored and read flat
};

TEST(linked_varyings, constants_reach_the_consumer_where_the_rasteriser_would_not_change_them) {
  // Each special slot appears with a value that fixed function leaves as it is and with one that
  // it would change. Colours survive clamping from 0 to 1, so 0.5 may move but 1.5 may not; a
  // point sprite writes z = 0 and w = 1, so just those constants may move there.
  const propagation_case cases[] = {
      {var(0), 0, 2.5, true},
      {VARYING_SLOT_COL0, 0, 0.5, true},
      {VARYING_SLOT_COL0, 0, 1.5, false},  // colours are clamped
      {VARYING_SLOT_COL0, 0, 0.5, true, 16},
      {VARYING_SLOT_COL0, 0, 2.0, false, 16},
      {VARYING_SLOT_COL0, 0, -1.0, false, 16},
      {VARYING_SLOT_TEX0, 3, 1.0, true},
      {VARYING_SLOT_TEX0, 3, 2.0, false},  // point sprites give w = 1
      {VARYING_SLOT_TEX0, 2, 0.0, true},
      {VARYING_SLOT_TEX0, 2, 0.5, false},
      {VARYING_SLOT_TEX0, 0, 0.0, false},  // or replace x
  };
  for (const propagation_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.location << "." << c.component << " = " << c.stored << ", " << c.bit_size
                                    << " bits");
    linked_pair pair;
    pair.store(pair.producer.b.imm_float(c.stored, c.bit_size), c.location, c.component);
    nir_builder& f = pair.consumer.b;
    // The 16-bit rows read flat, so they show that the range check on colours holds without
    // interpolation and at the smaller size as well.
    if (c.bit_size == 16)
      pair.consumer.output(f.load_input(f.imm_int(0), {.components = 1,
                                                       .bit_size = 16,
                                                       .component = c.component,
                                                       .dest_type = nir_type_float16,
                                                       .io_semantics = {.location = c.location, .num_slots = 1}}),
                           nir_type_float16);
    else
      pair.consumer.output(pair.interpolated(c.location, c.component), nir_type_float32);
    const nir_run_result before = pair.run();
    pair.optimize();
    // A colour that stays is equal across the primitive, and is read flat.
    EXPECT_EQ(
        pair.consumer.count(nir_intrinsic_load_input) + pair.consumer.count(nir_intrinsic_load_interpolated_input),
        c.propagated ? 0u : 1u);
    // Once the consumer has the constant, nobody reads the output and its store goes too. A value
    // that stays needs its store.
    EXPECT_EQ(pair.producer.count(nir_intrinsic_store_output), c.propagated ? 0u : 1u);
    EXPECT_EQ(pair.run(), before);
  }
}

TEST(linked_varyings, uniform_expressions_move_within_the_cost_and_uniform_limits) {
  // The stored expression is u * u + u. Each refusal differs from the accepted first row in one
  // thing: the cost limit, the room for uniforms or the name of the uniform.
  struct {
    const char* name;
    unsigned max_cost, max_uniform_components;
    bool propagated;
  } const cases[] = {
      {"u", 4, 1024, true},
      {"u", 3, 1024, false},           // a load costs 2 and each of the two operations 1, the shared load counted once
      {"u", 4, 3, false},              // a float takes a vec4 of the uniform storage
      {"__subu_v_u", 4, 1024, false},  // a subroutine uniform stays with its stage
      {"shared", 4, 4, true},          // declared by both shaders, it counts once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    linked_pair pair;
    // The cost limit is read from the producer's options, the uniform limit is an argument of the
    // pass. Both must allow the move.
    pair.producer.options.varying_max_cost = c.max_cost;
    nir_builder& b = pair.producer.b;
    nir_variable* uniform = nir_variable_create(b.shader, nir_var_uniform, glsl_float_type, c.name);
    nir_def* u = b.load(b.deref_var(uniform));
    // Adds the consumer's own declaration under the same name. With a limit of 4 components the
    // move fits only if the two count as one; counted apart they would need 8.
    if (std::string_view(c.name) == "shared")
      nir_variable_create(pair.consumer.b.shader, nir_var_uniform, glsl_float_type, c.name);
    pair.store(b.fadd(b.fmul(u, u), u), var(0));
    pair.consumer.output(pair.interpolated(var(0)), nir_type_float32);
    const nir_run_inputs inputs = {.uniforms = {{c.name, {nir_const_value{.as_float32 = 3}}}}};
    const nir_run_result before = pair.run(inputs);
    pair.optimize(c.max_uniform_components);
    // The expression uses u twice but must arrive with a single load, just as the cost counts that
    // load once.
    EXPECT_EQ(pair.consumer.count(nir_intrinsic_load_deref), c.propagated ? 1u : 0u);
    EXPECT_EQ(pair.producer.count(nir_intrinsic_store_output), c.propagated ? 0u : 1u);
    EXPECT_EQ(pair.run(inputs), before);
    // With u = 3 this is 3 * 3 + 3 = 12. It shows that the uniform really reaches the output, so
    // that equal results before and after mean something.
    EXPECT_EQ(before.output_float(0), 12.0f);
  }
}

// A transcendental costs 4 whichever form it takes, so that with the load's 2 it needs a budget of 6.
TEST(linked_varyings, every_form_of_a_transcendental_costs_the_same) {
  // Each operation is tried on both sides of the limit. A budget of 5 alone would not notice one
  // that costs too much, nor 6 one that costs too little.
  for (const nir_op op : {nir_op_fsin, nir_op_fsin_amd, nir_op_fcos, nir_op_fcos_amd, nir_op_frcp})
    for (const unsigned max_cost : {5u, 6u}) {
      SCOPED_TRACE(testing::Message() << nir_op_infos[op].name << " within " << max_cost);
      linked_pair pair;
      pair.producer.options.varying_max_cost = max_cost;
      nir_builder& b = pair.producer.b;
      nir_variable* uniform = nir_variable_create(b.shader, nir_var_uniform, glsl_float_type, "u");
      pair.store(b.alu(op, {b.load(b.deref_var(uniform))}), var(0));
      pair.consumer.output(pair.interpolated(var(0)), nir_type_float32);
      pair.optimize();
      // At 5 the store must stay; at 6 the expression moves into the consumer and leaves the
      // output unread.
      EXPECT_EQ(pair.producer.count(nir_intrinsic_store_output), max_cost < 6 ? 1u : 0u);
    }
}

TEST(linked_varyings, outputs_with_one_value_merge_when_read_alike) {
  // The two outputs hold one value, so only the way they are read decides. Centroid sampling may
  // take the value at another point than pixel sampling, and then one load cannot serve both.
  struct {
    nir_intrinsic_op second_barycentric;
    bool merged;
  } const cases[] = {
      {nir_intrinsic_load_barycentric_pixel, true},
      {nir_intrinsic_load_barycentric_centroid, false},
  };
  for (const auto& c : cases) {
    linked_pair pair;
    nir_builder& b = pair.producer.b;
    nir_def* value = b.fmul(pair.producer.input(), b.imm_float(3));
    pair.store(value, var(0));
    // Written to another component as well as another slot, so merging has to redirect the second
    // load in both respects.
    pair.store(value, var(1), 2);
    pair.consumer.output(pair.interpolated(var(0)), nir_type_float32);
    pair.consumer.output(pair.interpolated(var(1), 2, c.second_barycentric), nir_type_float32);
    const nir_run_result before = pair.run();
    pair.optimize();
    EXPECT_EQ(pair.producer.count(nir_intrinsic_store_output), c.merged ? 1u : 2u);
    EXPECT_EQ(pair.run(), before);
  }
}

// Equal values are not enough for a merge: the output that remains must be written wherever the
// other was. Here var(0) is written under a condition and var(1) on every path.
TEST(linked_varyings, an_output_does_not_merge_into_one_written_on_fewer_paths) {
  linked_pair pair;
  nir_builder& b = pair.producer.b;
  nir_def* value = b.fmul(pair.producer.input(), b.imm_float(3));
  b.if_then(b.flt(pair.producer.input(), b.imm_float(0)), [&] { pair.store(value, var(0)); });
  pair.store(value, var(1));
  // Output 0 reads the varying that is written on every path, and it is the one checked below.
  // Output 1 reads var(0), which the run leaves unwritten, so it is not compared.
  pair.consumer.output(pair.load(var(1)), nir_type_float32);
  pair.consumer.output(pair.load(var(0)), nir_type_float32);
  pair.optimize();
  EXPECT_EQ(pair.producer.count(nir_intrinsic_store_output), 2u);
  // Where the condition fails, the consumer still reads the value.
  const nir_run_result result = pair.run({.inputs = {{nir_io_key{0}, nir_const_value{.as_float32 = 2}},
                                                     {nir_io_key{1}, nir_const_value{.as_float32 = 1}}}});
  // The first input, 2, gives 2 * 3 = 6. The second, 1, is not below 0, so var(0) is skipped; had
  // var(1) been merged into it, this output would read a slot that nothing wrote.
  EXPECT_EQ(result.output_float(0), 6.0f);
}

// Where the accesses of the producer's stores now lie, as location * 4 + component.
std::vector<unsigned> store_places(const nir_test_shader& t) {
  // Places come in program order, not sorted, so a test can tell which store went where. Since the
  // stores here are scalars, the length of the list is also the number of components in use.
  std::vector<unsigned> places;
  for (nir_intrinsic_instr& instr : t.b.impl->each<nir_intrinsic_instr>())
    if (instr.intrinsic == nir_intrinsic_store_output || instr.intrinsic == nir_intrinsic_store_per_vertex_output)
      places.push_back(instr.io_semantics().location * 4 + instr.component());
  return places;
}

// Five scalars spread over five slots must fill one vec4 and begin a second. Before a geometry
// shader the position slot is free for ordinary varyings unless the producer's options forbid it.
TEST(linked_varyings, flat_inputs_of_later_stages_pack_from_the_first_slot_allowed) {
  for (bool no_position : {false, true}) {
    SCOPED_TRACE(no_position);
    linked_pair pair(VORL_SHADER_VERTEX, VORL_SHADER_GEOMETRY);
    if (no_position) pair.producer.options.io_options = io_no_position_for_varyings;
    const unsigned sources[][2] = {{var(3), 0}, {var(5), 1}, {var(7), 2}, {var(8), 0}, {var(9), 3}};
    nir_builder& c = pair.consumer.b;
    for (const auto& [location, component] : sources) {
      pair.store(pair.producer.input(), location, component);
      // A geometry shader has an array of inputs, one element for each vertex; the first argument
      // picks vertex 0.
      pair.consumer.output(c.load_per_vertex_input(c.imm_int(0), c.imm_int(0),
                                                   {.components = 1,
                                                    .bit_size = 32,
                                                    .component = component,
                                                    .dest_type = nir_type_float32,
                                                    .io_semantics = {.location = location, .num_slots = 1}}));
    }
    const nir_run_result before = pair.run();
    EXPECT_TRUE(pair.optimize().producer);
    // Places are location * 4 + component. The first four values take x to w of the first slot
    // allowed, and the fifth goes to x of the next: VAR0 after the position, or VAR1 when packing
    // begins at VAR0.
    const unsigned first = no_position ? var(0) * 4 : VARYING_SLOT_POS * 4;
    const unsigned fifth = no_position ? var(1) * 4 : var(0) * 4;
    EXPECT_EQ(store_places(pair.producer), (std::vector<unsigned>{first, first + 1, first + 2, first + 3, fifth}));
    EXPECT_EQ(pair.run(), before);
  }
}

TEST(linked_varyings, fragment_inputs_share_vec4s_only_with_their_interpolation) {
  linked_pair pair;
  nir_builder& b = pair.producer.b;
  const struct {
    unsigned location;
    // Smooth, without perspective, smooth again: the odd one in the middle shows that packing goes
    // by interpolation and not by the order of the stores.
    glsl_interp_mode mode;
  } inputs[] = {{var(3), INTERP_MODE_SMOOTH}, {var(5), INTERP_MODE_NOPERSPECTIVE}, {var(6), INTERP_MODE_SMOOTH}};
  for (const auto& input : inputs) {
    pair.store(b.fadd(pair.producer.input(), b.imm_float(1)), input.location);
    nir_def* load = pair.interpolated(input.location);
    // Leads from the load to its barycentric, which is where the interpolation mode is held.
    load->parent_instr->as<nir_intrinsic_instr>()->src[0].ssa->parent_instr->as<nir_intrinsic_instr>()->set_interp_mode(
        input.mode);
    pair.consumer.output(load, nir_type_float32);
  }
  const nir_run_result before = pair.run();
  pair.optimize();
  // The two smooth values share the first vec4 as x and y. The one without perspective opens the
  // second, although it is stored between them.
  EXPECT_EQ(store_places(pair.producer), (std::vector<unsigned>{var(0) * 4, var(1) * 4, var(0) * 4 + 1}));
  EXPECT_EQ(pair.run(), before);
}

// The program's transform-feedback record names the places of the captured outputs.
TEST(linked_varyings, captured_outputs_keep_their_place) {
  linked_pair pair;
  nir_builder& b = pair.producer.b;
  nir_intrinsic_instr* captured = pair.store(pair.producer.input(), var(4), 2);
  // This second capture record describes components 2 and 3, so its entry 0 belongs to component
  // 2, the one stored here.
  captured->set_io_xfb2({.out = {{.num_components = 1, .buffer = 1, .offset = 3}}});
  nir_intrinsic_instr* other = pair.store(b.fadd(pair.producer.input(), b.imm_float(1)), var(6));
  pair.consumer.output(pair.interpolated(var(4), 2), nir_type_float32);
  pair.consumer.output(pair.interpolated(var(6)), nir_type_float32);
  const nir_run_result before = pair.run();
  pair.optimize();
  EXPECT_EQ(captured->io_semantics().location, var(4));
  EXPECT_EQ(captured->component(), 2u);
  EXPECT_EQ(nir_instr_xfb_write_mask(captured), 1u << 2);
  // The free neighbour still moves, from var(6) to var(0), so a capture pins its own output and
  // not the whole interface.
  EXPECT_EQ(other->io_semantics().location, var(0));
  EXPECT_EQ(pair.run(), before);
}

TEST(linked_varyings, indirectly_read_fragment_inputs_keep_their_place) {
  linked_pair pair;
  nir_builder& b = pair.producer.b;
  // These two stores are the elements of the array that the consumer reads with a variable index.
  for (unsigned element = 0; element < 2; element++) pair.store(pair.producer.input(), var(element));
  pair.store(b.fadd(pair.producer.input(), b.imm_float(1)), var(5), 1);
  nir_builder& c = pair.consumer.b;
  // The index is itself a varying, and a movable one. It must find a place without disturbing the
  // array that it indexes.
  nir_def* index = c.f2u(pair.interpolated(var(5), 1), 32);
  // Clamped to 1, so that the read stays within the two slots it declares.
  pair.consumer.output(pair.load(var(0), 0, c.umin(index, c.imm_int(1)), 2), nir_type_float32);
  pair.optimize();
  // The array's vec4s are flat, so the interpolated value goes after them.
  EXPECT_EQ(store_places(pair.producer), (std::vector<unsigned>{var(0) * 4, var(1) * 4, var(2) * 4}));
}

// An expression may move before interpolation if that gives the same result after it. Scaling by a
// uniform and adding inputs read alike do so. A product of two inputs does not: with x and y both
// going from 0 to 1, halfway gives 0.5 * 0.5 = 0.25, but interpolating the products 0 and 1 gives
// 0.5. Flat inputs are not interpolated, so for them the question does not arise.
TEST(linked_varyings, expressions_of_inputs_move_into_the_producer_where_interpolation_allows) {
  enum input_kind { flat, smooth, centroid };
  struct {
    const char* name;
    input_kind x, y;  // y only for the two-input expressions
    nir_op op;
    // `uniform_operand` puts u in the place of y. `exact` forbids changes in rounding, which rules
    // out a move across interpolation but not one of a flat value. `moved` is the expected
    // outcome.
    bool uniform_operand, exact, moved;
    // Demands on infinities, denormals or signed zeros hold a 32-bit expression back if it is
    // interpolated. The row that preserves 16-bit infinities still moves, since its expression is
    // 32-bit.
    uint32_t float_controls = FLOAT_MODE_DEFAULT;  // of the consumer
  } const cases[] = {
      {"flat x * u", flat, flat, nir_op_fmul, true, false, true},
      {"exact flat x * u", flat, flat, nir_op_fmul, true, true, true},
      {"smooth x * u", smooth, smooth, nir_op_fmul, true, false, true},
      {"exact smooth x * u", smooth, smooth, nir_op_fmul, true, true, false},
      {"smooth x * u keeping signed zeros", smooth, smooth, nir_op_fmul, true, false, false,
       FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP32},
      {"smooth x * u keeping infinities", smooth, smooth, nir_op_fmul, true, false, false,
       FLOAT_MODE_INF_PRESERVE_FP32},
      {"smooth x * u keeping denormals", smooth, smooth, nir_op_fmul, true, false, false,
       FLOAT_MODE_DENORM_PRESERVE_FP32},
      {"smooth x * u keeping 16-bit infinities", smooth, smooth, nir_op_fmul, true, false, true,
       FLOAT_MODE_INF_PRESERVE_FP16},
      {"flat x * u keeping infinities", flat, flat, nir_op_fmul, true, false, true, FLOAT_MODE_INF_PRESERVE_FP32},
      {"smooth x + y", smooth, smooth, nir_op_fadd, false, false, true},
      {"smooth x * y", smooth, smooth, nir_op_fmul, false, false, false},
      {"smooth x + centroid y", smooth, centroid, nir_op_fadd, false, false, false},
      {"flat x - flat y", flat, flat, nir_op_fsub, false, false, true},
      {"smooth x / u", smooth, smooth, nir_op_fdiv, true, false, true},
      {"u / smooth x", smooth, smooth, nir_op_fdiv, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    linked_pair pair;
    nir_builder& b = pair.producer.b;
    nir_builder& f = pair.consumer.b;
    // Adds a store to the producer and the matching load to the consumer. The limits of 10 and 11
    // lie above the inputs used below, 2 and 5, so they leave the values alone.
    auto read = [&](input_kind kind, unsigned slot) {
      // Values that differ between vertices, so that none counts as equal across the primitive.
      pair.store(b.fmin(pair.producer.input(), b.imm_float(slot + 10)), var(slot));
      return kind == flat ? pair.load(var(slot))
                          : pair.interpolated(var(slot), 0,
                                              kind == smooth ? nir_intrinsic_load_barycentric_pixel
                                                             : nir_intrinsic_load_barycentric_centroid);
    };
    f.shader->info.float_controls_execution_mode = c.float_controls;
    nir_variable* uniform = nir_variable_create(f.shader, nir_var_uniform, glsl_float_type, "u");
    nir_def* x = read(c.x, 0);
    // With a uniform operand the second varying is not created at all, so the expression has a
    // single input to follow.
    nir_def* y = c.uniform_operand ? f.load(f.deref_var(uniform)) : read(c.y, 1);
    // Division is the one case where order decides: x / u is a scaling by 1 / u, but u / x is not
    // linear in x. With x from 1 to 3, the middle gives u / 2, while the mean of u and u / 3 is 2u
    // / 3.
    const bool swapped = std::string_view(c.name).starts_with("u /");
    nir_alu_instr* alu = f.alu(c.op, {swapped ? y : x, swapped ? x : y})->parent_instr->as<nir_alu_instr>();
    alu->exact = c.exact;
    pair.consumer.output(&alu->def, nir_type_float32);

    const nir_run_inputs inputs = {.inputs = {{nir_io_key{0}, nir_const_value{.as_float32 = 2}},
                                              {nir_io_key{1}, nir_const_value{.as_float32 = 5}}},
                                   .uniforms = {{"u", {nir_const_value{.as_float32 = 3}}}}};
    const nir_run_result before = pair.run(inputs);
    pair.optimize();
    // A move can leave the old expression in the consumer without uses. It is cleared away first,
    // so that the count below sees live instructions only.
    nir_opt_dce(pair.consumer.b.shader);
    EXPECT_EQ(pair.consumer.count(c.op), c.moved ? 0u : 1u);
    // The producer's own arithmetic is fmin, which no row uses, so one instruction of this kind
    // there must be the one that moved.
    EXPECT_EQ(pair.producer.count(c.op), c.moved ? 1u : 0u);
    EXPECT_EQ(pair.run(inputs), before);
  }
}

// A moved expression of an interpolated input is read back with the input's own interpolation.
TEST(linked_varyings, moved_expressions_are_interpolated_as_their_inputs_were) {
  // Every pairing of the three sampling positions with the two modes. A load rebuilt with a
  // default barycentric would pass for one row and fail for the others.
  const struct {
    nir_intrinsic_op barycentric;
    glsl_interp_mode mode;
  } cases[] = {
      {nir_intrinsic_load_barycentric_pixel, INTERP_MODE_SMOOTH},
      {nir_intrinsic_load_barycentric_centroid, INTERP_MODE_SMOOTH},
      {nir_intrinsic_load_barycentric_sample, INTERP_MODE_SMOOTH},
      {nir_intrinsic_load_barycentric_pixel, INTERP_MODE_NOPERSPECTIVE},
      {nir_intrinsic_load_barycentric_centroid, INTERP_MODE_NOPERSPECTIVE},
      {nir_intrinsic_load_barycentric_sample, INTERP_MODE_NOPERSPECTIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << nir_intrinsic_infos[c.barycentric].name << " " << int(c.mode));
    linked_pair pair;
    nir_builder& b = pair.producer.b;
    nir_builder& f = pair.consumer.b;
    pair.store(b.fmin(pair.producer.input(), b.imm_float(10)), var(0));
    nir_def* x = pair.interpolated(var(0), 0, c.barycentric);
    // Only the barycentric of this load is changed, before the multiplication is built on it.
    x->parent_instr->as<nir_intrinsic_instr>()->src[0].ssa->parent_instr->as<nir_intrinsic_instr>()->set_interp_mode(
        c.mode);
    nir_variable* uniform = nir_variable_create(f.shader, nir_var_uniform, glsl_float_type, "u");
    pair.consumer.output(f.fmul(x, f.load(f.deref_var(uniform))), nir_type_float32);
    pair.optimize();
    nir_opt_dce(pair.consumer.b.shader);
    // Stops here if the multiplication did not move, since the load found below would then be the
    // original one and prove nothing.
    ASSERT_EQ(pair.consumer.count(nir_op_fmul), 0u);
    const nir_intrinsic_instr* load = nullptr;
    for (nir_intrinsic_instr& instr : pair.consumer.b.impl->each<nir_intrinsic_instr>())
      if (instr.intrinsic == nir_intrinsic_load_interpolated_input) load = &instr;
    ASSERT_NE(load, nullptr);
    // The cast gives null for a source of another kind, which the next check catches before the
    // mode is read.
    const nir_intrinsic_instr* barycentric = load->src[0].ssa->as<nir_intrinsic_instr>();
    ASSERT_NE(barycentric, nullptr);
    EXPECT_EQ(barycentric->intrinsic, c.barycentric);
    EXPECT_EQ(barycentric->interp_mode(), c.mode);
  }
}

// Two reasons for an expression to stay: another load still needs the plain value, or transform
// feedback records it. In the second case the buffer must receive x, and moving the doubling to
// the store would record 2x.
TEST(linked_varyings, inputs_read_twice_or_captured_stay_in_the_consumer) {
  for (bool captured : {false, true}) {
    SCOPED_TRACE(captured);
    linked_pair pair;
    nir_builder& b = pair.producer.b;
    nir_builder& f = pair.consumer.b;
    nir_intrinsic_instr* store = pair.store(pair.producer.input(), var(0));
    if (captured) store->set_io_xfb({.out = {{.num_components = 1, .buffer = 0, .offset = 0}}});
    nir_def* x = pair.load(var(0));
    nir_def* doubled = f.fmul(x, f.imm_float(2));
    // Without the capture, the same slot is read a second time, interpolated, outside the
    // doubling. With it, the doubling is the only reader, so the capture alone has to hold it
    // back.
    pair.consumer.output(captured ? doubled : f.fadd(doubled, pair.interpolated(var(0))), nir_type_float32);
    (void)b;
    const nir_run_result before = pair.run();
    pair.optimize();
    nir_opt_dce(pair.consumer.b.shader);
    // The doubling must still be in the consumer. Equal results by themselves would not show it,
    // because `run` does not look at what is captured.
    EXPECT_EQ(pair.consumer.count(nir_op_fmul), 1u);
    EXPECT_EQ(pair.run(), before);
  }
}

// An expression moves only with inputs that could move themselves. Here the second input is written twice in the
// producer, or read again on a path that the expression does not cover: the producer cannot compute the sum from its
// first store, and the other read still needs the slot.
TEST(linked_varyings, moved_expressions_keep_the_inputs_that_they_share) {
  for (bool stored_twice : {false, true}) {
    SCOPED_TRACE(stored_twice ? "the other input is stored twice" : "the other input is read twice");
    // The shaders are built anew for each set of inputs, because the pass changes them in place
    // and an optimised pair would no longer be a fair reference.
    auto build = [&](linked_pair& pair) {
      nir_builder& b = pair.producer.b;
      nir_def* x = pair.producer.input();
      nir_def* condition = b.flt(pair.producer.input(), b.imm_float(0));
      pair.store(b.fadd(x, b.imm_float(1)), var(0));
      pair.store(b.fadd(x, b.imm_float(2)), var(1));
      // With x = 3, var(1) holds 5, or 8 when the condition input is negative. The sum with var(0)
      // = 4 is then 9 or 12, and a sum computed from the first store alone would give 9 both
      // times.
      if (stored_twice) b.if_then(condition, [&] { pair.store(b.fadd(x, b.imm_float(5)), var(1)); });

      nir_builder& f = pair.consumer.b;
      if (stored_twice) return pair.consumer.output(f.fadd(pair.load(var(0)), pair.load(var(1))), nir_type_float32);
      nir_variable* uniform = nir_variable_create(f.shader, nir_var_uniform, glsl_float_type, "u");
      // Loaded ahead of the branch, while var(1) is loaded separately on each side. The sum covers
      // just one of those two loads; the other still expects the plain value, 5 for x = 3.
      nir_def* moved = pair.load(var(0));
      nir_def* result = f.if_else(
          f.flt(f.load(f.deref_var(uniform)), f.imm_float(0)), [&] { return f.fadd(moved, pair.load(var(1))); },
          [&] { return pair.load(var(1)); });
      return pair.consumer.output(result, nir_type_float32);
    };
    // Both signs of both values are run, so that each branch of either shader is taken at least
    // once.
    for (float condition : {1.0f, -1.0f}) {
      for (float u : {1.0f, -1.0f}) {
        SCOPED_TRACE(testing::Message() << "condition " << condition << ", u " << u);
        const nir_run_inputs inputs = {.inputs = {{nir_io_key{0}, nir_const_value{.as_float32 = 3}},
                                                  {nir_io_key{1}, nir_const_value{.as_float32 = condition}}},
                                       .uniforms = {{"u", {nir_const_value{.as_float32 = u}}}}};
        linked_pair pair;
        build(pair);
        const nir_run_result before = pair.run(inputs);
        pair.optimize();
        nir_opt_dce(pair.consumer.b.shader);
        EXPECT_EQ(pair.run(inputs), before);
      }
    }
  }
}

// Seeded random interfaces: outputs of constants, uniforms, inputs and repeated values, read flat or interpolated
// and combined in the consumer. The consumer's results stay, and the interface uses no more components.
TEST(linked_varyings, random_interfaces_keep_every_value_that_reaches_the_consumer) {
  constexpr unsigned seeds = 300;
  // Counts the seeds where the pass did something. Without it, the test would also pass if the
  // optimisation did nothing.
  unsigned changed = 0;
  for (unsigned seed = 0; seed < seeds; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto pick = [&](unsigned n) { return unsigned(random() % n); };
    linked_pair pair;
    // A limit of 0, 2 or 4. Loading a uniform costs 2, so 2 lets a bare uniform through and 4
    // leaves room for two simple operations on top.
    pair.producer.options.varying_max_cost = pick(3) * 2;
    nir_builder& b = pair.producer.b;
    nir_builder& f = pair.consumer.b;
    // Looks the variable up by name first, so that a shader declares each uniform once however
    // often it is asked for. u0 is used by both stages and u1 by the consumer alone.
    auto uniform = [&](nir_builder& at, unsigned i) {
      const std::string name = "u" + std::to_string(i);
      nir_variable* var = nullptr;
      for (nir_variable& existing : at.shader->variables_of(nir_var_uniform))
        if (existing.name == name) var = &existing;
      if (!var) var = nir_variable_create(at.shader, nir_var_uniform, glsl_float_type, name.c_str());
      return at.load(at.deref_var(var));
    };
    constexpr nir_op ops[] = {nir_op_fadd, nir_op_fmul, nir_op_fsub, nir_op_fmin};
    std::vector<nir_def*> pool;
    for (unsigned i = 0; i < 3; i++) pool.push_back(pair.producer.input());
    pool.push_back(uniform(b, 0));
    // One of 0, 0.5 and 1.
    pool.push_back(b.imm_float(0.5 * pick(3)));
    // Each new value may use the earlier ones, itself excluded, so expressions can nest up to four
    // deep and share their parts.
    for (unsigned i = 0; i < 4; i++)
      pool.push_back(b.alu(ops[pick(4)], {pool[pick(pool.size())], pool[pick(pool.size())]}));

    struct slot {
      unsigned location, component, kind;  // kind: flat, smooth pixel, smooth centroid, linear pixel
    };
    std::vector<slot> slots;
    std::set<unsigned> taken;
    // From 2 to 7 slots. The loop below draws again whenever a place is taken, and it ends because
    // 6 locations of 4 components offer 24 places.
    const unsigned count = 2 + pick(6);
    while (slots.size() < count) {
      const unsigned location = var(pick(6)), component = pick(4);
      if (!taken.insert(location * 4 + component).second) continue;
      slots.push_back({location, component, pick(4)});
      // Drawn with repetition, so that several outputs may hold one value and give the pass
      // something to merge.
      pair.store(pool[pick(pool.size())], location, component);
    }

    // The uniforms take the first two entries and the varyings follow, one load for each slot. The
    // outputs below rely on this order.
    std::vector<nir_def*> read = {uniform(f, 0), uniform(f, 1)};
    for (const slot& s : slots) {
      if (s.kind == 0) {
        read.push_back(pair.load(s.location, s.component));
        continue;
      }
      nir_def* load = pair.interpolated(
          s.location, s.component,
          s.kind == 2 ? nir_intrinsic_load_barycentric_centroid : nir_intrinsic_load_barycentric_pixel);
      if (s.kind == 3)
        load->parent_instr->as<nir_intrinsic_instr>()
            ->src[0]
            .ssa->parent_instr->as<nir_intrinsic_instr>()
            ->set_interp_mode(INTERP_MODE_NOPERSPECTIVE);
      read.push_back(load);
    }
    for (unsigned i = 0; i < 4; i++) {
      // Skips the two uniforms, so each output starts from a varying. The later operands may be
      // anything in the list; loads that are not picked leave their outputs unread, for the pass
      // to remove.
      nir_def* value = read[2 + pick(read.size() - 2)];
      for (unsigned steps = pick(3); steps > 0; steps--) value = f.alu(ops[pick(4)], {value, read[pick(read.size())]});
      pair.consumer.output(value, nir_type_float32);
    }

    nir_run_inputs inputs = {.seed = seed};
    // Whole numbers from -4 to 4, so that zeros and negative values turn up as well.
    for (unsigned i = 0; i < 3; i++) inputs.inputs[nir_io_key{int(i)}].as_float32 = float(pick(9)) - 4;
    for (unsigned i = 0; i < 2; i++) inputs.uniforms["u" + std::to_string(i)] = {{.as_float32 = float(pick(5))}};
    const nir_run_result before = pair.run(inputs);
    const size_t components = store_places(pair.producer).size();
    const nir_linked_varyings_progress progress = pair.optimize();
    // Adds one for a seed where either shader changed.
    changed += progress.producer || progress.consumer;
    EXPECT_EQ(pair.run(inputs), before);
    const std::vector<unsigned> places = store_places(pair.producer);
    // Moving expressions about must not cost more outputs than it saves. The next check compares
    // the number of distinct places with the number of stores, so two stores in one place would
    // show.
    EXPECT_LE(places.size(), components);
    EXPECT_EQ(std::set<unsigned>(places.begin(), places.end()).size(), places.size());
    // The first failing seed is enough; its number is in the trace.
    if (HasFailure()) break;
  }
  EXPECT_GT(changed, seeds / 2);
}

// Seeded random interfaces of 32-bit values and 16-bit halves, some captured by transform feedback, read flat or
// interpolated: the consumer's results stay, no two stores share a place, and captured stores keep theirs.
TEST(linked_varyings, random_interfaces_of_halves_and_captured_values_keep_their_values) {
  constexpr unsigned seeds = 300;
  for (unsigned seed = 0; seed < seeds; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto pick = [&](unsigned n) { return unsigned(random() % n); };
    linked_pair pair;
    nir_builder& b = pair.producer.b;
    nir_builder& f = pair.consumer.b;
    std::vector<nir_def*> pool;
    for (unsigned i = 0; i < 3; i++) pool.push_back(pair.producer.input());
    for (unsigned i = 0; i < 3; i++) pool.push_back(b.fadd(pool[pick(pool.size())], pool[pick(pool.size())]));

    // The place given to a captured store at the start, kept here because the pass edits the
    // instruction that the pointer leads to.
    struct captured_store {
      nir_intrinsic_instr* store;
      unsigned location, component;
    };
    std::vector<captured_store> captured;
    std::set<unsigned> taken;  // scalar slots: location, component and half
    std::vector<nir_def*> read;
    unsigned next_capture = 0;
    // Aims at 3 to 10 values. A taken place costs a try, and after 100 tries the interface is used
    // as it stands, so the loop ends even if few places are left.
    for (unsigned count = 3 + pick(8), tries = 0; read.size() < count && tries < 100; tries++) {
      const unsigned location = var(pick(4)), component = pick(4);
      // One value in three or so is a half, and `high` can be set only for a half.
      const bool half = pick(3) == 0, high = half && pick(2);
      // Numbers the halves: the low half of a component is even and the high half is the next odd
      // number. Component 1 of location L gives 8L + 2 and 8L + 3, and a 32-bit value needs both.
      const unsigned slot = (location * 4 + component) * 2;
      if (taken.contains(slot + high) || (!half && taken.contains(slot + 1)) || (half && !high && taken.contains(slot)))
        continue;
      taken.insert(slot + high);
      if (!half) taken.insert(slot + 1);
      nir_def* value = pool[pick(pool.size())];
      if (half) value = b.f2f16(value);
      nir_intrinsic_instr* store = pair.store(value, location, component);
      // Replaces the semantics that `store` set, which say nothing about the half, so the location
      // has to be given again.
      store->set_io_semantics({.location = location, .num_slots = 1, .high_16bits = high});
      if (!half && pick(4) == 0) {
        const nir_io_xfb::capture capture = {.num_components = 1, .buffer = 0, .offset = uint8_t(next_capture++)};
        nir_io_xfb xfb = {};
        // The first record holds components 0 and 1, the second holds 2 and 3, and the entry
        // counts from the start of its pair: component 3 is entry 1 of the second.
        xfb.out[component % 2] = capture;
        if (component < 2)
          store->set_io_xfb(xfb);
        else
          store->set_io_xfb2(xfb);
        captured.push_back({store, location, component});
      }
      const unsigned bit_size = half ? 16 : 32;
      const nir_intrinsic_args args = {.components = 1,
                                       .bit_size = bit_size,
                                       .component = component,
                                       .dest_type = nir_alu_type(nir_type_float | bit_size),
                                       .io_semantics = {.location = location, .num_slots = 1, .high_16bits = high}};
      // The load uses the same location, component and half as the store. Flat or interpolated is
      // chosen at random, so values of different classes compete for places.
      nir_def* load;
      if (pick(2)) {
        load = f.load_input(f.imm_int(0), args);
      } else {
        nir_intrinsic_instr* barycentric = nir_intrinsic_instr_create(f.shader, nir_intrinsic_load_barycentric_pixel);
        barycentric->set_interp_mode(pick(2) ? INTERP_MODE_SMOOTH : INTERP_MODE_NOPERSPECTIVE);
        nir_def_init(barycentric, &barycentric->def, 2, 32);
        nir_builder_instr_insert(f, barycentric);
        load = f.load_interpolated_input(&barycentric->def, f.imm_int(0), args);
      }
      // Half of the 16-bit values are passed on as they are, the others widened and combined.
      if (half && pick(2)) {
        pair.consumer.output(load, nir_type_float16);
        // A null entry counts towards the number of values wanted but stays out of the sum below.
        read.push_back(nullptr);
      } else {
        read.push_back(half ? f.f2f32(load) : load);
      }
    }
    nir_def* sum = nullptr;
    for (nir_def* value : read)
      if (value) sum = sum ? f.fadd(sum, value) : value;
    // There is no sum if every value was a half that was passed on directly.
    if (sum) pair.consumer.output(sum, nir_type_float32);

    nir_run_inputs inputs = {.seed = seed};
    for (unsigned i = 0; i < 3; i++) inputs.inputs[nir_io_key{int(i)}].as_float32 = float(pick(9)) - 4;
    const nir_run_result before = pair.run(inputs);
    pair.optimize();
    EXPECT_EQ(pair.run(inputs), before);
    // The same numbering of halves as above, now for the places after the pass. An insertion that
    // fails means that two stores overlap.
    std::set<unsigned> places;
    for (nir_intrinsic_instr& instr : pair.producer.b.impl->each<nir_intrinsic_instr>()) {
      if (instr.intrinsic != nir_intrinsic_store_output) continue;
      const unsigned slot = (instr.io_semantics().location * 4 + instr.component()) * 2;
      const bool whole = instr.src[0].ssa->bit_size == 32;
      EXPECT_TRUE(places.insert(slot + instr.io_semantics().high_16bits).second) << "two stores at " << slot;
      // A 32-bit store also claims the high half, so a 16-bit value placed inside it is caught.
      if (whole) EXPECT_TRUE(places.insert(slot + 1).second) << "a half inside a 32-bit store at " << slot;
    }
    // The transform-feedback record must go on naming the right component: the mask has the one
    // bit of the component where the store began.
    for (const captured_store& c : captured) {
      EXPECT_EQ(c.store->io_semantics().location, c.location);
      EXPECT_EQ(c.store->component(), c.component);
      EXPECT_EQ(nir_instr_xfb_write_mask(c.store), 1u << c.component);
    }
    if (HasFailure()) break;
  }
}

// A tessellation-evaluation input interpolated from the three patch vertices, then scaled by a uniform: the
// scaling moves into the control shader, and the evaluation shader interpolates the scaled values. An
// interpolation with a part that is used elsewhere too stays as it is.
TEST(linked_varyings, tessellation_interpolations_take_their_uniform_factor_to_the_control_shader) {
  // Rows vary how the interpolation is spelled and where the coordinate is loaded, as the pass has
  // to recognise the pattern in each form. The last two share the first product with another
  // output, which must prevent the move.
  const struct {
    const char* name;
    bool fused, coordinate_first, part_used_elsewhere;
  } cases[] = {
      {"sum of products", false, true, false},
      {"multiply-adds", true, true, false},
      {"sum of products, coordinate last", false, false, false},
      {"multiply-adds, coordinate last", true, false, false},
      {"sum of products, a product used elsewhere", false, true, true},
      {"multiply-adds, the product used elsewhere", true, true, true},
  };
  for (const auto& [name, fused, coordinate_first, part_used_elsewhere] : cases) {
    SCOPED_TRACE(name);
    linked_pair pair(VORL_SHADER_TESS_CTRL, VORL_SHADER_TESS_EVAL);
    nir_builder& b = pair.producer.b;
    nir_def* invocation = b.load_invocation_id();
    // Each invocation writes its own vertex: the input plus the invocation's number. With an input
    // of 1 the three vertices hold 1, 2 and 3.
    pair.producer.b.store_per_vertex_output(
        b.fadd(pair.producer.input(), b.u2f(invocation, 32)), invocation, b.imm_int(0),
        {.component = 0, .io_semantics = {.location = var(0), .num_slots = 1}, .src_type = nir_type_float32});

    nir_builder& e = pair.consumer.b;
    // Null here means that the coordinate is loaded after the vertices instead, which changes the
    // order of the instructions but not the values.
    nir_def* coordinate = coordinate_first ? e.load_tess_coord() : nullptr;
    std::array<nir_def*, 3> vertices;
    for (unsigned k = 0; k < 3; k++)
      vertices[k] = e.load_per_vertex_input(e.imm_int(k), e.imm_int(0),
                                            {.components = 1,
                                             .bit_size = 32,
                                             .dest_type = nir_type_float32,
                                             .io_semantics = {.location = var(0), .num_slots = 1}});
    if (!coordinate) coordinate = e.load_tess_coord();
    // The first product begins both forms, and the last two rows use it again for a second output.
    nir_def* first = e.fmul(vertices[0], e.channel(coordinate, 0));
    nir_def* interpolated;
    if (fused) {
      // Builds v2 * z + (v1 * y + v0 * x), each step adding to the one before it.
      interpolated = e.ffma(vertices[1], e.channel(coordinate, 1), first);
      interpolated = e.ffma(vertices[2], e.channel(coordinate, 2), interpolated);
    } else {
      interpolated = e.fadd(e.fadd(first, e.fmul(vertices[1], e.channel(coordinate, 1))),
                            e.fmul(vertices[2], e.channel(coordinate, 2)));
    }
    nir_variable* uniform = nir_variable_create(e.shader, nir_var_uniform, glsl_float_type, "u");
    pair.consumer.output(e.fmul(interpolated, e.load(e.deref_var(uniform))), nir_type_float32);
    if (part_used_elsewhere) pair.consumer.output(e.fadd(first, first), nir_type_float32);

    // Takes the place of `linked_pair::run`, since the control shader must run once for each of
    // the three vertices. Both stages are given u, because its load sits in the evaluation shader
    // before the move and in the control shader after it.
    auto run = [&] {
      nir_run_inputs control = {.inputs = {{nir_io_key{0}, nir_const_value{.as_float32 = 1}}},
                                .uniforms = {{"u", {nir_const_value{.as_float32 = 3}}}}};
      nir_run_inputs evaluation = {
          .system_values = {{nir_intrinsic_load_tess_coord,
                             {{.as_float32 = 0.25}, {.as_float32 = 0.5}, {.as_float32 = 0.25}}}},
          .uniforms = control.uniforms};
      for (unsigned k = 0; k < 3; k++) {
        // The invocation number selects the vertex that is written, so the three runs together
        // collect the inputs of the whole patch.
        control.system_values[nir_intrinsic_load_invocation_id] = {{.as_uint32 = k}};
        for (const auto& [key, bits] : nir_interpret(pair.producer.b.shader, control).outputs)
          evaluation.inputs[key].as_uint64 = bits;
      }
      return nir_interpret(pair.consumer.b.shader, evaluation);
    };
    const nir_run_result before = run();
    // 0.25 + 1 + 0.75 = 2, times u = 3 gives 6. These numbers are exact in binary, so scaling
    // before or after the interpolation gives the same bits.
    EXPECT_EQ(before.output_float(0), 3 * (0.25f * 1 + 0.5f * 2 + 0.25f * 3));
    const nir_linked_varyings_progress progress = pair.optimize();
    if (!part_used_elsewhere) EXPECT_TRUE(progress.producer && progress.consumer);
    nir_opt_dce(pair.consumer.b.shader);
    // The load of u shows where the multiplication now is: in the control shader after a move, in
    // the evaluation shader otherwise.
    EXPECT_EQ(pair.consumer.count(nir_intrinsic_load_deref), part_used_elsewhere ? 1u : 0u);
    EXPECT_EQ(pair.producer.count(nir_intrinsic_load_deref), part_used_elsewhere ? 0u : 1u);
    EXPECT_EQ(run(), before);
  }
}

// 16-bit values take a half of a component each, after the 32-bit values of their class. (The consumer uses them
// unconverted, so that no conversion moves into the producer and makes them 32-bit.)
TEST(linked_varyings, sixteen_bit_varyings_share_the_halves_of_a_component) {
  linked_pair pair;
  nir_builder& b = pair.producer.b;
  nir_builder& f = pair.consumer.b;
  std::vector<nir_intrinsic_instr*> stores;
  // Two halves from different slots are stored first, then a 32-bit value, so that the order of
  // the stores is not the order of packing.
  for (unsigned location : {3, 6}) {
    stores.push_back(pair.store(b.f2f16(pair.producer.input()), var(location)));
    nir_def* half = f.load_input(f.imm_int(0), {.components = 1,
                                                .bit_size = 16,
                                                .dest_type = nir_type_float16,
                                                .io_semantics = {.location = var(location), .num_slots = 1}});
    pair.consumer.output(half, nir_type_float16);
  }
  stores.push_back(pair.store(pair.producer.input(), var(8)));
  pair.consumer.output(pair.load(var(8)), nir_type_float32);
  const nir_run_result before = pair.run();
  pair.optimize();
  // The half is part of the place: two 16-bit values may agree in location and component and still
  // be apart.
  const auto place = [](const nir_intrinsic_instr* store) {
    return std::tuple(store->io_semantics().location, store->component(), bool(store->io_semantics().high_16bits));
  };
  // The 32-bit value, stored last, takes x. The halves then share y, low half first, so three
  // values fit into two components.
  EXPECT_EQ(place(stores[2]), std::tuple(var(0), 0u, false));
  EXPECT_EQ(place(stores[0]), std::tuple(var(0), 1u, false));
  EXPECT_EQ(place(stores[1]), std::tuple(var(0), 1u, true));
  EXPECT_EQ(pair.run(), before);
}

// A value equal across the primitive, read at the centroid, fills a hole in a vec4 of another class or goes to a
// class that the consumer's options choose; it is then read as that class reads.
TEST(linked_varyings, values_equal_across_a_primitive_are_read_as_their_vec4_is) {
  // Each row gives the options and the barycentric expected on the load afterwards. In the hole,
  // the value takes on the pixel sampling of its neighbour, unless flexible interpolation lets it
  // keep its centroid or mixing allows a flat read. Alone it is read flat, unless the options ask
  // for interpolation.
  const struct {
    const char* name;
    uint32_t io_options;
    bool hole;  // a perspective value read at the pixel leaves three components free
    bool preserves_nan;
    nir_intrinsic_op barycentric;  // nir_num_intrinsics: read flat
    glsl_interp_mode mode;
  } cases[] = {
      {"into a hole", 0, true, false, nir_intrinsic_load_barycentric_pixel, INTERP_MODE_SMOOTH},
      {"into a hole, flexible", io_flexible_interpolation, true, false, nir_intrinsic_load_barycentric_centroid,
       INTERP_MODE_SMOOTH},
      {"into a hole, mixed", io_mix_convergent_with_interpolated, true, false, nir_num_intrinsics, INTERP_MODE_NONE},
      {"alone", 0, false, false, nir_num_intrinsics, INTERP_MODE_NONE},
      {"alone, keeping NaNs", 0, false, true, nir_num_intrinsics, INTERP_MODE_NONE},
      {"alone, always interpolated", io_always_interpolate_convergent, false, false,
       nir_intrinsic_load_barycentric_pixel, INTERP_MODE_NOPERSPECTIVE},
      {"alone, always interpolated, flexible", io_always_interpolate_convergent | io_flexible_interpolation, false,
       false, nir_intrinsic_load_barycentric_centroid, INTERP_MODE_SMOOTH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    linked_pair pair;
    pair.consumer.options.io_options = c.io_options;
    if (c.preserves_nan) pair.consumer.b.shader->info.float_controls_execution_mode = FLOAT_MODE_NAN_PRESERVE_FP32;
    nir_builder& b = pair.producer.b;
    nir_variable* uniform = nir_variable_create(b.shader, nir_var_uniform, glsl_float_type, "u");
    // A uniform is the same for all vertices, which makes the output equal across the primitive.
    nir_intrinsic_instr* equal = pair.store(b.load(b.deref_var(uniform)), var(5), 2);
    nir_def* read = pair.interpolated(var(5), 2, nir_intrinsic_load_barycentric_centroid);
    pair.consumer.output(read, nir_type_float32);
    if (c.hole) {
      // This value differs between vertices and is read smoothly at the pixel. It takes x of the
      // first vec4 and leaves y, z and w as the hole.
      pair.store(b.fadd(pair.producer.input(), b.imm_float(1)), var(2));
      pair.consumer.output(pair.interpolated(var(2)), nir_type_float32);
    }
    const nir_run_inputs inputs = {.uniforms = {{"u", {nir_const_value{.as_float32 = 3}}}}};
    const nir_run_result before = pair.run(inputs);
    pair.optimize();
    EXPECT_EQ(pair.run(inputs), before);

    EXPECT_EQ(equal->io_semantics().location, var(0));
    // Component 1 is the first free one next to the other value; alone, the value starts the vec4
    // itself.
    EXPECT_EQ(equal->component(), c.hole ? 1u : 0u);
    const nir_intrinsic_instr* load = nullptr;
    // Matching by component is enough: with two varyings, the other one lies in component 0 and
    // this one in component 1.
    for (nir_intrinsic_instr& instr : pair.consumer.b.impl->each<nir_intrinsic_instr>())
      if ((instr.intrinsic == nir_intrinsic_load_input || instr.intrinsic == nir_intrinsic_load_interpolated_input) &&
          instr.component() == equal->component())
        load = &instr;
    ASSERT_NE(load, nullptr);
    const nir_intrinsic_instr* barycentric = load->intrinsic == nir_intrinsic_load_interpolated_input
                                                 ? load->src[0].ssa->as<nir_intrinsic_instr>()
                                                 : nullptr;
    // A flat load has no barycentric, which the table writes as nir_num_intrinsics.
    EXPECT_EQ(barycentric ? barycentric->intrinsic : nir_num_intrinsics, c.barycentric);
    if (barycentric) EXPECT_EQ(barycentric->interp_mode(), c.mode);
    // Interpolating a NaN would not keep it; read flat, the value passes through an exact multiply-add that does.
    EXPECT_EQ(equal->src[0].ssa->as(nir_op_ffma) != nullptr, c.preserves_nan);
  }
}

// Colours have slots of their own, so they move down to the first colour slot and not in among the
// generic varyings.
TEST(linked_varyings, colours_pack_among_themselves_and_back_colours_follow) {
  linked_pair pair;
  nir_builder& b = pair.producer.b;
  nir_def* value = pair.producer.input();
  nir_intrinsic_instr* front = pair.store(b.fadd(value, b.imm_float(1)), VARYING_SLOT_COL1, 2);
  // No load names this location: the rasteriser chooses between front and back colour for the one
  // colour input. The store must therefore stay as long as the front colour is read.
  nir_intrinsic_instr* back = pair.store(b.fadd(value, b.imm_float(2)), VARYING_SLOT_BFC1, 2);
  nir_intrinsic_instr* generic = pair.store(b.fadd(value, b.imm_float(3)), var(3), 1);
  pair.consumer.output(pair.interpolated(VARYING_SLOT_COL1, 2), nir_type_float32);
  pair.consumer.output(pair.interpolated(var(3), 1), nir_type_float32);
  const nir_run_result before = pair.run();
  pair.optimize();
  EXPECT_EQ(front->io_semantics().location, VARYING_SLOT_COL0);
  EXPECT_EQ(back->io_semantics().location, VARYING_SLOT_BFC0);
  // Both sides must land in the same component, x here, since a single load reads whichever of
  // them is chosen.
  EXPECT_EQ(front->component(), 0u);
  EXPECT_EQ(back->component(), 0u);
  // The generic value packs apart from the colours and gets the first generic slot.
  EXPECT_EQ(generic->io_semantics().location, var(0));
  EXPECT_EQ(pair.run(), before);
}

}  // namespace
}  // namespace brelind
