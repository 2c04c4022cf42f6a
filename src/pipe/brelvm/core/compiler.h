// LLVM's optimiser and code generator for the host: from a module to a relocatable object.
#pragma once

#include <llvm-c/TargetMachine.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/os/cpu_caps.h"

namespace brelind {

struct brelvm_object_emitter;

// Initialises LLVM on first use, its handler of failed allocations first: called before any other LLVM call, so that
// even the first context that a process makes fails its build, not the process, when memory runs out. The code
// generator's switches are read with it, and room is set aside for the first build.
void brelvm_initialise_host();
// Sets the host's code generators up, at both levels, once a process: called before the first module that is
// generated rather than loaded, while the room set aside for it is given back, and by a driver before any thread of
// its own may build, so that exit finds every build that it has to wait for (see exit_gate.h).
void brelvm_prepare_code_generation();
// Gives a new module the host's triple and data layout, initialising LLVM on first use.
void brelvm_target_host(LLVMModuleRef module);

// "+64bit,+sse,...,-avx512f,...". Absent features are named too, since the CPU's name may imply them.
std::string brelvm_cpu_attributes(const util_cpu_caps& cpu);
// `cpu` with every AVX-512 feature taken away.
util_cpu_caps brelvm_without_avx512(util_cpu_caps cpu);
// Keeps LLVM from merging a bitwise operation into a masked blend of the lanes that take it, which LLVM 19 can get
// wrong with AVX-512: when it folds a load into a masked vpternlog it may exchange the loaded operand with a constant
// but keep the truth table, so that `select(c, (x & 5) | (y & ~5), y)` with x loaded computes another function. Each
// vector select's bitwise operands pass through a freeze, which costs no instruction. True if it changed anything.
bool brelvm_separate_selects_from_logic(LLVMModuleRef module);

// Borrows a target machine, with its code generator's passes, from a process-wide pool: making them costs as much as
// compiling a small shader. A compiler is used by one thread at a time. Running out of memory throws std::bad_alloc,
// and the machine, which LLVM may have left half way through a change, goes back to no pool.
class brelvm_compiler {
 public:
  // `optimizing` runs the IR passes; `selecting_quickly` has LLVM's fast instruction selection and register allocation
  // make the machine code, which is slower to run but quicker to make.
  brelvm_compiler(const util_cpu_caps& cpu, bool optimizing, bool selecting_quickly = false);
  ~brelvm_compiler();
  brelvm_compiler(const brelvm_compiler&) = delete;
  brelvm_compiler& operator=(const brelvm_compiler&) = delete;

  bool optimize(LLVMModuleRef module, std::string& error);
  bool emit(LLVMModuleRef module, std::vector<uint8_t>& object, std::string& error);

 private:
  void abandon();

  std::string attributes_;
  bool optimizing_;
  LLVMCodeGenOptLevel level_;
  LLVMTargetMachineRef machine_ = nullptr;
  std::unique_ptr<brelvm_object_emitter> emitter_;  // made at the first emit() on the machine
};

}  // namespace brelind
