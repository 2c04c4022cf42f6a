// A recursive-descent reader of TGSI text. Keywords ignore case, and white space may stand between any two symbols,
// except within a swizzle and between an immediate's index and its type, which needs some.

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <optional>

#include "compiler/tgsi/names.h"
#include "compiler/tgsi/operands.h"
#include "compiler/tgsi/stream.h"
#include "compiler/tgsi/text.h"
#include "compiler/tgsi/validate.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"
#include "util/text/parse_number.h"

namespace brelind {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }
char to_upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
bool is_word_character(char c) { return is_digit(c) || c == '_' || (to_upper(c) >= 'A' && to_upper(c) <= 'Z'); }
bool same_word(std::string_view a, std::string_view b) { return std::ranges::equal(a, b, {}, to_upper, to_upper); }

bool remove_suffix(std::string_view& word, std::string_view suffix) {
  if (word.size() <= suffix.size() || !same_word(word.substr(word.size() - suffix.size()), suffix)) return false;
  word.remove_suffix(suffix.size());
  return true;
}

// What the accept_ functions do not find, they leave unread. The expect_ functions mark the text as failed instead,
// and give a harmless value.
class scanner {
 public:
  explicit scanner(const char* text) : cursor_(text) {}

  bool failed = false;

  char peek() {
    while (is_white(*cursor_)) cursor_++;
    return *cursor_;
  }
  bool follows_white() { return peek() && is_white(cursor_[-1]); }
  void expect_white() { failed |= !is_white(*cursor_); }

  bool accept(char symbol) {
    if (peek() != symbol) return false;
    cursor_++;
    return true;
  }
  void expect(char symbol) { failed |= !accept(symbol); }
  // The symbol right at the cursor, with no white space before it.
  bool accept_adjacent(char symbol) {
    if (*cursor_ != symbol) return false;
    cursor_++;
    return true;
  }

  std::string_view peek_word() {
    peek();
    const char* end = cursor_;
    while (is_word_character(*end)) end++;
    return {cursor_, end};
  }
  std::string_view take_word() {
    const std::string_view word = peek_word();
    cursor_ += word.size();
    return word;
  }
  bool accept(std::string_view keyword) { return same_word(peek_word(), keyword) && !take_word().empty(); }

  template <class Enum = unsigned>
  std::optional<Enum> accept_name(tgsi_name_table names) {
    for (unsigned value = 0; value < names.size(); value++)
      if (accept(names[value])) return Enum(value);
    return {};
  }
  template <class Enum = unsigned>
  Enum expect_name(tgsi_name_table names) {
    const std::optional value = accept_name<Enum>(names);
    failed |= !value;
    return value.value_or(Enum{});
  }

  // The semantics beyond the name table are printed as numbers.
  std::optional<tgsi_semantic> accept_semantic() {
    if (const auto named = accept_name<tgsi_semantic>(tgsi_semantic_names)) return named;
    if (!is_digit(peek())) return {};
    const uint32_t number = expect_unsigned();
    const bool is_unnamed = number >= std::size(tgsi_semantic_names) && number < TGSI_SEMANTIC_COUNT;
    failed |= !is_unnamed;
    return is_unnamed ? std::optional(tgsi_semantic(number)) : std::nullopt;
  }

  std::optional<pipe_format> accept_format() {
    for (unsigned format = 0; format < PIPE_FORMAT_COUNT; format++)
      if (accept(format_name(pipe_format(format)))) return pipe_format(format);
    return {};
  }

  // A comma and what `read` accepts, or neither.
  auto accept_clause(auto read) {
    const char* start = cursor_;
    decltype(read()) result{};
    if (accept(',')) result = read();
    if (!result) cursor_ = start;
    return result;
  }
  bool accept_keyword_clause(std::string_view keyword) {
    return accept_clause([&] { return accept(keyword); });
  }
  template <class Enum = unsigned>
  std::optional<Enum> accept_name_clause(tgsi_name_table names) {
    return accept_clause([&] { return accept_name<Enum>(names); });
  }

  bool accept_range_dots() {
    if (peek() != '.' || cursor_[1] != '.') return false;
    cursor_ += 2;
    return true;
  }

  uint32_t expect_unsigned() {
    failed |= !is_digit(peek());
    uint32_t value = 0;
    while (is_digit(*cursor_)) value = value * 10 + (*cursor_++ - '0');
    return value;
  }
  int32_t expect_signed() {
    if (accept('-')) return int32_t(-expect_unsigned());
    accept('+');
    return int32_t(expect_unsigned());
  }

  // Through a function in the manner of strtod.
  auto expect_number(auto convert) {
    char* end;
    const auto value = convert(cursor_, &end);
    failed |= end == cursor_;
    cursor_ = end;
    return value;
  }

  bool accept_channel(unsigned channel) {
    if (to_upper(*cursor_) != to_upper(tgsi_swizzle_letters[channel])) return false;
    cursor_++;
    return true;
  }
  // A letter right at the cursor.
  unsigned expect_channel() {
    for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; channel++)
      if (accept_channel(channel)) return channel;
    failed = true;
    return TGSI_SWIZZLE_X;
  }

 private:
  const char* cursor_;
};

class assembler : scanner {
 public:
  assembler(const char* text, size_t capacity) : scanner(text), capacity_(capacity) {}

  // True when the whole text went in; `tokens()` holds what did, within the capacity.
  bool run() {
    processor_ = expect_name<gl_shader_stage>(std::span(tgsi_processor_names).first(VORL_SHADER_STAGES));
    if (failed) return false;
    tokens_ = tgsi_tokens_begin(processor_);
    if (tokens_.size() > capacity_) return false;
    if (processor_ == VORL_SHADER_TESS_CTRL || processor_ == VORL_SHADER_TESS_EVAL)
      implied_array_size_ = TGSI_MAX_PATCH_VERTICES;
    while (!failed && follows_white()) statement();
    return !failed && !peek();
  }

  std::span<const tgsi_token> tokens() const { return std::span(tokens_).first(std::min(tokens_.size(), capacity_)); }

 private:
  struct bracket {
    int index = 0;
    bool is_indirect = false;
    tgsi_indirect indirect;
  };

  void statement() {
    if (accept("DCL")) return declaration();
    if (accept("IMM")) return immediate();
    if (accept("PROPERTY")) return property();
    if (is_digit(peek())) {
      expect_unsigned();
      expect(':');
    }
    instruction();
  }

  unsigned bracketed_number() {
    expect('[');
    const unsigned number = expect_unsigned();
    expect(']');
    return number;
  }

  bracket register_bracket() {
    bracket result;
    expect('[');
    if (const auto file = accept_name<tgsi_file>(tgsi_file_names)) {
      result.is_indirect = true;
      result.indirect.file = *file;
      result.indirect.index = bracketed_number();
      if (accept('.')) {
        peek();
        result.indirect.swizzle = expect_channel();
      }
      if (peek() == '+' || peek() == '-') result.index = expect_signed();
    } else {
      result.index = expect_unsigned();
    }
    expect(']');
    if (accept_adjacent('(')) {
      result.indirect.array_id = expect_unsigned();
      expect(')');
    }
    return result;
  }

  void register_reference(auto& operand) {
    operand.reg.file = expect_name<tgsi_file>(tgsi_file_names);
    bracket inner = register_bracket();
    if (peek() == '[') {
      operand.reg.has_dimension = true;
      operand.dimension = {.indirect = inner.is_indirect, .index = inner.index};
      operand.dimension_indirect = inner.indirect;
      inner = register_bracket();
    }
    operand.reg.index = inner.index;
    operand.reg.indirect = inner.is_indirect;
    operand.indirect = inner.indirect;
  }

  unsigned write_mask() {
    if (!accept('.')) return TGSI_WRITEMASK_XYZW;
    peek();
    unsigned mask = 0;
    for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; channel++)
      if (accept_channel(channel)) mask |= bit(channel);
    failed |= mask == 0;
    return mask;
  }

  // The letters follow one another without white space.
  void swizzle_xyz(auto& reg) {
    peek();
    reg.swizzle_x = expect_channel();
    reg.swizzle_y = expect_channel();
    reg.swizzle_z = expect_channel();
  }

  void source(tgsi_src_operand& operand) {
    operand.reg.negate = accept('-');
    operand.reg.absolute = accept('|');
    register_reference(operand);
    if (accept('.')) {
      swizzle_xyz(operand.reg);
      operand.reg.swizzle_w = expect_channel();
    }
    if (operand.reg.absolute) expect('|');
  }

  tgsi_inst_head instruction_head() {
    tgsi_inst_head head;
    std::string_view word = take_word();
    head.precise = remove_suffix(word, "_PRECISE");
    head.saturate = remove_suffix(word, "_SAT");
    for (unsigned opcode = 0; const tgsi_opcode_info* info = tgsi_opcode_info_get(opcode); opcode++) {
      if (!same_word(word, info->name)) continue;
      head.opcode = tgsi_opcode(opcode);
      head.dst_count = info->dst_count;
      head.src_count = info->src_count;
      head.has_texture = info->is_texture || tgsi_opcode_is_sample(head.opcode);
      head.has_memory = tgsi_opcode_is_memory(head.opcode);
      return head;
    }
    failed = true;
    return head;
  }

  void instruction() {
    tgsi_inst_record record{.head = instruction_head()};
    const tgsi_opcode_info& info = *tgsi_opcode_info_get(record.head.opcode);
    unsigned operands = 0;
    for (tgsi_dst_operand& operand : record.destinations()) {
      if (operands++) expect(',');
      register_reference(operand);
      operand.reg.write_mask = write_mask();
    }
    for (tgsi_src_operand& operand : record.sources()) {
      if (operands++) expect(',');
      source(operand);
    }
    if (info.is_texture) {
      expect(',');
      record.texture.target = expect_name<tgsi_texture_target>(tgsi_texture_target_names);
    }
    while (record.head.has_texture && record.texture.offset_count < TGSI_MAX_TEXTURE_OFFSETS && accept(',')) {
      tgsi_texture_offset& offset = record.texture_offsets[record.texture.offset_count++];
      offset.file = expect_name<tgsi_file>(tgsi_file_names);
      offset.index = register_bracket().index;
      if (accept('.')) swizzle_xyz(offset);
    }
    while (record.head.has_memory && accept(',')) memory_clause(record.memory);
    if (info.is_branch && accept(':')) {
      record.head.has_label = true;
      record.label.label = expect_unsigned();
    }
    emit(tgsi_emit_instruction, record);
  }

  void memory_clause(tgsi_inst_memory& memory) {
    if (const auto flag = accept_name(tgsi_memory_flag_names))
      memory.qualifier |= bit(*flag);
    else if (const auto target = accept_name<tgsi_texture_target>(tgsi_texture_target_names))
      memory.target = *target;
    else if (const auto format = accept_format())
      memory.format = *format;
    else
      failed = true;
  }

  tgsi_decl_range declaration_range() {
    expect('[');
    if (implied_array_size_ && accept(']')) return {0, implied_array_size_ - 1};
    const uint32_t first = expect_unsigned();
    const uint32_t last = accept_range_dots() ? expect_unsigned() : first;
    expect(']');
    return {first, last};
  }

  void declaration() {
    tgsi_decl_record record;
    tgsi_decl_head& head = record.head;
    head.file = expect_name<tgsi_file>(tgsi_file_names);
    record.range = declaration_range();
    if (peek() == '[') {
      // The count of vertices is implied by the stage, and not stored.
      head.has_dimension = !tgsi_is_per_vertex(processor_, head.file, TGSI_SEMANTIC_GENERIC);
      record.dimension.dimension_index = record.range.first;
      record.range = declaration_range();
    }
    head.usage_mask = write_mask();
    if (accept_keyword_clause("ARRAY")) {
      head.has_array = true;
      expect('(');
      record.array.array_id = expect_signed();
      expect(')');
    }
    if (head.file != TGSI_FILE_IN || processor_ != VORL_SHADER_VERTEX) {
      file_clauses(record);
      varying_clauses(record);
    }
    emit(tgsi_emit_declaration, record);
  }

  void file_clauses(tgsi_decl_record& record) {
    tgsi_decl_head& head = record.head;
    switch (head.file) {
      case TGSI_FILE_IMAGE:
        if (accept(',')) image_clauses(record.image);
        break;
      case TGSI_FILE_SVIEW:
        if (accept(',')) record.sampler_view = sampler_view_clauses();
        break;
      case TGSI_FILE_BUFFER: head.atomic = accept_keyword_clause("ATOMIC"); break;
      case TGSI_FILE_MEMORY:
        head.memory_kind =
            accept_name_clause<tgsi_memory_kind>(tgsi_memory_kind_names).value_or(TGSI_MEMORY_KIND_GLOBAL);
        break;
      default:
        head.local = accept_keyword_clause("LOCAL");
        if (const auto semantic = accept_clause([&] { return accept_semantic(); })) {
          head.has_semantic = true;
          record.semantic.semantic_name = *semantic;
          if (peek() == '[') record.semantic.index = bracketed_number();
        }
    }
  }

  void image_clauses(tgsi_decl_image& image) {
    image.target = expect_name<tgsi_texture_target>(tgsi_texture_target_names);
    for (;;) {
      if (accept_keyword_clause("RAW"))
        image.raw = true;
      else if (accept_keyword_clause("WR"))
        image.writable = true;
      else if (const auto format = accept_clause([&] { return accept_format(); }))
        image.format = *format;
      else
        return;
    }
  }

  tgsi_decl_sampler_view sampler_view_clauses() {
    const auto target = expect_name<tgsi_texture_target>(tgsi_texture_target_names);
    expect(',');
    const auto x = expect_name<tgsi_return_type>(tgsi_return_type_names);
    const auto next = [&] { return accept_name_clause<tgsi_return_type>(tgsi_return_type_names); };
    const std::optional y = next(), z = next(), w = next();
    if (w) return {target, x, *y, *z, *w};
    return {target, x, x, x, x};
  }

  void varying_clauses(tgsi_decl_record& record) {
    if (processor_ == VORL_SHADER_GEOMETRY && record.head.file == TGSI_FILE_OUT && accept_keyword_clause("STREAM")) {
      for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; channel++) {
        expect(channel ? ',' : '(');
        record.semantic.streams |= (expect_unsigned() & 3) << 2 * channel;
      }
      expect(')');
    }
    if (const auto mode = accept_name_clause<tgsi_interpolation>(tgsi_interpolation_names)) {
      record.head.has_interpolation = true;
      record.interpolation.interpolation = *mode;
    }
    if (const auto location = accept_name_clause<tgsi_interpolation_location>(tgsi_interpolation_location_names))
      record.interpolation.location = *location;
    record.head.invariant = accept_keyword_clause("INVARIANT");
  }

  uint64_t immediate_value(tgsi_immediate_type type) {
    switch (type) {
      case TGSI_IMM_FLT32: return std::bit_cast<uint32_t>(expect_number(strtof_c_locale));
      case TGSI_IMM_FLT64: return std::bit_cast<uint64_t>(expect_number(strtod_c_locale));
      case TGSI_IMM_UINT32: return expect_unsigned();
      case TGSI_IMM_INT32: return expect_signed();
      case TGSI_IMM_INT64: return expect_number([](const char* text, char** end) { return strtoll(text, end, 0); });
      default: return expect_number([](const char* text, char** end) { return strtoull(text, end, 0); });
    }
  }

  void immediate() {
    if (peek() == '[') {
      failed |= bracketed_number() != immediate_count_;
      expect_white();
    }
    immediate_count_++;
    tgsi_imm_record record;
    record.head.data_type = expect_name<tgsi_immediate_type>(tgsi_immediate_type_names);
    if (accept('{')) {
      const unsigned words = tgsi_immediate_words(record.head.data_type);
      for (unsigned i = 0; i < record.data.size(); i += words) {
        if (i) expect(',');
        const uint64_t value = immediate_value(record.head.data_type);
        for (unsigned word = 0; word < words; word++) record.data[i + word] = uint32_t(value >> 32 * word);
      }
      accept('}');
    }
    emit(tgsi_emit_immediate, record);
  }

  void property() {
    const auto name = expect_name<tgsi_property>(tgsi_property_names);
    const tgsi_name_table value_names = tgsi_property_value_names(name);
    const uint32_t value = value_names.empty() ? expect_unsigned() : expect_name(value_names);
    if (name == TGSI_PROPERTY_GS_INPUT_PRIMITIVE && processor_ == VORL_SHADER_GEOMETRY)
      implied_array_size_ = tgsi_input_vertex_count(value);
    emit(tgsi_emit_property, tgsi_prop_record{{.property_name = name}, {value}});
  }

  // A statement that failed leaves nothing, and a token that does not fit leaves the stream as it was.
  template <class Record>
  void emit(void (*emit_token)(tgsi_tokens&, const Record&), const Record& record) {
    if (failed) return;
    const size_t size = tokens_.size();
    const tgsi_token header = tokens_[0];
    emit_token(tokens_, record);
    if (tokens_.size() <= capacity_) return;
    tokens_.resize(size);
    tokens_[0] = header;
    failed = true;
  }

  const size_t capacity_;
  tgsi_tokens tokens_;
  gl_shader_stage processor_ = VORL_SHADER_NONE;
  unsigned implied_array_size_ = 0;  // what "[]" stands for
  unsigned immediate_count_ = 0;
};

}  // namespace

bool tgsi_text_assemble(std::string_view text, std::span<tgsi_token> tokens) {
  const std::string terminated(text);
  assembler reader(terminated.c_str(), tokens.size());
  const bool complete = reader.run();
  std::ranges::copy(reader.tokens(), tokens.begin());
  return complete && tgsi_validate_tokens(tokens.data());
}

}  // namespace brelind
