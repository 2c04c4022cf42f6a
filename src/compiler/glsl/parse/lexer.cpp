/*
 * Cuts preprocessed GLSL text into tokens for the parser, one for each call of next. A step looks
 * at the front of rest_, picks a scanner by the first character and removes the match through
 * take, which also moves the column on. A line that starts with # goes through a small matcher; it
 * can vanish, renumber the lines, or switch the lexer into a directive mode that lasts to the
 * newline. Words are classified against the parse state and the declared names at the moment they
 * are read, so the parser must have recorded a declaration or handled a directive before it asks
 * for the next word.
 */
#include "compiler/glsl/parse/lexer.h"

#include "compiler/glsl/parse/grammar.h"
#include "compiler/glsl/parse/keywords.h"
#include "compiler/glsl/parse/parse_state.h"
#include "compiler/glsl/preprocess/characters.h"
#include "util/text/parse_number.h"

namespace brelind {
namespace {

constexpr size_t max_es_identifier_length = 1024;

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
constexpr bool is_path_char(char c) { return is_glsl_name_char(c) || c == ' ' || c == '.' || c == '/'; }

// Matches the pieces of a directive one after another; once one is missing, nothing more matches.
class directive_matcher {
 public:
  directive_matcher(std::string_view text, size_t position) : text_(text), end_(position) {}

  explicit operator bool() const { return end_ != text_.npos; }
  size_t end() const { return end_; }

  directive_matcher blanks() const { return *this ? at(skip_while(text_, end_, is_blank)) : *this; }
  // Needs at least one blank, because longer turns a step that does not advance into a failure.
  directive_matcher gap() const { return longer(blanks().end_); }
  directive_matcher word(std::string_view text) const {
    return at(*this && rest().starts_with(text) ? end_ + text.size() : text_.npos);
  }
  directive_matcher number() const { return *this ? longer(end_ + integer_digits_length(rest())) : *this; }
  // The quotes belong to the match, so `"a.h"` moves end_ by 5. An empty path between quotes
  // matches too.
  directive_matcher path() const {
    const directive_matcher opened = word("\"");
    return opened ? at(skip_while(text_, opened.end_, is_path_char)).word("\"") : opened;
  }
  bool ends_line() const { return bool(blanks().word("\n")); }
  // Valid only after a successful match: substr throws when end_ is npos.
  std::string_view rest() const { return text_.substr(end_); }

 private:
  directive_matcher at(size_t position) const { return {text_, position}; }
  directive_matcher longer(size_t position) const { return at(position == end_ ? text_.npos : position); }

  std::string_view text_;
  // Offset in text_ just after the last matched piece, or npos once a piece was missing.
  size_t end_;
};

// The length of the floating-point literal that `text` starts with, without a suffix; 0 when it is an integer.
size_t float_length(std::string_view text) {
  const size_t digits = skip_while(text, 0, is_glsl_digit);
  // For `1.5e3` digits is 1 and the fraction brings length to 3; for `.5` digits is 0 and length
  // 2.
  size_t length = text.substr(digits).starts_with('.') ? skip_while(text, digits + 1, is_glsl_digit) : digits;
  if (length + 1 < text.size() && (text[length] == 'e' || text[length] == 'E')) {
    const size_t first = length + 1 + (text[length + 1] == '+' || text[length + 1] == '-');
    const size_t end = skip_while(text, first, is_glsl_digit);
    // An exponent counts only if a digit follows. In `1e+` end equals first, so length stays 1,
    // equal to digits, and the text is read as the integer 1.
    if (end > first) length = end;
  }
  return length == digits ? 0 : length;
}

}  // namespace

// Writes only the lines and columns of location_, so the source number or path from a #line
// directive carries over to the tokens after it. A match must not run past a newline, because
// line_ does not move here.
std::string_view glsl_lexer::take(size_t length) {
  location_.first_line = location_.last_line = line_;
  location_.first_column = column_ + 1;
  column_ += length;
  location_.last_column = column_ + 1;
  const std::string_view taken = rest_.substr(0, length);
  rest_.remove_prefix(length);
  return taken;
}

// The copy lives in the state's node arena, so names and paths stay valid until
// release_syntax_tree frees that arena. It is needed because a slice of rest_ has no terminator of
// its own.
const char* glsl_lexer::copy(std::string_view text) {
  return static_cast<char*>(allocated_or_throw(linear_strdup(state_.node_arena, text)));
}

// Repeats scan until it yields a token, since blanks, plain newlines and some directives yield
// none. The text holds no zero byte, so a result of 0 can only mean the end; location is then that
// of the last match.
int glsl_lexer::next(glsl_parser_value& value, glsl_location& location) {
  maybe_token token;
  while (!token && !rest_.empty()) token = scan(value);
  location = location_;
  return token.value_or(0);
}

glsl_lexer::maybe_token glsl_lexer::scan(glsl_parser_value& value) {
  const char first = rest_[0];
  if (first == '\n') {
    take(1);
    ++line_;
    column_ = 0;
    // Only a directive that was passed on as tokens needs an end marker; other newlines are
    // dropped.
    return std::exchange(in_directive_, false) ? maybe_token(TOKEN_EOL) : std::nullopt;
  }
  // Has to come before blanks are skipped: taking them would move column_ off 0, and an indented #
  // would no longer count as the start of a directive.
  if (column_ == 0 && peek(skip_while(rest_, 0, is_blank)) == '#') return scan_directive();
  if (is_blank(first) || first == '\r') {
    take(skip_while(rest_, 1, is_blank));
    return {};
  }
  // Directive operands skip keyword and type lookup, so any word there becomes a plain identifier.
  if (in_directive_) return scan_in_directive(value);
  if (is_glsl_name_start(first)) return scan_word(value);
  if (is_glsl_digit(first) || (first == '.' && is_glsl_digit(peek(1)))) {
    const size_t length = float_length(rest_);
    return length ? scan_float(length, value) : scan_integer(value);
  }
  return scan_operator();
}

glsl_lexer::maybe_token glsl_lexer::scan_in_directive(glsl_parser_value& value) {
  const char first = rest_[0];
  // A comment ends the directive's operands; its newline still ends the directive.
  if (rest_.starts_with("//")) {
    // Without a final newline find gives npos, and min then limits the match to the rest of the
    // text.
    take(std::min(rest_.find('\n'), rest_.size()));
    return {};
  }
  if (is_glsl_name_start(first)) {
    value.name = copy(take(skip_while(rest_, 1, is_glsl_name_char)));
    return TOKEN_IDENTIFIER;
  }
  if (is_glsl_digit(first)) {
    // A leading zero is a token by itself, so `0300` gives 0 and then 300. Larger numbers are
    // capped, so 4294967296 becomes 2147483647 and not a wrapped value.
    value.integer =
        std::min<uint64_t>(integer_digits_value(take(first == '0' ? 1 : integer_digits_length(rest_))), INT32_MAX);
    return TOKEN_INTCONSTANT;
  }
  take(1);
  return first == ':' ? TOKEN_COLON : static_cast<unsigned char>(first);
}

glsl_lexer::maybe_token glsl_lexer::scan_directive() {
  const directive_matcher hash = directive_matcher(rest_, 0).blanks().word("#");
  const directive_matcher keyword = hash.blanks();
  for (const auto& [word, token] : {std::pair{"version", TOKEN_VERSION_TOK}, {"extension", TOKEN_EXTENSION}}) {
    if (const directive_matcher match = keyword.word(word)) {
      take(match.end());
      // Only the keyword is taken here; scan_in_directive delivers the operands up to the newline.
      in_directive_ = true;
      return token;
    }
  }
  if (const directive_matcher include = keyword.word("include")) {
    take(include.end());
    if (!state_.ARB_shading_language_include_enable)
      glsl_error(location_, state_, "ARB_shading_language_include required to use #include");
    return {};
  }
  if (const directive_matcher pragma = keyword.word("pragma").gap()) return scan_pragma(pragma.end());
  if (const directive_matcher line = keyword.word("line").gap(); line && scan_line_directive(line.end())) return {};
  // A # with only blanks up to the newline is dropped. Otherwise it becomes a token of its own,
  // and the text behind it is scanned as ordinary source. The matcher holds its own view, so
  // keyword can still be tested after take has changed rest_.
  take(hash.end());
  return keyword.ends_line() ? std::nullopt : maybe_token('#');
}

glsl_lexer::maybe_token glsl_lexer::scan_pragma(size_t operand) {
  const directive_matcher start(rest_, operand);
  const struct {
    directive_matcher name;
    const char* argument;
    int token;
  } forms[] = {{start.word("debug"), "on", TOKEN_PRAGMA_DEBUG_ON},
               {start.word("debug"), "off", TOKEN_PRAGMA_DEBUG_OFF},
               {start.word("optimize"), "on", TOKEN_PRAGMA_OPTIMIZE_ON},
               {start.word("optimize"), "off", TOKEN_PRAGMA_OPTIMIZE_OFF},
               {start.word("warning"), "on", TOKEN_PRAGMA_WARNING_ON},
               {start.word("warning"), "off", TOKEN_PRAGMA_WARNING_OFF},
               {start.word("STDGL").gap().word("invariant"), "all", TOKEN_PRAGMA_INVARIANT_ALL}};
  for (const auto& form : forms) {
    if (const directive_matcher match = form.name.blanks().word("(").blanks().word(form.argument).blanks().word(")")) {
      take(match.end());
      in_directive_ = true;
      return form.token;
    }
  }
  take(std::min(rest_.find('\n'), rest_.size()));
  return {};
}

// Accepts a line number alone, or followed by a source number or a quoted path, and each form must
// reach a newline. On false nothing has been taken, so scan_directive can still treat the # as a
// token.
bool glsl_lexer::scan_line_directive(size_t operands) {
  const directive_matcher first(rest_, operands);
  const directive_matcher second = first.number().gap();
  const directive_matcher source = second.number(), path = second.path();
  if (!first.number().ends_line() && !source.ends_line() && !path.ends_line()) return false;

  take(rest_.find('\n'));
  if (source) {
    location_.source = integer_digits_value(second.rest());
    // Messages prefer a path to a source number, so an older path has to go.
    location_.path = nullptr;
  } else if (path) {
    if (!state_.ARB_shading_language_include_enable)
      glsl_error(location_, state_, "ARB_shading_language_include required to use #line <line> \"<path>\"");
    // Drops both quotes: for `"a.h"` the ends differ by 5, which leaves 3 characters from offset
    // 1.
    location_.path = copy(second.rest().substr(1, path.end() - second.end() - 2));
  }
  // Before GLSL 3.30 the number is that of the directive's own line.
  line_ = integer_digits_value(first.rest()) - state_.is_version(330, 100);
  return true;
}

// The order of the tests decides the token. A name after a dot is a field whatever else it means,
// and a declared name comes before the symbol table, so a variable that shares a type's name hides
// that type. A name found nowhere is new.
int glsl_lexer::classify_identifier(std::string_view name, glsl_parser_value& value) {
  value.name = copy(name);
  if (state_.is_es && name.size() > max_es_identifier_length)
    glsl_error(location_, state_, "Identifier `%s' exceeds 1024 characters", value.name);
  if (std::exchange(next_is_field_name_, false)) return TOKEN_FIELD_SELECTION;
  if (const glsl_name_kind* kind = names.find(name))
    return *kind == glsl_name_kind::type ? TOKEN_TYPE_IDENTIFIER : TOKEN_IDENTIFIER;
  return state_.symbols.get_type(name) ? TOKEN_TYPE_IDENTIFIER : TOKEN_NEW_IDENTIFIER;
}

int glsl_lexer::scan_word(glsl_parser_value& value) {
  const std::string_view text = take(skip_while(rest_, 1, is_glsl_name_char));
  const glsl_word word = glsl_classify_word(text, state_);
  if (word.kind == glsl_word::name) return classify_identifier(text, value);
  if (word.kind == glsl_word::reserved) {
    glsl_error(location_, state_, "illegal use of reserved word `%s'", copy(text));
    return TOKEN_ERROR_TOK;
  }
  // The value is a union, so only the member that belongs to the token is set.
  if (word.token == TOKEN_BOOLCONSTANT)
    value.integer = text == "true";
  else
    value.type = word.type;
  return word.token;
}

int glsl_lexer::scan_operator() {
  static constexpr std::pair<std::string_view, int> operators[] = {
      {"<<=", TOKEN_LEFT_ASSIGN}, {">>=", TOKEN_RIGHT_ASSIGN}, {"++", TOKEN_INC_OP},     {"--", TOKEN_DEC_OP},
      {"<=", TOKEN_LE_OP},        {">=", TOKEN_GE_OP},         {"==", TOKEN_EQ_OP},      {"!=", TOKEN_NE_OP},
      {"&&", TOKEN_AND_OP},       {"||", TOKEN_OR_OP},         {"^^", TOKEN_XOR_OP},     {"<<", TOKEN_LEFT_OP},
      {">>", TOKEN_RIGHT_OP},     {"*=", TOKEN_MUL_ASSIGN},    {"/=", TOKEN_DIV_ASSIGN}, {"+=", TOKEN_ADD_ASSIGN},
      {"%=", TOKEN_MOD_ASSIGN},   {"&=", TOKEN_AND_ASSIGN},    {"^=", TOKEN_XOR_ASSIGN}, {"|=", TOKEN_OR_ASSIGN},
      {"-=", TOKEN_SUB_ASSIGN}};
  const char first = rest_[0];
  // Each operator in the table has '=' or a repeat of its first character in second place, so
  // other characters skip the search. The three-character operators stand first; otherwise `<<=`
  // would match as `<<`.
  if (peek(1) == '=' || peek(1) == first) {
    for (const auto& [text, token] : operators) {
      if (!rest_.starts_with(text)) continue;
      take(text.size());
      return token;
    }
  }
  take(1);
  if (first == '.') {
    // Stays set until classify_identifier reads and clears it, so blanks may stand between the dot
    // and the field name.
    next_is_field_name_ = true;
    return TOKEN_DOT_TOK;
  }
  // A byte that the grammar does not know is a syntax error.
  return static_cast<unsigned char>(first);
}

int glsl_lexer::scan_float(size_t length, glsl_parser_value& value) {
  const std::string_view suffix = rest_.substr(length, 2);
  const bool is_half = suffix == "hf" || suffix == "HF";
  if (is_half || suffix == "lf" || suffix == "LF") {
    // The conversion gets a bare pointer and stops at the suffix letter: `1.5lf` takes five
    // characters and yields 1.5.
    value.real = strtod_c_locale(take(length + 2).data());
    if (is_half) return state_.AMD_gpu_shader_half_float_enable ? TOKEN_FLOAT16CONSTANT : TOKEN_ERROR_TOK;
    return state_.has_double() ? TOKEN_DOUBLECONSTANT : TOKEN_ERROR_TOK;
  }
  const bool has_suffix = suffix.starts_with('f') || suffix.starts_with('F');
  value.real = strtof_c_locale(take(length + has_suffix).data());
  if (has_suffix && !state_.is_version(120, 300))
    glsl_warning(location_, state_, "Float suffixes are invalid in GLSL 1.10");
  return TOKEN_FLOATCONSTANT;
}

int glsl_lexer::scan_integer(glsl_parser_value& value) {
  const size_t digits = integer_digits_length(rest_);
  const bool is_unsigned = peek(digits) == 'u' || peek(digits) == 'U';
  // After `u` the long suffix must have the same case: `ul` and `UL` are taken whole, but `uL`
  // leaves the `L` behind.
  const bool is_long =
      is_unsigned ? peek(digits + 1) == (peek(digits) == 'u' ? 'l' : 'L') : peek(digits) == 'l' || peek(digits) == 'L';
  const std::string_view text = take(digits + is_unsigned + is_long);
  const uint64_t number = value.integer = integer_digits_value(text);

  // The magnitude of the most negative value is allowed, since its sign is a separate token.
  const bool is_signed_decimal = !is_unsigned && text[0] != '0';
  // Both messages leave the token in place. A literal too large for 32 bits gets only this one.
  // Octal and hexadecimal literals are spared the sign warning below, so `0xFFFFFFFF` passes
  // silently.
  if (!is_long && number > UINT32_MAX) {
    const auto report = state_.is_version(130, 300) ? glsl_error : glsl_warning;
    report(location_, state_, "literal value `%s' out of range", copy(text));
  } else if (is_signed_decimal && number > uint64_t{1} << (is_long ? 63 : 31)) {
    // 2147483648 passes without a warning, while 2147483649 is reported as -2147483647.
    const long long wrapped = is_long ? int64_t(number) : int32_t(number);
    glsl_warning(location_, state_, "signed literal value `%s' is interpreted as %lld", copy(text), wrapped);
  }
  if (is_long) return is_unsigned ? TOKEN_UINT64CONSTANT : TOKEN_INT64CONSTANT;
  return is_unsigned ? TOKEN_UINTCONSTANT : TOKEN_INTCONSTANT;
}

}  // namespace brelind
