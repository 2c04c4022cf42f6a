// Folding of constant offsets into the bases of memory accesses and into the element offsets of shared pairs.
#include <functional>

#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/opt/memory/offsets.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// What an offset reads, in terms of the test's inputs x and y.
std::string describe_offset(nir_scalar value, const nir_def* x, const nir_def* y) {
  // Movs and vecs are looked through before the comparisons, so an input still matches x or y
  // after a swizzle or a vec has wrapped it. Each recursive call does the same for its operand.
  value = nir_scalar_skip_movs_and_vecs(value);
  if (value.def == x) return "x";
  if (value.def == y) return "y";
  if (value.is_const()) return std::to_string(value.const_uint());
  // The widening leaves no mark in the text, so the 64-bit form reads "x + 12" just like the
  // 32-bit one.
  if (value.def->as(nir_op_u2u64)) return describe_offset(value.alu_src(0), x, y);
  // The mask's value is not read: the text is fixed because the one iand built here masks with
  // 255. A case with another mask would have to print its second operand.
  if (value.def->as(nir_op_iand)) return describe_offset(value.alu_src(0), x, y) + " & 255";
  if (value.def->as(nir_op_iadd))
    return describe_offset(value.alu_src(0), x, y) + " + " + describe_offset(value.alu_src(1), x, y);
  // An operation not handled above gives a text that no case expects, so an unforeseen rewrite
  // shows up as a mismatch.
  return "?";
}

// Constant parts of an offset move into the base as far as the limit allows, and only where the sum cannot wrap.
TEST(nir_opt_offsets, constant_parts_move_into_the_base) {
  enum offset_form { plus_12, plus_4_plus_8, minus_4_plus_8, two_sums, constant_0, constant_20, masked_plus_12, wide };
  // The limit bounds the resulting base, not the constant alone, and is itself allowed. With base
  // 4, adding 12 gives 16, which passes limits 100 and 16 but not 10. In the nest with limit 9,
  // moving 8 would give 12, while moving 4 gives 8, so "x + 8" stays behind.
  const struct {
    const char* name;
    offset_form form;
    uint32_t limit;
    // When false, a sum moves only if its operands are known to be small enough: x & 255 is at
    // most 255, so adding 12 reaches at most 267, whereas a bare x could be near the top of 32
    // bits.
    bool wrap_allowed;
    uint32_t callback_limit;  // 0: no callback
    int base;                 // afterwards; the load keeps base 4 when nothing moves
    const char* offset;       // what it reads afterwards
  } cases[] = {
      {"within the limit", plus_12, 100, true, 0, 16, "x"},
      {"past the limit", plus_12, 10, true, 0, 4, "x + 12"},
      {"the limit itself", plus_12, 16, true, 0, 16, "x"},
      {"a sum that may wrap", plus_12, 100, false, 0, 4, "x + 12"},
      {"a sum bounded below the wrap", masked_plus_12, 100, false, 0, 16, "x & 255"},
      {"a nest of sums", plus_4_plus_8, 100, true, 0, 16, "x"},
      {"a sum of two sums", two_sums, 100, true, 0, 16, "x + y"},
      {"part of a nest within the limit", plus_4_plus_8, 9, true, 0, 8, "x + 8"},
      {"a difference within a sum, wrapping at 32 bits", minus_4_plus_8, 100, true, 0, 8, "x"},
      {"a 64-bit offset", wide, 100, true, 0, 4, "x + 12"},
      {"a constant 0", constant_0, 100, true, 0, 4, "0"},
      {"a constant", constant_20, 100, true, 0, 24, "0"},
      {"no limit", plus_12, 0, true, 0, 4, "x + 12"},
      {"a limit from the callback", plus_12, 0, true, 100, 16, "x"},
      {"a limit that the callback is not asked for", plus_12, 10, true, 100, 4, "x + 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def *x = t.int_input(), *y = t.int_input();
    // Built for all forms but read by masked_plus_12 alone; elsewhere it stays without a reader.
    nir_def* masked = b.iand(x, b.imm_int(255));
    nir_def* offset = nullptr;
    switch (c.form) {
      case plus_12: offset = b.iadd(x, b.imm_int(12)); break;
      case masked_plus_12: offset = b.iadd(masked, b.imm_int(12)); break;
      case plus_4_plus_8: offset = b.iadd(b.iadd(x, b.imm_int(4)), b.imm_int(8)); break;
      // As a 32-bit value -4 is 0xfffffffc, so with 8 it wraps to 4, and the base goes from 4 to
      // 8.
      case minus_4_plus_8: offset = b.iadd(b.iadd(x, b.imm_int(-4)), b.imm_int(8)); break;
      // The constant is 64 bits wide to match the widened x. It would fit the limit of 100, yet
      // the expected result leaves it in place.
      case wide: offset = b.iadd(b.u2u64(x), b.imm_int(12, 64)); break;
      case two_sums: offset = b.iadd(b.iadd(x, b.imm_int(4)), b.iadd(y, b.imm_int(8))); break;
      case constant_0: offset = b.imm_int(0); break;
      case constant_20: offset = b.imm_int(20); break;
    }
    nir_def* load = b.load_uniform(offset, {.base = 4, .range = 256});
    t.output(load);
    unsigned asked = 0;
    // Counts its calls and checks that the access handed over is the load under test. It holds
    // references to locals of this turn of the loop, so it must not be used after the turn ends.
    auto callback = [&](const nir_intrinsic_instr& access) {
      asked++;
      EXPECT_EQ(&access.def, load);
      return c.callback_limit;
    };
    nir_opt_offsets_limits limits = {.uniform_limit = c.limit, .offset_wrap_allowed = c.wrap_allowed};
    // Without a callback a limit of 0 stays 0, which is how the "no limit" case keeps its 12 out
    // of the base.
    if (c.callback_limit) limits.limit_callback = callback;
    const bool progress = nir_opt_offsets(b.shader, limits);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    nir_intrinsic_instr& access = load->parent_instr->to<nir_intrinsic_instr>();
    EXPECT_EQ(access.base(), c.base);
    // A move in these cases changes the base from 4, so an unchanged base must go with a report of
    // no progress. That includes the constant 0, which has nothing to move.
    EXPECT_EQ(progress, c.base != 4);
    // The callback is a fallback for a limit of 0 and is asked once. A limit of 10 beside a
    // callback that would give 100 still holds, and the callback stays unasked.
    EXPECT_EQ(asked, c.callback_limit && !c.limit ? 1u : 0u);

    EXPECT_EQ(describe_offset({access.src[0].ssa, 0}, x, y), c.offset) << nir_shader_to_string(b.shader);
    // Proving a sum cannot wrap is kept for later passes.
    if (c.form == masked_plus_12 && !c.wrap_allowed)
      EXPECT_TRUE(offset->parent_instr->to<nir_alu_instr>().no_unsigned_wrap);
  }
}

// Each kind of access reads its offset from its own source and is bounded by its own limit; a limit of 0 is asked of
// the callback, save for load_buffer_amd, which keeps buffer_limit.
TEST(nir_opt_offsets, each_access_kind_has_its_offset_source_and_limit) {
  using limits = nir_opt_offsets_limits;
  const struct {
    nir_intrinsic_op op;
    // Index into the instruction's sources; the test puts x + 12 there and plain inputs in the
    // others.
    unsigned offset_src;
    // A pointer to member, so that one loop can set or leave out the limit that belongs to the
    // kind.
    uint32_t limits::* limit;
    bool asks_callback = true;
  } kinds[] = {
      {nir_intrinsic_load_uniform, 0, &limits::uniform_limit},
      {nir_intrinsic_load_const_vyre, 0, &limits::uniform_limit},
      {nir_intrinsic_load_ubo_vec4, 1, &limits::ubo_vec4_limit},
      {nir_intrinsic_shared_atomic, 0, &limits::shared_atomic_limit},
      {nir_intrinsic_shared_atomic_swap, 0, &limits::shared_atomic_limit},
      {nir_intrinsic_load_shared, 0, &limits::shared_limit},
      {nir_intrinsic_load_shared_vyre, 0, &limits::shared_limit},
      {nir_intrinsic_store_shared, 1, &limits::shared_limit},
      {nir_intrinsic_store_shared_vyre, 1, &limits::shared_limit},
      {nir_intrinsic_load_buffer_amd, 1, &limits::buffer_limit, false},
      {nir_intrinsic_store_buffer_amd, 2, &limits::buffer_limit},
      {nir_intrinsic_load_ssbo_vyre, 2, &limits::buffer_limit},
      {nir_intrinsic_store_ssbo_vyre, 3, &limits::buffer_limit},
  };
  // The other_limits run sets all of these except the kind's own, so a limit missing from this
  // list would go untested as a wrong match.
  constexpr uint32_t limits::* every_limit[] = {&limits::uniform_limit, &limits::ubo_vec4_limit, &limits::shared_limit,
                                                &limits::shared_atomic_limit, &limits::buffer_limit};
  // The three runs per kind: its own limit is 100 and the constant moves; the rest are 100 and it
  // stays; or none is set and the callback decides.
  enum limit_given { own_limit, other_limits, from_callback };
  for (const auto& kind : kinds) {
    for (limit_given given : {own_limit, other_limits, from_callback}) {
      // The row supplies the number of sources, their widths and whether there is a result, which
      // lets one piece of code build loads, stores and atomics alike.
      const nir_intrinsic_info& row = nir_intrinsic_infos[kind.op];
      SCOPED_TRACE(testing::Message() << row.name << " " << int(given));
      nir_test_shader t;
      nir_builder& b = t.b;
      nir_def* x = t.int_input();
      std::vector<nir_operand> srcs;
      // Sources other than the offset get inputs of the width the row asks for, or one component
      // where the row gives no positive width.
      for (unsigned i = 0; i < row.num_srcs; i++)
        srcs.push_back(i == kind.offset_src ? b.iadd(x, b.imm_int(12))
                                            : t.int_input(row.src_components[i] > 0 ? row.src_components[i] : 1));
      nir_intrinsic_instr* access =
          b.intrinsic(kind.op, {srcs.data(), srcs.size()}, {.components = 1, .bit_size = 32, .base = 4, .range = 64});
      // Stores have no result to output.
      if (row.has_dest) t.output(&access->def);

      // Wrapping is allowed because x is unbounded; otherwise x + 12 would stay put whatever the
      // limits.
      limits given_limits = {.offset_wrap_allowed = true};
      unsigned asked = 0;
      // Gives the same 100 that own_limit sets, so both runs expect base 4 + 12 = 16.
      auto callback = [&](const nir_intrinsic_instr& asked_about) {
        asked++;
        EXPECT_EQ(&asked_about, access);
        return 100u;
      };
      if (given == own_limit) given_limits.*kind.limit = 100;
      if (given == other_limits)
        for (uint32_t limits::* limit : every_limit)
          if (limit != kind.limit) given_limits.*limit = 100;
      if (given == from_callback) given_limits.limit_callback = callback;

      // With load_buffer_amd and a callback this is false: its limit of 0 stands, so the base
      // stays 4 and the callback is not asked.
      const bool folds = given == own_limit || (given == from_callback && kind.asks_callback);
      EXPECT_EQ(nir_opt_offsets(b.shader, given_limits), folds);
      EXPECT_EQ(nir_validation_errors(b.shader), "");
      EXPECT_EQ(access->base(), folds ? 16 : 4);
      // There is no second input here, and a null y matches no def.
      EXPECT_EQ(describe_offset({access->src[kind.offset_src].ssa, 0}, x, nullptr), folds ? "x" : "x + 12");
      EXPECT_EQ(asked, given == from_callback && kind.asks_callback ? 1u : 0u);
    }
  }
}

// A constant offset of a shared pair moves into its two element offsets, in steps of 64 elements where both land on
// such a step, and only where both stay within 255 steps.
TEST(nir_opt_offsets, shared_pairs_take_constant_offsets_into_their_element_offsets) {
  // The byte offset is divided by the element size and added to both offsets. For 32-bit elements
  // 252 bytes are 63 elements, so 1 and 2 become 64 and 65; 1020 bytes are 255, and 1 + 255 is too
  // far. An offset of 2 bytes is no whole element and stays.
  const struct {
    const char* name;
    bool store;
    unsigned bit_size;
    unsigned offset0, offset1;
    // When set, the offsets count steps of 64 elements. Steps 1 and 2 are elements 64 and 128; 4
    // more bytes make them 65 and 129, which are no longer steps, so the flag must be cleared. In
    // reverse, elements 64 and 128 become steps 1 and 2.
    bool st64;
    int offset;  // -1: not a constant
    // When false, the fields after it are left zero and go unread, since the loop moves on before
    // comparing them.
    bool folds;
    unsigned new_offset0, new_offset1;
    bool new_st64;
  } cases[] = {
      {"elements apart from a step of 64", false, 32, 1, 2, false, 252, true, 64, 65, false},
      {"past 255 elements", false, 32, 1, 2, false, 1020, false},
      {"both on steps of 64", false, 32, 0, 64, false, 256, true, 1, 2, true},
      {"steps of 64 that no longer fit", false, 32, 0, 64, false, 256 * 255, false},
      {"steps of 64 of 64-bit elements", false, 64, 1, 2, true, 512, true, 2, 3, true},
      {"from steps of 64 to elements", false, 32, 1, 2, true, 4, true, 65, 129, false},
      {"an offset between elements", false, 32, 1, 2, false, 2, false},
      {"a store", true, 32, 1, 2, false, 252, true, 64, 65, false},
      {"a store past 255 elements", true, 32, 1, 2, false, 1020, false},
      {"an offset that is not constant", false, 32, 1, 2, false, -1, false},
      {"a zero offset that changes nothing", false, 32, 1, 2, false, 0, false},
      {"a zero offset that lets the steps widen", true, 32, 64, 128, false, 0, true, 1, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    nir_def* offset = c.offset < 0 ? t.int_input() : b.imm_int(c.offset);
    const nir_intrinsic_args args = {.offset0 = c.offset0, .offset1 = c.offset1, .st64 = c.st64};
    nir_intrinsic_instr* access;
    if (c.store) {
      access = b.store_shared2_amd(t.int_input(2, c.bit_size), offset, args);
    } else {
      // A load has no data source to take its element size from, so the size is passed here; the
      // store gets it from the width of its data.
      nir_intrinsic_args load_args = args;
      load_args.bit_size = c.bit_size;
      access = &b.load_shared2_amd(offset, load_args)->parent_instr->to<nir_intrinsic_instr>();
      t.output(&access->def);
    }
    // No limit bounds a pair.
    EXPECT_EQ(nir_opt_offsets(b.shader, {}), c.folds);
    EXPECT_EQ(nir_validation_errors(b.shader), "");
    // The flag doubles as the index: the offset is source 0 of a load and source 1 of a store,
    // after the data.
    nir_def* now = access->src[c.store].ssa;
    if (!c.folds) {
      // Compares the def itself, so even an equal constant built anew would fail.
      EXPECT_EQ(now, offset);
      EXPECT_EQ(access->offset0(), c.offset0);
      EXPECT_EQ(access->offset1(), c.offset1);
      EXPECT_EQ(access->st64(), c.st64);
      continue;
    }
    // The whole constant moves or none of it, so what remains is a 32-bit scalar 0. The assertion
    // comes first because the next line reads a constant's value.
    ASSERT_TRUE(now->is_const());
    EXPECT_EQ(now->const_uint(), 0u);
    EXPECT_EQ(now->bit_size, 32u);
    EXPECT_EQ(now->num_components, 1u);
    EXPECT_EQ(access->offset0(), c.new_offset0);
    EXPECT_EQ(access->offset1(), c.new_offset1);
    EXPECT_EQ(access->st64(), c.new_st64);
  }
}

}  // namespace
}  // namespace brelind
