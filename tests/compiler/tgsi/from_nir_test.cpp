/*
 * Builds small NIR shaders, translates them to TGSI for a screen of the spanpipe driver, and
 * checks what comes out. Most tests go through translate, which validates the shader, gives it up
 * to the translator and decodes the tokens into a list of instructions that the tests search by
 * opcode or walk in order. Two take another path: one runs the tokens on the TGSI interpreter and
 * compares numbers, and one looks only at how the compiler options are adapted. Each test has its
 * own rig, whose screen it may alter to change what the translator is told. A test shader can be
 * translated once, since its NIR is released on the way.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "compiler/nir/core/validate.h"
#include "compiler/tgsi/exec/machine.h"
#include "compiler/tgsi/from_nir/context.h"
#include "compiler/tgsi/from_nir/nir_to_tgsi.h"
#include "compiler/tgsi/opcodes.h"
#include "compiler/tgsi/stream.h"
#include "compiler/tgsi/text.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/interface/screen.h"
#include "support/nir/test_shader.h"
#include "support/pipe/driver_rig.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

// The options a shader came with are shared, so they are never changed: they are kept where they already suit the
// translation on the screen, and copied otherwise.
TEST(nir_to_tgsi, keeps_compiler_options_that_suit_it) {
  const driver_rig rig(spanpipe_create_screen);
  pipe_screen& screen = *rig.screen;
  // The level has to be set before the model is adapted, because the options recorded as suiting
  // are those for level 460.
  screen.caps.glsl_feature_level = 460;

  // What a translation on this screen makes of the options it hands out.
  nir_test_shader model(VORL_SHADER_VERTEX);
  model.options = *nir_to_tgsi_compiler_options();
  n2t_adapt_options(model.shader.get(), screen);
  // Read through the shader and not from model.options, since the adaptation may have pointed the
  // shader at another record.
  const nir_shader_compiler_options suiting = *model.shader->options;

  // Each change is applied to a fresh copy of the suiting options, and kept tells whether the
  // shader should go on using that very record. At level 330 a copy is expected even where sampler
  // unrolling was already asked for.
  const struct {
    const char* name;
    void (*change)(nir_shader_compiler_options&);
    unsigned feature_level;
    bool kept;
  } cases[] = {
      {"suiting", [](nir_shader_compiler_options&) {}, 460, true},
      {"level 400", [](nir_shader_compiler_options&) {}, 400, true},
      {"level 330", [](nir_shader_compiler_options&) {}, 330, false},
      {"level 330, unrolling asked", [](nir_shader_compiler_options& o) { o.unroll_indirect_sampler = true; }, 330,
       false},
      {"a rotate", [](nir_shader_compiler_options& o) { o.native_rotate16 = true; }, 460, false},
      {"an expansion missing", [](nir_shader_compiler_options& o) { o.expand_usub_sat = false; }, 460, false},
      {"square roots", [](nir_shader_compiler_options& o) { o.expand_fsqrt = !o.expand_fsqrt; }, 460, false},
      {"unrolled modes", [](nir_shader_compiler_options& o) { o.unroll_indirect_modes = nir_var_mem_shared; }, 460,
       false},
      {"an unrelated option", [](nir_shader_compiler_options& o) { o.expand_fdiv = !o.expand_fdiv; }, 460, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    screen.caps.glsl_feature_level = test.feature_level;
    nir_test_shader shader(VORL_SHADER_VERTEX);
    shader.options = suiting;
    test.change(shader.options);
    // A snapshot of the record before the adaptation, against which a write to the shared one
    // would show.
    const nir_shader_compiler_options given = shader.options;
    n2t_adapt_options(shader.shader.get(), screen);
    const nir_shader_compiler_options& used = *shader.shader->options;
    // Compares addresses, not contents: a copy with equal values still counts as not kept.
    EXPECT_EQ(&used == &shader.options, test.kept);
    EXPECT_EQ(shader.options.native_rotate16, given.native_rotate16) << "the given record changed";
    EXPECT_EQ(shader.options.expand_usub_sat, given.expand_usub_sat) << "the given record changed";
    EXPECT_FALSE(used.native_rotate8 || used.native_rotate16 || used.native_rotate32);
    EXPECT_TRUE(used.expand_usub_sat && used.expand_vector_cmp && used.lower_uniforms_to_ubo);
    // A case that flipped one of these must get the suiting value back, as "square roots" does for
    // expand_fsqrt.
    EXPECT_EQ(used.expand_fsqrt, suiting.expand_fsqrt);
    EXPECT_EQ(used.unroll_indirect_modes, suiting.unroll_indirect_modes);
    // Only the cases at 330 expect unrolling; 400 is the first level that does without it.
    EXPECT_EQ(used.unroll_indirect_sampler, test.feature_level < 400);
    EXPECT_EQ(used.expand_fdiv, given.expand_fdiv) << "options the translation does not need are kept";
  }
}

// Linked stages may hand a vertex shader mediump code computed in 16 bits. TGSI has no such values: they are computed
// in 32 bits, and only the conversions keep their meaning: rounding to a half, and the low 16 bits of an integer.
TEST(nir_to_tgsi, computes_16_bit_values_in_32_bits) {
  const driver_rig rig(spanpipe_create_screen);
  nir_test_shader s(VORL_SHADER_VERTEX);
  nir_builder& b = s.b;
  // Each channel of this one input feeds a different conversion: a half, a signed integer, an
  // unsigned integer, and a plain round trip through a half.
  nir_def* in = b.load_input(b.imm_int(0), {.components = 4,
                                            .dest_type = nir_type_float32,
                                            .io_semantics = {.location = VERT_ATTRIB_GENERIC0, .num_slots = 1}});
  nir_def* half = b.fadd(b.f2f16(b.channel(in, 0)), b.imm_float(1.5, 16));
  nir_def* small = b.iadd(b.f2i16(b.channel(in, 1)), b.imm_int(-3, 16));
  // Adding 0x10000 touches only bits above the low 16, so the narrowing has to drop it again:
  // 65535 becomes 131071 and then 65535. Without a real narrowing in 32 bits, the sum would come
  // out.
  nir_def* low = b.u2u16(b.iadd(b.f2u32(b.channel(in, 2)), b.imm_int(0x10000)));
  nir_def* result = b.vec({b.f2f32(half), b.i2f32(small), b.u2f32(low), b.f2f32(b.f2f16(b.channel(in, 3)))});
  b.store_output(result, b.imm_int(0),
                 {.io_semantics = {.location = VARYING_SLOT_VAR0, .num_slots = 1}, .src_type = nir_type_float32});

  const tgsi_tokens tokens = nir_to_tgsi(s.shader.release(), rig.screen);
  ASSERT_FALSE(tokens.empty());
  const auto machine = tgsi_exec_create(VORL_SHADER_VERTEX);
  ASSERT_TRUE(tgsi_exec_bind(machine.get(), tokens.data(), nullptr, nullptr, nullptr));
  // 2049 is no half: it rounds to even, 2048, and 2049.5 to 2050. 65505.5 rounds to the largest half.
  machine->inputs[0] = {quad_channel{.f = {0.25f, -2, 2049, 65504}}, quad_channel{.f = {1, -7, 30000, 2}},
                        quad_channel{.f = {7, 1, 65535, 0}}, quad_channel{.f = {0.1f, 3e-8f, 1e5f, -1}}};
  // One run computes four vertices at once. Inputs and outputs are indexed by register, then
  // channel, then vertex, so each braced list above holds one channel of all four.
  tgsi_exec_run(machine.get());
  using floats = std::array<float, 4>;
  const quad_vector& out = machine->outputs[0];
  // Neither number is exact as a half, so the expected values come from the half conversion
  // itself. 3e-8 lies just above the midpoint between zero and the smallest half, about 5.96e-8,
  // and so must not round to zero.
  const float tenth = half_to_float(float_to_half(0.1f)), tiny = half_to_float(float_to_half(3e-8f));
  // The comparison is exact, without a tolerance: 0.25 + 1.5 is 1.75 and -2 + 1.5 is -0.5, while
  // the last two show the rounding to a half after the sum.
  EXPECT_EQ(std::bit_cast<floats>(out[0]), (floats{1.75f, -0.5f, 2050, 65504}));
  // Three is taken from each input, so 30000 gives 29997 and -7 gives -10; a sign lost in the
  // 16-bit step would show in the negative ones.
  EXPECT_EQ(std::bit_cast<floats>(out[1]), (floats{-2, -10, 29997, -1}));
  EXPECT_EQ(std::bit_cast<floats>(out[2]), (floats{7, 1, 65535, 0}));
  // 1e5 is beyond 65504, the largest half, and becomes infinity, which a conversion left out would
  // not produce.
  EXPECT_EQ(std::bit_cast<floats>(out[3]), (floats{tenth, tiny, INFINITY, -1}));
}

// What a translation wrote: its instructions, and the first word of the immediate that each one's first source names.
struct translated_instruction {
  tgsi_opcode opcode;
  // Empty where the instruction has no source, or where its first source is not an immediate.
  std::optional<uint32_t> immediate;
  bool negated;
  // Held by value, because the tokens it was decoded from are gone when translate returns.
  tgsi_inst_record record;
};

// The shader is checked first, so that a fixture that breaks the IR's rules fails here in every build, and not in the
// translator's passes only where they validate.
std::vector<translated_instruction> translate(nir_test_shader& s, pipe_screen* screen) {
  // This has to come before the release below, after which the test shader no longer holds its
  // NIR.
  EXPECT_EQ(nir_validation_errors(s.shader.get()), "");
  const tgsi_tokens tokens = nir_to_tgsi(s.shader.release(), screen);
  EXPECT_FALSE(tokens.empty());
  // Immediates are numbered in the order in which they are declared, so the position in this list
  // is the index that a source names. An instruction that named one before its declaration would
  // make at() throw.
  std::vector<uint32_t> immediates;
  std::vector<translated_instruction> instructions;
  tgsi_walk_tokens(tokens.data(), [&](const auto& record) {
    using record_type = std::decay_t<decltype(record)>;
    if constexpr (std::is_same_v<record_type, tgsi_imm_record>) {
      immediates.push_back(record.data[0]);
    } else if constexpr (std::is_same_v<record_type, tgsi_inst_record>) {
      translated_instruction& instruction = instructions.emplace_back(record.head.opcode, std::nullopt, false, record);
      // Leaves only this visit, not the walk. The instruction is already in the list, with no
      // immediate and not negated.
      if (record.head.src_count == 0) return;
      const tgsi_src_register source = record.src[0].reg;
      instruction.negated = source.negate;
      // Takes the first word whatever the source's swizzle selects, so the field fits only
      // operands that read the x channel.
      if (source.file == TGSI_FILE_IMM) instruction.immediate = immediates.at(source.index);
    }
  });
  return instructions;
}

// Keeps program order and duplicates, so that callers can count how often an opcode occurs.
std::vector<tgsi_opcode> opcodes_of(const std::vector<translated_instruction>& instructions) {
  std::vector<tgsi_opcode> opcodes;
  for (const translated_instruction& instruction : instructions) opcodes.push_back(instruction.opcode);
  return opcodes;
}

// Gives the first match in program order, or null. The pointer leads into the caller's vector, so
// the vector has to be kept in a variable for as long as the result is used.
const translated_instruction* find_opcode(const std::vector<translated_instruction>& instructions, tgsi_opcode opcode) {
  const auto found = std::ranges::find(instructions, opcode, &translated_instruction::opcode);
  return found == instructions.end() ? nullptr : &*found;
}

// A barrier orders the kinds of memory that it names, within the work group only in a compute shader, and waits for
// the other invocations only when it has an execution scope.
TEST(nir_to_tgsi, a_barrier_orders_its_memory_and_waits_for_its_scope) {
  const driver_rig rig(spanpipe_create_screen);
  // An empty membar means that no memory barrier is expected. Storage buffers set the
  // atomic-buffer bit as well as their own. The fragment case has work-group memory scope and yet
  // expects no thread-group bit, as only a compute shader has a group.
  const struct {
    const char* name;
    gl_shader_stage stage;
    nir_intrinsic_args barrier;
    std::optional<uint32_t> membar;
    bool waits;
  } cases[] = {
      {"shared memory in a work group",
       VORL_SHADER_COMPUTE,
       {.execution_scope = SCOPE_WORKGROUP,
        .memory_modes = nir_var_mem_shared,
        .memory_scope = SCOPE_WORKGROUP,
        .memory_semantics = NIR_MEMORY_ACQ_REL},
       TGSI_MEMBAR_SHARED | TGSI_MEMBAR_THREAD_GROUP,
       true},
      {"storage buffers and images on the device",
       VORL_SHADER_COMPUTE,
       {.execution_scope = SCOPE_WORKGROUP,
        .memory_modes = nir_var_mem_ssbo | nir_var_image,
        .memory_scope = SCOPE_DEVICE,
        .memory_semantics = NIR_MEMORY_ACQ_REL},
       TGSI_MEMBAR_SHADER_BUFFER | TGSI_MEMBAR_ATOMIC_BUFFER | TGSI_MEMBAR_SHADER_IMAGE,
       true},
      {"storage buffers without execution scope",
       VORL_SHADER_FRAGMENT,
       {.memory_modes = nir_var_mem_ssbo, .memory_scope = SCOPE_WORKGROUP, .memory_semantics = NIR_MEMORY_ACQ_REL},
       TGSI_MEMBAR_SHADER_BUFFER | TGSI_MEMBAR_ATOMIC_BUFFER,
       false},
      {"execution only", VORL_SHADER_COMPUTE, {.execution_scope = SCOPE_WORKGROUP}, std::nullopt, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    nir_test_shader s(test.stage);
    s.b.barrier(test.barrier);
    const std::vector instructions = translate(s, rig.screen);
    const translated_instruction* membar = find_opcode(instructions, TGSI_OPCODE_MEMBAR);
    // Both a missing MEMBAR and one whose first operand is no immediate read as empty here.
    EXPECT_EQ(membar ? membar->immediate : std::nullopt, test.membar);
    EXPECT_EQ(find_opcode(instructions, TGSI_OPCODE_BARRIER) != nullptr, test.waits);
  }
}

// KILL_IF kills where its operand is negative, so a true condition becomes -1.0. An if with an empty else has no ELSE,
// and a stage without integers tests a float.
TEST(nir_to_tgsi, conditions_become_what_the_stage_can_test) {
  // The screen's query is a plain function pointer, so the lambda put there cannot capture; static
  // variables are how it reaches the setting and the driver's own function.
  static bool has_integers;
  static decltype(pipe_screen::get_shader_param) ask;
  const driver_rig rig(spanpipe_create_screen);
  // Has to be saved before the query is replaced, or the replacement would end up calling itself
  // without end.
  ask = rig.screen->get_shader_param;
  rig.screen->get_shader_param = [](pipe_screen* screen, gl_shader_stage stage, pipe_shader_cap cap) {
    return cap == PIPE_SHADER_CAP_INTEGERS && !has_integers ? 0 : ask(screen, stage, cap);
  };
  for (bool integers : {true, false}) {
    SCOPED_TRACE(integers ? "integers" : "no integers");
    // The replaced query reads this when the translator asks, so it must be set before translate
    // is called.
    has_integers = integers;
    nir_test_shader s(VORL_SHADER_FRAGMENT);
    nir_def* x = s.b.channel(s.b.load_frag_coord(), 0);
    s.b.terminate_if(s.b.flt(x, s.b.imm_float(4)));
    const std::vector kill = translate(s, rig.screen);
    const translated_instruction* test = find_opcode(kill, TGSI_OPCODE_KILL_IF);
    ASSERT_TRUE(test);
    // The condition arrives as 1.0 or 0.0. Negated, 1.0 is below zero and kills, while a zero is
    // still not negative.
    EXPECT_TRUE(test->negated);
    // With integers, a true comparison is a word of all ones, and an AND with the bits of 1.0
    // turns it into that float. Without them the comparison gives a float already, so no AND may
    // appear.
    EXPECT_EQ(find_opcode(kill, TGSI_OPCODE_AND) != nullptr, integers) << "a true word becomes 1.0 first";

    nir_test_shader v(VORL_SHADER_VERTEX);
    nir_def* value = v.input();
    v.b.if_then(v.b.flt(value, v.b.imm_float(0)), [&] { v.output(value, nir_type_float); });
    const std::vector<tgsi_opcode> branch = opcodes_of(translate(v, rig.screen));
    // UIF tests the bits of an integer and IF tests a float, so the opcode has to follow what the
    // stage's comparisons produce.
    EXPECT_EQ(std::ranges::count(branch, integers ? TGSI_OPCODE_UIF : TGSI_OPCODE_IF), 1);
    EXPECT_EQ(std::ranges::count(branch, TGSI_OPCODE_ELSE), 0);
    EXPECT_EQ(std::ranges::count(branch, TGSI_OPCODE_ENDIF), 1);
  }
  // Puts the driver's own query back before the rig goes out of scope.
  rig.screen->get_shader_param = ask;
}

// Each IF points at its ELSE, or at its ENDIF where it has none, and each ELSE at its ENDIF, at any depth; the two
// ends of a loop carry a label too.
TEST(nir_to_tgsi, conditionals_point_at_where_they_continue) {
  const driver_rig rig(spanpipe_create_screen);
  nir_test_shader v(VORL_SHADER_VERTEX);
  nir_builder& b = v.b;
  nir_def *x = v.input(), *n = v.int_input();
  // The outer conditional has an else and holds two more, one with an else and one without, so
  // labels are checked both for nesting and for an IF that leads straight to its ENDIF.
  b.if_else(
      b.flt(x, b.imm_float(0)),
      [&] {
        b.if_else(
            b.flt(x, b.imm_float(-1)), [&] { v.output(x, nir_type_float); },
            [&] { v.output(b.fneg(x), nir_type_float); });
        b.if_then(b.flt(x, b.imm_float(-2)), [&] { v.output(b.fmul(x, x), nir_type_float); });
      },
      [&] { v.output(b.fadd(x, x), nir_type_float); });
  nir_def* zero = b.imm_int(0);
  // Both are set inside the loop body but needed after it, when the phi gets its sources.
  nir_phi_instr* i = nullptr;
  nir_def* next = nullptr;
  b.loop([&] {
    i = v.loop_phi();
    b.break_if(b.ige(&i->def, n));
    v.output(&i->def);
    next = b.iadd_imm(&i->def, 1);
  });
  // The phi could not be completed in the body, since its second source is computed from the phi
  // itself: zero enters from before the loop, and next from the end of each round.
  v.close_phi(i, zero, next);

  const std::vector instructions = translate(v, rig.screen);
  // A stack of the positions of each IF or ELSE whose end has not been seen yet; the innermost is
  // on top.
  std::vector<unsigned> open;
  unsigned conditionals = 0, loop_ends = 0;
  for (unsigned at = 0; at < instructions.size(); at++) {
    const tgsi_inst_record& record = instructions[at].record;
    switch (instructions[at].opcode) {
      case TGSI_OPCODE_IF:
      case TGSI_OPCODE_UIF:
        conditionals++;
        open.push_back(at);
        break;
      case TGSI_OPCODE_ELSE:
      case TGSI_OPCODE_ENDIF: {
        ASSERT_FALSE(open.empty());
        const tgsi_inst_record& opener = instructions[open.back()].record;
        EXPECT_TRUE(opener.head.has_label);
        // Labels count instructions, not tokens, so they compare directly with positions in the
        // list. With an IF at 3, an ELSE at 7 and an ENDIF at 9, the IF must carry 7 and the ELSE
        // 9.
        EXPECT_EQ(opener.label.label, at) << "the instruction at " << open.back();
        open.pop_back();
        // An ELSE closes its IF and opens a stretch of its own, which the ENDIF then closes.
        if (instructions[at].opcode == TGSI_OPCODE_ELSE) open.push_back(at);
        break;
      }
      case TGSI_OPCODE_BGNLOOP:
      case TGSI_OPCODE_ENDLOOP:
        loop_ends++;
        EXPECT_TRUE(record.head.has_label);
        break;
      default: break;
    }
  }
  EXPECT_TRUE(open.empty());
  EXPECT_EQ(conditionals, 4u) << "three ifs and the loop's exit test";
  EXPECT_EQ(loop_ends, 2u);
}

// A temporary goes back to the builder where its value dies, so that a long chain of values takes a few registers.
TEST(nir_to_tgsi, registers_are_reused_once_their_values_die) {
  const driver_rig rig(spanpipe_create_screen);
  nir_test_shader v(VORL_SHADER_VERTEX);
  nir_def *x = v.input(4), *value = x;
  // Each step's value is read only by the next step, while x stays alive throughout. A product, a
  // sine and a sum in each of 32 steps would need far more registers if none were used again.
  for (unsigned step = 0; step < 32; step++) value = v.b.fadd(v.b.fmul(value, value), v.b.fsin(x));
  v.output(value, nir_type_float);

  unsigned registers = 0;
  // Registers are counted as the highest temporary index written plus one, so index 3 means four
  // of them.
  for (const translated_instruction& instruction : translate(v, rig.screen))
    for (const tgsi_dst_operand& destination : instruction.record.destinations())
      if (destination.reg.file == TGSI_FILE_TEMP) registers = std::max(registers, unsigned(destination.reg.index) + 1);
  // Guards the upper bound, which would hold trivially if no temporary were found at all.
  EXPECT_GT(registers, 0u);
  EXPECT_LE(registers, 4u);
}

// The coordinate, the reference and the level, bias or projector share at most two operands; the opcode follows from
// how many there are, and the result's type from the instruction's.
TEST(nir_to_tgsi, texture_instructions_pack_their_operands) {
  const driver_rig rig(spanpipe_create_screen);
  enum extra { none, projector, lod, gather };
  // The operand count includes the sampler, which comes last. A 2D comparison needs two: x, y and
  // the reference share the first. A cube array at a level needs three, because its four
  // coordinates fill one vector and push the reference and level into a second.
  const struct {
    const char* name;
    nir_texop op;
    glsl_sampler_dim dim;
    bool is_array, is_shadow;
    extra with;
    nir_alu_type type;
    tgsi_opcode expected;
    tgsi_texture_target target;
    unsigned operands;
  } cases[] = {
      {"a 2D comparison", nir_texop_tex, GLSL_SAMPLER_DIM_2D, false, true, none, nir_type_float32, TGSI_OPCODE_TEX,
       TGSI_TEXTURE_SHADOW2D, 2},
      {"a projected 2D lookup", nir_texop_tex, GLSL_SAMPLER_DIM_2D, false, false, projector, nir_type_float32,
       TGSI_OPCODE_TXP, TGSI_TEXTURE_2D, 2},
      {"a cube array comparison at a level", nir_texop_txl, GLSL_SAMPLER_DIM_CUBE, true, true, lod, nir_type_float32,
       TGSI_OPCODE_TXL2, TGSI_TEXTURE_SHADOWCUBEARRAY, 3},
      {"a gather of blue", nir_texop_tg4, GLSL_SAMPLER_DIM_2D, false, false, gather, nir_type_float32, TGSI_OPCODE_TG4,
       TGSI_TEXTURE_2D, 3},
      {"an integer fetch", nir_texop_txf, GLSL_SAMPLER_DIM_2D, false, false, lod, nir_type_int32, TGSI_OPCODE_TXF,
       TGSI_TEXTURE_2D, 2},
      {"a level count", nir_texop_query_levels, GLSL_SAMPLER_DIM_3D, false, false, none, nir_type_int32,
       TGSI_OPCODE_TXQ, TGSI_TEXTURE_3D, 2},
  };
  constexpr unsigned blue = 2;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    nir_test_shader s(VORL_SHADER_FRAGMENT);
    nir_builder& b = s.b;
    const bool fetches = test.op == nir_texop_txf, queries = test.op == nir_texop_query_levels;
    // An array adds its layer as one more coordinate, so a cube array has 3 + 1 = 4. A level count
    // looks nothing up and has none.
    const unsigned coords = queries ? 0 : sampler_dim_coordinate_components(test.dim) + test.is_array;
    nir_def* position = b.load_frag_coord();
    // A fetch addresses texels by integers, so its coordinates are converted, and its level below
    // is an integer too.
    if (fetches) position = b.f2i32(position);
    std::vector<nir_tex_operand> operands;
    if (coords) operands.push_back({nir_tex_src_coord, b.channels(position, bit_mask(coords))});
    // The reference may repeat a channel that is also a coordinate, which does no harm, as only
    // the packing is checked and nothing is sampled.
    if (test.is_shadow) operands.push_back({nir_tex_src_comparator, b.channel(position, 2)});
    if (test.with == projector) operands.push_back({nir_tex_src_projector, b.channel(position, 3)});
    if (test.with == lod) operands.push_back({nir_tex_src_lod, fetches ? b.imm_int(1) : b.channel(position, 3)});
    nir_def* texel = b.tex({.op = test.op,
                            .sampler_dim = test.dim,
                            .dest_type = test.type,
                            .coord_components = uint8_t(coords),
                            .is_array = test.is_array,
                            .is_shadow = test.is_shadow,
                            .gather_component = blue},
                           operands);
    // Gives the lookup a use, so that it cannot be dropped as dead code before it is translated.
    b.store_output(b.channel(texel, 0), b.imm_int(0),
                   {.io_semantics = {.location = FRAG_RESULT_DATA0, .num_slots = 1}, .src_type = test.type});
    const std::vector instructions = translate(s, rig.screen);
    const translated_instruction* found = find_opcode(instructions, test.expected);
    ASSERT_TRUE(found);
    const tgsi_inst_record& texture = found->record;
    EXPECT_EQ(texture.texture.target, test.target);
    EXPECT_EQ(texture.head.src_count, test.operands);
    EXPECT_EQ(texture.sources().back().reg.file, TGSI_FILE_SAMP);
    EXPECT_EQ(texture.texture.return_type,
              test.type == nir_type_int32 ? TGSI_RETURN_TYPE_SINT : TGSI_RETURN_TYPE_FLOAT);
    // A gather names its channel in an operand of its own, between the coordinate and the sampler,
    // which is why it has three.
    if (test.with == gather) EXPECT_EQ(texture.src[1].reg.file, TGSI_FILE_IMM);
    if (queries) EXPECT_EQ(texture.dst[0].reg.write_mask, TGSI_WRITEMASK_W) << "the count is in w";
  }
}

}  // namespace
}  // namespace brelind
