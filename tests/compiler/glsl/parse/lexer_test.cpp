/*
 * Runs the lexer by itself, without the preprocessor, and checks the token numbers, locations and
 * errors it produces. The helper drives one text to its end and gathers what came out, together
 * with the parse state that has to stay alive for it. The first test compares token sequences
 * alone, and the second checks how #line changes the positions of later tokens.
 */
#include "compiler/glsl/parse/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "compiler/glsl/parse/grammar.h"
#include "compiler/glsl/parse/parse_state.h"
#include "support/glsl/test_context.h"

namespace brelind {
namespace {

// What the lexer gives for text that has been through the preprocessor, or that reaches it unprocessed.
struct lexed {
  tree_ptr<glsl_parse_state> state;  // owns the paths and names that the locations and values point at
  std::vector<int> tokens;
  std::vector<glsl_location> locations;
  std::vector<glsl_parser_value> values;
  std::string info_log;
};

// The version is written straight into the state, as no #version directive is processed
// beforehand. Token 0 is the end of the text and stops the loop; the log is copied after it, when
// the errors of the whole text are in it.
lexed lex(const std::string& text, unsigned version = 110) {
  glsl_test_context context(gl_api::core);
  lexed result{glsl_parse_state_create(context.ctx, VORL_SHADER_VERTEX)};
  glsl_parse_state* const state = result.state.get();
  state->version = version;
  glsl_lexer lexer(*state, text);
  glsl_parser_value value;
  glsl_location location;
  while (const int token = lexer.next(value, location)) {
    result.tokens.push_back(token);
    result.locations.push_back(location);
    result.values.push_back(value);
  }
  result.info_log = state->info_log;
  return result;
}

TEST(glsl_lexer, cuts_text_and_directives_into_tokens) {
  constexpr int name = TOKEN_NEW_IDENTIFIER, type = TOKEN_BASIC_TYPE_TOK, eol = TOKEN_EOL;
  // In 1.5Lf the mixed-case suffix does not count, so the float ends at 1.5 and Lf starts a name.
  // After the dot in "s. int x" the keyword keeps its token, and it is the next name that becomes
  // the field selection.
  const struct {
    const char* text;
    std::vector<int> tokens;
  } cases[] = {
      {"int integer; intx", {type, name, ';', name}},
      {"a # version", {name, '#', name}},
      {" \t# \t\nx", {name}},
      {"#define x", {'#', name, name}},
      {"/* a */", {'/', '*', name, '*', '/'}},
      {"a\\\nb", {name, '\\', name}},
      {"s. int x", {name, TOKEN_DOT_TOK, type, TOKEN_FIELD_SELECTION}},
      {"1.5Lf 1f 1uL .5 1. 1e5 09",
       {TOKEN_FLOATCONSTANT, name, TOKEN_INTCONSTANT, name, TOKEN_UINTCONSTANT, name, TOKEN_FLOATCONSTANT,
        TOKEN_FLOATCONSTANT, TOKEN_FLOATCONSTANT, TOKEN_INTCONSTANT, TOKEN_INTCONSTANT}},
      {"#version110\n", {TOKEN_VERSION_TOK, TOKEN_INTCONSTANT, eol}},
      {"#version 0x10 010 es\n",
       {TOKEN_VERSION_TOK, TOKEN_INTCONSTANT, TOKEN_IDENTIFIER, TOKEN_INTCONSTANT, TOKEN_INTCONSTANT, TOKEN_IDENTIFIER,
        eol}},
      {"  #  extension GL_a:enable\n", {TOKEN_EXTENSION, TOKEN_IDENTIFIER, TOKEN_COLON, TOKEN_IDENTIFIER, eol}},
      {"#pragma debug ( on )\n", {TOKEN_PRAGMA_DEBUG_ON, eol}},
      {"#pragma STDGL\tinvariant(all) x\n", {TOKEN_PRAGMA_INVARIANT_ALL, TOKEN_IDENTIFIER, eol}},
      {"#pragma debug(ON)\n#pragma once\n#pragma stdgl invariant(all)\nx", {name}},
      {"#pragma\n", {'#', name}},
      {"#line 10\r\n", {'#', name, TOKEN_INTCONSTANT}},
      {"#line 10", {'#', name, TOKEN_INTCONSTANT}},
      // A comment at the end of a directive line is no part of the directive.
      {"#pragma optimize(off) // the rest\nx", {TOKEN_PRAGMA_OPTIMIZE_OFF, eol, name}},
      {"#extension GL_a : enable // note\n", {TOKEN_EXTENSION, TOKEN_IDENTIFIER, TOKEN_COLON, TOKEN_IDENTIFIER, eol}},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(lex(text).tokens, tokens) << text;
}

TEST(glsl_lexer, places_tokens_and_follows_line_directives) {
  const lexed include = lex("#include \"a\"\n#line 7 \"dir/a_1.h\"\n\tx\n#line 3 4\ny", 330);
  EXPECT_EQ(include.info_log,
            "0:1(1): error: ARB_shading_language_include required to use #include\n"
            "0:2(1): error: ARB_shading_language_include required to use #line <line> \"<path>\"\n");
  EXPECT_EQ(include.tokens,
            (std::vector<int>{'"', TOKEN_NEW_IDENTIFIER, '"', TOKEN_NEW_IDENTIFIER, TOKEN_NEW_IDENTIFIER}));
  // Tokens 0 to 2 come from the quoted path of the refused #include, so x is token 3. The tab puts
  // it in column 2, and last_column is one past its end.
  const glsl_location& x = include.locations[3];
  EXPECT_EQ(std::string(x.path), "dir/a_1.h");
  EXPECT_EQ(std::tuple(x.first_line, x.first_column, x.last_column, x.source), std::tuple(7, 2, 3, 0u));
  const glsl_location& y = include.locations[4];
  EXPECT_EQ(y.path, nullptr) << "a source number clears the path";
  EXPECT_EQ(std::tuple(y.first_line, y.source), std::tuple(3, 4u));
}

}  // namespace
}  // namespace brelind
