// Which neighbouring loads and stores the vectoriser offers to the target, and at what size.

#include <gtest/gtest.h>

#include <functional>

#include "compiler/nir/lower/access.h"
#include "compiler/nir/opt/memory/load_store_vectorize.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// Accesses of buffer 0 or 1, each named by one value as after common-subexpression elimination.
struct pair_builder {
  // Kept first because the initialiser of `blocks` builds its constants through it, and members
  // are initialised in the order of their declaration.
  nir_test_shader& t;
  std::array<nir_def*, 2> blocks = {t.b.imm_int(0), t.b.imm_int(1)};

  // Every load's value goes to an output, so the load has a use and its bits belong to the results
  // that are compared before and after the pass.
  nir_def* load(nir_def* offset, unsigned components = 1, gl_access_qualifier access = ACCESS_NONE,
                unsigned block = 0) {
    nir_def* value = t.b.load_ssbo(blocks[block], offset, {.components = components, .access = access});
    t.output(value);
    return value;
  }
  nir_def* load(int offset, unsigned components = 1, gl_access_qualifier access = ACCESS_NONE, unsigned block = 0) {
    return load(t.b.imm_int(offset), components, access, block);
  }
  // Each store takes its data from an input of its own, so when two stores cover the same word the
  // result shows which one's data stayed.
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
    // The index and the cast are built by the first call and shared by later ones, so two elements
    // differ only in the constant `k`. With the index masked to 0 to 3 and words of 4 bytes,
    // element 1 lies at 64 + 4 * (3 + 1) = 80 at most.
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
  // Each row leaves one access of `op` where joining is legal. In the row with a store between two
  // loads, the load of word 4 must see what was stored there and so cannot move up to the first
  // load; both loads stay.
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
         // Loading element 1 in a statement of its own fixes the order: the higher address is read
         // first, and the joined load has to give each use its own component.
         nir_def* high = p.t.b.load(p.boolean_element(1));
         p.t.output(p.t.b.b2i32(p.t.b.ixor(p.t.b.load(p.boolean_element(0)), high)));
       },
       nir_intrinsic_load_deref, 1},
      {"boolean elements stored",
       [](pair_builder& p) {
         for (unsigned k : {0, 1}) p.t.b.store(p.boolean_element(k), p.t.b.ine(p.t.int_input(), 0));
         // Reads the second element back through an output; being a load, it does not enter the
         // count of stores.
         p.t.output(p.t.b.b2i32(p.t.b.load(p.boolean_element(1))));
       },
       nir_intrinsic_store_deref, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t;
    // A new shader and builder for each row: the builder keeps pointers into its shader, and its
    // cached index and cast must start out null.
    pair_builder builder{t};
    c.build(builder);
    // Only 32-bit candidates are taken, so a boolean joins a word only if the pass offers the pair
    // in whole words and not at the boolean's own size of 1 bit.
    const auto words = [](const nir_mem_vectorize_candidate& candidate) { return candidate.bit_size == 32; };
    // The results must stay the same in the rows where nothing joins too, so this says nothing of
    // whether the pass changed anything; the count below does that. A failure here ends the whole
    // test, not just the row.
    ASSERT_TRUE(nir_pass_keeps_results(t.b.shader, [&](nir_shader* s) {
      return nir_opt_load_store_vectorize(s, {.callback = words, .modes = nir_var_mem_ssbo | nir_var_mem_global});
    }));
    EXPECT_EQ(t.count(c.op), c.accesses) << nir_shader_to_string(t.b.shader);
  }
}

// Neighbours of different sizes and overlapping neighbours join at a size that both can be cut into, keeping each
// one's bits; of two stores of one word, the later one's data stays.
TEST(load_store_vectorize, neighbours_of_other_sizes_keep_their_bits) {
  // The size left follows from the bytes covered. A half word at 2 and a word at 4 cover bytes 2
  // to 7: six bytes, not a whole number of words, so three 16-bit components. A word at 4 and a
  // 64-bit value at 8 cover 4 to 15, three words. Three words at 0 and three at 4 cover 0 to 15,
  // four words, with the two in the middle read once.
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
         // The 64-bit value must be rebuilt from the second and third words of the joined load,
         // and unpacking it into an output shows whether they were put back in the right order.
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
         // Two bytes at 2 and a word at 4 make six bytes. As 8-bit components that would be six,
         // more than the callback takes, while as 16-bit ones it is three, with the two bytes
         // packed into the first.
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
    // Any bit size is taken, but no more than four components, which leaves the choice of the size
    // to the pass.
    const auto any = [](const nir_mem_vectorize_candidate& candidate) { return candidate.num_components <= 4; };
    ASSERT_TRUE(nir_pass_keeps_results(t.b.shader, [&](nir_shader* s) {
      return nir_opt_load_store_vectorize(s, {.callback = any, .modes = nir_var_mem_ssbo});
    }));
    // Stops here unless a single access is left, since the size and component count checked below
    // describe just that one.
    ASSERT_EQ(t.count(c.op), 1u) << nir_shader_to_string(t.b.shader);
    for (const nir_intrinsic_instr& access : t.b.impl->each<nir_intrinsic_instr>()) {
      if (access.intrinsic != c.op) continue;
      EXPECT_EQ(access.num_components, c.components);
      // A load has its size on its result; a store has no result, so its size is read from the
      // stored data, which is source 0.
      EXPECT_EQ(access.info().has_dest ? access.def.bit_size : access.src[0].ssa->bit_size, c.bit_size);
    }
  }
}

// A pair can stay apart in two ways, and `holes` tells them apart: the pass offered it and the
// target refused, or the pass never offered it. Words at 0 and 32 leave a hole of 32 - 4 = 28
// bytes and are offered, but span nine words where the target takes four. Words at 0 and 36 leave
// 32 bytes and are not offered, although the target would take sixteen words. Six words are no
// vector size: loads may read two more to make eight, but stores may not write two more.
TEST(load_store_vectorize, pairs_that_reach_the_target_and_their_sizes) {
  // Both offsets come from one value, so their distance of 4 is known though the index is not.
  // When the shader runs, the first offset is 0 to 28.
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
         // Four loads take three joins to become one, hence three offers, each without a hole.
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
         // ACCESS_RESTRICT on the loads promises that the store through binding 1 does not touch
         // their memory, so the second load may move over it.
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
         // Without the qualifier, bindings 0 and 1 may name the same memory, so neither load may
         // cross the store and the pair is not even offered.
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
    // Records the offer before answering, so refused candidates are in the list as well.
    const auto fits = [&](const nir_mem_vectorize_candidate& candidate) {
      holes.push_back(candidate.hole_size);
      return candidate.bit_size == 32 && candidate.num_components <= c.most_words;
    };
    // The two rows at a scaled index share their builder and their limit; only `robust_modes`
    // makes one pair stay and the other join.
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
  // Eight components must be allowed here: with a limit of six the widened load would be refused.
  const auto fits = [](const nir_mem_vectorize_candidate& candidate) { return candidate.num_components <= 8; };
  ASSERT_TRUE(nir_pass_keeps_results(t.b.shader, [&](nir_shader* s) {
    return nir_opt_load_store_vectorize(s, {.callback = fits, .modes = nir_var_mem_ssbo});
  }));
  // This also proves the join, since a load left with its three components would fail. The joined
  // load covers bytes 0 to 31, of which 24 to 31 are the extra ones.
  for (const nir_intrinsic_instr& load : t.b.impl->each<nir_intrinsic_instr>())
    if (load.intrinsic == nir_intrinsic_load_ssbo) EXPECT_EQ(load.def.num_components, 8u);
}

// The back ends' loads join with their neighbours like the generic loads of their memory; a shared counter's append
// or consume stands between the shared loads around it.
TEST(load_store_vectorize, back_end_accesses_take_their_rows) {
  using load = nir_def* (*)(nir_builder&, nir_def* resource, nir_def* offset);
  const struct {
    const char* name;
    nir_intrinsic_op op;
    // The builders of shared and global loads ignore `resource`, as their offset alone is the
    // address.
    load build;
    nir_variable_mode mode;
    // The width of the offset handed to the builder; the global loads take a whole 64-bit address
    // there.
    unsigned address_bits = 32;
  } cases[] = {
      {"constant-bank loads", nir_intrinsic_ldc_nv,
       [](nir_builder& b, nir_def* resource, nir_def* offset) {
         return b.ldc_nv(resource, offset, {.components = 1, .bit_size = 32});
       },
       nir_var_mem_ubo},
      {"indexed constant-bank loads", nir_intrinsic_ldcx_nv,
       [](nir_builder& b, nir_def* resource, nir_def* offset) {
         return b.ldcx_nv(resource, offset, {.components = 1, .bit_size = 32});
       },
       nir_var_mem_ubo},
      {"uniform block loads of a uniform buffer", nir_intrinsic_load_ubo_uniform_block_intel,
       [](nir_builder& b, nir_def* resource, nir_def* offset) {
         return b.load_ubo_uniform_block_intel(resource, offset, {.components = 1, .bit_size = 32, .range = ~0u});
       },
       nir_var_mem_ubo},
      {"uniform block loads of a storage buffer", nir_intrinsic_load_ssbo_uniform_block_intel,
       [](nir_builder& b, nir_def* resource, nir_def* offset) {
         return b.load_ssbo_uniform_block_intel(resource, offset, {.components = 1, .bit_size = 32});
       },
       nir_var_mem_ssbo},
      {"uniform block loads of shared memory", nir_intrinsic_load_shared_uniform_block_intel,
       [](nir_builder& b, nir_def* resource, nir_def* offset) {
         return b.load_shared_uniform_block_intel(offset, {.components = 1, .bit_size = 32});
       },
       nir_var_mem_shared},
      {"uniform block loads of global constants", nir_intrinsic_load_global_constant_uniform_block_intel,
       [](nir_builder& b, nir_def* resource, nir_def* offset) {
         return b.load_global_constant_uniform_block_intel(offset, {.components = 1, .bit_size = 32});
       },
       nir_var_mem_global, 64},
      {"scalar loads through a descriptor", nir_intrinsic_load_smem_amd,
       [](nir_builder& b, nir_def* resource, nir_def* offset) {
         return b.load_smem_amd(resource, offset, {.components = 1});
       },
       nir_var_mem_global},
  };
  // Takes everything, so whatever stays apart below does so by the pass's own rules.
  const auto any = [](const nir_mem_vectorize_candidate&) { return true; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t(VORL_SHADER_COMPUTE);
    // A multiple of 16 is at most 2^32 - 16 in 32 bits, so adding 4 for the second load cannot
    // wrap round.
    nir_def* offset = t.b.imul_imm(t.b.u2u(t.int_input(), c.address_bits), 16);
    nir_def* resource = t.b.imm_int(1);
    t.output(c.build(t.b, resource, offset));
    t.output(c.build(t.b, resource, t.b.iadd_imm(offset, 4)));
    // The pass is run directly here, so its return value is its report of a change; the loaded
    // values are not compared.
    EXPECT_TRUE(nir_opt_load_store_vectorize(t.b.shader, {.callback = any, .modes = c.mode}));
    EXPECT_EQ(t.count(c.op), 1u) << nir_shader_to_string(t.b.shader);
  }

  // Words 0 and 4 are neighbours that the callback would take as one load, so only the counter
  // operation between them can keep the two loads apart.
  for (const nir_intrinsic_op counter : {nir_intrinsic_shared_append_amd, nir_intrinsic_shared_consume_amd}) {
    SCOPED_TRACE(nir_intrinsic_infos[counter].name);
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_builder& b = t.b;
    t.output(b.load_shared(b.imm_int(0), {.components = 1, .bit_size = 32}));
    t.output(counter == nir_intrinsic_shared_append_amd ? b.shared_append_amd() : b.shared_consume_amd());
    t.output(b.load_shared(b.imm_int(4), {.components = 1, .bit_size = 32}));
    nir_opt_load_store_vectorize(t.b.shader, {.callback = any, .modes = nir_var_mem_shared});
    EXPECT_EQ(t.count(nir_intrinsic_load_shared), 2u) << nir_shader_to_string(t.b.shader);
  }
}

// Accesses of shared memory at constant offsets, or at 4 i plus a constant, after a barrier behind which every word
// that they may read was given a value of its own.
struct shared_builder {
  // Must stay above the last byte that a row reads, and a multiple of 16 for the filling. The
  // farthest read is the word at 2048, which ends at 2052; 2112 is 132 vectors of four words.
  static constexpr int filled_bytes = 2112;

  nir_test_shader& t;
  nir_def* scaled = nullptr;

  explicit shared_builder(nir_test_shader& t) : t(t) {
    nir_def* x = t.int_input();
    // Word `i` of the vector at byte `at` gets x + 7 * at + i + 1: x + 1 to x + 4 at 0, x + 113 to
    // x + 116 at 16. Vectors are 112 apart and words within one differ by less than 4, so no two
    // words are equal and a load from a wrong offset shows in the results.
    for (int at = 0; at < filled_bytes; at += 16)
      t.b.store_shared(nir_build_components(t.b, 4, [&](unsigned i) { return t.b.iadd_imm(x, 7 * at + i + 1); }),
                       t.b.imm_int(at));
    barrier();
  }

  nir_def* offset(int constant, bool indexed) {
    if (!indexed) return t.b.imm_int(constant);
    // Built once, so that the indexed accesses of a row share one variable part and differ by
    // their constants alone.
    if (!scaled) scaled = t.b.imul_imm(t.b.iand_imm(t.int_input(), 7), 4);
    return t.b.iadd_imm(scaled, constant);
  }
  // The address read is `offset(at, indexed)` plus `base`, so a row can put a part of it outside
  // the offset source. Booleans and 64-bit values are turned into 32-bit words for the output.
  void load(int at, unsigned components = 1, unsigned bit_size = 32, bool indexed = false, int base = 0) {
    nir_def* value =
        t.b.load_shared(offset(at, indexed), {.components = components, .bit_size = bit_size, .base = base});
    t.output(bit_size == 1 ? t.b.b2i32(value) : bit_size == 64 ? t.b.unpack_64_2x32(value) : value);
  }
  void store(int at, unsigned components = 1, unsigned write_mask = 0) {
    t.b.store_shared(t.int_input(components), offset(at, false), {.write_mask = write_mask});
  }
  // No access crosses it.
  void barrier() {
    t.b.barrier({.execution_scope = SCOPE_WORKGROUP,
                 .memory_modes = nir_var_mem_shared,
                 .memory_scope = SCOPE_WORKGROUP,
                 .memory_semantics = nir_memory_semantics(NIR_MEMORY_ACQUIRE | NIR_MEMORY_RELEASE)});
  }
  // What the stores left.
  void read_back(std::initializer_list<int> offsets, unsigned components = 1) {
    // Keeps the loads behind the tested stores and out of their joins; among themselves the loads
    // may still pair, which the rows count.
    barrier();
    for (int at : offsets) load(at, components);
  }
  // The intrinsics of these kinds after the barrier that ends the filling.
  unsigned count_after_filling(std::initializer_list<nir_intrinsic_op> ops) const {
    // The filling is itself made of shared stores, which the pass may join as it likes, so
    // counting starts at the first barrier. `filled` then stays set, and a second barrier from
    // `read_back` changes nothing.
    unsigned count = 0;
    bool filled = false;
    for (const nir_intrinsic_instr& instr : t.b.impl->each<nir_intrinsic_instr>()) {
      count += filled && std::ranges::find(ops, instr.intrinsic) != ops.end();
      filled |= instr.intrinsic == nir_intrinsic_barrier;
    }
    return count;
  }
};

// Shared accesses too far apart for one vector become a pair whose distance counts in elements, or in steps of 64
// elements; those that the pair's offsets cannot reach, or that are not of one size, stay apart.
TEST(load_store_vectorize, shared_accesses_far_apart_become_pairs) {
  // Elements are words for 32-bit and boolean loads and 8 bytes for the two-word and 64-bit ones.
  // 1028 bytes are 257 words, too far to count singly and no multiple of 64. Words at 1000 and
  // 1200 are only 50 apart, but the second is word 300 counted from 0. Bytes 4 and 260 are one
  // step of 64 words apart, but 4 is not itself a multiple of such a step.
  const struct {
    const char* name;
    std::function<void(shared_builder&)> build;
    unsigned pairs;   // load_shared2_amd and store_shared2_amd made
    unsigned others;  // load_shared and store_shared left
    // The distance in elements, 200 / 4 = 50, or in steps when `st64` is set: 2048 / (4 * 64) = 8.
    // Steps are used whenever the distance is a multiple of 64 elements: 1024 bytes are 128
    // elements of 8 bytes, and the row expects 2 steps.
    unsigned offset1 = 0;
    bool st64 = false;
    bool shared2 = true;
  } cases[] = {
      {"loads 200 bytes apart", [](shared_builder& s) { s.load(0), s.load(200); }, 1, 0, 50},
      {"loads 2048 bytes apart", [](shared_builder& s) { s.load(0), s.load(2048); }, 1, 0, 8, true},
      {"loads 1028 bytes apart", [](shared_builder& s) { s.load(0), s.load(1028); }, 0, 2},
      {"loads without pairs", [](shared_builder& s) { s.load(0), s.load(200); }, 0, 2, 0, false, false},
      {"loads with a hole", [](shared_builder& s) { s.load(0), s.load(8); }, 1, 0, 2},
      {"neighbouring loads", [](shared_builder& s) { s.load(0), s.load(4); }, 0, 1},
      {"the higher load first", [](shared_builder& s) { s.load(200), s.load(0); }, 1, 0, 50},
      {"loads past a base", [](shared_builder& s) { s.load(0, 1, 32, true, 16), s.load(200, 1, 32, true, 16); }, 1, 0,
       50},
      {"the higher load past a base first",
       [](shared_builder& s) { s.load(200, 1, 32, true, 16), s.load(0, 1, 32, true, 16); }, 1, 0, 50},
      {"two-word loads", [](shared_builder& s) { s.load(0, 2), s.load(800, 2); }, 1, 0, 100},
      {"64-bit loads in steps of 64", [](shared_builder& s) { s.load(0, 1, 64), s.load(1024, 1, 64); }, 1, 0, 2, true},
      {"boolean loads", [](shared_builder& s) { s.load(0, 1, 1), s.load(12, 1, 1); }, 1, 0, 3},
      {"loads of two sizes", [](shared_builder& s) { s.load(0), s.load(400, 2); }, 0, 2},
      {"loads off their size", [](shared_builder& s) { s.load(2, 1, 32, true), s.load(202, 1, 32, true); }, 0, 2},
      {"a higher load out of reach", [](shared_builder& s) { s.load(1000), s.load(1200); }, 0, 2},
      {"steps of 64 from an offset between them", [](shared_builder& s) { s.load(4), s.load(4 + 256); }, 0, 2},
      // The loads that read the stores back pair too.
      {"stores 200 bytes apart",
       [](shared_builder& s) {
         // Gives one pair of stores and one of loads. The check of `offset1` covers both, so the
         // offsets read back must be as far apart as those stored.
         s.store(0), s.store(200);
         s.read_back({0, 200});
       },
       2, 0, 50},
      {"stores that write part of themselves",
       [](shared_builder& s) {
         // The mask 0x1 writes only the first of the two words, while a pair would write both, so
         // the stores stay apart and only the loads that read them back pair, at 400 / 8 = 50.
         s.store(0, 2, 0x1), s.store(400, 2);
         s.read_back({0, 400}, 2);
       },
       1, 2, 50},
      {"loads around a store to the second", [](shared_builder& s) { s.load(0), s.store(200), s.load(200); }, 0, 3},
      // Both loads are read where the first stood, so the store to the second one's word stays before them.
      {"stores around loads, the second reading the first store's word",
       [](shared_builder& s) { s.store(0), s.load(400), s.store(800), s.load(0); }, 1, 2, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nir_test_shader t(VORL_SHADER_COMPUTE);
    shared_builder builder(t);
    c.build(builder);
    const auto any = [](const nir_mem_vectorize_candidate&) { return true; };
    const nir_mem_vectorize_options options = {.callback = any, .modes = nir_var_mem_shared, .shared2_amd = c.shared2};
    ASSERT_TRUE(
        nir_pass_keeps_results(t.b.shader, [&](nir_shader* s) { return nir_opt_load_store_vectorize(s, options); }));
    const std::string text = nir_shader_to_string(t.b.shader);
    EXPECT_EQ(builder.count_after_filling({nir_intrinsic_load_shared2_amd, nir_intrinsic_store_shared2_amd}), c.pairs)
        << text;
    EXPECT_EQ(builder.count_after_filling({nir_intrinsic_load_shared, nir_intrinsic_store_shared}), c.others) << text;
    // Pairs that the pass made from the filling stores come before the barrier and have distances
    // of their own, so they are skipped.
    bool filled = false;
    for (const nir_intrinsic_instr& pair : t.b.impl->each<nir_intrinsic_instr>()) {
      filled |= pair.intrinsic == nir_intrinsic_barrier;
      if (!filled ||
          (pair.intrinsic != nir_intrinsic_load_shared2_amd && pair.intrinsic != nir_intrinsic_store_shared2_amd))
        continue;
      // The lower access sits at the pair's address itself, so a base such as 16 must have gone
      // into the address and not into the pair's offsets.
      EXPECT_EQ(pair.offset0(), 0u);
      EXPECT_EQ(pair.offset1(), c.offset1);
      EXPECT_EQ(pair.st64(), c.st64);
    }
  }
}

}  // namespace
}  // namespace brelind
