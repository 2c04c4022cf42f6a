// Writes TGSI programs from code. Declarations and instructions may come in any order; repeated declarations merge.
//   ureg_builder b(VORL_SHADER_VERTEX);
//   ureg_instruction(b, TGSI_OPCODE_MOV, ureg_declare_output_simple(b, TGSI_SEMANTIC_POSITION, 0),
//   {ureg_declare_vs_input(b, 0)}); ureg_instruction(b, TGSI_OPCODE_END); void* shader =
//   ureg_builder_create_shader_state(b, pipe);
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "compiler/tgsi/builder/operand.h"
#include "compiler/types/shader_enums.h"
#include "pipe/interface/state_handle.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct pipe_context;
struct pipe_screen;
struct pipe_stream_output_info;
struct shader_info;

// Its members belong to the functions below.
struct ureg_builder {
  // With a screen that accepts them, inputs and outputs are declared as ranges and arrays, not one register at a time.
  explicit ureg_builder(gl_shader_stage processor, pipe_screen* screen = nullptr);

  struct immediate {
    tgsi_imm_record record;
    unsigned used_words = 0;
  };
  struct temporary {
    bool is_free = false;
    bool is_local = false;
    bool starts_declaration = false;
    uint16_t array_id = 0;
  };

  gl_shader_stage processor;
  bool any_inout_decl_range = false;
  bool failed = false;  // a table has overflowed: the builder goes on, but yields nothing

  std::array<std::optional<uint32_t>, TGSI_PROPERTY_COUNT> properties;
  std::array<std::vector<tgsi_decl_record>, TGSI_FILE_COUNT> declarations;  // of all but TEMP, ADDR and IMM
  std::vector<immediate> immediates;
  std::vector<temporary> temporaries;
  unsigned temporary_array_count = 0;
  bool last_temporary_is_array = false;
  unsigned address_count = 0;
  std::vector<tgsi_inst_record> instructions;
};

void ureg_builder_set_property(ureg_builder& builder, tgsi_property property, uint32_t value);
void ureg_builder_apply_shader_info(ureg_builder& builder, const shader_info& info);

// An input or output. One that repeats the semantic and array id of an earlier one widens it, and gets its registers.
struct ureg_varying {
  tgsi_semantic semantic;
  unsigned semantic_index = 0;
  std::optional<unsigned> first;  // by default, the register after all those declared
  unsigned size = 1;
  unsigned usage_mask = TGSI_WRITEMASK_XYZW;
  unsigned array_id = 0;
  tgsi_interpolation interpolation = TGSI_INTERPOLATE_CONSTANT;  // fragment inputs; likewise `location`
  tgsi_interpolation_location location = TGSI_INTERPOLATE_LOC_CENTER;
  unsigned streams = 0;  // outputs; likewise `invariant`
  bool invariant = false;
};

ureg_src ureg_declare_input(ureg_builder& builder, const ureg_varying& input);
ureg_src ureg_declare_vs_input(ureg_builder& builder, unsigned index);
ureg_dst ureg_declare_output(ureg_builder& builder, const ureg_varying& output);
inline ureg_src ureg_declare_fs_input(ureg_builder& builder, tgsi_semantic semantic, unsigned index,
                                      tgsi_interpolation interpolation) {
  return ureg_declare_input(builder, {.semantic = semantic, .semantic_index = index, .interpolation = interpolation});
}
inline ureg_dst ureg_declare_output_simple(ureg_builder& builder, tgsi_semantic semantic, unsigned index) {
  return ureg_declare_output(builder, {.semantic = semantic, .semantic_index = index});
}
ureg_src ureg_declare_system_value(ureg_builder& builder, tgsi_semantic semantic, unsigned index = 0);

// Gives the lowest released register, if there is one.
ureg_dst ureg_declare_temporary(ureg_builder& builder);
ureg_dst ureg_declare_temporary_array(ureg_builder& builder, unsigned size, bool local);
void ureg_release_temporary(ureg_builder& builder, const ureg_dst& temporary);
ureg_dst ureg_declare_address(ureg_builder& builder);

// A unit that is declared twice keeps its first description.
ureg_src ureg_declare_sampler(ureg_builder& builder, unsigned unit);
ureg_src ureg_declare_sampler_view(ureg_builder& builder, unsigned unit, tgsi_texture_target target,
                                   tgsi_return_type type);
ureg_src ureg_declare_image(ureg_builder& builder, unsigned unit, tgsi_texture_target target, pipe_format format,
                            bool writable, bool raw);
ureg_src ureg_declare_buffer(ureg_builder& builder, unsigned unit, bool atomic);
ureg_src ureg_declare_memory(ureg_builder& builder, tgsi_memory_kind kind);
// Gives the first register of the range.
ureg_src ureg_declare_constant_range(ureg_builder& builder, unsigned first, unsigned last, unsigned buffer);
void ureg_declare_atomic_range(ureg_builder& builder, unsigned first, unsigned last, unsigned buffer,
                               unsigned array_id);

// Up to four words, packed with other immediates of their type. Channels beyond them repeat the first value.
ureg_src ureg_declare_immediate(ureg_builder& builder, tgsi_immediate_type type, std::span<const uint32_t> words);
ureg_src ureg_declare_immediate_float(ureg_builder& builder, std::initializer_list<float> values);
ureg_src ureg_declare_immediate_uint(ureg_builder& builder, std::initializer_list<uint32_t> values);
ureg_src ureg_declare_immediate_int(ureg_builder& builder, std::initializer_list<int32_t> values);
ureg_src ureg_declare_immediate_double(ureg_builder& builder, std::initializer_list<double> values);

using ureg_sources = std::initializer_list<ureg_src>;

// The record of an instruction, with as many operands as its opcode has.
tgsi_inst_record ureg_make_instruction(const ureg_builder& builder, tgsi_opcode opcode, const ureg_dst& destination,
                                       std::span<const ureg_src> sources);
// Drops an instruction that writes no channel. The labels of IF, UIF and ELSE are filled in when the program is
// finished.
void ureg_emit(ureg_builder& builder, const tgsi_inst_record& instruction);

void ureg_instruction(ureg_builder& builder, tgsi_opcode opcode, const ureg_dst& destination = {},
                      ureg_sources sources = {});
void ureg_texture_instruction(ureg_builder& builder, tgsi_opcode opcode, const ureg_dst& destination,
                              tgsi_texture_target target, ureg_sources sources,
                              tgsi_return_type return_type = TGSI_RETURN_TYPE_UNKNOWN,
                              std::span<const tgsi_texture_offset> offsets = {});
void ureg_memory_instruction(ureg_builder& builder, tgsi_opcode opcode, const ureg_dst& destination,
                             ureg_sources sources, const tgsi_inst_memory& memory = {});

// The program so far; the caller emits its END. Empty if a table has overflowed.
tgsi_tokens ureg_builder_finalize(const ureg_builder& builder);
// The driver's shader, or null; always null past the fragment stage.
shader_handle ureg_builder_create_shader_state(const ureg_builder& builder, pipe_context* pipe,
                                               const pipe_stream_output_info* stream_output = nullptr);

}  // namespace brelind
