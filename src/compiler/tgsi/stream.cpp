/*
 * Writes token records as words and reads them back, with the for_each_word overloads describing
 * the layout for both directions. emit() gives them a callback that appends words, read() one that
 * fills the record from the unread span. A stream has to start with tgsi_tokens_begin, because
 * emit() rewrites its first word after each token. The reader checks the header once, then next()
 * picks the record type from the token's head and stops for good at the first failure.
 */
#include "compiler/tgsi/stream.h"

#include <bit>

namespace brelind {
namespace {

constexpr unsigned header_words = tgsi_header{}.header_words;

// Drops const before comparing, so that one overload takes both the const record being written and
// the mutable one being read.
template <class Record, class Wanted>
concept record_of = std::is_same_v<std::remove_const_t<Record>, Wanted>;

// The layout of each kind of token after its head, for reading and writing alike: `word` is called on each sub-token in
// stream order. False if the record cannot be a token.

bool for_each_word(record_of<tgsi_decl_record> auto& declaration, auto&& word) {
  // The flags decide which words follow, so read() has to fill the head before this walk.
  const tgsi_decl_head head = declaration.head;
  word(declaration.range);
  if (head.has_dimension) word(declaration.dimension);
  if (head.has_interpolation) word(declaration.interpolation);
  if (head.has_semantic) word(declaration.semantic);
  if (head.file == TGSI_FILE_IMAGE) word(declaration.image);
  if (head.file == TGSI_FILE_SVIEW) word(declaration.sampler_view);
  if (head.has_array) word(declaration.array);
  return head.file < TGSI_FILE_COUNT;
}

bool for_each_data_word(auto& record, auto&& word) {
  // The count includes the head: 5 means four data words. A count of 0 wraps to a huge number and
  // is refused with the oversized ones. In writing, the caller's count decides how many words go
  // out.
  const unsigned count = record.head.token_count - 1u;
  if (count > record.data.size()) return false;
  for (auto& value : std::span(record.data).first(count)) word(value);
  return true;
}

bool for_each_word(record_of<tgsi_imm_record> auto& immediate, auto&& word) {
  return for_each_data_word(immediate, word) && immediate.head.data_type < TGSI_IMM_COUNT;
}

bool for_each_word(record_of<tgsi_prop_record> auto& property, auto&& word) {
  return for_each_data_word(property, word) && property.head.property_name < TGSI_PROPERTY_COUNT;
}

bool for_each_word(record_of<tgsi_inst_record> auto& instruction, auto&& word) {
  const tgsi_inst_head head = instruction.head;
  // Has to precede the operand loops, which would otherwise run past the record's arrays on counts
  // taken from a stream.
  if (head.dst_count > TGSI_MAX_DST_OPERANDS || head.src_count > TGSI_MAX_SRC_OPERANDS) return false;

  // A bad opcode or file does not end the walk: the remaining words are still taken, and the
  // verdict comes at the end.
  bool valid = head.opcode < TGSI_OPCODE_COUNT;
  const auto register_word = [&](auto& reg) {
    word(reg);
    valid &= reg.file < TGSI_FILE_COUNT;
  };
  // A word's flags tell whether further words exist, so each must be stored in the record before
  // its flags are tested.
  const auto operand_words = [&](auto& operand) {
    register_word(operand.reg);
    if (operand.reg.indirect) register_word(operand.indirect);
    if (operand.reg.has_dimension) word(operand.dimension);
    if (operand.has_indirect_dimension()) register_word(operand.dimension_indirect);
  };

  if (head.has_label) word(instruction.label);
  if (head.has_texture) word(instruction.texture);
  if (instruction.offset_count() > TGSI_MAX_TEXTURE_OFFSETS) return false;
  for (auto& offset : instruction.offsets()) register_word(offset);
  if (head.has_memory) word(instruction.memory);
  for (auto& destination : instruction.destinations()) operand_words(destination);
  for (auto& source : instruction.sources()) operand_words(source);
  return valid;
}

// The bits that no field of a word holds are written as zero, whatever the record carries there, so that a token that
// was read with stray bits is written clean.
template <class Word>
tgsi_token clean_word(Word word) {
  if constexpr (requires { word.padding = 0; }) word.padding = 0;
  return std::bit_cast<tgsi_token>(word);
}

template <class Record>
void emit(tgsi_tokens& tokens, const Record& record) {
  const size_t start = tokens.size();
  // Holds the place of the head, whose count is known only once the other words are written.
  tokens.emplace_back();
  for_each_word(record, [&](auto word) { tokens.push_back(clean_word(word)); });

  auto head = record.head;
  // Instructions leave the head out of their count: a head and three words give 4 for a
  // declaration but 3 for an instruction. The reader uses neither count and follows the flags
  // instead.
  head.token_count = tokens.size() - start - std::is_same_v<Record, tgsi_inst_record>;
  tokens[start] = clean_word(head);
  tokens[0] = std::bit_cast<tgsi_token>(tgsi_header{.body_words = uint32_t(tokens.size() - header_words)});
}

template <class Record>
bool read(std::span<const tgsi_token>& unread, Record& record) {
  bool complete = true;
  // Once the words run out, `complete` stays false and later calls leave the record as it is.
  const auto take = [&]<class Word>(Word& word) {
    complete &= !unread.empty();
    if (!complete) return;
    word = std::bit_cast<Word>(unread.front());
    unread = unread.subspan(1);
  };
  take(record.head);
  // The walk has to come first, because it updates `complete`.
  return for_each_word(record, take) && complete;
}

}  // namespace

std::span<const tgsi_token> tgsi_tokens_span(const tgsi_token* tokens) {
  const auto header = std::bit_cast<tgsi_header>(tokens[0]);
  return {tokens, size_t{header.header_words} + header.body_words};
}

tgsi_tokens tgsi_tokens_duplicate(const tgsi_token* tokens) {
  const std::span words = tgsi_tokens_span(tokens);
  return {words.begin(), words.end()};
}

gl_shader_stage tgsi_tokens_processor(const tgsi_token* tokens) {
  // The processor word is read only if the header is long enough to cover it. A longer header is
  // accepted, so the reader skips the length that the header itself gives.
  if (!tokens || std::bit_cast<tgsi_header>(tokens[0]).header_words < header_words) return VORL_SHADER_NONE;
  const unsigned processor = std::bit_cast<tgsi_processor>(tokens[1]).processor;
  return processor < VORL_SHADER_MESH_STAGES ? gl_shader_stage(processor) : VORL_SHADER_NONE;
}

tgsi_tokens tgsi_tokens_begin(gl_shader_stage processor) {
  return {std::bit_cast<tgsi_token>(tgsi_header{}), std::bit_cast<tgsi_token>(tgsi_processor{uint32_t(processor)})};
}

void tgsi_emit_declaration(tgsi_tokens& tokens, const tgsi_decl_record& declaration) { emit(tokens, declaration); }
void tgsi_emit_immediate(tgsi_tokens& tokens, const tgsi_imm_record& immediate) { emit(tokens, immediate); }
void tgsi_emit_instruction(tgsi_tokens& tokens, const tgsi_inst_record& instruction) { emit(tokens, instruction); }
void tgsi_emit_property(tgsi_tokens& tokens, const tgsi_prop_record& property) { emit(tokens, property); }

tgsi_token_reader::tgsi_token_reader(const tgsi_token* tokens) : processor(tgsi_tokens_processor(tokens)) {
  failed_ = processor == VORL_SHADER_NONE;
  if (!failed_) unread_ = tgsi_tokens_span(tokens).subspan(std::bit_cast<tgsi_header>(tokens[0]).header_words);
}

bool tgsi_token_reader::next() {
  if (failed_ || unread_.empty()) return false;
  // The type sits in the same bits of every head, so any head can be read as a declaration's here.
  // emplace starts from a fresh record, so absent optional words keep nothing from the previous
  // token.
  switch (std::bit_cast<tgsi_decl_head>(unread_.front()).token_type) {
    case TGSI_TOKEN_DECLARATION: failed_ = !read(unread_, current.emplace<tgsi_decl_record>()); break;
    case TGSI_TOKEN_IMMEDIATE: failed_ = !read(unread_, current.emplace<tgsi_imm_record>()); break;
    case TGSI_TOKEN_INSTRUCTION: failed_ = !read(unread_, current.emplace<tgsi_inst_record>()); break;
    case TGSI_TOKEN_PROPERTY: failed_ = !read(unread_, current.emplace<tgsi_prop_record>()); break;
    default: failed_ = true;
  }
  return !failed_;
}

}  // namespace brelind
