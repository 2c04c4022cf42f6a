// Which neighbouring loads and stores the vectoriser offers to the target, and at what size.

#include <gtest/gtest.h>

#include <functional>

#include "compiler/nir/opt/memory/load_store_vectorize.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Accesses of buffer 0 or 1, each named by one value as after common-subexpression elimination.
struct pair_builder {
  nir_test_shader& t;
  std::array<nir_def*, 2> blocks = {t.b.imm_int(0), t.b.imm_int(1)};

  nir_def* load(nir_def* offset, unsigned components = 1, gl_access_qualifier access = ACCESS_NONE,
                unsigned block = 0) {
    nir_def* value = t.b.load_ssbo(blocks[block], offset, {.components = components, .access = access});
    t.output(value);
    return value;
  }
  nir_def* load(int offset, unsigned components = 1, gl_access_qualifier access = ACCESS_NONE, unsigned block = 0) {
    return load(t.b.imm_int(offset), components, access, block);
  }
  void store(int offset, unsigned components = 1, unsigned block = 0) {
    t.b.store_ssbo(t.int_input(components), blocks[block], t.b.imm_int(offset));
  }
  // Booleans lie in memory as 32-bit words.
  void load_boolean(int offset) {
    t.output(t.b.b2i32(t.b.load_ssbo(blocks[0], t.b.imm_int(offset), {.components = 1, .bit_size = 1})));
  }
  void store_boolean(int offset) { t.b.store_ssbo(t.b.ine(t.int_input(), 0), blocks[0], t.b.imm_int(offset)); }
  // Element `k` of an array of Booleans in global memory, past a variable index.
  nir_deref_instr* boolean_element(unsigned k) {
    if (!index) {
      index = t.b.i2i(t.b.iand_imm(t.int_input(), 3), 64);
      booleans = t.b.deref_cast(t.b.imm_int(64, 64), nir_var_mem_global, glsl_bool_type, 4);
    }
    return t.b.deref_ptr_as_array(booleans, t.b.iadd_imm(index, k));
  }
  nir_def* index = nullptr;
  nir_deref_instr* booleans = nullptr;
};

// The combined accesses of booleans keep their values; a boolean's word is not mistaken for empty space.
TEST(load_store_vectorize, booleans_take_a_word_each) {
  const struct {
    const char* name;
    std::function<void(pair_builder&)> build;
    nir_intrinsic_op op;
    unsigned accesses;  // of `op` left
  } cases[] = {
      {"a boolean load and a word after it", [](pair_builder& p) { p.load_boolean(0), p.load(4); },
       nir_intrinsic_load_ssbo, 1},
      {"a word and two boolean loads after it",
       [](pair_builder& p) { p.load(0), p.load_boolean(4), p.load_boolean(8); }, nir_intrinsic_load_ssbo, 1},
      {"a boolean store and a word after it", [](pair_builder& p) { p.store_boolean(0), p.store(4); },
       nir_intrinsic_store_ssbo, 1},
      {"a word stored over a boolean", [](pair_builder& p) { p.store_boolean(4), p.store(0, 2); },
       nir_intrinsic_store_ssbo, 1},
      {"loads around a boolean store to the second one's word",
       [](pair_builder& p) { p.load(0), p.store_boolean(4), p.load(4); }, nir_intrinsic_load_ssbo, 2},
      {"boolean elements loaded in falling order",
       [](pair_builder& p) {
         nir_def* high = p.t.b.load(p.boolean_element(1));
         p.t.output(p.t.b.b2i32(p.t.b.ixor(p.t.b.load(p.boolean_element(0)), high)));
       },
       nir_intrinsic_load_deref, 1},
      {"boolean elements stored",
       [](pair_builder& p) {
         for (unsigned k : {0, 1}) p.t.b.store(p.boolean_element(k), p.t.b.ine(p.t.int_input(), 0));
         p.t.output(p.t.b.b2i32(p.t.b.load(p.boolean_element(1))));
       },
       nir_intrinsic_store_deref, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    pair_builder builder{t};
    c.build(builder);
    const auto words = [](const nir_mem_vectorize_candidate& candidate) { return candidate.bit_size == 32; };
    ASSERT_TRUE(nir_pass_keeps_results(t.b.shader, [&](nir_shader* s) {
      return nir_opt_load_store_vectorize(s, {.callback = words, .modes = nir_var_mem_ssbo | nir_var_mem_global});
    }));
    EXPECT_EQ(t.count(c.op), c.accesses) << nir_shader_to_string(t.b.shader);
  }
}

// Neighbours of different sizes and overlapping neighbours join at a size that both can be cut into, keeping each
// one's bits; of two stores of one word, the later one's data stays.
TEST(load_store_vectorize, neighbours_of_other_sizes_keep_their_bits) {
  const struct {
    const char* name;
    std::function<void(pair_builder&)> build;
    nir_intrinsic_op op;
    unsigned bit_size;    // of the access left
    unsigned components;  // of it
  } cases[] = {
      {"a half word below a word",
       [](pair_builder& p) {
         p.t.output(p.t.b.u2u32(p.t.b.load_ssbo(p.blocks[0], p.t.b.imm_int(2), {.components = 1, .bit_size = 16})));
         p.load(4);
       },
       nir_intrinsic_load_ssbo, 16, 3},
      {"a word below a 64-bit value",
       [](pair_builder& p) {
         p.load(4);
         p.t.output(
             p.t.b.unpack_64_2x32(p.t.b.load_ssbo(p.blocks[0], p.t.b.imm_int(8), {.components = 1, .bit_size = 64})));
       },
       nir_intrinsic_load_ssbo, 32, 3},
      {"the higher load first", [](pair_builder& p) { p.load(8, 2), p.load(4); }, nir_intrinsic_load_ssbo, 32, 3},
      {"overlapping loads", [](pair_builder& p) { p.load(0, 3), p.load(4, 3); }, nir_intrinsic_load_ssbo, 32, 4},
      {"a store over the middle of another", [](pair_builder& p) { p.store(0, 3), p.store(4); },
       nir_intrinsic_store_ssbo, 32, 3},
      {"a store under the middle of another", [](pair_builder& p) { p.store(4), p.store(0, 3); },
       nir_intrinsic_store_ssbo, 32, 3},
      {"bytes beside a word",
       [](pair_builder& p) {
         p.t.b.store_ssbo(p.t.b.u2u8(p.t.int_input(2)), p.blocks[0], p.t.b.imm_int(2));
         p.store(4);
       },
       nir_intrinsic_store_ssbo, 16, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    pair_builder builder{t};
    c.build(builder);
    const auto any = [](const nir_mem_vectorize_candidate& candidate) { return candidate.num_components <= 4; };
    ASSERT_TRUE(nir_pass_keeps_results(t.b.shader, [&](nir_shader* s) {
      return nir_opt_load_store_vectorize(s, {.callback = any, .modes = nir_var_mem_ssbo});
    }));
    ASSERT_EQ(t.count(c.op), 1u) << nir_shader_to_string(t.b.shader);
    for (const nir_intrinsic_instr& access : t.b.impl->each<nir_intrinsic_instr>()) {
      if (access.intrinsic != c.op) continue;
      EXPECT_EQ(access.num_components, c.components);
      EXPECT_EQ(access.info().has_dest ? access.def.bit_size : access.src[0].ssa->bit_size, c.bit_size);
    }
  }
}

TEST(load_store_vectorize, pairs_that_reach_the_target_and_their_sizes) {
  const auto neighbours_at_a_scaled_index = [](pair_builder& p) {
    nir_def* offset = p.t.b.imul_imm(p.t.b.iand_imm(p.t.int_input(), 7), 4);
    p.load(offset);
    p.load(p.t.b.iadd_imm(offset, 4));
  };
  const struct {
    const char* name;
    std::function<void(pair_builder&)> build;
    unsigned most_words;  // that the target takes in one access
    nir_intrinsic_op op;
    unsigned accesses;           // of `op` left
    std::vector<int64_t> holes;  // of the candidates offered, in order; empty when none was
    bool robust = false;
  } cases[] = {
      {"four words",
       [](pair_builder& p) {
         for (int offset : {0, 4, 8, 12}) p.load(offset);
       },
       4,
       nir_intrinsic_load_ssbo,
       1,
       {0, 0, 0}},
      {"a hole of 28 bytes", [](pair_builder& p) { p.load(0), p.load(32); }, 4, nir_intrinsic_load_ssbo, 2, {28}},
      {"a hole of 32 bytes", [](pair_builder& p) { p.load(0), p.load(36); }, 16, nir_intrinsic_load_ssbo, 2, {}},
      {"stores with a hole", [](pair_builder& p) { p.store(0), p.store(8); }, 4, nir_intrinsic_store_ssbo, 2, {}},
      {"six words of stores",
       [](pair_builder& p) { p.store(0, 3), p.store(12, 3); },
       8,
       nir_intrinsic_store_ssbo,
       2,
       {}},
      {"six words of loads", [](pair_builder& p) { p.load(0, 3), p.load(12, 3); }, 8, nir_intrinsic_load_ssbo, 1, {0}},
      {"loads around a store of the first one's word",
       [](pair_builder& p) { p.load(0), p.store(0), p.load(4); },
       4,
       nir_intrinsic_load_ssbo,
       1,
       {0}},
      {"stores around a load of the second one's word",
       [](pair_builder& p) { p.store(0), p.load(4), p.store(4); },
       4,
       nir_intrinsic_store_ssbo,
       1,
       {0}},
      {"restricted loads around a store to another binding",
       [](pair_builder& p) {
         p.load(0, 1, ACCESS_RESTRICT);
         p.store(0, 1, 1);
         p.load(4, 1, ACCESS_RESTRICT);
       },
       4,
       nir_intrinsic_load_ssbo,
       1,
       {0}},
      {"loads around a store to another binding",
       [](pair_builder& p) {
         p.load(0);
         p.store(0, 1, 1);
         p.load(4);
       },
       4,
       nir_intrinsic_load_ssbo,
       2,
       {}},
      // The largest address that an offset of 4 i can have is 2^32 - 4, and 4 bytes on it wraps round.
      {"robust loads at a scaled index", neighbours_at_a_scaled_index, 4, nir_intrinsic_load_ssbo, 2, {}, true},
      {"loads at a scaled index", neighbours_at_a_scaled_index, 4, nir_intrinsic_load_ssbo, 1, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    pair_builder builder{t};
    c.build(builder);
    std::vector<int64_t> holes;
    const auto fits = [&](const nir_mem_vectorize_candidate& candidate) {
      holes.push_back(candidate.hole_size);
      return candidate.bit_size == 32 && candidate.num_components <= c.most_words;
    };
    const nir_mem_vectorize_options options = {
        .callback = fits, .modes = nir_var_mem_ssbo, .robust_modes = c.robust ? nir_var_mem_ssbo : nir_var_none};
    ASSERT_TRUE(
        nir_pass_keeps_results(t.b.shader, [&](nir_shader* s) { return nir_opt_load_store_vectorize(s, options); }));
    EXPECT_EQ(t.count(c.op), c.accesses) << nir_shader_to_string(t.b.shader);
    EXPECT_EQ(holes, c.holes);
  }
}

// A load pair of six words becomes a load of eight, of which the last two are not read.
TEST(load_store_vectorize, loads_widen_to_a_vector_size) {
  nir_test_shader t;
  pair_builder p{t};
  p.load(0, 3);
  p.load(12, 3);
  const auto fits = [](const nir_mem_vectorize_candidate& candidate) { return candidate.num_components <= 8; };
  ASSERT_TRUE(nir_pass_keeps_results(t.b.shader, [&](nir_shader* s) {
    return nir_opt_load_store_vectorize(s, {.callback = fits, .modes = nir_var_mem_ssbo});
  }));
  for (const nir_intrinsic_instr& load : t.b.impl->each<nir_intrinsic_instr>())
    if (load.intrinsic == nir_intrinsic_load_ssbo) EXPECT_EQ(load.def.num_components, 8u);
}

}  // namespace
}  // namespace brelind
