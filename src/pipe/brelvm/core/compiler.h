// LLVM's optimiser and code generator for the host: from a module to a relocatable object.
#pragma once

#include <llvm-c/TargetMachine.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/os/cpu_caps.h"

namespace brelind {

// Gives a new module the host's triple and data layout, initialising LLVM on first use.
void brelvm_target_host(LLVMModuleRef module);

// "+64bit,+sse,...,-avx512f,...". Absent features are named too, since the CPU's name may imply them.
std::string brelvm_cpu_attributes(const util_cpu_caps& cpu);

// Borrows a target machine from a process-wide pool: making one costs as much as compiling a small shader.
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
  std::string attributes_;
  bool optimizing_;
  LLVMCodeGenOptLevel level_;
  LLVMTargetMachineRef machine_ = nullptr;
};

}  // namespace brelind
