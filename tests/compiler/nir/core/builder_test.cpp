/*
 * Exercises the builder and the passes built on it: result shapes, math sequences, texture and
 * image rewrites, instruction lowering, control-flow construction and opcode tables. Structural
 * tests build into the fixture's shader and inspect instructions, uses or printed text. Numeric
 * tests build a separate shader, send values to its outputs, run it in the interpreter and compare
 * the results. In both kinds the order of building matters, because value numbers and output slots
 * follow it.
 */
#include <cmath>
#include <limits>

#include "compiler/nir/core/builder_math.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/texture.h"
#include "compiler/nir/core/value_queries.h"
#include "shader_fixture.h"
#include "support/nir/interpreter.h"
#include "support/nir/test_shader.h"

namespace brelind {
namespace {

using nir_builder_test = shader_fixture;

// The value numbers in the expected texts run through the whole table, and a literal takes one
// just before the instruction that uses it. A case added in the middle therefore renumbers those
// after it. Literals adopt the size of the operand beside them: 1.0 next to a 16-bit value is
// stored as 0x3c00. The factor 0x10008 is cut to 16 bits, leaving 8, and so turns into a shift by
// 3.
TEST_F(nir_builder_test, sizes_results_and_literals_from_the_opcode) {
  nir_def* half3 = input(3, 16);
  const struct {
    nir_def* value;
    const char* text;
  } cases[] = {
      {b.fadd(half3, 2), "16x3  %3 = fadd %1, %2 (2.000000).xxx"},
      {b.ishl(half3, 3), "16x3  %5 = ishl %1, %4 (0x3).xxx"},
      {b.f2i32(half3), "32x3  %6 = f2i32 %1"},
      {b.bcsel(true, half3, 1.0), "16x3  %9 = bcsel %7 (true).xxx, %1, %8 (0x3c00).xxx"},
      {b.fdot(half3, half3), "16    %10 = fdot3 %1, %1"},
      {b.channels(half3, 0b101), "16x2  %11 = mov %1.xz"},
      {nir_type_convert(b, half3, nir_type_float, nir_type_bool1),
       "1x3   %13 = fneu %1, %12 (0.000000, 0.000000, 0.000000)"},
      {nir_compare_func(b, COMPARE_FUNC_ALWAYS, half3, half3), "1     %14 = load_const (true)"},
      {b.imul_imm(half3, 0x10008), "16x3  %16 = ishl %1, %15 (0x3).xxx"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(nir_instr_to_string(value->parent_instr), text);
  // In 16 bits 0x10000 wraps to zero, so the add folds away and the operand itself comes back.
  EXPECT_EQ(b.iadd_imm(half3, 0x10000), half3);
}

TEST_F(nir_builder_test, intrinsics_take_their_shape_from_their_sources) {
  nir_intrinsic_instr* store = b.store_ssbo(input(3, 64), 0, 16);
  // Three components give a mask with three bits set, and 64-bit components give an alignment of 8
  // bytes.
  EXPECT_EQ(store->write_mask(), 0b111u);
  EXPECT_EQ(store->align_mul(), 8u);
  EXPECT_EQ(b.ssbo_atomic(0, 0, input(1, 64))->bit_size, 64);
  EXPECT_EQ(b.load_reg(b.declare_register(4, 16))->num_components, 4);
  nir_def* flags = b.load(nir_local_variable_create(b.impl, glsl_bvec2_type, "flags"));
  // Two components of one bit each: a boolean loaded from a variable is 1 bit wide.
  EXPECT_EQ(flags->num_components * flags->bit_size, 2);
}

TEST_F(nir_builder_test, math_sequences_are_well_formed_at_every_size) {
  for (unsigned bit_size : {16, 32, 64}) {
    nir_def* v = input(3, bit_size);
    for (nir_def* result : {nir_cross3(b, v, v), nir_build_scaled_normalize(b, v), nir_nextafter(b, v, v),
                            nir_smoothstep(b, v, v, v), nir_build_atan2(b, v, v)}) {
      EXPECT_EQ(result->num_components, 3);
      EXPECT_EQ(result->bit_size, bit_size);
    }
    // The inputs have half the size of the result, so the first round joins 8-bit values into
    // 16-bit ones.
    EXPECT_EQ(nir_upsample(b, input(2, bit_size / 2), input(2, bit_size / 2))->bit_size, bit_size);
  }
}

// The values of the sequences at the points where their handling of zero, infinity, NaN and denormals shows.
TEST(nir_math_sequences, give_exact_results_at_their_edges) {
  // The sequences are built and run twice, since the smallest step away from zero depends on
  // whether denormals are flushed.
  for (const bool flush_denormals : {false, true}) {
    nir_test_shader s;
    nir_builder& b = s.b;
    if (flush_denormals) b.shader->info.float_controls_execution_mode = FLOAT_MODE_FLUSH_DENORMS_FP32;
    std::vector<std::pair<const char*, uint32_t>> expected;
    // Adds one output and one expected entry per component, which keeps output i and expected[i]
    // in step. Values are compared as bits, so NaN can be checked and a zero of the wrong sign
    // would fail.
    auto expect = [&](const char* name, nir_def* value, std::initializer_list<uint32_t> bits) {
      for (unsigned i = 0; i < bits.size(); i++) {
        s.output(b.channel(value, i));
        expected.push_back({name, bits.begin()[i]});
      }
    };
    auto f = [](float value) { return std::bit_cast<uint32_t>(value); };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;

    expect("normalize zero", nir_build_scaled_normalize(b, b.imm_fvec({0, 0, 0})), {0, 0, 0});
    // Dividing by the largest component gives (0.75, 1), whose squared length is 0.5625 + 1 =
    // 1.5625 with root 1.25, so the result is about (0.6, 0.8). The expected value multiplies by
    // the reciprocal root because dividing directly could round differently.
    expect("normalize (3, 4)", nir_build_scaled_normalize(b, b.imm_fvec({3, 4})),
           {f(0.75f * (1 / std::sqrt(1.5625f))), f(1 / std::sqrt(1.5625f))});
    // An infinite component outweighs a finite one entirely: it becomes -1 with its sign kept, and
    // the other becomes 0.
    expect("normalize (-inf, 1)", nir_build_scaled_normalize(b, b.imm_fvec({-inf, 1})), {f(-1), 0});
    // The neighbour of zero is the smallest denormal, bits 1, or with flushing the smallest normal
    // number, bits 0x800000. Going down sets the sign bit as well.
    expect("nextafter 0 up", nir_nextafter(b, b.imm_float(0), b.imm_float(1)), {flush_denormals ? 0x800000u : 1u});
    expect("nextafter 0 down", nir_nextafter(b, b.imm_float(0), b.imm_float(-1)),
           {flush_denormals ? 0x80800000u : 0x80000001u});
    // Neighbouring floats of one sign differ by one in their bits. A step towards zero lowers the
    // bits and a step away raises them, whichever the sign, which is why -1 going up expects a
    // decrement.
    expect("nextafter 1 down", nir_nextafter(b, b.imm_float(1), b.imm_float(0)), {f(1) - 1});
    expect("nextafter -1 up", nir_nextafter(b, b.imm_float(-1), b.imm_float(0)), {f(-1) - 1});
    expect("nextafter -1 down", nir_nextafter(b, b.imm_float(-1), b.imm_float(-2)), {f(-1) + 1});
    expect("nextafter to itself", nir_nextafter(b, b.imm_float(2), b.imm_float(2)), {f(2)});
    expect("nextafter to NaN", nir_nextafter(b, b.imm_float(2), b.imm_float(nan)), {f(NAN)});
    expect("atan2 on the negative axis", nir_build_atan2(b, b.imm_float(0), b.imm_float(-1)), {f(float(M_PI))});
    expect("atan2 straight down", nir_build_atan2(b, b.imm_float(-1), b.imm_float(0)), {f(-float(M_PI) / 2)});
    // The first argument becomes the high half and the second the low half.
    expect("upsample", nir_upsample(b, b.imm_int(0x12, 8), b.imm_int(0x34, 8)), {0x1234});
    // With t = 0.5 the curve t * t * (3 - 2 * t) gives 0.25 * 2 = 0.5 exactly.
    expect("smoothstep", nir_smoothstep(b, b.imm_float(0), b.imm_float(1), b.imm_float(0.5)), {f(0.5)});
    expect("cross", nir_cross3(b, b.imm_fvec({1, 0, 0}), b.imm_fvec({0, 1, 0})), {0, 0, f(1)});

    const nir_run_result result = nir_interpret(b.shader);
    for (unsigned i = 0; i < expected.size(); i++)
      EXPECT_EQ(result.output_uint(i), expected[i].second) << expected[i].first << (flush_denormals ? " flushed" : "");
    // Within the approximation.
    nir_test_shader t;
    // These go to a second shader because they are compared with a tolerance, while the outputs of
    // the first must match bit for bit. The point (-1, 1) lies in the second quadrant, hence 3 *
    // pi / 4, and a huge argument brings the arctangent to its limit of pi / 2.
    t.output(nir_build_atan2(t.b, t.b.imm_float(1), t.b.imm_float(-1)));
    t.output(nir_build_atan(t.b, t.b.imm_float(1e30)));
    const nir_run_result arcs = nir_interpret(t.b.shader);
    EXPECT_NEAR(arcs.output_float(0), 3 * M_PI / 4, 1e-5);
    EXPECT_NEAR(arcs.output_float(1), M_PI / 2, 1e-5);
  }
}

TEST_F(nir_builder_test, texture_sources_keep_their_uses_when_the_array_changes) {
  nir_def* bias = input();
  auto* tex = b.tex({.op = nir_texop_txb, .sampler_dim = GLSL_SAMPLER_DIM_CUBE, .is_array = true},
                    {{nir_tex_src_bias, bias}, {nir_tex_src_coord, input(4)}})
                  ->as<nir_tex_instr>();
  // The same value now feeds two sources, so taking one away must leave exactly one registered
  // use.
  nir_tex_instr_add_src(tex, nir_tex_src_min_lod, bias);
  EXPECT_EQ(nir_tex_instr_take_src(tex, nir_tex_src_bias), bias);
  EXPECT_TRUE(bias->has_single_use());
  // The size of a cube array has a width, a height and a layer count.
  EXPECT_EQ(nir_build_texture_size_query(b, tex)->num_components, 3);
}

TEST_F(nir_builder_test, image_rewrite_keeps_indices_that_change_position) {
  nir_variable* image = nir_variable_create(b.shader, nir_var_image,
                                            glsl_image_type_get(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_UINT), "image");
  image->data.image_format = PIPE_FORMAT_R32_UINT;
  image->data.access = ACCESS_COHERENT;
  nir_def* handle = b.imm_int(2);
  // The atomic is given only its operation and dimension. The format and access expected after the
  // rewrite are those of the variable.
  auto* atomic = b.image_deref_atomic(b.deref_var(image), input(4), 0, 1,
                                      {.atomic_op = nir_atomic_op_umax, .image_dim = GLSL_SAMPLER_DIM_2D})
                     ->as<nir_intrinsic_instr>();
  nir_rewrite_image_intrinsic(atomic, handle, false);
  EXPECT_TRUE(nir_instr_to_string(atomic).ends_with(
      "(image_dim=2D, image_array=false, format=PIPE_FORMAT_R32_UINT, access=coherent, range_base=0, atomic_op=umax)"));
  EXPECT_EQ(atomic->intrinsic, nir_intrinsic_image_atomic);
}

TEST_F(nir_builder_test, lowering_may_use_the_value_that_it_replaces) {
  nir_def* x = input();
  // The replacement for x reads x itself. Its own operands must stay on the old value while this
  // store moves to the sum, or the add would read its own result.
  nir_intrinsic_instr* doubled = output(x);
  nir_intrinsic_instr* dropped = output(b.fsin(b.fcos(b.load_sample_id())));
  EXPECT_TRUE(
      nir_shader_lower_filtered_instructions(b.shader, nullptr, [&](nir_builder& at, nir_instr& instr) -> nir_lowering {
        // Removing the store also takes away the sine, the cosine and the sample id load that fed
        // it. What remains is one add and two intrinsics, the input load and the other store.
        if (&instr == dropped) return nir_lowering::remove_instr;
        return &instr == x->parent_instr ? at.fadd(x, x) : nullptr;
      }));
  EXPECT_TRUE(doubled->src[0].ssa->as(nir_op_fadd));
  EXPECT_EQ(count<nir_alu_instr>(), 1u);
  EXPECT_EQ(count<nir_intrinsic_instr>(), 2u);
}

// Control-flow analyses survive a lowering whose code stays in the instruction's block, and only that one.
TEST_F(nir_builder_test, lowering_keeps_the_analyses_that_stay_true) {
  nir_def* x = input();
  nir_intrinsic_instr* store = output(b.fsat(x));
  const auto lower_op = [&](nir_op op, auto emit) {
    // Everything is marked valid first, so whatever is still set after the pass is what the pass
    // preserved.
    b.impl->valid_metadata = nir_metadata_all;
    return nir_function_impl_lower_filtered_instructions(
        b.impl, [&](const nir_instr& instr) { return instr.as<nir_alu_instr>() && instr.to<nir_alu_instr>().op == op; },
        [&](nir_builder& at, nir_instr& instr) -> nir_lowering { return emit(at, instr.to<nir_alu_instr>()); });
  };
  const auto none = [](nir_builder&, nir_alu_instr&) { return nullptr; };
  EXPECT_FALSE(lower_op(nir_op_fneg, none));
  // Without a match nothing changes, so no analysis is lost.
  EXPECT_EQ(b.impl->valid_metadata, nir_metadata_all);

  EXPECT_TRUE(lower_op(nir_op_fsat,
                       [](nir_builder& at, nir_alu_instr& alu) { return at.fmin(at.fmax(alu.src[0].ssa, 0.0), 1.0); }));
  EXPECT_EQ(b.impl->valid_metadata, nir_metadata_control_flow);
  EXPECT_TRUE(store->src[0].ssa->as(nir_op_fmin));
  EXPECT_EQ(count<nir_alu_instr>(), 2u);

  // The if splits the block that held the instruction, so even the control-flow analyses are
  // dropped. The two results meet in a phi, which the store then reads.
  EXPECT_TRUE(lower_op(nir_op_fmin, [](nir_builder& at, nir_alu_instr& alu) {
    return at.if_else(at.load_front_face(), [&] { return at.fneg(alu.src[0].ssa); }, [&] { return alu.src[0].ssa; });
  }));
  EXPECT_EQ(b.impl->valid_metadata, nir_metadata_none);
  EXPECT_TRUE(store->src[0].ssa->as<nir_phi_instr>());
}

TEST_F(nir_builder_test, instruction_pass_visits_each_original_once_despite_new_control_flow) {
  output(b.fabs(b.fabs(input())));
  b.if_then(condition(), [&] { output(b.fabs(input())); });
  unsigned visits = 0;
  nir_run_instruction_pass<nir_alu_instr>(b.shader, nir_metadata_none, [&](nir_builder& at, nir_alu_instr& alu) {
    nir_def* x = alu.src[0].ssa;
    // Each replacement brings a comparison and a negation, ALU instructions that must not be
    // visited in turn. It also splits the block, yet the originals that followed must still be
    // reached: two nested calls and one in the branch make three visits.
    nir_def_replace(&alu.def, at.if_else(at.flt(x, 0), [&] { return at.fneg(x); }, [&] { return x; }));
    return ++visits;
  });
  EXPECT_EQ(visits, 3u);
}

TEST_F(nir_builder_test, a_continue_construct_is_added_to_the_loop_around_a_branch) {
  nir_loop* loop = nir_push_loop(b);
  nir_push_if(b, condition());
  b.jump(nir_jump_break);
  // No loop is passed and the innermost open construct is the if, so the call has to look outwards
  // to find the loop.
  EXPECT_EQ(nir_push_continue(b), loop);
  EXPECT_EQ(b.cursor.current_block(), loop->continue_target());
  nir_pop_loop(b);
  EXPECT_EQ(b.cursor.current_block(), loop->block_after());
}

TEST_F(nir_builder_test, rewriting_after_an_instruction_spares_earlier_uses) {
  nir_def* x = input();
  nir_def* negated = b.fneg(x);
  nir_intrinsic_instr* store = output(x);
  nir_if* branch = b.if_then(x, [] {});
  // The negation reads x too and must keep doing so, or it would become its own operand. The later
  // store and the branch condition, a use outside any instruction, both move.
  nir_def_rewrite_uses_after(x, negated, negated->parent_instr);
  EXPECT_TRUE(x->has_single_use());
  EXPECT_EQ(store->src[0].ssa, negated);
  EXPECT_EQ(branch->condition.ssa, negated);
}

// A run-time index searches the components as a balanced tree, so one out of range takes the nearer end.
TEST(nir_vector_extract, a_run_time_index_selects_through_a_balanced_tree) {
  const struct {
    int32_t index;
    // The vector holds 10 to 13, so an output of 10 + n shows that component n was picked.
    uint32_t component;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 3}, {-1, 0}};
  for (const auto& [index, component] : cases) {
    nir_test_shader s;
    nir_def* picked = s.b.vector_extract(s.b.imm_ivec({10, 11, 12, 13}), s.int_input());
    s.output(picked);
    // Four components need three selections, each with its own comparison. The comparisons are
    // signed, so -1 counts as below every split point and ends at component 0, while 7 is above
    // them all and ends at component 3.
    EXPECT_EQ(s.count(nir_op_bcsel), 3u);
    EXPECT_EQ(s.count(nir_op_ilt), 3u);
    const nir_run_result result = nir_interpret(s.b.shader, {.inputs = {{{0}, nir_const_value_for_int(index, 32)}}});
    EXPECT_EQ(result.output_uint(0), 10 + component) << "index " << index;
  }
}

TEST(nir_tables, conversions_identities_and_masks) {
  EXPECT_EQ(nir_conversion_opcode_for_types(nir_type_int32, nir_type_uint32), nir_op_mov);
  // Widening follows the signedness of the source: an unsigned source is zero-extended even when
  // the destination is signed.
  EXPECT_EQ(nir_conversion_opcode_for_types(nir_type_uint16, nir_type_int64), nir_op_u2u64);
  EXPECT_EQ(nir_conversion_opcode_for_types(nir_type_float32, nir_type_float16, nir_rounding_mode_rtz),
            nir_op_f2f16_rtz);
  const struct {
    nir_alu_type from, to;
    nir_op op;
  } conversions[] = {
      {nir_type_int16, nir_type_uint32, nir_op_i2i32},
      {nir_type_float32, nir_type_float32, nir_op_mov},
      {nir_type_bool1, nir_type_bool32, nir_op_b2b32},
      {nir_type_bool32, nir_type_float64, nir_op_b2f64},
      {nir_type_float32, nir_type_bool1, nir_op_f2i1},
      {nir_type_float32, nir_alu_type(nir_type_float | 1), nir_op_f2f16},
      // Sizes that no opcode has: integers round to 8 or 64 bits, floats to 16.
      {nir_type_int32, nir_type_int, nir_op_i2i8},
      {nir_type_uint32, nir_alu_type(nir_type_uint | 24), nir_op_u2u64},
      {nir_type_bool1, nir_alu_type(nir_type_bool | 24), nir_op_b2b32},
      {nir_type_int32, nir_alu_type(nir_type_float | 24), nir_op_i2f16},
  };
  for (const auto& [from, to, op] : conversions)
    EXPECT_EQ(nir_conversion_opcode_for_types(from, to), op) << nir_op_infos[op].name << " from " << int(from);
  // The identity is the lowest value of the type: -128 for 8 bits, held without sign extension as
  // 0x80, and negative infinity for a half float, 0xfc00.
  EXPECT_EQ(nir_alu_binop_identity(nir_op_imax, 8).as_uint64, 0x80u);
  EXPECT_EQ(nir_alu_binop_identity(nir_op_fmax, 16).as_uint64, 0xfc00u);
  // Two 32-bit components cover the same bits as four 16-bit ones. The mask 0b0110 cannot become
  // 64-bit, because it covers the upper half of one wide component and the lower half of the next.
  EXPECT_EQ(nir_component_mask_reinterpret(0b0011, 32, 16), 0b1111);
  EXPECT_FALSE(nir_component_mask_can_reinterpret(0b0110, 32, 64));
  // The number of intrinsics, which is no valid intrinsic, stands for a system value that has
  // none.
  EXPECT_EQ(nir_intrinsic_for_system_value(SYSTEM_VALUE_INSTANCE_INDEX), nir_num_intrinsics);
  for (unsigned op = 0; op < nir_num_opcodes; op++)
    EXPECT_EQ(nir_op_is_vec(nir_op(op)), std::string_view(nir_op_infos[op].name).starts_with("vec"));
}

}  // namespace

}  // namespace brelind
