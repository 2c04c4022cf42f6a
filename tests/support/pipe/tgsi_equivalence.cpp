/*
 * Reduces token streams to one printed form and compares the text. The walk first sorts the
 * records of a stream into lists by kind, splitting declarations on the way; only then are
 * immediate operands rewritten, and a fresh stream is emitted and printed. Instructions keep their
 * order, so two programs that compute the same thing in a different order still differ.
 */
#include "support/pipe/tgsi_equivalence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "compiler/tgsi/operands.h"
#include "compiler/tgsi/stream.h"
#include "compiler/tgsi/text.h"
#include "support/tgsi/assembled.h"

namespace brelind {
namespace {

// Each register of a range declaration on its own, as a builder may split or join them.
void add_registers(std::vector<tgsi_decl_record>& declarations, const tgsi_decl_record& declaration) {
  for (unsigned index = declaration.range.first; index <= declaration.range.last; ++index) {
    tgsi_decl_record single = declaration;
    single.range = {index, index};
    // A range declares consecutive semantic indices too: registers 2 to 4 starting at semantic
    // index 5 become three declarations with indices 5, 6 and 7.
    if (declaration.head.has_semantic) single.semantic.index += index - declaration.range.first;
    declarations.push_back(single);
  }
}

struct canonical_program {
  std::vector<tgsi_prop_record> properties;
  std::vector<tgsi_decl_record> declarations;
  std::vector<tgsi_imm_record> immediates;   // as the program declares them
  std::vector<tgsi_imm_record> read_values;  // one for each distinct set of values read from immediates
  std::vector<tgsi_inst_record> instructions;

  // Points an immediate operand at a record of the very values that it reads, through the identity swizzle.
  // Channels that the instruction does not read hold 0.
  void resolve_immediate(tgsi_inst_record& instruction, unsigned operand) {
    tgsi_src_register& reg = instruction.src[operand].reg;
    // An indirect index is known only at run time, and one out of range names no declared
    // immediate, so these operands stay as they are.
    if (reg.file != TGSI_FILE_IMM || reg.indirect || reg.index < 0 || unsigned(reg.index) >= immediates.size()) return;
    // The usage mask is taken from a copy with the identity swizzle, so that it names the channels
    // that the instruction reads and not the channels of the immediate that they come from.
    tgsi_inst_record unswizzled = instruction;
    set_identity_swizzle(unswizzled.src[operand].reg);
    const unsigned read = tgsi_instruction_src_usage_mask(unswizzled, operand);
    const tgsi_imm_record& declared = immediates[reg.index];
    tgsi_imm_record values = {.head = declared.head};
    // For an immediate of 1, 2, 3, 4 read through wzyx in x and y, the mask is 0011 and the values
    // become 4, 3, 0, 0.
    for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; ++channel)
      if (read >> channel & 1) values.data[channel] = declared.data[tgsi_src_swizzle(reg, channel)];
    const auto same = std::ranges::find_if(read_values, [&](const tgsi_imm_record& other) {
      return other.head.data_type == values.head.data_type && other.data == values.data;
    });
    // When nothing matches, this is the index that the new record is about to get. It has to be
    // computed before push_back, which may invalidate the iterator.
    reg.index = int(same - read_values.begin());
    if (same == read_values.end()) read_values.push_back(values);
    // The swizzle is already applied to the stored values, so keeping it would apply it twice.
    set_identity_swizzle(reg);
  }

  static void set_identity_swizzle(tgsi_src_register& reg) {
    reg.swizzle_x = TGSI_SWIZZLE_X, reg.swizzle_y = TGSI_SWIZZLE_Y;
    reg.swizzle_z = TGSI_SWIZZLE_Z, reg.swizzle_w = TGSI_SWIZZLE_W;
  }
};

}  // namespace

std::string tgsi_canonical_text(const tgsi_token* tokens) {
  canonical_program program;
  const bool read = tgsi_walk_tokens(tokens, [&](const auto& record) {
    using record_type = std::decay_t<decltype(record)>;
    if constexpr (std::is_same_v<record_type, tgsi_prop_record>) {
      // A vertex program is followed by the fragment stage unless it says otherwise.
      if (record.head.property_name != TGSI_PROPERTY_NEXT_SHADER || record.data[0] != VORL_SHADER_FRAGMENT)
        program.properties.push_back(record);
    } else if constexpr (std::is_same_v<record_type, tgsi_decl_record>) {
      add_registers(program.declarations, record);
    } else if constexpr (std::is_same_v<record_type, tgsi_imm_record>) {
      program.immediates.push_back(record);
    } else {
      program.instructions.push_back(record);
      // Only calls follow their labels; a builder fills in those of conditionals, the assembler does not.
      const tgsi_opcode opcode = record.head.opcode;
      if (opcode == TGSI_OPCODE_IF || opcode == TGSI_OPCODE_UIF || opcode == TGSI_OPCODE_ELSE)
        program.instructions.back().head.has_label = false;
    }
  });
  if (!read) return {};

  // The sort is stable, so properties of the same name keep the order of the program.
  std::ranges::stable_sort(program.properties, {}, [](const tgsi_prop_record& p) { return p.head.property_name; });
  // Declarations are ordered by file, then dimension, then register; one without a dimension
  // counts as dimension 0.
  std::ranges::stable_sort(program.declarations, {}, [](const tgsi_decl_record& d) {
    return std::tuple(d.head.file, d.head.has_dimension ? d.dimension.dimension_index : 0u, d.range.first);
  });
  // Values are numbered in the order in which instructions first read them, so the numbering does
  // not depend on how a program declares its immediates.
  for (tgsi_inst_record& instruction : program.instructions)
    for (unsigned operand = 0; operand < instruction.head.src_count; ++operand)
      program.resolve_immediate(instruction, operand);

  tgsi_tokens canonical = tgsi_tokens_begin(tgsi_tokens_processor(tokens));
  for (const tgsi_prop_record& property : program.properties) tgsi_emit_property(canonical, property);
  for (const tgsi_decl_record& declaration : program.declarations) tgsi_emit_declaration(canonical, declaration);
  // Immediates that no rewritten operand reads drop out here.
  for (const tgsi_imm_record& immediate : program.read_values) tgsi_emit_immediate(canonical, immediate);
  for (const tgsi_inst_record& instruction : program.instructions) tgsi_emit_instruction(canonical, instruction);
  // Hexadecimal shows floats exactly, where rounded decimals could make different values look
  // alike.
  return tgsi_dump_to_string(canonical.data(), tgsi_float_format::hexadecimal);
}

void expect_same_program(const tgsi_tokens& built, std::string_view text) {
  const tgsi_tokens assembled = tgsi_assembled(text);
  ASSERT_FALSE(assembled.empty()) << "the reference text does not assemble:\n" << text;
  ASSERT_FALSE(built.empty()) << "the builder yielded nothing for:\n" << text;
  const std::string expected = tgsi_canonical_text(assembled.data());
  // Malformed streams yield empty text, so without this check two of them would compare as equal.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(tgsi_canonical_text(built.data()), expected);
}

}  // namespace brelind
