/*
 * Tests the list that holds a program's constants, uniforms and state references as 32-bit values
 * in registers of four. The first tests cover how constants are packed and found again through
 * swizzles, how entries are aligned, and how reserved storage stays in place once frozen. The
 * merging test then moves state references from a separate list into a program and follows its
 * operands to their new indices. The last two turn state tokens into text and flags.
 */
#include "compiler/program/parameter_list.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/program/gl_program.h"

namespace brelind {
namespace {

// Where a constant ended up: its register, and the swizzle that reads it from there.
struct placed_constant {
  int index;
  program_swizzle swizzle;
  bool operator==(const placed_constant&) const = default;
};

// Adds the floats as one constant without a type. Passing a swizzle allows the list to share
// registers, and the call fills it in.
placed_constant add_floats(parameter_list& list, std::initializer_list<float> floats) {
  std::vector<constant_value> values;
  for (float value : floats) values.push_back({.f = value});
  placed_constant placed;
  placed.index = add_unnamed_constant(list, values, GL_NONE, &placed.swizzle);
  return placed;
}

TEST(parameter_list, packs_scalars_and_counts_them_for_upload) {
  parameter_list list;
  EXPECT_EQ(add_floats(list, {2}), (placed_constant{0, replicate_component(0)}));
  EXPECT_EQ(add_floats(list, {0.0f}), (placed_constant{0, replicate_component(1)}));
  // Negative zero equals 0.0 in a float comparison but has other bits, so it needs a component of
  // its own. The next 0.0 must find component 1 again.
  EXPECT_EQ(add_floats(list, {-0.0f}), (placed_constant{0, replicate_component(2)}));
  EXPECT_EQ(add_floats(list, {0.0f}), (placed_constant{0, replicate_component(1)}));
  // The repeated 0.0 took no room: three distinct scalars make 12 bytes.
  EXPECT_EQ(list.uniform_bytes, 3 * sizeof(float));
  EXPECT_EQ(add_floats(list, {3}), (placed_constant{0, replicate_component(3)}));
  // The value 3 filled the last component of register 0, so 4 opens register 1 and lands at value
  // index 4.
  EXPECT_EQ(add_floats(list, {4}), (placed_constant{1, replicate_component(0)}));
  EXPECT_EQ(list.values()[3].f, 3);
  EXPECT_EQ(list.values()[4].f, 4);
}

TEST(parameter_list, reuses_vectors_only_through_a_swizzle) {
  parameter_list list;
  EXPECT_EQ(add_floats(list, {1, 2, 3, 4}), (placed_constant{0, PROGRAM_SWIZZLE_IDENTITY}));
  // Both values are already in register 0, as w and z, so nothing is added. The last selector
  // repeats for the unused components.
  EXPECT_EQ(add_floats(list, {4, 3}), (placed_constant{0, make_program_swizzle(3, 2, 2, 2)}));
  // Register 0 holds 4 but not 5. A constant is not split over registers, so the pair gets a new
  // one.
  EXPECT_EQ(add_floats(list, {4, 5}), (placed_constant{1, PROGRAM_SWIZZLE_IDENTITY}));
  const constant_value one[] = {{.f = 1}};
  // Without a swizzle the caller reads the constant from x onwards and cannot be told of another
  // place, so a new register is used although 1 is stored already.
  EXPECT_EQ(add_unnamed_constant(list, one, GL_NONE, nullptr), 2);
}

TEST(parameter_list, aligns_by_padding_and_type) {
  const struct {
    GLenum type;
    bool padded;
    // Start of the second entry and size of the list after it, both counted in 32-bit values.
    unsigned offset, end;
  } cases[] = {{GL_FLOAT_VEC2, false, 1, 3},
               {GL_DOUBLE, false, 2, 4},
               {GL_DOUBLE_MAT3x2, false, 2, 4},
               {GL_UNSIGNED_INT64_VEC3_ARB, false, 2, 4},
               {GL_FLOAT_VEC2, true, 4, 8}};
  for (const auto& c : cases) {
    parameter_list list;
    // A single float leaves the next free value at 1, so an entry that needs 64-bit alignment has
    // to skip to 2, and a padded one to 4.
    add_parameter(list, register_file::uniform, "a", 1, GL_FLOAT, nullptr, {}, false);
    add_parameter(list, register_file::uniform, "b", 2, c.type, nullptr, {}, c.padded);
    EXPECT_EQ(list.entries[1].value_offset, c.offset) << c.type;
    EXPECT_EQ(list.num_values, c.end) << c.type;
    // The upload ends after the two values in use, without the padding: the padded vec2 gives 24
    // bytes while the list spans 8 values, or 32 bytes.
    EXPECT_EQ(list.uniform_bytes, (c.offset + 2) * 4) << c.type;
  }
}

TEST(parameter_list, frozen_values_never_move) {
  parameter_list list;
  // Room for eight entries and eight registers, exactly what the eight clip planes below take up.
  reserve_parameter_storage(list, 8, 8);
  disallow_parameter_storage_realloc(list);
  const constant_value* values = list.storage.data();
  for (int plane = 0; plane < 8; ++plane) add_state_reference(list, make_state_tokens(STATE_VAR_CLIP_PLANE, plane));
  EXPECT_EQ(list.storage.data(), values);
  // The eight planes use 8 entries and 32 values. Another 100 of each makes 108 entries and 32 +
  // 400 = 432 values. The death test runs in a child process, so the list here is untouched.
  EXPECT_DEATH(reserve_parameter_storage(list, 100, 100),
               "implementation error: Parameter storage reallocation disallowed.\nThis is a Vorl bug.\nIncrease the "
               "reservation size in the "
               "code \\(wanted bytes 108, have [0-9]+ \\|\\| wanted values 432 have [0-9]+\\)\\.");
  // Room that was reserved is used without a word.
  reserve_parameter_storage(list, 0, 0);
}

TEST(parameter_list, merging_sorts_state_and_remaps_operands) {
  const state_tokens fog = make_state_tokens(STATE_VAR_FOG_PARAMS);
  const state_tokens light = make_state_tokens(STATE_VAR_LIGHT, 1, STATE_VAR_DIFFUSE);
  parameter_list state;
  EXPECT_EQ(add_state_reference(state, fog), 0);
  EXPECT_EQ(add_state_reference(state, light), 1);
  EXPECT_EQ(add_state_reference(state, fog), 0);

  gl_program program(VORL_SHADER_VERTEX, 1, true);
  add_floats(program.parameters, {1});
  // The first two operands index the separate state list, and the third indexes the program's own
  // constants.
  program.arb.instructions.push_back(
      {.opcode = program_opcode::MAD,
       .src = {{{register_file::state, 0}, {register_file::state, 1}, {register_file::constant, 0}}}});
  merge_state_parameters(program, state);

  const parameter_list& list = program.parameters;
  const auto& sources = program.arb.instructions[0].src;
  // Light now precedes fog although it was added second. The constant keeps index 0, so light is
  // at 1 and the fog operand moves from 0 to 2.
  EXPECT_EQ(list.entries[1].state, light);
  EXPECT_EQ(list.entries[sources[0].index].state, fog);
  EXPECT_EQ(list.entries[sources[1].index].state, light);
  EXPECT_EQ(sources[2].index, 0);
  EXPECT_EQ(list.state_flags, STATE_FOG | STATE_LIGHT);
  EXPECT_EQ(list.first_state_entry, 1);
  EXPECT_EQ(list.last_state_entry, 2);
}

TEST(state_tokens, print_each_form_of_arguments) {
  // The arguments depend on the kind. Matrices take an index and the first and last row, and equal
  // rows print as one. An array takes a first index and a count, so 4 and 3 print as 4..6.
  const std::pair<state_tokens, const char*> cases[] = {
      {{STATE_VAR_MODELVIEW_MATRIX, 0, 0, 3}, "state.matrix.modelview.row[0..3]"},
      {{STATE_VAR_TEXTURE_MATRIX_INVERSE, 0, 2, 2}, "state.matrix.texture.inverse[0].row[2]"},
      {{STATE_VAR_TEXGEN, 1, STATE_VAR_TEXGEN_OBJECT_S}, "state.texgen[1].object.s"},
      {{STATE_VAR_LIGHTMODEL_SCENECOLOR, 1}, "state.lightmodel.back.scenecolor"},
      {{STATE_VAR_LIGHTPROD, 2, MAT_ATTRIB_BACK_DIFFUSE}, "state.lightprod[2][3]"},
      {{STATE_VAR_VERTEX_PROGRAM_ENV_ARRAY, 4, 3}, "state.env.range[4..6]"},
      {{STATE_VAR_CLIP_PLANE, 5}, "state.clip[5].plane"},
      {{-1}, "state.driverState"},
  };
  for (const auto& [tokens, text] : cases) EXPECT_EQ(program_state_string(tokens), text);
}

// A reference whose kind is no kind comes from a fault of the library, which says so, and is given nothing.
TEST(state_tokens, references_without_a_kind_are_reported) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(make_state_flags({STATE_VAR_SPECULAR}), 0u);
  EXPECT_EQ(make_state_flags({STATE_VAR_DRIVER_INTERNAL}), 0u);
  EXPECT_EQ(program_state_string({STATE_VAR_DRIVER_INTERNAL, 1, 2}), "state.driverState");
  const std::string log = testing::internal::GetCapturedStderr();
  // The first and last match being equal means that two calls of make_state_flags left at most one
  // message. Both searches would also agree on a missing message, which the next check rules out.
  EXPECT_EQ(log.find("unexpected state[0] in make_state_flags()"), log.rfind("unexpected state[0]")) << log;
  EXPECT_NE(log.find("unexpected state[0] in make_state_flags()"), std::string::npos) << log;
  EXPECT_NE(log.find("Invalid state in _vorl_program_state_string: " + std::to_string(STATE_VAR_DRIVER_INTERNAL)),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace brelind
