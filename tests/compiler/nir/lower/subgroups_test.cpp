/*
 * Checks nir_lower_subgroups by interpreting shaders in a whole subgroup before and after the pass
 * and comparing the outputs. Tables of cases pair a function that builds subgroup intrinsics with
 * pass options, the range of the operand and a rule for where results are defined. run_cases
 * crosses them with the group shapes, and expect_same_results builds, clones, lowers and compares
 * each pair. The interpreter is the oracle, so one test holds it against results worked out by
 * hand. The last tests inspect the instructions left behind, for choices that equal outputs would
 * not reveal.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/subgroups/subgroups.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// What the shader reads in every invocation: a vector of small integers and an operand (an index or a delta).
struct operands {
  // Refers to the builder of the shader under construction, so an operands object is of use only
  // while build_shader runs.
  nir_builder& b;
  nir_def* x;
  nir_def* y;

  nir_def* word() const { return b.channel(x, 0); }
  // True for odd words, including negative ones: -3 has its lowest bit set in two's complement.
  nir_def* flag() const { return b.ine(b.iand_imm(word(), 1), 0); }
  // The halves come from different components, so a lowering that swaps or loses one changes the
  // result wherever the two differ.
  nir_def* wide() const { return b.pack_64_2x32_split(word(), b.channel(x, 1)); }
  nir_def* floats() const { return b.i2f32(word()); }
  // Powers of two, whose products do not depend on the order of the factors.
  nir_def* powers() const {
    // Words 1 to 3 give 2, words -1 and 0 give -1, and words -3 and -2 give 0.5. Even 64 factors
    // stay between 2^-64 and 2^64 in magnitude, which a 32-bit float holds exactly.
    return b.bcsel(b.ige(word(), 1), b.imm_float(2.0), b.bcsel(b.ige(word(), -1), b.imm_float(-1.0), b.imm_float(0.5)));
  }
  // The shape is chosen by the case, not by the group shape, so the pass often has to convert
  // between this ballot and the ballot type in its options.
  nir_def* ballot(unsigned components, unsigned bit_size) const {
    return b.ballot(flag(), {.components = components, .bit_size = bit_size});
  }
  nir_def* system_value(nir_intrinsic_op op, unsigned components, unsigned bit_size) const {
    return &b.intrinsic(op, {}, {.components = components, .bit_size = bit_size})->def;
  }
};

using value_builder = std::function<std::vector<nir_def*>(const operands&)>;
// The invocation whose value an invocation reads, given its operand: results are defined only where that one runs.
using source_rule = std::function<uint64_t(unsigned lane, uint64_t y, unsigned size)>;

// Selects how random_inputs draws y. Indices that must agree across the subgroup, as for
// read_invocation and rotate, need uniform_lane; a shuffle may take a different one in each
// invocation.
enum class operand_kind : uint8_t {
  lane,          // any index in the subgroup
  uniform_lane,  // one index for all
  quad_lane,     // 0 to 3
};

// The pass and the interpreter get their sizes separately. A subgroup_size of 0 tells the pass
// that the size is unknown, while `invocations` still fixes how many lanes are run and compared.
struct group_shape {
  const char* what;
  uint8_t subgroup_size;  // given to the pass
  unsigned invocations;   // at run time
  uint8_t ballot_components, ballot_bit_size;
};

constexpr group_shape shapes[] = {
    {"8 lanes", 8, 8, 1, 32},
    {"16 lanes, size unknown", 0, 16, 1, 32},
    {"64 lanes in four words", 64, 64, 4, 32},
    {"32 lanes in a 64-bit word, size unknown", 0, 32, 1, 64},
};

// Whether the pass has left an intrinsic that it should have rewritten.
using leftover_test = std::function<bool(const nir_intrinsic_instr&)>;

// For lowerings to scalars: the same intrinsic may remain as long as it handles one component at a
// time.
leftover_test wider_than_one(nir_intrinsic_op op) {
  return [op](const nir_intrinsic_instr& instr) { return instr.intrinsic == op && instr.num_components > 1; };
}
// For intrinsics whose operand or result may already have the shape of the ballot type.
bool kept_if_of_ballot_type(const nir_intrinsic_instr&) { return false; }
// For lowerings into 32-bit halves, which leave the same intrinsic behind in a narrower form.
leftover_test of_64_bits(nir_intrinsic_op op) {
  return [op](const nir_intrinsic_instr& instr) { return instr.intrinsic == op && instr.def.bit_size == 64; };
}

// The tables fill this in by position, so the order of the fields matters and a new one belongs at
// the end with a default.
struct lowering_case {
  std::string what;
  // Also goes into the random seed. It names a single intrinsic, so a case that builds several and
  // wants each of them gone has to supply `leftover`.
  nir_intrinsic_op op;  // none may be left, unless `leftover` says otherwise
  value_builder build;
  // Only the lowering switches count here: expect_same_results overwrites the subgroup size and
  // the ballot shape with those of the group.
  nir_lower_subgroups_options flags;
  // Null when the result does not hang on one particular invocation, as with votes and reductions.
  // Every invocation that takes part is then compared.
  source_rule source = nullptr;
  operand_kind operand = operand_kind::lane;
  // Set where the lowering works on the whole ballot as one integer; run_cases then skips the
  // shape with four words.
  bool needs_one_ballot_word = false;
  leftover_test leftover = nullptr;
  // Drops the demand for progress, since for some shapes the pass has nothing to change.
  bool may_stay = false;  // a ballot that already has the ballot type
};

// Every component of the result as a 32-bit output of its own.
void store_flattened(nir_builder& b, nir_def* value, unsigned& location) {
  // Booleans become 0 or 1 in 32 bits, so the widening below is left to 8-bit and 16-bit values.
  // It fills with zeros: an 8-bit -3 is stored as 253.
  if (value->bit_size == 1) value = b.b2i32(value);
  if (value->bit_size < 32) value = b.u2u32(value);
  std::vector<nir_def*> words;
  for (unsigned c = 0; c < value->num_components; c++) {
    nir_def* component = b.channel(value, c);
    if (value->bit_size == 64) {
      // Low half first. One 64-bit component takes two output locations, and a vector of four
      // 32-bit components takes four.
      words.push_back(b.unpack_64_2x32_split_x(component));
      words.push_back(b.unpack_64_2x32_split_y(component));
    } else {
      words.push_back(component);
    }
  }
  // `location` belongs to the caller and keeps counting, so several values stored in turn never
  // share an output.
  for (nir_def* word : words)
    b.store_output(word, 0, {.io_semantics = {.location = location++}, .src_type = nir_type_uint32});
}

// The value is computed only in the invocations whose third input is not zero.
tree_ptr<nir_shader> build_shader(const value_builder& build) {
  // The inputs take locations 0, 1 and 2 in the order of these calls. random_inputs writes to the
  // same numbers, so a reordering here has to be matched there and in the keys below.
  nir_test_shader t;
  nir_def* x = t.int_input(4);
  nir_def* y = t.int_input();
  // The intrinsics sit inside the branch, so invocations that fail the condition are inactive
  // there although they were running at the start. A lowering that assumes every starting
  // invocation is present gives wrong values.
  t.b.if_then(t.b.ine(t.int_input(), 0), [&] {
    unsigned location = 0;
    for (nir_def* value : build({t.b, x, y})) store_flattened(t.b, value, location);
  });
  return std::move(t.shader);
}

// Locations of the second and third inputs of build_shader; the vector x is at location 0.
constexpr nir_io_key y_input = {1}, condition_input = {2};

std::vector<nir_run_inputs> random_inputs(std::mt19937& random, unsigned size, operand_kind kind, bool all_take_part) {
  std::vector<nir_run_inputs> inputs(size);
  // Drawn once for the whole subgroup and drawn for every kind, even where it goes unused.
  const uint32_t uniform = random() % size;
  for (nir_run_inputs& lane : inputs) {
    // Values from -3 to 3. The subtraction wraps in 64 bits, but the low 32 bits are the negative
    // number that the shader reads.
    for (unsigned c = 0; c < 4; c++) lane.inputs[{0, c}] = {uint64_t(random() % 7) - 3};
    // Always below the subgroup size for lane indices. As a shift distance, it can still lead to a
    // lane outside the subgroup.
    const uint32_t y = kind == operand_kind::quad_lane ? random() % 4
                       : kind == operand_kind::lane    ? random() % size
                                                       : uniform;
    lane.inputs[y_input] = {y};
    // About one invocation in four fails the condition, unless all are to take part.
    lane.inputs[condition_input] = {all_take_part || random() % 4 != 0};
  }
  return inputs;
}

// Runs the shader before and after the pass in subgroups of random inputs, some invocations inactive from the start
// and some leaving by the condition.
void expect_same_results(const lowering_case& c, const group_shape& shape) {
  const tree_ptr<nir_shader> original = build_shader(c.build);
  // The pass rewrites its shader in place, so it gets a clone and the original stays available for
  // the expected results.
  const tree_ptr<nir_shader> lowered(nir_shader_clone(nullptr, original.get()));
  nir_lower_subgroups_options options = c.flags;
  options.subgroup_size = shape.subgroup_size;
  options.ballot_components = shape.ballot_components;
  options.ballot_bit_size = shape.ballot_bit_size;
  const bool progress = nir_lower_subgroups(lowered.get(), options);
  // Comes before any run, so that a malformed shader is reported as such and never reaches the
  // interpreter.
  ASSERT_EQ(nir_validation_errors(lowered.get()), "");
  // By default, finding the intrinsic of the case anywhere in the lowered shader is a failure.
  const leftover_test is_leftover =
      c.leftover ? c.leftover : [&](const nir_intrinsic_instr& instr) { return instr.intrinsic == c.op; };
  for (nir_intrinsic_instr& instr : nir_entrypoint_impl(lowered.get())->each<nir_intrinsic_instr>())
    ASSERT_FALSE(is_leftover(instr)) << "was not lowered";
  if (!c.may_stay) EXPECT_TRUE(progress);

  // A fixed seed for each group size and intrinsic makes a failure repeat with the same inputs.
  std::mt19937 random(shape.invocations * 7919 + unsigned(c.op));
  for (unsigned round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    // The first round runs everything, which covers full ballots. In later rounds an invocation
    // must be active and pass the condition, with odds of 3/4 each, so about 9 in 16 take part.
    const bool all = round == 0;
    const std::vector<nir_run_inputs> inputs = random_inputs(random, shape.invocations, c.operand, all);
    std::vector<bool> active(shape.invocations);
    for (unsigned lane = 0; lane < shape.invocations; lane++) active[lane] = all || random() % 4 != 0;
    // Both runs get the same inputs and the same active lanes, so any difference comes from the
    // pass.
    const std::vector<nir_run_result> expected = nir_interpret_subgroup(original.get(), inputs, active);
    const std::vector<nir_run_result> actual = nir_interpret_subgroup(lowered.get(), inputs, active);

    const auto takes_part = [&](uint64_t lane) {
      // The range check has to come first: source rules can name lanes past the end, or wrap below
      // zero to huge numbers, and these must not index the vectors.
      return lane < shape.invocations && active[lane] && inputs[lane].inputs.at(condition_input).as_uint64;
    };
    for (unsigned lane = 0; lane < shape.invocations; lane++) {
      ASSERT_EQ(actual[lane].error, "") << "lane " << lane;
      const uint64_t y = inputs[lane].inputs.at(y_input).as_uint64;
      // Skips undefined results. With 8 lanes, a shuffle down by 5 in lane 6 names lane 11, which
      // doesn't exist, so lane 6 is not compared; lane 2 reads lane 7 and is compared if that one
      // takes part.
      if (!takes_part(lane) || (c.source && !takes_part(c.source(lane, y, shape.invocations)))) continue;
      // Two empty output maps would compare equal, so this makes sure that the invocation did
      // store something.
      ASSERT_FALSE(expected[lane].outputs.empty());
      ASSERT_EQ(actual[lane].outputs, expected[lane].outputs) << "lane " << lane;
    }
  }
}

// The lane read by a rotation. `cluster` must be a power of two for the masks to work. Lane 6 with
// delta 3 in clusters of 4 has base 4 and offset (6 + 3) & 3 = 1, so it reads lane 5.
uint64_t rotated(unsigned lane, uint64_t delta, unsigned cluster) {
  return (lane & ~uint64_t(cluster - 1)) + ((lane + delta) & (cluster - 1));
}

using values = std::vector<nir_def*>;

constexpr nir_intrinsic_op mask_loads[] = {nir_intrinsic_load_subgroup_eq_mask, nir_intrinsic_load_subgroup_ge_mask,
                                           nir_intrinsic_load_subgroup_gt_mask, nir_intrinsic_load_subgroup_le_mask,
                                           nir_intrinsic_load_subgroup_lt_mask};

std::vector<lowering_case> ballot_and_vote_cases() {
  // The value comes from lane y itself, whichever lane is asking.
  const source_rule at_y = [](unsigned, uint64_t y, unsigned) { return y; };
  const auto lane = operand_kind::lane, uniform = operand_kind::uniform_lane;
  return {
      {"uvec4 ballot",
       nir_intrinsic_ballot,
       [](const operands& o) { return values{o.ballot(4, 32)}; },
       {},
       nullptr,
       lane,
       false,
       kept_if_of_ballot_type,
       true},
      {"64-bit ballot",
       nir_intrinsic_ballot,
       [](const operands& o) { return values{o.ballot(1, 64)}; },
       {},
       nullptr,
       lane,
       false,
       kept_if_of_ballot_type,
       true},
      {"bit counts",
       nir_intrinsic_ballot_bit_count_reduce,
       [](const operands& o) {
         // The three counts share one ballot of four words, so on the shapes with one word it has
         // to be converted first.
         nir_def* bits = o.ballot(4, 32);
         return values{o.b.ballot_bit_count_reduce(bits), o.b.ballot_bit_count_inclusive(bits),
                       o.b.ballot_bit_count_exclusive(bits)};
       },
       {}},
      {"bit counts by mbcnt",
       nir_intrinsic_ballot_bit_count_inclusive,
       [](const operands& o) {
         // The third count takes a 64-bit ballot, so that on each shape at least one of the two
         // ballots differs from the ballot type.
         nir_def* bits = o.ballot(1, 32);
         return values{o.b.ballot_bit_count_inclusive(bits), o.b.ballot_bit_count_exclusive(bits),
                       o.b.ballot_bit_count_inclusive(o.ballot(1, 64))};
       },
       {.lower_ballot_bit_count_to_mbcnt_amd = true},
       nullptr,
       lane,
       true,
       [](const nir_intrinsic_instr& instr) {
         // Both kinds of count have to disappear here, where the default test would look for the
         // inclusive one alone.
         return instr.intrinsic == nir_intrinsic_ballot_bit_count_inclusive ||
                instr.intrinsic == nir_intrinsic_ballot_bit_count_exclusive;
       }},
      {"lowest and highest bits",
       nir_intrinsic_ballot_find_lsb,
       [](const operands& o) {
         nir_def* bits = o.ballot(4, 32);
         return values{o.b.ballot_find_lsb(bits), o.b.ballot_find_msb(bits)};
       },
       {}},
      {"bit test",
       nir_intrinsic_ballot_bitfield_extract,
       [](const operands& o) { return values{o.b.ballot_bitfield_extract(o.ballot(4, 32), o.y)}; },
       {}},
      {"masks",
       nir_intrinsic_load_subgroup_lt_mask,
       [](const operands& o) {
         values masks;
         // Each mask is loaded as four 32-bit words and as one 64-bit word. That makes six output
         // words per mask and thirty in all.
         for (nir_intrinsic_op op : mask_loads)
           masks.insert(masks.end(), {o.system_value(op, 4, 32), o.system_value(op, 1, 64)});
         return masks;
       },
       {.lower_subgroup_masks = true}},
      {"elect",
       nir_intrinsic_elect,
       [](const operands& o) { return values{o.b.elect()}; },
       {.lower_first_invocation_to_ballot = true, .lower_elect = true}},
      {"first invocation's value",
       nir_intrinsic_read_first_invocation,
       [](const operands& o) { return values{o.b.read_first_invocation(o.x)}; },
       {.lower_to_scalar = true, .lower_read_first_invocation = true}},
      // A ballot is the same in every invocation, as the operand must be.
      {"inverse ballot",
       nir_intrinsic_inverse_ballot,
       [](const operands& o) {
         return values{o.b.inverse_ballot(o.ballot(4, 32)), o.b.inverse_ballot(o.ballot(1, 64))};
       },
       {.lower_inverse_ballot = true}},
      {"inverse ballot of another shape",
       nir_intrinsic_inverse_ballot,
       [](const operands& o) {
         return values{o.b.inverse_ballot(o.ballot(4, 32)), o.b.inverse_ballot(o.ballot(1, 64))};
       },
       {},
       nullptr,
       lane,
       false,
       kept_if_of_ballot_type,
       true},
      {"equality votes",
       nir_intrinsic_vote_ieq,
       [](const operands& o) {
         // One bit per component leaves two possible values where x has seven, so agreement among
         // the invocations is less rare.
         nir_def* small = o.b.iand_imm(o.x, 1);
         // Covers an integer vector, a float vector of three components and a Boolean, which take
         // different flags.
         return values{o.b.vote_ieq(small), o.b.vote_feq(o.b.i2f32(o.b.trim(small, 3))), o.b.vote_ieq(o.flag())};
       },
       {.lower_vote_eq = true, .lower_vote_bool_eq = true, .lower_read_first_invocation = true}},
      {"votes per component",
       nir_intrinsic_vote_ieq,
       [](const operands& o) { return values{o.b.vote_ieq(o.b.iand_imm(o.x, 1))}; },
       {.lower_to_scalar = true},
       nullptr,
       lane,
       false,
       wider_than_one(nir_intrinsic_vote_ieq)},
      {"quad votes",
       nir_intrinsic_quad_vote_any,
       [](const operands& o) { return values{o.b.quad_vote_any(o.flag()), o.b.quad_vote_all(o.flag())}; },
       {.lower_quad_vote = true}},
      {"read invocation, vector",
       nir_intrinsic_read_invocation,
       [](const operands& o) { return values{o.b.read_invocation(o.x, o.y)}; },
       {.lower_to_scalar = true},
       at_y,
       uniform,
       false,
       wider_than_one(nir_intrinsic_read_invocation)},
      {"read invocation, by condition",
       nir_intrinsic_read_invocation,
       [](const operands& o) { return values{o.b.read_invocation(o.x, o.y)}; },
       {.lower_read_invocation_to_cond = true},
       at_y,
       uniform},
      {"read invocation, Boolean",
       nir_intrinsic_read_invocation,
       [](const operands& o) { return values{o.b.read_invocation(o.flag(), o.y)}; },
       {.lower_boolean_shuffle = true},
       at_y,
       uniform,
       true},
  };
}

std::vector<lowering_case> shuffle_cases() {
  const source_rule at_y = [](unsigned, uint64_t y, unsigned) { return y; };
  // Group sizes are powers of two and y is below the size, so lane ^ y never leaves the subgroup.
  const source_rule xor_y = [](unsigned lane, uint64_t y, unsigned) { return lane ^ y; };
  // For a lane below y the subtraction wraps to a number far above any lane. takes_part rejects
  // it, so lanes with nothing to read from are skipped.
  const source_rule up_y = [](unsigned lane, uint64_t y, unsigned) { return lane - y; };
  const source_rule down_y = [](unsigned lane, uint64_t y, unsigned) { return lane + y; };
  // For shifts by a constant: the operand y is still drawn but has no part in the result. `k` has
  // 64 bits, so lane 2 shifted by 3 wraps just as in up_y.
  const auto up_by = [](uint64_t k) { return [k](unsigned lane, uint64_t, unsigned) { return lane - k; }; };
  const auto down_by = [](uint64_t k) { return [k](unsigned lane, uint64_t, unsigned) { return lane + k; }; };
  const auto rotate_in = [](unsigned cluster) {
    // A cluster of 0 stands for the whole subgroup and is replaced by its size, since rotated()
    // needs a real power of two.
    return [cluster](unsigned lane, uint64_t y, unsigned size) { return rotated(lane, y, cluster ? cluster : size); };
  };
  // Clears the two low bits to find the first lane of the quad: lane 6 with y = 3 reads 4 + 3 = 7.
  const auto quad = [](unsigned lane, uint64_t y, unsigned) { return (lane & ~3u) + y; };
  const auto swapped = [](unsigned k) { return [k](unsigned lane, uint64_t, unsigned) { return lane ^ k; }; };
  const auto lane = operand_kind::lane, uniform = operand_kind::uniform_lane, in_quad = operand_kind::quad_lane;
  // Null stands for the operand of the case. The defaults can't be filled in here because x and y
  // exist only once a shader is being built.
  const auto rotate = [](nir_def* v, nir_def* delta, unsigned cluster) {
    return [=](const operands& o) { return o.b.rotate(v ? v : o.x, delta ? delta : o.y, {.cluster_size = cluster}); };
  };

  // `op` names what must be gone, not always what is built. The broadcast turned into constants
  // names the shuffle, as broadcasts with a constant index may remain; the one turned into a
  // shuffle names the broadcast, as the shuffle may remain.
  std::vector<lowering_case> cases = {
      {"shuffle loop, vector",
       nir_intrinsic_shuffle,
       [](const operands& o) { return values{o.b.shuffle(o.x, o.y)}; },
       {.lower_shuffle = true},
       at_y},
      {"shuffle loop, 8, 16 and 64 bits",
       nir_intrinsic_shuffle,
       [](const operands& o) {
         // Each bit size goes through the loop on its own; the two small ones are widened when
         // stored and the 64-bit one becomes two outputs.
         return values{o.b.shuffle(o.b.u2u8(o.word()), o.y), o.b.shuffle(o.b.u2u16(o.word()), o.y),
                       o.b.shuffle(o.wide(), o.y)};
       },
       {.lower_shuffle = true},
       at_y},
      {"shuffle loop, Boolean",
       nir_intrinsic_shuffle,
       [](const operands& o) { return values{o.b.shuffle(o.flag(), o.y)}; },
       {.lower_shuffle = true},
       at_y},
      // In a ballot of several words, through the loop.
      {"Boolean shuffle before the loop",
       nir_intrinsic_shuffle,
       [](const operands& o) { return values{o.b.shuffle(o.flag(), o.y)}; },
       {.lower_shuffle = true, .lower_boolean_shuffle = true},
       at_y},
      {"64-bit shuffle in halves",
       nir_intrinsic_shuffle,
       [](const operands& o) { return values{o.b.shuffle(o.wide(), o.y)}; },
       {.lower_to_scalar = true, .lower_shuffle_to_32bit = true},
       at_y,
       lane,
       false,
       of_64_bits(nir_intrinsic_shuffle)},
      {"relative shuffles",
       nir_intrinsic_shuffle_xor,
       [](const operands& o) { return values{o.b.shuffle_xor(o.x, o.y)}; },
       {.lower_relative_shuffle = true},
       xor_y},
      {"shuffle xor by constants, through swizzles",
       nir_intrinsic_shuffle_xor,
       [](const operands& o) {
         // The second constant has 16 bits, so the pass has to read the distance whatever its bit
         // size. Lane 2 reads lane 2 ^ 5 = 7.
         return values{o.b.shuffle_xor(o.x, o.b.imm_int(5)), o.b.shuffle_xor(o.wide(), o.b.imm_int(5, 16))};
       },
       {.lower_relative_shuffle = true, .lower_shuffle_to_swizzle_amd = true},
       swapped(5)},
      {"masked swizzle per component and in halves",
       nir_intrinsic_masked_swizzle_amd,
       [](const operands& o) {
         // The low five bits, 0x1f, keep the whole lane index, and the 6 placed from bit 10 up is
         // the value xored into it. Lane 1 therefore reads lane 7, as swapped(6) says.
         const nir_intrinsic_args xor_by_6 = {.fetch_inactive = true, .swizzle_mask = 6 << 10 | 0x1f};
         return values{o.b.masked_swizzle_amd(o.x, xor_by_6), o.b.masked_swizzle_amd(o.wide(), xor_by_6)};
       },
       {.lower_to_scalar = true, .lower_shuffle_to_32bit = true},
       swapped(6),
       lane,
       false,
       [](const nir_intrinsic_instr& instr) {
         // Swizzles may remain, but only with one component of at most 32 bits, so a vector or a
         // 64-bit value left whole is a failure.
         return instr.intrinsic == nir_intrinsic_masked_swizzle_amd &&
                (instr.num_components > 1 || instr.def.bit_size == 64);
       }},
      {"shuffle up",
       nir_intrinsic_shuffle_up,
       [](const operands& o) { return values{o.b.shuffle_up(o.x, o.y)}; },
       {.lower_relative_shuffle = true},
       up_y},
      {"shuffle down, through the loop",
       nir_intrinsic_shuffle_down,
       [](const operands& o) { return values{o.b.shuffle_down(o.wide(), o.y)}; },
       {.lower_relative_shuffle = true, .lower_shuffle = true},
       down_y},
      {"Boolean shuffle xor",
       nir_intrinsic_shuffle_xor,
       [](const operands& o) { return values{o.b.shuffle_xor(o.flag(), o.y)}; },
       {.lower_relative_shuffle = true, .lower_boolean_shuffle = true},
       xor_y,
       lane,
       true},
      {"Boolean shuffle up by a variable",
       nir_intrinsic_shuffle_up,
       [](const operands& o) { return values{o.b.shuffle_up(o.flag(), o.y)}; },
       {.lower_boolean_shuffle = true},
       up_y,
       lane,
       true},
      {"Boolean shuffle down by a variable",
       nir_intrinsic_shuffle_down,
       [](const operands& o) { return values{o.b.shuffle_down(o.flag(), o.y)}; },
       {.lower_boolean_shuffle = true},
       down_y,
       lane,
       true},
      {"Boolean shuffle up by 3",
       nir_intrinsic_shuffle_up,
       [](const operands& o) { return values{o.b.shuffle_up(o.flag(), o.b.imm_int(3))}; },
       {.lower_boolean_shuffle = true},
       up_by(3),
       lane,
       true},
      {"Boolean shuffle down by 5",
       nir_intrinsic_shuffle_down,
       [](const operands& o) { return values{o.b.shuffle_down(o.flag(), o.b.imm_int(5))}; },
       {.lower_boolean_shuffle = true},
       down_by(5),
       lane,
       true},
      {"quad broadcast by a variable",
       nir_intrinsic_quad_broadcast,
       [](const operands& o) { return values{o.b.quad_broadcast(o.x, o.y)}; },
       {.lower_quad = true},
       quad,
       in_quad},
      {"quad broadcast, variable to constants",
       nir_intrinsic_shuffle,
       [](const operands& o) { return values{o.b.quad_broadcast(o.x, o.y)}; },
       {.lower_quad_broadcast_dynamic = true, .lower_quad_broadcast_dynamic_to_const = true},
       quad,
       in_quad},
      {"quad broadcast, variable to a shuffle",
       nir_intrinsic_quad_broadcast,
       [](const operands& o) { return values{o.b.quad_broadcast(o.x, o.y)}; },
       {.lower_quad_broadcast_dynamic = true},
       quad,
       in_quad},
  };
  // Lanes of a quad are numbered 0 and 1 in the first row, 2 and 3 in the second. An xor with 1
  // therefore changes the column, with 2 the row and with 3 both.
  for (auto [op, k] : {std::pair{nir_intrinsic_quad_swap_horizontal, 1u},
                       {nir_intrinsic_quad_swap_vertical, 2u},
                       {nir_intrinsic_quad_swap_diagonal, 3u}})
    cases.push_back({std::string("quad swap ") + nir_intrinsic_infos[op].name,
                     op,
                     [op](const operands& o) { return values{&o.b.intrinsic(op, {o.x})->def}; },
                     {.lower_quad = true},
                     swapped(k)});
  // The whole subgroup and a fixed cluster, both under the general flag.
  for (unsigned cluster : {0u, 4u}) {
    cases.push_back({"rotation in clusters of " + std::to_string(cluster),
                     nir_intrinsic_rotate,
                     [=](const operands& o) { return values{rotate(nullptr, nullptr, cluster)(o)}; },
                     {.lower_rotate_to_shuffle = true},
                     rotate_in(cluster),
                     uniform});
  }
  // Uses the flag for clustered rotations alone, without the general one.
  cases.push_back({"clustered rotation",
                   nir_intrinsic_rotate,
                   [=](const operands& o) { return values{rotate(nullptr, nullptr, 8)(o)}; },
                   {.lower_rotate_clustered_to_shuffle = true},
                   rotate_in(8),
                   uniform});
  // With a cluster of 1 each lane reads itself. With 32, the source rule keeps the stated cluster,
  // so in a subgroup of eight lane 6 with delta 5 names lane 11 and is skipped.
  for (unsigned cluster : {0u, 1u, 2u, 4u, 8u, 32u})
    cases.push_back({"Boolean rotation in clusters of " + std::to_string(cluster),
                     nir_intrinsic_rotate,
                     [=](const operands& o) { return values{rotate(o.flag(), nullptr, cluster)(o)}; },
                     {.lower_boolean_shuffle = true},
                     rotate_in(cluster),
                     uniform,
                     true});
  return cases;
}

// The identity and the order of the factors do not matter for these values.
nir_def* reduction_data(const operands& o, nir_op op) {
  // The lowering may combine lanes in another order than the interpreter does, and the outputs are
  // compared bit for bit. So the float data has to give exact results in any order.
  switch (op) {
    case nir_op_fmul: return o.powers();
    case nir_op_fadd:
    case nir_op_fmin:
    // Small integers: a sum over 64 lanes is at most 192 in magnitude, which a float holds without
    // rounding.
    case nir_op_fmax: return o.floats();
    // Integer sums and products wrap modulo 2^32, so their order makes no difference.
    default: return o.word();
  }
}

std::vector<lowering_case> reduction_cases() {
  std::vector<lowering_case> cases;
  const auto add = [&](std::string what, nir_intrinsic_op op, value_builder build, nir_lower_subgroups_options flags,
                       bool one_word = false) {
    // No source rule: a reduction or scan takes in the invocations that run, so its result is
    // defined in each of them.
    cases.push_back({std::move(what), op, std::move(build), flags, nullptr, operand_kind::lane, one_word});
  };
  for (nir_op op : {nir_op_iadd, nir_op_imul, nir_op_imin, nir_op_umax, nir_op_iand, nir_op_ixor, nir_op_fadd,
                    nir_op_fmul, nir_op_fmin, nir_op_fmax}) {
    const std::string name = nir_op_infos[op].name;
    // Some clusters are wider than some of the group shapes, such as 64 with 8 lanes. The
    // reduction then covers the whole subgroup.
    for (unsigned cluster : {0u, 2u, 4u, 8u, 16u, 64u})
      add(name + " reduction in clusters of " + std::to_string(cluster), nir_intrinsic_reduce,
          [=](const operands& o) {
            // `op` and `cluster` are captured by value because the builder is called from
            // run_cases, long after these loops have ended.
            return values{o.b.reduce(reduction_data(o, op), {.cluster_size = cluster, .reduction_op = op})};
          },
          {.lower_reduce = true});
    add(name + " scans", nir_intrinsic_inclusive_scan,
        [=](const operands& o) {
          // The exclusive scan leaves out the invocation's own value, so the first one that runs
          // gets the identity of the operation. That makes this the case that tests the
          // identities.
          return values{o.b.inclusive_scan(reduction_data(o, op), {.reduction_op = op}),
                        o.b.exclusive_scan(reduction_data(o, op), {.reduction_op = op})};
        },
        {.lower_reduce = true});
  }
  add("64-bit sums", nir_intrinsic_reduce,
      [](const operands& o) {
        // The sums need a carry between the halves: low words of -1 and 1 add up to 2^32, which is
        // 0 below and 1 above.
        return values{o.b.reduce(o.wide(), {.reduction_op = nir_op_iadd}),
                      o.b.exclusive_scan(o.wide(), {.reduction_op = nir_op_iadd})};
      },
      {.lower_reduce = true});
  add("vector sums", nir_intrinsic_reduce,
      [](const operands& o) {
        // With four components, the pass has to split the vector before it can lower each
        // reduction.
        return values{o.b.reduce(o.x, {.cluster_size = 4, .reduction_op = nir_op_iadd}),
                      o.b.inclusive_scan(o.x, {.reduction_op = nir_op_iadd})};
      },
      {.lower_to_scalar = true, .lower_reduce = true});
  for (nir_op op : {nir_op_iand, nir_op_ior, nir_op_ixor}) {
    const std::string name = nir_op_infos[op].name;
    // The same reductions are built twice: once under the flag for Booleans, which is limited to
    // ballots of one word, and once under the general flag, which runs on every shape.
    for (bool boolean : {true, false}) {
      // Exactly one of the two flags is set, so that neither path can hide behind the other.
      const nir_lower_subgroups_options flags = {.lower_reduce = !boolean, .lower_boolean_reduce = boolean};
      const std::string how = boolean ? " by ballots" : " by ballots or shuffles";
      for (unsigned cluster : {0u, 2u, 4u, 8u})
        add(
            "Boolean " + name + " in clusters of " + std::to_string(cluster) + how, nir_intrinsic_reduce,
            [=](const operands& o) {
              return values{o.b.reduce(o.flag(), {.cluster_size = cluster, .reduction_op = op})};
            },
            flags, boolean);
      add(
          "Boolean " + name + " scans" + how, nir_intrinsic_inclusive_scan,
          [=](const operands& o) {
            return values{o.b.inclusive_scan(o.flag(), {.reduction_op = op}),
                          o.b.exclusive_scan(o.flag(), {.reduction_op = op})};
          },
          flags, boolean);
    }
  }
  return cases;
}

void run_cases(const std::vector<lowering_case>& cases) {
  for (const group_shape& shape : shapes)
    for (const lowering_case& c : cases) {
      // Passes over the shape with 64 lanes in four words, the only one with more than one
      // component.
      if (c.needs_one_ballot_word && shape.ballot_components != 1) continue;
      // Names the case and the shape in any failure below, since many pairs share one test.
      SCOPED_TRACE(c.what + " with " + shape.what);
      expect_same_results(c, shape);
      // An ASSERT inside expect_same_results only leaves that function, so the loop has to ask for
      // itself whether to stop.
      if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(lower_subgroups, ballots_masks_and_votes_keep_their_values) { run_cases(ballot_and_vote_cases()); }
TEST(lower_subgroups, shuffles_rotations_and_quads_keep_their_values) { run_cases(shuffle_cases()); }
TEST(lower_subgroups, reductions_and_scans_keep_their_values) { run_cases(reduction_cases()); }

// The oracle itself: five of eight invocations run, and invocation i reads i + 1. A shuffle down from 2 or 5
// would read an invocation that does not run.
TEST(lower_subgroups, the_interpreter_follows_the_definitions) {
  nir_test_shader t;
  nir_def* x = t.int_input();
  unsigned location = 0;
  // Each of the six values is one 32-bit word, so output i is the i-th value of this list.
  for (nir_def* value : {t.b.ballot(t.b.ine(t.b.iand_imm(x, 1), 0), {.components = 1, .bit_size = 32}),
                         t.b.inclusive_scan(x, {.reduction_op = nir_op_iadd}),
                         t.b.reduce(x, {.cluster_size = 4, .reduction_op = nir_op_iadd}), t.b.first_invocation(),
                         t.b.elect(), t.b.shuffle_down(x, 1)})
    store_flattened(t.b, value, location);

  constexpr unsigned size = 8;
  // Lanes 1, 2, 4, 5 and 7 run. The gaps at 0, 3 and 6 make each definition show how it treats
  // inactive lanes.
  const std::vector<bool> active = {false, true, true, false, true, true, false, true};
  std::vector<nir_run_inputs> inputs(size);
  for (unsigned lane = 0; lane < size; lane++) inputs[lane].inputs[{0}] = {lane + 1};
  const std::vector<nir_run_result> results = nir_interpret_subgroup(t.b.shader, inputs, active);
  // Odd inputs in running lanes are 3 and 5, in lanes 2 and 4, hence 0b10100. The scan adds up 2,
  // 3, 5, 6 and 8 to 2, 5, 10, 16 and 24. Lanes 0 to 3 reduce to 2 + 3 = 5, and lanes 4 to 7 to 5
  // + 6 + 8 = 19. Lane 1 is the first and the one elected.
  const std::map<unsigned, std::vector<uint32_t>> expected = {
      {1, {0b10100, 2, 5, 1, 1, 3}}, {2, {0b10100, 5, 5, 1, 0}},   {4, {0b10100, 10, 19, 1, 0, 6}},
      {5, {0b10100, 16, 19, 1, 0}},  {7, {0b10100, 24, 19, 1, 0}},
  };
  for (unsigned lane = 0; lane < size; lane++) {
    SCOPED_TRACE(lane);
    ASSERT_EQ(results[lane].error, "");
    // An inactive invocation must not store anything, not even a zero.
    if (!active[lane]) EXPECT_TRUE(results[lane].outputs.empty());
    if (!expected.contains(lane)) continue;
    const std::vector<uint32_t>& words = expected.at(lane);
    // Goes by the length of the expected list. Lanes 2, 5 and 7 list five words, because the
    // shuffle has no running lane to read there.
    for (unsigned i = 0; i < words.size(); i++) EXPECT_EQ(results[lane].output_uint(int(i)), words[i]) << i;
  }
}

// A shader with one subgroup intrinsic, given by `build`, whose result is the output.
struct single_intrinsic {
  nir_test_shader t;
  // Initialized from `t`, so it has to be declared after it.
  nir_def* x = t.int_input(3);

  // Stores the result in an output, which gives the intrinsic a use; some checks follow that store
  // back to its source.
  explicit single_intrinsic(auto&& build) { t.output(build(t.b, x)); }
  // Returns the first match in the order of the instructions, or null if there is none.
  nir_intrinsic_instr* find(nir_intrinsic_op op) {
    for (nir_intrinsic_instr& instr : t.b.impl->each<nir_intrinsic_instr>())
      if (instr.intrinsic == op) return &instr;
    return nullptr;
  }
};

TEST(lower_subgroups, a_filter_keeps_what_it_refuses) {
  single_intrinsic s([](nir_builder& b, nir_def* x) {
    // Two relative shuffles under one flag, so that only the filter can treat them differently.
    return b.iadd(b.shuffle_xor(b.channel(x, 0), 1), b.shuffle_up(b.channel(x, 0), 1));
  });
  // The filter returns true for the instructions that the pass may lower.
  const auto all_but_xor = [](const nir_intrinsic_instr& instr) {
    return instr.intrinsic != nir_intrinsic_shuffle_xor;
  };
  EXPECT_TRUE(nir_lower_subgroups(s.t.b.shader, {.filter = all_but_xor, .lower_relative_shuffle = true}));
  EXPECT_EQ(s.t.count(nir_intrinsic_shuffle_xor), 1u);
  EXPECT_EQ(s.t.count(nir_intrinsic_shuffle_up), 0u);
  // The one shuffle comes from shuffle_up. Had the filter been ignored, the xor would have made a
  // second.
  EXPECT_EQ(s.t.count(nir_intrinsic_shuffle), 1u);
}

TEST(lower_subgroups, choices_made_without_flags_or_by_size) {
  // One decision of the pass: the shader, the options, the exact return value expected and a look
  // at the instructions left. Outputs are not run here, since either choice could give the right
  // values.
  struct choice {
    const char* what;
    std::function<nir_def*(nir_builder&, nir_def*)> build;
    nir_lower_subgroups_options options;
    bool progress;
    std::function<void(single_intrinsic&)> check;
  };
  const choice choices[] = {
      {"first invocation of a subgroup of one",
       [](nir_builder& b, nir_def*) { return b.first_invocation(); },
       {.subgroup_size = 1},
       true,
       [](single_intrinsic& s) {
         EXPECT_EQ(s.t.count(nir_intrinsic_first_invocation), 0u);
         // The only lane is the first, so the output is fed by a constant and no longer depends on
         // an intrinsic.
         EXPECT_TRUE(s.find(nir_intrinsic_store_output)->src[0].ssa->is_const());
       }},
      {"subgroup size known only at run time",
       [](nir_builder& b, nir_def*) { return b.load_subgroup_size(); },
       {},
       false,
       [](single_intrinsic& s) { EXPECT_EQ(s.t.count(nir_intrinsic_load_subgroup_size), 1u); }},
      {"ballot of the ballot type",
       [](nir_builder& b, nir_def* x) { return b.ballot(b.ieq(b.channel(x, 0), 0), {.components = 1}); },
       {},
       false,
       [](single_intrinsic& s) { EXPECT_EQ(s.t.count(nir_intrinsic_ballot), 1u); }},
      {"cluster wider than the subgroup",
       [](nir_builder& b, nir_def* x) {
         // A cluster of 64 covers all 32 lanes, so it becomes 0, the whole subgroup. The reduction
         // stays because lower_reduce is not set.
         return b.reduce(b.channel(x, 0), {.cluster_size = 64, .reduction_op = nir_op_iadd});
       },
       {.subgroup_size = 32},
       true,
       [](single_intrinsic& s) { EXPECT_EQ(s.find(nir_intrinsic_reduce)->cluster_size(), 0u); }},
      {"cluster of one",
       [](nir_builder& b, nir_def* x) {
         // Each invocation is a cluster by itself, so the result is its own value. The reduction
         // gives way to a plain move even without flags.
         return b.reduce(b.channel(x, 0), {.cluster_size = 1, .reduction_op = nir_op_iadd});
       },
       {},
       true,
       [](single_intrinsic& s) {
         EXPECT_EQ(s.t.count(nir_intrinsic_reduce), 0u);
         EXPECT_TRUE(s.find(nir_intrinsic_store_output)->src[0].ssa->as(nir_op_mov));
       }},
      {"float vote per component",
       [](nir_builder& b, nir_def* x) { return b.vote_feq(b.i2f32(x)); },
       {.lower_to_scalar = true},
       true,
       [](single_intrinsic& s) {
         // The input has three components, so one vote becomes three, each on a single component.
         EXPECT_EQ(s.t.count(nir_intrinsic_vote_feq), 3u);
         for (nir_intrinsic_instr& vote : s.t.b.impl->each<nir_intrinsic_instr>())
           if (vote.intrinsic == nir_intrinsic_vote_feq) EXPECT_EQ(vote.num_components, 1u);
       }},
      {"bit counts by mbcnt",
       [](nir_builder& b, nir_def* x) {
         nir_def* bits = b.ballot(b.ieq(b.channel(x, 0), 0), {.components = 1});
         // Adding the two counts keeps both in use with a single output.
         return b.iadd(b.ballot_bit_count_inclusive(bits), b.ballot_bit_count_exclusive(bits));
       },
       {.lower_ballot_bit_count_to_mbcnt_amd = true},
       true,
       [](single_intrinsic& s) { EXPECT_EQ(s.t.count(nir_intrinsic_mbcnt_amd), 2u); }},
      {"no mbcnt for a ballot of four components",
       [](nir_builder& b, nir_def* x) {
         return b.ballot_bit_count_exclusive(b.ballot(b.ieq(b.channel(x, 0), 0), {.components = 4}));
       },
       {.ballot_components = 4, .lower_ballot_bit_count_to_mbcnt_amd = true},
       true,
       [](single_intrinsic& s) { EXPECT_EQ(s.t.count(nir_intrinsic_mbcnt_amd), 0u); }},
      {"xor by 5 through a swizzle",
       [](nir_builder& b, nir_def* x) { return b.shuffle_xor(b.channel(x, 0), b.imm_int(5)); },
       {.lower_relative_shuffle = true, .lower_shuffle_to_swizzle_amd = true},
       true,
       [](single_intrinsic& s) {
         // Checked for null with ASSERT, as the lines after it read the instruction.
         const nir_intrinsic_instr* swizzle = s.find(nir_intrinsic_masked_swizzle_amd);
         ASSERT_TRUE(swizzle);
         // 5 fits the five bits of the xor field, which starts at bit 10: 5 * 1024 + 31 = 5151.
         EXPECT_EQ(swizzle->swizzle_mask(), 5u << 10 | 0x1f);
         EXPECT_TRUE(swizzle->fetch_inactive());
         EXPECT_EQ(s.t.count(nir_intrinsic_shuffle), 0u);
       }},
      {"xor by 32 through a shuffle",
       [](nir_builder& b, nir_def* x) { return b.shuffle_xor(b.channel(x, 0), b.imm_int(32)); },
       {.lower_relative_shuffle = true, .lower_shuffle_to_swizzle_amd = true},
       true,
       [](single_intrinsic& s) {
         // 32 needs a sixth bit, which the swizzle has no room for, so the distance falls back to
         // a shuffle.
         EXPECT_EQ(s.t.count(nir_intrinsic_masked_swizzle_amd), 0u);
         EXPECT_EQ(s.t.count(nir_intrinsic_shuffle), 1u);
       }},
      {"swizzles only through relative shuffles",
       [](nir_builder& b, nir_def* x) { return b.shuffle_xor(b.channel(x, 0), b.imm_int(5)); },
       {.lower_shuffle_to_swizzle_amd = true},
       false,
       [](single_intrinsic& s) { EXPECT_EQ(s.t.count(nir_intrinsic_shuffle_xor), 1u); }},
      {"trivial votes",
       [](nir_builder& b, nir_def* x) { return b.vote_any(b.ieq(b.channel(x, 1), 2)); },
       {.subgroup_size = 1, .lower_vote_trivial = true},
       true,
       [](single_intrinsic& s) { EXPECT_EQ(s.t.count(nir_intrinsic_vote_any), 0u); }},
  };
  for (const choice& c : choices) {
    SCOPED_TRACE(c.what);
    // Every choice gets a new shader, because the pass changes it in place.
    single_intrinsic s([&](nir_builder& b, nir_def* x) {
      nir_def* value = c.build(b, x);
      // Votes are Boolean, so they are turned into 32-bit integers before they go to the output.
      return value->bit_size == 1 ? b.b2i32(value) : value;
    });
    // Progress is compared in both directions: a pass that reports a change it did not make fails
    // too.
    EXPECT_EQ(nir_lower_subgroups(s.t.b.shader, c.options), c.progress);
    EXPECT_EQ(nir_validation_errors(s.t.b.shader), "");
    c.check(s);
  }
}

}  // namespace
}  // namespace brelind
