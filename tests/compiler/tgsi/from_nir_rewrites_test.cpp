// The rewrites that bring NIR into the forms that the translation to TGSI takes, checked against the interpreter:
// a shader means the same after them.

#include <gtest/gtest.h>

#include <functional>

#include "compiler/nir/core/validate.h"
#include "compiler/tgsi/from_nir/rewrites.h"
#include "support/nir/interpreter.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

// The mask has the lowest bits set, one for each component: 3 gives 0b111 and 4 gives 0b1111. The
// count must stay below the width of unsigned, as a shift by the full width is undefined.
constexpr unsigned full_mask(unsigned components) { return (1u << components) - 1; }

// One shader to rewrite: build fills an empty test shader made for the stage, and what only labels
// failures. The builders run after wide_cases has returned, so they must hold what they need by
// value.
struct wide_case {
  const char* what;
  gl_shader_stage stage;
  std::function<void(nir_test_shader&)> build;
};

// The inputs are the same at each call, which lets a run before the rewrite be compared with one
// after it.
nir_run_inputs wide_inputs() {
  nir_run_inputs inputs;
  // The factor i + 3 + location differs between the components of one location, so swapped
  // channels change the result. It can repeat across locations: component 1 of location 0 and
  // component 0 of location 1 both use 4.
  for (unsigned location = 0; location < 4; location++)
    for (unsigned i = 0; i < 2 * NIR_MAX_COMPONENTS; i++)
      inputs.inputs[{int(location), i}] = nir_const_value_for_int(0x0123456789abcdefull * (i + 3 + location), 64);
  // Keys are byte offsets, one 32-bit word every 4 bytes up to 256. The multipliers are odd, so no
  // two words of a buffer are equal and a read from the wrong offset shows.
  for (uint64_t at = 0; at < 256; at += 4) {
    inputs.ssbos[0][at] = uint32_t(0x9e3779b9u * (at + 1));
    inputs.ubos[0][at] = uint32_t(0x85ebca6bu * (at + 7));
  }
  return inputs;
}

// Tells whether a constant, or a value that an intrinsic loads or stores, still has more than two
// 64-bit components. ALU instructions are passed over, so a vector put together again from its
// halves does not count.
bool has_wide_access(const nir_shader& shader) {
  for (const nir_instr& instr : nir_entrypoint_impl(&shader)->each()) {
    if (const auto* constant = instr.as<nir_load_const_instr>())
      if (constant->def.bit_size == 64 && constant->def.num_components > 2) return true;
    const auto* access = instr.as<nir_intrinsic_instr>();
    if (!access) continue;
    // A store has no result, so its width is that of its first source, the value stored. An
    // intrinsic with neither a result nor a source must not get here.
    const nir_def& value = access->info().has_dest ? access->def : *access->src[0].ssa;
    if (value.bit_size == 64 && value.num_components > 2) return true;
  }
  return false;
}

// Makes 28 cases: 7 masks for three components and 15 for four, then a storage read, a
// uniform-block read and a constant for each of the two sizes.
std::vector<wide_case> wide_cases() {
  std::vector<wide_case> cases;
  for (unsigned components : {3u, 4u})
    for (unsigned mask = 1; mask <= full_mask(components); mask++)
      cases.push_back({"a 64-bit storage write", VORL_SHADER_COMPUTE, [=](nir_test_shader& t) {
                         // Component c lands at byte 16 + 8c, so mask 0b1010 writes bytes 24 to 31
                         // and 40 to 47 and must leave the words between them as they were.
                         t.b.store_ssbo(t.input(components, 64, nir_type_uint), t.b.imm_int(0), t.b.imm_int(16),
                                        {.components = components, .align_mul = 8, .write_mask = mask});
                       }});
  for (unsigned components : {3u, 4u}) {
    cases.push_back({"a 64-bit storage read", VORL_SHADER_COMPUTE, [=](nir_test_shader& t) {
                       // Four components cover bytes 8 to 39, and the copy goes to 128 to 159, so
                       // what is written never overlaps what was read.
                       nir_def* value = t.b.load_ssbo(t.b.imm_int(0), t.b.imm_int(8),
                                                      {.components = components, .bit_size = 64, .align_mul = 8});
                       t.b.store_ssbo(value, t.b.imm_int(0), t.b.imm_int(128),
                                      {.components = components, .align_mul = 8});
                     }});
    cases.push_back({"a 64-bit uniform-block read", VORL_SHADER_COMPUTE, [=](nir_test_shader& t) {
                       nir_def* value = t.b.load_ubo(0, 32, {.components = components, .bit_size = 64, .align_mul = 8});
                       // The last component comes from the second pair and component 1 from the
                       // first, so both halves of the read have to be right.
                       t.b.store_ssbo(t.b.channel(value, components - 1), t.b.imm_int(0), t.b.imm_int(0));
                       t.b.store_ssbo(t.b.channel(value, 1), t.b.imm_int(0), t.b.imm_int(8));
                     }});
    cases.push_back({"a 64-bit constant", VORL_SHADER_COMPUTE, [=](nir_test_shader& t) {
                       // Each component has different high and low words, and its own multiple:
                       // the third is 0x3333333366666666. Mixed up halves or components therefore
                       // change the stored bytes.
                       std::vector<nir_const_value> values;
                       for (unsigned i = 0; i < components; i++)
                         values.push_back(nir_const_value_for_int(0x1111111122222222ull * (i + 1), 64));
                       t.b.store_ssbo(t.b.imm(nir_list_arg<nir_const_value>(values), 64), t.b.imm_int(0),
                                      t.b.imm_int(0), {.components = components, .align_mul = 8});
                     }});
  }
  return cases;
}

TEST(nir_to_tgsi_rewrites, wide_64_bit_values_are_split_into_pairs_that_mean_the_same) {
  for (const wide_case& c : wide_cases()) {
    nir_test_shader t(c.stage);
    c.build(t);
    // The text and the first result have to be taken now, because the rewrite changes the shader
    // in place.
    const std::string before_text = nir_shader_to_string(t.b.shader);
    const nir_run_result before = nir_interpret(t.b.shader, wide_inputs());
    ASSERT_EQ(before.error, "") << c.what << "\n" << before_text;
    ASSERT_FALSE(before.ssbos.empty()) << c.what;
    // Without this check, a case with nothing to split would pass the check for leftover wide
    // accesses below.
    ASSERT_TRUE(has_wide_access(*t.b.shader)) << c.what;
    EXPECT_TRUE(n2t_split_wide_64bit(t.b.shader)) << c.what;
    EXPECT_EQ(nir_validation_errors(t.b.shader), "") << c.what;
    EXPECT_FALSE(has_wide_access(*t.b.shader)) << c.what << "\n" << nir_shader_to_string(t.b.shader);
    EXPECT_EQ(nir_interpret(t.b.shader, wide_inputs()), before) << c.what << "\n"
                                                                << before_text << "\n"
                                                                << nir_shader_to_string(t.b.shader);
  }
}

// A mask that leaves one half unwritten makes no store for it.
TEST(nir_to_tgsi_rewrites, a_split_store_writes_only_the_halves_that_its_mask_reaches) {
  // Components 0 and 1 form the first half and component 2 the second. So 0b101 reaches both and
  // needs two stores, while 0b011 and 0b100 each reach one.
  const struct {
    unsigned mask;
    unsigned stores;
  } cases[] = {{0b101, 2}, {0b011, 1}, {0b100, 1}, {0b111, 2}};
  for (const auto& [mask, stores] : cases) {
    nir_test_shader t(VORL_SHADER_COMPUTE);
    t.b.store_ssbo(t.input(3, 64, nir_type_uint), t.b.imm_int(0), t.b.imm_int(0),
                   {.components = 3, .align_mul = 8, .write_mask = mask});
    n2t_split_wide_64bit(t.b.shader);
    EXPECT_EQ(t.count(nir_intrinsic_store_ssbo), stores) << mask;
  }
}

// A counter of 10 that decrements answers 9 as a pre-decrement, and 10 as a post-decrement, which the rewrite must
// make up for.
TEST(nir_to_tgsi_rewrites, a_pre_decrement_becomes_a_post_decrement_that_answers_the_same) {
  constexpr uint32_t counter = 10;
  nir_test_shader t(VORL_SHADER_COMPUTE);
  nir_def* answer = t.b.atomic_counter_pre_dec(t.b.imm_int(0), {.base = 0});
  t.b.store_ssbo(answer, t.b.imm_int(0), t.b.imm_int(0));
  // Answers both forms from the constant, 9 for the pre-decrement and 10 for the post-decrement,
  // so neither run depends on counter state left by the other. Returning false marks an
  // instruction that is not answered here.
  const auto counting = [&](const nir_instr& instr, nir_run_inputs::value_reader, nir_const_value* result) {
    const auto* atomic = instr.as<nir_intrinsic_instr>();
    if (!atomic) return false;
    if (atomic->intrinsic == nir_intrinsic_atomic_counter_pre_dec)
      *result = nir_const_value_for_int(counter - 1, 32);
    else if (atomic->intrinsic == nir_intrinsic_atomic_counter_post_dec)
      *result = nir_const_value_for_int(counter, 32);
    else
      return false;
    return true;
  };
  const nir_run_result before = nir_interpret(t.b.shader, {.intercept = counting});
  EXPECT_TRUE(n2t_atomic_pre_dec_to_post_dec(t.b.shader));
  EXPECT_EQ(t.count(nir_intrinsic_atomic_counter_pre_dec), 0u);
  EXPECT_EQ(nir_interpret(t.b.shader, {.intercept = counting}), before) << nir_shader_to_string(t.b.shader);
  // Pins the number itself, 9, since two runs that agree could still both be wrong.
  EXPECT_EQ(before.ssbos.at(0).at(0), counter - 1);
}

// A geometry shader reads its primitive's number from the input of that name.
TEST(nir_to_tgsi_rewrites, a_geometry_shaders_primitive_id_becomes_an_input) {
  constexpr uint32_t primitive = 7;
  nir_test_shader t(VORL_SHADER_GEOMETRY);
  // The added 1 makes the identifier an operand of real arithmetic: 7 from the input has to come
  // out as 8.
  t.b.store_ssbo(t.b.iadd(t.b.load_primitive_id(), t.b.imm_int(1)), t.b.imm_int(0), t.b.imm_int(0));
  EXPECT_TRUE(n2t_primitive_id_to_input(t.b.shader));
  EXPECT_EQ(t.count(nir_intrinsic_load_primitive_id), 0u);
  nir_run_inputs inputs;
  inputs.inputs[{VARYING_SLOT_PRIMITIVE_ID, 0}] = nir_const_value_for_int(primitive, 32);
  const nir_run_result result = nir_interpret(t.b.shader, inputs);
  ASSERT_EQ(result.error, "") << nir_shader_to_string(t.b.shader);
  EXPECT_EQ(result.ssbos.at(0).at(0), primitive + 1);
}

// TXP divides by the projector itself only for a plain fragment lookup without a level or an offset, and not for a
// comparison whose reference would take the projector's channel; the others of that dimension are divided first.
TEST(nir_to_tgsi_rewrites, projectors_stay_only_where_txp_takes_them) {
  enum extra : uint8_t { none, lod, offset, comparator, bias };
  // The field kept tells whether the lookup still has its projector source after the pass. A 2D
  // comparison needs 2 + 1 + 1 = 4 channels for coordinates, reference and projector, which fit
  // one vector; a 3D one would need 5.
  const struct {
    const char* what;
    gl_shader_stage stage;
    nir_texop op;
    glsl_sampler_dim dim;
    unsigned coords;
    extra with;
    bool kept;
  } cases[] = {
      {"a plain fragment lookup", VORL_SHADER_FRAGMENT, nir_texop_tex, GLSL_SAMPLER_DIM_2D, 2, none, true},
      {"a lookup with a level", VORL_SHADER_FRAGMENT, nir_texop_txl, GLSL_SAMPLER_DIM_2D, 2, lod, false},
      {"a lookup with a bias", VORL_SHADER_FRAGMENT, nir_texop_txb, GLSL_SAMPLER_DIM_2D, 2, bias, false},
      {"a lookup with an offset", VORL_SHADER_FRAGMENT, nir_texop_tex, GLSL_SAMPLER_DIM_2D, 2, offset, false},
      {"a vertex lookup", VORL_SHADER_VERTEX, nir_texop_tex, GLSL_SAMPLER_DIM_2D, 2, none, false},
      {"a 2D comparison", VORL_SHADER_FRAGMENT, nir_texop_tex, GLSL_SAMPLER_DIM_2D, 2, comparator, true},
      {"a 3D comparison", VORL_SHADER_FRAGMENT, nir_texop_tex, GLSL_SAMPLER_DIM_3D, 3, comparator, false},
  };
  for (const auto& c : cases) {
    nir_test_shader t(c.stage);
    nir_builder& b = t.b;
    std::vector<nir_tex_operand> operands = {{nir_tex_src_coord, t.input(c.coords)},
                                             {nir_tex_src_projector, b.imm_float(2)}};
    if (c.with == lod) operands.push_back({nir_tex_src_lod, b.imm_float(1)});
    if (c.with == bias) operands.push_back({nir_tex_src_bias, b.imm_float(1)});
    if (c.with == offset) operands.push_back({nir_tex_src_offset, b.imm_ivec({1, 1})});
    if (c.with == comparator) operands.push_back({nir_tex_src_comparator, b.imm_float(0.5)});
    t.output(b.tex({.op = c.op,
                    .sampler_dim = c.dim,
                    .dest_type = nir_type_float32,
                    .coord_components = uint8_t(c.coords),
                    .is_shadow = c.with == comparator},
                   operands),
             nir_type_float);
    n2t_lower_projectors(t.b.shader);
    // The loop below would check nothing if the lookup had vanished, so exactly one must be left.
    ASSERT_EQ(t.count<nir_tex_instr>(), 1u) << c.what;
    for (const nir_tex_instr& tex : t.b.impl->each<nir_tex_instr>())
      EXPECT_EQ(tex.find(nir_tex_src_projector) != nullptr, c.kept) << c.what;
  }
}

}  // namespace
}  // namespace brelind
