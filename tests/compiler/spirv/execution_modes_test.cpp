/*
 * Builds small SPIR-V modules in memory, declares them through a spirv_test_state and checks what
 * their execution modes leave in the shader information, or which message a refusal gives. Modes
 * with literal operands go through declare_with; modes that take ids, and the kernel case,
 * assemble their module by hand because they need constants or another preamble. Options are set
 * on the state before declare, and the shader and messages are read from it afterwards, so each
 * declared module gets a state of its own. The last test instead calls vtn_split_memory_semantics
 * directly, reusing one state for its whole table.
 */
#include <gtest/gtest.h>

#include "compiler/nir/core/shader.h"
#include "compiler/spirv/module/dispatch.h"
#include "spirv_fixture.h"

namespace brelind {
namespace {

// One OpExecutionMode instruction for the entry point; operands holds the literal words after the
// mode number and stays empty for a mode that takes none.
struct mode {
  spv_execution_mode value;
  std::vector<uint32_t> operands;
};

// Declares a module of the model with the modes, in this order.
bool declare_with(spirv_test_state& t, spv_execution_model model, gl_shader_stage stage,
                  const std::vector<mode>& modes) {
  // The model goes into the module and the stage to declare, and nothing here checks that they
  // agree, so callers must pass a matching pair.
  spirv_module_builder m;
  m.shader_preamble(model);
  for (const mode& md : modes) {
    // The entry point id comes first, then the mode, then its literals: LocalSize with {8, 4, 2}
    // becomes main, LocalSize, 8, 4, 2.
    std::vector<uint32_t> operands = {m.main, word(md.value)};
    operands.insert(operands.end(), md.operands.begin(), md.operands.end());
    m.op(spv_op::OpExecutionMode, operands);
  }
  // The result is returned rather than asserted, so tests that expect a refusal can use this
  // helper too.
  return t.declare(m.finish(), stage);
}

TEST(spirv_execution_modes, literal_modes_set_the_shader_information) {
  {
    spirv_test_state t;
    // An assertion, not an expectation, because the lines below dereference the shader.
    // Invocations is given as 0 on purpose: the count is expected to come out as 1.
    ASSERT_TRUE(declare_with(t, spv_execution_model::Geometry, VORL_SHADER_GEOMETRY,
                             {{spv_execution_mode::Invocations, {0}},
                              {spv_execution_mode::Triangles, {}},
                              {spv_execution_mode::OutputTriangleStrip, {}},
                              {spv_execution_mode::OutputVertices, {3}}}))
        << t.all_messages();
    const geometry_shader_info& gs = t.state->shader->info.gs;
    EXPECT_EQ(gs.invocations, 1);
    // No mode states this number; it follows from Triangles, which takes three vertices per input
    // primitive.
    EXPECT_EQ(gs.vertices_in, 3);
    EXPECT_EQ(gs.input_primitive, VORL_PRIM_TRIANGLES);
    EXPECT_EQ(gs.output_primitive, VORL_PRIM_TRIANGLE_STRIP);
    EXPECT_EQ(gs.vertices_out, 3);
  }
  {
    spirv_test_state t;
    ASSERT_TRUE(declare_with(t, spv_execution_model::TessellationEvaluation, VORL_SHADER_TESS_EVAL,
                             {{spv_execution_mode::Quads, {}},
                              {spv_execution_mode::SpacingFractionalOdd, {}},
                              {spv_execution_mode::VertexOrderCcw, {}},
                              {spv_execution_mode::PointMode, {}}}))
        << t.all_messages();
    const tess_shader_info& tess = t.state->shader->info.tess;
    EXPECT_EQ(tess.primitive_mode, TESS_PRIMITIVE_QUADS);
    EXPECT_EQ(tess.spacing, TESS_SPACING_FRACTIONAL_ODD);
    EXPECT_TRUE(tess.ccw);
    EXPECT_TRUE(tess.point_mode);
  }
  // The records are applied last instruction first, and DepthReplacing sets a layout only where there is none.
  for (const bool replacing_first : {true, false}) {
    // With DepthGreater last, it is applied first and DepthReplacing then finds a layout and
    // leaves it. After the swap DepthReplacing is applied first and DepthGreater overwrites its
    // layout. Both orders must end in the same value.
    std::vector<mode> modes = {{spv_execution_mode::DepthReplacing, {}}, {spv_execution_mode::DepthGreater, {}}};
    if (!replacing_first) std::swap(modes[0], modes[1]);
    modes.push_back({spv_execution_mode::OriginUpperLeft, {}});
    spirv_test_state t;
    ASSERT_TRUE(declare_with(t, spv_execution_model::Fragment, VORL_SHADER_FRAGMENT, modes)) << t.all_messages();
    EXPECT_EQ(t.state->shader->info.fs.depth_layout, FRAG_DEPTH_LAYOUT_GREATER);
    EXPECT_TRUE(t.state->shader->info.fs.origin_upper_left);
  }
  {
    spirv_test_state t;
    ASSERT_TRUE(declare_with(t, spv_execution_model::GLCompute, VORL_SHADER_COMPUTE,
                             {{spv_execution_mode::LocalSize, {8, 4, 2}},
                              {spv_execution_mode::DenormPreserve, {32}},
                              {spv_execution_mode::DenormFlushToZero, {16}},
                              {spv_execution_mode::SignedZeroInfNanPreserve, {64}}}))
        << t.all_messages();
    EXPECT_EQ(t.state->shader->info.workgroup_size, (std::array<uint16_t, 3>{8, 4, 2}));
    // The operand of each mode is a float width, so preserving at 32 bits and flushing at 16 can
    // coexist. The single SignedZeroInfNanPreserve for 64 bits accounts for three of the flags.
    EXPECT_EQ(t.state->shader->info.float_controls_execution_mode,
              FLOAT_MODE_DENORM_PRESERVE_FP32 | FLOAT_MODE_FLUSH_DENORMS_FP16 | FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP64 |
                  FLOAT_MODE_INF_PRESERVE_FP64 | FLOAT_MODE_NAN_PRESERVE_FP64);
  }
}

TEST(spirv_execution_modes, refused_modes) {
  struct row {
    spv_execution_model model;
    gl_shader_stage stage;
    std::vector<mode> modes;
    // Several rows expect the text of the failed condition itself, so rewording such a condition
    // in the translator also means changing the row.
    const char* message;
  } const rows[] = {
      {spv_execution_model::Vertex,
       VORL_SHADER_VERTEX,
       {{spv_execution_mode::Invocations, {2}}},
       "b->shader->info.stage == VORL_SHADER_GEOMETRY"},
      {spv_execution_model::Geometry,
       VORL_SHADER_GEOMETRY,
       {{spv_execution_mode::OutputTrianglesEXT, {}}},
       "b->shader->info.stage == VORL_SHADER_MESH"},
      {spv_execution_model::Fragment,
       VORL_SHADER_FRAGMENT,
       {{spv_execution_mode::LocalSize, {8, 8, 1}}},
       "Execution mode LocalSize not supported in stage fragment"},
      {spv_execution_model::Geometry,
       VORL_SHADER_GEOMETRY,
       {{spv_execution_mode::Quads, {}}},
       "Invalid GS input mode: SpvExecutionModeQuads"},
      {spv_execution_model::GLCompute,
       VORL_SHADER_COMPUTE,
       {{spv_execution_mode::DenormPreserve, {32}}, {spv_execution_mode::DenormFlushToZero, {32}}},
       "Cannot flush to zero and preserve denorms for the same bit size."},
      {spv_execution_model::GLCompute,
       VORL_SHADER_COMPUTE,
       {{spv_execution_mode::RoundingModeRTE, {24}}},
       "Floating point type not supported"},
      {spv_execution_model::Fragment,
       VORL_SHADER_FRAGMENT,
       {{spv_execution_mode(4000), {}}},
       "Unhandled execution mode: unknown (4000)"},
      {spv_execution_model::GLCompute,
       VORL_SHADER_COMPUTE,
       {{spv_execution_mode::LocalSize, {8}}},
       "SpvExecutionModeLocalSize needs 2 operands"},
  };
  for (const row& r : rows) {
    spirv_test_state t;
    // Expectations let the remaining rows run after a failure, and the message identifies the row.
    EXPECT_FALSE(declare_with(t, r.model, r.stage, r.modes)) << r.message;
    EXPECT_TRUE(t.said(r.message)) << t.all_messages();
  }

  // A kernel may fix its subgroup size only where the caller left it varying.
  for (const gl_subgroup_size given : {SUBGROUP_SIZE_VARYING, SUBGROUP_SIZE_UNIFORM}) {
    // declare_with does not fit here: it writes the shader preamble and gives no access to the
    // options, while this module needs kernel capabilities and the OpenCL memory model.
    spirv_module_builder m;
    for (spv_capability capability : {spv_capability::Kernel, spv_capability::Addresses})
      m.op(spv_op::OpCapability, {word(capability)});
    m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Physical64), word(spv_memory_model::OpenCL)});
    // The id must be set before the entry point and the execution mode below refer to it.
    m.main = m.id();
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::Kernel), m.main}, "main");
    m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::SubgroupSize), 16});
    spirv_test_state t;
    t.options.environment = spirv_environment::opencl;
    t.options.subgroup_size = given;
    const bool accepted = t.declare(m.finish(), VORL_SHADER_KERNEL);
    EXPECT_EQ(accepted, given == SUBGROUP_SIZE_VARYING) << t.all_messages();
    // The refusal must come from this very condition, and the accepted case must not report it.
    EXPECT_EQ(t.said("b->shader->info.subgroup_size == SUBGROUP_SIZE_VARYING"), given != SUBGROUP_SIZE_VARYING)
        << t.all_messages();
  }
}

TEST(spirv_execution_modes, modes_with_ids_read_the_constants) {
  spirv_module_builder m;
  m.shader_preamble();
  // SPIR-V places execution modes before decorations, types and constants, so the ids are reserved
  // here and the modes refer forward to values defined later.
  const uint32_t u32 = m.id(), f32 = m.id(), x = m.id(), flags = m.id();
  m.op(spv_op::OpExecutionModeId, {m.main, word(spv_execution_mode::LocalSizeId), x, x, x});
  m.op(spv_op::OpExecutionModeId, {m.main, word(spv_execution_mode::FPFastMathDefault), f32, flags});
  m.op(spv_op::OpDecorate, {x, word(spv_decoration::SpecId), 0});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpTypeFloat, {f32, 32});
  m.op(spv_op::OpSpecConstant, {u32, x, 4});
  m.op(spv_op::OpConstant, {u32, flags, 0});
  // Matches the SpecId 0 decoration on x, so 16 replaces the default of 4. As x serves all three
  // dimensions, the expected size is 16, 16, 16.
  const spirv_specialization specializations[] = {{.id = 0, .value = 16}};
  spirv_test_state t;
  ASSERT_TRUE(t.declare(m.finish(), VORL_SHADER_COMPUTE, specializations)) << t.all_messages();
  EXPECT_EQ(t.state->shader->info.workgroup_size, (std::array<uint16_t, 3>{16, 16, 16}));
  EXPECT_EQ(t.state->shader->info.float_controls_execution_mode, 0x2u | 0x10u | 0x80u);
  EXPECT_TRUE(t.state->exact);
}

// A node of a work graph: its workgroup count fixed by CoalescingAMDX or by constants, and its index in the graph.
TEST(spirv_execution_modes, work_graph_nodes_fix_their_count_and_index) {
  {
    spirv_test_state t;
    // This module has no ShaderIndexAMDX, so the index must come from the option.
    t.options.shader_index = 3;
    ASSERT_TRUE(declare_with(t, spv_execution_model::GLCompute, VORL_SHADER_COMPUTE,
                             {{spv_execution_mode::LocalSize, {1, 1, 1}}, {spv_execution_mode::CoalescingAMDX, {}}}))
        << t.all_messages();
    EXPECT_EQ(t.state->shader->info.cs.static_workgroup_count, (std::array<uint32_t, 3>{1, 1, 1}));
    EXPECT_EQ(t.state->shader->info.shader_index, 3u);
  }
  spirv_module_builder m;
  m.shader_preamble();
  const uint32_t u32 = m.id(), x = m.id(), y = m.id(), index = m.id();
  m.op(spv_op::OpExecutionModeId, {m.main, word(spv_execution_mode::StaticNumWorkgroupsAMDX), x, y, y});
  m.op(spv_op::OpExecutionModeId, {m.main, word(spv_execution_mode::ShaderIndexAMDX), index});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  // Larger than 65535, so the count would be cut short if it were kept in 16 bits like the
  // workgroup size.
  m.op(spv_op::OpConstant, {u32, x, 70000});
  m.op(spv_op::OpConstant, {u32, y, 2});
  m.op(spv_op::OpConstant, {u32, index, 9});
  const std::vector<uint32_t> module = m.finish();
  {
    spirv_test_state t;
    ASSERT_TRUE(t.declare(module, VORL_SHADER_COMPUTE)) << t.all_messages();
    EXPECT_EQ(t.state->shader->info.cs.static_workgroup_count, (std::array<uint32_t, 3>{70000, 2, 2}));
    EXPECT_EQ(t.state->shader->info.shader_index, 9u);
  }
  spirv_test_state t;
  EXPECT_FALSE(
      declare_with(t, spv_execution_model::Fragment, VORL_SHADER_FRAGMENT, {{spv_execution_mode::CoalescingAMDX, {}}}));
  EXPECT_TRUE(t.said("b->shader->info.stage == VORL_SHADER_COMPUTE")) << t.all_messages();
}

TEST(spirv_dispatch, memory_semantics_split_around_an_operation) {
  spirv_test_state t;
  spirv_module_builder m;
  m.op(spv_op::OpNop, {});
  ASSERT_TRUE(t.create(m.finish()));
  constexpr uint32_t workgroup = 0x100;
  // Release (0x4) belongs before the operation and acquire (0x2) after it; 0x8 asks for both and
  // is split. 0x4000 goes before and 0x2000 after. The storage bit 0x100 accompanies each half
  // that has something to do, and an idle half is 0. Several ordering bits at once, as in 0x1e,
  // give one warning and split like 0x8; 0x10000 lands in neither half and also warns.
  struct row {
    uint32_t semantics, before, after;
    size_t warnings;
  } const rows[] = {
      {0x1e | workgroup, workgroup | 0x4, workgroup | 0x2, 1},
      {0x2 | workgroup, 0, workgroup | 0x2, 0},
      {0x4 | workgroup, workgroup | 0x4, 0, 0},
      {0x8 | 0x4000 | workgroup, workgroup | 0x4 | 0x4000, workgroup | 0x2, 0},
      {0x10000 | 0x2000 | workgroup, 0, workgroup | 0x2000, 1},
  };
  for (const row& r : rows) {
    // The state is shared by the rows, so old messages would otherwise be counted against this
    // one.
    t.messages.clear();
    // Starting from all ones shows that the function writes both results itself, even where the
    // expected value is 0.
    uint32_t before = ~0u, after = ~0u;
    vtn_split_memory_semantics(*t.state, r.semantics, &before, &after);
    EXPECT_EQ(before, r.before) << std::hex << r.semantics;
    EXPECT_EQ(after, r.after) << std::hex << r.semantics;
    EXPECT_EQ(t.messages.size(), r.warnings) << t.all_messages();
  }
}

}  // namespace
}  // namespace brelind
