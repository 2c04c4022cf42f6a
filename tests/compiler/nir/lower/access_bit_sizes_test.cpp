// Memory accesses cut to the sizes and alignments that a callback accepts: the interpreter gives the same values and
// buffer words before and after, for every offset that the alignment allows, and the accesses take the expected shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "compiler/nir/core/validate.h"
#include "compiler/nir/lower/memory/access_bit_sizes.h"
#include "support/nir/interpreter.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// What the target takes: accesses of `bit_size`-bit components (0: the access's own) of at most `max_bytes` bytes,
// at an alignment of `align` bytes (0: the component size).
// `components`, when not 0, is the count of every request.
struct target {
  unsigned components = 0;
  unsigned max_bytes = 64;
  unsigned bit_size = 0;
  unsigned align = 0;
  nir_mem_access_shift_method shift = nir_mem_access_shift_scalar;
};

// Answers a request of the pass from the target behind callback_data. The pass calls it while it
// runs, so the target must stay alive until the pass returns.
nir_mem_access_request accept(nir_intrinsic_op, uint8_t bytes, uint8_t bit_size, uint32_t, uint32_t, bool, unsigned,
                              const void* data) {
  const target& t = *static_cast<const target*>(data);
  const unsigned bits = t.bit_size ? t.bit_size : bit_size;
  // The bytes asked for are capped at max_bytes, then divided into components and rounded down. A
  // 16-byte load with a limit of 8 gives 8 / 4 = 2 components of 32 bits. Three bytes asked of a
  // 32-bit target give 3 / 4 = 0, which is raised to 1, as an access needs at least one component.
  const unsigned components =
      t.components ? t.components : std::max(1u, std::min<unsigned>(bytes, t.max_bytes) / (bits / 8));
  return {uint8_t(components), uint8_t(bits), uint16_t(t.align ? t.align : bits / 8), t.shift};
}

struct access_case {
  const char* what;
  bool is_store;
  // The alignment is a promise about the offset: offset % align_mul equals align_offset. With 4
  // and 2, the offsets 66 and 70 are allowed and 64 isn't.
  unsigned components, bit_size, align_mul, align_offset;
  unsigned write_mask;  // of a store
  target accepted;
  unsigned accesses;  // loads or stores after the pass; 0: atomics instead
};

// The last number of a row follows from the bytes touched. A 2-aligned 32-bit load may straddle
// two words, so it takes two word loads. With align_mul 4 and align_offset 2 the position in the
// word is known, and one two-word load from the word below covers it. The mask 0b1011 leaves
// components 0 to 1 and component 3, hence two stores. Sixteen 64-bit components are 128 single
// bytes. Three bytes in a word can't be a plain word store, which would overwrite the fourth byte.
const access_case cases[] = {
    {"a wide load cut in two", false, 4, 32, 16, 0, 0, {.max_bytes = 8}, 2},
    {"a 2-aligned load widened twice, scalar shift", false, 1, 32, 2, 0, 0, {.bit_size = 32, .align = 4}, 2},
    {"a 2-aligned load widened, 64-bit shift",
     false,
     2,
     32,
     2,
     0,
     0,
     {.bit_size = 32, .align = 4, .shift = nir_mem_access_shift_64bit},
     2},
    {"a 2-aligned load widened, alignbyte",
     false,
     2,
     32,
     2,
     0,
     0,
     {.bit_size = 32, .align = 4, .shift = nir_mem_access_shift_alignbyte},
     2},
    {"a misaligned load from the word below", false, 1, 32, 4, 2, 0, {.components = 2, .bit_size = 32, .align = 4}, 1},
    {"a 16-bit load from 6 bytes of a misaligned pair",
     false,
     3,
     16,
     4,
     2,
     0,
     {.components = 2, .bit_size = 32, .align = 4},
     1},
    {"a 64-bit vec16 in bytes, more pieces than any fixed list",
     false,
     16,
     64,
     1,
     0,
     0,
     {.max_bytes = 1, .bit_size = 8},
     128},
    {"a store with a hole", true, 4, 32, 16, 0, 0b1011, {}, 2},
    {"a partial store that the target takes whole", true, 2, 32, 8, 0, 0b10, {}, 1},
    {"a 2-aligned store as masked words", true, 1, 32, 2, 0, 1, {.align = 4}, 0},
    {"a whole word wanted 8-aligned", true, 2, 32, 4, 0, 0b11, {.align = 8}, 0},
    {"three bytes in a word", true, 3, 8, 4, 0, 0b111, {.bit_size = 32, .align = 4}, 0},
};

// GoogleTest finds this function by its name and argument type and uses it to print the parameter
// of a failing case. Without it the raw bytes of the struct would be printed.
void PrintTo(const access_case& c, std::ostream* out) { *out << c.what; }

class access_bit_sizes : public testing::TestWithParam<access_case> {};

// A compute shader with a single access to storage buffer 0, built from one row. The parameterized
// test and the test of unchanged accesses both use it.
struct access_shader : nir_test_shader {
  explicit access_shader(const access_case& c) : nir_test_shader(VORL_SHADER_COMPUTE) {
    // The offset is a shader input, so the pass can rely only on the alignment stated on the
    // access and not on a known address.
    nir_def* offset = int_input();
    const nir_intrinsic_args alignment = {.align_mul = c.align_mul, .align_offset = c.align_offset};
    if (c.is_store) {
      // The stored value arrives as 64-bit inputs and is narrowed to the size of the row, so run()
      // can feed the same inputs at all sizes.
      nir_def* value = b.u2u(int_input(c.components, 64), c.bit_size);
      b.store_ssbo(value, b.imm_int(0), offset,
                   {.components = c.components,
                    .align_mul = c.align_mul,
                    .align_offset = c.align_offset,
                    .write_mask = c.write_mask});
    } else {
      nir_def* value = b.load_ssbo(b.imm_int(0), offset,
                                   {.components = c.components,
                                    .bit_size = c.bit_size,
                                    .align_mul = alignment.align_mul,
                                    .align_offset = alignment.align_offset});
      // Components are written out one by one and widened to 64 bits, so an error in a single
      // component of the load changes the result.
      for (unsigned i = 0; i < c.components; i++) output(b.u2u(b.channel(value, i), 64));
    }
  }

  // Runs the shader in its present state, so the same call serves before and after the pass. Input
  // 0 is the offset and input 1 the value to store, which a load shader doesn't read.
  nir_run_result run(uint32_t offset) const {
    nir_run_inputs inputs;
    inputs.inputs[{0}] = nir_const_value_for_int(offset, 32);
    for (unsigned i = 0; i < 2 * NIR_MAX_COMPONENTS; i++)
      inputs.inputs[{1, i}] = nir_const_value_for_int(0x0123456789abcdefull * (i + 3), 64);
    // The multiplier is odd, so all 64 words of the buffer differ and a load from a wrong address
    // gives a wrong value. The 256 bytes also cover the furthest access in the table: 128 bytes
    // from offset 67 end at 195.
    for (uint64_t at = 0; at < 256; at += 4) inputs.ssbos[0][at] = uint32_t(0x9e3779b9u * (at + 1));
    nir_run_result result = nir_interpret(shader.get(), inputs);
    EXPECT_EQ(result.error, "");
    // Two empty results would compare equal and prove nothing, so a run has to leave outputs or
    // buffer words.
    EXPECT_FALSE(result.outputs.empty() && result.ssbos.empty());
    return result;
  }
};

TEST_P(access_bit_sizes, keep_their_values_and_take_accepted_shapes) {
  const access_case& c = GetParam();
  access_shader t(c);
  std::vector<nir_run_result> before;
  const unsigned step = c.align_mul;
  // Four offsets, one alignment step apart, are run before the pass rewrites the shader in place.
  // With align_mul 2 they are 64, 66, 68 and 70, which covers both halves of a word. With
  // align_mul 1 they are 64 to 67, all four bytes. Starting at 64 leaves room for accesses that
  // begin at the word below.
  for (uint32_t offset = 64 + c.align_offset; offset < 64 + c.align_offset + 4 * step; offset += step)
    before.push_back(t.run(offset));

  target accepted = c.accepted;
  ASSERT_TRUE(nir_lower_mem_access_bit_sizes(
      t.shader.get(), {.callback = accept, .modes = nir_var_mem_ssbo, .callback_data = &accepted}));
  ASSERT_EQ(nir_validation_errors(t.shader.get()), "") << nir_shader_to_string(t.shader.get());

  unsigned accesses = 0, atomics = 0;
  for (nir_instr& instr : t.b.impl->each()) {
    const auto* intrinsic = instr.as<nir_intrinsic_instr>();
    if (!intrinsic) continue;
    if (intrinsic->intrinsic == (c.is_store ? nir_intrinsic_store_ssbo : nir_intrinsic_load_ssbo)) {
      ++accesses;
      // Every access is one the target takes, at its alignment.
      const unsigned bits = c.is_store ? intrinsic->src[0].ssa->bit_size : intrinsic->def.bit_size;
      if (c.accepted.bit_size) EXPECT_EQ(bits, c.accepted.bit_size);
      // One component is allowed even where it is larger than max_bytes, which matches the minimum
      // of one component in accept().
      EXPECT_LE(intrinsic->num_components * bits / 8, std::max(c.accepted.max_bytes, bits / 8));
      // A store that remains has to write all its components, since holes in the mask are to be
      // split into separate stores or turned into atomics.
      if (c.is_store) EXPECT_EQ(intrinsic->write_mask(), nir_all_components(intrinsic->num_components));
    }
    atomics += intrinsic->intrinsic == nir_intrinsic_ssbo_atomic;
  }
  EXPECT_EQ(accesses, c.accesses) << nir_shader_to_string(t.shader.get());
  // A row that expects no stores must have atomics in their place. Otherwise a store that simply
  // vanished would pass the count.
  if (c.is_store && !c.accesses) EXPECT_GT(atomics, 0u);

  unsigned i = 0;
  // The loop has to visit the offsets in the same order as the first one, because before[i] is
  // matched by position.
  for (uint32_t offset = 64 + c.align_offset; offset < 64 + c.align_offset + 4 * step; offset += step, ++i)
    EXPECT_EQ(t.run(offset), before[i]) << "at offset " << offset;
}

// Test names may hold only letters, digits and underscores, so "a wide load cut in two" becomes
// a_wide_load_cut_in_two. The descriptions must stay distinct after this replacement, as
// GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(cases, access_bit_sizes, testing::ValuesIn(cases), [](const auto& info) {
  std::string name = info.param.what;
  // The cast is needed because std::isalnum is undefined for negative values, which a plain char
  // can have.
  std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

// An access that the callback takes as it is, with a full write mask, is left alone.
TEST(access_bit_sizes_unchanged, accepted_accesses_report_no_progress) {
  for (const bool is_store : {false, true}) {
    // Only the fields that shape the shader matter here: four 32-bit components, 16-aligned, with
    // a full mask. accept() then answers 16 / 4 = 4 components of the same size, which is the
    // access as it stands.
    access_shader t({"", is_store, 4, 32, 16, 0, 0b1111, {}, 1});
    target accepted{.align = 1};
    EXPECT_FALSE(nir_lower_mem_access_bit_sizes(
        t.shader.get(), {.callback = accept, .modes = nir_var_mem_ssbo, .callback_data = &accepted}));
    // Nor is an access of a mode that the options leave out.
    target narrow{.max_bytes = 4};
    // A limit of 4 bytes would cut this 16-byte access if storage buffers were among the modes, so
    // the false result shows that the mode alone keeps it whole.
    EXPECT_FALSE(nir_lower_mem_access_bit_sizes(
        t.shader.get(), {.callback = accept, .modes = nir_var_mem_shared, .callback_data = &narrow}));
  }
}

// Masked updates of shared and scratch memory: two atomics on the word, or a read, a merge and a write.
TEST(access_bit_sizes_unchanged, single_bytes_update_their_words) {
  for (const nir_intrinsic_op op : {nir_intrinsic_store_shared, nir_intrinsic_store_scratch}) {
    nir_test_shader t(VORL_SHADER_COMPUTE);
    nir_def* offset = t.int_input();
    nir_def* byte = t.b.u2u8(t.int_input());
    if (op == nir_intrinsic_store_shared) {
      t.b.store_shared(byte, offset, {.components = 1, .align_mul = 1, .align_offset = 0, .write_mask = 1});
      // The whole word around the byte is read back, so damage to its three neighbours shows too.
      // At offset 18 the mask -4 gives the word at 16, with the stored byte as byte 2.
      t.output(t.b.load_shared(t.b.iand(offset, -4), {.components = 1, .bit_size = 32, .align_mul = 4}));
    } else {
      t.b.store_scratch(byte, offset, {.components = 1, .align_mul = 1, .align_offset = 0, .write_mask = 1});
      t.output(t.b.load_scratch(t.b.iand(offset, -4), {.components = 1, .bit_size = 32, .align_mul = 4}));
    }
    const auto run = [&](uint32_t at) {
      nir_run_inputs inputs;
      inputs.inputs[{0}] = nir_const_value_for_int(at, 32);
      inputs.inputs[{1}] = nir_const_value_for_int(0xa5, 32);
      nir_run_result result = nir_interpret(t.shader.get(), inputs);
      EXPECT_EQ(result.error, "");
      return result;
    };
    std::vector<nir_run_result> before;
    // Offsets 16 to 19 put the byte at all four positions of one word.
    for (uint32_t at = 16; at < 20; at++) before.push_back(run(at));
    target words{.bit_size = 32, .align = 4};
    ASSERT_TRUE(nir_lower_mem_access_bit_sizes(
        t.shader.get(),
        {.callback = accept, .modes = nir_var_mem_shared | nir_var_function_temp, .callback_data = &words}));
    ASSERT_EQ(nir_validation_errors(t.shader.get()), "") << nir_shader_to_string(t.shader.get());
    // Other invocations can write to the same shared word, so there the update has to be atomic
    // and no plain store may remain. Scratch memory belongs to one invocation, so reading the
    // word, merging the byte and storing it back is enough and leaves one store.
    EXPECT_EQ(t.count(op), op == nir_intrinsic_store_shared ? 0u : 1u);
    EXPECT_EQ(t.count(nir_intrinsic_shared_atomic), op == nir_intrinsic_store_shared ? 2u : 0u);
    for (uint32_t at = 16; at < 20; at++) EXPECT_EQ(run(at), before[at - 16]) << "at offset " << at;
  }
}

}  // namespace
}  // namespace brelind
