/*
 * Builds IR constants and expressions by hand, folds them and compares the outcome with an
 * expected constant. Tables of pairs go to expect_folds, which folds the first of each pair and
 * judges it with is_same_value, a comparison stricter than == for floating point. Two tests also
 * cover the other answer, a null pointer for what cannot be folded, and the last one runs the body
 * of a function as a built-in.
 */
#include <climits>
#include <cmath>

#include "ir_fixture.h"

namespace brelind {
namespace {

class ir_folding : public ir_fixture {
 protected:
  // Floating-point results must also agree in the sign of zero, and a NaN is expected as a NaN.
  static bool is_same_value(const ir_constant* folded, const ir_constant* expected) {
    // The loop below reads both constants by the expected component count, which makes sense only
    // when their types agree; other pairs go to the general comparison.
    if (!expected->type->is_any_float() || folded->type != expected->type)
      return ir_constant_has_value(folded, expected);
    for (unsigned i = 0; i < expected->type->components(); ++i) {
      const double a = ir_constant_double_at(folded, i), b = ir_constant_double_at(expected, i);
      // -0.0 == 0.0 holds, so the sign bit is compared too; it tells the -0.0 expected from
      // rounding -0.5 apart from 0.0. A NaN equals nothing, itself included, and needs its own
      // test; its sign is not looked at.
      const bool same = std::isnan(b) ? std::isnan(a) : a == b && std::signbit(a) == std::signbit(b);
      if (!same) return false;
    }
    return true;
  }

  void expect_folds(std::initializer_list<std::pair<ir_rvalue*, ir_constant*>> cases) {
    for (const auto& [value, expected] : cases) {
      const ir_constant* folded = value->fold_constant(context.get());
      // Leaves this helper and skips the rest of the table, but the calling test goes on. The null
      // check must precede the dereference below.
      ASSERT_TRUE(folded) << ir_to_string(*value);
      EXPECT_TRUE(is_same_value(folded, expected)) << ir_to_string(*value) << "gave " << ir_to_string(*folded);
    }
  }

  // A matrix made from a matrix keeps the overlapping part and takes the rest from the identity. A
  // mat3 from the columns (1, 2), (3, 4), (5, 6) gets 0, 0, 1 as its third row; a dmat3x2 from a
  // mat2x3 loses the third row and gains a column of zeros.
  ir_constant* from_matrix(const char* type, ir_constant* matrix) {
    return make<ir_constant>(glsl_builtin_type_named(type), list_of({matrix}));
  }
};

TEST_F(ir_folding, constructors) {
  expect_folds({
      {of("mat4x2", 2.0f), of("mat4x2", 2, 0, 0, 2, 0, 0, 0, 0)},
      {of("ivec2", 1.9f, -1.9f), of("ivec2", 1, -1)},
      {of("bvec2", 0.5f, 0.0f), of("bvec2", true, false)},
      {from_matrix("mat3", of("mat3x2", 1, 2, 3, 4, 5, 6)), of("mat3", 1, 2, 0, 3, 4, 0, 5, 6, 1)},
      {from_matrix("dmat3x2", of("mat2x3", 1, 2, 3, 4, 5, 6)), of("dmat3x2", 1, 2, 4, 5, 0, 0)},
  });
}

// Cases that C++ leaves undefined have a fixed result here: division by 0 gives 0, and INT_MIN /
// -1 wraps to INT_MIN. Shift counts are taken modulo the width, so 33 shifts an int by 1, 65
// shifts a 64-bit value by 1 and -1 shifts by 31.
TEST_F(ir_folding, integer_edges_neither_trap_nor_overflow) {
  // Four bits at offset 4 of 0xF0 are 1111, which is -1 signed and 15 unsigned; a range that
  // leaves the 32 bits, such as 4 bits at 29, gives 0. mul_32x16 takes the low 16 bits of its
  // second operand, so 0x1FFFF counts as -1 or as 65535.
  expect_folds({
      {ir_build_div(k(7), k(0)), k(0)},
      {ir_build_div(k(INT_MIN), k(-1)), k(INT_MIN)},
      {ir_build_mod(k(INT64_MIN), k(int64_t{-1})), k(int64_t{0})},
      {ir_build_mod(k(-7), k(2)), k(-1)},
      {ir_build_div(k(UINT_MAX), k(UINT_MAX)), k(1u)},
      {ir_build_abs(k(INT_MIN)), k(INT_MIN)},
      {ir_build_lshift(k(1), k(33u)), k(2)},
      {ir_build_rshift(of("i64vec2", -8, 8), k(65)), of("i64vec2", -4, 4)},
      {ir_build_add(of("uint16_t", 65535), of("uint16_t", 1)), of("uint16_t", 0)},
      {ir_build_add_sat(k(INT_MAX), k(1)), k(INT_MAX)},
      {ir_build_sub_sat(k(1u), k(2u)), k(0u)},
      {ir_build_abs_sub(k(INT_MIN), k(INT_MAX)), k(UINT_MAX)},
      {ir_build_mul_32x16(k(3), k(0x1FFFF)), k(-3)},
      {make<ir_expression>(ir_op::mul, glsl_int64_type, k(INT_MIN), k(2)), k(int64_t{INT_MIN} * 2)},
      {ir_build_find_msb(of("ivec3", 0, -1, -256)), of("ivec3", -1, -1, 7)},
      {ir_build_find_msb(k(UINT_MAX)), k(31)},
      {ir_build_bitfield_extract(of("ivec3", 0xF0), of("ivec3", 4, -1, 29), k(4)), of("ivec3", -1, 0, 0)},
      {ir_build_bitfield_insert(of("uvec2", 0xFF), of("uvec2", 5), of("ivec2", 4, 0), of("ivec2", 4, 32)),
       of("uvec2", 0x5F, 5)},
      {ir_build_less(k(UINT64_MAX), k(uint64_t{1})), k(false)},
      {ir_build_div(k(7u), k(0u)), k(0u)},
      {ir_build_mod(k(7), k(0)), k(0)},
      {ir_build_rshift(k(-8), k(1)), k(-4)},
      {ir_build_rshift(k(4294967288u), k(1)), k(2147483644u)},
      {ir_build_lshift(k(1u), k(-1)), k(0x80000000u)},
      {ir_build_find_lsb(of("uvec2", 0, 8)), of("ivec2", -1, 3)},
      {ir_build_clz(of("uvec2", 0, 1)), of("uvec2", 32, 31)},
      {ir_build_bitfield_reverse(k(1u)), k(0x80000000u)},
      {ir_build_bit_count(k(-1)), k(32)},
      {ir_build_find_msb(k(INT_MIN)), k(30)},
      {ir_build_bitfield_extract(k(0xF0u), k(4), k(4)), k(15u)},
      {ir_build_bitfield_extract(k(-1), k(0), k(32)), k(-1)},
      {ir_build_bitfield_insert(of("uvec2", 0xFF), of("uvec2", 0, 1), of("ivec2", -1, 31), of("ivec2", 0, 1)),
       of("uvec2", 0xFF, 0x800000FF)},
      {ir_build_average(of("ivec2", -3, INT_MAX), of("ivec2", -4, INT_MAX)), of("ivec2", -4, INT_MAX)},
      {ir_build_average_rounded(k(-3), k(-4)), k(-3)},
      {ir_build_mul_32x16(k(3u), k(0x1FFFFu)), k(0x2FFFDu)},
  });
}

TEST_F(ir_folding, floats_conversions_and_packing) {
  // min(NaN, 1) is 1 but min(1, NaN) is NaN, so operand order matters. mod rounds down: -5.5 - 2 *
  // floor(-2.75) = 0.5. Packing clamps, then puts the first component in the lowest bits: 2.0
  // becomes 0x7FFF, and 0.5 * 65535 = 32767.5 rounds to 0x8000.
  expect_folds({
      {ir_build_mod(k(-5.5f), k(2.0f)), k(0.5f)},
      {ir_build_min(k(NAN), k(1.0f)), k(1.0f)},
      {ir_build_saturate(k(NAN)), k(0.0f)},
      {ir_build_round_even(of("dvec2", 2.5, -3.5)), of("dvec2", 2, -4)},
      {ir_build_nequal(k(NAN), k(NAN)), k(true)},
      {ir_build_neg(of("float16_t", 1)), of("float16_t", -1)},
      {ir_build_ldexp(of("vec2", 3), of("ivec2", 2, INT_MIN)), of("vec2", 12, 0)},
      {ir_build_f2i(k(3e9f)), k(INT_MIN)},
      {ir_build_f2u(of("vec2", -1.0f, 0x1p32f)), of("uvec2", UINT_MAX, 0u)},
      {ir_build_f2u64(k(0x1.8p63f)), k(uint64_t{3} << 62)},
      {ir_build_i2u64(k(-1)), k(UINT64_MAX)},
      {ir_build_bitcast_f2u(k(1.0f)), k(0x3F800000u)},
      {ir_build_pack_snorm_2x16(of("vec2", NAN, 2.0f)), k(0x7FFF8001u)},
      {ir_build_pack_unorm_2x16(of("vec2", 0.5f, 0)), k(0x8000u)},
      {ir_build_pack_half_2x16(of("vec2", 1, -2)), k(0xC0003C00u)},
      {ir_build_unpack_snorm_4x8(k(0x7F008180u)), of("vec4", -1, -1, 0, 1)},
      {ir_build_unpack_double_2x32(k(1.0)), of("uvec2", 0, 0x3FF00000)},
      {ir_build_div(k(7.0f), k(0.0f)), k(INFINITY)},
      {ir_build_mod(k(5.5f), k(2.0f)), k(1.5f)},
      {ir_build_min(k(1.0f), k(NAN)), k(NAN)},
      {ir_build_max(k(NAN), k(1.0f)), k(1.0f)},
      {ir_build_sign(of("vec3", NAN, -0.0f, -3.0f)), of("vec3", 0, 0, -1)},
      {ir_build_neg(k(0.0f)), k(-0.0f)},
      {ir_build_rcp(k(-0.0f)), k(-INFINITY)},
      {ir_build_round_even(k(-0.5f)), k(-0.0f)},
      {ir_build_fract(k(-0.25f)), k(0.75f)},
      // Rounded after the product, so the exact square's last bit is lost.
      {ir_build_fma(k(0x1.000002p0f), k(0x1.000002p0f), k(-0x1.000004p0f)), k(0.0f)},
      {ir_build_ldexp(of("vec2", 1, -1), of("ivec2", 200, -200)), of("vec2", 0.0f, -0.0f)},
      {ir_build_f2i(k(NAN)), k(INT_MIN)},
      {ir_build_f2u(k(NAN)), k(0u)},
      {ir_build_f2u64(of("vec2", 0x1p64f, NAN)), of("u64vec2", uint64_t{0}, uint64_t{1} << 63)},
      {ir_build_d2u64(k(-1.0)), k(UINT64_MAX)},
      {ir_build_f2i64(k(0x1p63f)), k(INT64_MIN)},
      {ir_build_u2f(k(UINT_MAX)), k(0x1p32f)},
      {ir_build_f2b(of("vec2", NAN, -0.0f)), of("bvec2", true, false)},
      {ir_build_unpack_half_2x16(k(0xC0003C00u)), of("vec2", 1, -2)},
      {ir_build_unpack_unorm_4x8(k(0xFF00u)), of("vec4", 0, 1, 0, 0)},
      {ir_build_unpack_snorm_2x16(k(0x80008001u)), of("vec2", -1, -1)},
      {ir_build_pack_unorm_4x8(of("vec4", 1, 0, NAN, 2)), k(0xFF0000FFu)},
      {ir_build_pack_snorm_4x8(of("vec4", -1, 1, 0, -2)), k(0x81007F81u)},
      {ir_build_less(k(NAN), k(1.0f)), k(false)},
      {ir_build_gequal(k(NAN), k(1.0f)), k(false)},
  });
}

TEST_F(ir_folding, operations_that_depend_on_the_shader_never_fold) {
  for (ir_expression* expression :
       {ir_build_frexp_sig(k(1.0f)), ir_build_frexp_exp(k(1.0f)), ir_build_imul_high(k(1), k(1)),
        ir_build_carry(k(1u), k(1u)), ir_build_borrow(k(1u), k(1u)), ir_build_interpolate_at_centroid(k(1.0f)),
        ir_build_subroutine_to_int(k(1))})
    EXPECT_EQ(expression->fold_constant(context.get()), nullptr) << ir_to_string(*expression);
}

TEST_F(ir_folding, vectors_and_matrices) {
  // Called anew for each use, so no two expressions share a matrix node.
  const auto m = [&] { return of("mat2x3", 1, 2, 3, 4, 5, 6); };
  // Matrices are listed by columns, so m * (1, 10) begins with 1 + 40 = 41, and (1, 10, 100) * m
  // with 1 + 20 + 300 = 321. An extraction index is clamped, -3 to the first component and 9 to
  // the last, whereas an insertion at 1000 changes nothing.
  expect_folds({
      {ir_build_mul(m(), of("vec2", 1, 10)), of("vec3", 41, 52, 63)},
      {ir_build_mul(of("vec3", 1, 10, 100), m()), of("vec2", 321, 654)},
      {ir_build_mul(of("vec2", 1, 2), of("mat2", 1, 2, 3, 4)), of("vec2", 5, 11)},
      {ir_build_lrp(of("vec2", 0, 10), of("vec2", 10, 20), k(0.25f)), of("vec2", 2.5f, 12.5f)},
      {ir_build_vector_extract(of("vec4", 1, 2, 3, 4), k(-3)), k(1.0f)},
      {ir_build_all_equal(of("vec2", 1, 2), of("ivec2", 1, 2)), k(false)},
      {ir_build_any_nequal(of("vec2", 1, NAN), of("vec2", 1, NAN)), k(true)},
      {ir_build_mul(m(), of("mat2", 0, 1, 1, 0)), of("mat2x3", 4, 5, 6, 1, 2, 3)},
      {ir_build_mul(k(2.0f), m()), of("mat2x3", 2, 4, 6, 8, 10, 12)},
      {ir_build_dot(of("vec2", 1, 2), of("vec2", 3, 4)), k(11.0f)},
      {ir_build_csel(of("bvec2", true, false), of("ivec2", 1, 2), of("ivec2", 3, 4)), of("ivec2", 1, 4)},
      {ir_build_vector_extract(of("ivec2", 1, 2), k(9)), k(2)},
      {ir_build_vector_insert(of("ivec2", 1, 2), k(7), k(1)), of("ivec2", 1, 7)},
      {ir_build_vector_insert(of("ivec2", 1, 2), k(7), k(1000)), of("ivec2", 1, 2)},
      {ir_swizzle_from_string(ir_build_element(m(), 1), "br", 3), of("vec2", 6, 4)},
      {ir_build_element(m(), 2), of("vec3", 0)},
  });
}

TEST_F(ir_folding, a_builtin_body_is_run_without_touching_its_arguments) {
  auto* function = make<ir_function>("f");
  ir_function_signature* f = overload(function, {"vec2"});
  f->return_type = glsl_mat2_type;
  ir_variable* p = f->parameters.first();
  const ir_factory code{&f->body, context.get()};
  ir_variable* m = ir_build_make_temp(code, glsl_mat2_type, "m");
  ir_build_emit(code, make<ir_assignment>(ir_build_deref(m), of("mat2", 1, 2, 3, 4)));
  // Writes through a swizzle, so (7, 9) becomes (9, 7). Both components must be read before either
  // is written.
  ir_build_emit(code, make<ir_assignment>(ir_swizzle_from_string(ir_build_deref(p), "yx", 2), ir_build_deref(p)));
  // The mask 0b10 selects y of the second column alone: 1, 2, 3, 4 becomes 1, 2, 3, 9.
  ir_build_emit(code, ir_build_assign_masked(ir_build_element(m, 1), ir_build_swizzle_x(p), 0b10));
  // After the exchange p.y is 7 for the argument (7, 9), and m is returned. For (9, 7) it is 9,
  // and control runs on to the loop, where folding gives up.
  ir_build_emit(code, ir_build_if(ir_build_less(ir_build_swizzle_y(p), k(8.0f)), ir_build_return(m)));
  ir_build_emit(code, make<ir_loop>());

  ir_constant* argument = of("vec2", 7, 9);
  // The body is already complete at this point; setting builtin_avail is what makes the same call
  // fold.
  EXPECT_EQ(call(f, {of("vec2", 7, 9)})->fold_constant(context.get()), nullptr) << "not a built-in";
  f->builtin_avail = builtin_availability([](const glsl_parse_state*) { return true; });
  // The list is evaluated from left to right, so the call has been folded before argument is
  // compared, and the write to p must not show in it.
  expect_folds(
      {{call(f, {argument})->fold_constant(context.get()), of("mat2", 1, 2, 3, 9)}, {argument, of("vec2", 7, 9)}});
  EXPECT_EQ(call(f, {of("vec2", 9, 7)})->fold_constant(context.get()), nullptr) << "reaches the loop";
}

}  // namespace
}  // namespace brelind
