/*
 * Feeds literal ARB assembly texts to the scanner and the parser and inspects what they leave
 * behind. The scanner tests compare token kinds and locations. The parser tests share a fixture
 * holding a GL context and one program object per target: an outcome is read back from the
 * context, as an error string and position, or from the program, as instructions, parameters and
 * masks. A program object lasts through a whole test and a refused text leaves its source alone,
 * so the order of parses matters. Limits are set in the context before the parse that depends on
 * them.
 */
#include <gtest/gtest.h>

#include "compiler/program/gl_program.h"
#include "gl/program/arb/lexer.h"
#include "gl/program/arb/parser.h"
#include "support/allocation/allocation_watch.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Keeps the token kinds and drops their values and locations. The end-of-file token stops the loop
// without being stored, so an empty text gives an empty vector. Apart from the kind of program,
// the mode stays at its defaults.
std::vector<arb_token> tokens_of(std::string_view text, bool fragment) {
  const arb_lexer_mode mode{.fragment = fragment};
  arb_lexer lexer(text, mode);
  std::vector<arb_token> tokens;
  for (arb_token_value v = lexer.next(); v.token != arb_token::end_of_file; v = lexer.next()) tokens.push_back(v.token);
  return tokens;
}

// One text is scanned in both modes, so a word that is a keyword in one kind of program has to
// come out as a plain identifier in the other.
TEST(arb_lexer, keywords_depend_on_the_kind_of_program) {
  using enum arb_token;
  // A vertex program knows ARL and ADDRESS; the texture and kill words and the _SAT suffix mean
  // nothing to it and remain free for use as names.
  EXPECT_EQ(tokens_of("TEX KIL ARL ADDRESS MOV_SAT ARL_SAT", false),
            (std::vector{identifier, identifier, ARL, ADDRESS, identifier, identifier}));
  // The suffix is part of the keyword: MOV_SAT is one VECTOR_OP token, while ARL_SAT is an
  // identifier because ARL is no fragment opcode.
  EXPECT_EQ(tokens_of("TEX KIL ARL ADDRESS MOV_SAT ARL_SAT", true),
            (std::vector{SAMPLE_OP, KIL, identifier, identifier, VECTOR_OP, identifier}));
  // RECT is an ordinary name under the default mode, whereas 2D is a texture target even though it
  // starts with a digit.
  EXPECT_EQ(tokens_of("RECT 2D", true), (std::vector{identifier, texture_target}));
}

// What follows a dot decides the token, and the scanner has to settle it before the grammar sees
// anything.
TEST(arb_lexer, dots_begin_words_masks_swizzles_and_ranges) {
  using enum arb_token;
  // Letters in xyzw order form a mask, so .xz is MASK2. Four letters with repeats, as in .xxyy,
  // form a SWIZZLE. The pair .yx is out of order for a mask and too short for a swizzle, so it
  // falls apart into DOT and identifier. A space after the dot still allows a dotted_word, as in
  // "a. diffuse", but not a mask. In 1..3 the first dot must not be taken into the number, or the
  // range would be lost.
  EXPECT_EQ(tokens_of("a. diffuse a. x a.yx a.xxyy a.xyzw a.xz 1..3", false),
            (std::vector{identifier, dotted_word, identifier, DOT, identifier, identifier, DOT, identifier, identifier,
                         SWIZZLE, identifier, MASK4, identifier, MASK2, INTEGER, DOT_DOT, INTEGER}));
  // Colour letters are masks in fragment programs alone. In a vertex program .rgba splits into DOT
  // and identifier, while .r is still a dotted_word.
  EXPECT_EQ(tokens_of("a.rgba a.r", false), (std::vector{identifier, DOT, identifier, identifier, dotted_word}));
  EXPECT_EQ(tokens_of("a.rgba a.r", true), (std::vector{identifier, MASK4, identifier, MASK1}));
  // A leading dot or an exponent is enough to make a REAL; 2e3 needs no decimal point.
  EXPECT_EQ(tokens_of("1.5 .5 2e3 7", false), (std::vector{REAL, REAL, REAL, INTEGER}));
}

// Lines and columns count from one, while the byte position counts from zero.
TEST(arb_lexer, locations_count_lines_and_columns) {
  const arb_lexer_mode mode;
  arb_lexer lexer("!!ARBvp1.0\n  MOV", mode);
  const arb_token_value header = lexer.next();
  EXPECT_EQ(header.location.position, 0);
  const arb_token_value mov = lexer.next();
  EXPECT_EQ(mov.location.first_line, 2u);
  EXPECT_EQ(mov.location.first_column, 3u);
  // The header takes bytes 0 to 9, the newline byte 10 and the two spaces bytes 11 and 12, which
  // puts MOV at 13.
  EXPECT_EQ(mov.location.position, 13);
}

// Gives each test a fresh context and two empty programs. Repeated parses within one test load
// into the same object, which is how the tests observe reloading and the preservation of old
// contents.
class arb_parser : public testing::Test {
 protected:
  // Returns whether the text was accepted; the reason for a refusal stays in ctx.program until a
  // later parse replaces it.
  bool parse(GLenum target, std::string_view text) { return parse_arb_program(ctx, target, text, *program(target)); }
  // Any target other than GL_VERTEX_PROGRAM_ARB selects the fragment program.
  ref<gl_program>& program(GLenum target) { return target == GL_VERTEX_PROGRAM_ARB ? vertex : fragment; }
  // Whether the vertex program is accepted with exactly `count` entries in its parameter list.
  testing::AssertionResult parses_with_parameters(std::string_view text, size_t count) {
    // A refused text reports the parser's own message, so a typing error in a test program is not
    // mistaken for a wrong count.
    if (!parse(GL_VERTEX_PROGRAM_ARB, text)) return testing::AssertionFailure() << ctx.program.error_string;
    const size_t entries = vertex->parameters.entries.size();
    if (entries != count) return testing::AssertionFailure() << entries << " parameters, not " << count;
    return testing::AssertionSuccess();
  }

  test_context context;
  // Refers into the member above, which therefore has to be declared first.
  gl_context& ctx = context.ctx;
  ref<gl_program> vertex = make_ref<gl_program>(VORL_SHADER_VERTEX, 1, true);
  ref<gl_program> fragment = make_ref<gl_program>(VORL_SHADER_FRAGMENT, 2, true);
};

TEST_F(arb_parser, a_vertex_program_gives_its_instructions_and_masks) {
  ASSERT_TRUE(parse(GL_VERTEX_PROGRAM_ARB, "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n"));
  // Minus one stands for no error; a refused text gives a position of zero or more.
  EXPECT_EQ(ctx.program.error_position, -1);
  const gl_program& p = *vertex;
  // END is stored as an instruction of its own, so one MOV makes two entries.
  ASSERT_EQ(p.arb.instructions.size(), 2u);
  EXPECT_EQ(p.arb.instructions[0].opcode, program_opcode::MOV);
  EXPECT_EQ(p.arb.instructions[1].opcode, program_opcode::END);
  // Both masks hold one bit per slot, and position is bit 0 on the input side as well as the
  // output side.
  EXPECT_EQ(p.info.inputs_read, 1u);
  EXPECT_EQ(p.info.outputs_written, 1u);
}

// One text that must be refused. The message is searched for as a substring, so it may leave out
// the location in front of it.
struct bad_program {
  const char* name;
  GLenum target;
  const char* text;
  const char* message;
  int position;  // the byte offset of the offending text; -2: not checked
};

// Besides the message, each case checks that the GL error is raised and that the program's
// previous source survives the refusal.
TEST_F(arb_parser, bad_programs_give_their_error_and_position_and_change_nothing) {
  // Positions are given where they are easy to count. In the syntax case, MOV starts at byte 11
  // and result.position fills bytes 15 to 29, so the unexpected vertex stands at 31. In
  // array_size, env[0..2] supplies three bindings for an array of two.
  const bad_program cases[] = {
      {"header", GL_FRAGMENT_PROGRAM_ARB, "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n",
       "invalid fragment program header", 0},
      {"array_size", GL_VERTEX_PROGRAM_ARB, "!!ARBvp1.0\nPARAM p[2] = { program.env[0..2] };\nEND\n",
       "parameter array size and number of bindings must match", -2},
      {"redeclared", GL_VERTEX_PROGRAM_ARB, "!!ARBvp1.0\nTEMP a;\nTEMP a;\nEND\n", "redeclared identifier", -2},
      {"targets", GL_FRAGMENT_PROGRAM_ARB,
       "!!ARBfp1.0\nTEMP r;\nTEX r, fragment.texcoord[0], texture[0], 2D;\n"
       "TEX r, fragment.texcoord[0], texture[0], 3D;\nEND\n",
       "multiple targets used on one texture image unit", -2},
      {"aliasing", GL_VERTEX_PROGRAM_ARB,
       "!!ARBvp1.0\nATTRIB n = vertex.normal;\nMOV result.position, vertex.attrib[2];\nEND\n",
       "illegal use of generic attribute and name attribute", -2},
      {"env_range_backwards", GL_VERTEX_PROGRAM_ARB, "!!ARBvp1.0\nPARAM p[] = { program.env[3..1] };\nEND\n",
       "invalid environment parameter range", -2},
      {"local_range_backwards", GL_FRAGMENT_PROGRAM_ARB, "!!ARBfp1.0\nPARAM p[] = { program.local[5..4] };\nEND\n",
       "invalid local parameter range", -2},
      {"invariant", GL_VERTEX_PROGRAM_ARB,
       "!!ARBvp1.0\nOPTION ARB_position_invariant;\nMOV result.position, vertex.position;\nEND\n",
       "position-invariant programs cannot write position", -2},
      {"syntax", GL_VERTEX_PROGRAM_ARB, "!!ARBvp1.0\nMOV result.position vertex.position;\nEND\n",
       "syntax error, unexpected VERTEX", 31},
      {"undefined", GL_VERTEX_PROGRAM_ARB, "!!ARBvp1.0\nMOV result.position, nothing;\nEND\n",
       "invalid operand variable", -2},
      {"no_end", GL_VERTEX_PROGRAM_ARB, "!!ARBvp1.0\nMOV result.position, vertex.position;\n",
       "syntax error, unexpected end of file", -2},
      {"rgba_and_xyzw", GL_FRAGMENT_PROGRAM_ARB, "!!ARBfp1.0\nTEMP t;\nSWZ t, fragment.color, x, g, 0, 1;\nEND\n",
       "cannot combine RGBA and XYZW swizzle components", -2},
  };
  for (const bad_program& c : cases) {
    gl_program& p = *program(c.target);
    // A marker that a parse would overwrite if it stored the new text before the whole program had
    // been accepted.
    p.arb.source = "old";
    EXPECT_FALSE(parse(c.target, c.text)) << c.name;
    EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION) << c.name;
    EXPECT_NE(ctx.program.error_string.find(c.message), std::string::npos)
        << c.name << ": " << ctx.program.error_string;
    EXPECT_GE(ctx.program.error_position, 0) << c.name;
    // The check for a position of at least zero holds for every case; the exact one applies where
    // the table gives a number.
    if (c.position != -2) EXPECT_EQ(ctx.program.error_position, c.position) << c.name;
    EXPECT_EQ(p.arb.source, "old") << c.name;
  }
}

// Every check of a binding, index, declaration or operand, each with its own message.
TEST_F(arb_parser, each_check_reports_its_message) {
  // One address register lets the ADDRESS cases get past the declaration check and reach the later
  // check they are about; two registers in one statement then exceed the limit.
  stage_limits& vertex_limits = ctx.consts.stage[VORL_SHADER_VERTEX];
  vertex_limits.max_address_regs = 1;
  vertex_limits.max_address_offset = 8;
  constexpr GLenum VP = GL_VERTEX_PROGRAM_ARB, FP = GL_FRAGMENT_PROGRAM_ARB;
  // The wrapper declares r before the body. An OPTION inside the body thus comes after a statement
  // and is a syntax error, which is why cases about the options themselves spell out the whole
  // program.
  const auto vp = [](const std::string& body) { return "!!ARBvp1.0\nTEMP r;\n" + body + "\nEND\n"; };
  const auto fp = [](const std::string& body) { return "!!ARBfp1.0\nTEMP r;\n" + body + "\nEND\n"; };
  const auto big = [](unsigned n) { return std::to_string(n); };
  // Expected messages that quote a limit are built from the context's value, so they stay right if
  // the default changes.
  const unsigned max_params = vertex_limits.max_parameters;
  // Texts and messages are std::string because several are put together at run time from limits.
  const struct {
    GLenum target;
    std::string text;
    std::string message;
  } cases[] = {
      {VP, "!!ARBfp1.0\nEND\n", "invalid vertex program header"},
      {VP, vp("ADDRESS a, b;"), "too many address registers declared"},
      {VP, vp("PARAM p[0] = { 1 };"), "invalid parameter array size (size=0 max=" + big(max_params) + ")"},
      {VP, vp("PARAM p[" + big(max_params + 1) + "] = { 1 };"),
       "invalid parameter array size (size=" + big(max_params + 1) + " max=" + big(max_params) + ")"},
      {VP, vp("TEMP b;\nALIAS r = b;"), "redeclared identifier: r"},
      {VP, vp("ALIAS a = nothing;"), "undefined variable binding in ALIAS statement"},
      {VP, vp("MOV r, vertex.attrib[" + big(vertex_limits.max_attribs) + "];"), "invalid vertex attribute reference"},
      {VP, vp("MOV r, vertex.matrixindex[0];"), "GL_ARB_matrix_palette not supported"},
      {VP, vp("PARAM m[] = { state.matrix.palette[0] };"), "GL_ARB_matrix_palette not supported"},
      {VP, vp("OPTION ARB_fog_linear;"), "syntax error"},
      {VP, "!!ARBvp1.0\nOPTION ARB_fog_linear;\nEND\n", "invalid ARB vertex program option"},
      {FP, fp("MOV result.color[0], r;"),
       "result.color[] used without `OPTION ARB_draw_buffers' or `OPTION ATI_draw_buffers'"},
      {FP, "!!ARBfp1.0\nOPTION ARB_draw_buffers;\nTEMP r;\nMOV result.color[99], r;\nEND\n",
       "result.color[] exceeds MAX_DRAW_BUFFERS_ARB"},
      {FP, fp("MOV result.position, r;"), "invalid program result name"},
      {FP, fp("MOV result.fogcoord, r;"), "invalid program result name"},
      {FP, fp("MOV r, fragment.texcoord[99];"), "invalid texture coordinate unit selector"},
      {FP, fp("TEX r, r, texture[99], 2D;"), "invalid texture image unit selector"},
      {FP, fp("MOV r, state.texenv[99].color;"), "invalid texture unit selector"},
      {VP, vp("MOV r, state.light[99].ambient;"), "invalid light selector"},
      {VP, vp("MOV r, state.clip[99].plane;"), "invalid clip plane selector"},
      {VP, vp("MOV r, state.matrix.program[99].row[0];"), "invalid program matrix selector"},
      {VP, vp("MOV r, program.env[99999];"), "invalid environment parameter reference"},
      {FP, fp("MOV r, program.local[99999];"), "invalid local parameter reference"},
      {VP, vp("MOV r, state.matrix.mvp.row[4];"), "invalid matrix row reference"},
      {VP, vp("PARAM m[] = { state.matrix.mvp.row[3..1] };"), "invalid matrix row range"},
      {VP, vp("MOV r, state.matrix.modelview[1].row[0];"), "invalid modelview matrix index"},
      {VP, vp("PARAM p[] = { 1, 2 };\nMOV r, p;"), "non-array access to array PARAM"},
      {VP, vp("MOV r, r[0];"), "array access to non-PARAM variable"},
      {VP, vp("PARAM p[] = { 1, 2 };\nMOV r, p[2];"), "out of bounds array access"},
      {VP, vp("PARAM p[] = { 1, 2 };\nMOV r, p[r.x];"), "invalid variable for indexed array access"},
      {VP, vp("ADDRESS A;\nPARAM p[] = { 1, 2 };\nARL A.x, r.x;\nMOV r, p[A.y];"),
       "invalid address component selector"},
      {VP, vp("ADDRESS A;\nARL A.y, r.x;"), "address register write mask must be \".x\""},
      {VP, vp("SWZ r, r, 2, 0, 0, 1;"), "invalid extended swizzle selector"},
      // A syntax error names the token it met as the grammar does.
      {VP, vp("RCP r, {4};"), "syntax error, unexpected ';', expecting MASK1"},
      {VP, vp("MOV r, state.light[0].position.normal;"), "syntax error, unexpected NORMAL"},
      {FP, fp("TEX r, r, texture[0], SHADOW2D;"), "syntax error, unexpected IDENTIFIER"},
      {FP, "!!ARBfp1.0\nOPTION ARB_fragment_program_shadow;\nTEMP r;\nMOV r, SHADOW2D;\nEND\n",
       "syntax error, unexpected TEX_SHADOW2D"},
      {VP, vp("MOV r, r @ r;"), "syntax error, unexpected invalid token"},
      {VP, vp("r;"), "syntax error, unexpected USED_IDENTIFIER"},
      {VP, vp("q;"), "syntax error, unexpected IDENTIFIER"},
  };
  for (const auto& c : cases) {
    // Names the failing program in every check of this round.
    SCOPED_TRACE(c.text);
    gl_program& p = *program(c.target);
    p.arb.source = "old";
    EXPECT_FALSE(parse(c.target, c.text));
    EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
    // The prefix ties the expected message to the place right after the location, so it cannot
    // match somewhere in the middle of a longer message.
    EXPECT_NE(ctx.program.error_string.find(": error: " + c.message), std::string::npos) << ctx.program.error_string;
    EXPECT_EQ(p.arb.source, "old");
  }
}

// Running out of memory is reported as its own GL error, apart from the GL_INVALID_OPERATION that
// a faulty text raises.
TEST_F(arb_parser, a_text_that_cannot_be_copied_is_refused_as_out_of_memory) {
  // Without the allocation hooks nothing would fail below and the parse would succeed.
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched";
  vertex->arb.source = "old";
  {
    // Allocations fail until the end of this block, so the checks after it can allocate again.
    const scoped_failing_allocations failing;
    EXPECT_FALSE(parse(GL_VERTEX_PROGRAM_ARB, "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n"));
  }
  EXPECT_EQ(context.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_EQ(vertex->arb.source, "old");
  // The same text is accepted once memory is available, which shows that the earlier refusal was
  // not about its contents.
  EXPECT_TRUE(parse(GL_VERTEX_PROGRAM_ARB, "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n"));
}

TEST_F(arb_parser, the_error_names_the_line_and_column) {
  EXPECT_FALSE(parse(GL_VERTEX_PROGRAM_ARB, "!!ARBvp1.0\nTEMP a;\n  TEMP a;\nEND\n"));
  // The second TEMP starts at column 3 after two spaces, so the repeated name is at column 8. The
  // location is that of the name, not of the statement, and the string ends with a newline.
  EXPECT_EQ(ctx.program.error_string, "line 3, char 8: error: redeclared identifier\n");
}

// The limit is inclusive: with max_temps at 2, two temporaries pass and the third is refused.
TEST_F(arb_parser, temporaries_are_counted_against_the_limit) {
  ctx.consts.stage[VORL_SHADER_VERTEX].max_temps = 2;
  EXPECT_TRUE(parse(GL_VERTEX_PROGRAM_ARB, "!!ARBvp1.0\nTEMP a, b;\nEND\n"));
  EXPECT_FALSE(parse(GL_VERTEX_PROGRAM_ARB, "!!ARBvp1.0\nTEMP a, b, c;\nEND\n"));
  EXPECT_NE(ctx.program.error_string.find("too many temporaries declared"), std::string::npos);
}

TEST_F(arb_parser, a_text_with_more_parameters_than_operands_can_index_is_refused) {
  std::string text = "!!ARBvp1.0\nTEMP r;\n";
  // Every line reads the same piece of state, yet the text is refused: repeated references count
  // separately here, before equal ones could be merged.
  for (int i = 0; i < 33000; ++i) text += "ADD r, r, state.fog.color;\n";
  EXPECT_FALSE(parse(GL_VERTEX_PROGRAM_ARB, text + "MOV result.position, r;\nEND\n"));
  EXPECT_NE(ctx.program.error_string.find("too many parameters"), std::string::npos);
}

// With a limit of 8 the accepted offsets run from -8 to 7. The size of the array plays no part: +7
// is accepted on an array of four, since the register's value is unknown when the text is parsed.
TEST_F(arb_parser, relative_offsets_are_bounded_by_the_address_offset_limit) {
  stage_limits& limits = ctx.consts.stage[VORL_SHADER_VERTEX];
  limits.max_address_regs = 1;
  limits.max_address_offset = 8;
  // The offset is pasted straight after A.x, so it must carry its own sign: "+8" gives p[A.x+8].
  const auto program_with = [](const char* offset) {
    return std::string(
               "!!ARBvp1.0\nADDRESS A;\nPARAM p[] = { program.env[0..3] };\nARL A.x, vertex.position.x;\n"
               "MOV result.position, p[A.x") +
           offset + "];\nEND\n";
  };
  EXPECT_FALSE(parse(GL_VERTEX_PROGRAM_ARB, program_with("+8")));
  EXPECT_NE(ctx.program.error_string.find("relative address offset too large (8)"), std::string::npos);
  EXPECT_TRUE(parse(GL_VERTEX_PROGRAM_ARB, program_with("-8")));
  // Two relatively addressed arrays cannot both hold the same state.
  EXPECT_FALSE(parse(GL_VERTEX_PROGRAM_ARB,
                     "!!ARBvp1.0\nADDRESS A;\nPARAM p[] = { state.fog.color };\nPARAM q[] = { state.fog.color };\n"
                     "ARL A.x, vertex.position.x;\nADD result.position, p[A.x], q[A.x];\nEND\n"));
  EXPECT_NE(ctx.program.error_string.find("invalid PARAM usage"), std::string::npos);
  // Parsed last because the checks below read the program this text leaves behind.
  EXPECT_TRUE(parse(GL_VERTEX_PROGRAM_ARB, program_with("+7")));
  // The array is laid out whole, and the operand indexes it relatively.
  const program_instruction& mov = vertex->arb.instructions[1];
  EXPECT_TRUE(mov.src[0].relative);
  // Any of the four bindings may be reached through the register, so none is dropped as unread.
  EXPECT_EQ(vertex->parameters.entries.size(), 4u);
  // One bit per register file that is indexed relatively; here it is the state file alone.
  EXPECT_EQ(vertex->arb.indirect_register_files, 1u << unsigned(register_file::state));
}

// The declared matrix row is not read by any instruction, so the literal is the single entry left.
TEST_F(arb_parser, constants_are_packed_and_unread_parameters_dropped) {
  ASSERT_TRUE(
      parses_with_parameters("!!ARBvp1.0\nTEMP r;\nPARAM unused = state.matrix.mvp.row[0];\n"
                             "MOV r, -{1, 2, 3}.zyxw;\nMOV result.position, r;\nEND\n",
                             1));
  const parameter_list& list = vertex->parameters;
  EXPECT_EQ(list.entries[0].type, register_file::constant);
  const src_operand& src = vertex->arb.instructions[0].src[0];
  EXPECT_EQ(src.file, register_file::constant);
  // The minus sign stays on the operand as one bit per component and is not folded into the stored
  // values.
  EXPECT_EQ(src.negate, 0xf);
  std::array<float, 4> read;
  // Follows the operand's swizzle into the entry's storage instead of assuming an order, since
  // packing may place the components differently from the text.
  for (unsigned i = 0; i < 4; ++i)
    read[i] = list.values()[list.entries[src.index].value_offset + swizzle_selector(src.swizzle, i)].f;
  // {1, 2, 3} is filled up to (1, 2, 3, 1), and .zyxw of that reads 3, 2, 1, 1.
  EXPECT_EQ(read, (std::array<float, 4>{3, 2, 1, 1}));
}

// Of the four matrix rows, 0 and 3 are read; with the light colour that makes three entries.
TEST_F(arb_parser, state_is_sorted_and_flagged) {
  ASSERT_TRUE(
      parses_with_parameters("!!ARBvp1.0\nPARAM mvp[4] = { state.matrix.mvp };\nTEMP r;\n"
                             "DP4 r.x, mvp[3], vertex.position;\nDP4 r.y, state.light[0].diffuse, mvp[0];\n"
                             "MOV result.position, r;\nEND\n",
                             3));
  // The list is in sorted order, not order of use: the light comes first although the second
  // instruction is the one that reads it, and row 0 precedes row 3.
  const parameter_list& list = vertex->parameters;
  EXPECT_EQ(list.entries[0].state, make_state_tokens(STATE_VAR_LIGHT, 0, STATE_VAR_DIFFUSE));
  EXPECT_EQ(list.entries[1].state, make_state_tokens(STATE_VAR_MVP_MATRIX, 0, 0, 0));
  EXPECT_EQ(list.entries[2].state, make_state_tokens(STATE_VAR_MVP_MATRIX, 0, 3, 3));
  // The operand written as mvp[3] has been renumbered to follow its row to the third entry.
  EXPECT_EQ(vertex->arb.instructions[0].src[0].index, 2);
  EXPECT_TRUE(list.state_flags & STATE_MODELVIEW);
  EXPECT_TRUE(list.state_flags & STATE_LIGHT);
}

// An array indexed relatively keeps its declared order, fog before light, and direct reads of the
// same state are pointed at its elements instead of adding entries.
TEST_F(arb_parser, state_held_by_a_relative_array_is_read_from_the_array) {
  ASSERT_TRUE(parses_with_parameters(
      "!!ARBvp1.0\nADDRESS A;\nPARAM p[] = { state.fog.color, state.light[0].diffuse };\nTEMP r;\n"
      "ARL A.x, vertex.position.x;\nADD r, p[A.x], state.light[0].diffuse;\n"
      "MUL result.position, r, state.fog.color;\nEND\n",
      2));
  // Instruction 0 is the ARL, so these are the second sources of the ADD and the MUL.
  EXPECT_EQ(vertex->arb.instructions[1].src[1].index, 1);
  EXPECT_EQ(vertex->arb.instructions[2].src[1].index, 0);
}

// Loading a second text into the same object must replace the sampler masks rather than add to
// them.
TEST_F(arb_parser, a_reloaded_fragment_program_samples_only_what_its_new_text_samples) {
  ASSERT_TRUE(
      parse(GL_FRAGMENT_PROGRAM_ARB, "!!ARBfp1.0\nTEX result.color, fragment.texcoord[0], texture[3], 2D;\nEND\n"));
  EXPECT_EQ(fragment->samplers_used, 1u << 3);
  ASSERT_TRUE(
      parse(GL_FRAGMENT_PROGRAM_ARB, "!!ARBfp1.0\nTEX result.color, fragment.texcoord[0], texture[1], CUBE;\nEND\n"));
  EXPECT_EQ(fragment->samplers_used, 1u << 1);
  EXPECT_EQ(fragment->sampler_targets[1], TEXTURE_CUBE_INDEX);
  // Unit 3 belonged to the first text; its entry has to be cleared along with the mask bit.
  EXPECT_EQ(fragment->textures_used[3], 0);
}

// Repeating the same fog option is harmless, but a second, different fog mode is refused.
TEST_F(arb_parser, fragment_options_are_checked) {
  EXPECT_TRUE(
      parse(GL_FRAGMENT_PROGRAM_ARB,
            "!!ARBfp1.0\nOPTION ARB_fog_exp2;\nOPTION ARB_fog_exp2;\nMOV result.color, fragment.color;\nEND\n"));
  EXPECT_EQ(fragment->arb.fog, program_fog_mode::exp2);
  EXPECT_FALSE(
      parse(GL_FRAGMENT_PROGRAM_ARB,
            "!!ARBfp1.0\nOPTION ARB_fog_exp;\nOPTION ARB_fog_linear;\nMOV result.color, fragment.color;\nEND\n"));
  EXPECT_NE(ctx.program.error_string.find("invalid ARB fragment program option"), std::string::npos);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Texts cut and changed at random either parse or fail with an error; they never crash or hang the parser.
TEST_F(arb_parser, mutated_programs_fail_cleanly) {
  // The vertex seed declares an address register and needs this limit to get past its declaration.
  ctx.consts.stage[VORL_SHADER_VERTEX].max_address_regs = 1;
  // The order matters: the loop uses even rounds for the vertex text and odd rounds for the
  // fragment text, and picks the target by the same rule.
  const std::string seeds[] = {
      "!!ARBvp1.0\nADDRESS a;\nPARAM p[] = { program.env[0..3], state.matrix.mvp };\nTEMP t;\n"
      "ARL a.x, vertex.attrib[1].x;\nDP4 t.x, p[a.x+2], vertex.position;\nSWZ t, t, -x, 0, 1, w;\n"
      "MOV result.color.back.secondary, -{1, 2.5e1, 3}.zyxw;\nEND\n",
      "!!ARBfp1.0\nOPTION ARB_fog_exp;\nTEMP r;\nTEX r, fragment.texcoord[1], texture[2], CUBE;\n"
      "LRP_SAT r.xyz, r, fragment.color, state.texenv[0].color;\nKIL -r.w;\nMOV result.color, r;\nEND\n",
  };
  // A fixed start makes every run produce the same texts, so a failure can be repeated.
  uint32_t state = 12345;
  const auto random = [&](uint32_t bound) {
    // Unsigned arithmetic wraps at 32 bits. The low bits of such a generator repeat quickly, so
    // eight are dropped before the remainder is taken. The first step gives 87628868, which shifts
    // to 342300; modulo 4 that is 0, so round 0 makes one edit. The bound must not be zero.
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  constexpr std::string_view alphabet = "!ARBvfp1.0 \n;,.[]{}+-=#xyzwrgba0123456789ADDMOVTEXparamstate";
  for (int i = 0; i < 3000; ++i) {
    const std::string& seed = seeds[i % 2];
    std::string text = seed;
    // One to four edits, each removing at most eight characters. At most 32 go in all, far fewer
    // than a seed holds, so the text does not become empty and random() gets a valid bound.
    for (uint32_t edits = 1 + random(4); edits; --edits) {
      const uint32_t at = random(uint32_t(text.size()));
      switch (random(3)) {
        case 0: text[at] = alphabet[random(uint32_t(alphabet.size()))]; break;
        // erase() stops at the end of the text when fewer characters are left than asked for.
        case 1: text.erase(at, 1 + random(8)); break;
        default: text.insert(at, 1, alphabet[random(uint32_t(alphabet.size()))]); break;
      }
    }
    const GLenum target = i % 2 ? GL_FRAGMENT_PROGRAM_ARB : GL_VERTEX_PROGRAM_ARB;
    // A changed text may still be a valid program, so acceptance is not an error; a refusal has to
    // come with a position.
    if (!parse(target, text)) EXPECT_GE(ctx.program.error_position, 0) << text;
    // Takes the error of a refused text so that it does not carry over into the next round.
    context.take_error();
  }
}

}  // namespace
}  // namespace brelind
