// OpSetMeshOutputsEXT through the body dispatch: one count intrinsic whose undefined third source dominates it.
#include <gtest/gtest.h>

#include "body_fixture.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/variables.h"
#include "support/nir/find_intrinsics.h"

namespace brelind {
namespace {

// The module is written by hand in the section order that SPIR-V demands: capabilities, memory
// model, entry point, execution modes, types and constants, then the function. The translation is
// validated before its NIR is searched, so the source checks at the end run on a well-formed
// shader.
TEST(spirv_mesh_outputs, set_mesh_outputs_counts_vertices_and_primitives) {
  spirv_module_builder m;
  m.op(spv_op::OpCapability, {word(spv_capability::MeshShadingEXT)});
  m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
  m.main = m.id();
  m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::MeshEXT), m.main}, "main");
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OutputVertices), 3});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OutputPrimitivesEXT), 1});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OutputTrianglesEXT)});
  // Ids are drawn before the instructions that define them are emitted, and the comma-separated
  // declarators run left to right, so the numbering is the same on each run.
  const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), three = m.id(), one = m.id();
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpConstant, {u32, three, 3});
  m.op(spv_op::OpConstant, {u32, one, 1});
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {m.id()});
  // The instruction has no result, just the two counts by id. Three vertices and one primitive
  // equal the maxima set by the OutputVertices and OutputPrimitivesEXT modes above, so the request
  // is at the limit but within it.
  m.op(spv_op::OpSetMeshOutputsEXT, {three, one});
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});

  spirv_body_test t;
  ASSERT_TRUE(t.translate(m.finish(), VORL_SHADER_MESH)) << t.all_messages();
  ASSERT_EQ(t.validation_errors(), "") << t.nir();
  // Stays null when no function holds the intrinsic; the assertion after the loop stops the test
  // before the pointer is read.
  const nir_intrinsic_instr* counts = nullptr;
  for (nir_function_impl& impl : t.shader()->impls())
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
      if (instr.intrinsic == nir_intrinsic_set_vertex_and_primitive_count) counts = &instr;
  ASSERT_TRUE(counts) << t.nir();
  EXPECT_EQ(counts->src[0].ssa->const_uint(), 3u);
  EXPECT_EQ(counts->src[1].ssa->const_uint(), 1u);
  // SPIR-V supplies just two counts, so the third source has no value to carry. It must still be
  // an SSA definition, here an undef instruction, for the intrinsic to have a complete set of
  // sources.
  EXPECT_TRUE(counts->src[2].ssa->parent_instr->as<nir_undef_instr>()) << t.nir();
  EXPECT_EQ(counts->stream_id(), 0u);
}

struct packed_indices_case {
  bool declared;  // the module declares the PrimitiveIndicesNV output itself
  // The integer types given to the offset and to the packed word. The accepted shape is 32 bits
  // wide with signedness 0; the packed type is declared with signedness 0 in all cases.
  uint32_t offset_width, offset_signedness, packed_width;
  const char* refusal;  // null when the module translates
};

// Builds a mesh shader of two triangles that writes four packed indices from offset 1.
std::vector<uint32_t> packed_indices_module(const packed_indices_case& c, uint32_t* declared_variable) {
  spirv_module_builder m;
  m.op(spv_op::OpCapability, {word(spv_capability::MeshShadingNV)});
  m.op(spv_op::OpCapability, {word(spv_capability::Int16)});
  m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Logical), word(spv_memory_model::GLSL450)});
  m.main = m.id();
  // Reserved even when the module does not declare the output, because the entry point's interface
  // list names this id in both variants. In the undeclared variant the id is therefore listed but
  // never defined.
  const uint32_t variable = m.id();
  m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::MeshNV), m.main}, "main", {variable});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OutputVertices), 3});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OutputPrimitivesNV), 2});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::OutputTrianglesNV)});
  const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), offset_type = m.id(), packed_type = m.id(),
                 length = m.id(), array = m.id(), array_pointer = m.id(), offset = m.id(), packed = m.id();
  // Decorations precede the types in a SPIR-V module, so this test of the flag is separate from
  // the one that emits the variable. Both must agree, or a decoration would target an id without a
  // declaration.
  if (c.declared)
    m.op(spv_op::OpDecorate, {variable, word(spv_decoration::BuiltIn), word(spv_builtin::PrimitiveIndicesNV)});
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpTypeInt, {offset_type, c.offset_width, c.offset_signedness});
  m.op(spv_op::OpTypeInt, {packed_type, c.packed_width, 0});
  // Two triangles of three indices each need six elements.
  m.op(spv_op::OpConstant, {u32, length, 6});
  m.op(spv_op::OpTypeArray, {array, u32, length});
  m.op(spv_op::OpTypePointer, {array_pointer, word(spv_storage_class::Output), array});
  if (c.declared) m.op(spv_op::OpVariable, {array_pointer, variable, word(spv_storage_class::Output)});
  m.op(spv_op::OpConstant, {offset_type, offset, 1});
  // The bytes from the lowest up are 1, 2, 3 and 4, so each has a distinct value. A 16-bit
  // constant still takes one word whose upper half must be zero for an unsigned type, hence the
  // shorter 0x0201.
  m.op(spv_op::OpConstant, {packed_type, packed, c.packed_width == 32 ? 0x04030201u : 0x0201u});
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {m.id()});
  // With offset 1 the four bytes belong to elements 1 to 4, which stay inside the six-element
  // array.
  m.op(spv_op::OpWritePackedPrimitiveIndices4x8NV, {offset, packed});
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});
  *declared_variable = variable;
  return m.finish();
}

// Each byte of the packed word goes to its own element of the index output, which is made when the module has none.
TEST(spirv_mesh_outputs, packed_primitive_indices_write_one_element_per_byte) {
  // The first two rows translate and differ just in whether the module brings its own output. Each
  // later row changes one property of one operand type, so the expected message can be tied to
  // that property.
  const packed_indices_case cases[] = {
      {false, 32, 0, 32, nullptr},
      {true, 32, 0, 32, nullptr},
      {false, 32, 1, 32,
       "Index Offset type of OpWritePackedPrimitiveIndices4x8NV must be an OpTypeInt with 32-bit Width and 0 "
       "Signedness."},
      {false, 16, 0, 32,
       "Index Offset type of OpWritePackedPrimitiveIndices4x8NV must be an OpTypeInt with 32-bit Width and 0 "
       "Signedness."},
      {false, 32, 0, 16,
       "Packed Indices type of OpWritePackedPrimitiveIndices4x8NV must be an OpTypeInt with 32-bit Width and 0 "
       "Signedness."},
  };
  for (const packed_indices_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.declared << " " << c.offset_width << " " << c.offset_signedness << " "
                                    << c.packed_width);
    uint32_t declared = 0;
    spirv_body_test t;
    const bool translated = t.translate(packed_indices_module(c, &declared), VORL_SHADER_MESH);
    // A refused module leaves no shader worth inspecting, so the row ends after its message has
    // been checked.
    if (c.refusal) {
      EXPECT_FALSE(translated);
      EXPECT_TRUE(t.said(c.refusal)) << t.all_messages();
      continue;
    }
    ASSERT_TRUE(translated) << t.all_messages();
    ASSERT_EQ(t.validation_errors(), "") << t.nir();
    // Counting the outputs as well as finding the right one shows that a declared variable is
    // reused and not joined by a second one for the same slot.
    unsigned outputs = 0;
    nir_variable* indices = nullptr;
    for (nir_variable& var : t.shader()->variables_of(nir_var_shader_out)) {
      ++outputs;
      if (var.data.location == VARYING_SLOT_PRIMITIVE_INDICES) indices = &var;
    }
    ASSERT_TRUE(indices) << t.nir();
    EXPECT_EQ(outputs, 1u);
    if (c.declared) {
      ASSERT_EQ(t.value(declared).value_type, vtn_value_type_pointer);
      // Follows the SPIR-V id to its pointer, then to the translator's variable, then to the NIR
      // variable. Comparing addresses proves identity, where an equal type or location would not.
      EXPECT_EQ(indices, t.value(declared).pointer->var->var);
    } else {
      EXPECT_STREQ(indices->name, "gl_PrimitiveIndicesNV");
    }
    // Three vertices for each of two triangles.
    EXPECT_EQ(indices->type, glsl_array_type_get(glsl_uint_type, 6, 0));

    const auto stores = nir_find_intrinsics(t.shader(), nir_intrinsic_store_deref);
    ASSERT_EQ(stores.size(), 4u) << t.nir();
    for (unsigned i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      // The first source of a store is its destination. It must be an array element whose chain
      // leads back to the index output found above.
      const nir_deref_instr* element = stores[i]->src[0].ssa->as<nir_deref_instr>();
      ASSERT_TRUE(element && element->deref_type == nir_deref_type_array) << t.nir();
      EXPECT_EQ(element->root_variable(), indices);
      // The elements are scalars, so the mask has the single bit 0. The stored value is 32 bits
      // wide because each byte must be widened to the uint element it fills.
      EXPECT_EQ(stores[i]->write_mask(), 1u);
      EXPECT_EQ(stores[i]->src[1].ssa->bit_size, 32);
    }
  }
}

}  // namespace
}  // namespace brelind
