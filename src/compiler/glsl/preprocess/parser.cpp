/*
 * Carries out the directives and text lines that the grammar recognises in one text. The grammar
 * pulls tokens through next_token() and gathers them in the parser; the actions then take them,
 * expand them where needed and write to the result that all parsers of a run share. conditionals_
 * is a stack whose top tells whether the current section is taken. include() runs a nested parser
 * on another text, with the macros copied in before and back out afterwards.
 */
#include "compiler/glsl/preprocess/parser.h"

#include <algorithm>

#include "compiler/glsl/preprocess/characters.h"
#include "compiler/glsl/preprocess/grammar.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// Bounds the recursion of include(), so a text that includes itself ends in an error. The
// outermost parser has depth 0, and the one at depth 64 may include nothing more.
constexpr unsigned max_include_depth = 64;

std::string_view prepare_source(pp_run& run, std::string_view source) {
  // The text is a C string: a length that counts its terminating zero, or more, must not make the rest visible.
  source = source.substr(0, source.find('\0'));
  // Without a backslash there is nothing to join, and the caller's text is scanned without a copy.
  if (run.options.disable_line_continuations || source.find('\\') == source.npos) return source;
  return run.keep(pp_remove_line_continuations(source));
}

// Whether two tokens written without a blank would be read back as one, such as vec4 and pos as vec4pos, or - and -1
// as --1. The scanner cuts text at the longest match, so only an expansion can make such neighbours: separating them
// never changes what the shader wrote, while "a<<=b" and "a+=b" keep their operators.
bool would_merge(const pp_token& first, const pp_token& second) {
  if (first.text.empty() || second.text.empty()) return false;
  const char last = first.text.back(), next = second.text.front();
  if (is_glsl_name_char(last) && is_glsl_name_char(next)) return true;
  return first.text.size() == 1 && pp_two_character_operator(last, next);
}

}  // namespace

pp_result glsl_preprocess(std::string_view source, const pp_options& options, pp_extension_callback extension_macros) {
  // Declared outside the try block so that the text and log gathered before a limit was hit are
  // still returned.
  pp_run run(options, extension_macros);
  run.result.text.reserve(source.size());
  try {
    pp_parser parser(run, source);
    parser.parse();
    parser.finish();
  } catch (const pp_limit_exceeded& limit) {
    run.error(limit.location, "%s", limit.message);
  }
  return std::move(run.result);
}

pp_parser::pp_parser(pp_run& shared_run, std::string_view source, unsigned include_depth)
    : run(shared_run), scanner(*this, run, prepare_source(run, source)), macros_(run), include_depth_(include_depth) {}

void pp_parser::parse() { pp_yyparse(*this); }

void pp_parser::finish() {
  if (!conditionals_.empty()) run.error(conditionals_.back().location, "Unterminated #if\n");
}

pp_token pp_parser::next_token() {
  if (!replay_.empty()) {
    pp_token token = replay_.back();
    replay_.pop_back();
    // Expanded tokens can come from a macro defined elsewhere; errors should point at the line
    // being read, so they take the location of the last scanned token.
    token.location = last_location_;
    return token;
  }
  pp_token token = scanner.next();
  last_location_ = token.location;
  join_macro_call_lines(token);
  return token;
}

// From the name of a function-like macro to the end of its call, newlines are blanks.
void pp_parser::join_macro_call_lines(pp_token& token) {
  // In f (a,\n b) the blank after f returns with no parenthesis open, the newline becomes a blank
  // at depth 1, and the closing parenthesis brings the count to 0 and ends the call. If something
  // other than a parenthesis follows f, the code falls through, because that token may itself be
  // the name of a function-like macro.
  if (in_macro_call_) {
    if (token.type == PP_NEWLINE) token = {.type = PP_SPACE, .location = token.location, .text = " "};
    if (token.type == '(') ++open_parentheses_;
    if (token.type == ')') --open_parentheses_;
    if (token.type == PP_SPACE || open_parentheses_ > 0) return;
    in_macro_call_ = false;
  }
  if (token.type == PP_NEWLINE || token.type == PP_HASH_TOKEN) {
    // Names in a directive never start a joined call, since the newline has to end the directive.
    in_directive_line_ = token.type == PP_HASH_TOKEN;
  } else if (token.type == PP_IDENTIFIER && !in_directive_line_) {
    const pp_macro* macro = macros_.find(token.text);
    in_macro_call_ = macro && macro->is_function;
    open_parentheses_ = 0;
  }
}

// Sends the gathered operand through the grammar a second time. The list is read from the back, so
// it is reversed and the marker goes on last: with A defined as 1, #if A == 2 is read again as
// marker, 1, ==, 2, newline.
void pp_parser::expand_and_replay(int marker, pp_expansion_mode mode) {
  replay_ = macros_.expand(take_tokens(), mode);
  std::erase_if(replay_, [](const pp_token& token) { return token.type == PP_SPACE; });
  replay_.push_back({.type = PP_NEWLINE});
  std::ranges::reverse(replay_);
  replay_.push_back({.type = marker});
}

void pp_parser::text_line() {
  pp_token_list line = macros_.expand(take_tokens(), pp_expansion_mode::plain);
  pp_trim(line);
  for (size_t i = 0; i < line.size(); ++i) {
    if (i && would_merge(line[i - 1], line[i])) write(" ");
    write(line[i].text);
  }
  write("\n");
  // The next line reuses the storage.
  tokens_ = std::move(line);
  tokens_.clear();
}

void pp_parser::define(const pp_token& name, bool is_function) {
  macros_.define({name.text, is_function, std::exchange(parameters_, {}), take_tokens()}, name.location);
}

void pp_parser::undefine(const pp_location& at, std::string_view name) {
  if (name.starts_with("GL_")) {
    run.error(at, "Built-in (pre-defined) names beginning with GL_ cannot be undefined.");
  } else if (name.find("__") != name.npos) {
    const bool predefined = name == "__LINE__" || name == "__FILE__" || name == "__VERSION__";
    // version_ is set whenever is_es_ is, so it can be read here. In ES 310, __LINE__ is an error
    // and a__b only a warning; in ES 300 both are errors.
    if (is_es_ && *version_ >= 300 && predefined)
      run.error(at, "Built-in (pre-defined) names cannot be undefined.");
    else if (is_es_ && *version_ <= 300)
      run.error(at, " names containing consecutive underscores are reserved.");
    else
      run.warning(at, " names containing consecutive underscores are reserved.");
  }
  macros_.undefine(name);
}

void pp_parser::include(const pp_location& at, std::string_view directive) {
  if (include_depth_ == max_include_depth) throw pp_limit_exceeded{at, "#include nested too deeply"};
  const auto not_found = [&] { run.error(at, "%s not found", std::string(directive).c_str()); };
  shader_include_source* includes = run.options.includes;
  if (!includes) return not_found();
  // A successful lookup moves the cursor for the includes inside the included text; the includer
  // needs its own position back on every way out.
  const scope_exit restore_cursor(
      [includes, cursor = includes->include_cursor()] { includes->set_include_cursor(cursor); });
  const size_t opener = directive.find_first_of("\"<");
  if (directive[opener] == '<') includes->set_include_cursor(0);
  // Cuts out what lies between the delimiters, so the directive must contain an opening one and
  // end with the closing one. For "a.h" the opener is at 0 and the size is 5, which leaves 3
  // characters.
  std::optional<std::string> text =
      includes->lookup_include(directive.substr(opener + 1, directive.size() - opener - 2));
  if (!text) return not_found();

  run.spend(text->size(), at);
  // The run keeps the text because macros defined in it hold views of it and outlive this parser.
  pp_parser included(run, run.keep(std::move(*text)), include_depth_ + 1);
  // With a version already set, the included text does not predefine the built-in macros again.
  included.version_ = version_;
  included.macros_.copy_from(macros_, at);
  write("#include\n");
  included.parse();
  macros_.copy_from(included.macros_, at);
}

void pp_parser::illegal_directive(const pp_location& at) {
  tokens_.clear();
  run.error(at, "Illegal non-directive after #");
}

void pp_parser::version(const pp_location& at, const pp_token& number, std::string_view profile) {
  int64_t value = pp_integer_value(number).value;
  // A lone 0 passes this test, while 0100 is reported and counts as version 0.
  if (number.text.size() > 1 && number.text[0] == '0') {
    run.error(number.location, "invalid #version \"%s\" (not a decimal constant)", std::string(number.text).c_str());
    value = 0;
  }
  if (version_) return run.error(at, "#version must appear on the first line");
  handle_version(value, profile);
  write("#version " + std::to_string(value) + (profile.empty() ? "" : " "));
  write(profile);
}

void pp_parser::handle_version(int64_t version, std::string_view profile) {
  version_ = version;
  is_es_ = version == 100 || profile == "es";
  const auto predefine = [this](std::string_view name) { macros_.add_builtin_define(name, 1); };

  macros_.add_builtin_define("__VERSION__", version);
  // Version 150 without a profile counts as core, and desktop versions below that get no profile
  // macro.
  if (is_es_)
    predefine("GL_ES");
  else if (version >= 150)
    predefine(profile == "compatibility" ? "GL_compatibility_profile" : "GL_core_profile");
  if (is_es_ || version >= 130) predefine("GL_FRAGMENT_PRECISION_HIGH");

  for (const std::string_view name : run.extension_macros(version, is_es_)) predefine(name);
  if (run.options.has_integer_functions)
    for (const char* name : {"__have_builtin_builtin_udiv64", "__have_builtin_builtin_umod64",
                             "__have_builtin_builtin_idiv64", "__have_builtin_builtin_imod64"})
      predefine(name);
}

void pp_parser::line_operands() { expand_and_replay(PP_LINE_EXPANDED, pp_expansion_mode::plain); }

void pp_parser::line(int64_t number, std::optional<int64_t> source, std::string_view path) {
  scanner.set_line(number);
  write("#line " + std::to_string(number));
  if (source) {
    scanner.set_source(*source);
    write(" " + std::to_string(*source));
  }
  if (!path.empty()) write(std::string(" ").append(path));
  write("\n");
}

void pp_parser::push_conditional(const pp_location& at, bool condition) {
  // Inside a false section even a true condition gives to_endif, so none of the branches, #else
  // included, can be taken.
  const section state = in_false_section() ? section::to_endif : condition ? section::taken : section::seeking;
  conditionals_.push_back({state, at});
}

pp_parser::conditional* pp_parser::innermost_conditional(const pp_location& at, const char* directive) {
  if (!conditionals_.empty()) return &conditionals_.back();
  run.error(at, "#%s without #if\n", directive);
  return nullptr;
}

bool pp_parser::is_true(const pp_location& at, const pp_expression_value& condition) {
  if (is_es_ && !condition.undefined_macro.empty())
    run.error(at, "undefined macro %s in expression (illegal in GLES)", std::string(condition.undefined_macro).c_str());
  return condition.value != 0;
}

void pp_parser::if_operand(const pp_location& at) {
  // An operand in a false section is dropped without being expanded, so it cannot cause errors. An
  // empty one elsewhere is reported and counts as false, which still lets a later #elif or #else
  // be taken. Otherwise the conditional is pushed only by if_value(), after the replay.
  if (!in_false_section()) {
    if (!tokens_.empty()) return expand_and_replay(PP_IF_EXPANDED, pp_expansion_mode::conditional);
    run.error(at, "#if with no expression");
  }
  tokens_.clear();
  push_conditional(at, false);
}

void pp_parser::if_value(const pp_location& at, const pp_expression_value& condition) {
  push_conditional(at, is_true(at, condition));
}

void pp_parser::ifdef(const pp_location& at, std::string_view name, bool wanted) {
  if (const pp_token_list extra = take_tokens(); !extra.empty()) {
    if (run.options.allow_extra_tokens)
      run.warning(extra[0].location, "extra tokens at end of directive");
    else
      run.error(extra[0].location, "extra tokens at end of directive");
  }
  push_conditional(at, macros_.is_defined(name) == wanted);
}

void pp_parser::elif_operand(const pp_location& at) {
  const bool has_operand = !tokens_.empty();
  conditional* open = innermost_conditional(at, "elif");
  // Only a conditional still seeking evaluates its operand. #else never leaves the state at
  // seeking, so an #elif after it always gets past this test to the check of has_else.
  if (open && open->state == section::seeking) {
    if (has_operand)
      expand_and_replay(PP_ELIF_EXPANDED, pp_expansion_mode::conditional);
    else
      run.error(at, "#elif with no expression");
    return;
  }
  tokens_.clear();
  if (open && open->has_else) return run.error(at, "#elif after #else");
  if (open) open->state = section::to_endif;
  if (!has_operand) run.warning(at, "ignoring illegal #elif without expression");
}

void pp_parser::elif_value(const pp_location& at, const pp_expression_value& condition) {
  // elif_operand() replays an operand only for an open conditional, so the stack is not empty. A
  // false condition leaves the state at seeking.
  if (is_true(at, condition)) conditionals_.back().state = section::taken;
}

void pp_parser::else_directive(const pp_location& at) {
  conditional* open = innermost_conditional(at, "else");
  if (!open) return;
  if (open->has_else) return run.error(at, "multiple #else");
  // The first #else is taken only if no branch was; after it the state can no longer be seeking.
  open->state = open->state == section::seeking ? section::taken : section::to_endif;
  open->has_else = true;
}

void pp_parser::endif(const pp_location& at) {
  if (innermost_conditional(at, "endif")) conditionals_.pop_back();
}

}  // namespace brelind
