// The state of one translation from NIR to TGSI, and the operand handling that all kinds of instruction share.
// Instructions collect in `pending` with virtual temporaries, and reach the builder once registers are allocated.
#pragma once

#include <bitset>
#include <optional>
#include <vector>

#include "compiler/nir/core/shader.h"
#include "compiler/nir/lower/legacy_operands.h"
#include "compiler/tgsi/builder/builder.h"
#include "pipe/interface/limits.h"

namespace brelind {

// Each use has an address register of its own, since one instruction may need them all.
enum n2t_address_use : unsigned { n2t_address_index, n2t_address_dimension, n2t_address_resource };

// The channels that components take: two each if they are 64 bits wide.
constexpr unsigned n2t_channel_mask(unsigned components, unsigned bit_size) {
  return bit_size != 64 ? components
                        : (components & 1 ? TGSI_WRITEMASK_XY : 0) | (components & 2 ? TGSI_WRITEMASK_ZW : 0);
}
inline unsigned n2t_channel_count(const nir_def& value) {
  return value.num_components * (value.bit_size == 64 ? 2 : 1);
}

// Makes the channels outside the mask repeat its lowest one, so that nothing reads what was never written.
ureg_src n2t_swizzle_for_mask(const ureg_src& source, unsigned mask);
// Moves `count` channels from `first` down to x.
ureg_src n2t_shift_by_first_component(const ureg_src& source, unsigned first, unsigned count);

struct n2t_context {
  n2t_context(nir_shader& shader, pipe_screen& screen);

  nir_shader& shader;
  nir_function_impl& impl;
  pipe_screen& screen;
  const bool native_integers;
  ureg_builder builder;
  bool failed = false;

  std::vector<tgsi_inst_record> pending;
  bool precise = false;  // goes into every instruction emitted

  std::vector<ureg_src> ssa_values;       // by value index: how to read it
  std::vector<ureg_dst> register_values;  // by the index of a decl_reg
  unsigned first_non_array_temp = 0;      // arrays have their final registers from the start
  unsigned temp_count = 0;
  std::vector<bool> is_register_temp;  // by virtual temporary: it may be written in several places

  std::vector<ureg_src> fs_input_map;  // by driver location
  std::bitset<PIPE_MAX_SHADER_INPUTS> centroid_inputs;
  unsigned first_ubo = 0;
  std::bitset<NUM_TOTAL_VARYING_SLOTS> shared_output_slots;  // accessed more than once, or indirectly

  // Prints the message with the instruction, if any, and fails the translation.
  void fail(const char* message, const nir_instr* instr = nullptr);

  // The reference is valid until the next instruction is emitted.
  tgsi_inst_record& emit(tgsi_opcode opcode, const ureg_dst& destination = {}, ureg_sources sources = {});
  tgsi_inst_record& emit(tgsi_opcode opcode, const ureg_dst& destination, std::span<const ureg_src> sources);
  ureg_dst new_temp();
  // Emits the instruction into a new temporary, which it returns.
  ureg_dst compute(tgsi_opcode opcode, ureg_sources sources, unsigned write_mask = TGSI_WRITEMASK_XYZW);
  ureg_src immediate(std::initializer_list<uint32_t> words) { return ureg_declare_immediate_uint(builder, words); }
  ureg_src immediate(float value) { return ureg_declare_immediate_float(builder, {value}); }

  ureg_src source(const nir_legacy_operand& operand);
  ureg_src source(const nir_src& src) { return source(nir_legacy_chase_src(&src)); }
  ureg_dst destination(const nir_legacy_operand& operand, unsigned register_write_mask = TGSI_WRITEMASK_XYZW);
  ureg_dst destination(nir_def& def) { return destination(nir_legacy_chase_dest(&def)); }
  // Makes `def` hold the value, without a MOV if that cannot change.
  void store(nir_def& def, const ureg_src& value);
  // Completes a write to an indirectly addressed register; called after each NIR instruction.
  void flush_indirect_store();

  ureg_src address(const ureg_src& value, n2t_address_use use);
  // The integer that a constant holds, which is a float where integers are not native.
  uint32_t constant_index(const nir_def& constant) const;

  template <class Operand>
  Operand indexed(const Operand& operand, const nir_src& offset, n2t_address_use use = n2t_address_index) {
    if (offset.ssa->is_const()) return operand.offset_by(constant_index(*offset.ssa));
    return operand.indexed_by(address(source(offset), use));
  }
  template <class Operand>
  Operand in_dimension(const Operand& operand, const nir_src& index) {
    if (index.ssa->is_const()) return operand.in_dimension(constant_index(*index.ssa));
    return operand.in_dimension(0, address(source(index), n2t_address_dimension));
  }

 private:
  ureg_src constant(const nir_def& value);
  ureg_dst ssa_destination(nir_def& def);
  ureg_dst register_element(const nir_legacy_operand& operand);

  struct indirect_store {
    nir_legacy_operand target;
    ureg_dst value;
  };
  std::optional<indirect_store> indirect_store_;
  std::vector<ureg_dst> address_registers_;
};

// The shader's lowering, which leaves only what the functions below translate.
void n2t_prepare(nir_shader* shader, pipe_screen& screen);
// Its first step: points the shader at options that suit the translation on this screen, a copy where those it came
// with do not.
void n2t_adapt_options(nir_shader* shader, pipe_screen& screen);

void n2t_declare(n2t_context& c);
void n2t_emit_alu(n2t_context& c, nir_alu_instr& alu);
void n2t_emit_intrinsic(n2t_context& c, nir_intrinsic_instr& intrinsic);
void n2t_emit_texture(n2t_context& c, nir_tex_instr& tex);
// These two give false for an intrinsic of another kind.
bool n2t_emit_io(n2t_context& c, nir_intrinsic_instr& intrinsic);
bool n2t_emit_memory(n2t_context& c, nir_intrinsic_instr& intrinsic);

// The output that `value` can be computed into, because its one use is the only access to that output and is sure to
// follow.
std::optional<ureg_dst> n2t_try_output_destination(n2t_context& c, const nir_def& value);

// Renumbers the virtual temporaries of the pending instructions.
void n2t_allocate_registers(n2t_context& c);

}  // namespace brelind
