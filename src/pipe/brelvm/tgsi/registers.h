// The register files of a TGSI shader in generated code, and the reading and writing of their channels.
// A file that is indexed at run time lives in a stack array, register i channel c at vector slot 4i + c; any other
// file lives in one variable for each channel. Indices are clamped to the declared registers, except those of
// constants, which read zero beyond their buffer.
#pragma once

#include <vector>

#include "compiler/tgsi/scan.h"
#include "pipe/brelvm/shader/exec_mask.h"
#include "pipe/brelvm/shader/translate.h"

namespace brelind {

// Where a register lies: a known index, or one for each lane.
struct tgsi_register_index {
  int constant = 0;
  jit_value lanes;  // unsigned, already clamped; exists only for an indirect index

  bool is_indirect() const { return lanes.exists(); }
};

class tgsi_registers {
 public:
  tgsi_registers(jit_module_state& state, const tgsi_scan_result& info, const brelvm_shader_params& params,
                 const brelvm_exec_mask& exec, brelvm_shader_outputs& outputs);

  void declare(const tgsi_decl_record& declaration);
  void immediate(const tgsi_imm_record& immediate);
  // After the declarations, before the first instruction.
  void begin();
  // Copies the outputs that live in the array into the caller's variables.
  void gather_outputs() const;

  // The index of an operand, with its indirect part added and clamped to `limit`. `file` is that of the register.
  jit_value indirect_index(tgsi_file file, int index, const tgsi_indirect& indirect, unsigned limit) const;
  tgsi_register_index index_of(const tgsi_src_operand& source) const;
  tgsi_register_index index_of(const tgsi_dst_operand& destination) const;

  // One 32-bit channel as a float vector of its bits; zero where nothing is declared.
  jit_value read(const tgsi_src_operand& source, unsigned channel) const;
  // Into the lanes that the execution mask has. Files without storage are ignored.
  void write(const tgsi_dst_operand& destination, unsigned channel, const jit_value& bits) const;

  brelvm_vec_type float_type() const { return jit_f32.lanes(length_); }
  int highest(tgsi_file file) const { return info_.file_max[file]; }
  bool in_array(tgsi_file file) const { return array_files_ >> file & 1; }

 private:
  using channel_variables = std::array<jit_var, 4>;
  struct register_array {
    jit_value base;
    unsigned registers = 0;
  };
  struct constant_buffer {
    jit_value base, words;
  };

  jit_value zero() const { return state_.zero(float_type()); }
  jit_value element_offsets(const jit_value& index, unsigned channel) const;
  jit_value read_array(const register_array& array, const tgsi_register_index& at, unsigned channel) const;
  void write_array(const register_array& array, const tgsi_register_index& at, unsigned channel,
                   const jit_value& bits) const;
  void store_masked(const jit_var& variable, const jit_value& value) const;
  jit_value read_constant(const tgsi_src_operand& source, const tgsi_register_index& at, unsigned channel) const;
  jit_value read_input(const tgsi_src_operand& source, const tgsi_register_index& at, unsigned channel) const;
  jit_value given_input(unsigned index, unsigned channel) const;
  // Of a register that a stage interface holds.
  template <class Operand>
  brelvm_io_address io_address(tgsi_file file, const Operand& operand, const tgsi_register_index& at,
                               unsigned channel) const;
  jit_value read_system_value(unsigned index, unsigned channel) const;
  const jit_var* variable(const std::vector<channel_variables>& file, int index, unsigned channel) const;

  jit_module_state& state_;
  const tgsi_scan_result& info_;
  const brelvm_shader_params& params_;
  const brelvm_exec_mask& exec_;
  brelvm_shader_outputs& outputs_;
  const unsigned length_;
  uint32_t array_files_;

  std::vector<channel_variables> temporaries_, addresses_;
  std::vector<jit_vec4> immediates_;
  std::vector<std::array<uint32_t, 4>> immediate_words_;  // the same, as they stand in the tokens
  register_array temp_array_, output_array_, imm_array_, input_array_;
  std::array<constant_buffer, BRELVM_MAX_CONST_BUFFERS> constants_;
};

}  // namespace brelind
