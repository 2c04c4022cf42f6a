/*
 * Turns a text into preprocessing tokens, one for each call of next(), which the grammar pulls.
 * The unread text is rest_; take() cuts from its front and records where the cut began in
 * location_, so a token is built after its text is taken. scan() deals with line ends, comments
 * and blanks, then lets mode_ choose the method for what follows; an empty result means that text
 * was dropped and next() tries again. Tokens leave through structural(), or through ordinary(),
 * which drops them in a false section. Parser and scanner steer each other: next() asks the parser
 * whether the section is false, and the parser can switch blanks and skipping.
 */
#include "compiler/glsl/preprocess/scanner.h"

#include "compiler/glsl/preprocess/characters.h"
#include "compiler/glsl/preprocess/grammar.h"
#include "compiler/glsl/preprocess/parser.h"

namespace brelind {
namespace {

// False for the '\0' that peek() gives past the end, because the sets passed here do not contain
// it.
constexpr bool is_one_of(char c, std::string_view set) { return set.find(c) != set.npos; }
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
constexpr bool is_inside_line(char c) { return !is_glsl_line_end(c); }
// These characters become tokens whose type is the character itself. '#' is absent because
// scan_text() handles it first; '?' and ':' are absent and end up in PP_OTHER.
constexpr bool is_punctuator(char c) { return is_one_of(c, "(),;.=*+-/[]{}<>!%&^|~"); }

// Both angle brackets and the double quote are left out, so a run of path characters stops at the
// closing delimiter.
constexpr bool is_path_char(char c) {
  return is_glsl_name_char(c) || is_one_of(c, " :?") || (is_punctuator(c) && c != '<' && c != '>');
}

constexpr bool is_other_char(char c) {
  return !is_glsl_name_char(c) && !is_blank(c) && !is_glsl_line_end(c) && c != '#' && !is_punctuator(c);
}

// The length of a delimited path at the start of `text`, or 0.
size_t path_length(std::string_view text, std::string_view openers, std::string_view closers) {
  if (text.empty() || !is_one_of(text[0], openers)) return 0;
  // For "a.h" in quotes the run ends at index 4, the closing quote, and the result is 5. An empty
  // path ends at index 1 and gives 0, as does one that meets the end of the text or a tab.
  const size_t end = skip_while(text, 1, is_path_char);
  return end > 1 && end < text.size() && is_one_of(text[end], closers) ? end + 1 : 0;
}

// The length of `keyword` and the blanks that must follow it, or 0.
size_t keyword_and_gap(std::string_view text, std::string_view keyword) {
  if (!text.starts_with(keyword)) return 0;
  const size_t end = skip_while(text, keyword.size(), is_blank);
  return end > keyword.size() ? end : 0;
}

}  // namespace

int pp_two_character_operator(char first, char second) {
  switch (first) {
    case '<': return second == '<' ? PP_LEFT_SHIFT : second == '=' ? PP_LESS_OR_EQUAL : 0;
    case '>': return second == '>' ? PP_RIGHT_SHIFT : second == '=' ? PP_GREATER_OR_EQUAL : 0;
    case '=': return second == '=' ? PP_EQUAL : 0;
    case '!': return second == '=' ? PP_NOT_EQUAL : 0;
    case '&': return second == '&' ? PP_AND : 0;
    case '|': return second == '|' ? PP_OR : 0;
    case '+': return second == '+' ? PP_PLUS_PLUS : 0;
    case '-': return second == '-' ? PP_MINUS_MINUS : 0;
    default: return 0;
  }
}

std::string pp_remove_line_continuations(std::string_view source) {
  std::string joined;
  joined.reserve(source.size());
  unsigned removed = 0;
  while (!source.empty()) {
    // With no backslash or line end left, find_first_of gives npos, and the minimum makes the rest
    // of the text one plain piece.
    const size_t plain = std::min(source.find_first_of("\\\r\n"), source.size());
    joined += source.substr(0, plain);
    source.remove_prefix(plain);
    if (const size_t ending = line_ending_length(source)) {
      for (unsigned i = 0; i <= removed; ++i) joined += source.substr(0, ending);
      removed = 0;
      source.remove_prefix(ending);
    } else if (!source.empty()) {
      // A backslash counts as a continuation only when a line end follows directly; otherwise it
      // is copied. At the very end of the text substr(1) is empty, so that backslash is copied
      // too.
      const size_t continued = line_ending_length(source.substr(1));
      if (continued)
        ++removed;
      else
        joined += '\\';
      source.remove_prefix(1 + continued);
    }
  }
  return joined;
}

// Consumes `length` characters, which must not exceed what is left. column_ counts the characters
// already consumed on the line, so the recorded column starts at 1. The view returned points into
// the scanned text, not into a copy.
std::string_view pp_scanner::take(size_t length) {
  location_.line = line_;
  location_.column = column_ + 1;
  column_ += length;
  const std::string_view taken = rest_.substr(0, length);
  rest_.remove_prefix(length);
  return taken;
}

void pp_scanner::take_line_ending() {
  // The ending is taken before line_ goes up, so a NEWLINE token is located on the line that it
  // ends.
  take(line_ending_length(rest_));
  ++line_;
  column_ = 0;
}

// A token that is delivered inside false sections too.
pp_token pp_scanner::structural(int type, std::string_view text) {
  // The two flags differ after blanks: space() clears last_was_newline_ but leaves at_line_start_
  // set, so an indented '#' still starts a directive.
  at_line_start_ = last_was_newline_ = type == PP_NEWLINE;
  last_was_space_ = false;
  return {.type = type, .location = location_, .text = text};
}

pp_scanner::maybe_token pp_scanner::ordinary(int type, std::string_view text) {
  if (skipping_) return {};
  // The first delivered token that does not belong to a #version line settles the implicit
  // version. That is why scan_directive() sets in_version_directive_ before it calls this method.
  if (!in_version_directive_) parser_.resolve_implicit_version();
  return structural(type, text);
}

pp_scanner::maybe_token pp_scanner::space() {
  if (!emit_spaces_ || skipping_ || last_was_space_) return {};
  last_was_newline_ = false;
  last_was_space_ = true;
  return pp_token{.type = PP_SPACE, .location = location_, .text = " "};
}

pp_token pp_scanner::newline() {
  // A '#' alone on its line is a directive too: the blanks that begin the next line give no SPACE.
  emit_spaces_ = mode_ != mode::directive && mode_ != mode::skipped_directive;
  take_line_ending();
  // Line ends inside block comments come out after the line. If comments swallowed two, this
  // NEWLINE is followed by two more from next(), so the output has as many lines as the text.
  mode_ = pending_newlines_ ? mode::pending_newlines : mode::text;
  in_conditional_directive_ = in_version_directive_ = false;
  return structural(PP_NEWLINE);
}

// The grammar wants every line to end with a newline, the last one too.
pp_token pp_scanner::end_of_text() {
  in_conditional_directive_ = in_version_directive_ = false;
  // An unfinished last line gets its NEWLINE here, which sets last_was_newline_, and the following
  // call returns 0. An empty text returns 0 at once because the flag starts out true.
  return structural(last_was_newline_ ? 0 : PP_NEWLINE);
}

void pp_scanner::skip_block_comment() {
  take(2);
  while (!rest_.starts_with("*/")) {
    if (rest_.empty()) return run_.error(location_, "Unterminated comment");
    if (is_glsl_line_end(rest_[0])) {
      take_line_ending();
      ++pending_newlines_;
    } else {
      take(skip_while(rest_, 1, [](char c) { return c != '*' && is_inside_line(c); }));
    }
  }
  take(2);
}

pp_token pp_scanner::next() {
  // This mode is entered only with a count above zero, so the decrement cannot wrap around.
  if (mode_ == mode::pending_newlines) {
    if (--pending_newlines_ == 0) mode_ = mode::text;
    return structural(PP_NEWLINE);
  }
  // Worked out anew for each token because the parser may enter or leave a section between calls.
  // The operand of an #elif must reach the grammar although the section before it is false.
  skipping_ = parser_.in_false_section() && !in_conditional_directive_;
  while (!rest_.empty())
    if (const maybe_token token = scan()) return *token;
  return end_of_text();
}

pp_scanner::maybe_token pp_scanner::scan() {
  // Checked before mode_ is looked at, so whatever a directive left unfinished ends with its line.
  if (is_glsl_line_end(rest_[0])) return newline();
  // Comments are recognized before operators, since '/' and '*' are punctuators too. The line end
  // stays unread and gives its own NEWLINE.
  if (rest_.starts_with("//")) {
    take(skip_while(rest_, 2, is_inside_line));
    return {};
  }
  if (is_blank(rest_[0]) || rest_.starts_with("/*")) {
    if (is_blank(rest_[0]))
      take(skip_while(rest_, 1, is_blank));
    else
      skip_block_comment();
    // Blanks between '#' and the keyword, or between "define" and the name, give no SPACE because
    // mode_ is not text there.
    return mode_ == mode::text ? space() : std::nullopt;
  }
  switch (mode_) {
    case mode::directive: return scan_directive();
    case mode::define_name: return scan_define_name();
    // One character at a time, so that a block comment on the skipped line is still seen by scan()
    // and its line ends are counted.
    case mode::skipped_directive: take(1); return {};
    default: return scan_text();
  }
}

pp_scanner::maybe_token pp_scanner::scan_text() {
  const char first = rest_[0];
  if (is_glsl_name_start(first)) {
    const std::string_view name = take(skip_while(rest_, 1, is_glsl_name_char));
    return ordinary(name == "defined" ? PP_DEFINED : PP_IDENTIFIER, name);
  }
  // Tested before the punctuators, or ".5" would split into '.' and 5.
  if (is_glsl_digit(first) || (first == '.' && is_glsl_digit(peek(1)))) return scan_number();
  // Has to come before the test for a single '#', which would otherwise read "##" as two hash
  // tokens.
  if (rest_.starts_with("##")) {
    const std::string_view text = take(2);
    if (!skipping_ && parser_.is_es()) run_.error(location_, "Token pasting (##) is illegal in GLES");
    return ordinary(PP_PASTE, text);
  }
  if (first == '#') {
    take(1);
    // In a false section a '#' matters only at the start of a line, where it may begin the #else
    // or #endif that ends the section. It goes out as structural for the same reason.
    if (skipping_ && !at_line_start_) return {};
    if (at_line_start_) mode_ = mode::directive;
    return structural(PP_HASH_TOKEN);
  }
  // Pairs come first, so "<=" is one token. A pair without a code of its own, such as "+=", comes
  // out as two punctuators.
  if (const int type = pp_two_character_operator(first, peek(1))) return ordinary(type, take(2));
  if (is_punctuator(first)) return ordinary(first, take(1));

  // The longer match wins, and a tie goes to PP_OTHER. A quoted a.h has a run of 1 against a path
  // of 5, so it is a PP_PATH; a quoted '?' has 3 for both and becomes PP_OTHER.
  const size_t other = skip_while(rest_, 1, is_other_char);
  const size_t path = path_length(rest_, "\"", "\"");
  return path > other ? ordinary(PP_PATH, take(path)) : ordinary(PP_OTHER, take(other));
}

// Anything that looks like a number is one token, but only whole integers can appear in an #if.
pp_scanner::maybe_token pp_scanner::scan_number() {
  // Letters, digits, underscores and dots extend the token, and so does a sign right after an
  // exponent letter: "1e+5" is one token, while "1+5" is three.
  size_t length = 1;
  while (is_glsl_name_char(peek(length)) || peek(length) == '.' ||
         (is_one_of(peek(length), "+-") && is_one_of(rest_[length - 1], "eEpP")))
    ++length;
  size_t integer = integer_digits_length(rest_);
  if (is_one_of(peek(integer), "uU")) ++integer;
  // The integer part must cover the whole token: "10u" qualifies, while "1.5" has 1 against a
  // length of 3 and becomes PP_OTHER.
  const int type = integer == length ? PP_INTEGER_STRING : PP_OTHER;
  return ordinary(type, take(length));
}

pp_scanner::maybe_token pp_scanner::scan_conditional_keyword() {
  // The separator check keeps "iffy" from being read as "if". Where has_operand is set, the rest
  // of the line is delivered even in a false section.
  static constexpr struct {
    std::string_view word;
    int type;
    bool needs_separator;
    bool has_operand;
  } keywords[] = {{"ifdef", PP_IFDEF, false, true}, {"ifndef", PP_IFNDEF, false, true},
                  {"if", PP_IF, true, true},        {"elif", PP_ELIF, true, true},
                  {"else", PP_ELSE, false, false},  {"endif", PP_ENDIF, false, false}};
  for (const auto& keyword : keywords) {
    if (!rest_.starts_with(keyword.word)) continue;
    if (keyword.needs_separator && is_glsl_name_char(peek(keyword.word.size()))) continue;
    take(keyword.word.size());
    emit_spaces_ = false;
    in_conditional_directive_ = keyword.has_operand;
    // structural() does not settle the implicit version as ordinary() does, so it is done here, in
    // false sections too.
    parser_.resolve_implicit_version();
    return structural(keyword.type);
  }
  // Nothing has been consumed at this point, so scan_directive() can go on to test the same text
  // for other keywords.
  return {};
}

// #pragma and #extension reach the GLSL lexer as written, but that lexer knows no block comments.
pp_scanner::maybe_token pp_scanner::scan_directive_text() {
  // Noted beforehand because each take() below moves location_, and a comment may even move it to
  // another line. The token has to carry the place where the directive began.
  const pp_location start{location_.source, line_, column_ + 1};
  std::string text;
  while (!rest_.empty() && is_inside_line(rest_[0]) && !rest_.starts_with("//")) {
    if (rest_.starts_with("/*")) {
      skip_block_comment();
      text += ' ';
    } else {
      text += take(1);
    }
  }
  location_ = start;
  constexpr std::string_view pragma = "pragma";
  if (text.starts_with(pragma) && skip_while(text, pragma.size(), is_blank) == text.size()) {
    emit_spaces_ = false;
    return {};
  }
  // The text was assembled in a local string and tokens hold only views, so the run has to take
  // ownership of it.
  return ordinary(PP_PRAGMA, run_.keep(std::move(text)));
}

pp_scanner::maybe_token pp_scanner::scan_directive() {
  // Reset first: unless a branch below picks another mode, the rest of the line is scanned as
  // plain text.
  mode_ = mode::text;
  // Conditionals are tried before the check of skipping_, because nested ones must be seen in a
  // false section to keep the nesting right.
  if (const maybe_token keyword = scan_conditional_keyword()) return keyword;
  // Takes the message up to the line end unexamined, so comment openers in it are plain text.
  if (rest_.starts_with("error")) return ordinary(PP_ERROR_TOKEN, take(skip_while(rest_, 0, is_inside_line)));
  if (skipping_) {
    mode_ = mode::skipped_directive;
    return {};
  }
  if (rest_.starts_with("pragma") || rest_.starts_with("extension")) return scan_directive_text();
  if (const size_t length = keyword_and_gap(rest_, "line")) return ordinary(PP_LINE, take(length));
  if (const size_t length = keyword_and_gap(rest_, "version")) {
    in_version_directive_ = true;
    emit_spaces_ = false;
    return ordinary(PP_VERSION_TOKEN, take(length));
  }
  if (const size_t length = keyword_and_gap(rest_, "include")) {
    // Keyword, gap and path become one token. Without a well-formed path the text falls through to
    // PP_GARBAGE.
    if (const size_t path = path_length(rest_.substr(length), "\"<", "\">")) {
      emit_spaces_ = false;
      return ordinary(PP_INCLUDE, take(length + path));
    }
  }
  if (constexpr std::string_view define = "define"; rest_.starts_with(define)) {
    mode_ = mode::define_name;
    emit_spaces_ = false;
    return ordinary(PP_DEFINE_TOKEN, take(define.size()));
  }
  if (constexpr std::string_view undef = "undef"; rest_.starts_with(undef)) {
    emit_spaces_ = false;
    return ordinary(PP_UNDEF, take(undef.size()));
  }
  // Takes a single character; what follows on the line is scanned as ordinary text.
  return ordinary(PP_GARBAGE, take(1));
}

pp_scanner::maybe_token pp_scanner::scan_define_name() {
  mode_ = mode::text;
  if (is_glsl_name_start(rest_[0])) {
    const std::string_view name = take(skip_while(rest_, 1, is_glsl_name_char));
    // The parenthesis must touch the name: "F(x)" defines a function-like macro, "F (x)" an
    // object-like one whose body starts with '('.
    return ordinary(rest_.starts_with('(') ? PP_FUNC_IDENTIFIER : PP_OBJ_IDENTIFIER, name);
  }
  const std::string_view text = take(skip_while(rest_, 1, [](char c) { return !is_blank(c) && is_inside_line(c); }));
  // The copy supplies the terminating null that %s needs and a string_view lacks.
  run_.error(location_, "#define followed by a non-identifier: %s", std::string(text).c_str());
  return ordinary(PP_INTEGER_STRING, text);
}

}  // namespace brelind
