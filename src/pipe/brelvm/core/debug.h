// Listings of generated code in the debug log, for BRELVM_DEBUG=ir and BRELVM_DEBUG=asm.
#pragma once

#include <llvm-c/Types.h>

#include <cstdint>
#include <span>
#include <string>

namespace brelind {

void brelvm_dump_value(LLVMValueRef value);
void brelvm_disassemble(const std::string& name, std::span<uint8_t> code);

}  // namespace brelind
