/*
 * Runs small TGSI programs on the interpreter and compares the registers, buffers and vertex lists
 * they leave behind with words worked out by hand. Most tests follow one path: text is assembled
 * into tokens and bound to a fresh machine, the test fills inputs, constants or the live mask,
 * runs the machine and reads the results from it. Four lanes run together, so a register is four
 * channels of four lane words, and tables that check whole registers read just one lane. Two
 * further tests walk the opcode table and hold the interpreter's lane functions against its
 * operand types and against NIR constant folding.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "compiler/nir/analysis/constant_eval.h"
#include "compiler/tgsi/exec/machine.h"
#include "compiler/tgsi/exec/program.h"
#include "compiler/tgsi/nir_meaning.h"
#include "compiler/tgsi/opcodes.h"
#include "support/tgsi/assembled.h"

namespace brelind {
namespace {

using words = std::array<uint32_t, 4>;

// Results are compared as bit patterns, so 0 and -0 differ and a NaN can be matched, neither of
// which float equality would give.
uint32_t f(float value) { return std::bit_cast<uint32_t>(value); }
// Lays two 64-bit values over channels xy and zw, low word first on a little-endian host: pairs(1,
// 2) is {1, 0, 2, 0}.
words pairs(uint64_t a, uint64_t b) { return std::bit_cast<words>(std::array{a, b}); }
words doubles(double a, double b) { return std::bit_cast<words>(std::array{a, b}); }
// The words here are the four lanes of one channel, whereas the tables of whole registers hold the
// four channels of one lane.
words lanes(const quad_channel& channel) { return std::bit_cast<words>(channel); }
// All ones serves both as the true of integer and 64-bit comparisons and as -1, so ones - 1 is -2
// and ones - 6 is -7.
constexpr uint32_t ones = ~0u, int_min = 0x80000000;

// Assembles and binds in its constructor, leaving the outcome in bound. The tokens live beside the
// machine so that the pointer given to the bind stays valid for later runs. The sampler and buffer
// are borrowed: declare them before the program so that they outlive it.
struct program {
  program(gl_shader_stage stage, const std::string& text, tgsi_sampler_interface* sampler = nullptr,
          tgsi_buffer_interface* buffer = nullptr)
      : machine(stage), tokens(tgsi_assembled(text)) {
    // Reports text that yields no tokens separately from a refused bind. Otherwise a misspelt body
    // in the refusal test could pass for the wrong reason.
    EXPECT_FALSE(tokens.empty()) << text;
    bound = tgsi_exec_bind(&machine, tokens.data(), sampler, nullptr, buffer);
  }

  tgsi_interpreter_state machine;
  tgsi_tokens tokens;
  bool bound;
};

// The bodies rely on IMM[0] being {0, 1, 2, 3}: IMM[0].yyyy is a 1 in every channel, and .wwww a
// 3. A body may start with declarations of its own, whose immediates are then numbered from
// IMM[1].
std::string vertex_program(const std::string& body) {
  return "VERT DCL IN[0..3] DCL OUT[0..1] DCL TEMP[0..3] DCL ADDR[0] DCL CONST[0..3] DCL SAMP[0..1] DCL SVIEW[1], 2D, "
         "FLOAT IMM UINT32 {0, 1, 2, 3} " +
         body;
}

// The cases favour edges: a NaN saturates to 0, IDIV by zero gives 0 while UDIV and MOD give all
// ones, and the smallest integer divided by -1 stays itself. ROUND takes ties to even, 2.5 to 2,
// but ARR takes -1.5 up to -1. IBFE with width 32 returns the whole word at offset 0 and 0 at
// offset 4; with offset 4 and width 3 it takes 110 out of 0x60 and sign-extends it to -2.
TEST(tgsi_exec, arithmetic) {
  // The expected words come first, then the contents of IN[0], IN[1] and IN[2]. Words left out are
  // zero. A channel outside the write mask is expected to be 0, so a stray write to it fails as
  // well.
  const struct {
    const char* instruction;
    words expected, a, b, c;
  } cases[] = {
      {"MOV_SAT OUT[0], IN[0]", {0, f(1), 0, f(0.25)}, {f(NAN), f(2), f(-0.5), f(0.25)}},
      {"ADD OUT[0].xz, -|IN[0].yxwz|, IN[1]", {f(-1), 0, f(-2), 0}, {0, f(-2), 0, f(3)}, {f(1), f(1), f(1), f(1)}},
      {"UADD OUT[0], IN[0], -IN[1]", {ones, 1, 0, int_min}, {1, 3, 0, 0}, {2, 2, 0, int_min}},
      {"MIN OUT[0], IN[0], IN[1]", {f(1), f(1), f(-2), 0}, {f(NAN), f(1), f(-2), 0}, {f(1), f(NAN), f(3), f(1)}},
      {"ROUND OUT[0], IN[0]", {f(2), f(-0.0), f(4), f(-2)}, {f(2.5), f(-0.5), f(3.5), f(-1.6)}},
      {"F2I OUT[0], IN[0]", {int_min, int_min, ones, 7}, {f(NAN), f(3e9), f(-1.9), f(7.9)}},
      {"F2U OUT[0].x, IN[0]", {3'000'000'000}, {f(3e9)}},
      {"IDIV OUT[0], IN[0], IN[1]", {0, int_min, ones - 1, 2}, {5, int_min, ones - 6, 7}, {0, ones, 3, 3}},
      {"MOD OUT[0], IN[0], IN[1]", {ones, 0, ones, 1}, {5, int_min, ones - 6, 7}, {0, ones, 3, 3}},
      {"UDIV OUT[0], IN[0], IN[1]", {ones, 0, 1, 2}, {5, int_min, ones, 7}, {0, ones, ones, 3}},
      {"ISHR OUT[0], IN[0], IN[1]", {int_min, ones, 1, 0}, {int_min, int_min, 2, 0}, {32, 31, 33, 0}},
      {"IBFE OUT[0], IN[0], IN[1], IN[2]",
       {ones, 77, 0, ones - 1},
       {int_min, 77, 77, 0x60},
       {31, 0, 4, 4},
       {1, 32, 32, 3}},
      {"BFI OUT[0].xy, IN[0], IN[1], IN[2], IN[2].zwzw", {0xF5F, 5}, {0xFFF, 0xFFF}, {0x15, 5}, {4, 0, 4, 32}},
      {"IMSB OUT[0], IN[0]", {0, 0, ones, ones}, {ones - 1, 1, 0, ones}},
      {"DP3 OUT[0].yw, IN[0], IN[0]", {0, f(14), 0, f(14)}, {f(1), f(2), f(3), f(4)}},
      {"POW OUT[0].zw, IN[0], IN[1]", {0, 0, f(8), f(8)}, {f(2), f(9)}, {f(3), f(9)}},
      {"LIT OUT[0], IN[0]", {f(1), f(0.5), f(0.25), f(1)}, {f(0.5), f(0.5), 0, f(2)}},
      {"LOG OUT[0], IN[0]", {f(3), f(1), f(3), f(1)}, {f(-8)}},
      {"PK2H OUT[0].y, IN[0]", {0, 0xC0003C00}, {f(1), f(-2)}},
      // To nearest, ties to even: 2049 lies between 2048 and 2050, and 65520 between the largest half and infinity.
      {"PK2H OUT[0].xw, IN[0]", {0x7C006800, 0, 0, 0x7C006800}, {f(2049), f(65520)}},
      {"PK2H OUT[0].x, IN[0]", {0x80007E00}, {f(NAN), f(-0.0)}},
      {"UP2H OUT[0], IN[0]", {f(0x1p-24), f(INFINITY), f(0x1p-24), f(INFINITY)}, {0x7C000001}},
      {"F2D OUT[0], IN[0]", doubles(1.5, -2), {f(1.5), f(-2), f(9), f(9)}},
      {"D2F OUT[0].yw, IN[0]", {0, f(1.5), 0, f(-2)}, doubles(1.5, -2)},
      // The truth value of a pair goes to its first channel written.
      {"DSLT OUT[0].yz, IN[0], IN[1]", {0, ones, 0, 0}, doubles(1, 2), doubles(2, 1)},
      {"DSGE OUT[0], IN[0], IN[1]", {0, 0, ones, 0}, doubles(1, 2), doubles(2, 1)},
      {"U64SNE OUT[0].xyw, IN[0], IN[1]", {ones, 0, 0, ones}, pairs(1, 2), pairs(1ull << 32, 3)},
      {"I64SLT OUT[0].zw, IN[0], IN[1]", {0, 0, ones, 0}, pairs(0, ~0ull), pairs(0, 0)},
      {"DTRUNC OUT[0], IN[0]", doubles(1, -2), doubles(1.5, -2.5)},
      {"DCEIL OUT[0], IN[0]", doubles(2, -2), doubles(1.5, -2.5)},
      {"DROUND OUT[0], IN[0]", doubles(2, -2), doubles(1.5, -2.5)},
      {"DSSG OUT[0], IN[0]", doubles(1, -1), doubles(1.5, -2.5)},
      {"DLDEXP OUT[0], IN[0], IN[1]", doubles(6, 1), doubles(1.5, 2), {2, 9, ones, 9}},
      {"I64DIV OUT[0], IN[0], IN[1]", pairs(1ull << 63, 0), pairs(1ull << 63, 5), pairs(~0ull, 0)},
      {"I64MOD OUT[0], IN[0], IN[1]", pairs(0, ~0ull), pairs(1ull << 63, 5), pairs(~0ull, 0)},
      {"U64SHL OUT[0], IN[0], IN[1]", pairs(1ull << 40, 2), pairs(1, 1), {40, 0, 65, 0}},
      {"D2U64 OUT[0], IN[0]", pairs(3ull << 62, 5), doubles(0x3p62, 5.5)},
      {"EXP OUT[0], IN[0]", {f(0.25), f(0.5), f(std::exp2(-1.5f)), f(1)}, {f(-1.5)}},
      {"LG2 OUT[0].x, IN[0] LG2 OUT[0].y, IN[0].yyyy", {f(3), f(-INFINITY)}, {f(8), 0}},
      {"ARL OUT[0].x, IN[0] ARR OUT[0].y, IN[0].xxxx", {ones - 1, ones}, {f(-1.5)}},
      {"CMP OUT[0], IN[0], IN[1], IN[2]",
       {f(2), f(2), f(1), f(1)},
       {0x80000000, f(NAN), f(-1), f(-1)},
       {f(1), f(1), f(1), f(1)},
       {f(2), f(2), f(2), f(2)}},
      {"UCMP OUT[0].xy, IN[0], IN[1], IN[2]", {5, 6}, {int_min, 0}, {5, 5}, {6, 6}},
      {"SNE OUT[0].xy, IN[0], IN[1] SEQ OUT[0].zw, IN[0], IN[1]",
       {f(1), 0, 0, f(1)},
       {f(NAN), 0, f(NAN), 0},
       {f(1), 0, f(1), 0}},
      {"SSG OUT[0], IN[0]", {0, 0, f(-1), f(1)}, {0x80000000, f(NAN), f(-3), f(0.5)}},
      {"UBFE OUT[0], IN[0], IN[1], IN[2]", {1, 0, 5, 0x3}, {int_min, 77, 77, 0x60}, {31, 4, 0, 5}, {1, 32, 3, 2}},
      {"U2I64 OUT[0], IN[0]", pairs(ones, 7), {ones, 7}},
      {"LIT OUT[0], IN[0]", {f(1), f(1), f(std::pow(0.5f, 128.f)), f(1)}, {f(1), f(0.5), 0, f(200)}},
  };
  for (const auto& test : cases) {
    program p(VORL_SHADER_VERTEX, vertex_program(std::string(test.instruction) + " END"));
    for (unsigned channel = 0; channel < 4; channel++) {
      // Only lane 2 receives the operands, so an instruction that took its sources from another
      // lane would not find them.
      p.machine.inputs[0][channel].u[2] = test.a[channel];
      p.machine.inputs[1][channel].u[2] = test.b[channel];
      p.machine.inputs[2][channel].u[2] = test.c[channel];
    }
    tgsi_exec_run(&p.machine);
    const quad_vector& out = p.machine.outputs[0];
    EXPECT_EQ((words{out[0].u[2], out[1].u[2], out[2].u[2], out[3].u[2]}), test.expected) << test.instruction;
  }
}

// IN[0].x is the lane's number, and OUT[0].x starts at zero.
// The translators take each operand's type from the opcode table, and the interpreter from its lane functions: both
// must read a source, and its modifiers, as a float or an integer of the same width. Untyped operands take either.
TEST(tgsi_exec, lane_functions_take_the_operand_types_of_the_opcode_table) {
  // Signedness is dropped on purpose: int32 and uint32 are the same kind, since the bits of a
  // source and its modifiers are read alike for both.
  const auto kind = [](tgsi_type type) {
    const bool is_float = type == tgsi_type::float32 || type == tgsi_type::float64;
    return std::pair(is_float, tgsi_type_is_64bit(type));
  };
  // Not symmetric: only the table may say untyped, and the interpreter's type is then accepted
  // whatever it is.
  const auto agree = [&](tgsi_type table, tgsi_type interpreter) {
    return table == tgsi_type::untyped || kind(table) == kind(interpreter);
  };
  unsigned checked = 0;
  for (unsigned number = 0; number < TGSI_OPCODE_COUNT; number++) {
    const auto opcode = tgsi_opcode(number);
    const std::optional<lane_operand_types> types = arithmetic_operand_types(opcode);
    // Opcodes without lane operand types have nothing to compare and are passed over; the count at
    // the end keeps the test from passing with next to nothing checked.
    if (!types) continue;
    SCOPED_TRACE(tgsi_opcode_name(opcode));
    checked++;
    EXPECT_EQ(types->source_count, tgsi_opcode_info_get(opcode)->src_count);
    EXPECT_TRUE(agree(tgsi_opcode_result_type(opcode), types->result)) << "result";
    for (unsigned source = 0; source < types->source_count; source++)
      EXPECT_TRUE(agree(tgsi_opcode_source_type(opcode, source), types->sources[source])) << "source " << source;
  }
  EXPECT_GT(checked, 100u);
}

// The interpreter's lane functions and the opcode table's NIR column are one meaning: on ordinary operands (finite, no
// zero divisor, shift counts and bit fields in range, conversions that fit) each opcode computes what its NIR operation
// folds to. A 64-bit operand takes the pairs xy and zw.
TEST(tgsi_exec, lane_functions_compute_the_nir_operation_of_the_opcode_table) {
  // A row of operands for each lane; source i takes column i.
  constexpr float reals[4][4] = {
      {1.5f, 0.75f, 2.0f, 3.0f}, {-2.25f, 3.0f, -0.5f, 1.0f}, {0.3f, -1.25f, 4.0f, -8.0f}, {7.0f, 7.0f, 0.125f, 0.5f}};
  // The columns keep shifts and bit fields in range wherever they are used: offset plus width is
  // at most 32 for columns 1 and 2 (31 + 1 in the third row) and for columns 2 and 3, which BFI
  // reads (1 + 30 there). Column 1 has no zero, as it holds divisors. A new row must keep to this.
  constexpr int32_t integers[4][4] = {{7, 3, 2, 4}, {-12, 5, 3, 9}, {-0x7fffffff, 31, 1, 30}, {100, 10, 4, 8}};
  const auto is_real = [](tgsi_type type) { return type == tgsi_type::float32 || type == tgsi_type::float64; };
  // Gives one operand as raw bits. Integers are sign-extended to 64 bits even for an unsigned
  // type, so -12 becomes 0xFFFFFFFFFFFFFFF4. Doubles are widened from the float table, so 0.3f
  // keeps its float rounding, alike for the interpreter and the folder.
  const auto bits_of = [&](tgsi_type type, unsigned lane, unsigned source) -> uint64_t {
    if (type == tgsi_type::float32) return f(reals[lane][source]);
    if (type == tgsi_type::float64) return std::bit_cast<uint64_t>(double(reals[lane][source]));
    if (tgsi_type_is_64bit(type)) return uint64_t(int64_t(integers[lane][source]));
    return uint32_t(integers[lane][source]);
  };
  // Integers must match exactly. Reals may differ by a relative error, which becomes an absolute
  // one below magnitude 1, and two NaNs agree whatever their payload. Two equal infinities do not
  // agree, as their difference is NaN, so the operands have to give finite results or NaN.
  const auto agree = [](uint64_t interpreted, uint64_t folded, tgsi_type type) {
    if (type == tgsi_type::float32 || type == tgsi_type::float64) {
      const bool wide = type == tgsi_type::float64;
      const double a = wide ? std::bit_cast<double>(interpreted) : std::bit_cast<float>(uint32_t(interpreted));
      const double b = wide ? std::bit_cast<double>(folded) : std::bit_cast<float>(uint32_t(folded));
      return (std::isnan(a) && std::isnan(b)) ||
             std::fabs(a - b) <= (wide ? 1e-12 : 1e-6) * std::fmax(1.0, std::fabs(b));
    }
    return interpreted == folded;
  };
  unsigned checked = 0;
  for (unsigned number = 0; number < TGSI_OPCODE_COUNT; number++) {
    const auto opcode = tgsi_opcode(number);
    const nir_op op = tgsi_opcode_nir_op(opcode);
    const std::optional<lane_operand_types> types = arithmetic_operand_types(opcode);
    if (op == tgsi_no_nir_op || !types) continue;
    SCOPED_TRACE(tgsi_opcode_name(opcode));
    checked++;

    std::string instruction = std::string(tgsi_opcode_name(opcode)) + " OUT[0]";
    // With two sources this builds, for example, "ADD OUT[0], IN[0], IN[1]". Source i is always
    // IN[i], which is how the input loop below can fill it.
    for (unsigned source = 0; source < types->source_count; source++)
      instruction += ", IN[" + std::to_string(source) + "]";
    program p(VORL_SHADER_VERTEX, vertex_program(instruction + " END"));
    ASSERT_TRUE(p.bound) << instruction;
    for (unsigned source = 0; source < types->source_count; source++)
      for (unsigned lane = 0; lane < 4; lane++) {
        const uint64_t bits = bits_of(types->sources[source], lane, source);
        const bool wide = tgsi_type_is_64bit(types->sources[source]);
        // A narrow operand is repeated in all four channels. A wide one puts its low word in x and
        // z and its high word in y and w, so both pairs hold the same value.
        for (unsigned channel = 0; channel < 4; channel++)
          p.machine.inputs[source][channel].u[lane] = uint32_t(wide && channel % 2 ? bits >> 32 : bits);
      }
    tgsi_exec_run(&p.machine);

    const bool wide_result = tgsi_type_is_64bit(types->result);
    // The folder is given the width of the first source, not of the result: F2D folds at 32
    // although its result has 64 bits. An opcode without sources uses 32.
    const unsigned bit_size = types->source_count && tgsi_type_is_64bit(types->sources[0]) ? 64 : 32;
    for (unsigned lane = 0; lane < 4; lane++) {
      // A negative real has no unsigned integer.
      const bool to_unsigned = types->result == tgsi_type::uint32 || types->result == tgsi_type::uint64;
      if (to_unsigned && is_real(types->sources[0]) && reals[lane][0] < 0) continue;
      nir_const_value sources[4];
      const nir_const_value* source_values[4];
      for (unsigned source = 0; source < types->source_count; source++) {
        // Filling all 64 bits serves both widths, since a 32-bit operation reads the low half of
        // the union on a little-endian host.
        sources[source].as_uint64 = bits_of(types->sources[source], lane, source);
        source_values[source] = &sources[source];
      }
      nir_const_value folded;
      nir_fold_alu_op(op, &folded, 1, bit_size, source_values, FLOAT_MODE_DEFAULT);
      const quad_vector& out = p.machine.outputs[0];
      // Only x, or the pair xy, is compared, as the other channels were given the same operands.
      // The high word is widened before the shift, because shifting a 32-bit value by 32 is
      // undefined.
      const uint64_t interpreted = wide_result ? uint64_t{out[1].u[lane]} << 32 | out[0].u[lane] : out[0].u[lane];
      EXPECT_TRUE(agree(interpreted, wide_result ? folded.as_uint64 : folded.as_uint32, types->result))
          << "lane " << lane << ": " << interpreted << " against " << folded.as_uint64;
    }
  }
  EXPECT_GT(checked, 100u);
}

// Each body runs once with all lanes live and once for each lane alone, against the same
// expectations, so a lane's result cannot depend on what its neighbours do. IN[0].x holds the
// lane's number.
TEST(tgsi_exec, lanes_diverge_as_if_each_ran_alone) {
  // In the loop case, lane 3 adds 1, skips 2 through CONT and adds 3, which makes 4; lane 2 adds
  // 1, skips 2 and then breaks, which leaves 1. In the first SWITCH, lane 0 falls from its case
  // into the next for 1 + 3 = 4, while lane 1 breaks before adding anything.
  const struct {
    const char* body;
    // One word for each lane of OUT[0].x, not for each channel. In the subroutine case a RET
    // inside the callee's loop leaves only the callee: lanes 1 to 3 return at once and lane 0
    // after writing 3, then all break the caller's loop and add 1, giving 4, 1, 1, 1.
    words expected;
  } cases[] = {
      {"AND TEMP[0], IN[0], IMM[0].yyyy UIF TEMP[0] MOV OUT[0], IMM[0].zzzz ELSE MOV OUT[0], IMM[0].wwww ENDIF END",
       {3, 2, 3, 2}},
      {R"(MOV TEMP[0], IMM[0].xxxx
          BGNLOOP
            USGE TEMP[1], TEMP[0], IN[0] UIF TEMP[1] BRK ENDIF
            UADD TEMP[0], TEMP[0], IMM[0].yyyy
            USEQ TEMP[1], TEMP[0], IMM[0].zzzz UIF TEMP[1] CONT ENDIF
            UADD OUT[0], OUT[0], TEMP[0]
          ENDLOOP END)",
       {0, 1, 1, 4}},
      {R"(SWITCH IN[0]
          CASE IMM[0].xxxx UADD OUT[0], OUT[0], IMM[0].yyyy
          CASE IMM[0].yyyy UIF IN[0] BRK ENDIF UADD OUT[0], OUT[0], IMM[0].wwww BRK
          DEFAULT MOV OUT[0], IN[0]
          ENDSWITCH END)",
       {4, 0, 2, 3}},
      // A default between cases is for the lanes that no case takes, the later ones included; it falls through.
      {R"(SWITCH IN[0]
          CASE IMM[0].yyyy UADD OUT[0], OUT[0], IMM[0].yyyy
          DEFAULT UADD OUT[0], OUT[0], IMM[0].zzzz
          CASE IMM[0].wwww UADD OUT[0], OUT[0], IMM[0].wwww BRK
          ENDSWITCH END)",
       {5, 6, 5, 3}},
      {R"(BGNLOOP CAL :6 BRK ENDLOOP UADD OUT[0], OUT[0], IMM[0].yyyy END
          BGNSUB BGNLOOP UIF IN[0] RET ENDIF MOV OUT[0], IMM[0].wwww RET ENDLOOP ENDSUB)",
       {4, 1, 1, 1}},
      {"UIF IN[0] RET ENDIF MOV OUT[0], IMM[0].wwww END", {3, 0, 0, 0}},
      // Each lane has its own address; those of lanes 2 and 3 are out of range.
      {"UARL ADDR[0], IN[0] UADD TEMP[ADDR[0].x+2], IN[0], IMM[0].wwww MOV OUT[0], TEMP[ADDR[0].x+2] END",
       {3, 4, 0, 0}},
      {"UARL ADDR[0], IN[0] MOV OUT[0], CONST[ADDR[0].x-1] END", {0, 10, 14, 0}},
  };
  // Eight words back only CONST[0] and CONST[1]. With the index ADDR[0].x-1, lane 0 asks for
  // register -1 and lane 3 for register 2, and both read 0; lanes 1 and 2 read 10 and 14.
  const uint32_t constants[] = {10, 11, 12, 13, 14, 15, 16, 17};
  for (const auto& test : cases) {
    for (unsigned live : {0xF, 1, 2, 4, 8}) {
      program p(VORL_SHADER_VERTEX, vertex_program(test.body));
      ASSERT_TRUE(p.bound) << test.body;
      p.machine.constant_buffers[0] = std::as_bytes(std::span(constants));
      p.machine.inputs[0][0] = {.u = {0, 1, 2, 3}};
      p.machine.live_lane_mask = live;
      tgsi_exec_run(&p.machine);
      // The outputs of lanes that were not live are left unchecked.
      for (unsigned lane = 0; lane < 4; lane++)
        if (live >> lane & 1)
          EXPECT_EQ(p.machine.outputs[0][0].u[lane], test.expected[lane])
              << test.body << "\nlane " << lane << " of " << live;
    }
  }
}

TEST(tgsi_exec, refuses_what_it_cannot_run) {
  // Wraps the text from the inside out, so depth 2 gives "IF IN[0] IF IN[0] ENDIF ENDIF END".
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; i++) text = "IF IN[0] " + text + "ENDIF ";
    return text + "END";
  };
  // Together with the 33 levels refused below, this pins the nesting limit at exactly 32.
  EXPECT_TRUE(program(VORL_SHADER_VERTEX, vertex_program(nested(32))).bound);
  // The number after CAL counts instructions from 0, so CAL :2 inside the subroutine that starts
  // at instruction 2 is a recursive call, and CAL :9 points past the end. EMIT is refused because
  // this is a vertex shader.
  for (const std::string& body : std::vector<std::string>{
           nested(33), "VOTE_ANY OUT[0], IN[0] END", "ENDIF END", "BRK END", "BGNLOOP ENDIF END",
           "CAL :2 END BGNSUB CAL :2 ENDSUB", "CAL :9 END", "EMIT IMM[0] END", "DCL TEMP[4096] END"}) {
    program p(VORL_SHADER_VERTEX, vertex_program(body));
    EXPECT_FALSE(p.bound) << body;
    // A machine whose bind was refused may still be run: it returns all ones, the mask that would
    // mean no lane was killed.
    EXPECT_EQ(tgsi_exec_run(&p.machine), ones);
  }
}

TEST(tgsi_exec, interpolates_differentiates_and_kills_fragments) {
  program p(VORL_SHADER_FRAGMENT,
            R"(FRAG DCL IN[0], GENERIC, PERSPECTIVE DCL IN[1], COLOR, COLOR DCL OUT[0] IMM FLT32 {0.5, 0, 2.5, 0}
      MOV OUT[0].x, IN[0] MOV OUT[0].y, IN[1].xxxx DDX_FINE OUT[0].z, IN[0].xxxx INTERP_OFFSET OUT[0].w, IN[0].xxxx, IMM[0]
      BGNLOOP KILL_IF -IN[0].xxxx ENDLOOP END)");
  // Each plane is a value at the origin, then its slopes in x and y. The first input is (2 + 2x +
  // 4y) / w. Lane 0 at x = 1, w = 1 gives 4, and lane 3 at (2, 1), w = 5 gives 10 / 5 = 2.
  const tgsi_interp_coefficients planes[] = {{{2}, {2}, {4}}, {{7}, {1}, {1}}};
  p.machine.interp_coefficients = planes;
  // Makes the COLOR input constant: all lanes get 7 and the slopes of its plane are ignored.
  p.machine.flat_color = true;
  // Only lane 0's x and y matter here; the other lanes are taken one pixel to the right, below and
  // diagonally, while w is given for each lane.
  p.machine.quad_position = {quad_channel{.f = {1}}, {}, {}, {.f = {1, 2, 4, 5}}};
  // The loop has no BRK, so the run ends only because KILL_IF removes every lane. The low bits of
  // the result are the lanes that survive, here none; the outputs written before the kill remain
  // readable.
  EXPECT_EQ(tgsi_exec_run(&p.machine) & TGSI_ALL_LANES, 0u);
  EXPECT_EQ(lanes(p.machine.outputs[0][0]), (words{f(4), f(3), f(2), f(2)}));
  EXPECT_EQ(lanes(p.machine.outputs[0][1]), (words{f(7), f(7), f(7), f(7)}));
  // The fine derivative is taken within each row of the quad: 3 - 4 for the upper lanes and 2 - 2
  // for the lower.
  EXPECT_EQ(lanes(p.machine.outputs[0][2]), (words{f(-1), f(-1), 0, 0}));
  // The offset moves x by 0.5 before the division by w: lane 0 gives (2 + 3) / 1 = 5 and lane 1
  // gives (2 + 5) / 2 = 3.5.
  EXPECT_EQ(lanes(p.machine.outputs[0][3]), (words{f(5), f(3.5), f(2.25), f(2.2)}));
}

// The limit of 3 vertices is shared by the streams. Stream 9 does not exist, so its EMIT counts
// for nothing; streams 0, 1 and 0 then use up the limit and the last EMIT is dropped. A second
// ENDPRIM in a row adds no empty primitive, and the one still open at the end is closed.
TEST(tgsi_exec, limits_the_vertices_of_an_invocation) {
  program p(VORL_SHADER_GEOMETRY, R"(GEOM PROPERTY GS_INPUT_PRIMITIVE LINES PROPERTY GS_MAX_OUTPUT_VERTICES 3
      DCL IN[][0] DCL OUT[0..1] IMM UINT32 {0, 1, 9, 0}
      EMIT IMM[0].zzzz ENDPRIM IMM[0].zzzz
      EMIT IMM[0] ENDPRIM IMM[0] ENDPRIM IMM[0]
      MOV OUT[1], IN[1][0] EMIT IMM[0].yyyy
      EMIT IMM[0] MOV OUT[1], IN[1][0] EMIT IMM[0] END)");
  p.machine.geometry_input(1, 0)[0].u[0] = 42;
  // The second run must give the same lists as the first, so vertex and primitive counts have to
  // start afresh with each run.
  for (int run = 0; run < 2; run++) {
    tgsi_exec_run(&p.machine);
    // A vertex takes two output registers, one for each declared output. Stream 1's vertex sits at
    // offset 2 between the two of stream 0, hence 0 and 4.
    EXPECT_EQ(p.machine.streams[0].vertex_offsets, (std::vector<uint32_t>{0, 4}));
    EXPECT_EQ(p.machine.streams[0].primitive_vertex_counts, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(p.machine.outputs[p.machine.streams[1].vertex_offsets.at(0) + 1][0].u[0], 42u);
  }
}

TEST(tgsi_exec, bounds_memory_and_stops_at_barriers) {
  struct : tgsi_buffer_interface {
    // The lookup exposes only the first four words; the 99 behind them is a guard that shows any
    // write past the end.
    std::array<uint32_t, 5> storage = {5, 0, 0, 0, 99};
    std::span<std::byte> buffer_lookup(unsigned) override {
      return std::as_writable_bytes(std::span(storage).first(4));
    }
  } buffer;
  program p(VORL_SHADER_COMPUTE, R"(COMP DCL SV[0], THREAD_ID DCL BUFFER[0] DCL TEMP[0..1] IMM UINT32 {0, 1, 4, 0}
      ATOMUADD TEMP[0].x, BUFFER[0], IMM[0], IMM[0].yyyy
      MEMBAR IMM[0] BARRIER
      LOAD TEMP[1].xy, BUFFER[0], IMM[0] UADD TEMP[0].x, TEMP[0], TEMP[1]
      STORE BUFFER[0].xz, SV[0], TEMP[0].xxxx END)",
            nullptr, &buffer);
  (*p.machine.system_value(TGSI_SEMANTIC_THREAD_ID))[0] = {.u = {4, 8, ones, 0}};
  // Lane 3 is off. Its address is 0, so a store from it would overwrite the counter in word 0.
  p.machine.live_lane_mask = 0b0111;
  // A barrier stops the run with result 0 and leaves pc at the instruction after it: the atomic,
  // MEMBAR and BARRIER are 0 to 2, so 3. The caller passes that pc back in to resume.
  EXPECT_EQ(tgsi_exec_run(&p.machine), 0u);
  EXPECT_EQ(p.machine.pc, 3);
  tgsi_exec_run(&p.machine, p.machine.pc);
  EXPECT_EQ(p.machine.pc, TGSI_EXEC_FINISHED);
  // The atomic hands lanes 0 to 2 the old values 5, 6 and 7 and leaves 8. Adding the loaded 8
  // gives 13, 14 and 15. Lane 0 stores 13 in words 1 and 3; lane 1 stores 14 in word 2 while its z
  // falls outside and is dropped; lane 2's address is wholly outside.
  EXPECT_EQ(buffer.storage, (std::array<uint32_t, 5>{8, 13, 14, 13, 99}));
}

// Words 0 to 11 of a 48-byte buffer are registers 0 to 2; whatever lies outside reads 0. A source that names the
// destination is read before any channel is written.
TEST(tgsi_exec, operands_read_their_registers_whole_and_within_bounds) {
  const struct {
    const char* body;
    // The four channels as lane 1 sees them. In the last case the integer -5 is 0xFFFFFFFB;
    // clearing bit 31 gives 0x7FFFFFFB, and negating that gives 0x80000005 rather than -5.
    words expected;
  } cases[] = {
      {"MOV OUT[0], CONST[2]", {8, 9, 10, 11}},
      {"MOV OUT[0], CONST[3]", {0, 0, 0, 0}},
      {"UARL ADDR[0].x, IMM[0].yyyy MOV OUT[0], CONST[ADDR[0].x-2]", {0, 0, 0, 0}},
      {"MOV TEMP[0], IMM[0] MOV TEMP[0].xy, TEMP[0].yxzw MOV OUT[0], TEMP[0]", {1, 0, 2, 3}},
      // The absolute value clears bit 31 whatever the type; then a float flips it and an integer is negated.
      {"MOV OUT[0].x, -|IMM[1]| UADD OUT[0].y, -|IMM[2]|, IMM[0].xxxx", {f(-5), 0x80000005, 0, 0}},
  };
  const std::array<uint32_t, 12> constants = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (const auto& test : cases) {
    program p(VORL_SHADER_VERTEX,
              vertex_program(std::string("IMM FLT32 {-5.0, -5.0, -5.0, -5.0} IMM INT32 {-5, -5, -5, -5} ") + test.body +
                             " END"));
    ASSERT_TRUE(p.bound) << test.body;
    p.machine.constant_buffers[0] = std::as_bytes(std::span(constants));
    tgsi_exec_run(&p.machine);
    const quad_vector& out = p.machine.outputs[0];
    EXPECT_EQ((words{out[0].u[1], out[1].u[1], out[2].u[1], out[3].u[1]}), test.expected) << test.body;
  }
}

// A load reads a lane's words only when all of them lie inside; an atomic applies its lanes in order, and does
// nothing at all unless it writes x; a store leaves the channels outside its mask as they were.
TEST(tgsi_exec, memory_is_accessed_lane_by_lane) {
  struct : tgsi_buffer_interface {
    std::array<uint32_t, 4> storage = {5, 1, 2, 3};
    std::span<std::byte> buffer_lookup(unsigned) override { return std::as_writable_bytes(std::span(storage)); }
  } buffer;
  program p(VORL_SHADER_COMPUTE, R"(COMP DCL SV[0], THREAD_ID DCL BUFFER[0] DCL TEMP[0..3]
      IMM UINT32 {0, 1, 4, 0} IMM UINT32 {40, 41, 42, 43}
      LOAD TEMP[0].xy, BUFFER[0], SV[0]
      LOAD TEMP[1].w, BUFFER[0], IMM[0].xxxx
      ATOMUADD TEMP[2].x, BUFFER[0], IMM[0].xxxx, IMM[0].yyyy
      ATOMUADD TEMP[3].yz, BUFFER[0], IMM[0].xxxx, IMM[0].yyyy
      STORE BUFFER[0].xz, IMM[0].zzzz, IMM[1] END)",
            nullptr, &buffer);
  ASSERT_TRUE(p.bound);
  (*p.machine.system_value(TGSI_SEMANTIC_THREAD_ID))[0] = {.u = {8, 12}};
  p.machine.live_lane_mask = 0b0011;
  tgsi_exec_run(&p.machine);
  const std::vector<quad_vector>& temps = p.machine.program->temporaries;
  // Turns a register, stored channel by channel, into the four channels of lane 0 followed by
  // those of lane 1.
  const auto lanes_01 = [](const quad_vector& r) {
    return std::array<words, 2>{words{r[0].u[0], r[1].u[0], r[2].u[0], r[3].u[0]},
                                words{r[0].u[1], r[1].u[1], r[2].u[1], r[3].u[1]}};
  };
  // Lane 0 loads from byte 8 and gets words 2 and 3: only the channels in the mask count, so it
  // does not matter that z and w would lie outside. Lane 1 starts at byte 12, where y is outside,
  // and so loses x too.
  EXPECT_EQ(lanes_01(temps[0]), (std::array<words, 2>{words{2, 3}, words{0, 0}}));
  // The mask does not shift the address: w alone still reads the fourth word from the start.
  EXPECT_EQ(lanes_01(temps[1]), (std::array<words, 2>{words{0, 0, 0, 3}, words{0, 0, 0, 3}}));
  EXPECT_EQ(lanes_01(temps[2]), (std::array<words, 2>{words{5}, words{6}}));
  EXPECT_EQ(lanes_01(temps[3]), (std::array<words, 2>{}));
  // The masked .yz atomic left word 0 at 7. The store starts at byte 4, so x goes to word 1 and z
  // to word 3, and word 2 keeps its 2.
  EXPECT_EQ(buffer.storage, (std::array<uint32_t, 4>{7, 40, 2, 42}));
}

// Helper lanes run a loop for the sake of derivatives, but their memory accesses have no effect, so they must not keep
// it going once no live lane does: here they would never see the counter reach 3.
TEST(tgsi_exec, a_loop_ends_with_its_last_live_lane) {
  struct : tgsi_buffer_interface {
    std::array<uint32_t, 1> storage = {0};
    std::span<std::byte> buffer_lookup(unsigned) override { return std::as_writable_bytes(std::span(storage)); }
  } buffer;
  program p(VORL_SHADER_FRAGMENT, R"(FRAG DCL OUT[0] DCL BUFFER[0] DCL TEMP[0..2] IMM UINT32 {0, 1, 3, 1000}
      MOV TEMP[2].x, IMM[0].xxxx
      BGNLOOP
        UADD TEMP[2].x, TEMP[2], IMM[0].yyyy
        USGE TEMP[1].x, TEMP[2], IMM[0].wwww UIF TEMP[1] BRK ENDIF
        ATOMUADD TEMP[0].x, BUFFER[0], IMM[0], IMM[0].yyyy
        USGE TEMP[1].x, TEMP[0], IMM[0].zzzz UIF TEMP[1] BRK ENDIF
      ENDLOOP
      MOV OUT[0].x, TEMP[2] END)",
            nullptr, &buffer);
  ASSERT_TRUE(p.bound);
  // Only lane 0 is live. Were the helpers able to hold the loop open, they would go round until
  // the guard at 1000 passes, which keeps a failing run finite.
  p.machine.live_lane_mask = 0b0001;
  tgsi_exec_run(&p.machine);
  // The atomic returns 0, 1, 2 and 3 to lane 0, which breaks on the 3, after the fourth addition.
  // Helper lanes added nothing.
  EXPECT_EQ(buffer.storage[0], 4u);
  // The helpers stopped in the same fourth round as the live lane, so their round counter also
  // reads 4.
  EXPECT_EQ(lanes(p.machine.outputs[0][0]), (words{4, 4, 4, 4}));
}

// Answers with what it was asked.
struct echo_sampler : tgsi_sampler_interface {
  // Packs the request into one colour: x and z coordinates, lod, and in w the y offset plus ten
  // times the view unit plus the cube array reference of lane 0. View unit 1 without offset or
  // reference therefore shows as 10.
  void sample_quad(const tgsi_sample_request& request, quad_vector& rgba) override {
    rgba = {request.coords[0], request.coords[2], request.lod,
            quad_channel::broadcast(float(request.offsets[1] + 10 * request.view_unit) +
                                    request.cube_array_reference.f[0])};
  }
  // The width halves with each level, so a query at level 3 answers 8, which shows that the level
  // was passed on.
  std::array<int32_t, 4> view_dimensions(unsigned, int level) override { return {64 >> level}; }
  void fetch_texels(unsigned, const quad_vector& position, texel_offsets, quad_vector& rgba) override {
    rgba = position;
  }
  void lod_query(const tgsi_sample_request& request, quad_channel& first, quad_channel& second) override {
    first = request.coords[0];
    second = request.coords[1];
  }
};

// TXP divides by w: 1 / 4 and 3 / 4. TXL takes its lod from w and its y offset of 3 from
// IMM[0].xwx. TG4 puts the component to gather in the lod's place as a plain integer, hence 2
// rather than f(2). SAMPLE_C returns {1, 2, 0, 10}, which the view's wzyx swizzle then reverses.
TEST(tgsi_exec, gathers_the_arguments_of_texture_instructions) {
  const struct {
    const char* instruction;
    words expected;
  } cases[] = {
      {"TXP OUT[0], IN[0], SAMP[1], SHADOW2D", {f(0.25), f(0.75), 0, f(10)}},
      {"TXL OUT[0], IN[0], SAMP[0], 2D, IMM[0].xwx", {f(1), 0, f(4), f(3)}},
      {"TEX2 OUT[0], IN[0], IN[0].yyyy, SAMP[0], SHADOWCUBEARRAY", {f(1), f(3), 0, f(2)}},
      {"TXL2 OUT[0], IN[0], IN[0].yxyy, SAMP[0], SHADOWCUBEARRAY", {f(1), f(3), f(1), f(2)}},
      {"TXB2 OUT[0], IN[0], IN[0].zyxx, SAMP[0], SHADOWCUBEARRAY", {f(1), f(3), f(2), f(3)}},
      {"TG4 OUT[0], IN[0], IMM[0].zzzz, SAMP[0], 2D, IN[1].xxx", {f(1), 0, 2, f(3)}},
      {"SAMPLE_C OUT[0], IN[0], SVIEW[1].wzyx, SAMP[0], IN[0].yyyy", {f(10), 0, f(2), f(1)}},
      // The first component is gathered, and the view's swizzle orders the four texels as it orders channels.
      {"GATHER4 OUT[0], IN[0], SVIEW[1].wxyz, SAMP[0]", {f(10), f(1), 0, 0}},
      {"TXF OUT[0], IMM[0].wzyy, SAMP[0], 2D", {3, 2, 0, 1}},
      {"TXQ OUT[0], IN[1], SAMP[0], 2D", {8}},
      {"TXB OUT[0], IN[0], SAMP[0], 2D", {f(1), 0, f(4), 0}},
      {"TXB2 OUT[0], IN[0], IN[0].yyyy, SAMP[0], CUBEARRAY", {f(1), f(3), f(2), 0}},
      {"LODQ OUT[0], IN[0], SAMP[0], 1D", {f(1), 0, 0, 0}},
      {"LOD OUT[0], IN[0], SVIEW[1].zzxy, SAMP[0]", {0, 0, f(1), f(2)}},
  };
  echo_sampler sampler;
  for (const auto& test : cases) {
    program p(VORL_SHADER_VERTEX, vertex_program(std::string(test.instruction) + " END"), &sampler);
    for (unsigned channel = 0; channel < 4; channel++)
      p.machine.inputs[0][channel] = quad_channel::broadcast(channel + 1.0f);
    // The x of IN[1] differs between lanes and the results are read from lane 3, so TXQ must use
    // that lane's level 3 and TG4 that lane's offset 3.
    p.machine.inputs[1][0] = {.u = {0, 1, 2, 3}};
    tgsi_exec_run(&p.machine);
    const quad_vector& out = p.machine.outputs[0];
    EXPECT_EQ((words{out[0].u[3], out[1].u[3], out[2].u[3], out[3].u[3]}), test.expected) << test.instruction;
  }
}

}  // namespace
}  // namespace brelind
