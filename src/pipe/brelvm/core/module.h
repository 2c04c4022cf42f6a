// One piece of generated code from its IR to its machine code, which lives as long as the state does.
// Build functions, compile(), take their addresses, free_ir(). A state has an LLVM context of its own, so different
// states may be worked on by different threads.
#pragma once

#include <llvm-c/Core.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "pipe/brelvm/core/options.h"
#include "pipe/brelvm/core/value.h"
#include "util/function_ref.h"
#include "util/os/cpu_caps.h"
#include "util/os/jit_entry.h"

namespace brelind {

class loaded_object;

// A relocatable object on its way to or from the disk cache.
struct brelvm_cached_code {
  std::vector<uint8_t> object;
  bool do_not_store = false;  // the code holds addresses of this process
};

class jit_module_state {
 public:
  // `cache` must live until compile() returns. If it holds an object, compile() loads that and no IR need be built;
  // otherwise it receives the object.
  explicit jit_module_state(const char* name, brelvm_cached_code* cache = nullptr);
  ~jit_module_state();
  jit_module_state(const jit_module_state&) = delete;
  jit_module_state& operator=(const jit_module_state&) = delete;

  // What the emitters and the compiler may use. A test may take features away before it builds anything.
  util_cpu_caps cpu = cpu_caps_get();
  unsigned perf_flags = brelvm_perf_flags();
  // Machine code made quickly from the same optimised IR: slower to run, and computing the same results.
  bool quick = false;
  // The code may use AVX-512, where `cpu` has it; otherwise it is made for at most 256-bit vectors.
  bool wide_vectors = false;

  // Each throws std::bad_alloc once the IR has been abandoned, so that generation stops at its next step.
  LLVMContextRef context() const { return live(context_); }
  LLVMModuleRef module() const { return live(module_); }
  LLVMBuilderRef builder() const { return live(builder_); }
  LLVMTypeRef llvm_type(brelvm_vec_type type) const;
  // Without F16C a half is only carried, as 16 integer bits.
  bool carries_half_as_integer(brelvm_vec_type type) const {
    return type.floating && type.width == 16 && !cpu.has_f16c;
  }

  jit_value constant(brelvm_vec_type type, const jit_operand& literal) { return literal.resolve(*this, type); }
  // One literal per lane; a shorter list repeats.
  jit_value constants(brelvm_vec_type type, jit_list<jit_operand> pattern);
  jit_value lane_indices(brelvm_vec_type type);  // 0, 1, 2, ...
  jit_value zero(brelvm_vec_type type) { return {*this, LLVMConstNull(llvm_type(type)), type}; }
  jit_value one(brelvm_vec_type type) { return constant(type, 1.0); }
  jit_value undef(brelvm_vec_type type) { return {*this, LLVMGetUndef(llvm_type(type)), type}; }
  jit_value i32(int32_t value) { return constant(jit_i32, value); }
  jit_value u32(uint32_t value) { return constant(jit_u32, value); }
  jit_value f32(float value) { return constant(jit_f32, value); }
  // The address of a read-only copy of `bytes` that travels with the code.
  jit_value constant_data(std::span<const std::byte> bytes);
  // An address of this process, which keeps the module out of the disk cache. See also host_call.h.
  jit_value host_pointer(const void* address);

  // An emitter met something it cannot translate: compile() will fail with the first such message.
  void fail(std::string_view message);
  const std::string& error() const { return error_; }

  // An allocation failed while the IR was being built or compiled. LLVM is built without exceptions, so it may have
  // been left half way through changing its own records: the context is never touched again, not even to free it,
  // and compile() fails. What it holds is lost.
  void abandon_ir() noexcept;
  bool is_abandoned() const { return abandoned_; }
  // Emits what closes a construct, from its destructor, which must not throw: nothing is emitted while an exception
  // leaves the construct's body (opened with `exceptions_at_open` under way), and running out of memory abandons the
  // IR, so that generation fails at its next step.
  void close_scope(int exceptions_at_open, function_ref<void()> emit) noexcept;

  // On failure the reason has gone to the debug log and there is no code to call. Running out of memory is a
  // failure too: the IR is abandoned.
  [[nodiscard]] bool compile();
  // After compile(); null for a name that the module does not export.
  template <typename Signature>
  jit_entry<Signature> function_address(const char* name) const {
    return jit_entry<Signature>(symbol_address(name));
  }
  // For tables of addresses that only generated code calls.
  void* symbol_address(const char* name) const;
  // Of the optimised IR, after compile(); for a cached object, an estimate from its size.
  unsigned instruction_count() const { return instruction_count_; }
  // Releases everything but the machine code.
  void free_ir();

 private:
  bool generate_object(std::vector<uint8_t>& object);
  template <typename Handle>
  Handle live(Handle handle) const {
    if (abandoned_) throw std::bad_alloc();
    return handle;
  }

  LLVMContextRef context_;
  LLVMModuleRef module_;
  LLVMBuilderRef builder_;
  brelvm_cached_code* cache_;
  std::unique_ptr<loaded_object> code_;
  std::string error_;
  unsigned instruction_count_ = 0;
  bool abandoned_ = false;
};

// A module with the code of a cached object or, when there is none or it does not load (damaged, or made by another
// build), with the code of the IR that `generate` builds. `fresh` says that the caller should store `cache.object`.
// Running out of memory on the way leaves the module without code.
struct brelvm_built_module {
  std::unique_ptr<jit_module_state> module;
  bool compiled = false;
  bool fresh = false;
};
brelvm_built_module brelvm_load_or_compile(const char* name, brelvm_cached_code& cache,
                                           function_ref<void(jit_module_state&)> generate);

}  // namespace brelind
