/*
 * Writes shaders to bytes and reads them back, and checks that nothing is lost, that damaged bytes
 * are refused, and that sweeping memory frees nothing still in use. A round trip sweeps the
 * shader, serialises it, reads a copy, and compares the two by result, by bytes and by printed
 * text.
 */
#include "compiler/nir/core/serialize.h"
#include "compiler/nir/core/control_flow.h"
#include "compiler/nir/core/sweep.h"
#include "compiler/nir/core/validate.h"
#include "compiler/nir/core/xfb_description.h"
#include "support/nir/interpreter.h"
#include "support/nir/test_shader.h"
#include "util/byte_stream.h"
#include "util/hash/hash.h"

namespace brelind {
namespace {

std::vector<uint8_t> bytes_for(const nir_shader* shader, bool strip = false) {
  byte_writer writer;
  EXPECT_TRUE(nir_serialize(writer, shader, strip));
  return writer.finish();
}

// Gives null for bytes that are refused, and checks that the reader reports an overrun in exactly
// those cases.
tree_ptr<nir_shader> shader_from(byte_span bytes) {
  byte_reader reader(bytes);
  tree_ptr<nir_shader> shader(nir_deserialize(nullptr, nullptr, reader));
  EXPECT_EQ(reader.overrun(), !shader);
  return shader;
}

void expect_round_trip(nir_shader* shader) {
  nir_shader_sweep_memory(shader);
  const std::vector<uint8_t> bytes = bytes_for(shader);
  const tree_ptr<nir_shader> copy = shader_from(bytes);
  ASSERT_TRUE(copy);
  ASSERT_EQ(nir_validation_errors(copy.get()), "");
  EXPECT_EQ(nir_interpret(copy.get()), nir_interpret(shader));
  EXPECT_EQ(bytes_for(copy.get()), bytes);
  // Both are numbered afresh before printing, so that the texts can differ only in content and not
  // in value indices. This changes the shader passed in.
  for (nir_shader* each : {shader, copy.get()})
    for (nir_function_impl& impl : each->impls()) nir_impl_index_ssa_defs(&impl);
  EXPECT_EQ(nir_shader_to_string(copy.get()), nir_shader_to_string(shader));
}

TEST(serialize, random_shaders_survive_a_sweep_and_a_round_trip) {
  const glsl_type_cache_reference types;
  for (uint32_t seed = 0; seed < 60; seed++)
    expect_round_trip(nir_random_shader(seed, {.ssa = seed % 2 == 0, .returns = true, .aggregates = true}).get());
}

TEST(serialize, keeps_textures_calls_initialisers_and_captures) {
  nir_test_shader s;
  nir_variable* state = nir_state_variable_create(s.b.shader, glsl_vec2_type, "state", {3, -1});
  state->constant_initializer = tree_new<nir_constant>(s.b.shader);
  state->constant_initializer->values[1].as_float32 = 2;
  nir_function* callee = nir_function_create(s.b.shader, "callee");
  // The temporary array is gone after this statement, so the callee gets a copy allocated under
  // itself.
  callee->params = tree_copy_array(callee, std::array{nir_parameter{1, 32}});
  callee->params[0].name = "p";
  nir_function_impl_create(callee);
  s.b.call(callee, {s.b.imm_int(1)});
  s.output(
      s.b.tex({.op = nir_texop_tg4, .sampler_dim = GLSL_SAMPLER_DIM_2D, .tg4_offsets = {{{-1, 2}}}, .texture_index = 3},
              {{nir_tex_src_coord, s.b.load(state)}}));
  s.shader->xfb_info = tree_new<nir_xfb_description>(s.b.shader);
  // An offset of 300 does not fit in one byte, so a narrowed field would show.
  s.shader->xfb_info->outputs.push_back({.offset = 300, .buffer = 2});
  expect_round_trip(s.b.shader);

  // Stripped bytes can serve as a key: the names and the location changed below must not alter
  // them, while the captured outputs must still be there.
  const std::vector<uint8_t> key = bytes_for(s.b.shader, true);
  EXPECT_EQ(shader_from(key)->xfb_info->outputs.at(0).offset, 300);
  state->name = "renamed";
  state->data.location = 9;
  callee->name = "renamed";
  callee->params[0].name = "q";
  s.b.shader->info.name = "renamed";
  EXPECT_EQ(bytes_for(s.b.shader, true), key);

  uint8_t too_small[64];
  byte_writer writer(too_small);
  EXPECT_FALSE(nir_serialize(writer, s.b.shader));
}

// The blocks of a continue construct are kept, and a second sweep finds nothing more to free.
TEST(serialize, sweeps_keep_continue_constructs) {
  nir_test_shader s;
  nir_builder& b = s.b;
  nir_variable* counter = nir_local_variable_create(b.impl, glsl_int_type, "i");
  b.store(counter, b.imm_int(0));
  nir_loop* loop = b.loop([&] { b.break_if(b.ige(b.load(counter), 3)); });
  nir_loop_add_continue_block(loop);
  // A second builder, as the first goes on after the loop while this one fills the continue block.
  nir_builder step(b.impl, nir_after_block(loop->continue_target()));
  step.store(counter, step.iadd_imm(step.load(counter), 1));
  s.output(b.load(counter));
  const nir_run_result before = nir_interpret(b.shader);
  for (int sweep = 0; sweep < 2; sweep++) {
    nir_shader_sweep_memory(b.shader);
    ASSERT_EQ(nir_validation_errors(b.shader), "");
    EXPECT_EQ(nir_interpret(b.shader), before);
  }
  // The counter goes 0, 1, 2, 3 and the loop is left when 3 >= 3 holds.
  EXPECT_EQ(before.output_uint(0), 3u);
  expect_round_trip(b.shader);
}

TEST(serialize, damage_is_refused) {
  constexpr size_t header = 8, checksum_offset = 4;
  const glsl_type_cache_reference types;
  const std::vector<uint8_t> good = bytes_for(nir_random_shader(1, {.statements = 10, .aggregates = true}).get());
  for (size_t at = 0; at < good.size(); at++) {
    // Tries each length short of the full one, from no bytes at all.
    EXPECT_FALSE(shader_from({good.data(), at}));
    std::vector<uint8_t> bad = good;
    bad[at] ^= bit(at % 8);
    EXPECT_FALSE(shader_from(bad));
    // With a checksum to match, some changes make another shader; none may crash the reader.
    const uint32_t checksum = hash_data(bad.data() + header, bad.size() - header);
    std::memcpy(&bad[checksum_offset], &checksum, sizeof checksum);
    shader_from(bad);
  }
}

}  // namespace
}  // namespace brelind
