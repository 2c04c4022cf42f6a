// Turns the builder's tables into a stream: properties, declarations file by file, immediates, instructions.

#include <algorithm>

#include "compiler/tgsi/builder/builder.h"
#include "compiler/tgsi/stream.h"
#include "pipe/interface/stage_operations.h"

namespace brelind {
namespace {

// This order fixes how the declarations follow one another in the stream. Temporaries and address
// registers are not listed because they come from other tables, and the finalizer emits them after
// these files.
constexpr tgsi_file declaration_order[] = {TGSI_FILE_IN,    TGSI_FILE_SV,      TGSI_FILE_OUT,    TGSI_FILE_SAMP,
                                           TGSI_FILE_SVIEW, TGSI_FILE_IMAGE,   TGSI_FILE_BUFFER, TGSI_FILE_MEMORY,
                                           TGSI_FILE_CONST, TGSI_FILE_HWATOMIC};

// Takes its argument by value, so the builder's own table keeps its order. The sort is stable:
// entries with the same dimension and first register stay in the order in which they were added.
std::vector<tgsi_decl_record> sorted(std::vector<tgsi_decl_record> declarations) {
  std::ranges::stable_sort(declarations, {}, [](const tgsi_decl_record& entry) {
    // The dimension counts before the register, so (0, 5) comes ahead of (1, 0).
    return std::pair<unsigned, unsigned>(entry.dimension.dimension_index, entry.range.first);
  });
  return declarations;
}

// One declaration for each register; ranges that overlap, as an array and its elements may, share theirs.
std::vector<tgsi_decl_record> split_into_registers(const std::vector<tgsi_decl_record>& declarations) {
  std::vector<tgsi_decl_record> registers;
  for (const tgsi_decl_record& entry : declarations) {
    for (unsigned index = entry.range.first; index <= entry.range.last; index++) {
      tgsi_decl_record single = entry;
      // A single register is no longer an array. This agrees with the operands, which carry array
      // id 0 for inputs and outputs whenever the declarations are split.
      single.head.has_array = false;
      single.range = {index, index};
      // The semantic index advances with the register: a range 4..6 with semantic index 2 yields
      // 2, 3 and 4.
      single.semantic.index += index - entry.range.first;
      // The first entry found for a register keeps its semantic and other fields; later ones add
      // just their usage and stream bits.
      const auto same =
          std::ranges::find_if(registers, [&](const tgsi_decl_record& other) { return other.range.first == index; });
      if (same == registers.end()) {
        registers.push_back(single);
      } else {
        same->head.usage_mask |= single.head.usage_mask;
        same->semantic.streams |= single.semantic.streams;
      }
    }
  }
  return registers;
}

void emit_declarations(tgsi_tokens& tokens, const ureg_builder& builder, tgsi_file file) {
  const bool split = (file == TGSI_FILE_IN || file == TGSI_FILE_OUT) && !builder.any_inout_decl_range;
  const std::vector<tgsi_decl_record>& declarations = builder.declarations[file];
  for (const tgsi_decl_record& entry : sorted(split ? split_into_registers(declarations) : declarations))
    tgsi_emit_declaration(tokens, entry);
}

void emit_temporaries(tgsi_tokens& tokens, std::span<const ureg_builder::temporary> temporaries) {
  // Each run becomes one declaration, described by its first temporary. With five temporaries and
  // starts_declaration set on 0 and 2, the ranges are 0..1 and 2..4.
  for (unsigned first = 0, end; first < temporaries.size(); first = end) {
    end = first + 1;
    while (end < temporaries.size() && !temporaries[end].starts_declaration) end++;
    const ureg_builder::temporary& run = temporaries[first];
    tgsi_emit_declaration(tokens,
                          {.head = {.file = TGSI_FILE_TEMP, .local = run.is_local, .has_array = run.array_id != 0},
                           .range = {first, end - 1},
                           .array = {run.array_id}});
  }
}

// Points each IF at its ELSE or ENDIF, and each ELSE at its ENDIF.
void link_conditionals(std::span<tgsi_inst_record> instructions) {
  // A stack of the conditionals still waiting for a label. ELSE both closes the IF and opens
  // itself, so IF at 3, ELSE at 5 and ENDIF at 8 give the IF label 5 and the ELSE label 8.
  std::vector<tgsi_inst_record*> open;
  for (unsigned number = 0; number < instructions.size(); number++) {
    const tgsi_opcode opcode = instructions[number].head.opcode;
    if ((opcode == TGSI_OPCODE_ELSE || opcode == TGSI_OPCODE_ENDIF) && !open.empty()) {
      open.back()->head.has_label = true;
      open.back()->label.label = number;
      open.pop_back();
    }
    if (opcode == TGSI_OPCODE_IF || opcode == TGSI_OPCODE_UIF || opcode == TGSI_OPCODE_ELSE)
      open.push_back(&instructions[number]);
  }
}

}  // namespace

// A failed builder yields an empty stream, which ureg_builder_create_shader_state turns into a
// null handle.
tgsi_tokens ureg_builder_finalize(const ureg_builder& builder) {
  if (builder.failed) return {};
  tgsi_tokens tokens = tgsi_tokens_begin(builder.processor);
  // A property that was never set is skipped, while one set to zero is still emitted.
  for (unsigned property = 0; property < TGSI_PROPERTY_COUNT; property++)
    if (const std::optional value = builder.properties[property])
      tgsi_emit_property(tokens, {{.property_name = tgsi_property(property)}, {*value}});
  for (tgsi_file file : declaration_order) emit_declarations(tokens, builder, file);
  emit_temporaries(tokens, builder.temporaries);
  // The test also keeps address_count - 1 from wrapping when there are no address registers.
  if (builder.address_count)
    tgsi_emit_declaration(tokens, {.head = {.file = TGSI_FILE_ADDR}, .range = {0, builder.address_count - 1}});
  for (const ureg_builder::immediate& immediate : builder.immediates) tgsi_emit_immediate(tokens, immediate.record);

  // Labels are written into a copy, as the builder is const. They have to be set before emission,
  // since an IF precedes the instruction whose number it needs.
  std::vector<tgsi_inst_record> instructions = builder.instructions;
  link_conditionals(instructions);
  for (const tgsi_inst_record& instruction : instructions) tgsi_emit_instruction(tokens, instruction);
  return tokens;
}

shader_handle ureg_builder_create_shader_state(const ureg_builder& builder, pipe_context* pipe,
                                               const pipe_stream_output_info* stream_output) {
  const tgsi_tokens tokens = ureg_builder_finalize(builder);
  if (tokens.empty()) return nullptr;
  // The state holds a bare pointer into the local `tokens`, which lives until this function
  // returns.
  pipe_shader_state state{.type = PIPE_SHADER_IR_TGSI, .tokens = tokens.data()};
  if (stream_output) state.stream_output = *stream_output;
  if (builder.processor > VORL_SHADER_FRAGMENT) return nullptr;
  return pipe_create_shader(*pipe, builder.processor, std::move(state));
}

}  // namespace brelind
