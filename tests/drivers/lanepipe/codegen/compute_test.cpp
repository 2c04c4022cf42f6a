#include <gtest/gtest.h>

#include <numeric>

#include "compiler/nir/core/builder.h"
#include "drivers/lanepipe/codegen/compute_variant.h"
#include "drivers/lanepipe/codegen/variant.h"
#include "pipe/brelvm/shader/prepare.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Invocation i starts with i + 1, ends with the sum up to there, and counts itself in the word after the sums.
nir_shader* prefix_sum_shader(std::array<uint16_t, 3> size, bool variable_size) {
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_COMPUTE, &brelvm_nir_options());
  const unsigned count = size[0] * size[1] * size[2];
  b.shader->info.workgroup_size = size;
  b.shader->info.workgroup_size_variable = variable_size;
  b.shader->info.shared_size = 4 * count;
  const auto barrier = [&] { b.barrier({.execution_scope = SCOPE_WORKGROUP}); };

  nir_def* index = b.load_local_invocation_index();
  nir_def* offset = b.imul_imm(index, 4);
  b.store_shared(b.iadd(index, 1), offset);
  nir_variable* distance = nir_local_variable_create(b.impl, glsl_uint_type, "distance");
  b.store(distance, b.imm_int(4));
  b.loop([&] {
    b.break_if(b.uge(b.load(distance), 4 * count));
    barrier();
    // Before the first element lies nothing, which reads as zero.
    nir_def* sum = b.iadd(b.load_shared(offset), b.load_shared(b.isub(offset, b.load(distance))));
    barrier();
    b.store_shared(sum, offset);
    b.store(distance, b.ishl(b.load(distance), 1));
  });
  b.store_ssbo(b.load_shared(offset), 0, offset);
  b.ssbo_atomic(0, 4 * count, b.channel(b.load_workgroup_id(), 1));
  return b.shader;
}

TEST(compute_variant, invocations_meet_at_barriers) {
  const glsl_type_cache_reference types;
  pipe_screen screen = {};
  for (const std::array<uint16_t, 3> size : {std::array<uint16_t, 3>{1, 1, 1}, {5, 1, 1}, {3, 5, 2}, {16, 8, 8}})
    for (bool variable_size : {false, true}) {
      const auto shader = lp_cs_shader_state::create(
          screen, {.ir_type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(prefix_sum_shader(size, variable_size))});
      const unsigned count = size[0] * size[1] * size[2];
      std::vector<uint32_t> shared(count), results(count + 1), expected(count + 1, 3 * count);
      for (unsigned i = 0; i < count; ++i) expected[i] = (i + 1) * (i + 2) / 2;

      brelvm_jit_resources resources = {.ssbos = {{results.data(), 4 * (count + 1)}}};
      const lp_cs_jit_context context = {.block_size = {size[0], size[1], size[2]}, .shared_size = shader->shared_size};
      lp_cs_variants variants;
      variants.get(*shader, {})->function(&context, &resources, 0, 3, 0, shared.data(), nullptr, nullptr);
      EXPECT_EQ(results, expected) << count << variable_size;
    }
}

// Each invocation stores its local id and its lane at word 4i of its local index i. In rows the lanes follow the
// index; in quads each 2x2 block of the workgroup takes four consecutive lanes, so that derivatives can be taken.
TEST(compute_variant, lanes_follow_the_derivative_group) {
  const glsl_type_cache_reference types;
  pipe_screen screen = {};
  using record = std::array<uint32_t, 4>;
  const uint32_t lanes = lp_stage_lanes(VORL_SHADER_COMPUTE);
  const auto rows_of = [&](std::array<uint16_t, 3> size) {
    std::vector<record> records;
    for (uint32_t z = 0; z < size[2]; ++z)
      for (uint32_t y = 0; y < size[1]; ++y)
        for (uint32_t x = 0; x < size[0]; ++x) records.push_back({x, y, z, uint32_t(records.size()) % lanes});
    return records;
  };
  const struct {
    std::array<uint16_t, 3> size;
    bool variable_size;
    gl_derivative_group group;
    std::vector<record> records;
  } rows[] = {
      {{4, 2, 1},
       false,
       DERIVATIVE_GROUP_QUADS,
       {{0, 0, 0, 0},
        {1, 0, 0, 1},
        {2, 0, 0, 4},
        {3, 0, 0, 5},
        {0, 1, 0, 2},
        {1, 1, 0, 3},
        {2, 1, 0, 6},
        {3, 1, 0, 7}}},
      {{3, 5, 2}, false, DERIVATIVE_GROUP_NONE, rows_of({3, 5, 2})},
      {{16, 2, 2}, false, DERIVATIVE_GROUP_NONE, rows_of({16, 2, 2})},
      {{16, 2, 2}, true, DERIVATIVE_GROUP_NONE, rows_of({16, 2, 2})},
  };
  for (const auto& row : rows) {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_COMPUTE, &brelvm_nir_options());
    b.shader->info.workgroup_size = row.size;
    b.shader->info.workgroup_size_variable = row.variable_size;
    b.shader->info.derivative_group = row.group;
    nir_def* id = b.load_local_invocation_id();
    nir_def* value = b.vec({b.channel(id, 0), b.channel(id, 1), b.channel(id, 2), b.load_subgroup_invocation()});
    b.store_ssbo(value, 0, b.imul_imm(b.load_local_invocation_index(), sizeof(record)));
    const auto shader =
        lp_cs_shader_state::create(screen, {.ir_type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(b.shader)});

    std::vector<record> results(row.records.size(), record{~0u, ~0u, ~0u, ~0u});
    brelvm_jit_resources resources = {.ssbos = {{results.data(), uint32_t(sizeof(record) * results.size())}}};
    const lp_cs_jit_context context = {.block_size = {row.size[0], row.size[1], row.size[2]}};
    lp_cs_variants variants;
    variants.get(*shader, {})->function(&context, &resources, 0, 0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(results, row.records) << row.size[0] << "x" << row.size[1] << "x" << row.size[2] << " "
                                    << row.variable_size;
  }
}

// Invocation i stores (4i, 4i + 1, 4i + 2, 4i + 3) as one vector at word 4i, and all store the same vector at a
// common address after those, with the alignment that the shader gives: one built from TGSI or by a pipeline stage
// may promise no more than that of one component.
TEST(compute_variant, vector_stores_keep_every_component_whatever_their_alignment) {
  const glsl_type_cache_reference types;
  pipe_screen screen = {};
  constexpr unsigned count = 8, components = 4, words = count * components;
  for (const unsigned align : {4u, 8u, 16u}) {
    nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_COMPUTE, &brelvm_nir_options());
    b.shader->info.workgroup_size = {count, 1, 1};
    nir_def* first = b.imul_imm(b.load_local_invocation_index(), components);
    nir_def* value = b.vec({first, b.iadd_imm(first, 1), b.iadd_imm(first, 2), b.iadd_imm(first, 3)});
    b.store_ssbo(value, 0, b.imul_imm(first, 4), {.align_mul = align});
    b.store_ssbo(b.imm_ivec({40, 41, 42}), 0, 4 * words, {.align_mul = align});
    const auto shader =
        lp_cs_shader_state::create(screen, {.ir_type = PIPE_SHADER_IR_NIR, .ir = tree_ptr<nir_shader>(b.shader)});

    std::vector<uint32_t> results(words + components), expected(words);
    std::iota(expected.begin(), expected.end(), 0u);
    expected.insert(expected.end(), {40, 41, 42, 0});
    brelvm_jit_resources resources = {.ssbos = {{results.data(), uint32_t(4 * results.size())}}};
    const lp_cs_jit_context context = {.block_size = {count, 1, 1}};
    lp_cs_variants variants;
    variants.get(*shader, {})->function(&context, &resources, 0, 1, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(results, expected) << "aligned to " << align;
  }
}

}  // namespace
}  // namespace brelind
