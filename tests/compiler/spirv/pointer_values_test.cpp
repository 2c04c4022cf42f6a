/*
 * Builds SPIR-V compute modules that treat buffer pointers as ordinary values, and checks the NIR
 * they translate to. One module picks between two pointers and is run through the NIR interpreter,
 * so its test looks at the buffer afterwards. The other compares and subtracts pointers, and its
 * test matches the printed instructions instead. The builder hands out ids and collects
 * instructions, and finish() gives the words that translate() takes. Address formats have to be in
 * the options before translate(), and validation is checked before the NIR is run or matched.
 */
#include <gtest/gtest.h>

#include "body_fixture.h"

namespace brelind {
namespace {

// OpSelect between two pointers into a storage buffer: the pointers become SSA addresses and the result a pointer
// again, through which the load reads the chosen member.
std::vector<uint32_t> select_module(bool condition) {
  spirv_module_builder m;
  m.shader_preamble(spv_execution_model::GLCompute, {spv_capability::VariablePointersStorageBuffer});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
  // The ids are taken up front because the decorations below name the block and the variable
  // before either is defined.
  const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), boolean = m.id(), block = m.id(),
                 block_pointer = m.id(), member_pointer = m.id(), var = m.id(), c0 = m.id(), c1 = m.id(), c2 = m.id(),
                 choice = m.id(), label = m.id(), a = m.id(), b = m.id(), out = m.id(), chosen = m.id(), value = m.id();
  // BufferBlock makes a struct in the Uniform class a storage buffer that the shader may write.
  // With Block, the same class would mean a uniform buffer, which is read-only.
  m.op(spv_op::OpDecorate, {block, word(spv_decoration::BufferBlock)});
  // Three packed 32-bit members at offsets 0, 4 and 8: two sources and the destination. The byte
  // offsets used by the test follow from these.
  for (uint32_t member = 0; member < 3; ++member)
    m.op(spv_op::OpMemberDecorate, {block, member, word(spv_decoration::Offset), 4 * member});
  m.op(spv_op::OpDecorate, {var, word(spv_decoration::DescriptorSet), 0});
  m.op(spv_op::OpDecorate, {var, word(spv_decoration::Binding), 0});
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpTypeBool, {boolean});
  m.op(spv_op::OpTypeStruct, {block, u32, u32, u32});
  m.op(spv_op::OpTypePointer, {block_pointer, word(spv_storage_class::Uniform), block});
  m.op(spv_op::OpTypePointer, {member_pointer, word(spv_storage_class::Uniform), u32});
  m.op(spv_op::OpVariable, {block_pointer, var, word(spv_storage_class::Uniform)});
  m.op(spv_op::OpConstant, {u32, c0, 0});
  m.op(spv_op::OpConstant, {u32, c1, 1});
  m.op(spv_op::OpConstant, {u32, c2, 2});
  // The condition is a constant inside the module, so each outcome needs a module of its own.
  m.op(condition ? spv_op::OpConstantTrue : spv_op::OpConstantFalse, {boolean, choice});
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {label});
  m.op(spv_op::OpAccessChain, {member_pointer, a, var, c0});
  m.op(spv_op::OpAccessChain, {member_pointer, b, var, c1});
  m.op(spv_op::OpAccessChain, {member_pointer, out, var, c2});
  // OpSelect needs both operands and the result to have one type, which is why a, b and chosen
  // share member_pointer.
  m.op(spv_op::OpSelect, {member_pointer, chosen, choice, a, b});
  m.op(spv_op::OpLoad, {u32, value, chosen});
  m.op(spv_op::OpStore, {out, value});
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});
  return m.finish();
}

TEST(spirv_pointer_values, a_select_between_pointers_reads_the_chosen_member) {
  // Both outcomes are run, since a translation that ignored the condition would still pass for one
  // of them.
  for (const bool condition : {true, false}) {
    spirv_body_test t;
    t.options.ssbo_address_format = nir_address_format_32bit_index_offset;
    t.options.ubo_address_format = nir_address_format_32bit_index_offset;
    ASSERT_TRUE(t.translate(select_module(condition))) << t.all_messages();
    ASSERT_EQ(t.validation_errors(), "") << t.nir();
    nir_run_inputs inputs;
    // Different values at offsets 0 and 4 show which pointer the load went through. For true it
    // reads offset 0 and offset 8 ends as 7; for false it reads offset 4 and offset 8 ends as 9.
    inputs.ssbos[0][0] = 7;
    inputs.ssbos[0][4] = 9;
    const nir_run_result result = nir_interpret(t.shader(), inputs);
    ASSERT_EQ(result.error, "") << t.nir();
    EXPECT_EQ(result.ssbos.at(0).at(8), condition ? 7u : 9u) << t.nir();
  }
}

// Pointers into an array of a storage buffer, compared and subtracted; each answer lands in a member after the array.
// `storage` is the class of the pointers into the array; the block itself is always a storage buffer.
std::vector<uint32_t> pointer_arithmetic_module(spv_storage_class storage = spv_storage_class::StorageBuffer) {
  spirv_module_builder m;
  m.shader_preamble(spv_execution_model::GLCompute, {spv_capability::VariablePointers});
  m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
  const uint32_t void_type = m.id(), function_type = m.id(), u32 = m.id(), boolean = m.id(), array = m.id(),
                 block = m.id(), block_pointer = m.id(), element_pointer = m.id(), other_pointer = m.id(), var = m.id(),
                 local = m.id(), c0 = m.id(), c1 = m.id(), c2 = m.id(), c3 = m.id(), c4 = m.id(), label = m.id();
  m.op(spv_op::OpDecorate, {block, word(spv_decoration::Block)});
  m.op(spv_op::OpDecorate, {array, word(spv_decoration::ArrayStride), 4});
  // The array takes bytes 0 to 15, four elements of stride 4. Member 1 therefore starts at 12 + 4
  // * 1 = 16, and members 2, 3 and 4 at 20, 24 and 28.
  for (uint32_t member = 0; member < 5; ++member)
    m.op(spv_op::OpMemberDecorate, {block, member, word(spv_decoration::Offset), member == 0 ? 0 : 12 + 4 * member});
  m.op(spv_op::OpDecorate, {var, word(spv_decoration::DescriptorSet), 0});
  m.op(spv_op::OpDecorate, {var, word(spv_decoration::Binding), 0});
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeInt, {u32, 32, 0});
  m.op(spv_op::OpTypeBool, {boolean});
  // The constants come before the array type because c4 is its length. They also serve as indices
  // for the access chains.
  m.op(spv_op::OpConstant, {u32, c0, 0});
  m.op(spv_op::OpConstant, {u32, c1, 1});
  m.op(spv_op::OpConstant, {u32, c2, 2});
  m.op(spv_op::OpConstant, {u32, c3, 3});
  m.op(spv_op::OpConstant, {u32, c4, 4});
  m.op(spv_op::OpTypeArray, {array, u32, c4});
  m.op(spv_op::OpTypeStruct, {block, array, u32, u32, u32, u32});
  m.op(spv_op::OpTypePointer, {block_pointer, word(spv_storage_class::StorageBuffer), block});
  m.op(spv_op::OpTypePointer, {element_pointer, word(spv_storage_class::StorageBuffer), u32});
  m.op(spv_op::OpTypePointer, {other_pointer, word(storage), u32});
  m.op(spv_op::OpVariable, {block_pointer, var, word(spv_storage_class::StorageBuffer)});
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {label});
  // SPIR-V wants function variables at the start of the first block, so this has to stay ahead of
  // the access chains.
  if (storage == spv_storage_class::Function) m.op(spv_op::OpVariable, {other_pointer, local, word(storage)});
  const uint32_t first = m.id(), again = m.id(), third = m.id();
  // first and again both point to element 1 but come from separate access chains, so they are
  // equal as addresses without being the same id.
  m.op(spv_op::OpAccessChain, {element_pointer, first, var, c0, c1});
  m.op(spv_op::OpAccessChain, {element_pointer, again, var, c0, c1});
  if (storage == spv_storage_class::StorageBuffer) m.op(spv_op::OpAccessChain, {element_pointer, third, var, c0, c3});
  const uint32_t compared = storage == spv_storage_class::StorageBuffer ? third : local;
  // Stores one comparison as 1 or 0 in a member. A SPIR-V boolean has no memory layout and cannot
  // go into a buffer, hence the OpSelect to an integer. `member` is the id of a constant, not a
  // number: passing c1 writes member 1.
  auto store_flag = [&](spv_op opcode, uint32_t x, uint32_t y, uint32_t member) {
    const uint32_t flag = m.id(), value = m.id(), out = m.id();
    m.op(opcode, {boolean, flag, x, y});
    m.op(spv_op::OpSelect, {u32, value, flag, c1, c0});
    m.op(spv_op::OpAccessChain, {element_pointer, out, var, member});
    m.op(spv_op::OpStore, {out, value});
  };
  store_flag(spv_op::OpPtrEqual, first, again, c1);
  store_flag(spv_op::OpPtrEqual, first, compared, c2);
  store_flag(spv_op::OpPtrNotEqual, first, compared, c3);
  const uint32_t difference = m.id(), out = m.id();
  // The difference counts elements, not bytes, and the end comes first: element 3 minus element 1
  // is 2.
  m.op(spv_op::OpPtrDiff, {u32, difference, compared, first});
  m.op(spv_op::OpAccessChain, {element_pointer, out, var, c4});
  m.op(spv_op::OpStore, {out, difference});
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});
  return m.finish();
}

// The derefs stand for the addresses until access is made explicit, so the shape is what can be checked here: each
// comparison compares the whole index-and-offset pair, the difference subtracts the offsets and divides by the element.
TEST(spirv_pointer_values, pointer_comparison_and_difference_use_the_addresses) {
  spirv_body_test t;
  t.options.ssbo_address_format = nir_address_format_32bit_index_offset;
  ASSERT_TRUE(t.translate(pointer_arithmetic_module())) << t.all_messages();
  ASSERT_EQ(t.validation_errors(), "") << t.nir();
  // The patterns contain SSA numbers from the printed NIR, so emitting one instruction more or
  // less before them breaks the counts even when the meaning is unchanged. Here %3, %7 and %11 are
  // the addresses of first, again and third.
  EXPECT_EQ(t.count("ball_iequal2 %3, %7"), 1u) << t.nir();
  // Two matches, because OpPtrNotEqual makes the same comparison as OpPtrEqual and then inverts it
  // with the inot below.
  EXPECT_EQ(t.count("ball_iequal2 %3, %11"), 2u) << t.nir();
  EXPECT_EQ(t.count("inot %24"), 1u) << t.nir();
  // y is the offset half of the pair; the buffer index takes no part in the subtraction.
  EXPECT_EQ(t.count("mov %11.y"), 1u) << t.nir();
  EXPECT_EQ(t.count("mov %3.y"), 1u) << t.nir();
  // 0x4 is the size of one element in bytes: offsets 12 and 4 differ by 8, and 8 / 4 gives 2.
  EXPECT_EQ(t.count("idiv %33, %34 (0x4)"), 1u) << t.nir();
}

// With Function as the class, `compared` is the local variable. The first OpPtrEqual still has two
// storage buffer pointers; the second sets one against the local variable, which is the mix the
// message is about.
TEST(spirv_pointer_values, pointer_arithmetic_refuses_logical_or_mixed_pointers) {
  spirv_body_test t;
  t.options.ssbo_address_format = nir_address_format_32bit_index_offset;
  EXPECT_FALSE(t.translate(pointer_arithmetic_module(spv_storage_class::Function)));
  EXPECT_TRUE(t.said("OpPtrEqual operands must have the same storage class")) << t.all_messages();
}

}  // namespace
}  // namespace brelind
