/*
 * Turns a token stream into TGSI text. tgsi_dump_to_string finds the shader stage, writes it as
 * the first line and passes a printer to the token walk, which hands it declarations, immediates,
 * properties and instructions through its call operators. Each of these appends one line to the
 * same string. The running numbers and the indentation carry over from record to record, so the
 * records must come in stream order and a printer serves for one dump. tgsi_dump_to_file sends the
 * finished text to a file or to the debug log.
 */
#include <bit>
#include <cinttypes>
#include <utility>

#include "compiler/tgsi/names.h"
#include "compiler/tgsi/operands.h"
#include "compiler/tgsi/stream.h"
#include "compiler/tgsi/text.h"
#include "util/debug/log.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Initialized as an aggregate with the stage and the float format, so those two fields must stay
// first and in this order.
struct printer {
  gl_shader_stage processor;
  tgsi_float_format floats;
  std::string text;
  unsigned instruction_number = 0;
  unsigned immediate_number = 0;
  // Signed, so that a surplus dedent takes it below zero and the line is printed without
  // indentation instead of with a huge one.
  int indent = 0;

  // The attribute counts the implicit object as argument 1, which makes the format argument 2 and
  // the values start at 3.
  [[gnu::format(printf, 2, 3)]] void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    string_buffer_vprintf(text, format, args);
    va_end(args);
  }

  void name(const char* prefix, tgsi_name_table names, unsigned value) {
    text += prefix;
    if (value < names.size())
      text += names[value];
    else
      print("%u", value);
  }

  void swizzle(std::initializer_list<unsigned> channels) {
    text += '.';
    for (unsigned channel : channels) text += tgsi_swizzle_letters[channel];
  }

  // A full mask is left out. Otherwise the set channels are listed in order, so the mask 5 prints
  // ".xz".
  void write_mask(unsigned mask) {
    if (mask == TGSI_WRITEMASK_XYZW) return;
    text += '.';
    for (unsigned channel : set_bits(mask)) text += tgsi_swizzle_letters[channel];
  }

  // An address register in x with an index of 3 prints "[ADDR[0].x+3]". The %+d supplies the sign,
  // so -2 needs no case of its own, and an offset of 0 is dropped. The array's number follows the
  // closing bracket when it is not 0.
  void bracket(int index, bool is_indirect, tgsi_indirect indirect) {
    if (!is_indirect) return print("[%d]", index);
    print("[%s[%d]", tgsi_register_file_name(indirect.file), indirect.index);
    swizzle({indirect.swizzle});
    if (index) print("%+d", index);
    text += ']';
    if (indirect.array_id) print("(%d)", indirect.array_id);
  }

  // Takes sources and destinations alike, since both have the same register, dimension and
  // indirect members. The dimension comes before the index, as in "CONST[1][4]".
  void register_reference(const auto& operand) {
    text += tgsi_register_file_name(operand.reg.file);
    if (operand.reg.has_dimension)
      bracket(operand.dimension.index, operand.dimension.indirect, operand.dimension_indirect);
    bracket(operand.reg.index, operand.reg.indirect, operand.indirect);
  }

  // The minus stands outside the bars and the swizzle inside them, as in "-|TEMP[1].xxxx|":
  // negation applies after the absolute value. The identity swizzle is left out, and any other is
  // written with all four letters.
  void source(const tgsi_src_operand& operand) {
    const tgsi_src_register reg = operand.reg;
    if (reg.negate) text += '-';
    if (reg.absolute) text += '|';
    register_reference(operand);
    if (reg.swizzle_x != TGSI_SWIZZLE_X || reg.swizzle_y != TGSI_SWIZZLE_Y || reg.swizzle_z != TGSI_SWIZZLE_Z ||
        reg.swizzle_w != TGSI_SWIZZLE_W)
      swizzle({reg.swizzle_x, reg.swizzle_y, reg.swizzle_z, reg.swizzle_w});
    if (reg.absolute) text += '|';
  }

  void operator()(const tgsi_inst_record& instruction) {
    const tgsi_inst_head head = instruction.head;
    // The lookup gives null for a number that is no opcode, so the record must hold a valid one.
    const tgsi_opcode_info& info = *tgsi_opcode_info_get(head.opcode);
    print("%3u: ", instruction_number++);
    // The dedent takes effect on this line and the indent on the next. An opcode with both flags
    // therefore stands one level out from the blocks before and after it.
    indent -= info.dedent_before;
    for (int level = 0; level < indent; level++) text += "  ";
    indent += info.indent_after;
    print("%s%s%s", info.name, head.saturate ? "_SAT" : "", head.precise ? "_PRECISE" : "");

    // Shared by both loops, so that the first operand follows a space and the rest a comma, even
    // when there are no destinations.
    const char* separator = " ";
    for (const tgsi_dst_operand& operand : instruction.destinations()) {
      text += std::exchange(separator, ", ");
      register_reference(operand);
      write_mask(operand.reg.write_mask);
    }
    for (const tgsi_src_operand& operand : instruction.sources()) {
      text += std::exchange(separator, ", ");
      source(operand);
    }
    // The sample opcodes take their target from the declaration of the sampler view, so none is
    // written here.
    if (head.has_texture && !tgsi_opcode_is_sample(head.opcode))
      name(", ", tgsi_texture_target_names, instruction.texture.target);
    for (const tgsi_texture_offset offset : instruction.offsets()) {
      print(", %s[%d]", tgsi_register_file_name(offset.file), offset.index);
      swizzle({offset.swizzle_x, offset.swizzle_y, offset.swizzle_z});
    }
    if (head.has_memory) memory_clauses(instruction.memory);
    if (head.has_label && (info.is_branch || head.opcode == TGSI_OPCODE_BGNSUB)) print(" :%u", instruction.label.label);
    text += '\n';
  }

  // The qualifier is a set of bits, each with a name of its own. A buffer target and a missing
  // format are the defaults and are not written.
  void memory_clauses(tgsi_inst_memory memory) {
    for (unsigned flag : set_bits(memory.qualifier)) name(", ", tgsi_memory_flag_names, flag);
    if (memory.target != TGSI_TEXTURE_BUFFER) name(", ", tgsi_texture_target_names, memory.target);
    if (memory.format != PIPE_FORMAT_NONE) print(", %s", format_name(pipe_format(memory.format)));
  }

  void operator()(const tgsi_decl_record& declaration) {
    const tgsi_decl_head head = declaration.head;
    print("DCL %s", tgsi_register_file_name(head.file));
    // Outside a geometry shader the primitive's number is one value for the whole primitive,
    // though its file would otherwise have a copy for each vertex. It gets no "[]".
    const bool is_patch_primitive_id =
        processor != VORL_SHADER_GEOMETRY && declaration.semantic.semantic_name == TGSI_SEMANTIC_PRIM_ID;
    if (tgsi_is_per_vertex(processor, head.file, declaration.semantic.semantic_name) && !is_patch_primitive_id)
      text += "[]";
    if (head.has_dimension) print("[%d]", declaration.dimension.dimension_index);
    print("[%d", declaration.range.first);
    // A single register prints as "[3]" and a range as "[0..3]", with both ends included.
    if (declaration.range.last != declaration.range.first) print("..%d", declaration.range.last);
    text += ']';
    write_mask(head.usage_mask);
    if (head.has_array) print(", ARRAY(%d)", declaration.array.array_id);
    if (head.local) text += ", LOCAL";
    if (head.has_semantic) semantic(declaration.semantic);
    resource_clauses(declaration);
    if (head.has_interpolation) {
      const tgsi_decl_interpolation word = declaration.interpolation;
      if (processor == VORL_SHADER_FRAGMENT && head.file == TGSI_FILE_IN)
        name(", ", tgsi_interpolation_names, word.interpolation);
      if (word.location != TGSI_INTERPOLATE_LOC_CENTER) name(", ", tgsi_interpolation_location_names, word.location);
    }
    if (head.invariant) text += ", INVARIANT";
    text += '\n';
  }

  void semantic(tgsi_decl_semantic word) {
    name(", ", tgsi_semantic_names, word.semantic_name);
    // An index of 0 is dropped, as in "POSITION", except for GENERIC and TEXCOORD, which print
    // "GENERIC[0]".
    if (word.index || word.semantic_name == TGSI_SEMANTIC_GENERIC || word.semantic_name == TGSI_SEMANTIC_TEXCOORD)
      print("[%u]", word.index);
    // Zero means stream 0 for all four channels and is not written; otherwise all four are.
    if (word.streams) print(", STREAM(%u, %u, %u, %u)", word.stream(0), word.stream(1), word.stream(2), word.stream(3));
  }

  void resource_clauses(const tgsi_decl_record& declaration) {
    const tgsi_decl_head head = declaration.head;
    if (head.file == TGSI_FILE_BUFFER && head.atomic) text += ", ATOMIC";
    if (head.file == TGSI_FILE_MEMORY) name(", ", tgsi_memory_kind_names, head.memory_kind);
    if (head.file == TGSI_FILE_IMAGE) {
      const tgsi_decl_image image = declaration.image;
      name(", ", tgsi_texture_target_names, image.target);
      print(", %s%s%s", format_name(pipe_format(image.format)), image.writable ? ", WR" : "", image.raw ? ", RAW" : "");
    }
    if (head.file == TGSI_FILE_SVIEW) {
      const tgsi_decl_sampler_view view = declaration.sampler_view;
      name(", ", tgsi_texture_target_names, view.target);
      name(", ", tgsi_return_type_names, view.return_type_x);
      // One type stands for all four channels when they agree. If one differs, the other three
      // follow, so the text has either one type or four.
      if (view.return_type_y != view.return_type_x || view.return_type_z != view.return_type_x ||
          view.return_type_w != view.return_type_x)
        for (unsigned type : {view.return_type_y, view.return_type_z, view.return_type_w})
          name(", ", tgsi_return_type_names, type);
    }
  }

  void operator()(const tgsi_imm_record& immediate) {
    const tgsi_immediate_type type = immediate.head.data_type;
    print("IMM[%u] %s {", immediate_number++, tgsi_immediate_type_names[type].data());
    const unsigned words = tgsi_immediate_words(type);
    // The token count includes the head. Four floats have a count of 5, so i runs from 0 to 3; two
    // doubles have the same count and i takes 0 and 2.
    for (unsigned i = 0; i + words < immediate.head.token_count; i += words) {
      if (i) text += ", ";
      // A 64-bit value starts at a 32-bit word, which need not have the alignment of a uint64_t.
      value(type, words == 1 ? immediate.data[i] : load_unaligned<uint64_t>(&immediate.data[i]));
    }
    text += "}\n";
  }

  // The bits arrive widened to 64, so the 32-bit types cut them back before reading them.
  // Hexadecimal output applies to 32-bit floats alone, and the default case prints both unsigned
  // types.
  void value(tgsi_immediate_type type, uint64_t bits) {
    switch (type) {
      case TGSI_IMM_FLT32:
        if (floats == tgsi_float_format::hexadecimal) return print("0x%08x", uint32_t(bits));
        return print("%10.4f", std::bit_cast<float>(uint32_t(bits)));
      case TGSI_IMM_FLT64: return print("%10.8f", std::bit_cast<double>(bits));
      case TGSI_IMM_INT32: return print("%d", int32_t(bits));
      case TGSI_IMM_INT64: return print("%" PRId64, int64_t(bits));
      default: return print("%" PRIu64, bits);
    }
  }

  void operator()(const tgsi_prop_record& property) {
    name("PROPERTY ", tgsi_property_names, property.head.property_name);
    const tgsi_name_table names = tgsi_property_value_names(property.head.property_name);
    // The count includes the head here as well, so a count of 2 means one value.
    for (unsigned i = 0; i + 1 < property.head.token_count; i++) {
      const char* separator = i ? ", " : " ";
      if (names.empty())
        print("%s%d", separator, int(property.data[i]));
      else
        name(separator, names, property.data[i]);
    }
    text += '\n';
  }
};

}  // namespace

std::string tgsi_dump_to_string(const tgsi_token* tokens, tgsi_float_format floats) {
  printer state{tgsi_tokens_processor(tokens), floats};
  // Must come before the name lookup, which has no entry for this stage. The caller gets an empty
  // string.
  if (state.processor == VORL_SHADER_NONE) return {};
  state.print("%s\n", tgsi_processor_names[state.processor].data());
  tgsi_walk_tokens(tokens, state);
  // A member of a local variable is not moved on return by itself, so without the std::move the
  // whole text would be copied.
  return std::move(state.text);
}

void tgsi_dump_to_file(const tgsi_token* tokens, FILE* file, tgsi_float_format floats) {
  const std::string text = tgsi_dump_to_string(tokens, floats);
  // A null file sends the text to the debug log.
  if (file)
    fputs(text.c_str(), file);
  else
    debug_printf("%s", text.c_str());
}

}  // namespace brelind
