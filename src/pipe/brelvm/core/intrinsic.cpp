/*
 * Finds LLVM intrinsics and attributes by name and applies them to the module being built. The
 * general call takes its result type from the IR, and the lanewise form builds on it, putting the
 * first argument's type on the result.
 */
#include "pipe/brelvm/core/intrinsic.h"

#include <cstdlib>

#include "pipe/brelvm/core/debug.h"
#include "pipe/brelvm/core/options.h"
#include "util/debug/log.h"

namespace brelind {

jit_value brelvm_call_intrinsic(jit_module_state& state, std::string_view name, jit_list<jit_value> arguments,
                                jit_list<brelvm_vec_type> overloads) {
  const unsigned id = LLVMLookupIntrinsicID(name.data(), name.size());
  // Zero is LLVM's answer for an unknown name. Stopping here keeps an invalid id from reaching the
  // declaration below.
  if (id == 0) {
    debug_printf("llvm (version %s) found no intrinsic for %s, going to crash...\n", brelvm_llvm_version(),
                 std::string(name).c_str());
    std::abort();
  }
  std::vector<LLVMTypeRef> types;
  for (brelvm_vec_type type : overloads) types.push_back(state.llvm_type(type));
  std::vector<LLVMValueRef> values;
  for (const jit_value& argument : arguments) values.push_back(argument.ir());
  // A declaration that the module lacks is appended to its functions.
  const LLVMValueRef last = LLVMGetLastFunction(state.module());
  // The overloads select the variant: llvm.sqrt with a vector of four floats gives
  // llvm.sqrt.v4f32.
  const LLVMValueRef function = LLVMGetIntrinsicDeclaration(state.module(), id, types.data(), types.size());
  // The dump is meant for new declarations only. One that existed before is either the old last
  // function or not the last one now, so repeated calls print nothing.
  if (function != last && function == LLVMGetLastFunction(state.module()) && brelvm_debug_flags() & BRELVM_DEBUG_IR)
    brelvm_dump_value(function);
  return {state, LLVMBuildCall2(state.builder(), LLVMGlobalGetValueType(function), function, values.data(),
                                values.size(), "")};
}

jit_value brelvm_call_lanewise(std::string_view name, jit_list<jit_value> arguments) {
  const jit_value& first = arguments[0];
  // LLVM integers carry no sign, so the type comes from the first argument, and the list must not
  // be empty.
  return first.with_ir(brelvm_call_intrinsic(first.state(), name, arguments, {first.type()}).ir());
}

void brelvm_add_function_attribute(LLVMValueRef function, LLVMAttributeIndex index, std::string_view name,
                                   uint64_t value) {
  const unsigned kind = LLVMGetEnumAttributeKindForName(name.data(), name.size());
  // The context comes from the function's own type, so callers need no module state.
  LLVMAddAttributeAtIndex(function, index,
                          LLVMCreateEnumAttribute(LLVMGetTypeContext(LLVMTypeOf(function)), kind, value));
}

bool brelvm_has_function_attribute(LLVMValueRef function, std::string_view name) {
  const unsigned kind = LLVMGetEnumAttributeKindForName(name.data(), name.size());
  // Only attributes of the function itself are searched, not those of its parameters or return
  // value.
  return LLVMGetEnumAttributeAtIndex(function, LLVMAttributeFunctionIndex, kind) != nullptr;
}

}  // namespace brelind
