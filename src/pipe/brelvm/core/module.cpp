#include "pipe/brelvm/core/module.h"

#include <llvm-c/Analysis.h>

#include <exception>
#include <utility>

#include "pipe/brelvm/core/abandoned.h"
#include "pipe/brelvm/core/compiler.h"
#include "pipe/brelvm/core/debug.h"
#include "pipe/brelvm/core/loaded_object.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

constexpr unsigned object_bytes_per_instruction = 8;
// Past this many instructions after optimisation, the code generator's own optimisations take time that grows
// faster than the code (its register allocator's, on a long block), so the machine code is made quickly instead.
constexpr unsigned max_optimised_instructions = 200000;

unsigned count_instructions(LLVMModuleRef module) {
  unsigned count = 0;
  for (LLVMValueRef function = LLVMGetFirstFunction(module); function; function = LLVMGetNextFunction(function))
    for (LLVMBasicBlockRef block = LLVMGetFirstBasicBlock(function); block; block = LLVMGetNextBasicBlock(block))
      for (LLVMValueRef instr = LLVMGetFirstInstruction(block); instr; instr = LLVMGetNextInstruction(instr)) ++count;
  return count;
}

}  // namespace

jit_module_state::jit_module_state(const char* name, brelvm_cached_code* cache)
    : context_((brelvm_initialise_host(), LLVMContextCreate())),
      module_(LLVMModuleCreateWithNameInContext(name, context_)),
      builder_(LLVMCreateBuilderInContext(context_)),
      cache_(cache) {
  // A module with no cached object is generated and compiled.
  if (!cache || cache->object.empty()) brelvm_prepare_code_generation();
  LLVMContextSetDiscardValueNames(context_, !(brelvm_debug_flags() & BRELVM_DEBUG_IR));
  brelvm_target_host(module_);
}

jit_module_state::~jit_module_state() { free_ir(); }

LLVMTypeRef jit_module_state::llvm_type(brelvm_vec_type type) const {
  if (type.length > 1) return LLVMVectorType(llvm_type(type.to_scalar()), type.length);
  if (type.pointer) return LLVMPointerTypeInContext(context_, 0);
  if (type.width == 0) return LLVMVoidTypeInContext(context_);
  if (!type.floating || carries_half_as_integer(type)) return LLVMIntTypeInContext(context_, type.width);
  if (type.width == 16) return LLVMHalfTypeInContext(context_);
  return type.width == 64 ? LLVMDoubleTypeInContext(context_) : LLVMFloatTypeInContext(context_);
}

jit_value jit_module_state::constants(brelvm_vec_type type, jit_list<jit_operand> pattern) {
  if (type.length == 1) return constant(type, pattern[0]);
  std::vector<LLVMValueRef> lanes(type.length);
  for (size_t i = 0; i < lanes.size(); ++i) lanes[i] = constant(type.to_scalar(), pattern[i % pattern.size()]).ir();
  return {*this, LLVMConstVector(lanes.data(), lanes.size()), type};
}

jit_value jit_module_state::lane_indices(brelvm_vec_type type) {
  std::vector<jit_operand> indices;
  for (unsigned i = 0; i < type.length; ++i) indices.emplace_back(i);
  return constants(type, indices);
}

jit_value jit_module_state::constant_data(std::span<const std::byte> bytes) {
  const LLVMValueRef data =
      LLVMConstStringInContext2(context_, reinterpret_cast<const char*>(bytes.data()), bytes.size(), true);
  for (LLVMValueRef global = LLVMGetFirstGlobal(module_); global; global = LLVMGetNextGlobal(global))
    if (LLVMGetInitializer(global) == data) return {*this, global};

  const LLVMValueRef global = LLVMAddGlobal(module_, LLVMTypeOf(data), "data");
  LLVMSetInitializer(global, data);
  LLVMSetGlobalConstant(global, true);
  LLVMSetLinkage(global, LLVMPrivateLinkage);
  LLVMSetAlignment(global, BRELVM_MAX_VECTOR_WIDTH / 8);
  return {*this, global};
}

jit_value jit_module_state::host_pointer(const void* address) {
  if (cache_) cache_->do_not_store = true;
  return constant(jit_u64, reinterpret_cast<uintptr_t>(address)).to(jit_pointer);
}

void jit_module_state::fail(std::string_view message) {
  if (error_.empty()) error_ = message;
}

bool jit_module_state::generate_object(std::vector<uint8_t>& object) {
#ifndef NDEBUG
  char* message = nullptr;
  if (error_.empty() && LLVMVerifyModule(module_, LLVMReturnStatusAction, &message)) fail(message);
  LLVMDisposeMessage(message);
#endif
  if (!error_.empty()) return false;
  const bool optimizing = !(perf_flags & BRELVM_PERF_NO_OPT);
  const util_cpu_caps target = wide_vectors ? cpu : brelvm_without_avx512(cpu);
  brelvm_compiler compiler(target, optimizing, quick);
  if (!compiler.optimize(module_, error_)) return false;
  instruction_count_ = count_instructions(module_);
  if (!quick && instruction_count_ > max_optimised_instructions)
    return brelvm_compiler(target, optimizing, true).emit(module_, object, error_);
  return compiler.emit(module_, object, error_);
}

void jit_module_state::abandon_ir() noexcept {
  if (abandoned_) return;
  abandoned_ = true;
  brelvm_abandon(context_);
  brelvm_abandon(builder_);
}

void jit_module_state::close_scope(int exceptions_at_open, function_ref<void()> emit) noexcept {
  if (abandoned_ || std::uncaught_exceptions() > exceptions_at_open) return;
  try {
    emit();
  } catch (const std::bad_alloc&) {
    abandon_ir();
  }
}

bool jit_module_state::compile() {
  std::vector<uint8_t> uncached;
  std::vector<uint8_t>& object = cache_ ? cache_->object : uncached;
  cache_ = nullptr;
  instruction_count_ = object.size() / object_bytes_per_instruction;
  try {
    if (!abandoned_ && (!object.empty() || generate_object(object))) code_ = loaded_object::load(object, error_);
  } catch (const std::bad_alloc&) {
    abandon_ir();
  }
  if (!code_) {
    object.clear();
    debug_printf("%s\n", abandoned_ ? "out of memory" : error_.c_str());
    return false;
  }
  if (brelvm_debug_flags() & BRELVM_DEBUG_ASM)
    for (const loaded_object::function& function : code_->functions()) brelvm_disassemble(function.name, function.code);
  return true;
}

void* jit_module_state::symbol_address(const char* name) const {
  if (code_)
    for (const loaded_object::function& function : code_->functions())
      if (function.name == name) return function.code.data();
  return nullptr;
}

void jit_module_state::free_ir() {
  if (!context_ || abandoned_) return;
  LLVMDisposeBuilder(std::exchange(builder_, nullptr));
  LLVMDisposeModule(std::exchange(module_, nullptr));
  LLVMContextDispose(std::exchange(context_, nullptr));
}

brelvm_built_module brelvm_load_or_compile(const char* name, brelvm_cached_code& cache,
                                           function_ref<void(jit_module_state&)> generate) {
  brelvm_built_module built;
  if (!cache.object.empty()) {
    built.module = std::make_unique<jit_module_state>(name, &cache);
    if ((built.compiled = built.module->compile())) return built;
  }
  cache = {};
  built.module = std::make_unique<jit_module_state>(name, &cache);
  try {
    generate(*built.module);
  } catch (const std::bad_alloc&) {
    built.module->abandon_ir();
  }
  built.compiled = built.fresh = built.module->compile();
  return built;
}

}  // namespace brelind
