/*
 * Tests the GLSL front end by running shader text or single directives through it and comparing
 * the tree, the flags of the parse state and the exact info log. Tests on the fixture send a
 * source through the preprocessor and then the parser, which share one state; a few call the
 * parser alone. The directive and word tests call the table, directive and classification
 * functions on a state without parsing a shader. Their order of steps matters: adjust the context,
 * create a state from it, set its version and flags, then call. The last test uses a symbol table
 * by itself.
 */
#include "compiler/glsl/parse/parse.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "compiler/glsl/ir/function.h"
#include "compiler/glsl/parse/ast_declaration.h"
#include "compiler/glsl/parse/ast_statement.h"
#include "compiler/glsl/parse/extension_table.h"
#include "compiler/glsl/parse/keywords.h"
#include "compiler/glsl/parse/parse_state.h"
#include "compiler/glsl/parse/shader_layout.h"
#include "support/glsl/khronos_cases.h"
#include "support/glsl/test_context.h"

namespace brelind {
namespace {

class parse : public testing::Test {
 protected:
  // Preprocesses and parses one source, and returns the state with its tree and log. A
  // preprocessor error ends the run before the parser starts, so the log then holds no syntax
  // errors from the parser. An api other than core selects the ES context.
  tree_ptr<glsl_parse_state> run(const std::string& source, gl_shader_stage stage = VORL_SHADER_VERTEX,
                                 gl_api api = gl_api::core) {
    tree_ptr<glsl_parse_state> state = glsl_parse_state_create((api == gl_api::core ? desktop : es).ctx, stage);
    const std::string text = glsl_preprocess(*state, source);
    if (!state->error) glsl_parse(*state, text);
    return state;
  }

  // Members of the fixture, so they outlive the states that a test body gets from run. A change
  // that a test makes to their constants or extensions ends with that test, because gtest builds a
  // new fixture for each.
  glsl_test_context desktop{gl_api::core}, es{gl_api::es2};
};

TEST_F(parse, builds_the_tree) {
  // The expected text is the printer's form, not the source: mat3x3 becomes mat3, 0x10 becomes 16,
  // octal 017 becomes 15 and .5e1 becomes 5.000000. It need only occur somewhere in the output, so
  // a case can leave out the parts that it does not test.
  const std::pair<const char*, const char*> cases[] = {
      {"const mat3x3 a[][2] = {1u, 0x10, 017, .5e1, true,};",
       "const mat3 a [ ] [ 2 ] = { 1 , 16 , 15 , 5.000000 , true } ; "},
      {"struct S { int x; }; S s = S(s.S++, f(void));", "struct S { int x ; } ; S s = S ( s . S ++ , f ( ) ) ; "},
      {"void f(in readonly image2D i, inout int);", "void  f (in image2D i inout int )"},
      {"struct S { int x; }; void f() { for (int S;;) S = 1; S s; }", "for( int S ; ; ; ) S = 1 ; S s ; }"},
      {"void f() { switch (a) { case 1: default: break; } do discard; while (a, b, c); }",
       "switch ( a ) {\ncase 1 : default: \nbreak; \n}\ndo discard; while ( ( a , b , c ) ); "},
      {"#pragma optimize(off)\n#extension GL_ARB_gpu_shader_int64 : require\nint64_t a = 3000000000L;",
       "int64_t a = 3000000000 ; "},
      {"#extension GL_AMD_gpu_shader_half_float : enable\nfloat16_t h = 1.5hf;", "float16_t h = 1.500000 ; "},
  };
  for (const auto& [source, expected] : cases) {
    const auto state = run(std::string("#version 450\n") + source);
    std::string printed;
    for (const ast_node* node : state->top_level) node->print(printed);
    EXPECT_EQ(state->info_log, "") << source;
    EXPECT_NE(printed.find(expected), std::string::npos) << printed;
  }
}

// Writes an expression with explicit parentheses around each operator, so that precedence and
// associativity show up in a string. A node without a second operand is taken for a name, hence
// the input may hold binary operators over plain names and nothing else.
std::string grouped(const ast_expression* expression) {
  const auto [left, right, third] = expression->subexpressions;
  if (!right) return expression->identifier;
  return "(" + grouped(left) + ast_operator_string(expression->oper) + grouped(right) + ")";
}

TEST_F(parse, operators_bind_as_in_the_language) {
  // In the first initializer each operator binds tighter than the one before it, so the tree must
  // nest to the right. The second repeats operators of equal precedence, where a - b - c has to
  // start as (a-b) and c / d % e has to group as (c/d)%e. The log is not looked at, since the
  // shape of the tree is what counts.
  const auto state = run("int x = a = b || c ^^ d && e | f ^ g & h == i < j << k + l * m, y = a - b - c / d % e != f;");
  const auto& names = static_cast<ast_declarator_list*>(state->top_level.at(0))->declarations;
  EXPECT_EQ(grouped(names[0]->initializer), "(a=(b||(c^^(d&&(e|(f^(g&(h==(i<(j<<(k+(l*m))))))))))))");
  EXPECT_EQ(grouped(names[1]->initializer), "(((a-b)-((c/d)%e))!=f)");
}

TEST_F(parse, info_logs) {
  const std::pair<const char*, const char*> cases[] = {
      {"void f() { int a = 1 }", "0:1(22): error: syntax error, unexpected '}', expecting ',' or ';'\n"},
      {"void f() {", "0:1(11): error: syntax error, unexpected end of file\n"},
      {"struct 1",
       "0:1(8): error: syntax error, unexpected INTCONSTANT, expecting IDENTIFIER or TYPE_IDENTIFIER or NEW_IDENTIFIER "
       "or '{'\n"},
      {"int a;\xe9 int b;", "0:1(7): error: syntax error, unexpected invalid token, expecting end of file\n"},
      {"#line 10 2\nint a = 2147483649, b = 2147483648;",
       "2:11(9): warning: signed literal value `2147483649' is interpreted as -2147483647\n"},
      {"#version 330\n#line 10\nint a = 4294967296;", "0:10(9): error: literal value `4294967296' out of range\n"},
      {"#version 120\nint uint, flat;\nint goto;",
       "0:3(5): error: illegal use of reserved word `goto'\n0:3(5): error: syntax error, unexpected ERROR_TOK, "
       "expecting ',' or ';'\n"},
      {"#version 330 compatibility\n;", "0:1(10): error: the compatibility profile is not supported\n"},
      {"#version 130\nuniform B { int a; } b;",
       "0:2(1): error: #version 140 / GL_ARB_uniform_buffer_object required for defining uniform blocks\n"
       "0:2(1): error: interface blocks with an instance name are not allowed in GLSL 1.30 (GLSL 1.50 or GLSL ES 3.00 "
       "required)\n"},
      {"#extension GL_x : enable\n;", "0:1(12): warning: extension `GL_x' unsupported in vertex shader\n"},
      {"#version 420\nimage1DShadow i;", "0:2(1): error: syntax error, unexpected IMAGE1DSHADOW\n"},
      {"#version 330\nvoid f(double x) {}",
       "0:2(8): error: illegal use of reserved word `double'\n0:2(8): error: syntax error, unexpected ERROR_TOK\n"},
      {"#version 150\n#extension GL_ARB_gpu_shader_fp64 : enable\nvoid f(double x) {}", ""},
      {"#version 330\n#extension GL_ARB_bindless_texture : require\n#ifndef GL_ARB_bindless_texture\n#error\n#endif\n;",
       ""},
      {"#version 140\n#extension GL_ARB_gpu_shader5 : require\n;", ""},
      {"#version 400\nvoid f(double x) {}", ""},
      {"#version 300 es\n#extension GL_OES_geometry_shader : require\n;",
       "0:2(12): error: extension `GL_OES_geometry_shader' unsupported in vertex shader\n"},
      {";\n#extension all : warn\n", "0:2(1): error: #extension directive is not allowed in the middle of a shader\n"},
      {"#version 410\ninvariant precise out int a;", "0:2(1): error: \"invariant\" must come after \"precise\"\n"},
      {"#version 420\nout invariant layout(location=1) precise int a;", ""},
      {"#version 430\nlayout(location=0, location=1) in int a;", "0:2(20): error: duplicate layout qualifiers used\n"},
      {"#version 410\nlayout(STD140) layout(row_major) uniform;", "0:2(1): error: duplicate layout(...) qualifiers\n"},
      {"#version 310 es\nlayout(STD140) uniform;", "0:2(8): error: unrecognized layout identifier `STD140'\n"},
      {"#version 450\nlayout(location=1) in;", "0:2(1): error: invalid input layout qualifiers used\n"},
      {"#version 450\nout B { in int a; };",
       "0:2(1): error: uniform/in/out qualifier on interface block member does not match the interface block\n"},
  };
  // Each run starts from a new state, so the errors of one case cannot reach the log of the next.
  // An empty log in the table means that the source must be accepted without so much as a warning.
  for (const auto& [source, log] : cases) EXPECT_EQ(run(source)->info_log, log) << source;

  // Lowers the ES context to 3.0 before the run, which leaves 1.00 and 3.00 as the versions it
  // accepts. The double case after it runs under the same setting and shows that the word is
  // reserved in ES as well.
  es.extensions.version = 30;
  EXPECT_EQ(run("#version 310 es\n;", VORL_SHADER_VERTEX, gl_api::es2)->info_log,
            "0:1(10): error: GLSL ES 3.10 is not supported. Supported versions are: 1.00 ES, and 3.00 ES\n");
  EXPECT_EQ(
      run("#version 300 es\nvoid f(double x) {}", VORL_SHADER_VERTEX, gl_api::es2)->info_log,
      "0:2(8): error: illegal use of reserved word `double'\n0:2(8): error: syntax error, unexpected ERROR_TOK\n");
}

TEST_F(parse, default_layouts_reach_later_declarations) {
  // The default declarations leave no nodes in the tree, which is why the uniform block is at
  // index 0 and the output at index 1. They are kept in the state and merged into the qualifiers
  // of later declarations.
  const auto state = run(R"(#version 450
      layout(std140, row_major) uniform;
      layout(stream = 1, max_vertices = 4) out;
      layout(max_vertices = 5) out;
      layout(column_major, binding = 2) layout(binding = 3) uniform B { int a; };
      out int b;)",
                         VORL_SHADER_GEOMETRY);
  ASSERT_EQ(state->info_log, "");
  const ast_type_qualifier& block = static_cast<ast_interface_block*>(state->top_level.at(0))->layout;
  // std140 comes from the default, and the block's own column_major replaces the default row_major
  // instead of joining it. Of the two layout lists on the block the later binding wins, which
  // gives 3.
  EXPECT_TRUE(block.flags ==
              (qualifier::uniform | qualifier::std140 | qualifier::column_major | qualifier::explicit_binding));
  EXPECT_EQ(block.binding->value.int_constant, 3);
  EXPECT_EQ(static_cast<ast_declarator_list*>(state->top_level.at(1))->type->qualifier.stream->value.int_constant, 1);

  unsigned count;
  // The parser accepts two max_vertices values and keeps both expressions. Their disagreement is
  // found when the list is evaluated, so the log is still empty above and gains "(4 vs 5)" here.
  EXPECT_FALSE(eval_layout_constant_list(*state->out_qualifier.max_vertices, *state, "max_vertices", count, true));
  EXPECT_NE(state->info_log.find("(4 vs 5)"), std::string::npos);
}

TEST_F(parse, stage_layouts) {
  auto state = run(R"(#version 450
      layout(lines_adjacency, invocations = 2) in;
      layout(xfb_buffer = 1, xfb_stride = 32, points, max_vertices = 3) out;
      layout(xfb_buffer = 2) out B { layout(xfb_stride = 16) vec4 a; };)",
                   VORL_SHADER_GEOMETRY);
  // Turns the qualifiers gathered in the state into numbers and primitive enums. It reports errors
  // to the state's log, so the log is read after this call and not straight after the parse.
  const shader_layout layout = glsl_collect_shader_layout(*state);
  EXPECT_EQ(state->info_log, "");
  EXPECT_EQ(layout.geometry.input_primitive, VORL_PRIM_LINES_ADJACENCY);
  EXPECT_EQ(layout.geometry.output_primitive, VORL_PRIM_POINTS);
  EXPECT_EQ(layout.geometry.vertices_out, 3);
  EXPECT_EQ(layout.geometry.invocations, 2);
  // Indexed by buffer number: 32 comes from the default for buffer 1, and 16 from a member of the
  // block, whose buffer is 2. Buffers without a stride stay 0.
  EXPECT_EQ(layout.xfb_stride, (std::array{0u, 32u, 16u, 0u}));

  // Buffers are numbered 0 to 3, so 4 is one too many, and 33 vertices exceed the patch limit.
  // Both messages are expected, so the first error must not stop the check of the second.
  state = run("#version 450\nlayout(xfb_buffer = 4, xfb_stride = 4) out;\nlayout(vertices = 33) out;",
              VORL_SHADER_TESS_CTRL);
  glsl_collect_shader_layout(*state);
  EXPECT_EQ(state->info_log,
            "0:2(1): error: invalid xfb_buffer specified 4 is larger than MAX_TRANSFORM_FEEDBACK_BUFFERS - 1 (3).\n"
            "0:3(8): error: vertices (33) exceeds GL_MAX_PATCH_VERTICES\n");
}

TEST_F(parse, depth_is_bounded) {
  // A chain of 100000 additions and 20000 open parentheses both have to end in an error message. A
  // parser or tree without a bound on depth could instead overflow the stack and take the test
  // process with it.
  std::string chain = "int a = 1";
  for (int i = 0; i < 100000; ++i) chain += "+1";
  for (const std::string& source : {chain + ";", "int a = " + std::string(20000, '(')})
    EXPECT_NE(run(source)->info_log.find("memory exhausted"), std::string::npos);
  // The bound must leave room for real nesting: 1000 levels pass where 20000 fail.
  EXPECT_FALSE(run("int a = " + std::string(1000, '(') + "1" + std::string(1000, ')') + ";")->error);
}

TEST_F(parse, accepts_every_valid_khronos_shader) {
  const std::vector<khronos_case> cases = load_khronos_cases();
  if (cases.empty()) GTEST_SKIP() << "the Khronos cases are absent; set BRELIND_GLSL_CASES";
  for (const khronos_case& test : cases) {
    for (const auto& program : test.programs) {
      for (const khronos_shader& shader : program) {
        const auto state = run(shader.source, shader.stage, test.api);
        // An error is tolerated only where the case allows a failed compile. A case that may fail
        // but parses is accepted too.
        EXPECT_TRUE(!state->error || test.may_fail_to_compile()) << test.name << "\n" << state->info_log;
      }
    }
  }
}

TEST(glsl_directives, version_directive_sets_language_and_profile) {
  // One #version directive and the state that it must leave. version and profile are what the
  // directive says; is_es, result and compat are read back afterwards, also when the directive is
  // refused.
  struct directive_case {
    gl_api api;
    // forced takes the place of the number in the directive, with 0 meaning no replacement. In the
    // last case 450 replaces 300 while es is kept, so ES 4.50 is looked up and refused, and the
    // version falls back to 100.
    unsigned forced, version;
    const char* profile;
    const char* log;
    bool is_es;
    unsigned result;
    bool compat;
  };
  // A refused profile does not discard the number: "130 core" reports an error and still leaves
  // 130. compat depends on the number as well as on the context, as a core context ends with it
  // set for 1.30 and clear for 1.40.
  const directive_case cases[] = {
      {gl_api::core, 0, 100, "es", "0:1(1): error: GLSL 1.00 ES should be selected using `#version 100'\n", true, 100,
       false},
      {gl_api::core, 0, 130, "core", "0:1(1): error: illegal text following version number\n", false, 130, true},
      {gl_api::core, 0, 100, "core", "0:1(1): error: illegal text following version number\n", true, 100, false},
      {gl_api::core, 0, 150, "strict",
       "0:1(1): error: \"strict\" is not a valid shading language profile; if present, it must be \"core\"\n", false,
       150, false},
      {gl_api::core, 0, 330, "compatibility", "0:1(1): error: the compatibility profile is not supported\n", false, 330,
       true},
      {gl_api::compat, 0, 330, "compatibility", "", false, 330, true},
      {gl_api::compat, 0, 140, "", "", false, 140, true},
      {gl_api::core, 0, 140, "", "", false, 140, false},
      {gl_api::es2, 450, 300, "es",
       "0:1(1): error: GLSL ES 4.50 is not supported. Supported versions are: 1.00 ES, 3.00 ES, 3.10 ES, and 3.20 ES\n",
       true, 100, false},
  };
  for (const directive_case& c : cases) {
    glsl_test_context context(c.api);
    context.constants.force_glsl_version = c.forced;
    const auto state = glsl_parse_state_create(context.ctx, VORL_SHADER_VERTEX);
    glsl_process_version_directive(*state, glsl_location{1, 1}, c.version, c.profile);
    const std::string label = std::to_string(c.version) + " " + c.profile;
    EXPECT_EQ(state->info_log, c.log) << label;
    EXPECT_EQ(state->is_es, c.is_es) << label;
    EXPECT_EQ(state->version, c.result) << label;
    EXPECT_EQ(state->compat_profile, c.compat) << label;
  }
}

// An ES 3.0 context offers the two ES versions that it has, and names them in the supported-versions text.
TEST(glsl_directives, an_es3_context_offers_its_own_versions) {
  glsl_test_context context(gl_api::es2);
  context.extensions.version = 30;
  const auto state = glsl_parse_state_create(context.ctx, VORL_SHADER_VERTEX);
  glsl_process_version_directive(*state, glsl_location{1, 1}, 310, "es");
  EXPECT_EQ(state->info_log,
            "0:1(1): error: GLSL ES 3.10 is not supported. Supported versions are: 1.00 ES, and 3.00 ES\n");
  EXPECT_EQ(state->version, 100u);
}

TEST(glsl_directives, version_requirements) {
  glsl_test_context context(gl_api::es2);
  const auto state = glsl_parse_state_create(context.ctx, VORL_SHADER_VERTEX);
  // The two numbers are the lowest desktop and ES versions that have the feature, 0 meaning that
  // no version of that language does. The state is at ES 1.00 without any directive, so 100
  // passes, while a desktop number is of no help to it.
  EXPECT_TRUE(glsl_check_version(*state, 0, 100, {1, 1}, "a"));
  EXPECT_FALSE(glsl_check_version(*state, 0, 0, {1, 1}, "never"));
  // The text is a printf format followed by its arguments. The bracket in the message lists just
  // the languages with a nonzero number: 130 and 300 name both, 130 and 0 name desktop alone, and
  // 0 and 0 leave the bracket out.
  EXPECT_FALSE(glsl_check_version(*state, 130, 300, {1, 1}, "%s %d", "arrays", 2));
  EXPECT_FALSE(glsl_check_version(*state, 130, 0, {1, 1}, "desktop"));
  EXPECT_EQ(state->info_log,
            "0:1(1): error: never in GLSL ES 1.00\n"
            "0:1(1): error: arrays 2 in GLSL ES 1.00 (GLSL 1.30 or GLSL ES 3.00 required)\n"
            "0:1(1): error: desktop in GLSL ES 1.00 (GLSL 1.30 required)\n");
}

TEST(glsl_directives, extension_directive_sets_flags) {
  glsl_test_context context(gl_api::core);
  // Vertex is the one stage with subgroups, and basic and vote are the features on offer. The
  // alias below maps a name that is no extension to a real one, and turning OVR_multiview off
  // gives the test an entry that exists but is unavailable.
  context.constants.subgroup_supported_stages = GL_VERTEX_SHADER_BIT;
  context.constants.subgroup_supported_features = GL_SUBGROUP_FEATURE_BASIC_BIT_KHR | GL_SUBGROUP_FEATURE_VOTE_BIT_KHR;
  context.constants.alias_shader_extension = "GL_made_up:GL_ARB_gpu_shader5";
  context.extensions[gl_extension::OVR_multiview] = false;
  const auto state = glsl_parse_state_create(context.ctx, VORL_SHADER_VERTEX);
  glsl_process_version_directive(*state, {1, 1}, 460, "");
  // The name is placed at column 1 and the behaviour at column 2, so the log tells which of the
  // two an error is about.
  const auto directive = [&](const char* name, const char* behaviour) {
    return glsl_process_extension_directive(name, {1, 1}, behaviour, {1, 2}, *state);
  };

  EXPECT_FALSE(directive("all", "enable"));
  EXPECT_FALSE(directive("all", "require"));
  EXPECT_FALSE(directive("GL_ARB_gpu_shader5", "allow"));
  // all is refused with enable and require but accepted with warn, which both enables and marks
  // the available extensions and passes over those that are not.
  EXPECT_TRUE(directive("all", "warn"));
  EXPECT_TRUE(state->ARB_gpu_shader5_enable && state->ARB_gpu_shader5_warn);
  EXPECT_FALSE(state->OVR_multiview_warn);
  // Set by hand to see whether disable for all touches an unavailable entry. It is cleared again
  // below, so that the later check of this flag tests what GL_OVR_multiview2 does.
  state->OVR_multiview_enable = true;
  EXPECT_TRUE(directive("all", "disable"));
  EXPECT_FALSE(state->ARB_gpu_shader5_enable || state->ARB_gpu_shader5_warn);
  EXPECT_TRUE(state->OVR_multiview_enable) << "an unavailable entry is left alone";
  state->OVR_multiview_enable = false;

  EXPECT_TRUE(directive("GL_made_up", "enable"));
  EXPECT_TRUE(state->ARB_gpu_shader5_enable);
  // An extension can bring the flag of the one it builds on: multiview2 sets OVR_multiview, and
  // subgroup_vote sets subgroup_basic.
  EXPECT_TRUE(directive("GL_OVR_multiview2", "enable"));
  EXPECT_TRUE(state->OVR_multiview_enable);
  EXPECT_TRUE(directive("GL_KHR_shader_subgroup_vote", "require"));
  EXPECT_TRUE(state->KHR_shader_subgroup_basic_enable);
  // An unknown extension is an error under require and at most a warning under enable. With
  // warnings off, the second directive returns true and adds no line to the log.
  EXPECT_FALSE(directive("GL_unknown", "require"));
  state->warnings_enabled = false;
  EXPECT_TRUE(directive("GL_unknown", "enable"));
  // Raised by the refused directives above, and not lowered by a later one that succeeds.
  EXPECT_TRUE(state->error);
  EXPECT_EQ(state->info_log,
            "0:1(1): error: cannot enable all extensions\n"
            "0:1(1): error: cannot require all extensions\n"
            "0:1(2): error: unknown extension behavior `allow'\n"
            "0:1(1): error: extension `GL_unknown' unsupported in vertex shader\n");
}

// The ES 3.1 pack enables its members whether or not each is available; an alias matches any piece that begins
// with the name asked for.
TEST(glsl_directives, extension_pack_and_alias_prefixes) {
  glsl_test_context context(gl_api::es2);
  context.extensions[gl_extension::EXT_texture_buffer] = false;
  // GL_short matches as the beginning of GL_short_and_more, and the name after the colon is the
  // extension that then gets the flags.
  context.constants.alias_shader_extension = "GL_short_and_more:GL_OES_shader_io_blocks";
  const auto state = glsl_parse_state_create(context.ctx, VORL_SHADER_FRAGMENT);
  glsl_process_version_directive(*state, {1, 1}, 310, "es");
  ASSERT_TRUE(glsl_process_extension_directive("GL_ANDROID_extension_pack_es31a", {1, 1}, "warn", {1, 2}, *state));
  EXPECT_TRUE(state->EXT_texture_buffer_enable && state->EXT_texture_buffer_warn);
  EXPECT_TRUE(state->EXT_geometry_shader_enable && state->KHR_blend_equation_advanced_enable);
  EXPECT_FALSE(state->OES_geometry_shader_enable) << "not a member of the pack";
  // Checked before the alias directive, so that the flag found set after it can come from nothing
  // else.
  EXPECT_FALSE(state->OES_shader_io_blocks_warn);
  EXPECT_TRUE(glsl_process_extension_directive("GL_short", {1, 1}, "warn", {1, 2}, *state));
  EXPECT_TRUE(state->OES_shader_io_blocks_warn);
  EXPECT_EQ(state->info_log, "");
}

// Messages begin with the path of a #line directive that gave one, else with the source number, and reach the
// debug output without their newline.
TEST(glsl_directives, messages_carry_their_location) {
  std::vector<std::string> texts;
  glsl_test_context context(gl_api::core);
  context.ctx.messages = [&texts](bool is_error, std::string_view text) {
    texts.push_back((is_error ? "E " : "W ") + std::string(text));
  };
  const auto state = glsl_parse_state_create(context.ctx, VORL_SHADER_VERTEX);
  // The location holds a source number and a path besides its lines and columns. The path is
  // printed in quotes in place of the source number, while the error below has no path and prints
  // its source, 5.
  glsl_warning({3, 4, 3, 5, 0, "lib/a.glsl"}, *state, "w %d", 1);
  EXPECT_FALSE(state->error);
  glsl_error({7, 2, 7, 3, 5}, *state, "e");
  EXPECT_TRUE(state->error);
  EXPECT_EQ(state->info_log, "\"lib/a.glsl\":3(4): warning: w 1\n5:7(2): error: e\n");
  EXPECT_EQ(texts, (std::vector<std::string>{"W \"lib/a.glsl\":3(4): warning: w 1", "E 5:7(2): error: e"}));
}

// The macros are those of the extensions that the language version may enable; a context that passes every version
// test defines them for any version.
TEST(glsl_directives, extension_macros_follow_the_language_version) {
  glsl_test_context context(gl_api::core);
  const auto contains = [](const std::vector<std::string_view>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
  };
  auto state = glsl_parse_state_create(context.ctx, VORL_SHADER_VERTEX);
  // The arguments after the state are a language version and whether it is ES. The state itself is
  // not moved to those versions, so one state answers for 460, 330 and 300 ES in turn.
  EXPECT_TRUE(contains(glsl_extension_macros(*state, 460, false), "GL_ARB_compute_shader"));
  EXPECT_TRUE(contains(glsl_extension_macros(*state, 330, false), "GL_ARB_compute_shader"));
  EXPECT_TRUE(contains(glsl_extension_macros(*state, 460, false), "GL_AMD_gpu_shader_half_float"));
  EXPECT_FALSE(contains(glsl_extension_macros(*state, 330, false), "GL_AMD_gpu_shader_half_float"));
  EXPECT_TRUE(contains(glsl_extension_macros(*state, 300, true), "GL_OES_EGL_image_external_essl3"));
  EXPECT_FALSE(contains(glsl_extension_macros(*state, 300, true), "GL_ARB_gpu_shader5"));
  EXPECT_TRUE(contains(glsl_extension_macros(*state, 330, false), "GL_ARB_bindless_texture"));
  EXPECT_TRUE(contains(glsl_extension_macros(*state, 140, false), "GL_ARB_gpu_shader5"));
  // 470 is not a version of GLSL, so no extension applies to it and the list is empty.
  EXPECT_TRUE(glsl_extension_macros(*state, 470, false).empty());

  // 255 makes the version tests pass, so the same 470 that gave nothing above now yields macros,
  // GL_ARB_compatibility among them. The state is made anew from the changed context.
  context.extensions.version = 255;
  state = glsl_parse_state_create(context.ctx, VORL_SHADER_VERTEX);
  EXPECT_TRUE(contains(glsl_extension_macros(*state, 470, false), "GL_ARB_compute_shader"));
  EXPECT_TRUE(contains(glsl_extension_macros(*state, 470, false), "GL_ARB_compatibility"));
}

// Availability is the GL extension's minimum version under the API the shader is tested with; the subgroup entries
// also need their stage and feature.
TEST(glsl_directives, extension_availability_follows_api_version_and_subgroup_features) {
  // api and api_version are arguments of the query and need not match the context, which is a core
  // one for all rows. stage goes into the state, and quad_all_stages into the context's constants.
  struct availability_case {
    const char* name;
    gl_api api;
    // Ten times the major version plus the minor, so 31 is 3.1. A query with 0 succeeds only where
    // the extension has no minimum under that API.
    unsigned api_version;
    gl_shader_stage stage;
    bool quad_all_stages;
    bool available;
  };
  constexpr gl_shader_stage vertex = VORL_SHADER_VERTEX, fragment = VORL_SHADER_FRAGMENT;
  constexpr gl_shader_stage compute = VORL_SHADER_COMPUTE;
  // fp64 is refused to compat at 31 and granted at 32, granted to core at 0, and refused to ES at
  // 32. Quad in a vertex shader depends on quad_all_stages, whereas fragment and compute have it
  // without. The vote row fails because its stage is not among the supported ones set below, and
  // the ballot row because its feature is not.
  const availability_case cases[] = {
      {"GL_ARB_gpu_shader_fp64", gl_api::compat, 31, vertex, false, false},
      {"GL_ARB_gpu_shader_fp64", gl_api::compat, 32, vertex, false, true},
      {"GL_ARB_gpu_shader_fp64", gl_api::core, 0, vertex, false, true},
      {"GL_ARB_gpu_shader_fp64", gl_api::es2, 32, vertex, false, false},
      {"GL_OES_EGL_image_external", gl_api::es1, 0, vertex, false, true},
      {"GL_OES_EGL_image_external", gl_api::es2, 0, vertex, false, true},
      {"GL_OES_EGL_image_external", gl_api::compat, 46, vertex, false, false},
      {"GL_OES_EGL_image_external", gl_api::core, 46, vertex, false, false},
      {"GL_EXT_demote_to_helper_invocation", gl_api::compat, 0, vertex, false, true},
      {"GL_EXT_demote_to_helper_invocation", gl_api::es1, 0, vertex, false, true},
      {"GL_EXT_demote_to_helper_invocation", gl_api::es2, 0, vertex, false, true},
      {"GL_EXT_demote_to_helper_invocation", gl_api::core, 0, vertex, false, true},
      {"GL_KHR_shader_subgroup_quad", gl_api::core, 46, vertex, false, false},
      {"GL_KHR_shader_subgroup_quad", gl_api::core, 46, vertex, true, true},
      {"GL_KHR_shader_subgroup_quad", gl_api::core, 46, fragment, false, true},
      {"GL_KHR_shader_subgroup_quad", gl_api::core, 46, compute, false, true},
      {"GL_KHR_shader_subgroup_quad", gl_api::core, 42, fragment, false, false},
      {"GL_KHR_shader_subgroup_quad", gl_api::es2, 31, fragment, false, true},
      {"GL_KHR_shader_subgroup_vote", gl_api::core, 46, VORL_SHADER_TESS_EVAL, false, false},
      {"GL_KHR_shader_subgroup_ballot", gl_api::core, 46, vertex, false, false},
      // A desktop shader of any version may enable these where the context has them.
      {"GL_ARB_compute_shader", gl_api::core, 33, compute, false, true},
      {"GL_ARB_compute_shader", gl_api::compat, 20, compute, false, true},
      {"GL_ARB_compute_shader", gl_api::es2, 31, compute, false, false},
      {"GL_OVR_multiview", gl_api::compat, 20, vertex, false, true},
      {"GL_OVR_multiview2", gl_api::compat, 21, vertex, false, true},
      {"GL_OVR_multiview2", gl_api::es2, 20, vertex, false, false},
      {"GL_OVR_multiview2", gl_api::es2, 30, vertex, false, true},
      // Where the context offers them, a shader of any language version may enable these.
      {"GL_ARB_bindless_texture", gl_api::core, 33, vertex, false, true},
      {"GL_ARB_bindless_texture", gl_api::compat, 21, vertex, false, true},
      {"GL_ARB_gpu_shader5", gl_api::core, 31, vertex, false, true},
      {"GL_ARB_gpu_shader5", gl_api::compat, 21, vertex, false, true},
      {"GL_ARB_shader_image_load_store", gl_api::compat, 21, vertex, false, true},
      {"GL_ARB_shader_image_size", gl_api::compat, 21, vertex, false, true},
      {"GL_ARB_shader_atomic_counters", gl_api::compat, 21, vertex, false, true},
      {"GL_ARB_shader_atomic_counter_ops", gl_api::compat, 21, vertex, false, true},
      {"GL_ARB_shader_ballot", gl_api::compat, 21, vertex, false, true},
  };
  const std::span<const glsl_extension_entry> table = glsl_extension_table();
  for (const availability_case& c : cases) {
    glsl_test_context context(gl_api::core);
    context.constants.subgroup_supported_stages = GL_VERTEX_SHADER_BIT | GL_FRAGMENT_SHADER_BIT | GL_COMPUTE_SHADER_BIT;
    context.constants.subgroup_supported_features =
        GL_SUBGROUP_FEATURE_BASIC_BIT_KHR | GL_SUBGROUP_FEATURE_VOTE_BIT_KHR | GL_SUBGROUP_FEATURE_QUAD_BIT_KHR;
    context.constants.subgroup_quad_all_stages = c.quad_all_stages;
    const auto state = glsl_parse_state_create(context.ctx, c.stage);
    const auto entry = std::ranges::find(table, std::string_view(c.name), &glsl_extension_entry::name);
    ASSERT_NE(entry, table.end()) << c.name;
    EXPECT_EQ(entry->available(*state, c.api, c.api_version), c.available)
        << c.name << " api " << unsigned(c.api) << " version " << c.api_version;
  }

  // At version 255 the driver's flag alone decides, under every API.
  glsl_test_context context(gl_api::core);
  // The subgroup constants are opened up for the vertex stage that the state uses, so neither
  // stage nor feature can refuse an entry. What remains is the provider's flag, although the 20
  // passed as API version lies below several minimums tested above.
  context.extensions.version = 255;
  context.extensions[gl_extension::OVR_multiview] = false;
  context.constants.subgroup_supported_stages = GL_VERTEX_SHADER_BIT;
  context.constants.subgroup_supported_features = ~GLbitfield(0);
  context.constants.subgroup_quad_all_stages = true;
  const auto state = glsl_parse_state_create(context.ctx, vertex);
  for (const glsl_extension_entry& entry : table)
    for (const gl_api api : {gl_api::compat, gl_api::es1, gl_api::es2, gl_api::core})
      EXPECT_EQ(entry.available(*state, api, 20), context.extensions[entry.provider]) << entry.name;
}

// A context below the version that an extension builds on offers it to no shader; the shader's own version does not
// decide it.
TEST(glsl_directives, the_context_version_decides_what_it_offers) {
  struct offer_case {
    const char* name;
    gl_api api;
    uint8_t context_version;
    bool offered;
  };
  // Contexts on both sides of a minimum: ARB_gpu_shader5 is missing from compat 2.1 and present at
  // 3.2, and shader_ballot is missing from compat 3.3 but present in core 3.3. The storage buffer
  // row is offered at 2.1 already, so a low context does not lose everything.
  const offer_case cases[] = {
      {"GL_ARB_gpu_shader5", gl_api::compat, 21, false},
      {"GL_ARB_gpu_shader5", gl_api::compat, 32, true},
      {"GL_ARB_bindless_texture", gl_api::compat, 33, false},
      {"GL_ARB_bindless_texture", gl_api::core, 40, true},
      {"GL_ARB_shader_image_load_store", gl_api::compat, 21, false},
      {"GL_ARB_shader_image_load_store", gl_api::compat, 30, true},
      {"GL_ARB_shader_image_size", gl_api::compat, 21, false},
      {"GL_ARB_shader_atomic_counters", gl_api::compat, 21, false},
      {"GL_ARB_shader_atomic_counter_ops", gl_api::compat, 21, false},
      {"GL_ARB_shader_ballot", gl_api::compat, 33, false},
      {"GL_ARB_shader_ballot", gl_api::core, 33, true},
      {"GL_ARB_shader_storage_buffer_object", gl_api::compat, 21, true},
  };
  const std::span<const glsl_extension_entry> table = glsl_extension_table();
  for (const offer_case& c : cases) {
    glsl_test_context context(c.api);
    context.extensions.version = c.context_version;
    const auto state = glsl_parse_state_create(context.ctx, VORL_SHADER_FRAGMENT);
    const auto entry = std::ranges::find(table, std::string_view(c.name), &glsl_extension_entry::name);
    ASSERT_NE(entry, table.end()) << c.name;
    // The query passes 21 for each row, so the differences between rows come from the API and the
    // context's own version. The second check asks the context directly and has to agree with the
    // table.
    EXPECT_EQ(entry->available(*state, c.api, 21), c.offered) << c.name << " at " << unsigned(c.context_version);
    EXPECT_EQ(context.extensions.has(entry->provider), c.offered) << c.name << " at " << unsigned(c.context_version);
  }
}

// The table holds each extension once, in its fixed order, with flags of its own and the ES 3.1 pack marked; the
// directive sets an entry's flag exactly when the entry says it is available.
TEST(glsl_directives, the_extension_table_decides_what_enable_sets) {
  const std::span<const glsl_extension_entry> table = glsl_extension_table();
  // The size and three fixed positions pin the order. Adding, removing or moving an entry can
  // shift these numbers and the pack's indices below, which then have to be updated together.
  ASSERT_EQ(table.size(), 135u);
  EXPECT_EQ(table[0].name, "GL_ARB_ES3_1_compatibility");
  EXPECT_EQ(table[55].name, "GL_KHR_blend_equation_advanced");
  EXPECT_EQ(table[134].name, "GL_OVR_multiview2");
  std::set<std::string_view> names;
  // Used for the addresses of its members, not for their values. An address met twice means that
  // two table entries share a flag.
  const glsl_extension_flags probe;
  std::set<const bool*> flags;  // the booleans the flags select, which member pointers cannot be ordered by
  std::vector<size_t> pack;
  for (const glsl_extension_entry& entry : table) {
    EXPECT_TRUE(entry.name.starts_with("GL_")) << entry.name;
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_TRUE(flags.insert(&(probe.*entry.enable_flag)).second && flags.insert(&(probe.*entry.warn_flag)).second)
        << entry.name;
    if (entry.in_es31_pack) pack.push_back(&entry - table.data());
  }
  EXPECT_EQ(pack, (std::vector<size_t>{55, 70, 71, 73, 80, 100, 102, 103, 112, 116, 118, 119}));

  glsl_test_context context(gl_api::core);
  // Makes sure that at least one entry is unavailable, which the upper bound on the count at the
  // end relies on.
  context.extensions[gl_extension::OVR_multiview] = false;
  constexpr unsigned language_version = 460, api_version = 46;
  unsigned available = 0;
  for (const glsl_extension_entry& entry : table) {
    // A new state for each entry, because enabling one extension can set the flag of another, and
    // a later check would then see a flag that its own directive did not set.
    const auto state = glsl_parse_state_create(context.ctx, VORL_SHADER_FRAGMENT);
    glsl_process_version_directive(*state, {1, 1}, language_version, "");
    state->warnings_enabled = false;
    const bool expected = entry.available(*state, gl_api::core, api_version);
    available += expected;
    // The directive takes a zero-terminated name, which a string_view does not promise, hence the
    // copy. The temporary lives until the end of the full expression, so the pointer holds during
    // the call.
    glsl_process_extension_directive(std::string(entry.name).c_str(), {1, 1}, "enable", {1, 2}, *state);
    EXPECT_EQ((*state).*entry.enable_flag, expected) << entry.name;
  }
  // The loop would prove little if the entries were all available or all unavailable, so both
  // outcomes must have occurred.
  EXPECT_GT(available, 0u);
  EXPECT_LT(available, table.size());
}

TEST(glsl_words, follow_language_version_and_extensions) {
  using flag = glsl_extension_flag;
  constexpr auto name = glsl_word::name, reserved = glsl_word::reserved, keyword = glsl_word::keyword;
  struct word_case {
    const char* word;
    bool es;
    unsigned version;
    decltype(glsl_word::kind) kind;
    // An extension flag to switch on before the word is classified; null leaves the version and
    // language to decide.
    flag enabled = nullptr;
    const char* type = nullptr;  // the type a keyword names
  };
  // Rows for one word trace its passage between the classes. Desktop image2D is a name at 120,
  // reserved at 130 and 410 and a keyword at 420, and an extension flag makes it a keyword as
  // early as 110. attribute goes the other way, from keyword at 410 to reserved at 420. Where a
  // type is given, it is the canonical one, so mat3x3 yields mat3.
  const word_case cases[] = {
      {"attribute", false, 420, reserved},
      {"attribute", false, 410, keyword},
      {"attribute", true, 100, keyword},
      {"attribute", true, 300, reserved},
      {"uint", false, 120, name},
      {"uvec2", false, 120, name},
      {"uvec2", false, 120, keyword, &glsl_extension_flags::EXT_gpu_shader4_enable, "uvec2"},
      {"flat", true, 100, reserved},
      {"flat", false, 120, name},
      {"switch", false, 120, reserved},
      {"switch", true, 100, reserved},
      {"case", false, 120, name},
      {"case", true, 100, name},
      {"image2D", false, 120, name},
      {"image2D", false, 130, reserved},
      {"image2D", false, 410, reserved},
      {"image2D", false, 420, keyword, nullptr, "image2D"},
      {"image2D", true, 300, reserved},
      {"image2D", true, 310, keyword},
      {"image2D", false, 110, keyword, &glsl_extension_flags::ARB_shader_image_load_store_enable},
      {"image2D", true, 100, keyword, &glsl_extension_flags::EXT_shader_image_load_store_enable},
      {"mat3x3", false, 120, keyword, nullptr, "mat3"},
      {"mat2x3", false, 110, name},
      {"dmat2x2", false, 400, keyword, nullptr, "dmat2"},
      {"dmat2x2", false, 330, reserved},
      // Double precision is reserved until GLSL 4.00 and in every ES version.
      {"double", false, 330, reserved},
      {"double", false, 130, reserved},
      {"double", false, 400, keyword, nullptr, "double"},
      {"double", false, 150, keyword, &glsl_extension_flags::ARB_gpu_shader_fp64_enable, "double"},
      {"double", true, 300, reserved},
      {"double", true, 320, reserved},
      {"dvec3", false, 330, reserved},
      {"dvec3", true, 300, reserved},
      {"dvec3", false, 400, keyword, nullptr, "dvec3"},
      {"dmat3x4", false, 150, keyword, &glsl_extension_flags::ARB_gpu_shader_fp64_enable, "dmat3x4"},
      {"samplerCubeArray", false, 330, name},
      {"samplerCubeArray", false, 400, keyword},
      {"samplerCubeArray", false, 330, keyword, &glsl_extension_flags::ARB_texture_cube_map_array_enable},
      {"samplerCubeArray", true, 300, name},
      {"samplerCubeArray", true, 310, reserved},
      {"iimageCubeArray", false, 330, reserved},
      {"uimage2DMS", false, 410, reserved},
      {"uimage2DMS", true, 310, reserved},
      {"imageBuffer", true, 310, reserved},
      {"imageBuffer", true, 320, keyword},
      {"atomic_uint", false, 410, name},
      {"atomic_uint", true, 300, reserved},
      {"highp", false, 110, name},
      {"highp", false, 120, reserved},
      {"highp", false, 130, keyword},
      {"highp", true, 100, keyword},
      {"row_major", true, 300, name, &glsl_extension_flags::ARB_uniform_buffer_object_enable},
      {"row_major", false, 130, reserved},
      {"packed", true, 100, reserved},
      {"packed", true, 100, keyword, &glsl_extension_flags::ARB_uniform_buffer_object_enable},
      {"packed", false, 130, keyword, &glsl_extension_flags::ARB_uniform_buffer_object_enable},
      {"row_major", false, 130, keyword, &glsl_extension_flags::ARB_uniform_buffer_object_enable},
      {"samplerExternalOES", true, 300, name},
      {"samplerExternalOES", true, 300, keyword, &glsl_extension_flags::OES_EGL_image_external_essl3_enable,
       "samplerExternalOES"},
      {"goto", false, 460, reserved},
      {"goto", true, 100, reserved},
      {"isampler2D", true, 100, name},
      {"isampler2D", false, 120, name},
      {"isampler2D", false, 120, keyword, &glsl_extension_flags::EXT_gpu_shader4_enable},
      {"sampler2DRect", true, 300, reserved},
      {"sampler2DRect", true, 300, keyword, &glsl_extension_flags::ARB_texture_rectangle_enable},
      {"superp", true, 100, reserved},
      {"superp", false, 120, name},
      {"resource", false, 410, name},
      {"patch", true, 310, reserved},
      {"patch", true, 320, keyword},
      {"demote", false, 460, name},
      {"image1DShadow", true, 320, name},
  };
  for (const word_case& c : cases) {
    glsl_test_context context(c.es ? gl_api::es2 : gl_api::core);
    const auto state = glsl_parse_state_create(context.ctx, VORL_SHADER_FRAGMENT);
    // Written straight into the state, without a #version directive, so that no check or side
    // effect of the directive comes into play.
    state->version = c.version;
    state->is_es = c.es;
    // A desktop state starts with rectangle textures enabled, and the compatibility profile keeps
    // old words such as attribute. Both are cleared so that they do not blur what the version
    // decides.
    state->ARB_texture_rectangle_enable = state->compat_profile = false;
    if (c.enabled) state.get()->*c.enabled = true;
    const glsl_word word = glsl_classify_word(c.word, *state);
    const std::string label = std::string(c.word) + (c.es ? " es " : " ") + std::to_string(c.version);
    EXPECT_EQ(word.kind, c.kind) << label;
    // A word without a type is compared as an empty string, which reports a failure instead of
    // dereferencing null. Rows that give no type skip the check.
    if (c.type) EXPECT_STREQ(word.type ? word.type->name : "", c.type) << label;
  }
  glsl_test_context context(gl_api::core);
  // EXT_gpu_shader4 turns isampler2D into a keyword in the table above. Here the context lacks
  // integer textures, and the enabled flag no longer suffices.
  context.extensions[gl_extension::EXT_texture_integer] = false;
  const auto state = glsl_parse_state_create(context.ctx, VORL_SHADER_FRAGMENT);
  state->version = 120;
  state->EXT_gpu_shader4_enable = true;
  EXPECT_EQ(glsl_classify_word("isampler2D", *state).kind, name) << "needs integer textures";
  EXPECT_EQ(glsl_classify_word("sampler2DRect", *state).kind, keyword) << "a desktop shader starts with rectangles";
  // The table has attribute reserved at 420; with the compatibility profile it stays a keyword.
  state->version = 420;
  state->compat_profile = true;
  EXPECT_EQ(glsl_classify_word("attribute", *state).kind, keyword);
}

// The grammar's own rules, reached with text that the preprocessor would have refused or changed.
TEST_F(parse, grammar_edges) {
  const std::pair<const char*, const char*> logs[] = {
      {"", "0:1(1): error: syntax error, unexpected end of file\n"},
      {"#version 110\n#extension GL_ARB_texture_rectangle : enable\n",
       "0:2(45): error: syntax error, unexpected end of file\n"},
      {";\n#version 110\n", "0:2(1): error: syntax error, unexpected VERSION_TOK, expecting end of file\n"},
      {"struct S {};", "0:1(11): error: syntax error, unexpected '}'\n"},
      {"void f() {\n#pragma debug(on)\n}", "0:2(1): error: syntax error, unexpected PRAGMA_DEBUG_ON\n"},
      {"#version 130\nunsigned float a; unsigned int b;",
       "0:2(1): error: \"unsigned\" is only allowed before \"int\"\n"},
      {"void f() { int a; \n#extension GL_ARB_texture_rectangle : enable\n}",
       "0:1(12): error: #extension directive is not allowed in the middle of a shader\n"},
  };
  for (const auto& [source, log] : logs) {
    const auto state = glsl_parse_state_create(desktop.ctx, VORL_SHADER_VERTEX);
    // Makes unsigned a word of the language, which the row with "unsigned float" needs.
    state->EXT_gpu_shader4_enable = true;
    glsl_parse(*state, source);
    EXPECT_EQ(state->info_log, log) << source;
    EXPECT_TRUE(state->error) << source;
  }

  const auto state = run("void f(void) { if (a) if (b) x; else y; a, b, c; (a, b), c; f(void); }");
  std::string printed;
  for (const ast_node* node : state->top_level) node->print(printed);
  EXPECT_NE(printed.find("if ( a ) if ( b ) x ; else y ; "), std::string::npos) << printed;
  const auto* body = static_cast<const ast_function_definition*>(state->top_level.at(0));
  // Counts the subexpressions of the statements after the if, which is no expression statement and
  // is passed over. "(a, b), c" counts 3 just like "a, b, c", so a nested sequence is flattened,
  // and f(void) has no arguments, hence 0.
  std::vector<size_t> members;
  for (const ast_node* statement : body->body->statements)
    if (const auto* expression = dynamic_cast<const ast_expression_statement*>(statement))
      members.push_back(expression->expression->expressions.size());
  EXPECT_EQ(members, (std::vector<size_t>{3, 3, 0}));
}

// Applications often count the terminating zero in the length they give with the source.
TEST_F(parse, the_text_ends_at_its_first_zero) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded zeros, at which a string built from a plain literal would end.
  // In the third source #endif stands behind the zero and is not seen, so the #if counts as
  // unterminated.
  for (const std::string& source : {"void main() {}\0"s, "void main() {}\0junk"s, "void main() {}\n#if 1\0\n#endif"s}) {
    const auto state = run(source);
    EXPECT_EQ(state->info_log,
              source.find("#if") == source.npos ? "" : "0:2(5): preprocessor error: Unterminated #if\n\n")
        << source;
  }
  // The same kind of text without the preprocessor, which shows that the parser's own lexer stops
  // at the zero too.
  const auto state = glsl_parse_state_create(desktop.ctx, VORL_SHADER_VERTEX);
  glsl_parse(*state, "void main() {}\0junk"s);
  EXPECT_EQ(state->info_log, "");
}

TEST_F(parse, extensions_in_the_middle_and_warning_pragmas) {
  const std::string source =
      "#pragma warning(off)\n;\n#extension GL_ARB_texture_rectangle : enable\nvoid f() { ;\n#extension all : warn\n}\n"
      "#pragma warning(on)\n";
  EXPECT_EQ(run(source)->info_log, "0:3(1): error: #extension directive is not allowed in the middle of a shader\n");
  // Has to stand between the two runs: the first shows the refusal that is the default, and the
  // second that the same source passes with the permission.
  desktop.constants.allow_glsl_extension_directive_midshader = true;
  const auto state = run(source);
  EXPECT_EQ(state->info_log, "");
  std::vector<int> toggles;
  for (const ast_node* node : state->top_level)
    if (const auto* toggle = dynamic_cast<const ast_warnings_toggle*>(node)) toggles.push_back(toggle->enable);
  EXPECT_EQ(toggles, (std::vector<int>{0, 1}));
}

TEST_F(parse, invariant_pragma_and_default_precisions_of_es) {
  const auto fragment = run("#pragma STDGL invariant(all)\nvoid main() {}", VORL_SHADER_FRAGMENT, gl_api::es2);
  EXPECT_EQ(fragment->info_log, "");
  EXPECT_TRUE(fragment->all_invariant);
  // The defaults are looked up by type name and depend on the stage: the fragment shader starts
  // with medium precision for int, and the vertex shader below with high precision for float.
  EXPECT_EQ(fragment->symbols.get_default_precision("int"), GLSL_PRECISION_MEDIUM);
  EXPECT_EQ(fragment->symbols.get_default_precision("sampler2D"), GLSL_PRECISION_LOW);
  EXPECT_EQ(
      run("#version 300 es\n#pragma STDGL invariant(all)\nvoid main() {}", VORL_SHADER_FRAGMENT, gl_api::es2)->info_log,
      "0:2(1): error: pragma `invariant(all)' cannot be used in a fragment shader.\n");
  const auto vertex = run("void main() {}", VORL_SHADER_VERTEX, gl_api::es2);
  EXPECT_EQ(vertex->symbols.get_default_precision("float"), GLSL_PRECISION_HIGH);
  EXPECT_EQ(vertex->symbols.get_default_precision("atomic_uint"), GLSL_PRECISION_HIGH);
}

TEST_F(parse, layout_identifiers) {
  // A refused identifier gives one message or two: after naming what the identifier requires, the
  // parser either accepts it or goes on to call it unrecognized. The column is that of the
  // identifier, 8, or that of its value: in "layout(local_size_x = 1)" the 1 is character 23. A
  // message at column 1 is about the whole declaration, whose qualifiers do not suit the stage.
  const std::pair<const char*, const char*> cases[] = {
      {"#version 140\nlayout(origin_upper_left) in vec4 gl_FragCoord;",
       "0:2(8): error: unrecognized layout identifier `origin_upper_left'\n"},
      {"#version 150\nlayout(origin_upper_left) in vec4 gl_FragCoord;", ""},
      {"#version 310 es\nlayout(rg32f) uniform highp image2D i;",
       "0:2(8): error: unrecognized layout identifier `rg32f'\n"},
      {"#version 310 es\nlayout(rgba32f) uniform highp image2D i;", ""},
      {"#version 420\nlayout(size1x32) uniform image2D i;",
       "0:2(8): error: unrecognized layout identifier `size1x32'\n"},
      {"#version 420\nlayout(early_fragment_tests) in;", ""},
      {"#version 450\nlayout(pixel_interlock_ordered) in;",
       "0:2(8): error: interlock layout qualifier present, but the GL_ARB_fragment_shader_interlock or "
       "GL_NV_fragment_shader_interlock extension is not enabled.\n0:2(8): error: unrecognized layout identifier "
       "`pixel_interlock_ordered'\n"},
      {"#version 300 es\nlayout(index = 1) out highp vec4 c;",
       "0:2(16): error: index layout qualifier requires EXT_blend_func_extended\n"},
      {"#version 330\nlayout(location = 1 + 1) out vec4 c;",
       "0:2(8): error: compile-time constant expressions require GLSL 4.40 or ARB_enhanced_layouts\n"},
      {"#version 330\n#extension GL_ARB_explicit_attrib_location : warn\nlayout(location = 1) out vec4 c;",
       "0:3(8): warning: GL_ARB_explicit_attrib_location layout identifier `location' used\n"},
      {"#version 450\nlayout(inner_coverage) in;",
       "0:2(8): error: inner_coverage layout qualifier present, but the INTEL_conservative_rasterization extension is "
       "not enabled.\n0:2(8): error: unrecognized layout identifier `inner_coverage'\n"},
      {"#version 450\nlayout(post_depth_coverage) in;",
       "0:2(8): error: post_depth_coverage layout qualifier present, but the GL_ARB_post_depth_coverage extension is "
       "not enabled.\n0:2(8): error: unrecognized layout identifier `post_depth_coverage'\n"},
      {"#version 450\nlayout(quads) in;", "0:2(1): error: invalid input layout qualifiers used\n"},
      {"#version 330\nlayout(quads) in;",
       "0:2(8): error: primitive mode qualifier `quads' requires GLSL 4.00 or ARB_tessellation_shader\n0:2(1): error: "
       "invalid input layout qualifiers used\n"},
      {"#version 330\nlayout(cw) in;",
       "0:2(8): error: ordering qualifier `cw' requires GLSL 4.00 or ARB_tessellation_shader\n0:2(1): error: invalid "
       "input layout qualifiers used\n"},
      {"#version 330\nlayout(point_mode) in;",
       "0:2(8): error: qualifier `point_mode' requires GLSL 4.00 or ARB_tessellation_shader\n0:2(1): error: invalid "
       "input layout qualifiers used\n"},
      {"#version 330\nlayout(equal_spacing) in;",
       "0:2(8): error: vertex spacing qualifier `equal_spacing' requires GLSL 4.00 or ARB_tessellation_shader\n0:2(1): "
       "error: invalid input layout qualifiers used\n"},
      {"#version 450\nlayout(blend_support_multiply) out;",
       "0:2(8): error: advanced blending layout qualifiers require ESSL 3.20 or KHR_blend_equation_advanced\n"},
      {"#version 450\nlayout(local_size_variable) in;",
       "0:2(8): error: qualifier `local_size_variable` requires ARB_compute_variable_group_size\n0:2(1): error: "
       "invalid input layout qualifiers used\n"},
      {"#version 450\nlayout(bindless_sampler) uniform;",
       "0:2(8): error: qualifier `bindless_sampler` requires ARB_bindless_texture\n"},
      {"#version 450\nlayout(derivative_group_quadsNV) in;",
       "0:2(8): error: qualifier `derivative_group_quadsNV' requires NV_compute_shader_derivatives\n0:2(1): error: "
       "invalid input layout qualifiers used\n"},
      {"#version 450\nlayout(viewport_relative) out;",
       "0:2(8): error: unrecognized layout identifier `viewport_relative'\n"},
      {"#version 330\nlayout(align = 4) uniform B { int a; };",
       "0:2(8): error: align qualifier requires GLSL 4.40 or ARB_enhanced_layouts\n0:2(8): error: unrecognized layout "
       "identifier `align'\n"},
      {"#version 330\nlayout(component = 1) out vec2 c;",
       "0:2(8): error: component qualifier requires GLSL 4.40 or ARB_enhanced_layouts\n0:2(8): error: unrecognized "
       "layout identifier `component'\n"},
      {"#version 330\nlayout(binding = 1) uniform B { int a; };",
       "0:2(8): error: unrecognized layout identifier `binding'\n"},
      {"#version 330\nlayout(max_vertices = 3) out;", "0:2(1): error: invalid output layout qualifiers used\n"},
      {"#version 330\nlayout(stream = 1) out;", "0:2(8): error: unrecognized layout identifier `stream'\n"},
      {"#version 330\nlayout(local_size_x = 1) in;",
       "0:2(23): error: local_size_x qualifier requires GLSL 4.30 or GLSL ES 3.10 or ARB_compute_shader\n"},
      {"#version 330\nlayout(invocations = 2) in;",
       "0:2(22): error: GL_ARB_gpu_shader5 invocations qualifier specified\n0:2(1): error: invalid input layout "
       "qualifiers used\n"},
      {"#version 330\nlayout(vertices = 3) out;",
       "0:2(8): error: vertices qualifier requires GLSL 4.00 or ARB_tessellation_shader\n0:2(1): error: invalid output "
       "layout qualifiers used\n"},
      {"#version 450\nlayout(bogus = 3) out;", "0:2(8): error: unrecognized layout identifier `bogus'\n"},
      {"#version 420\n#extension GL_AMD_conservative_depth : warn\nlayout(depth_any) out float gl_FragDepth;",
       "0:3(8): warning: GL_AMD_conservative_depth layout qualifier `depth_any' is used\n"},
      {"#version 130\n#extension GL_ARB_uniform_buffer_object : warn\nlayout(std140) uniform B { int a; };",
       "0:3(8): warning: #version 140 / GL_ARB_uniform_buffer_object layout qualifier `std140' is used\n0:3(16): "
       "warning: #version 140 / GL_ARB_uniform_buffer_object required for defining uniform blocks\n"},
      {"#version 140\n#extension GL_ARB_fragment_coord_conventions : warn\nlayout(origin_upper_left) in vec4 "
       "gl_FragCoord;",
       "0:3(8): warning: GL_ARB_fragment_coord_conventions layout identifier `origin_upper_left' used\n"},
  };
  // Run as fragment shaders, so input layouts made for other stages, such as quads, fail even at
  // 450, where the version is no obstacle.
  for (const auto& [source, log] : cases) EXPECT_EQ(run(source, VORL_SHADER_FRAGMENT)->info_log, log) << source;

  // Vertex shaders, for identifiers whose message changes with the stage. viewport_relative is
  // unknown in the fragment shader above, whereas here it is known and asks for its extension.
  EXPECT_EQ(run("#version 420\nlayout(early_fragment_tests) in;")->info_log,
            "0:2(8): error: early_fragment_tests layout qualifier only valid in fragment shaders\n"
            "0:2(1): error: invalid input layout qualifiers used\n");
  EXPECT_EQ(run("#version 450\nlayout(viewport_relative) out int gl_Layer;")->info_log,
            "0:2(8): error: qualifier `viewport_relative' requires GL_NV_viewport_array2\n");
  // Three errors add up here, for version, stage and declaration. In a fragment shader the same
  // text gives the first alone.
  EXPECT_EQ(run("#version 450\nlayout(blend_support_multiply) out;")->info_log,
            "0:2(8): error: advanced blending layout qualifiers require ESSL 3.20 or KHR_blend_equation_advanced\n"
            "0:2(8): error: advanced blending layout qualifiers only valid in fragment shaders\n"
            "0:2(1): error: invalid output layout qualifiers used\n");
}

// The sizes of GL_EXT_shader_image_load_store are never among the formats that GL_NV_image_formats brings.
TEST_F(parse, image_formats_follow_their_provider) {
  // Parses an image declaration with two format providers switched on by hand, and returns the
  // log. The flags are set before the preprocessor runs, on the same state that the parser goes on
  // to use.
  const auto declare = [&](const char* format) {
    const tree_ptr<glsl_parse_state> state = glsl_parse_state_create(desktop.ctx, VORL_SHADER_FRAGMENT);
    state->EXT_shader_image_load_store_enable = state->NV_image_formats_enable = true;
    state->ARB_explicit_attrib_location_enable = true;  // for the word layout
    glsl_parse(*state, glsl_preprocess(*state, std::string("#version 120\nlayout(") + format + ") uniform image2D i;"));
    return state->info_log;
  };
  EXPECT_EQ(declare("size1x32"), "0:2(8): error: unrecognized layout identifier `size1x32'\n");
  EXPECT_EQ(declare("rg32f"), "0:2(8): error: unrecognized layout identifier `rg32f'\n")
      << "the typed formats need GL_ARB_shader_image_load_store or GLSL 4.20";
}

// A block hands its storage qualifier to members that give none, and an output block of a geometry shader starts
// on the default stream.
TEST_F(parse, interface_blocks_take_their_storage_and_stream) {
  auto state =
      run("#version 400\nlayout(stream = 2) out;\nout B { vec4 a; };\nuniform U { vec4 b; };", VORL_SHADER_GEOMETRY);
  ASSERT_EQ(state->info_log, "");
  const auto* out_block = static_cast<ast_interface_block*>(state->top_level.at(0));
  // stream without explicit_stream marks a value taken over from the default. The pointer
  // comparison shows that the block refers to the default's own expression and not to a copy of
  // it.
  EXPECT_TRUE(out_block->layout.has(qualifier::stream));
  EXPECT_FALSE(out_block->layout.has(qualifier::explicit_stream));
  EXPECT_EQ(out_block->layout.stream, state->out_qualifier.stream);
  EXPECT_TRUE(out_block->declarations[0]->type->qualifier.has(qualifier::out));
  const auto* uniform_block = static_cast<ast_interface_block*>(state->top_level.at(1));
  EXPECT_TRUE(uniform_block->declarations[0]->type->qualifier.has(qualifier::uniform));

  // Streams need GLSL 4.00, so at 330 the block carries no stream at all, not even a default one.
  state = run("#version 330\nout B { vec4 a; };", VORL_SHADER_GEOMETRY);
  EXPECT_FALSE(static_cast<ast_interface_block*>(state->top_level.at(0))->layout.has(qualifier::stream));
  // The remaining runs are about where a block may stand. A vertex shader takes no input block,
  // invariant fits a member of an input block but not of a uniform one, and an output block is
  // refused in ES 3.00 and in desktop 1.40.
  EXPECT_EQ(run("#version 430\nin B { vec4 a; };")->info_log,
            "0:2(1): error: `in' interface block is not allowed for a vertex shader\n");
  EXPECT_EQ(run("#version 430\nin B { invariant vec4 a; };", VORL_SHADER_FRAGMENT)->info_log, "");
  EXPECT_EQ(run("#version 430\nuniform B { invariant vec4 a; };")->info_log,
            "0:2(1): error: invariant qualifiers can be used only in interface block members for shader inputs or "
            "outputs\n");
  EXPECT_EQ(run("#version 300 es\nout B { vec4 a; };", VORL_SHADER_VERTEX, gl_api::es2)->info_log,
            "0:2(1): error: GL_OES_shader_io_blocks or #version 320 required for using interface blocks\n");
  EXPECT_EQ(run("#version 140\nout B { vec4 a; };")->info_log,
            "0:2(1): error: #version 150 required for using interface blocks\n");
}

TEST_F(parse, literals_suffixes_and_line_numbers) {
  const std::pair<const char*, const char*> cases[] = {
      {"#version 110\nfloat a = 1.5f;", "0:2(11): warning: Float suffixes are invalid in GLSL 1.10\n"},
      {"#version 120\nint a = 4294967296;", "0:2(9): warning: literal value `4294967296' out of range\n"},
      {"#version 130\nint a = 4294967296;", "0:2(9): error: literal value `4294967296' out of range\n"},
      {"#version 330\nint a = 4294967295, b = 0xFFFFFFFF, c = 2147483648; uint d = 4294967295u;",
       "0:2(9): warning: signed literal value `4294967295' is interpreted as -1\n"},
      {"#version 450\n#extension GL_ARB_gpu_shader_int64 : enable\n"
       "int64_t a = 9223372036854775809L, b = 3000000000L; uint64_t c = 18446744073709551615UL;",
       "0:3(13): warning: signed literal value `9223372036854775809L' is interpreted as -9223372036854775807\n"},
      {"#version 330\nfloat d = 1.5lf;", "0:2(11): error: syntax error, unexpected ERROR_TOK\n"},
      {"#version 400\ndouble d = 1.5LF;", ""},
      {"#version 400\nfloat d = 1.5Lf;",
       "0:2(14): error: syntax error, unexpected NEW_IDENTIFIER, expecting ',' or ';'\n"},
      {"#version 330\nint f = 1f;", "0:2(10): error: syntax error, unexpected NEW_IDENTIFIER, expecting ',' or ';'\n"},
      {"#version 110\n#line 10\nint goto;",
       "0:11(5): error: illegal use of reserved word `goto'\n0:11(5): error: syntax error, unexpected ERROR_TOK, "
       "expecting ',' or ';'\n"},
      {"#version 330\n#line 10\nint goto;",
       "0:10(5): error: illegal use of reserved word `goto'\n0:10(5): error: syntax error, unexpected ERROR_TOK, "
       "expecting ',' or ';'\n"},
      {"#version 110\n#line 0x10 2\nint goto;",
       "2:17(5): error: illegal use of reserved word `goto'\n2:17(5): error: syntax error, unexpected ERROR_TOK, "
       "expecting ',' or ';'\n"},
      {"#version 330\n#line 0x10 2\nint goto;",
       "2:16(5): error: illegal use of reserved word `goto'\n2:16(5): error: syntax error, unexpected ERROR_TOK, "
       "expecting ',' or ';'\n"},
  };
  for (const auto& [source, log] : cases) EXPECT_EQ(run(source)->info_log, log) << source;

  // One character above the limit of 1024, which ES 1.00 enforces and desktop 4.50 does not.
  const std::string name(1025, 'a');
  EXPECT_EQ(run("#version 450\nint " + name + ";")->info_log, "");
  EXPECT_EQ(run("#version 100\nint " + name + ";", VORL_SHADER_VERTEX, gl_api::es2)->info_log,
            "0:2(5): error: Identifier `" + name + "' exceeds 1024 characters\n");
}

TEST_F(parse, qualifier_order_and_duplicates) {
  // The order of qualifiers is fixed at 4.10 and free from 4.20 on: "flat invariant" is refused at
  // 410 and accepted at 420, so the rows about order use 410. A qualifier given twice is an error,
  // whereas an identifier repeated inside one layout(...) is accepted, as the last row shows.
  const std::pair<const char*, const char*> cases[] = {
      {"#version 410\nprecise precise out vec4 a;", "0:2(1): error: duplicate \"precise\" qualifier\n"},
      {"#version 410\ninvariant invariant out vec4 a;", "0:2(1): error: duplicate \"invariant\" qualifier\n"},
      {"#version 420\ninvariant in vec4 a;", "0:2(1): error: invariant qualifiers cannot be used with shader inputs\n"},
      {"#version 410\nflat smooth out vec4 a;", "0:2(1): error: duplicate interpolation qualifier\n"},
      {"#version 410\nflat invariant out vec4 a;",
       "0:2(1): error: interpolation qualifiers must come after \"precise\" or \"invariant\"\n"},
      {"#version 420\nflat invariant out vec4 a;", ""},
      {"#version 410\ncentroid sample in vec4 a;",
       "0:2(1): error: duplicate auxiliary storage qualifier (centroid or sample)\n"},
      {"#version 410\ncentroid flat in vec4 a;",
       "0:2(1): error: auxiliary storage qualifiers must come just before storage qualifiers\n"},
      {"#version 410\nin out vec4 a;", "0:2(1): error: duplicate storage qualifier\n"},
      {"#version 410\nin flat vec4 a;",
       "0:2(1): error: storage qualifiers must come after precise, invariant, interpolation, layout and auxiliary "
       "storage qualifiers\n"},
      {"#version 410\nhighp lowp float a;", "0:2(1): error: duplicate precision qualifier\n"},
      {"#version 410\nhighp in float a;", "0:2(1): error: precision qualifiers must come last\n"},
      {"#version 410\nvoid f(const const int a);", "0:2(8): error: duplicate const qualifier\n"},
      {"#version 410\nvoid f(precise precise int a);", "0:2(8): error: duplicate precise qualifier\n"},
      {"#version 410\nvoid f(in out int a);", "0:2(8): error: duplicate in/out/inout qualifier\n"},
      {"#version 410\nvoid f(in const int a);", "0:2(8): error: in/out/inout must come after const or precise\n"},
      {"#version 430\nlayout(binding=1) buffer;",
       "0:2(1): error: binding qualifier cannot be set for default layout\n"},
      {"#version 430\nstruct S { flat int a; };",
       "0:2(12): error: only precision qualifiers may be applied to structure members\n"},
      {"#version 410\nout B { varying vec4 a; };",
       "0:2(9): error: keyword 'varying' cannot be used with interface block member\n0:2(1): error: `out' interface "
       "block is not allowed for a fragment shader\n"},
      {"#version 430\ncoherent uniform B { int a; };",
       "0:2(1): error: memory qualifiers can only be used in the declaration of shader storage blocks\n"},
      {"#version 430\ncentroid uniform B { int a; };", "0:2(1): error: invalid interface qualifier\n"},
      {"#version 430\npatch patch out B { int a; };",
       "0:2(1): error: duplicate patch qualifier\n0:2(1): error: `out' interface block is not allowed for a fragment "
       "shader\n"},
      {"#version 130\ninout vec4 a;",
       "0:2(1): error: A single interface variable cannot be declared as both input and output\n"},
      {"#version 410\nlayout(std140, std140) uniform B { int a; };", ""},
  };
  // Run as fragment shaders, which is why the rows with an out block also report that such a block
  // is not allowed there.
  for (const auto& [source, log] : cases) EXPECT_EQ(run(source, VORL_SHADER_FRAGMENT)->info_log, log) << source;
}

TEST_F(parse, pragmas_array_dimensions_and_parameter_layouts) {
  const std::pair<const char*, const char*> cases[] = {
      {"#version 110\n#pragma STDGL invariant(all)\nvoid main() {}",
       "0:2(1): warning: pragma `invariant(all)' not supported in GLSL 1.10 (GLSL ES 1.00 or GLSL 1.20 required)\n"},
      {"#version 120\n#pragma STDGL invariant(all)\nvoid main() {}",
       "0:2(1): error: pragma `invariant(all)' cannot be used in a fragment shader.\n"},
      {"#version 420\nint a[2][2];",
       "0:2(6): error: GL_ARB_arrays_of_arrays or GLSL 4.30 required for defining arrays of arrays.\n"},
      {"#version 300 es\nint a[2][2];", "0:2(6): error: GLSL ES 3.10 required for defining arrays of arrays.\n"},
      {"#version 420\nvoid f(layout(location=0) int a);", "0:2(8): error: is is not allowed on function parameter\n"},
  };
  for (const auto& [source, log] : cases) EXPECT_EQ(run(source, VORL_SHADER_FRAGMENT)->info_log, log) << source;
  const auto vertex = run("#version 120\n#pragma STDGL invariant(all)\nvoid main() {}");
  EXPECT_EQ(vertex->info_log, "");
  EXPECT_TRUE(vertex->all_invariant);
}

TEST(glsl_symbol_table, namespaces_and_scopes) {
  // Owns the variables and functions of both passes. The symbol tables point at them and go first,
  // at the end of each pass.
  const tree_ptr<void> memory = make_tree_context();
  ir_variable* variable = tree_new<ir_variable>(memory.get(), glsl_int_type, "a", ir_var_auto);
  ir_function* function = tree_new<ir_function>(memory.get(), "a");
  // Runs the same steps with functions sharing the namespace of variables, then with a namespace
  // of their own. Expectations that differ between the two are written in terms of separate.
  for (const bool separate : {false, true}) {
    glsl_symbol_table symbols;
    symbols.separate_function_namespace = separate;
    symbols.add_default_precision("float", GLSL_PRECISION_HIGH);
    EXPECT_TRUE(symbols.add_function(function));

    symbols.push_scope();
    symbols.add_default_precision("float", GLSL_PRECISION_LOW);
    // The inner scope may reuse the name of the outer function, but a second variable a in the
    // same scope is refused.
    EXPECT_TRUE(symbols.add_variable(variable));
    EXPECT_FALSE(symbols.add_variable(variable));
    // With one shared namespace the inner variable hides the function; with two, both are visible.
    EXPECT_EQ(symbols.get_function("a"), separate ? function : nullptr);
    EXPECT_EQ(symbols.get_default_precision("float"), GLSL_PRECISION_LOW);
    symbols.pop_scope();

    // Leaving the scope brings back the outer precision. The variable is now added to the outer
    // scope, where a shared namespace already holds the function a and refuses it.
    EXPECT_EQ(symbols.get_default_precision("float"), GLSL_PRECISION_HIGH);
    EXPECT_EQ(symbols.add_variable(variable), separate);
    // Interfaces are kept apart by storage mode, so B can be a uniform block and an input block at
    // once, but not a uniform block twice.
    EXPECT_TRUE(symbols.add_interface("B", ir_var_uniform) && symbols.add_interface("B", ir_var_shader_in));
    EXPECT_FALSE(symbols.add_interface("B", ir_var_uniform));

    // A type keeps its name from a function even where functions have a namespace of their own.
    EXPECT_TRUE(symbols.add_type("T", glsl_int_type));
    ir_function* named_like_type = tree_new<ir_function>(memory.get(), "T");
    EXPECT_FALSE(symbols.add_function(named_like_type));
    EXPECT_EQ(symbols.get_type("T"), glsl_int_type);

    // Hiding a variable leaves the other meanings of its name.
    symbols.push_scope();
    ir_function* shared_name = tree_new<ir_function>(memory.get(), "v");
    ir_variable* hidden = tree_new<ir_variable>(memory.get(), glsl_int_type, "v", ir_var_auto);
    EXPECT_TRUE(symbols.add_function(shared_name));
    // In the shared namespace the function came first, and the variable is refused; with separate
    // ones both are held. Once the variable is hidden, get_variable gives null in either pass, and
    // the function is still found.
    EXPECT_EQ(symbols.add_variable(hidden), separate);
    symbols.hide_variable("v");
    EXPECT_EQ(symbols.get_variable("v"), nullptr);
    EXPECT_EQ(symbols.get_function("v"), shared_name);
    EXPECT_TRUE(symbols.name_declared_this_scope("v"));
    // A type without a default precision in any open scope gives GLSL_PRECISION_NONE.
    EXPECT_EQ(symbols.get_default_precision("int"), GLSL_PRECISION_NONE);
    symbols.pop_scope();
  }
}

}  // namespace
}  // namespace brelind
