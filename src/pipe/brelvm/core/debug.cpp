/*
 * Turns LLVM values and x86-64 machine code into text and writes it to the log's file. Each
 * listing is built whole as a string before it is printed, and a failure to disassemble becomes a
 * line of that text.
 */
#include "pipe/brelvm/core/debug.h"
#include "util/debug/log.h"

#include <llvm-c/Core.h>
#include <llvm-c/Disassembler.h>

#include <cstdio>

namespace brelind {
namespace {

constexpr size_t max_listed_bytes = 96 * 1024;

std::string list_instructions(LLVMDisasmContextRef disassembler, std::span<uint8_t> code) {
  std::string text;
  for (size_t offset = 0; offset < code.size();) {
    // Checked before an instruction is decoded, so the last one listed may reach past the limit.
    if (offset >= max_listed_bytes)
      return text + "disassembly larger than " + std::to_string(max_listed_bytes) + " bytes, aborting\n";
    char line[1024];
    std::snprintf(line, sizeof line, "%6zx:", offset);
    text += line;
    // The buffer is used again for the instruction's text; the offset has already been copied out
    // of it.
    const size_t size = LLVMDisasmInstruction(disassembler, &code[offset], code.size() - offset, 0, line, sizeof line);
    // Undecodable bytes have no length to step over, so the listing ends here.
    if (size == 0) return text + "\tinvalid\n";
    text.append(line).append("\n");
    offset += size;
  }
  return text;
}

// Whole, where debug_printf would cut a long listing at the size of its buffer; in order with standard output.
void print_listing(const char* text) {
  std::fflush(stdout);
  std::fputs(text, log_get_file());
  std::fflush(log_get_file());
}

}  // namespace

void brelvm_dump_value(LLVMValueRef value) {
  char* text = LLVMPrintValueToString(value);
  if (text) print_listing(text);
  LLVMDisposeMessage(text);
}

void brelvm_disassemble(const std::string& name, std::span<uint8_t> code) {
  constexpr char triple[] = "x86_64-pc-linux-gnu";
  std::string text = name + ":\n";
  if (const LLVMDisasmContextRef disassembler = LLVMCreateDisasm(triple, nullptr, 0, nullptr, nullptr)) {
    text += list_instructions(disassembler, code);
    LLVMDisasmDispose(disassembler);
  } else {
    text.append("error: could not create disassembler for triple ").append(triple).append("\n");
  }
  print_listing((text + "\n\n").c_str());
}

}  // namespace brelind
