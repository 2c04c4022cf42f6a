// Calls of LLVM intrinsics, and the attributes of functions and their parameters.
#pragma once

#include <string_view>

#include "pipe/brelvm/core/module.h"

namespace brelind {

// `name` has no type suffix; `overloads` are the types that would make it up. The result's type is taken from the IR.
// A name that LLVM does not know is a fault of the emitter, and ends the process.
jit_value brelvm_call_intrinsic(jit_module_state& state, std::string_view name, jit_list<jit_value> arguments,
                                jit_list<brelvm_vec_type> overloads = {});

// For the common intrinsic whose one overload, first argument and result are of one type.
jit_value brelvm_call_lanewise(std::string_view name, jit_list<jit_value> arguments);

// `index` is LLVMAttributeFunctionIndex, LLVMAttributeReturnIndex, or a parameter's number from 1.
void brelvm_add_function_attribute(LLVMValueRef function, LLVMAttributeIndex index, std::string_view name,
                                   uint64_t value = 0);
bool brelvm_has_function_attribute(LLVMValueRef function, std::string_view name);

}  // namespace brelind
