// AMD's extended instruction sets, through the body dispatch on modules built word by word.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "body_fixture.h"
#include "compiler/spirv/module/ssa_value.h"

namespace brelind {
namespace {

constexpr uint32_t word(auto value) { return uint32_t(value); }

struct amd_module {
  spirv_module_builder m;
  uint32_t gcn = m.id(), minmax = m.id();
  uint32_t void_type = m.id(), function_type = m.id(), f32 = m.id(), u32 = m.id(), u64 = m.id(), uvec3 = m.id(),
           uvec4 = m.id(), vec3 = m.id();
  uint32_t one = m.id(), two = m.id(), three = m.id(), zero = m.id(), thirty_one = m.id(), f_one = m.id(),
           f_two = m.id(), f_three = m.id();
  uint32_t x = m.id(), y = m.id(), direction = m.id(), u = m.id();

  // The body is given the module, to add its instructions between the label and the return.
  std::vector<uint32_t> build(const std::function<void(amd_module&)>& body) {
    m.op(spv_op::OpCapability, {word(spv_capability::Shader)});
    m.op(spv_op::OpCapability, {word(spv_capability::Int64)});
    m.op_string(spv_op::OpExtInstImport, {gcn}, "SPV_AMD_gcn_shader");
    m.op_string(spv_op::OpExtInstImport, {minmax}, "SPV_AMD_shader_trinary_minmax");
    m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
    m.main = m.id();
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::GLCompute), m.main}, "main");
    m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFunction, {function_type, void_type});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeInt, {u32, 32, 0});
    m.op(spv_op::OpTypeInt, {u64, 64, 0});
    m.op(spv_op::OpTypeVector, {uvec3, u32, 3});
    m.op(spv_op::OpTypeVector, {uvec4, u32, 4});
    m.op(spv_op::OpTypeVector, {vec3, f32, 3});
    m.op(spv_op::OpConstant, {u32, zero, 0});
    m.op(spv_op::OpConstant, {u32, one, 1});
    m.op(spv_op::OpConstant, {u32, two, 2});
    m.op(spv_op::OpConstant, {u32, three, 3});
    m.op(spv_op::OpConstant, {u32, thirty_one, 31});
    m.op(spv_op::OpConstant, {f32, f_one, std::bit_cast<uint32_t>(1.0f)});
    m.op(spv_op::OpConstant, {f32, f_two, std::bit_cast<uint32_t>(2.0f)});
    m.op(spv_op::OpConstant, {f32, f_three, std::bit_cast<uint32_t>(3.0f)});
    m.op(spv_op::OpUndef, {f32, x});
    m.op(spv_op::OpUndef, {f32, y});
    m.op(spv_op::OpUndef, {vec3, direction});
    m.op(spv_op::OpUndef, {u32, u});
    m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
    m.op(spv_op::OpLabel, {m.id()});
    body(*this);
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});
    return m.finish();
  }
};

struct amd_sets : testing::Test, spirv_body_test {
  amd_sets() { options.accept_amd_gcn_shader = options.accept_amd_trinary_minmax = true; }

  // The one intrinsic of the kind that the shader holds.
  nir_intrinsic_instr* only(nir_intrinsic_op op) {
    nir_intrinsic_instr* found = nullptr;
    for (nir_function_impl& impl : shader()->impls())
      for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
        if (instr.intrinsic == op) {
          EXPECT_FALSE(found);
          found = &instr;
        }
    EXPECT_TRUE(found) << nir();
    return found;
  }
};

TEST_F(amd_sets, constants_move_out_of_the_first_place_of_min_max_and_mid) {
  uint32_t min3 = 0, mid3 = 0;
  ASSERT_TRUE(translate(amd_module().build([&](amd_module& a) {
    min3 = a.m.id();
    mid3 = a.m.id();
    a.m.op(spv_op::OpExtInst, {a.f32, min3, a.minmax, 1, a.f_one, a.x, a.y});
    a.m.op(spv_op::OpExtInst, {a.f32, mid3, a.minmax, 7, a.f_two, a.f_three, a.x});
  }))) << all_messages();
  EXPECT_EQ(validation_errors(), "");
  // fmin(x, fmin(1.0, y))
  const nir_alu_instr* outer = vtn_def_of_id(*state, min3)->as(nir_op_fmin);
  ASSERT_TRUE(outer) << nir();
  EXPECT_TRUE(outer->src[0].ssa->is_undef());
  const nir_alu_instr* inner = outer->src[1].ssa->as(nir_op_fmin);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->src[0].ssa->const_float(), 1.0);
  // fmin(fmax(x, fmin(2.0, 3.0)), fmax(2.0, 3.0))
  const nir_alu_instr* mid = vtn_def_of_id(*state, mid3)->as(nir_op_fmin);
  ASSERT_TRUE(mid);
  const nir_alu_instr* low = mid->src[0].ssa->as(nir_op_fmax);
  ASSERT_TRUE(low && mid->src[1].ssa->as(nir_op_fmax));
  EXPECT_TRUE(low->src[0].ssa->is_undef());
  EXPECT_TRUE(low->src[1].ssa->as(nir_op_fmin));
}

TEST_F(amd_sets, gcn_cube_faces_and_time) {
  uint32_t face = 0, time = 0;
  ASSERT_TRUE(translate(amd_module().build([&](amd_module& a) {
    face = a.m.id();
    time = a.m.id();
    a.m.op(spv_op::OpExtInst, {a.f32, face, a.gcn, 1, a.direction});
    a.m.op(spv_op::OpExtInst, {a.u64, time, a.gcn, 3});
  }))) << all_messages();
  EXPECT_EQ(validation_errors(), "");
  const nir_alu_instr* index = vtn_def_of_id(*state, face)->as(nir_op_mov);
  ASSERT_TRUE(index) << nir();
  EXPECT_EQ(index->src[0].swizzle[0], 3);
  EXPECT_TRUE(index->src[0].ssa->as(nir_op_cube_amd));
  const nir_alu_instr* clock = vtn_def_of_id(*state, time)->as(nir_op_pack_64_2x32);
  ASSERT_TRUE(clock);
  EXPECT_EQ(vtn_def_of_id(*state, time)->bit_size, 64);
  EXPECT_EQ(only(nir_intrinsic_shader_clock)->memory_scope(), SCOPE_SUBGROUP);
}

TEST_F(amd_sets, unknown_and_malformed_instructions_fail) {
  struct failure {
    uint32_t set_index, instruction, operands;
    const char* message;
  };
  for (const failure& f : {failure{0, 4, 1, "Unknown SPV_AMD_gcn_shader instruction 4"},
                           failure{1, 10, 3, "Unknown SPV_AMD_shader_trinary_minmax instruction 10"},
                           failure{1, 1, 2, "takes 3 operands"}}) {
    SCOPED_TRACE(f.message);
    spirv_body_test t;
    t.options.accept_amd_gcn_shader = t.options.accept_amd_trinary_minmax = true;
    const std::vector<uint32_t> module = amd_module().build([&](amd_module& a) {
      std::vector<uint32_t> words = {a.f32, a.m.id(), f.set_index ? a.minmax : a.gcn, f.instruction};
      for (unsigned i = 0; i < f.operands; ++i) words.push_back(a.x);
      a.m.op(spv_op::OpExtInst, words);
    });
    EXPECT_FALSE(t.translate(module));
    EXPECT_TRUE(t.said(f.message)) << t.all_messages();
  }
}

TEST(amd_sets_vertex_parameter, inputs_interpolate_at_a_vertex) {
  spirv_body_test t;
  t.options.accept_amd_explicit_vertex_parameter = true;
  spirv_module_builder m;
  const uint32_t set = m.id(), void_type = m.id(), function_type = m.id(), f32 = m.id(), u32 = m.id(), vec4 = m.id(),
                 input_pointer = m.id(), input = m.id(), one = m.id(), result = m.id();
  m.op(spv_op::OpCapability, {word(spv_capability::Shader)});
  m.op_string(spv_op::OpExtInstImport, {set}, "SPV_AMD_shader_explicit_vertex_parameter");
  m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
  m.main = m.id();
  m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::Fragment), m.main}, "main", {input});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OriginUpperLeft)});
  m.op(spv_op::OpDecorate, {input, word(spv_decoration::Location), 0});
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeFloat, {f32, 32});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpTypeVector, {vec4, f32, 4});
  m.op(spv_op::OpTypePointer, {input_pointer, word(spv_storage_class::Input), vec4});
  m.op(spv_op::OpVariable, {input_pointer, input, word(spv_storage_class::Input)});
  m.op(spv_op::OpConstant, {u32, one, 1});
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {m.id()});
  m.op(spv_op::OpExtInst, {vec4, result, set, 1, input, one});
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});
  ASSERT_TRUE(t.translate(m.finish(), VORL_SHADER_FRAGMENT)) << t.all_messages();
  EXPECT_EQ(t.validation_errors(), "");
  EXPECT_EQ(t.count("@interp_deref_at_vertex"), 1u) << t.nir();
  EXPECT_EQ(vtn_def_of_id(*t.state, result)->num_components, 4);
}

TEST(amd_sets_options, sets_are_refused_unless_their_option_is_set) {
  spirv_body_test t;
  EXPECT_FALSE(t.translate(amd_module().build([](amd_module&) {})));
  EXPECT_FALSE(t.messages.empty());
}

}  // namespace
}  // namespace brelind
