/*
 * Checks how single SPIR-V instructions of a function body become NIR, without a whole function
 * being translated. A case first calls declare(), which processes a small module of types and
 * constants and opens an empty main. Then emit() encodes one instruction, records its result type
 * and dispatches it. The case inspects the recorded values, the start block or the failure
 * messages. The translation state is shared through the fixture, so operands have to be emitted
 * before the instructions that use them.
 */
#include <gtest/gtest.h>

#include "compiler/nir/core/print.h"
#include "compiler/nir/core/shader.h"
#include "compiler/spirv/module/dispatch.h"
#include "compiler/spirv/module/ssa_value.h"
#include "spirv_fixture.h"

namespace brelind {
namespace {

// The declarations of a module, then a body being emitted into a fresh "main", one instruction at a time.
struct body : testing::Test {
  spirv_module_builder m;
  spirv_test_state t;
  uint32_t boolean = 0, u32 = 0, u16 = 0, vec4 = 0, bvec4 = 0, mat = 0, one = 0, two = 0, file = 0;

  // Has to run before emit(), since it creates the function and the builder that body instructions
  // are placed with.
  void declare(gl_shader_stage stage = VORL_SHADER_COMPUTE) {
    m.shader_preamble(stage == VORL_SHADER_GEOMETRY ? spv_execution_model::Geometry : spv_execution_model::GLCompute);
    file = m.id();
    m.op_string(spv_op::OpString, {file}, "shader.comp");
    boolean = m.id(), u32 = m.id(), u16 = m.id(), vec4 = m.id(), bvec4 = m.id(), mat = m.id(), one = m.id(),
    two = m.id();
    const uint32_t f32 = m.id(), vec2 = m.id();
    m.op(spv_op::OpTypeBool, {boolean});
    m.op(spv_op::OpTypeInt, {u32, 32, 0});
    m.op(spv_op::OpTypeInt, {u16, 16, 0});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeVector, {vec4, f32, 4});
    m.op(spv_op::OpTypeVector, {bvec4, boolean, 4});
    m.op(spv_op::OpTypeVector, {vec2, f32, 2});
    m.op(spv_op::OpTypeMatrix, {mat, vec2, 3});
    m.op(spv_op::OpConstant, {u32, one, 1});
    m.op(spv_op::OpConstant, {u32, two, 2});
    // Ids for the body, which the cases take from `next`.
    next = m.id();
    // With next itself this reserves 17 ids, next to next + 16, before the module is finished.
    // Cases address them by offset, which relies on consecutive numbering.
    for (int i = 0; i < 16; ++i) m.id();
    ASSERT_TRUE(t.declare(m.finish(), stage)) << t.all_messages();
    nir_function* function = nir_function_create(t.state->shader, "main");
    t.state->nb = nir_builder(nir_function_impl_create(function));
  }

  // Runs one body instruction; false when the translation failed.
  bool emit(spv_op opcode, std::vector<uint32_t> operands) {
    // The first word holds the word count, itself included, in the high half and the opcode in the
    // low half. OpUndef with a type and a result has 3 words and opcode 1: 0x00030001.
    std::vector<uint32_t> words = {uint32_t(operands.size() + 1) << 16 | uint32_t(opcode)};
    words.insert(words.end(), operands.begin(), operands.end());
    // Moving the words keeps their heap buffer, and so does growth of the outer vector, so
    // pointers into earlier instructions stay valid.
    body_words.push_back(std::move(words));
    try {
      // The type goes in before the dispatch, because a result is checked against the type
      // recorded for its id.
      vtn_record_result_type(*t.state, opcode, vtn_words(*t.state, body_words.back()));
      return vtn_dispatch_body_op(*t.state, opcode, vtn_words(*t.state, body_words.back()));
    } catch (const vtn_translation_failure&) {
      return false;
    }
  }

  std::vector<std::string> instructions() {
    std::vector<std::string> lines;
    for (nir_instr& instr : t.state->nb.impl->start_block()->instrs) lines.push_back(nir_instr_to_string(&instr));
    return lines;
  }

  uint32_t next = 0;
  std::vector<std::vector<uint32_t>> body_words;  // the instructions stay alive, as the module's words do
};

TEST_F(body, opcodes_without_a_family_fail_by_name) {
  declare();
  EXPECT_FALSE(emit(spv_op::OpName, {next, 0}));
  EXPECT_TRUE(t.said("Unhandled opcode: SpvOpName (5)")) << t.all_messages();
  EXPECT_FALSE(emit(spv_op(9999), {}));
  EXPECT_TRUE(t.said("Unhandled opcode: unknown (9999)")) << t.all_messages();
}

TEST_F(body, constants_and_undefined_values_are_new_instructions_at_each_use) {
  declare();
  ASSERT_TRUE(emit(spv_op::OpUndef, {u32, next}));
  nir_def* first = vtn_def_of_id(*t.state, one);
  nir_def* second = vtn_def_of_id(*t.state, one);
  EXPECT_NE(first, second);
  nir_def* undef = vtn_def_of_id(*t.state, next);
  // The undefined value goes before the constants, at the start of the function.
  EXPECT_EQ(&undef->parent_instr->block->instrs.first()->to<nir_undef_instr>(), undef->parent_instr);
  // Two constants for the two reads of one, plus the undefined value; a constant kept for reuse
  // would give 2.
  EXPECT_EQ(instructions().size(), 3u);
}

TEST_F(body, results_are_checked_against_their_types) {
  declare();
  const uint32_t select = next, bad = next + 1, condition = next + 2, scalar_select = next + 3;
  // A vector select by a vector of booleans.
  ASSERT_TRUE(emit(spv_op::OpUndef, {bvec4, condition}));
  ASSERT_TRUE(emit(spv_op::OpUndef, {vec4, next + 4}));
  ASSERT_TRUE(emit(spv_op::OpUndef, {vec4, next + 5}));
  ASSERT_TRUE(emit(spv_op::OpSelect, {vec4, select, condition, next + 4, next + 5})) << t.all_messages();
  EXPECT_EQ(t.value(select).value_type, vtn_value_type_ssa);
  EXPECT_EQ(t.value(select).ssa->def->num_components, 4u);
  // A matrix select by a scalar condition selects every column.
  ASSERT_TRUE(emit(spv_op::OpUndef, {boolean, next + 6}));
  ASSERT_TRUE(emit(spv_op::OpUndef, {mat, next + 7}));
  // The same matrix serves as both objects. mat has 3 columns of vec2, so the result has to have 3
  // elements.
  ASSERT_TRUE(emit(spv_op::OpSelect, {mat, scalar_select, next + 6, next + 7, next + 7})) << t.all_messages();
  EXPECT_EQ(t.value(scalar_select).ssa->elems.size(), 3u);

  EXPECT_FALSE(emit(spv_op::OpSelect, {vec4, bad, condition, next + 4, one}));
  EXPECT_TRUE(t.said("Object types must match the result type in OpSelect")) << t.all_messages();

  t.messages.clear();
  // Nothing was emitted for next + 8, so it has no recorded type and pushing even a plain integer
  // has to throw.
  EXPECT_THROW(vtn_push_def(*t.state, next + 8, t.state->nb.imm_int(1, 32)), vtn_translation_failure);
  ASSERT_TRUE(emit(spv_op::OpUndef, {u16, next + 9}));
  // The type is set by hand, in place of emit(): the id is 32 bits wide, while the definition
  // pushed to it has 16.
  t.value(next + 10).type = &t.type(u32);
  EXPECT_THROW(vtn_push_def(*t.state, next + 10, vtn_def_of_id(*t.state, next + 9)), vtn_translation_failure);
  EXPECT_TRUE(t.said("Mismatch between NIR and SPIR-V type.")) << t.all_messages();
}

// The transpose of 3 columns of vec2 is 2 columns of vec3. Transposing that result must return the
// very pointer it was made from, not an equal copy.
TEST_F(body, transposing_twice_gives_the_first_tree) {
  declare();
  ASSERT_TRUE(emit(spv_op::OpUndef, {mat, next}));
  vtn_ssa_value* matrix = vtn_ssa_value_of(*t.state, next);
  vtn_ssa_value* transposed = vtn_ssa_transpose(*t.state, matrix);
  EXPECT_EQ(transposed->type->vector_elements, 3u);
  EXPECT_EQ(transposed->type->matrix_columns, 2u);
  ASSERT_EQ(transposed->elems.size(), 2u);
  EXPECT_EQ(transposed->elems[0]->def->num_components, 3u);
  EXPECT_EQ(vtn_ssa_transpose(*t.state, transposed), matrix);
}

TEST_F(body, geometry_streams_and_source_locations) {
  t.options.emit_source_locations = true;
  declare(VORL_SHADER_GEOMETRY);
  t.state->file = t.value(file).str;
  t.state->line = 7;
  t.state->col = 3;
  // The operand is the id of a constant, not a literal stream number; two holds 2, hence the
  // stream_id=2 expected below.
  ASSERT_TRUE(emit(spv_op::OpEmitStreamVertex, {two})) << t.all_messages();
  ASSERT_TRUE(emit(spv_op::OpEndPrimitive, {})) << t.all_messages();
  const std::vector<std::string> lines = instructions();
  // One string for the file name, then a location and an intrinsic for each of the two emitted
  // instructions: 1 + 2 + 2.
  ASSERT_EQ(lines.size(), 5u);
  // The file name's string comes first, at the start of the function; each location names it.
  EXPECT_TRUE(t.state->nb.impl->start_block()->instrs.first()->is<nir_debug_info_instr>());
  EXPECT_NE(lines[1].find("shader.comp:7:3"), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("shader.comp:7:3"), std::string::npos) << lines[3];
  EXPECT_NE(lines[2].find("emit_vertex"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("stream_id=2"), std::string::npos) << lines[2];
  EXPECT_NE(lines[4].find("end_primitive"), std::string::npos) << lines[4];
  // The file name is built once per function.
  EXPECT_EQ(t.state->strings.size(), 1u);
}

TEST_F(body, clock_scopes) {
  declare();
  const uint32_t u64 = next, uvec2 = next + 1, device = next + 2, workgroup = next + 3;
  // The types and scopes are declared through the section handler, as the module's own would be.
  const auto declare_now = [&](spv_op opcode, std::vector<uint32_t> operands) {
    std::vector<uint32_t> words = {uint32_t(operands.size() + 1) << 16 | uint32_t(opcode)};
    words.insert(words.end(), operands.begin(), operands.end());
    body_words.push_back(std::move(words));
    vtn_handle_types_consts_vars(*t.state, opcode, vtn_words(*t.state, body_words.back()));
  };
  declare_now(spv_op::OpTypeInt, {u64, 64, 0});
  declare_now(spv_op::OpTypeVector, {uvec2, u32, 2});
  declare_now(spv_op::OpConstant, {u32, device, word(spv_scope::Device)});
  declare_now(spv_op::OpConstant, {u32, workgroup, word(spv_scope::Workgroup)});
  ASSERT_TRUE(emit(spv_op::OpReadClockKHR, {u64, next + 4, device})) << t.all_messages();
  EXPECT_EQ(t.value(next + 4).ssa->def->bit_size, 64u);
  // The clock can be read as one 64-bit integer or as two 32-bit ones, so both result types have
  // to pass.
  ASSERT_TRUE(emit(spv_op::OpReadClockKHR, {uvec2, next + 5, device})) << t.all_messages();
  EXPECT_EQ(t.value(next + 5).ssa->def->num_components, 2u);
  // The result type was accepted above, so the scope is what gets this one refused.
  EXPECT_FALSE(emit(spv_op::OpReadClockKHR, {u64, next + 6, workgroup}));
  EXPECT_TRUE(t.said("OpReadClockKHR Scope must be either ScopeDevice or ScopeSubgroup.")) << t.all_messages();
}

}  // namespace
}  // namespace brelind
