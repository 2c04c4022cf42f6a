// Copy propagation reads through moves and vector constructions with the swizzles composed, into other instructions
// only where the copy is the whole value.
#include "compiler/nir/opt/values/copy_prop.h"
#include "compiler/nir/core/value_queries.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// The value and swizzle that source `index` of the ALU instruction defining `value` reads.
std::pair<const nir_def*, std::vector<unsigned>> read_by(const nir_def* value, unsigned index) {
  const auto& alu = value->parent_instr->to<nir_alu_instr>();
  const unsigned count = nir_alu_instr_src_num_components(&alu, index);
  return {alu.src[index].ssa, {alu.src[index].swizzle.begin(), alu.src[index].swizzle.begin() + count}};
}

// A move, even where it selects every component in order.
nir_def* moved(nir_builder& b, nir_def* value, const std::vector<unsigned>& components) {
  const bool whole = components.size() == value->num_components &&
                     std::equal(components.begin(), components.end(), NIR_IDENTITY_SWIZZLE.begin());
  return whole ? b.mov(value) : b.swizzle(value, components);
}

TEST(nir_opt_copy_prop, alu_users_read_through_copies) {
  nir_test_shader t;
  nir_builder& b = t.b;
  nir_def *x = t.input(3), *y = t.input(2), *z = t.input(4);
  nir_def* mixed = b.vec({b.channel(x, 0), b.channel(y, 1)});  // (x.x, y.y)
  nir_def* one_value = b.fadd(b.swizzle(mixed, {1, 1}), b.swizzle(mixed, {1, 1}));
  nir_def* two_values = b.fneg(mixed);
  nir_def* regathered = b.swizzle(mixed, {1, 0});
  nir_def* shuffled = b.swizzle(z, {1, 0, 2, 3});
  nir_def* through_shuffle = b.fneg(b.channel(shuffled, 0));
  for (nir_def* value : {one_value, two_values, regathered, through_shuffle}) t.output(value);

  ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_copy_prop));
  EXPECT_EQ(read_by(one_value, 0), std::pair(static_cast<const nir_def*>(y), std::vector<unsigned>{1, 1}));
  EXPECT_EQ(read_by(two_values, 0).first, mixed) << "two values stay behind the vector";
  EXPECT_EQ(read_by(through_shuffle, 0), std::pair(static_cast<const nir_def*>(z), std::vector<unsigned>{1}));
  // A move of components from two values becomes a construction of its own.
  const nir_def* stored = nullptr;
  for (const nir_intrinsic_instr& store : b.impl->each<nir_intrinsic_instr>())
    if (store.intrinsic == nir_intrinsic_store_output && store.io_semantics().location == 2) stored = store.src[0].ssa;
  ASSERT_TRUE(stored && stored->parent_instr->as(nir_op_vec2)) << nir_shader_to_string(b.shader);
  EXPECT_EQ(read_by(stored, 0), std::pair(static_cast<const nir_def*>(y), std::vector<unsigned>{1}));
  EXPECT_EQ(read_by(stored, 1), std::pair(static_cast<const nir_def*>(x), std::vector<unsigned>{0}));
}

// An if, an intrinsic or a texture instruction reads the copied value only when the copy is the whole of it.
TEST(nir_opt_copy_prop, other_users_read_only_whole_copies) {
  const struct {
    unsigned components;
    std::vector<unsigned> copied;  // as a move, or a construction of the components
    bool by_construction, propagated;
  } cases[] = {
      {1, {0}, false, true},           {2, {1}, false, false},  {4, {0, 1, 2, 3}, false, true},
      {4, {1, 0, 2, 3}, false, false}, {2, {0, 1}, true, true}, {3, {0, 1}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    nir_test_shader t;
    nir_builder& b = t.b;
    nir_def* original = t.int_input(c.components);
    nir_def* copy = nullptr;
    if (c.by_construction) {
      std::vector<nir_def*> parts;
      for (unsigned component : c.copied) parts.push_back(b.channel(original, component));
      copy = b.vec(parts);
    } else {
      copy = moved(b, original, c.copied);
    }
    nir_intrinsic_instr* store = t.output(copy);
    // The same copy of a Boolean as an if's condition.
    nir_def* flags = b.ine(original, b.imm_int(0));
    nir_def* condition = c.by_construction ? nullptr : moved(b, flags, c.copied);
    nir_if* branch =
        condition && condition->num_components == 1 ? b.if_then(condition, [&] { t.output(flags); }) : nullptr;

    ASSERT_TRUE(nir_pass_keeps_results(b.shader, nir_opt_copy_prop));
    EXPECT_EQ(store->src[0].ssa == original, c.propagated) << nir_shader_to_string(b.shader);
    if (branch) EXPECT_EQ(branch->condition.ssa == flags, c.propagated) << nir_shader_to_string(b.shader);
  }
}

}  // namespace
}  // namespace brelind
