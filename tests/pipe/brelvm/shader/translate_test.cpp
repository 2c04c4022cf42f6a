/*
 * Builds NIR shaders, by hand or from a random generator, runs them as generated code on a vector
 * of lanes and checks what each checked lane got. The expected values come from a scalar
 * interpreter for random shaders and from small worked cases for the rest. A test adds
 * instructions through the fixture's builder, then makes a shader_runner from the finished shader,
 * fills its inputs, resources and alive mask, calls run() and only then reads the outputs. Inputs
 * and outputs are indexed by slot, channel and lane, in that order. The test parameter is the CPU
 * level to generate code for.
 */
#include <cstring>
#include <numeric>
#include <random>

#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/sample/generators.h"
#include "pipe/brelvm/shader/prepare.h"
#include "shader_runner.h"
#include "support/jit/guarded_memory.h"
#include "support/nir/interpreter.h"
#include "support/nir/random_shader.h"

namespace brelind {
namespace {

// The order of the members matters: types is built first and destroyed last, around the shader
// that uses those types, and shader is initialised from b, so b must stand above it.
class translate_test : public jit_fixture {
 protected:
  glsl_type_cache_reference types;
  nir_builder b = new_shader(VORL_SHADER_VERTEX);
  tree_ptr<nir_shader> shader{b.shader};

  // The slot becomes both the varying location, counted from VAR0, and the driver location, which
  // is the first index into runner.inputs and runner.outputs. Two variables of one mode with the
  // same slot would therefore share their storage, so tests with several outputs pass distinct
  // slots.
  nir_variable* variable(nir_variable_mode mode, const glsl_type* type, unsigned slot = 0) {
    nir_variable* var = nir_variable_create(b.shader, mode, type, "io");
    var->data.location = VARYING_SLOT_VAR0 + slot;
    var->data.driver_location = slot;
    return var;
  }
  // Each call declares a new variable at slot 0, so a test calls this once and reuses the value.
  nir_def* input() { return b.load(variable(nir_var_shader_in, glsl_uint_type)); }
  void output(nir_def* value, unsigned slot = 0) {
    b.store(variable(nir_var_shader_out, glsl_uint_vector_type(value->num_components), slot), value);
  }
};

// Lanes that shared a storage buffer would see each other's writes, so these shaders only read.
void compare_with_interpreter(nir_shader& shader, uint32_t seed, jit_cpu_level cpu) {
  // Random shaders bring their own locations, and the runner needs slots from 0. Inputs count from
  // VAR0 and outputs from the first colour result. The unary plus turns enumerators of two
  // different enums into plain integers, so that the conditional has one type. The result depends
  // on location alone, so a second call on the same shader changes nothing.
  for (nir_variable& var : shader.variables_of(nir_var_shader_in | nir_var_shader_out))
    var.data.driver_location =
        var.data.location - (var.data.mode == nir_var_shader_in ? +VARYING_SLOT_VAR0 : +FRAG_RESULT_DATA0);
  for (nir_intrinsic_instr& instr : nir_entrypoint_impl(&shader)->each<nir_intrinsic_instr>())
    if (instr.intrinsic == nir_intrinsic_store_ssbo) nir_instr_remove(&instr);

  shader_runner runner(shader, cpu);
  std::mt19937 random(seed);
  // The first round starts with all lanes alive, the other three with a random mask. Everything is
  // drawn from the seed, so a failing case can be repeated.
  for (unsigned round = 0; round < 4; ++round) {
    nir_run_inputs given;
    uint32_t words[8];
    // The interpreter finds its words by byte offset, hence 4 * i. Values from 0 to 6 make equal
    // operands, zeros and small loop counts frequent.
    for (unsigned i = 0; i < std::size(words); ++i)
      given.ubos[0][4 * i] = given.ssbos[0][4 * i] = words[i] = random() % 7;
    // The size of a constant buffer is given in words, that of a storage buffer in bytes: 8 and 32
    // here, for the same memory.
    runner.resources.constants[0] = {words, std::size(words)};
    runner.resources.ssbos[0] = {words, sizeof words};
    for (unsigned c = 0; c < 4; ++c)
      for (unsigned lane = 0; lane < runner.lanes; ++lane) {
        // Slot 0 holds small integers on both sides of zero: a draw of 0 wraps to 0xfffffffe,
        // which is -2, and a draw of 8 gives 6. Slot 1 holds the bits of whole floats from 0 to 7.
        runner.inputs[0][c][lane] = random() % 9 - 2;
        runner.inputs[1][c][lane] = std::bit_cast<uint32_t>(float(random() % 8));
      }
    // run() leaves the surviving lanes in runner.alive, so the starting mask is kept apart to tell
    // lanes that died from lanes that never ran.
    const uint32_t started = runner.alive = round ? random() : ~0u;
    ASSERT_TRUE(runner.run()) << runner.error();

    // Bits beyond the vector width, which ~0u and random() both set, name no lane and are masked
    // off.
    for (unsigned lane : set_bits(started & bit_mask(runner.lanes))) {
      for (unsigned slot : {0, 1})
        for (unsigned c = 0; c < 4; ++c)
          given.inputs[{int(VARYING_SLOT_VAR0 + slot), c}] = {runner.inputs[slot][c][lane]};
      const nir_run_result expected = nir_interpret(&shader, given);
      // A lane that started must be alive afterwards exactly when the interpreter did not discard
      // it.
      ASSERT_EQ(!expected.discarded, runner.alive >> lane & 1);
      // Only the outputs that the interpreter reports are compared; a channel absent from its
      // result is not checked.
      for (const auto& [key, bits] : expected.outputs)
        ASSERT_EQ(runner.outputs[key.location - FRAG_RESULT_DATA0][key.component][lane], bits) << "lane " << lane;
    }
  }
}

TEST_P(translate_test, each_lane_equals_a_run_of_its_own) {
  // Levels of different value get ranges of 40 seeds that cannot overlap, since the ranges start
  // 1000 apart.
  const uint32_t first = 1000 * unsigned(GetParam());
  for (uint32_t seed = first; seed < first + 40; ++seed) {
    SCOPED_TRACE(seed);
    // The remainders 2, 5 and 3 mix the features: seed 30 has all three, seed 31 none.
    const tree_ptr<nir_shader> random = nir_random_shader(seed, {.statements = 40,
                                                                 .max_depth = 4,
                                                                 .ssa = seed % 2 == 0,
                                                                 .discards = seed % 5 == 0,
                                                                 .aggregates = seed % 3 == 0});
    // A fatal assertion leaves only the function it stands in, so this wrapper is needed to stop
    // the test after the first seed that fails.
    ASSERT_NO_FATAL_FAILURE(compare_with_interpreter(*random, seed, GetParam()));
    // Again in a stage without helper lanes, where only live lanes keep a side or a loop open.
    if (seed % 5 == 0) continue;
    // Discards exist only in fragment shaders, so seeds with them were skipped above. The shader
    // is changed in place and keeps its body, and the same seed draws the same data again.
    random->info.stage = seed % 2 ? VORL_SHADER_COMPUTE : VORL_SHADER_VERTEX;
    ASSERT_NO_FATAL_FAILURE(compare_with_interpreter(*random, seed, GetParam()));
  }
}

TEST_P(translate_test, nests_as_deep_as_a_driver_allows) {
  // As deep as a driver lets a shader nest.
  constexpr unsigned depth = brelvm_max_control_flow_depth;
  nir_def* x = input();
  nir_variable* reached = variable(nir_var_shader_out, glsl_uint_type);
  // The conditional of level k is open to lanes with x of at least k and stores k, so the last
  // store that a lane makes is the deepest level it reached. A lane with 0 enters none, and its
  // output must read 0.
  for (unsigned level = 1; level <= depth; ++level) {
    nir_push_if(b, b.uge(x, level));
    b.store(reached, b.imm_int(level));
  }
  // The conditionals are closed only here, after all of them were opened, which is what nests them
  // instead of placing them in a row.
  for (unsigned level = 0; level < depth; ++level) nir_pop_if(b);

  shader_runner runner(*shader, GetParam());
  const uint32_t levels[] = {0, 81, depth, 30000};
  std::ranges::copy(levels, runner.inputs[0][0]);
  ASSERT_TRUE(runner.run());
  for (unsigned lane = 0; lane < 4; ++lane) EXPECT_EQ(runner.outputs[0][0][lane], std::min(levels[lane], depth));
}

// A loop whose count all lanes share, with an inner loop that advances it: it must end even when the vector starts
// with no lane alive, and count right when some are.
TEST_P(translate_test, ends_its_loops_without_a_lane_alive) {
  nir_def* x = input();
  nir_variable* count = nir_local_variable_create(b.impl, glsl_uint_type, "count");
  // The count goes 0, 1, 2 in the first turn of the outer loop, as the inner loop leaves at an
  // even number, then 3, 4 in the second. The third turn finds 4 >= 3 and leaves, so the result is
  // 4.
  b.store(count, b.imm_int(0));
  nir_push_loop(b);
  b.if_then(b.uge(b.load(count), 3), [&] { b.jump(nir_jump_break); });
  // Lanes may part here, so the inner loop runs under a mask; but no lane comes this way, so nothing tests whether any
  // is left.
  b.if_then(b.ieq(b.load_ubo(0, 0), b.imm_int(777)),
            [&] { b.if_then(b.ieq(x, b.imm_int(12345)), [&] { b.jump(nir_jump_break); }); });
  nir_push_loop(b);
  b.store(count, b.iadd_imm(b.load(count), 1));
  b.if_then(b.ieq(b.iand_imm(b.load(count), 1), b.imm_int(0)), [&] { b.jump(nir_jump_break); });
  nir_pop_loop(b);
  nir_pop_loop(b);
  output(b.load(count));

  shader_runner runner(*shader, GetParam());
  // With no lane alive there is no output to check: the test is that run() returns at all. With
  // 0b0101, lanes 0 and 2 must both see 4.
  for (const uint32_t alive : {0u, 0b0101u}) {
    SCOPED_TRACE(alive);
    runner.alive = alive;
    ASSERT_TRUE(runner.run()) << runner.error();
    for (unsigned lane : set_bits(alive)) EXPECT_EQ(runner.outputs[0][0][lane], 4u) << lane;
  }
}

TEST_P(translate_test, stays_inside_its_buffers) {
  // In a buffer of 16 bytes, 8 leaves room for two words and 12 for one. 0xfffffffc lies outside,
  // and adding 4 for a second channel wraps to 0, so a check made after the addition would let it
  // in. 0x7ffffff0 is far outside without wrapping.
  constexpr uint32_t offsets[] = {8, 12, 0xfffffffc, 0x7ffffff0};
  nir_def* offset = input();
  output(b.load_ssbo(0, offset, {.components = 2}));
  // Besides the lane's own offset, this reads the last word, the first word past the end, and a
  // constant buffer that was never bound.
  output(b.vec({b.load_ubo(0, offset), b.load_ubo(0, 12), b.load_ubo(0, 16), b.load_ubo(1, 0)}), 1);
  // The atomic returns the old word and adds 100. The second load uses offset >> 3 as its buffer
  // index: 1 for the offsets 8 and 12, and a huge number for the other two. No shared memory is
  // supplied, so the third reads zero.
  output(b.vec({b.ssbo_atomic(0, offset, 100), b.load_ssbo(b.ushr(offset, 3), 0), b.load_shared(offset)}), 2);
  b.store_ssbo(b.imm_ivec({7, 7}), 2, offset);
  b.store_scratch(offset, offset);
  output(b.load_scratch(offset), 3);
  shader->scratch_size = 16;

  guarded_memory read(16), written(16);
  const auto words = [](const guarded_memory& memory) {
    return std::span(reinterpret_cast<uint32_t*>(memory.data()), 4);
  };
  std::iota(words(read).begin(), words(read).end(), 1);
  shader_runner runner(*shader, GetParam());
  runner.resources.constants[0] = {read.data(), 4};
  runner.resources.ssbos[0] = runner.resources.ssbos[1] = {read.data(), 16};
  runner.resources.ssbos[2] = {written.data(), 16};
  std::ranges::copy(offsets, runner.inputs[0][0]);
  // Only the first four lanes have offsets. Others would run the atomic and the stores too and
  // could change the words checked below.
  runner.alive = 0xf;
  ASSERT_TRUE(runner.run()) << runner.error();

  using lanes = std::vector<uint32_t>;
  const auto result = [&](unsigned slot, unsigned c) {
    return lanes(runner.outputs[slot][c], runner.outputs[slot][c] + 4);
  };
  // The second channel begins at offset + 4: byte 12 holds the word 4, byte 16 is past the end,
  // and 0xfffffffc must not wrap round to word 1.
  EXPECT_EQ(result(0, 1), (lanes{4, 0, 0, 0}));
  EXPECT_EQ(result(1, 0), (lanes{3, 4, 0, 0}));
  EXPECT_EQ(result(1, 1), (lanes{4, 4, 4, 4}));
  // Parentheses make a vector of four zeros here, where braces would make one with the single
  // element 4.
  EXPECT_EQ(result(1, 2), lanes(4));
  EXPECT_EQ(result(1, 3), lanes(4));
  EXPECT_EQ(result(2, 0), (lanes{3, 4, 0, 0}));
  EXPECT_EQ(result(2, 1), (lanes{1, 1, 1, 1}));  // a wild index names buffer 0
  EXPECT_EQ(result(2, 2), lanes(4));
  EXPECT_EQ(result(3, 0), (lanes{8, 12, 0, 0}));
  // Offsets 8 and 12 added 100 to the words 3 and 4; the two wild offsets left no trace.
  EXPECT_TRUE(std::ranges::equal(words(read), lanes{1, 2, 103, 104}));
  // Lane 0 stores both its words, lane 1 only its first. The second word of lane 2 would land on
  // word 0 if its offset wrapped.
  EXPECT_TRUE(std::ranges::equal(words(written), lanes{0, 0, 7, 7}));
}

TEST_P(translate_test, indexes_inputs_and_outputs_by_lane) {
  nir_def* index = input();
  const glsl_type* pair = glsl_array_type_get(glsl_uint_type, 2);
  nir_def* picked = b.load(b.deref_array(b.deref_var(variable(nir_var_shader_in, pair, 1)), index));
  // Each lane stores into the element that it names itself, so the two output slots receive one
  // lane each.
  b.store(b.deref_array(b.deref_var(variable(nir_var_shader_out, pair)), index), picked);
  output(picked, 2);

  shader_runner runner(*shader, GetParam());
  std::ranges::copy(std::array{0u, 1u, 2u, ~0u}, runner.inputs[0][0]);
  // Slot 3 lies just behind the two-element array in slots 1 and 2. Its 30 would show up if index
  // 2 ran past the end.
  for (unsigned slot : {1, 2, 3}) std::ranges::fill(runner.inputs[slot][0], 10 * slot);
  ASSERT_TRUE(runner.run());
  // The first two rows are the array elements, each written by the one lane that named it. The
  // third is what the lanes read: 10, 20, and zero for the indices 2 and ~0u.
  const uint32_t expected[3][4] = {{10, 0, 0, 0}, {0, 20, 0, 0}, {10, 20, 0, 0}};
  for (unsigned slot = 0; slot < 3; ++slot)
    EXPECT_EQ(std::memcmp(runner.outputs[slot][0], expected[slot], sizeof expected[slot]), 0) << slot;
}

// A pair of 64-bit values from the third channel on takes two channels of its slot and two of the next; reading it back
// gives what was written.
TEST_P(translate_test, a_wide_vector_runs_on_into_the_next_slot) {
  nir_def* x = b.u2u64(input());
  nir_variable* wide = variable(nir_var_shader_out, glsl_vector_type(GLSL_TYPE_UINT64, 2), 1);
  wide->data.component = 2;
  // Adding 5 << 32 puts 5 in the high word and leaves the low word equal to x, so swapped halves
  // or a lost carry into the next slot can be seen. The cast is needed because an int cannot be
  // shifted by 32.
  b.store(wide, b.vec({x, b.iadd_imm(x, uint64_t(5) << 32)}));
  output(b.unpack_64_2x32_split_y(b.channel(b.load(wide), 1)), 3);

  shader_runner runner(*shader, GetParam());
  std::ranges::copy(std::array{1, 2, 3, 4}, runner.inputs[0][0]);
  ASSERT_TRUE(runner.run()) << runner.error();
  for (unsigned lane = 0; lane < 4; ++lane) {
    SCOPED_TRACE(lane);
    // The first value fills channels 2 and 3 of slot 1, low word first, and the second fills
    // channels 0 and 1 of slot 2.
    const uint32_t expected[][4] = {{0, 0, lane + 1, 0}, {lane + 1, 5, 0, 0}};
    for (unsigned slot = 1; slot <= 2; ++slot)
      for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(runner.outputs[slot][c][lane], expected[slot - 1][c]) << slot << c;
    EXPECT_EQ(runner.outputs[3][0][lane], 5u);
  }
}

TEST_P(translate_test, subgroup_operations_see_only_active_lanes) {
  nir_def* x = input();
  output(
      b.vec({b.ballot(b.ult(x, 8)), b.read_first_invocation(x), b.b2i32(b.vote_all(b.ine(x, 0))), b.b2i32(b.elect())}));
  output(b.vec({b.reduce(x, {.reduction_op = nir_op_imin}), b.exclusive_scan(x, {.reduction_op = nir_op_iadd}),
                b.shuffle(x, 2), b.load_subgroup_lt_mask()}),
         1);

  shader_runner runner(*shader, GetParam());
  std::ranges::copy(std::array{0, 5, 9, 3}, runner.inputs[0][0]);
  // Lane 0 is idle, and its 0 is chosen to spoil several results if it took part: it is below 8,
  // it fails the vote, and it would be the minimum.
  runner.alive = 0b1110;
  ASSERT_TRUE(runner.run()) << runner.error();
  // Lanes 1 to 3 hold 5, 9 and 3. Those below 8 are lanes 1 and 3, hence 0b1010; the first active
  // value is 5, the minimum 3, and the sum before lane 3 is 5 + 9 = 14. The last mask names all
  // lanes below 3, idle lane 0 included.
  const uint32_t of_last_lane[] = {0b1010, 5, 1, 0, 3, 14, 9, 0b111};
  for (unsigned i = 0; i < std::size(of_last_lane); ++i)
    EXPECT_EQ(runner.outputs[i / 4][i % 4][3], of_last_lane[i]) << i;
  // The lowest active lane is elected, which is lane 1 here, not lane 0.
  EXPECT_EQ(runner.outputs[0][3][1], 1u);
}

// A float vote compares as floats do: a NaN equals nothing, and the two zeros are equal. Idle lanes take no part.
TEST_P(translate_test, float_votes_compare_as_floats_among_active_lanes) {
  nir_def* x = input();
  output(b.vec({b.b2i32(b.vote_feq(x)), b.b2i32(b.vote_ieq(x))}));
  constexpr uint32_t one = 0x3f800000, nan = 0x7fc00000, minus_zero = 0x80000000;
  // The lanes filled with `idle` do vote, all but lane 1. In the third case they hold the same
  // bits as lane 0, so the integer vote holds while the float vote fails.
  struct vote_case {
    const char* name;
    uint32_t active, idle;  // the value of lane 0 and of the others
    uint32_t feq, ieq;
  } cases[] = {
      {"equal", one, one, 1, 1},
      {"a NaN among numbers", one, nan, 0, 0},
      {"only NaNs", nan, nan, 0, 1},
      {"the two zeros", 0, minus_zero, 1, 0},
  };
  shader_runner runner(*shader, GetParam());
  for (const vote_case& given : cases) {
    SCOPED_TRACE(given.name);
    // Lane 1 is idle, and its NaN does not count.
    std::fill_n(runner.inputs[0][0], runner.lanes, given.idle);
    runner.inputs[0][0][0] = given.active;
    runner.inputs[0][0][1] = nan;
    runner.alive = ~0b10u;
    ASSERT_TRUE(runner.run()) << runner.error();
    EXPECT_EQ(runner.outputs[0][0][0], given.feq);
    EXPECT_EQ(runner.outputs[0][1][0], given.ieq);
  }
}

// These have no case in the translator of their own, and are lowered first.
TEST_P(translate_test, lowers_relative_shuffles_and_ballot_queries) {
  nir_def* x = input();
  output(b.vec({b.shuffle_xor(x, 1), b.shuffle_up(x, 1), b.shuffle_down(x, 1), b.load_subgroup_size()}));
  // The ballot is four words wide, but the lanes fit into the first, so the other three must be
  // zero.
  nir_def* wide = b.ballot(b.ieq(b.umod_imm(x, 3), 0), {.components = 4, .bit_size = 32});
  output(wide, 1);
  output(b.vec({b.ballot_bit_count_reduce(wide), b.ballot_bit_count_exclusive(wide), b.ballot_find_msb(wide),
                b.b2i32(b.inverse_ballot(wide))}),
         2);

  shader_runner runner(*shader, GetParam());
  const unsigned lanes = runner.lanes;
  uint32_t multiples = 0;
  for (unsigned lane = 0; lane < lanes; ++lane) {
    runner.inputs[0][0][lane] = 2 * lane + 1;
    // The expected ballot, worked out on the host. With 8 lanes the inputs are 1, 3, 5 and so on
    // to 15; lanes 1, 4 and 7 hold multiples of 3, which gives 0b10010010.
    multiples |= uint32_t((2 * lane + 1) % 3 == 0) << lane;
  }
  ASSERT_TRUE(runner.run()) << runner.error();
  for (unsigned lane = 0; lane < lanes; ++lane) {
    SCOPED_TRACE(lane);
    EXPECT_EQ(runner.outputs[0][0][lane], 2 * (lane ^ 1) + 1);
    // The lowest lane has no neighbour below it and the highest none above, so their results are
    // not defined and not checked.
    if (lane > 0) EXPECT_EQ(runner.outputs[0][1][lane], 2 * lane - 1);
    if (lane + 1 < lanes) EXPECT_EQ(runner.outputs[0][2][lane], 2 * lane + 3);
    EXPECT_EQ(runner.outputs[0][3][lane], lanes);
    EXPECT_EQ(runner.outputs[1][0][lane], multiples);
    for (unsigned c = 1; c < 4; ++c) EXPECT_EQ(runner.outputs[1][c][lane], 0u);
    EXPECT_EQ(runner.outputs[2][0][lane], unsigned(std::popcount(multiples)));
    // Counts the set bits below the lane itself: with 0b10010010, lane 4 gets 1 and lane 7 gets 2.
    EXPECT_EQ(runner.outputs[2][1][lane], unsigned(std::popcount(multiples & bit_mask(lane))));
    EXPECT_EQ(runner.outputs[2][2][lane], unsigned(std::bit_width(multiples) - 1));
    EXPECT_EQ(runner.outputs[2][3][lane], multiples >> lane & 1);
  }
}

TEST_P(translate_test, counts_the_vertices_of_a_geometry_shader) {
  // Ignores the vertices themselves and keeps only the counts that the epilogue receives. The
  // generated code writes straight into totals, so the object must outlive the run.
  struct recorder final : brelvm_gs_iface {
    uint32_t totals[2][BRELVM_MAX_LANES];
    jit_value fetch_input(const brelvm_io_address&) override { return {}; }
    void emit_vertex(const brelvm_shader_outputs&, const jit_value&, const jit_value&, unsigned) override {}
    void end_primitive(const jit_value&, const jit_value&, const jit_value&, unsigned) override {}
    void epilogue(const jit_value& vertices, const jit_value& primitives, unsigned) override {
      vertices.state().host_pointer(totals[0]).store(vertices);
      vertices.state().host_pointer(totals[1]).store(primitives);
    }
  } stage;
  shader->info.stage = VORL_SHADER_GEOMETRY;
  shader->info.gs.vertices_out = 2;
  // Lane n asks for n vertices on stream 0, of which two are allowed. The vertices on stream 2
  // must not be counted, nor the second of the two primitive ends, which closes nothing. Lane 2
  // ends one primitive after its first vertex, and the end of the shader closes the other, so it
  // has 2 of each.
  for (unsigned i = 0; i < 3; ++i) {
    b.if_then(b.ult(i, b.load_subgroup_invocation()), [&] { b.emit_vertex(); });
    b.emit_vertex({.stream_id = 2});
    if (i == 0) b.end_primitive(), b.end_primitive();
  }

  ASSERT_TRUE(shader_runner(*shader, GetParam(), {.gs_iface = &stage}).run());
  for (unsigned lane = 0; lane < 4; ++lane)
    for (const auto& total : stage.totals) EXPECT_EQ(total[lane], std::min(lane, 2u));
}

TEST_P(translate_test, each_lane_reaches_the_texture_and_image_that_it_names) {
  nir_def* unit = input();
  nir_def* one = b.imm_int(1);
  const nir_tex_params array = {.sampler_dim = GLSL_SAMPLER_DIM_1D, .dest_type = nir_type_uint32, .is_array = true};
  // Reads through the unit that the lane names. A null source is one that the operation does not
  // use: an ordinary sample has no explicit level, and a size query no coordinate.
  const auto texture = [&](nir_texop op, nir_def* coordinate) {
    nir_tex_params params = array;
    params.op = op;
    nir_def* lod = op == nir_texop_tex ? nullptr : b.imm_int(0);
    return b.tex(params, {{nir_tex_src_coord, coordinate}, {nir_tex_src_lod, lod}, {nir_tex_src_texture_offset, unit}});
  };
  nir_def* fetched = b.channel(texture(nir_texop_txf, b.imm_ivec({0, 1})), 0);
  output(b.vec({fetched, b.channel(texture(nir_texop_tex, b.imm_fvec({0.75, 0})), 0),
                b.channel(texture(nir_texop_txs, nullptr), 1),
                b.image_atomic(unit, b.imm_ivec({1, 1, 0, 0}), one, one, {.image_array = true})}));

  // Indexed by unit, layer and texel, with a different number in each place, so a wrong unit,
  // layer or column can be told from the result.
  uint32_t texels[2][2][2] = {{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}};
  const static_texture_key key = {PIPE_FORMAT_R32_UINT, PIPE_FORMAT_R32_UINT, identity_swizzle, PIPE_TEXTURE_1D_ARRAY,
                                  PIPE_TEXTURE_1D_ARRAY};
  const static_sampler_unit keys = {{.min_mip_filter = PIPE_TEX_MIPFILTER_NONE, .normalized_coords = true}, key};
  const std::array units = {keys, keys};
  const std::array images = {key, key};
  const brelvm_soa_sampler sampler(units);
  const brelvm_soa_image image(images);
  shader_runner runner(*shader, GetParam(), {.sampler = &sampler, .image = &image});
  // Textures and images share this memory. The atomic touches only texel 1 of layer 1, which
  // neither the fetch nor the sample reads, so their order does not matter.
  for (unsigned i = 0; i < 2; ++i) {
    runner.resources.textures[i] = {.base = texels[i], .width = 2, .height = 1, .depth = 2, .img_stride = {8}};
    runner.resources.images[i] = {.base = texels[i], .width = 2, .height = 1, .depth = 2, .img_stride = 8};
  }
  std::ranges::copy(std::array{1, 0, 1, 9}, runner.inputs[0][0]);
  runner.alive = 0xf;
  ASSERT_TRUE(runner.run()) << runner.error();
  // One row per channel. The fetch reads texel 0 of layer 1; the sample at 0.75 of width 2 reads
  // texel 1 of layer 0; the query gives 2 layers. The atomic returns the old value, so lane 2,
  // after lane 0 on the same texel, sees 9 instead of 8. Unit 9 does not exist and gives zero
  // throughout.
  const uint32_t expected[4][4] = {{7, 3, 7, 0}, {6, 2, 6, 0}, {2, 2, 2, 0}, {8, 4, 9, 0}};
  for (unsigned c = 0; c < 4; ++c)
    for (unsigned lane = 0; lane < 4; ++lane) EXPECT_EQ(runner.outputs[0][c][lane], expected[c][lane]) << c << lane;
}

// The pattern that LLVM 19 gets wrong with AVX-512.
TEST_P(translate_test, updates_bit_fields_under_a_condition) {
  // Replaces bits 0 and 2 of old by those of fresh, unless fresh is zero. For 10 and 7 that is (10
  // & ~5) | (7 & 5) = 10 | 5 = 15, and the pair 3 and 0 keeps its 3.
  const auto update = [](const jit_value& old, const jit_value& fresh) {
    return brelvm_vec_select(fresh != 0, (old & ~5) | (fresh & 5), old);
  };
  EXPECT_EQ(map<uint32_t>(update, std::vector<uint32_t>{5, 10, 3}, std::vector<uint32_t>{4, 7, 0}),
            (std::vector<uint32_t>{4, 15, 3}));
}

TEST_P(translate_test, fails_on_what_it_cannot_translate) {
  output(b.load_shader_index());
  shader_runner runner(*shader, GetParam());
  // An intrinsic without a translation shows as a failed run with a message, not as a failure
  // while the runner is built.
  EXPECT_FALSE(runner.run());
  EXPECT_TRUE(runner.error().starts_with("Unsupported intrinsic: ")) << runner.error();
}

// Arrays larger than the stack takes go to the scratch area when there is one; without room in either, the
// module fails.
TEST_P(translate_test, puts_large_private_arrays_in_the_scratch_area) {
  // A small array, and one that alone is more than the stack may take.
  const unsigned small_length = 32, large_length = brelvm_max_private_bytes / sizeof(uint32_t) / lanes() + 1;
  nir_def* index = input();
  nir_def* stored = b.iadd_imm(index, 5);
  nir_def* loaded[2];
  for (unsigned which = 0; which < 2; ++which) {
    const unsigned length = which ? large_length : small_length;
    nir_variable* array = nir_local_variable_create(b.impl, glsl_array_type_get(glsl_uint_type, length), "array");
    // Lane i writes element 3 i, 3 i + 1 and 3 i + 2, and reads its middle one back.
    nir_def* first = b.imul_imm(index, 3);
    // The zeros on both sides of the stored value catch elements that overlap. The largest index,
    // 7, writes elements 21 to 23, inside even the small array of 32.
    for (unsigned i = 0; i < 3; ++i)
      b.store(b.deref_array(b.deref_var(array), b.iadd_imm(first, i)), i == 1 ? stored : b.imm_int(0));
    loaded[which] = b.load(b.deref_array(b.deref_var(array), b.iadd_imm(first, 1)));
  }
  output(loaded[0]);
  output(loaded[1], 1);
  const uint64_t needed = brelvm_scratch_bytes(*shader, lanes());
  EXPECT_GE(needed, uint64_t(large_length + small_length) * sizeof(uint32_t) * lanes());

  for (const bool roomy : {true, false}) {
    SCOPED_TRACE(roomy ? "enough scratch" : "too little scratch");
    // The extra bytes leave room to move the start up to an aligned address, and the pattern 0xee
    // shows which bytes the shader never touched.
    std::vector<uint8_t> area(needed + brelvm_scratch_alignment, 0xee);
    // Negating the address and masking it gives the distance to the next multiple of the
    // alignment, which must be a power of two: with an alignment of 64, an address 16 past a
    // multiple moves up by 48.
    uint8_t* const aligned = area.data() + (-reinterpret_cast<uintptr_t>(area.data()) & (brelvm_scratch_alignment - 1));
    brelvm_shader_params params;
    // large_length is a count of elements; taken as bytes it is at most a quarter of what the
    // large array needs for one lane.
    params.scratch_bytes = roomy ? needed : large_length;
    // This runner takes a callback in place of a shader, so that the scratch pointer and size can
    // be set before the translation decides where the arrays go. The address of the area goes into
    // the generated code, so the area must stay in place until the run is over.
    shader_runner runner(GetParam(),
                         [&](jit_module_state& state, brelvm_shader_params& given, brelvm_shader_outputs& written) {
                           given.scratch_ptr = state.host_pointer(aligned);
                           given.scratch_bytes = params.scratch_bytes;
                           nir_to_llvm_soa(state, *shader, given, written);
                         });
    const uint32_t indices[] = {0, 1, 7, 2};
    std::ranges::copy(indices, runner.inputs[0][0]);
    if (!roomy) {
      EXPECT_FALSE(runner.run());
      EXPECT_NE(runner.error().find("larger than its scratch area"), std::string::npos) << runner.error();
      continue;
    }
    ASSERT_TRUE(runner.run()) << runner.error();
    for (unsigned lane = 0; lane < 4; ++lane) {
      EXPECT_EQ(runner.outputs[0][0][lane], indices[lane] + 5);
      EXPECT_EQ(runner.outputs[1][0][lane], indices[lane] + 5);
    }
    // Only the large array lives there, zeroed before use, and nothing is written past the area.
    EXPECT_TRUE(std::all_of(aligned, aligned + large_length * sizeof(uint32_t) * lanes(),
                            [](uint8_t byte) { return byte != 0xee; }));
    EXPECT_TRUE(std::all_of(aligned + needed, area.data() + area.size(), [](uint8_t byte) { return byte == 0xee; }));
  }
}

BRELIND_TEST_ON_EVERY_CPU(translate_test);

}  // namespace
}  // namespace brelind
