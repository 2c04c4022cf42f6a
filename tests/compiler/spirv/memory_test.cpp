/*
 * Checks how SPIR-V variables, loads, stores and access chains become NIR, in two ways. Two tests
 * run the translated shader in the interpreter, on buffers filled beforehand, and compare the
 * words it leaves behind; the others look at the outcome of the translation itself, such as its
 * messages, variables, derefs and intrinsics. Modules come from GLSL through glslang or are
 * assembled by hand. Interpreter buffers are keyed by byte offset and hold 32-bit words, so floats
 * go in and out through std::bit_cast.
 */
#include <gtest/gtest.h>

#include <bit>

#include "body_fixture.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/variables.h"
#include "support/nir/find_intrinsics.h"

namespace brelind {
namespace {

// A structure that holds two of the one before at each level: a load of one of `depth` levels is a value of 2^depth
// leaves. One of a few levels is translated; one of 40 is refused as the value is made, in bounded time.
TEST(spirv_memory, a_value_of_more_leaves_than_a_program_may_hold_is_refused) {
  // Depth 4 gives 2^4 = 16 leaves and depth 40 gives 2^40, far above the limit of 262144, which is
  // 2^18. The module itself stays small, as each level adds just one OpTypeStruct.
  for (const int depth : {4, 40}) {
    spirv_module_builder m;
    m.shader_preamble();
    m.op(spv_op::OpExecutionMode, {m.main, word(spv_execution_mode::LocalSize), 1, 1, 1});
    const uint32_t void_type = m.id(), function_type = m.id(), float_type = m.id();
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFunction, {function_type, void_type});
    m.op(spv_op::OpTypeFloat, {float_type, 32});
    uint32_t level = m.id();
    // The innermost struct holds a single float, so level 0 counts as one leaf and every level
    // above doubles the count.
    m.op(spv_op::OpTypeStruct, {level, float_type});
    for (int i = 0; i < depth; ++i) {
      const uint32_t next = m.id();
      m.op(spv_op::OpTypeStruct, {next, level, level});
      level = next;
    }
    const uint32_t pointer = m.id(), local = m.id(), label = m.id(), loaded = m.id(), copy = m.id();
    m.op(spv_op::OpTypePointer, {pointer, word(spv_storage_class::Function), level});
    m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
    m.op(spv_op::OpLabel, {label});
    // Variables of a function must come first in its first block, so both are declared before the
    // load.
    m.op(spv_op::OpVariable, {pointer, local, word(spv_storage_class::Function)});
    m.op(spv_op::OpVariable, {pointer, copy, word(spv_storage_class::Function)});
    // The load makes the whole struct one value, which is where the leaves are counted; declaring
    // the variables needs no such value.
    m.op(spv_op::OpLoad, {level, loaded, local});
    m.op(spv_op::OpStore, {copy, loaded});
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});
    const spirv_translated translated(m.finish());
    EXPECT_EQ(bool(translated.shader), depth == 4) << translated.messages;
    // The message gives the full count, 2^40 written out, so the number is worked out without
    // building the leaves.
    if (depth == 40)
      EXPECT_NE(translated.messages.find("would have 1099511627776 leaves, more than 262144"), std::string::npos)
          << translated.messages;
  }
}

TEST(spirv_memory, storage_buffer_members_load_and_store_through_access_chains) {
  const std::vector<uint32_t> module = glslang_module("comp", R"(#version 450
layout(local_size_x = 1) in;
struct item { float weight; uvec2 pair; };
layout(std430, binding = 0) buffer data {
  item items[3];
  uint index;
  float results[4];
};
void main() {
  results[0] = items[index].weight;
  results[1] = float(items[2].pair.y);
  vec4 v = vec4(items[0].weight, items[1].weight, items[2].weight, 9.0);
  results[2] = v[index];
  results[3] = float(items[index].pair[index - 1u]);
}
)");
  ASSERT_FALSE(module.empty());
  // The same shader runs as glslang wrote it and after optimization; the instructions may differ,
  // but both must give the same results.
  for (const std::vector<uint32_t>& words : {module, spirv_optimized(module)}) {
    const spirv_translated_module shader(words);
    ASSERT_TRUE(shader.get());

    // std430: items[i] at 16 * i (weight, then pair at 8), index at 48, results from 52.
    nir_run_inputs inputs;
    // The key is the binding of the block, 0 in the source.
    nir_buffer_words& buffer = inputs.ssbos[0];
    // The weights become 1.5, 2.5 and 3.5, and the pairs (10, 20), (11, 21) and (12, 22). Bytes 4
    // to 7 of each item are padding, because a uvec2 is aligned to 8.
    for (unsigned i = 0; i < 3; ++i) {
      buffer[16 * i] = std::bit_cast<uint32_t>(1.5f + float(i));
      buffer[16 * i + 8] = 10 + i;
      buffer[16 * i + 12] = 20 + i;
    }
    // An index of 2 selects items[2] and v[2], and through index - 1 the second component of a
    // pair, so each dynamic index has a value that can be told from its neighbours.
    buffer[48] = 2;
    const nir_run_result result = nir_interpret(shader.get(), inputs);
    ASSERT_EQ(result.error, "") << shader.nir();
    const nir_buffer_words& out = result.ssbos.at(0);
    // In order: items[2].weight is 3.5; items[2].pair.y is 22; v[2] is that weight again, picked
    // from a local vector by a dynamic index; and items[2].pair[1] is 22, picked from a vector
    // inside the buffer.
    EXPECT_EQ(std::bit_cast<float>(out.at(52)), 3.5f);
    EXPECT_EQ(std::bit_cast<float>(out.at(56)), 22.0f);
    EXPECT_EQ(std::bit_cast<float>(out.at(60)), 3.5f);
    EXPECT_EQ(std::bit_cast<float>(out.at(64)), 22.0f);
  }
}

TEST(spirv_memory, uniform_blocks_shared_memory_and_runtime_arrays) {
  const std::vector<uint32_t> module = glslang_module("comp", R"(#version 450
layout(local_size_x = 1) in;
layout(std140, binding = 2) uniform settings { vec2 scale; layout(row_major) mat2 turn; mat2 plain; };
layout(std430, binding = 0) buffer data { float results[4]; uint tail[]; };
shared vec4 scratch[2];
void main() {
  scratch[1] = vec4(scale, 5.0, 6.0);
  vec4 copy = scratch[1];
  vec2 turned = turn * scale;
  results[0] = turned.x;
  results[1] = (plain * scale).y;
  results[2] = copy.z + copy.y;
  results[3] = float(tail.length());
}
)");
  ASSERT_FALSE(module.empty());
  const spirv_translated_module shader(module);
  ASSERT_TRUE(shader.get());

  // std140: scale at 0, the row-major turn's rows at 16 and 32, plain's columns at 48 and 64.
  nir_run_inputs inputs;
  // Uniform buffers are keyed by binding as well, here 2.
  nir_buffer_words& ubo = inputs.ubos[2];
  const auto put = [&](uint64_t offset, float value) { ubo[offset] = std::bit_cast<uint32_t>(value); };
  // This is scale = (2, 3), the vector both matrices are multiplied by.
  put(0, 2.0f), put(4, 3.0f);
  put(16, 1.0f), put(20, 10.0f), put(32, 100.0f), put(36, 1000.0f);  // turn = (1 10; 100 1000) by rows
  put(48, 1.0f), put(52, 10.0f), put(64, 100.0f), put(68, 1000.0f);  // plain's columns (1, 10), (100, 1000)
  const nir_run_result result = nir_interpret(shader.get(), inputs);
  ASSERT_EQ(result.error, "") << shader.nir();
  const nir_buffer_words& out = result.ssbos.at(0);
  // The first row (1, 10) times (2, 3) is 2 + 30 = 32. Reading turn as column-major would give 1 *
  // 2 + 100 * 3 = 302, so a lost row_major shows.
  EXPECT_EQ(std::bit_cast<float>(out.at(0)), 1.0f * 2 + 10.0f * 3);
  // The y components of the columns are 10 and 1000, so the sum is 20 + 3000 = 3020; a transposed
  // read would give 100 * 2 + 1000 * 3 = 3200.
  EXPECT_EQ(std::bit_cast<float>(out.at(4)), 10.0f * 2 + 1000.0f * 3);
  // The vector (2, 3, 5, 6) goes through shared memory and back, and z + y is 5 + 3 = 8.
  EXPECT_EQ(std::bit_cast<float>(out.at(8)), 8.0f);
  // The length of a runtime array depends on the size of the bound buffer, so the test looks for
  // the query in the NIR and leaves results[3] uncompared.
  EXPECT_NE(shader.nir().find("deref_buffer_array_length"), std::string::npos);
}

// A literal sampler of a kernel becomes a uniform sampler variable that describes itself, and prints so.
TEST(spirv_memory, constant_samplers_become_inline_sampler_variables) {
  spirv_module_builder m;
  for (spv_capability capability : {spv_capability::Kernel, spv_capability::Addresses, spv_capability::LiteralSampler})
    m.op(spv_op::OpCapability, {word(capability)});
  m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Physical64), word(spv_memory_model::OpenCL)});
  m.main = m.id();
  m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::Kernel), m.main}, "main");
  const uint32_t void_type = m.id(), function_type = m.id(), sampler_type = m.id(), repeat = m.id(), nearest = m.id();
  m.op(spv_op::OpTypeVoid, {void_type});
  m.op(spv_op::OpTypeFunction, {function_type, void_type});
  m.op(spv_op::OpTypeSampler, {sampler_type});
  // After the type and the result id come the addressing mode, the normalized flag and the filter.
  // The two samplers differ in all three, so a swapped or ignored operand shows up.
  m.op(spv_op::OpConstantSampler,
       {sampler_type, repeat, word(spv_sampler_addressing_mode::Repeat), 1, word(spv_sampler_filter_mode::Linear)});
  m.op(spv_op::OpConstantSampler, {sampler_type, nearest, word(spv_sampler_addressing_mode::ClampToEdge), 0,
                                   word(spv_sampler_filter_mode::Nearest)});
  m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
  m.op(spv_op::OpLabel, {m.id()});
  m.op(spv_op::OpReturn, {});
  m.op(spv_op::OpFunctionEnd, {});

  spirv_body_test test;
  // The environment must be set before translate() reads the options.
  test.options.environment = spirv_environment::opencl;
  ASSERT_TRUE(test.translate(m.finish(), VORL_SHADER_KERNEL)) << test.all_messages();
  ASSERT_EQ(test.validation_errors(), "") << test.nir();
  struct expected {
    uint32_t id;
    unsigned addressing;
    bool normalized, linear;
    const char* printed;
  } const rows[] = {{repeat, 3, true, true, "= { repeat, true, linear }"},
                    {nearest, 1, false, false, "= { clamp_to_edge, false, nearest }"}};
  for (const expected& row : rows) {
    const vtn_value& value = test.value(row.id);
    ASSERT_EQ(value.value_type, vtn_value_type_pointer);
    // The module has no OpVariable; the constant's id itself holds a pointer, and the variable
    // behind it was made from the literal.
    const nir_variable& var = *value.pointer->var->var;
    EXPECT_EQ(var.data.mode, nir_var_uniform);
    EXPECT_TRUE(var.type->is_sampler());
    EXPECT_TRUE(var.data.sampler_inline);
    EXPECT_EQ(var.data.sampler_addressing_mode, row.addressing);
    EXPECT_EQ(bool(var.data.sampler_normalized_coordinates), row.normalized);
    EXPECT_EQ(bool(var.data.sampler_filter_linear), row.linear);
    EXPECT_NE(test.nir().find(row.printed), std::string::npos) << test.nir();
  }
}

// In Vulkan a chain into an array of storage blocks indexes descriptors first: one resource index for element 3, its
// descriptor loaded, then derefs from a cast of it with the SSBO alignment, and no deref of the variable at all.
TEST(spirv_memory, vulkan_block_arrays_go_through_descriptors) {
  const std::vector<uint32_t> module = glslang_module("comp", R"(#version 450
layout(local_size_x = 1) in;
layout(std430, set = 1, binding = 2) buffer items_block { uint count; uint data[]; } items[4];
layout(push_constant) uniform push { uint i; } p;
void main() { items[3].data[p.i] = items[3].count; }
)",
                                                      "-V");
  ASSERT_FALSE(module.empty());
  glsl_type_cache_reference types;
  spirv_test_state t;
  t.options.environment = spirv_environment::vulkan;
  // An address in this format is a pair of index and offset, which is why each resource index
  // below has two components.
  t.options.ssbo_address_format = nir_address_format_32bit_index_offset;
  t.options.push_const_address_format = nir_address_format_32bit_offset;
  // This value must come back as align_mul on the cast that begins each storage buffer chain.
  t.options.ssbo_alignment = 16;
  const tree_ptr<nir_shader> shader(spirv_module_to_nir(module, {}, VORL_SHADER_COMPUTE, "main", t.options, nullptr));
  ASSERT_TRUE(shader) << t.all_messages();
  ASSERT_EQ(nir_validation_errors(shader.get()), "") << nir_shader_to_string(shader.get());

  // The shader names items[3] twice, for the load of count and for the store to data, so the test
  // asks for at least one index and checks each one found, without fixing their number.
  const auto indices = nir_find_intrinsics(shader.get(), nir_intrinsic_vulkan_resource_index);
  ASSERT_FALSE(indices.empty()) << nir_shader_to_string(shader.get());
  for (const nir_intrinsic_instr* index : indices) {
    EXPECT_EQ(index->def.num_components, 2);
    ASSERT_TRUE(index->src[0].ssa->is_const());
    EXPECT_EQ(index->src[0].ssa->const_uint(), 3u);
  }
  const auto descriptors = nir_find_intrinsics(shader.get(), nir_intrinsic_load_vulkan_descriptor);
  ASSERT_EQ(descriptors.size(), indices.size());
  for (const nir_intrinsic_instr* descriptor : descriptors) {
    // Follows the descriptor back to its origin, which must be the set 1 and binding 2 of the
    // source. The cast is needed because the query takes a non-const def.
    const nir_binding binding = nir_chase_binding(const_cast<nir_def*>(&descriptor->def));
    EXPECT_TRUE(binding.success);
    EXPECT_EQ(binding.desc_set, 1u);
    EXPECT_EQ(binding.binding, 2u);
  }
  // Climbs from the stored element to the root: data[p.i] is an array deref, its parent is member
  // 1, as count is member 0, and above that stands the cast.
  for (const nir_intrinsic_instr* store : nir_find_intrinsics(shader.get(), nir_intrinsic_store_deref)) {
    const nir_deref_instr* element = store->src[0].ssa->as<nir_deref_instr>();
    ASSERT_TRUE(element && element->deref_type == nir_deref_type_array);
    const nir_deref_instr* member = element->parent_deref();
    ASSERT_TRUE(member && member->deref_type == nir_deref_type_struct);
    EXPECT_EQ(member->field_index, 1u);
    const nir_deref_instr* cast = member->parent_deref();
    ASSERT_TRUE(cast && cast->deref_type == nir_deref_type_cast);
    EXPECT_EQ(cast->modes, nir_var_mem_ssbo);
    EXPECT_EQ(cast->align_mul, 16u);
    // Here the chain of derefs ends: the parent of the cast is a plain value, the descriptor
    // loaded for the block.
    const nir_intrinsic_instr* loaded = cast->parent.ssa->parent_instr->as<nir_intrinsic_instr>();
    ASSERT_TRUE(loaded && loaded->intrinsic == nir_intrinsic_load_vulkan_descriptor);
  }
  for (const nir_intrinsic_instr* load : nir_find_intrinsics(shader.get(), nir_intrinsic_load_deref)) {
    const nir_deref_instr* deref = load->src[0].ssa->as<nir_deref_instr>();
    // Stops at whichever root comes first, a variable or a cast; running out of parents gives
    // null, which the assertion below catches.
    while (deref && deref->deref_type != nir_deref_type_var && deref->deref_type != nir_deref_type_cast)
      deref = deref->parent_deref();
    ASSERT_TRUE(deref);
    // Loads outside storage buffers may start at a variable, so only the storage buffer mode is
    // ruled out.
    if (deref->deref_type == nir_deref_type_var) EXPECT_NE(deref->var->data.mode, nir_var_mem_ssbo);
  }
}

}  // namespace
}  // namespace brelind
