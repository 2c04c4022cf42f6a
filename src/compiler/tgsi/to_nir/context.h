// The state of one translation from TGSI to NIR. Every TGSI register is a vec4: temporaries, addresses and outputs
// become local variables, which later passes turn into SSA values, and the outputs are stored at the end.
#pragma once

#include <map>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/tgsi/scan.h"

namespace brelind {

struct pipe_screen;

struct tgsi_to_nir_context {
  // Where a register lives: a variable, or an element of one.
  struct register_storage {
    nir_variable* var = nullptr;
    unsigned element = 0;
  };

  pipe_screen& screen;
  const tgsi_scan_result& scan;
  nir_builder b;
  bool failed = false;

  std::array<std::vector<register_storage>, TGSI_FILE_COUNT> registers;  // of IN, OUT, TEMP, ADDR and interpolated SV
  std::vector<register_storage> outputs;  // the shader's outputs, which the OUT registers are copied to
  nir_variable* compact_clip_distances = nullptr;
  std::vector<nir_def*> immediates;
  std::map<unsigned, nir_variable*> sampler_variables, image_variables, buffer_variables;  // by binding
  std::vector<tgsi_opcode> open_constructs;
  std::vector<nir_loop*> open_loops;  // innermost last, for the jumps that leave them

  // Prints the message and fails the translation. It gives an undefined vec4 to go on with.
  [[gnu::format(printf, 2, 3)]] nir_def* fail(const char* format, ...);

  // Null, after failing, for a register that is not declared.
  nir_deref_instr* deref(std::span<const register_storage> file, int index, nir_def* indirect = nullptr);
  // Null unless the operand is indirect.
  nir_def* indirect_of(const auto& operand) {
    return operand.reg.indirect ? indirect_source(operand.indirect) : nullptr;
  }
  nir_def* indirect_source(tgsi_indirect address);
  // The whole register, without swizzle or modifiers.
  nir_def* source(const tgsi_src_operand& operand, bool is_float = false);
  nir_def* source(tgsi_file file, int index) { return source({.reg = {.file = file, .index = index}}); }
};

// One for each source of an instruction; null for a sampler, image or buffer.
using tgsi_to_nir_sources = std::span<nir_def* const>;

// Whether the screen wants that fragment input read as a system value.
bool tgsi_to_nir_is_system_value(const tgsi_to_nir_context& c, tgsi_semantic semantic);

void tgsi_to_nir_declare(tgsi_to_nir_context& c, const tgsi_decl_record& declaration);
void tgsi_to_nir_store_outputs(tgsi_to_nir_context& c);
void tgsi_to_nir_emit_instruction(tgsi_to_nir_context& c, const tgsi_inst_record& instruction);
nir_def* tgsi_to_nir_texture(tgsi_to_nir_context& c, const tgsi_inst_record& instruction, tgsi_to_nir_sources sources);
// Null for a store.
nir_def* tgsi_to_nir_memory(tgsi_to_nir_context& c, const tgsi_inst_record& instruction, tgsi_to_nir_sources sources);

// Lowers and optimises a freshly translated shader for the screen.
void tgsi_to_nir_finalize(nir_shader* shader, pipe_screen& screen);

}  // namespace brelind
