/*
 * Exercises the TGSI token stream from end to end: text is assembled and printed again, streams
 * are validated, scanned, transformed and run, and the builder's output is compared with assembled
 * text. Most tests go through tgsi_assembled, which gives an empty stream for a text that is
 * refused. Streams that the assembler would not produce are emitted token by token after
 * tgsi_tokens_begin. Several expectations depend on whether TGSI_PRINT_SANITY is set, because the
 * validator's findings refuse a program only then.
 */
#include "compiler/tgsi/text.h"
#include "support/tgsi/assembled.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <functional>
#include <random>

#include "compiler/tgsi/builder/builder.h"
#include "compiler/tgsi/exec/machine.h"
#include "compiler/tgsi/names.h"
#include "compiler/tgsi/scan.h"
#include "compiler/tgsi/stream.h"
#include "compiler/tgsi/transform.h"
#include "compiler/tgsi/validate.h"
#include "drivers/spanpipe/spanpipe.h"
#include "support/pipe/driver_rig.h"

namespace brelind {
namespace {

// Written exactly as the printer lays it out, with its padding, indentation and instruction
// numbers, because round_trips compares the strings. The scan test and the damage test use it too,
// so a change here also changes the masks and counts that summarises_a_shader expects.
constexpr const char* fragment_text = R"(FRAG
PROPERTY FS_COORD_ORIGIN LOWER_LEFT
PROPERTY FS_DEPTH_LAYOUT 2
DCL IN[0], POSITION, LINEAR
DCL IN[1..2].xy, ARRAY(1), GENERIC[3], PERSPECTIVE, CENTROID
DCL OUT[0], COLOR[1], INVARIANT
DCL SV[0], SAMPLEID
DCL SAMP[1]
DCL SVIEW[1], 2D_ARRAY, UINT, SINT, FLOAT, UNORM
DCL IMAGE[2], 2D_MSAA, PIPE_FORMAT_R32_UINT, WR
DCL BUFFER[0..2], ATOMIC
DCL MEMORY[1], SHARED
DCL CONST[1][0..7]
DCL TEMP[0..3], ARRAY(2), LOCAL
DCL ADDR[0..1]
IMM[0] FLT32 {    1.0000,    -0.5000,     0.0000,     2.0000}
IMM[1] INT32 {-1, 2, 3, 4}
IMM[2] FLT64 {1.50000000, -2.00000000}
IMM[3] UINT64 {18446744073709551615, 7}
  0: MOV_SAT_PRECISE TEMP[ADDR[0].y+1](2).xz, -|IN[0].wzyx|
  1: UIF CONST[ADDR[1].x+1][ADDR[0].x-2].xxxx :3
  2:   TEX TEMP[0], IN[1], SAMP[1], 2D_ARRAY, IMM[1].xyx
  3: ELSE :5
  4:   SAMPLE TEMP[0], IN[1], SVIEW[1], SAMP[1]
  5: ENDIF
  6: ATOMUADD TEMP[1].x, IMAGE[2], IN[1], IMM[1], COHERENT, VOLATILE, 2D_MSAA, PIPE_FORMAT_R32_UINT
  7: LOAD TEMP[1], BUFFER[1], IMM[1]
  8: STORE BUFFER[2].xy, IMM[1], TEMP[1]
  9: KILL_IF TEMP[1]
 10: END
)";

// A triangle with adjacency has six vertices, so IN[5][0] reads the last one. The first bracket of
// the input stays empty in the declaration, since the primitive sets its size.
constexpr const char* geometry_text = R"(GEOM
PROPERTY GS_INPUT_PRIMITIVE TRIANGLES_ADJACENCY
DCL IN[][0], POSITION
DCL OUT[0], GENERIC[0], STREAM(1, 2, 3, 0)
  0: MOV OUT[0], IN[5][0]
  1: END
)";

TEST(tgsi_text, round_trips) {
  for (const char* text : {fragment_text, geometry_text}) {
    const tgsi_tokens tokens = tgsi_assembled(text);
    ASSERT_FALSE(tokens.empty()) << text;
    EXPECT_EQ(tgsi_dump_to_string(tokens.data()), text);
  }
}

TEST(tgsi_text, every_opcode_round_trips) {
  // One program collects an instruction for each opcode and is compared only once, word by word,
  // so a single opcode that prints or parses wrongly fails the whole comparison.
  ureg_builder b(VORL_SHADER_COMPUTE);
  const ureg_dst t = ureg_declare_temporary(b);
  for (unsigned number = 0; number < TGSI_OPCODE_COUNT; number++) {
    const auto opcode = tgsi_opcode(number);
    tgsi_inst_record record = ureg_make_instruction(b, opcode, t, std::vector<ureg_src>(TGSI_MAX_SRC_OPERANDS, t));
    // These flags say whether the instruction carries a texture or a memory word. They follow the
    // opcode, so that the built stream has the same words as the one assembled from its text.
    record.head.has_texture = tgsi_opcode_info_get(opcode)->is_texture || tgsi_opcode_is_sample(opcode);
    record.head.has_memory = tgsi_opcode_is_memory(opcode);
    ureg_emit(b, record);
  }
  const tgsi_tokens tokens = ureg_builder_finalize(b);
  EXPECT_EQ(tgsi_assembled(tgsi_dump_to_string(tokens.data())), tokens);
}

// Semantics and property values, named or printed as numbers, come back as they were.
TEST(tgsi_text, every_semantic_and_property_round_trips) {
  // Takes a builder that holds only declarations or properties and completes it with END. A failed
  // ASSERT leaves just this lambda, so the loop that called it goes on to the next semantic.
  const auto round_trip = [](ureg_builder& b) {
    ureg_instruction(b, TGSI_OPCODE_END);
    const tgsi_tokens tokens = ureg_builder_finalize(b);
    ASSERT_FALSE(tokens.empty());
    const std::string text = tgsi_dump_to_string(tokens.data());
    EXPECT_EQ(tgsi_assembled(text), tokens) << text;
  };
  for (unsigned semantic = 0; semantic < TGSI_SEMANTIC_COUNT; semantic++) {
    ureg_builder b(VORL_SHADER_VERTEX);
    // The remainder gives indices 0, 1 and 2 in turn, so both a zero and a nonzero index get
    // printed.
    ureg_declare_output(b, {.semantic = tgsi_semantic(semantic), .semantic_index = semantic % 3});
    ureg_declare_system_value(b, tgsi_semantic(semantic));
    round_trip(b);
  }
  ureg_builder b(VORL_SHADER_VERTEX);
  for (unsigned property = 0; property < TGSI_PROPERTY_COUNT; property++) {
    const tgsi_name_table names = tgsi_property_value_names(tgsi_property(property));
    // A property whose values have names gets the last of them, which tests the end of the table.
    // One without names gets its own number plus one, which is never zero and differs from
    // property to property.
    ureg_builder_set_property(b, tgsi_property(property), names.empty() ? property + 1 : names.size() - 1);
  }
  round_trip(b);
}

TEST(tgsi_text, refuses_bad_programs) {
  // Two accepted texts mark the limits of the refusals below: keywords and registers may be in
  // lower case, and blanks may surround the dot of a swizzle, though not split its letters.
  EXPECT_FALSE(tgsi_assembled("frag dcl temp[0] mov temp[0].x, temp[0].xxyy end").empty());
  EXPECT_FALSE(tgsi_assembled("FRAG IMM[0] FLT32 {0, 0, 0, 0} DCL TEMP[0] MOV TEMP[0], TEMP[0] . xyzw END").empty());
  // Well formed, but refused by the validator, whose findings count only under TGSI_PRINT_SANITY.
  for (const char* text : {"FRAG", "FRAG END END", "FRAG MOV TEMP[0], TEMP[0] END", "FRAG DCL TEMP[0] DCL TEMP[0] END",
                           "GEOM PROPERTY GS_INPUT_PRIMITIVE LINES DCL IN[][0] KILL_IF IN[2][0] END"})
    EXPECT_EQ(tgsi_assembled(text).empty(), getenv("TGSI_PRINT_SANITY") != nullptr) << text;
  // The parser itself refuses these, whatever the environment says. Among the rows without a
  // remark, the letters of a write mask must keep their order, so yx fails; a swizzle of two
  // letters is too short; an opened bar must be closed; the first immediate has to be number 0;
  // and an immediate of this type needs all its values.
  for (const char* text :
       {"", "MESH END", "FRAG FOO END", "FRAG BGNSUB :3 END", "FRAG DCL TEMP[0] MOV TEMP[0].yx, TEMP[0] END",
        "FRAG DCL TEMP[0] MOV TEMP[0], TEMP[0].xy END", "FRAG DCL TEMP[0] MOV TEMP[0], |TEMP[0] END",
        "FRAG IMM[1] FLT32 {0, 0, 0, 0} END", "FRAG IMM FLT32 {0, 0} END",
        // A named semantic as a number, and one beyond them all.
        "VERT DCL OUT[0], 5 END", "VERT DCL OUT[0], 49 END",
        // A carriage return is no white space; the suffixes come in one order; a comma must lead somewhere.
        "FRAG\r\nEND", "FRAG DCL TEMP[0] MOV_PRECISE_SAT TEMP[0], TEMP[0] END",
        "FRAG DCL OUT[0], COLOR, INVARIANT, MOV OUT[0], OUT[0] END",
        // An immediate's type stands apart from its index; a swizzle's letters stand together.
        "FRAG IMM[0]FLT32 {0, 0, 0, 0} END", "FRAG DCL TEMP[0] MOV TEMP[0], TEMP[0].x y z w END",
        "FRAG DCL TEMP[0] TEX TEMP[0], TEMP[0], SAMP[0], 2D, TEMP[0].x yz END",
        // An array id follows its bracket directly.
        "FRAG DCL TEMP[0..1], ARRAY(1) MOV TEMP[0] (1), TEMP[1](1) END"})
    EXPECT_TRUE(tgsi_assembled(text).empty()) << text;
  // Blanks inside the parentheses of an array id do no harm; only one before them does.
  EXPECT_FALSE(tgsi_assembled("FRAG DCL TEMP[0..1], ARRAY(1) MOV TEMP[0]( 1 ), TEMP[1](1) END").empty());
}

// The caller's array bounds the stream; what fails leaves the stream assembled before it, and nothing past that.
TEST(tgsi_text, assembles_within_the_callers_capacity) {
  constexpr tgsi_token unwritten{0xAAAAAAAAu};
  // Words kept behind the capacity handed to the assembler. They belong to the vector, so a write
  // past the bound shows up as a changed pattern instead of touching foreign memory.
  constexpr size_t spare = 4;
  const auto assemble = [&](std::string_view text, size_t capacity) {
    std::vector<tgsi_token> tokens(capacity + spare, unwritten);
    const bool assembled = tgsi_text_assemble(text, std::span(tokens).first(capacity));
    return std::pair{assembled, tokens};
  };
  // The stream in the array, and every word past it as it was.
  const auto holds = [&](const std::vector<tgsi_token>& words, const tgsi_tokens& stream) {
    const bool past_unwritten =
        std::ranges::all_of(std::span(words).subspan(stream.size()), [&](tgsi_token w) { return w == unwritten; });
    return std::ranges::equal(std::span(words).first(stream.size()), stream) && past_unwritten;
  };
  const std::string_view text = "FRAG DCL TEMP[0] MOV TEMP[0], TEMP[0] END";
  const tgsi_tokens whole = tgsi_assembled(text);
  ASSERT_FALSE(whole.empty());
  // Assembled from a big array, the texts up to a failure leave these streams, which lack END: the validator refuses
  // them only while its findings count.
  const auto partial = [&](std::string_view prefix) {
    // 256 words are ample for these texts, so what ends the stream is the text and not the
    // capacity.
    auto [assembled, words] = assemble(prefix, 256);
    EXPECT_EQ(assembled, !getenv("TGSI_PRINT_SANITY")) << prefix;
    // The header at the front tells how long the stream is. Cutting the vector to that length
    // drops the unwritten words and leaves a stream that can be compared.
    words.resize(tgsi_tokens_span(words.data()).size());
    return words;
  };
  const tgsi_tokens without_end = partial("FRAG DCL TEMP[0] MOV TEMP[0], TEMP[0]");
  const tgsi_tokens declaration_only = partial("FRAG DCL TEMP[0]");
  // Makes sure that the MOV takes up words of its own; otherwise the capacities below could not
  // tell the two partial streams apart.
  ASSERT_LT(declaration_only.size(), without_end.size());

  const auto [exact, exact_words] = assemble(text, whole.size());
  EXPECT_TRUE(exact);
  EXPECT_TRUE(holds(exact_words, whole));

  // END takes a single word, and that word is the one missing. The declaration and the MOV stay,
  // and the header counts only them.
  const auto [short_by_one, short_words] = assemble(text, whole.size() - 1);
  EXPECT_FALSE(short_by_one);
  EXPECT_TRUE(holds(short_words, without_end));

  // One word too few for the MOV. It is dropped as a whole, not cut short, so the stream falls
  // back to the declaration.
  const auto [short_by_more, fewer_words] = assemble(text, without_end.size() - 1);
  EXPECT_FALSE(short_by_more);
  EXPECT_TRUE(holds(fewer_words, declaration_only));

  // A statement that fails leaves nothing of itself.
  const auto [malformed, malformed_words] = assemble("FRAG DCL TEMP[0] MOV TEMP[0], FOO[0] END", 256);
  EXPECT_FALSE(malformed);
  EXPECT_TRUE(holds(malformed_words, declaration_only));

  // Not even the header's two words fit: what does is the header of an empty body.
  const tgsi_tokens empty_body = partial("FRAG");
  // With capacity 0 nothing may be written. With capacity 1 the array holds the first header word
  // alone, equal to the first word of an empty program.
  for (size_t capacity : {0, 1}) {
    const auto [assembled, words] = assemble(text, capacity);
    EXPECT_FALSE(assembled);
    EXPECT_TRUE(holds(words, tgsi_tokens(empty_body.begin(), empty_body.begin() + capacity))) << capacity;
  }
}

// Forms that stand for longer ones.
TEST(tgsi_text, short_forms_mean_their_long_forms) {
  // An input of an evaluation shader with an empty bracket stands for the range 0..31, which makes
  // IN[31][0] its last vertex. The last pair differs only in letter case and line breaks.
  const std::pair<const char*, const char*> pairs[] = {
      {"TESS_EVAL DCL IN[], GENERIC[0] DCL OUT[0], POSITION MOV OUT[0], IN[31][0] END",
       "TESS_EVAL DCL IN[0..31], GENERIC[0] DCL OUT[0], POSITION MOV OUT[0], IN[31][0] END"},
      // Fewer than four return types: all four take the first.
      {"FRAG DCL SVIEW[0], 2D, UINT, SINT DCL SVIEW[1], 3D, FLOAT END",
       "FRAG DCL SVIEW[0], 2D, UINT, UINT, UINT, UINT DCL SVIEW[1], 3D, FLOAT, FLOAT, FLOAT, FLOAT END"},
      {"frag\ndcl out[0], color\ndcl in[0], generic[1], perspective, centroid\nmov_sat out[0].xZ, -|in[0].wZyx|\nend",
       "FRAG DCL OUT[0], COLOR DCL IN[0], GENERIC[1], PERSPECTIVE, CENTROID MOV_SAT OUT[0].xz, -|IN[0].wzyx| END"},
  };
  for (const auto& [short_form, long_form] : pairs) {
    const tgsi_tokens tokens = tgsi_assembled(short_form);
    ASSERT_FALSE(tokens.empty()) << short_form;
    EXPECT_EQ(tokens, tgsi_assembled(long_form)) << short_form;
  }
}

// Streams that the assembler would refuse, made token by token.
TEST(tgsi_validate, reports_each_finding_in_its_words) {
  // A default record is a MOV with one destination and one source, both register 0, a full write
  // mask and the identity swizzle, so only the files are left to fill in.
  const auto mov = [](tgsi_file to, tgsi_file from) {
    tgsi_inst_record record;
    record.dst[0].reg.file = to;
    record.src[0].reg.file = from;
    return record;
  };
  // The operand counts have to be cleared by hand, since a default record has one of each.
  const tgsi_inst_record end{.head = {.opcode = TGSI_OPCODE_END, .dst_count = 0, .src_count = 0}};
  const tgsi_decl_record temp{.head = {.file = TGSI_FILE_TEMP}};
  // Both lists are compared in order and in full. Errors come in the order in which the walk meets
  // them; a missing END and unused registers can only be known at its end.
  const struct {
    gl_shader_stage stage;
    std::function<void(tgsi_tokens&)> body;
    std::vector<std::string> errors, warnings;
  } cases[] = {
      {VORL_SHADER_FRAGMENT,
       [&](tgsi_tokens& t) { tgsi_emit_instruction(t, mov(TGSI_FILE_TEMP, TGSI_FILE_TEMP)); },
       {"TEMP[0]: Undeclared destination register", "TEMP[0]: Undeclared source register", "Missing END instruction"}},
      {VORL_SHADER_FRAGMENT,
       [&](tgsi_tokens& t) {
         // Once instructions have begun, an immediate or a declaration is out of place, yet each
         // still declares its register, hence the two warnings. They name TEMP before IMM although
         // the immediate was emitted first.
         tgsi_emit_instruction(t, end);
         tgsi_emit_instruction(t, end);
         tgsi_emit_immediate(t, {});
         tgsi_emit_declaration(t, temp);
       },
       {"Too many END instructions", "Instruction expected but immediate found",
        "Instruction expected but declaration found"},
       {"TEMP[0]: Register never used", "IMM[0]: Register never used"}},
      {VORL_SHADER_FRAGMENT,
       [&](tgsi_tokens& t) {
         // The second declaration covers 0..1: it repeats TEMP[0] and adds TEMP[1], which nothing
         // uses. TEMP[0] counts as used even though the write mask is empty. With an indirect
         // source the register is not known, so the message for CONST has no index.
         tgsi_emit_declaration(t, temp);
         tgsi_emit_declaration(t, {.head = {.file = TGSI_FILE_TEMP}, .range = {0, 1}});
         tgsi_inst_record record = mov(TGSI_FILE_TEMP, TGSI_FILE_CONST);
         record.dst[0].reg.write_mask = 0;
         record.src[0].reg.indirect = true;
         record.src[0].indirect.file = TGSI_FILE_ADDR;
         tgsi_emit_instruction(t, record);
         tgsi_emit_instruction(t, end);
       },
       {"TEMP[0]: The same register declared more than once", "Destination register has empty writemask",
        "CONST: Undeclared source register", "ADDR[0]: Undeclared indirect register"},
       {"TEMP[1]: Register never used"}},
      // Each input register is declared once for every vertex of the input primitive.
      {VORL_SHADER_GEOMETRY,
       [&](tgsi_tokens& t) {
         // A triangle has vertices 0 to 2. Vertices 1 and 2 are read, 3 is past the end, and the
         // last MOV has no vertex index, so it matches no declared input. Vertex 0 is never read,
         // and its warning names only the register.
         tgsi_emit_property(t, {{.property_name = TGSI_PROPERTY_GS_INPUT_PRIMITIVE}, {VORL_PRIM_TRIANGLES}});
         tgsi_emit_declaration(t, {.head = {.file = TGSI_FILE_IN}});
         tgsi_emit_declaration(t, temp);
         tgsi_inst_record record = mov(TGSI_FILE_TEMP, TGSI_FILE_IN);
         record.src[0].reg.has_dimension = true;
         for (const int vertex : {1, 2, 3}) {
           record.src[0].dimension.index = vertex;
           tgsi_emit_instruction(t, record);
         }
         tgsi_emit_instruction(t, mov(TGSI_FILE_TEMP, TGSI_FILE_IN));
         tgsi_emit_instruction(t, end);
       },
       {"IN[0][3]: Undeclared source register", "IN[0]: Undeclared source register"},
       {"IN[0]: Register never used"}},
      // Immediates are 32-bit floats or integers; a 64-bit type is refused, and still declares its register.
      {VORL_SHADER_FRAGMENT,
       [&](tgsi_tokens& t) {
         // The number in the message is the value of the type: 3 for FLT64 and 5 for INT64. All
         // four immediates take an index, so the refused ones do not shift those after them.
         for (const tgsi_immediate_type type : {TGSI_IMM_FLT32, TGSI_IMM_FLT64, TGSI_IMM_INT64, TGSI_IMM_INT32})
           tgsi_emit_immediate(t, {.head = {.data_type = type}});
         tgsi_emit_instruction(t, end);
       },
       {"(3): Invalid immediate data type", "(5): Invalid immediate data type"},
       {"IMM[0]: Register never used", "IMM[1]: Register never used", "IMM[2]: Register never used",
        "IMM[3]: Register never used"}},
  };
  for (const auto& test : cases) {
    tgsi_tokens tokens = tgsi_tokens_begin(test.stage);
    test.body(tokens);
    // tgsi_check_tokens returns the findings as lists, while tgsi_validate_tokens gives only a
    // verdict, which the findings affect only when the variable is set.
    const tgsi_findings findings = tgsi_check_tokens(tokens.data());
    EXPECT_EQ(findings.errors, test.errors) << tgsi_dump_to_string(tokens.data());
    EXPECT_EQ(findings.warnings, test.warnings) << tgsi_dump_to_string(tokens.data());
    EXPECT_EQ(tgsi_validate_tokens(tokens.data()), !getenv("TGSI_PRINT_SANITY"));  // refused only under it
  }
}

// Under TGSI_PRINT_SANITY (read once a process; its own test run sets it) each finding is printed as the walk meets
// it, as it stands: no line break is added.
TEST(tgsi_validate, prints_findings_as_they_are_met_when_asked) {
  if (!getenv("TGSI_PRINT_SANITY")) GTEST_SKIP() << "TGSI_PRINT_SANITY is not set";
  tgsi_tokens tokens = tgsi_tokens_begin(VORL_SHADER_FRAGMENT);
  tgsi_emit_declaration(tokens, {.head = {.file = TGSI_FILE_TEMP}});
  tgsi_emit_immediate(tokens, {.head = {.data_type = TGSI_IMM_FLT64}});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(tgsi_validate_tokens(tokens.data()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "(3): Invalid immediate data typeMissing END instructionTEMP[0]: Register never usedIMM[0]: Register never "
            "used");
  // The variant that returns its findings prints nothing, even with the variable set.
  testing::internal::CaptureStderr();
  tgsi_check_tokens(tokens.data());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(tgsi_tokens, have_their_fixed_layout) {
  // The header 0x602 holds its own size, 2, in the low byte and the size of the body, 6, above it.
  // Bits 4 to 11 of a token's head hold its length: the instruction has 2 and does not count its
  // head, while the declaration has 3 and does. In the image word 0xE02, 2 is the target, 0x200
  // the writable bit and 0xC00 the format 3 shifted by ten.
  tgsi_tokens tokens = tgsi_tokens_begin(VORL_SHADER_FRAGMENT);
  tgsi_emit_instruction(tokens, {});
  tgsi_emit_declaration(
      tokens, {.head = {.file = TGSI_FILE_IMAGE}, .range = {1, 2}, .image = {TGSI_TEXTURE_2D, false, true, 3}});
  EXPECT_EQ(tokens,
            (tgsi_tokens{{0x602}, {4}, {0x00A01022}, {0xF0}, {0x39000000}, {0x000F9030}, {0x00020001}, {0xE02}}));
}

// The bits beside the fields of a word are read as they stand, and written as zero: a copy of a stream with stray bits
// there is clean.
TEST(tgsi_tokens, are_written_without_the_stray_bits_they_were_read_with) {
  const tgsi_tokens clean{{0xD02},      {4}, {0x00A01022}, {0xF0}, {0x39000000}, {0x000F9030}, {0x00020001}, {0xE02},
                          {0x00000051}, {1}, {2},          {3},    {4},          {0x23},       {5}};
  tgsi_tokens stray = clean;
  // Each pair is a word's index in the stream and the bits in it that belong to no field. Words 0
  // and 1 are the header; the range and the values of the immediate and the property have no
  // entry.
  for (const auto [word, bits] : {std::pair{2, 0x80000000u},  // instruction head
                                  {3, 0xFC000000u},           // destination register
                                  {5, 0xE0000000u},           // declaration head
                                  {7, 0xFFF00000u},           // image
                                  {8, 0xFFC00000u},           // immediate head
                                  {13, 0xFFF00000u}})         // property head
    stray[word].bits |= bits;
  // A transform state without overrides passes each token through, so the copy differs from its
  // source only in what reading and writing the words again changes.
  tgsi_transform_state copy;
  EXPECT_EQ(tgsi_transform_tokens(stray.data(), copy), clean);

  // A dimension word has room for a second dimension, which no token uses.
  tgsi_inst_record instruction;
  // The dimension word comes last because it follows the only source. Its index, 3, fills the
  // upper half and is kept; the 2 in the lower half is the bit for a further dimension and is
  // written as zero.
  instruction.src[0].reg = {.file = TGSI_FILE_CONST, .has_dimension = true};
  instruction.src[0].dimension = std::bit_cast<tgsi_dimension>(0x00030002u);
  tgsi_tokens tokens = tgsi_tokens_begin(VORL_SHADER_FRAGMENT);
  tgsi_emit_instruction(tokens, instruction);
  EXPECT_EQ(tokens.back(), tgsi_token{0x00030000});
}

// Most useful under the sanitizers.
TEST(tgsi_tokens, damaged_streams_are_refused_or_harmless) {
  const tgsi_tokens original = tgsi_assembled(fragment_text);
  const auto machine = tgsi_exec_create(VORL_SHADER_FRAGMENT);
  // The machine keeps only a pointer to these all-zero planes, so the array has to outlive the
  // runs below.
  const tgsi_interp_coefficients planes[PIPE_MAX_SHADER_INPUTS] = {};
  machine->interp_coefficients = planes;
  // A generator made without a seed starts from the same state each time, so a failing round can
  // be repeated.
  std::mt19937 random;
  unsigned refused = 0;
  for (int round = 0; round < 3000; round++) {
    tgsi_tokens tokens = original;
    // Flips one bit of one word. Word 0 is left out because it holds the length of the stream:
    // with it intact, the header still matches the size of the vector.
    tokens[1 + random() % (tokens.size() - 1)].bits ^= 1u << random() % 32;
    tgsi_scan_result scan;
    tgsi_dump_to_string(tokens.data());
    if (!tgsi_scan_tokens(tokens.data(), &scan)) refused++;
    // Binding and running happen even when the scan refused the stream, and neither result is
    // looked at: the check is that nothing crashes or reads out of bounds.
    tgsi_exec_bind(machine.get(), tokens.data(), nullptr, nullptr, nullptr);
    tgsi_exec_run(machine.get());
  }
  EXPECT_GT(refused, 0u);

  // A default instruction takes three words, but the new header admits two. The walk has to fail
  // before it hands the instruction to the callback.
  tgsi_tokens cut = tgsi_tokens_begin(VORL_SHADER_VERTEX);
  tgsi_emit_instruction(cut, {});
  cut[0] = std::bit_cast<tgsi_token>(tgsi_header{.body_words = 2});
  EXPECT_FALSE(tgsi_walk_tokens(cut.data(), [](const tgsi_inst_record&) { ADD_FAILURE(); }));
}

TEST(tgsi_scan, summarises_a_shader) {
  // The values follow from the text. IN[1..2] starts at GENERIC[3], so input 2 has index 4. The
  // first MOV writes xz and reads IN[0].wzyx, which needs w and y. The resource masks have one bit
  // for each unit: IMAGE[2] gives 4, the load from BUFFER[1] gives 2 and the store to BUFFER[2]
  // gives 4. TEMP and CONST are the files addressed through ADDR in the first two instructions.
  tgsi_scan_result scan;
  ASSERT_TRUE(tgsi_scan_tokens(tgsi_assembled(fragment_text).data(), &scan));
  EXPECT_EQ(scan.input_count, 3);
  EXPECT_EQ(scan.input_semantic_index[2], 4);
  EXPECT_EQ(scan.input_usage[0], TGSI_WRITEMASK_Y | TGSI_WRITEMASK_W);
  EXPECT_FALSE(scan.reads_depth);
  EXPECT_EQ(scan.const_max[1], 7);
  EXPECT_EQ(scan.sampler_target[1], TGSI_TEXTURE_2D_ARRAY);
  EXPECT_EQ(scan.msaa_images, 4u);
  EXPECT_EQ(scan.shader_buffers_load, 2u);
  EXPECT_EQ(scan.shader_buffers_store, 4u);
  EXPECT_EQ(scan.indirect_files, 1u << TGSI_FILE_TEMP | 1u << TGSI_FILE_CONST);
  EXPECT_TRUE(scan.uses_kill && scan.writes_memory);

  ASSERT_TRUE(tgsi_scan_tokens(tgsi_assembled(geometry_text).data(), &scan));
  // One input register for each of the six vertices of the primitive.
  EXPECT_EQ(scan.file_count[TGSI_FILE_IN], 6u);
  // Two bits for each channel, with x lowest: STREAM(1, 2, 3, 0) packs into 01 for x, 10 for y, 11
  // for z and 00 for w.
  EXPECT_EQ(scan.output_streams[0], 0b00'11'10'01);
  EXPECT_FALSE(tgsi_scan_tokens(tgsi_assembled("FRAG DCL OUT[80] END").data(), &scan));
}

// A range of system values fills only the slot of its first register; each immediate counts as a register of its
// own; an atomic on a buffer marks it as written; a sampler keeps the target of its first use, also when a view of
// another target is declared after it.
TEST(tgsi_scan, counts_each_register_once_where_it_is_declared) {
  tgsi_scan_result scan;
  ASSERT_TRUE(tgsi_scan_tokens(tgsi_assembled("COMP DCL SV[0..1], INSTANCEID DCL BUFFER[0] DCL TEMP[0] "
                                              "IMM UINT32 {0, 0, 0, 0} IMM UINT32 {1, 0, 0, 0} "
                                              "ATOMUADD TEMP[0].x, BUFFER[0], IMM[0], IMM[1] END")
                                   .data(),
                               &scan));
  EXPECT_EQ(scan.system_value_count, 1);
  EXPECT_EQ(scan.system_value_semantic[0], TGSI_SEMANTIC_INSTANCEID);
  EXPECT_TRUE(scan.uses_instance_id);
  EXPECT_EQ(scan.immediate_count, 2u);
  EXPECT_EQ(scan.file_count[TGSI_FILE_IMM], 2u);
  EXPECT_EQ(scan.file_max[TGSI_FILE_IMM], 1);
  // Bits 0 and 1, one for each immediate. The highest index is 1, one less than the count.
  EXPECT_EQ(scan.file_mask[TGSI_FILE_IMM], 3u);
  EXPECT_EQ(scan.shader_buffers_atomic, 1u);
  // Atomics have a mask of their own and set no bit in the load and store masks, so code that asks
  // for all buffers in use has to look at all three.
  EXPECT_EQ(scan.shader_buffers_load | scan.shader_buffers_store, 0u);
  EXPECT_TRUE(scan.writes_memory);
  EXPECT_FALSE(scan.uses_kill);

  tgsi_tokens tokens = tgsi_assembled(
      "FRAG DCL IN[0] DCL SAMP[0] DCL TEMP[0] TEX TEMP[0], IN[0], SAMP[0], 2D "
      "KILL_IF TEMP[0] END");
  // Emitted behind END, so the scan has met the TEX by then and the view's 3D must not replace its
  // 2D.
  tgsi_emit_declaration(tokens, {.head = {.file = TGSI_FILE_SVIEW}, .sampler_view = {.target = TGSI_TEXTURE_3D}});
  ASSERT_TRUE(tgsi_scan_tokens(tokens.data(), &scan));
  EXPECT_EQ(scan.sampler_target[0], TGSI_TEXTURE_2D);
  EXPECT_TRUE(scan.uses_kill);
}

// An array declared with an empty range (last below first) still records where it starts, and the tokens after it
// are scanned.
TEST(tgsi_scan, records_the_start_of_an_empty_array) {
  tgsi_tokens tokens = tgsi_tokens_begin(VORL_SHADER_VERTEX);
  tgsi_emit_declaration(
      tokens,
      {.head = {.file = TGSI_FILE_IN, .has_array = true}, .range = {.first = 5, .last = 2}, .array = {.array_id = 3}});
  tgsi_emit_declaration(tokens, {.head = {.file = TGSI_FILE_OUT, .has_semantic = true},
                                 .semantic = {.semantic_name = TGSI_SEMANTIC_POSITION}});
  tgsi_emit_instruction(tokens, {.head = {.opcode = TGSI_OPCODE_END, .dst_count = 0, .src_count = 0}, .texture = {}});
  tgsi_scan_result scan;
  ASSERT_TRUE(tgsi_scan_tokens(tokens.data(), &scan));
  // The slot is the array id, 3, and the value is the first register, 5. As the range runs from 5
  // down to 2 it holds no registers, so the input counts stay at zero.
  EXPECT_EQ(scan.input_array_first[3], 5);
  EXPECT_EQ(scan.file_count[TGSI_FILE_IN], 0u);
  EXPECT_EQ(scan.input_count, 0);
  EXPECT_TRUE(scan.writes_position);
  EXPECT_EQ(scan.instruction_count, 1u);
}

TEST(tgsi_transform, puts_the_epilog_where_the_main_program_ends) {
  // The prolog and the epilog each emit one instruction that the program does not contain, so that
  // their places show up in the result.
  struct : tgsi_transform_state {
    void prolog() override {
      emit({.head = {.opcode = TGSI_OPCODE_NOP, .dst_count = 0, .src_count = 0}, .texture = {}});
    }
    void epilog() override {
      emit({.head = {.opcode = TGSI_OPCODE_KILL, .dst_count = 0, .src_count = 0}, .texture = {}});
    }
  } wrap;
  // NOP comes after the declarations and before the first instruction. KILL comes directly before
  // the END of the main program: neither the RET inside the IF nor the one in the subroutine
  // counts as its end. The label of CAL is copied as it stands.
  EXPECT_EQ(tgsi_transform_tokens(
                tgsi_assembled("FRAG DCL IN[0] CAL :5 IF IN[0] RET ENDIF END BGNSUB RET ENDSUB").data(), wrap),
            tgsi_assembled("FRAG DCL IN[0] NOP CAL :5 IF IN[0] RET ENDIF KILL END BGNSUB RET ENDSUB"));
}

TEST(tgsi_builder, merges_declarations_and_immediates) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  // The second declaration has the same semantic, index and array id, so it joins the first: the
  // usage masks 1 and 2 add up to xy and the size stays 2. The finished program has one
  // declaration for each register, GENERIC[3] and GENERIC[4].
  const ureg_src input = ureg_declare_input(
      b, {.semantic = TGSI_SEMANTIC_GENERIC, .semantic_index = 3, .size = 2, .usage_mask = 1, .array_id = 1});
  ureg_declare_input(b, {.semantic = TGSI_SEMANTIC_GENERIC, .semantic_index = 3, .usage_mask = 2, .array_id = 1});
  const ureg_dst color = ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0);
  // TEMP[0] is given back before the array is declared. The array still takes new registers, 1 and
  // 2; the next single temporary gets 0 again, and the one after it gets 3.
  ureg_release_temporary(b, ureg_declare_temporary(b));
  const ureg_dst array = ureg_declare_temporary_array(b, 2, true);
  const ureg_dst reused = ureg_declare_temporary(b), fresh = ureg_declare_temporary(b);
  const ureg_dst address = ureg_declare_address(b);
  // The second operand finds 1 already in x and adds 2 in y, so one immediate serves both.
  // Channels without a value repeat the operand's first one: {2, 1} becomes yxyy.
  ureg_instruction(b, TGSI_OPCODE_ADD, reused,
                   {ureg_declare_immediate_float(b, {1}), ureg_declare_immediate_float(b, {2, 1})});
  // An empty write mask makes the instruction pointless, and the builder leaves it out: the
  // expected program has no such MOV.
  ureg_instruction(b, TGSI_OPCODE_MOV, color.masked(0), {input});
  // These are the bits of the float 1.0, but the type differs, so the value gets an immediate of
  // its own instead of sharing IMM[0].
  ureg_instruction(b, TGSI_OPCODE_UIF, {}, {ureg_declare_immediate_uint(b, {0x3F800000})});
  ureg_instruction(b, TGSI_OPCODE_MOV, array.indexed_by(ureg_src(address)).saturated(),
                   {input.indexed_by(ureg_src(address)).negated()});
  ureg_instruction(b, TGSI_OPCODE_ELSE);
  // IMM[0] has only two channels left and three are needed, so a new immediate is opened.
  ureg_instruction(b, TGSI_OPCODE_MOV, fresh, {ureg_declare_immediate_float(b, {3, 4, 5})});
  ureg_instruction(b, TGSI_OPCODE_ENDIF);
  ureg_instruction(b, TGSI_OPCODE_END);
  // The builder fills in the branch labels, counting from 0: ADD is 0, so the UIF points to the
  // ELSE at 3 and the ELSE to the ENDIF at 5.
  EXPECT_EQ(ureg_builder_finalize(b), tgsi_assembled(R"(FRAG
    DCL IN[0].xy, GENERIC[3], CONSTANT
    DCL IN[1].xy, GENERIC[4], CONSTANT
    DCL OUT[0], COLOR
    DCL TEMP[0]
    DCL TEMP[1..2], ARRAY(1), LOCAL
    DCL TEMP[3]
    DCL ADDR[0]
    IMM FLT32 {1, 2, 0, 0}
    IMM UINT32 {1065353216, 0, 0, 0}
    IMM FLT32 {3, 4, 5, 0}
    ADD TEMP[0], IMM[0].xxxx, IMM[0].yxyy
    UIF IMM[1].xxxx :3
      MOV_SAT TEMP[ADDR[0].x+1](1), -IN[ADDR[0].x]
    ELSE :5
      MOV TEMP[3], IMM[2].xyzx
    ENDIF
    END)"));

  // The highest unit is one below this limit. The builder remembers the failure, and from then on
  // the whole program comes out empty.
  ureg_declare_sampler(b, PIPE_MAX_SAMPLERS);
  EXPECT_TRUE(ureg_builder_finalize(b).empty());
}

// A unit is declared once: declaring it again, even as another kind of texture, keeps the first declaration.
TEST(tgsi_builder, declares_a_sampler_view_once) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const ureg_src first = ureg_declare_sampler_view(b, 1, TGSI_TEXTURE_2D, TGSI_RETURN_TYPE_FLOAT);
  const ureg_src again = ureg_declare_sampler_view(b, 1, TGSI_TEXTURE_3D, TGSI_RETURN_TYPE_SINT);
  EXPECT_EQ(again.index(), first.index());
  ureg_instruction(b, TGSI_OPCODE_END);
  EXPECT_EQ(ureg_builder_finalize(b), tgsi_assembled("FRAG DCL SVIEW[1], 2D, FLOAT END"));
}

// Only a temporary that the builder gave out can come back to it; any other handle is ignored.
TEST(tgsi_builder, releases_only_the_temporaries_it_gave_out) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const ureg_dst color = ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0);
  // None of these may enter the list of free registers: 5 has not been given out, -1 is no
  // register, and the colour belongs to another file. Otherwise the next declaration could return
  // one of them.
  ureg_release_temporary(b, ureg_dst(TGSI_FILE_TEMP, 5));
  ureg_release_temporary(b, ureg_dst(TGSI_FILE_TEMP, -1));
  ureg_release_temporary(b, color);
  const ureg_dst first = ureg_declare_temporary(b);
  // Register 1 does not exist yet at this point. The next temporary is therefore a new one and
  // gets that index in the ordinary way.
  ureg_release_temporary(b, ureg_dst(TGSI_FILE_TEMP, 1));
  const ureg_dst second = ureg_declare_temporary(b);
  EXPECT_EQ(first.index(), 0);
  EXPECT_EQ(second.index(), 1);
  ureg_instruction(b, TGSI_OPCODE_MOV, first, {ureg_declare_immediate_float(b, {1})});
  ureg_instruction(b, TGSI_OPCODE_ADD, second, {first, first});
  ureg_instruction(b, TGSI_OPCODE_MOV, color, {second});
  ureg_instruction(b, TGSI_OPCODE_END);
  EXPECT_EQ(ureg_builder_finalize(b), tgsi_assembled("FRAG DCL OUT[0], COLOR DCL TEMP[0..1] IMM FLT32 {1, 0, 0, 0} "
                                                     "MOV TEMP[0], IMM[0].xxxx ADD TEMP[1], TEMP[0], TEMP[0] "
                                                     "MOV OUT[0], TEMP[1] END"));
}

// A double takes two words, so immediates pack and repeat them in pairs, and a value already there is found at its
// own pair, never at words that only happen to match.
TEST(tgsi_builder, packs_doubles_in_pairs) {
  ureg_builder b(VORL_SHADER_FRAGMENT);
  const ureg_dst color = ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0);
  const ureg_dst sum = ureg_declare_temporary(b);
  // 1.5 and -2 share their low word, zero.
  ureg_instruction(b, TGSI_OPCODE_DADD, sum,
                   {ureg_declare_immediate_double(b, {1.5}), ureg_declare_immediate_double(b, {-2.0, 1.5})});
  ureg_instruction(b, TGSI_OPCODE_MOV, color, {ureg_src(sum)});
  ureg_instruction(b, TGSI_OPCODE_END);
  // 1.5 takes xy, and a single double repeats its pair as xyxy. In the second operand -2.0 is new
  // and goes to zw, while 1.5 is found at xy, which gives zwxy.
  EXPECT_EQ(tgsi_dump_to_string(ureg_builder_finalize(b).data()), tgsi_dump_to_string(tgsi_assembled(R"(FRAG
    DCL OUT[0], COLOR
    DCL TEMP[0]
    IMM FLT64 {1.5, -2.0}
    DADD TEMP[0], IMM[0].xyxy, IMM[0].zwxy
    MOV OUT[0], TEMP[0]
    END)")
                                                                                          .data()));
}

// A built shader becomes the driver's, and draws; past the fragment stage there is none.
TEST(tgsi_builder, built_shaders_draw) {
  driver_rig rig(spanpipe_create_screen);
  ureg_builder b(VORL_SHADER_FRAGMENT);
  ureg_instruction(b, TGSI_OPCODE_MOV, ureg_declare_output_simple(b, TGSI_SEMANTIC_COLOR, 0),
                   {ureg_declare_immediate_float(b, {0.25f, 0.5f, 0.75f, 1})});
  ureg_instruction(b, TGSI_OPCODE_END);
  const shader_handle shader = ureg_builder_create_shader_state(b, rig.pipe);
  ASSERT_TRUE(shader);
  rig.cso->bind_shader(VORL_SHADER_FRAGMENT, shader);
  rig.fill({0, 0, 0, 0});
  // The four components are exact in binary, so the comparison can ask for equality.
  EXPECT_EQ(rig.pixel(3, 5), (vec4{0.25f, 0.5f, 0.75f, 1}));
  // Puts another shader in place first, so that the one deleted next is no longer bound.
  rig.use_fragment_shader("FRAG DCL OUT[0], COLOR MOV OUT[0], IMM[0] IMM FLT32 {0, 0, 0, 0} END");
  rig.cso->delete_shader(VORL_SHADER_FRAGMENT, shader);

  ureg_builder compute(VORL_SHADER_COMPUTE);
  ureg_instruction(compute, TGSI_OPCODE_END);
  EXPECT_FALSE(ureg_builder_create_shader_state(compute, rig.pipe));
}

// The primitive number is one value for all the vertices of a primitive, so its input has no vertex index, also where
// the inputs declared before it have one.
TEST(tgsi_text, the_primitive_number_round_trips_among_other_declarations) {
  for (const char* text : {
           "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLES DCL IN[][0], POSITION DCL IN[1], PRIM_ID DCL OUT[0], GENERIC[0] "
           "MOV OUT[0], IN[1] MOV OUT[0], IN[2][0] END",
           "GEOM PROPERTY GS_INPUT_PRIMITIVE POINTS DCL IN[][0], POSITION DCL SV[0], PRIM_ID DCL OUT[0], PRIM_ID "
           "MOV OUT[0], SV[0] END",
           "TESS_CTRL PROPERTY TCS_VERTICES_OUT 3 DCL IN[][0], GENERIC[0] DCL IN[1], PRIM_ID DCL OUT[][0], GENERIC[0] "
           "MOV OUT[0][0], IN[1] END",
           "TESS_EVAL DCL IN[][0], GENERIC[0] DCL IN[1], PRIM_ID DCL OUT[0], POSITION MOV OUT[0], IN[1] END",
           "FRAG DCL IN[0], GENERIC[0], PERSPECTIVE DCL IN[1], PRIM_ID, CONSTANT DCL OUT[0], COLOR MOV OUT[0], IN[1] "
           "END",
       }) {
    // The texts are not laid out as the printer writes them, so the token streams are compared
    // instead of the strings.
    const tgsi_tokens tokens = tgsi_assembled(text);
    ASSERT_FALSE(tokens.empty()) << text;
    const std::string printed = tgsi_dump_to_string(tokens.data());
    EXPECT_EQ(tgsi_assembled(printed), tokens) << printed;
    // A semantic printed as a number could also come back unchanged, so the name is looked for
    // separately.
    EXPECT_NE(printed.find(", PRIM_ID"), std::string::npos) << printed;
  }
}

}  // namespace
}  // namespace brelind
