/*
 * Defines functions in the module and emits calls to them. A jit_function moves the builder into a
 * new entry block while it lives, and its destructor ends the body and moves the builder back.
 * Definitions and calls both get their LLVM type from brelvm_function_type, so a caller has to
 * give the same result and argument types as the definition.
 */
#include "pipe/brelvm/core/function.h"

#include "pipe/brelvm/core/debug.h"
#include "pipe/brelvm/core/intrinsic.h"

namespace brelind {
namespace {

std::vector<LLVMTypeRef> llvm_types(jit_module_state& state, jit_list<brelvm_vec_type> types) {
  std::vector<LLVMTypeRef> result;
  for (brelvm_vec_type type : types) result.push_back(state.llvm_type(type));
  return result;
}

std::vector<LLVMValueRef> llvm_values(jit_list<jit_value> values) {
  std::vector<LLVMValueRef> result;
  for (const jit_value& value : values) result.push_back(value.ir());
  return result;
}

}  // namespace

LLVMTypeRef brelvm_function_type(jit_module_state& state, jit_list<brelvm_vec_type> results,
                                 jit_list<brelvm_vec_type> parameters) {
  std::vector<LLVMTypeRef> outputs = llvm_types(state, results), inputs = llvm_types(state, parameters);
  // Three results become a struct of three fields, one result is returned as itself, and an empty
  // list becomes void.
  const LLVMTypeRef result = outputs.size() > 1
                                 ? LLVMStructTypeInContext(state.context(), outputs.data(), outputs.size(), false)
                                 : state.llvm_type(results.empty() ? jit_void : results[0]);
  return LLVMFunctionType(result, inputs.data(), inputs.size(), false);
}

std::vector<brelvm_vec_type> jit_types_of(jit_list<jit_value> values) {
  std::vector<brelvm_vec_type> types;
  for (const jit_value& value : values) types.push_back(value.type());
  return types;
}

jit_function::jit_function(jit_module_state& state, const char* name, jit_signature signature, jit_linkage linkage)
    : signature_(std::move(signature)), outer_block_(LLVMGetInsertBlock(state.builder())) {
  // The signature is read from the member here, because the parameter of that name has been moved
  // from.
  const LLVMValueRef function =
      LLVMAddFunction(state.module(), name, brelvm_function_type(state, signature_.results, signature_.parameters));
  address_ = {state, function};
  brelvm_add_function_attribute(function, LLVMAttributeFunctionIndex, "nounwind");
  // Internal functions use LLVM's fast convention, which brelvm_call copies to its call sites.
  // Exported ones keep the C convention, so the host can call them through a plain pointer.
  if (linkage == jit_linkage::internal) {
    LLVMSetLinkage(function, LLVMInternalLinkage);
    LLVMSetFunctionCallConv(function, LLVMFastCallConv);
  } else {
    LLVMSetVisibility(function, LLVMProtectedVisibility);
  }
  LLVMPositionBuilderAtEnd(state.builder(), LLVMAppendBasicBlockInContext(state.context(), function, "entry"));
}

jit_function::~jit_function() {
  state().close_scope(exceptions_at_open_, [&] {
    const LLVMBuilderRef builder = state().builder();
    // A block that emit_return has ended must not get a second terminator. Otherwise a void
    // function returns here, while one with results gets an unreachable: its emitter must have
    // returned on every path that can run, for instance in both halves of an if.
    if (!LLVMGetBasicBlockTerminator(LLVMGetInsertBlock(builder))) {
      const bool is_void = signature_.results.empty() || signature_.results[0] == jit_void;
      is_void ? LLVMBuildRetVoid(builder) : LLVMBuildUnreachable(builder);
    }
    if (brelvm_debug_flags() & BRELVM_DEBUG_IR) brelvm_dump_value(address_.ir());
    // The builder goes to the end of the outer block, not to a point between its instructions. A
    // null block means that the builder had no position when this function was opened.
    outer_block_ ? LLVMPositionBuilderAtEnd(builder, outer_block_) : LLVMClearInsertionPosition(builder);
  });
}

jit_value jit_function::parameter(unsigned index) const {
  return {state(), LLVMGetParam(address_.ir(), index), signature_.parameters[index]};
}

void jit_function::mark_pointers_noalias() {
  // LLVM numbers parameters from 1, as index 0 stands for the return value, so parameter 0 is
  // marked at index 1.
  for (size_t i = 0; i < signature_.parameters.size(); ++i)
    if (signature_.parameters[i] == jit_pointer) brelvm_add_function_attribute(address_.ir(), i + 1, "noalias");
}

// This ends the current block, which is how the destructor knows that no return is owed. The
// values must match the signature in number and type, as nothing here compares them.
void jit_function::emit_return(jit_list<jit_value> results) {
  std::vector<LLVMValueRef> values = llvm_values(results);
  if (values.size() > 1)
    LLVMBuildAggregateRet(state().builder(), values.data(), values.size());
  else
    values.empty() ? LLVMBuildRetVoid(state().builder()) : LLVMBuildRet(state().builder(), values[0]);
}

jit_value brelvm_find_function(jit_module_state& state, const char* name) {
  return {state, LLVMGetNamedFunction(state.module(), name), jit_pointer};
}

std::vector<jit_value> brelvm_call(const jit_value& function, jit_list<brelvm_vec_type> results,
                                   jit_list<jit_value> arguments) {
  jit_module_state& state = function.state();
  std::vector<LLVMValueRef> values = llvm_values(arguments);
  const LLVMValueRef call =
      LLVMBuildCall2(state.builder(), brelvm_function_type(state, results, jit_types_of(arguments)), function.ir(),
                     values.data(), values.size(), "");
  // A call whose convention differs from its callee's is undefined behaviour in LLVM. A pointer
  // that is not a function of the module, such as one loaded at run time, keeps the default C
  // convention.
  if (LLVMIsAFunction(function.ir())) LLVMSetInstructionCallConv(call, LLVMGetFunctionCallConv(function.ir()));

  std::vector<jit_value> outputs;
  // With two results, fields 0 and 1 are extracted from the struct. A single result is the call
  // itself, even for jit_void, so the output has one entry per requested type.
  for (size_t i = 0; i < results.size(); ++i)
    outputs.emplace_back(state, results.size() > 1 ? LLVMBuildExtractValue(state.builder(), call, i, "") : call,
                         results[i]);
  return outputs;
}

}  // namespace brelind
