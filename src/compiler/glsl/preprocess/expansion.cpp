/*
 * Expands the macros in a token list and, in conditional mode, turns `defined` into 0 or 1.
 * pp_macro_table::expand builds a macro_expander whose expand() takes tokens off a reversed list;
 * replace() works out what a macro name becomes, and the result is pushed back onto that list to
 * be scanned again. Arguments go through a recursive expand() before they are substituted, then ##
 * is applied, then `defined`. The nested scans share active_, which stops a macro from expanding
 * inside its own expansion, and nesting_, which bounds the recursion.
 */
#include <algorithm>

#include "compiler/glsl/preprocess/characters.h"
#include "compiler/glsl/preprocess/grammar.h"
#include "compiler/glsl/preprocess/macros.h"
#include "compiler/glsl/preprocess/scanner.h"

namespace brelind {
namespace {

// Each level of macro calls inside macro arguments is a level of recursion here.
constexpr unsigned max_argument_nesting = 500;

size_t next_non_space(const pp_token_list& tokens, size_t from) {
  while (from < tokens.size() && tokens[from].type == PP_SPACE) ++from;
  return from;
}

bool is_integer(const pp_token& token) { return token.type == PP_INTEGER || token.type == PP_INTEGER_STRING; }
bool is_name(const pp_token& token) { return token.type == PP_IDENTIFIER || token.type == PP_OTHER; }

// The type of two tokens joined by ##, or 0 when they form no token.
int pasted_type(const pp_token& left, const pp_token& right) {
  // An integer takes only more digits: 1 ## 2 gives 12, while 1 ## x fails, and so does a
  // right-hand integer whose text does not start with a digit.
  if (is_integer(left)) return is_integer(right) && is_glsl_digit(right.text[0]) ? PP_INTEGER_STRING : 0;
  if (is_name(left)) return is_name(right) || is_integer(right) ? left.type : 0;
  if (left.text.size() != 1 || right.text.size() != 1) return 0;
  const int type = pp_two_character_operator(left.text[0], right.text[0]);
  return type == PP_PLUS_PLUS || type == PP_MINUS_MINUS ? 0 : type;
}

class macro_expander {
 public:
  macro_expander(const pp_macro_table& macros, pp_run& run, pp_expansion_mode mode, const pp_location& line_end)
      : macros_(macros), run_(run), mode_(mode), line_end_(line_end) {}

  pp_token_list expand(pp_token_list tokens);

 private:
  // Tokens still to scan, the next one last, so that an expansion is pushed in front of the rest.
  using pending_tokens = pp_token_list;

  // A macro cannot expand again until the scan is past its expansion.
  struct active_expansion {
    const pp_macro* macro;
    // Size of the pending list just after the call was taken off; the expansion is over once fewer
    // tokens than this remain.
    size_t tokens_after;
  };

  struct macro_call {
    std::vector<pp_token_list> arguments;
    size_t tokens_after;
  };

  std::optional<pp_token_list> replace(pp_token& name, const pp_macro& macro, pending_tokens& pending);
  std::optional<macro_call> collect_arguments(const pp_token& name, const pending_tokens& pending);
  bool check_argument_count(const pp_token& name, const pp_macro& macro, const macro_call& call);
  pp_token_list substitute(const pp_token& name, const pp_macro& macro, std::vector<pp_token_list> arguments);
  void evaluate_defined(pp_token_list& tokens);
  void apply_pastes(pp_token_list& tokens);
  void paste(pp_token& left, const pp_token& right);

  const pp_macro_table& macros_;
  pp_run& run_;
  const pp_expansion_mode mode_;
  const pp_location line_end_;  // what __LINE__ and __FILE__ stand for
  std::vector<active_expansion> active_;
  unsigned nesting_ = 0;
};

// Must run before names are expanded, or the operand of `defined` would be replaced by its macro.
// Tokens are packed to the front in place, as kept never passes at: the four tokens of
// defined(FOO) become a single 1 or 0.
void macro_expander::evaluate_defined(pp_token_list& tokens) {
  if (mode_ != pp_expansion_mode::conditional) return;
  const auto has_type = [&](size_t at, int type) { return at < tokens.size() && tokens[at].type == type; };
  size_t kept = 0;
  for (size_t at = 0; at < tokens.size(); ++at) {
    pp_token token = tokens[at];
    if (token.type == PP_DEFINED) {
      size_t name = next_non_space(tokens, at + 1);
      const bool parenthesised = has_type(name, '(');
      if (parenthesised) name = next_non_space(tokens, name + 1);
      const size_t last = parenthesised ? next_non_space(tokens, name + 1) : name;
      if (name < tokens.size() && is_name(tokens[name]) && (!parenthesised || has_type(last, ')'))) {
        token = run_.integer_token(macros_.is_defined(tokens[name].text), token.location);
        at = last;
      } else {
        run_.error(token.location, "\"defined\" not followed by an identifier");
      }
    }
    tokens[kept++] = token;
  }
  tokens.resize(kept);
}

void macro_expander::paste(pp_token& left, const pp_token& right) {
  // A placeholder stands for an empty argument: joined with another token it gives that token.
  if (right.type == PP_PLACEHOLDER) return;
  if (left.type == PP_PLACEHOLDER) {
    left = right;
  } else if (const int type = pasted_type(left, right)) {
    run_.spend(left.text.size() + right.text.size(), left.location);
    left = {.type = type, .location = left.location, .text = run_.keep(std::string(left.text).append(right.text))};
  } else {
    run_.error(left.location, "\nPasting \"%s\" and \"%s\" does not give a valid preprocessing token.",
               std::string(left.text).c_str(), std::string(right.text).c_str());
  }
}

// Works from left to right with each joined token as the next left operand, so a ## b ## c gives
// ab and then abc. Blanks before ## go by lowering kept, those after it by jumping to right.
void macro_expander::apply_pastes(pp_token_list& tokens) {
  size_t kept = 0;
  for (size_t at = 0; at < tokens.size(); ++at) {
    if (tokens[at].type != PP_PASTE) {
      tokens[kept++] = tokens[at];
      continue;
    }
    while (kept && tokens[kept - 1].type == PP_SPACE) --kept;
    const size_t right = next_non_space(tokens, at + 1);
    if (!kept || right == tokens.size()) {
      run_.error(tokens[kept ? kept - 1 : at].location, "'##' cannot appear at either end of a macro expansion\n");
      break;
    }
    paste(tokens[kept - 1], tokens[right]);
    at = right;
  }
  tokens.resize(kept);
  std::erase_if(tokens, [](const pp_token& token) { return token.type == PP_PLACEHOLDER; });
}

// Reads from the back of `pending` without changing it, so a name that is not called leaves the
// list whole. The parenthesis may lie beyond the expansion that produced the name: with g defined
// as f, g(1) calls f.
std::optional<macro_expander::macro_call> macro_expander::collect_arguments(const pp_token& name,
                                                                            const pending_tokens& pending) {
  size_t left = pending.size();
  while (left && pending[left - 1].type == PP_SPACE) --left;
  if (!left || pending[--left].type != '(') return {};

  // Starting with one argument makes f() a call with one empty argument. Only commas at depth 1
  // separate, so f(a, (b, c)) has two: a and (b, c).
  std::vector<pp_token_list> arguments(1);
  for (unsigned depth = 1; left;) {
    const pp_token& token = pending[--left];
    run_.spend(1, name.location);
    if (token.type == '(') ++depth;
    if (token.type == ')' && --depth == 0) return macro_call{std::move(arguments), left};
    if (token.type == ',' && depth == 1)
      arguments.emplace_back();
    else if (token.type != PP_SPACE || !arguments.back().empty())
      arguments.back().push_back(token);
  }
  run_.error(name.location, "Macro %s call has unbalanced parentheses\n", std::string(name.text).c_str());
  return {};
}

bool macro_expander::check_argument_count(const pp_token& name, const pp_macro& macro, const macro_call& call) {
  const size_t given = call.arguments.size();
  // An empty replacement uses no arguments, so a call with any number of them is accepted.
  if (given == macro.parameters.size() || macro.replacement.empty()) return true;
  // f() arrives as one empty argument, which means none for a macro without parameters.
  if (macro.parameters.empty() && given == 1 && call.arguments[0].empty()) return true;
  run_.error(name.location, "Error: macro %s invoked with %zu arguments (expected %zu)\n",
             std::string(name.text).c_str(), given, macro.parameters.size());
  return false;
}

// Arguments are expanded before they are substituted, also next to ##.
pp_token_list macro_expander::substitute(const pp_token& name, const pp_macro& macro,
                                         std::vector<pp_token_list> arguments) {
  if (++nesting_ > max_argument_nesting) throw pp_limit_exceeded{name.location, "memory exhausted"};
  std::vector<bool> expanded(arguments.size());
  pp_token_list result;
  for (const pp_token& token : macro.replacement) {
    const size_t index = std::ranges::find(macro.parameters, token.text) - macro.parameters.begin();
    if (index == macro.parameters.size()) {
      result.push_back(token);
      continue;
    }
    pp_token_list& argument = arguments[index];
    if (!expanded[index]) argument = expand(std::move(argument));
    expanded[index] = true;
    run_.spend(argument.size(), name.location);
    // Keeps an operand in place for a neighbouring ##, which would otherwise join the wrong tokens
    // or find none.
    if (argument.empty()) result.push_back({.type = PP_PLACEHOLDER, .location = token.location});
    result.insert(result.end(), argument.begin(), argument.end());
  }
  --nesting_;
  pp_trim(result);
  return result;
}

// What the invocation that starts at `name` turns into; its arguments are taken off `pending`.
std::optional<pp_token_list> macro_expander::replace(pp_token& name, const pp_macro& macro, pending_tokens& pending) {
  run_.spend(active_.size() + 1, name.location);
  // Marking the token makes the refusal last: with foo defined as foo + 1, the inner foo stays
  // unexpanded even if it is scanned again as part of an argument.
  if (std::ranges::find(active_, &macro, &active_expansion::macro) != active_.end()) {
    name.no_expand = true;
    return {};
  }
  pp_token_list result;
  if (macro.is_function) {
    std::optional<macro_call> call = collect_arguments(name, pending);
    // Nothing has been taken off `pending` yet, so after an error the name and its parentheses are
    // kept as ordinary tokens.
    if (!call || !check_argument_count(name, macro, *call)) return {};
    pending.resize(call->tokens_after);
    result = substitute(name, macro, std::move(call->arguments));
  } else {
    result = macro.replacement;
  }
  apply_pastes(result);
  evaluate_defined(result);
  if (macro.replacement.empty()) result.push_back({.type = PP_SPACE, .location = name.location, .text = " "});
  for (const pp_token& token : result) run_.spend(token.text.size(), name.location);
  return result;
}

pp_token_list macro_expander::expand(pp_token_list tokens) {
  pp_trim(tokens);
  evaluate_defined(tokens);
  pending_tokens& pending = tokens;
  std::ranges::reverse(pending);

  const size_t enclosing = active_.size();
  const auto leave_finished_expansions = [&] {
    while (active_.size() > enclosing && active_.back().tokens_after > pending.size()) active_.pop_back();
  };

  pp_token_list result;
  result.reserve(pending.size());
  while (!pending.empty()) {
    pp_token token = pending.back();
    pending.pop_back();
    // The token must be popped first. With 3 tokens behind a call and 2 pushed for it, the pushed
    // ones are read with 4 and then 3 left, which is not below tokens_after = 3; the next token
    // leaves 2 and ends the expansion.
    leave_finished_expansions();
    if (token.type == PP_IDENTIFIER && !token.no_expand) {
      if (token.text == "__LINE__") {
        token = run_.integer_token(line_end_.line, token.location);
      } else if (token.text == "__FILE__") {
        token = run_.integer_token(line_end_.source, token.location);
      } else if (const pp_macro* macro = macros_.find(token.text)) {
        if (const std::optional<pp_token_list> replacement = replace(token, *macro, pending)) {
          // The arguments may have come from beyond an enclosing expansion, which is then over.
          // Popping it first keeps tokens_after from falling towards the top of the stack, so that
          // checking back() is enough.
          leave_finished_expansions();
          active_.push_back({macro, pending.size()});
          pending.insert(pending.end(), replacement->rbegin(), replacement->rend());
          continue;
        }
      }
    }
    result.push_back(token);
  }
  // An expansion that reaches the end of the list has tokens_after 0, so the loop cannot pop it.
  active_.resize(enclosing);
  return result;
}

}  // namespace

pp_token_list pp_macro_table::expand(pp_token_list tokens, pp_expansion_mode mode) const {
  pp_trim(tokens);
  if (tokens.empty()) return tokens;
  // Read before the list is moved away. In a call spread over several lines, __LINE__ gives the
  // line of the last token.
  const pp_location line_end = tokens.back().location;
  return macro_expander(*this, run_, mode, line_end).expand(std::move(tokens));
}

}  // namespace brelind
