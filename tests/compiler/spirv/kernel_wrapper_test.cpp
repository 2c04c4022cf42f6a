// Kernels take their arguments as parameters: the translation wraps them in an entry point that reads each argument
// from a read-only variable at its index and calls the kernel.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compiler/nir/core/print.h"
#include "compiler/nir/core/validate.h"
#include "spirv_fixture.h"

namespace brelind {
namespace {

// Reserves its type ids as members, so a test can name k.u32 or k.pair as a parameter before
// build() has emitted the types. The builder must stay the first member, since the initializers
// after it call m.id(). Build once per object: a second call would append to the same builder.
struct kernel_module {
  spirv_module_builder m;
  uint32_t void_type = m.id(), f32 = m.id(), u32 = m.id(), global_pointer = m.id(), local_pointer = m.id(),
           image = m.id(), pair = m.id(), function_type = m.id();

  // A kernel "k" whose parameters are of the given types.
  std::vector<uint32_t> build(std::vector<uint32_t> parameters) {
    for (spv_capability capability :
         {spv_capability::Kernel, spv_capability::Addresses, spv_capability::Int64, spv_capability::ImageBasic})
      m.op(spv_op::OpCapability, {word(capability)});
    m.op(spv_op::OpMemoryModel, {word(spv_addressing_model::Physical64), word(spv_memory_model::OpenCL)});
    m.main = m.id();
    m.op_string(spv_op::OpEntryPoint, {word(spv_execution_model::Kernel), m.main}, "k");
    m.op(spv_op::OpTypeVoid, {void_type});
    m.op(spv_op::OpTypeFloat, {f32, 32});
    m.op(spv_op::OpTypeInt, {u32, 32, 0});
    m.op(spv_op::OpTypePointer, {global_pointer, word(spv_storage_class::CrossWorkgroup), u32});
    m.op(spv_op::OpTypePointer, {local_pointer, word(spv_storage_class::Workgroup), u32});
    m.op(spv_op::OpTypeImage, {image, void_type, word(spv_dim::Dim2D), 0, 0, 0, 0, word(spv_image_format::Unknown),
                               word(spv_access_qualifier::ReadOnly)});
    m.op(spv_op::OpTypeStruct, {pair, f32, f32, u32});
    // OpTypeFunction takes its own id, the return type and then the parameter types; the
    // OpFunctionParameter instructions below must repeat those types in the same order, before the
    // first label.
    std::vector<uint32_t> signature = {function_type, void_type};
    signature.insert(signature.end(), parameters.begin(), parameters.end());
    m.op(spv_op::OpTypeFunction, signature);
    m.op(spv_op::OpFunction, {void_type, m.main, 0, function_type});
    for (uint32_t type : parameters) m.op(spv_op::OpFunctionParameter, {type, m.id()});
    m.op(spv_op::OpLabel, {m.id()});
    m.op(spv_op::OpReturn, {});
    m.op(spv_op::OpFunctionEnd, {});
    return m.finish();
  }
};

// Translates kernel "k" on construction and validates the result if there is one. On failure the
// shader is null, and the lookups below dereference it, so a test asserts on the shader first and
// prints the messages.
struct wrapped {
  explicit wrapped(const std::vector<uint32_t>& words) {
    messages.options.environment = spirv_environment::opencl;
    shader.reset(spirv_module_to_nir(words, {}, VORL_SHADER_KERNEL, "k", messages.options, nullptr));
    if (shader) EXPECT_EQ(nir_validation_errors(shader.get()), "") << nir_shader_to_string(shader.get());
  }

  nir_function* entry() const {
    for (nir_function& function : shader->functions)
      if (function.is_entrypoint) return &function;
    return nullptr;
  }
  // Fails the test on a second call instruction and gives null when there is none, so callers
  // still assert on the result. It needs an entry point with a body.
  const nir_call_instr* only_call() const {
    const nir_call_instr* found = nullptr;
    for (nir_call_instr& call : entry()->impl->each<nir_call_instr>()) {
      EXPECT_FALSE(found);
      found = &call;
    }
    return found;
  }
  const nir_variable* at(nir_variable_mode mode, int location) const {
    for (const nir_variable& var : shader->variables_of(mode))
      if (var.data.location == location) return &var;
    return nullptr;
  }

  // Members are destroyed in reverse order, so the shader goes first, while the messages and the
  // type cache reference still exist.
  glsl_type_cache_reference types;
  spirv_test_state messages;
  tree_ptr<nir_shader> shader;
};

TEST(spirv_kernel_wrapper, a_kernel_without_parameters_is_its_own_entry_point) {
  kernel_module k;
  const wrapped t(k.build({}));
  ASSERT_TRUE(t.shader) << t.messages.all_messages();
  ASSERT_TRUE(t.entry());
  // The name may be null, from which a std::string must not be built, so an empty string stands in
  // for it.
  EXPECT_NE(t.entry()->name ? std::string(t.entry()->name) : "", "__wrapped_k");
  EXPECT_TRUE(t.entry()->params.empty());
}

// A pointer, an integer and an image become variables at locations 0, 1 and 2. The first two are
// uniforms and the image has a mode of its own, hence the separate lookup for location 2.
TEST(spirv_kernel_wrapper, arguments_come_from_read_only_variables_at_their_indices) {
  kernel_module k;
  const wrapped t(k.build({k.global_pointer, k.u32, k.image}));
  ASSERT_TRUE(t.shader) << t.messages.all_messages();
  ASSERT_TRUE(t.entry() && t.entry()->name);
  EXPECT_EQ(std::string(t.entry()->name), "__wrapped_k");
  // The wrapper itself takes nothing; the three values it reads appear as the parameters of its
  // call.
  EXPECT_TRUE(t.entry()->params.empty());
  const nir_call_instr* call = t.only_call();
  ASSERT_TRUE(call) << nir_shader_to_string(t.shader.get());
  EXPECT_EQ(call->params.size(), 3u);
  for (int location = 0; location < 2; ++location) {
    const nir_variable* var = t.at(nir_var_uniform, location);
    ASSERT_TRUE(var) << location;
    EXPECT_TRUE(var->data.read_only);
  }
  EXPECT_EQ(t.at(nir_var_uniform, 1)->type, glsl_uint_type);
  const nir_variable* image = t.at(nir_var_image, 2);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->data.read_only);
  // This follows from the ReadOnly access qualifier that build() puts on the image type.
  EXPECT_EQ(image->data.access, ACCESS_NON_WRITEABLE);
  // A CrossWorkgroup pointer leaves the flag unset; the Workgroup pointer in the next test sets
  // it.
  EXPECT_FALSE(t.shader->info.cs.uses_workgroup_pointer_params);
}

TEST(spirv_kernel_wrapper, a_struct_argument_fills_a_source_per_member) {
  kernel_module k;
  const wrapped t(k.build({k.pair, k.local_pointer}));
  ASSERT_TRUE(t.shader) << t.messages.all_messages();
  const nir_call_instr* call = t.only_call();
  ASSERT_TRUE(call);
  // The struct is split into its three members and the pointer adds one: 3 + 1 = 4.
  EXPECT_EQ(call->params.size(), 4u);
  ASSERT_TRUE(t.at(nir_var_uniform, 0));
  EXPECT_TRUE(t.at(nir_var_uniform, 0)->type->is_struct());
  // Locations count arguments and not members: the struct stays one variable at 0, so the pointer
  // is at 1 although it is the fourth call parameter.
  EXPECT_TRUE(t.at(nir_var_uniform, 1));
  EXPECT_TRUE(t.shader->info.cs.uses_workgroup_pointer_params);
}

}  // namespace
}  // namespace brelind
