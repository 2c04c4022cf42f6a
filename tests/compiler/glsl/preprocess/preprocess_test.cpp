/*
 * Feeds short GLSL sources held in tables to glsl_preprocess and compares the emitted text and the
 * info log with what is expected. Nearly all cases go through one helper, which gives each source
 * fresh include strings and a callback that names extra macros by version, so one case leaves no
 * macro behind for the next. The output tables want the text exactly, the error table wants only a
 * fragment of the log plus the error flag, and the log table wants every byte of the log. A last
 * group feeds sources whose expansion or nesting explodes and expects an error in place of a
 * result.
 */
#include "compiler/glsl/preprocess/preprocess.h"

#include <gtest/gtest.h>

#include <map>

namespace brelind {
namespace {

// Serves includes from a fixed table; the cursor is a stub that stays at 0. "/loop" includes
// itself twice, so a preprocessor that only skipped the include that is too deep and carried on
// would still double its work at each level.
struct named_strings final : shader_include_source {
  std::optional<std::string> lookup_include(std::string_view path) override {
    // The map compares std::string keys only, so the view has to be copied into a string before
    // the search.
    const auto found = texts.find(std::string(path));
    return found == texts.end() ? std::nullopt : std::optional(found->second);
  }
  unsigned include_cursor() const override { return 0; }
  void set_include_cursor(unsigned) override {}

  std::map<std::string, std::string> texts = {
      {"/a", "#define A B+1\nin_a\n"}, {"/bad", "#error inside\n"}, {"/loop", "#include </loop>\n#include </loop>\n"}};
};

// The include strings live only for this call. The callback names GL_new for version 450 alone,
// which is why the output cases see GL_new replaced by 1 under "#version 450" and left as it is
// under "#version 300 es".
pp_result run(const std::string& source) {
  named_strings strings;
  return glsl_preprocess(source, {.includes = &strings}, [](unsigned version, bool) {
    return version == 450 ? std::vector<std::string_view>{"GL_new"} : std::vector<std::string_view>{};
  });
}

// The count must not be negative, because the loop ends only when it reaches zero; a count of 0
// gives an empty string.
std::string repeated(const std::string& text, int count) {
  std::string all;
  while (count--) all += text;
  return all;
}

TEST(preprocess, output) {
  // Calls may take arguments from the text after an expansion. With F(x) as x+G and G(x) as x*F,
  // F(1)(2)(3) becomes 1+G, G takes (2) to give 2*F, F takes (3) to give 3+G, and the last G has
  // no parenthesis left, hence 1+2*3+G. C(X,1) gives 71 because the argument X is expanded to 7
  // before the paste. "1 << 32" counts as true, so expressions need more than 32 bits, and the 1/0
  // after it logs nothing since a branch was already taken.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"p   q/* c */r // s", "p q r\n"},
      {"x\\\ny\r\nz\\ \n", "xy\n\nz\\\n"},
      {"a /* 1\n2\n3 */ b\n__LINE__", "a b\n\n\n4\n"},
      {"  #  define X 1\nX", "\n1\n"},
      {"#define A B\n#define B A\nA B", "\n\nA B\n"},
      {"#define A 1 + 2\n#define A 1   +  2 \nA", "\n\n1 + 2\n"},
      {"#define F(x, y) y x\nF( (1,2) ,\n 3) F ;", "\n3 (1,2) F ;\n"},
      {"#define F(x) x+G\n#define G(x) x*F\nF(1)(2)(3)", "\n\n1+2*3+G\n"},
      {"#define F(x) x\nF(F)(1) F(F(2))", "\nF(1) 2\n"},
      {"#define C(a,b) a ## b\n#define X 7\nC(X,1) C(x,) C(,y) C(<,=)", "\n\n71 x y <=\n"},
      {"#define M -1\n#define N(x) -x\n-M N(-1)", "\n\n- -1 - -1\n"},
      {"#define L __LINE__ __FILE__\n#define N 10\n#line N 2\nL", "\n\n#line 10 2\n10 2\n"},
      {"#if 1 << 32\na\n#elif 1/0\nb\n#else\nc\n#endif", "\na\n\n\n\n\n\n"},
      {"#if 0\n#if 1\n#else\na\n#endif\n#define else\n#what if\n#elif defined(X) || !defined Y\nb\n#endif",
       "\n\n\n\n\n\n\n\nb\n\n"},
      {"#if (-9223372036854775807-1) / -1 < 0 && 2+3*4 == 016 && 0x10u >> 2 == 4\na\n#endif", "\na\n\n"},
      {"#version 300 es\n__VERSION__ GL_ES GL_new", "#version 300 es\n300 1 GL_new\n"},
      {"#version 450\nGL_core_profile GL_new", "#version 450\n1 1\n"},
      {"#version 100\n#if 1 || FOO\n#endif", "#version 100\n\n\n"},
      {"#pragma\n# pragma  once\n#extension a/* c */: b // d", "\n#pragma  once\n#extension a : b \n"},
      {"#define B 2\n#include \"/a\"\nA", "\n#include\n\nin_a\n\n2+1\n"},
  };
  for (const auto& [source, expected] : cases) {
    const pp_result result = run(source);
    // An empty log rules out warnings as well as errors.
    EXPECT_EQ(result.info_log, "") << source;
    EXPECT_EQ(result.text, expected) << source;
  }
}

TEST(preprocess, errors) {
  // The "0 || FOO" case is the counterpart of "1 || FOO" in the output table: an undefined name is
  // an error in GLES only when the operand before it does not already decide the result.
  const std::pair<const char*, const char*> cases[] = {
      {"#if 1\n #if 1\n", "0:2(7): preprocessor error: Unterminated #if\n\n"},
      {"#if 1\n#else junk\n#endif",
       "0:2(7): preprocessor error: syntax error, unexpected IDENTIFIER, expecting NEWLINE"},
      {"#define F(a b)", "unexpected IDENTIFIER, expecting ')' or ','"},
      {"x # define", "unexpected HASH_TOKEN"},
      {"#line 7 3\n#error no /* way", "3:7(1): preprocessor error: #error no /* way\n"},
      {"#if 1 % 0\n#endif", "zero modulus"},
      {"#version 100\n#if 0 || FOO\n#endif", "undefined macro FOO in expression"},
      {"#version 300 es\n#undef __LINE__", "names cannot be undefined"},
      {"#version 100\na##b", "illegal in GLES"},
      {"#define A\n#version 110", "#version must appear on the first line"},
      {"#version 0330", "invalid #version \"0330\""},
      {"#define A 1 + 2\n#define A 1+2", "Redefinition of macro A"},
      {"#define F(x,x) x", "Duplicate macro parameter \"x\""},
      {"#define GL_x", "reserved"},
      {"#define G() 1\nG(1)", "macro G invoked with 1 arguments (expected 0)"},
      {"#define C(a,b) a##b\nC(+,+)", "Pasting \"+\" and \"+\" does not give"},
      {"#define C ## a\nC", "cannot appear at either end"},
      {"#if 1\n#else\n#elif 1\n#endif", "#elif after #else"},
      {"#endif", "#endif without #if"},
      {"#ifX", "Illegal non-directive"},
      {"a /* b", "Unterminated comment"},
      {"#include </none>", "include </none> not found"},
      {"#include </bad>", "#error inside"},
      {"#include </loop>", "#include nested too deeply"},
  };
  for (const auto& [source, message] : cases) {
    const pp_result result = run(source);
    EXPECT_TRUE(result.error) << source;
    EXPECT_NE(result.info_log.find(message), std::string::npos) << source << "\n" << result.info_log;
  }
}

// Comparing the whole log also catches a message too many and the blank line that ends some of
// them. Columns count from 1: "    #if 1 / 0" has 13 characters, so 3:(14) style positions point
// just past the expression.
TEST(preprocess, whole_logs) {
  // An empty #elif is an error after a false #if, where its value is needed, but only a warning
  // after a taken one. In "0 && FOO || 1 || BAR" neither name is evaluated, so only the later "0
  // || FOO" is logged.
  const std::pair<const char*, const char*> cases[] = {
      {"\n\n    #if 1 / 0\n#endif", "0:3(14): preprocessor error: division by 0 in preprocessor directive\n"},
      {"#if 0\n#elif\n#endif", "0:2(1): preprocessor error: #elif with no expression\n"},
      {"#if 1\n#elif\n#endif", "0:2(1): preprocessor warning: ignoring illegal #elif without expression\n"},
      {"#elif\n",
       "0:1(1): preprocessor error: #elif without #if\n\n"
       "0:1(1): preprocessor warning: ignoring illegal #elif without expression\n"},
      {"#elif 1\n", "0:1(1): preprocessor error: #elif without #if\n\n"},
      {"#else\n", "0:1(1): preprocessor error: #else without #if\n\n"},
      {"#if 1\n#else\n#else\n#endif", "0:3(1): preprocessor error: multiple #else\n"},
      {"#if\n#endif", "0:1(1): preprocessor error: #if with no expression\n"},
      {"#ifdef X junk\n#endif", "0:1(10): preprocessor error: extra tokens at end of directive\n"},
      {"#define\n", "0:1(1): preprocessor error: #define without macro name\n"},
      {"#if defined\n#endif",
       "0:1(5): preprocessor error: \"defined\" not followed by an identifier\n"
       "0:1(12): preprocessor error: syntax error, unexpected DEFINED\n"},
      {"#define defined\n#define __a\n",
       "0:1(9): preprocessor error: \"defined\" cannot be used as a macro name\n"
       "0:2(9): preprocessor warning: Macro names containing \"__\" are reserved for use by the implementation.\n\n"},
      {"#define A 1\n#define A 1\n#define A 2\nA", "0:3(9): preprocessor error: Redefinition of macro A\n\n"},
      {"#define F(x) x\n#define G F(1\nF(1,2) F() G",
       "0:3(1): preprocessor error: Error: macro F invoked with 2 arguments (expected 1)\n\n"
       "0:2(11): preprocessor error: Macro F call has unbalanced parentheses\n\n"},
      {"#undef GL_ES\n#undef __a\n",
       "0:1(1): preprocessor error: Built-in (pre-defined) names beginning with GL_ cannot be undefined.\n"
       "0:2(1): preprocessor warning:  names containing consecutive underscores are reserved.\n"},
      {"#version 100\n#undef __a\n",
       "0:2(1): preprocessor error:  names containing consecutive underscores are reserved.\n"},
      {"#version 310 es\n#undef __a\n",
       "0:2(1): preprocessor warning:  names containing consecutive underscores are reserved.\n"},
      {"#version 300 es\n#if 0 && FOO || 1 || BAR\n#endif\n#if 0 || FOO\n#endif",
       "0:4(13): preprocessor error: undefined macro FOO in expression (illegal in GLES)\n"},
      {"#define F(x) x\nF\n#define A", "0:3(1): preprocessor error: syntax error, unexpected HASH_TOKEN\n"},
      {"#if 08\n#endif", "0:1(7): preprocessor error: syntax error, unexpected OTHER\n"},
  };
  // Some of these sources give only warnings, so the error flag is not checked.
  for (const auto& [source, log] : cases) EXPECT_EQ(run(source).info_log, log) << source;
}

TEST(preprocess, more_output) {
  const std::pair<const char*, const char*> cases[] = {
      {"x\\\r\ny\r\nz", "xy\n\nz\n"},
      {"#if 0\nx #endif\ny", "\n\ny\n"},
      {"#\n  x", "\nx\n"},
      {"#define A 1\n#define A 2\nA", "\n\n2\n"},
      {"#undef GL_ES\nGL_ES", "\nGL_ES\n"},
      {"#define F(x) x\nF(1,2) F()", "\nF(1,2)\n"},
      {"#define F(x,x) x\nF(1,2)", "\n1\n"},
      {"#line 5 \"a/b\"\n__LINE__", "#line 5 \"a/b\"\n5\n"},
      {"#define F(x) x __LINE__\nF(\n1\n)", "\n1 4\n"},
      {"a /* 1\n2\n3 */ x\nb", "a x\n\n\nb\n"},
      // What an expansion put side by side must not be read back as one token.
      {"#define T(t) t\nT(vec4)pos; T(highp)T(float) x; T(1)u", "\nvec4 pos; highp float x; 1 u\n"},
      {"#define E =\n#define L <=\nx =E 1; a <L b; a<<=b; a+=b; a&&!b;",
       "\n\nx = = 1; a < <= b; a<<=b; a+=b; a&&!b;\n"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(run(source).text, expected) << source;

  const pp_result kept = glsl_preprocess("x\\\ny", {.disable_line_continuations = true},
                                         [](unsigned, bool) { return std::vector<std::string_view>{}; });
  EXPECT_EQ(kept.text, "x\\\ny\n") << "a backslash stays when continuations are off";
}

TEST(preprocess, hostile_text_ends_with_an_error) {
  std::string doubling = "#define M0 " + repeated("x", 1000) + "\n";
  // M1 is "M0 M0", M2 is "M1 M1" and so on, so M59 stands for 2^59 copies of the 1000 characters
  // in M0, far more than could be expanded.
  for (int i = 1; i < 60; ++i)
    doubling += "#define M" + std::to_string(i) + repeated(" M" + std::to_string(i - 1), 2) + "\n";
  // The other two sources are small but deep: 2000 nested macro calls, and 20000 open parentheses
  // in an #if expression. All three have to stop with a message instead of using up memory or
  // stack.
  for (const std::string& source : {doubling + "M59", "#define F(x) x\n" + repeated("F(", 2000) + repeated(")", 2000),
                                    "#if " + repeated("(", 20000) + "\n"})
    EXPECT_NE(run(source).info_log.find("memory exhausted"), std::string::npos);
}

}  // namespace
}  // namespace brelind
