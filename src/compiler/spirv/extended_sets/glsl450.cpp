// GLSL.std.450: most instructions are one NIR opcode; the others are sequences with fixed constants.
#include "compiler/spirv/extended_sets/glsl450.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numbers>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/builder_math.h"
#include "compiler/spirv/instructions/alu.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

using G = glsl_std450;

// An OpExtInst holds its length and opcode, result type, result id, set id and instruction number
// in words 0 to 4, so its operands start at word 5.
constexpr unsigned first_operand = 5;
// Also the size of the handler's operand array; the count is checked against it before the array
// is filled.
constexpr unsigned max_operands = 3;

struct single_op {
  G instruction;
  nir_op op;
  // Set where the treatment of NaN is part of the instruction: NMin(NaN, 2) must give 2, so the
  // handler builds that operation with the builder's exact flag raised.
  bool exact = false;
};

// The number of sources comes from nir_op_infos, so a row doesn't state it. Round shares
// RoundEven's opcode because the set leaves the direction of a tie to the implementation. Keep one
// row per instruction: the lookup runs through the whole table, and a second match would replace
// the first result.
constexpr single_op single_ops[] = {
    {G::Round, nir_op_fround_even},
    {G::RoundEven, nir_op_fround_even},
    {G::Trunc, nir_op_ftrunc},
    {G::Floor, nir_op_ffloor},
    {G::Ceil, nir_op_fceil},
    {G::Fract, nir_op_ffract},
    {G::FAbs, nir_op_fabs},
    {G::SAbs, nir_op_iabs},
    {G::FSign, nir_op_fsign},
    {G::SSign, nir_op_isign},
    {G::Sin, nir_op_fsin},
    {G::Cos, nir_op_fcos},
    {G::Pow, nir_op_fpow},
    {G::Exp2, nir_op_fexp2},
    {G::Log2, nir_op_flog2},
    {G::Sqrt, nir_op_fsqrt},
    {G::InverseSqrt, nir_op_frsq},
    {G::FMin, nir_op_fmin},
    {G::UMin, nir_op_umin},
    {G::SMin, nir_op_imin},
    {G::FMax, nir_op_fmax},
    {G::UMax, nir_op_umax},
    {G::SMax, nir_op_imax},
    {G::NMin, nir_op_fmin, true},
    {G::NMax, nir_op_fmax, true},
    {G::FMix, nir_op_flrp},
    {G::Fma, nir_op_ffma},
    {G::PackSnorm4x8, nir_op_pack_snorm_4x8},
    {G::PackUnorm4x8, nir_op_pack_unorm_4x8},
    {G::PackSnorm2x16, nir_op_pack_snorm_2x16},
    {G::PackUnorm2x16, nir_op_pack_unorm_2x16},
    {G::PackHalf2x16, nir_op_pack_half_2x16},
    {G::PackDouble2x32, nir_op_pack_64_2x32},
    {G::UnpackSnorm2x16, nir_op_unpack_snorm_2x16},
    {G::UnpackUnorm2x16, nir_op_unpack_unorm_2x16},
    {G::UnpackHalf2x16, nir_op_unpack_half_2x16},
    {G::UnpackSnorm4x8, nir_op_unpack_snorm_4x8},
    {G::UnpackUnorm4x8, nir_op_unpack_unorm_4x8},
    {G::UnpackDouble2x32, nir_op_unpack_64_2x32},
    {G::FindILsb, nir_op_find_lsb},
    {G::FindSMsb, nir_op_ifind_msb},
    {G::FindUMsb, nir_op_ufind_msb},
};

// These two turn base-2 operations into natural ones: e^x is 2^(x * log2 e), and ln x is log2 x *
// ln 2.
constexpr double log2_e = std::numbers::log2e;
constexpr double ln_2 = std::numbers::ln2;
// pi/2 rounded to a float, as the arcsine approximation's constants are.
constexpr double half_pi_float = 1.5707963705062866;

// These keep full-width operands even when their result is marked relaxed. Modf and Frexp also
// produce a second value, for a pointer or a struct member of declared width, and the pack and
// unpack instructions work on fixed bit layouts. The range test relies on the pack and unpack
// instructions being numbered consecutively.
bool is_never_narrowed(G op) {
  return op == G::Modf || op == G::ModfStruct || op == G::Frexp || op == G::FrexpStruct ||
         (op >= G::PackSnorm4x8 && op <= G::UnpackDouble2x32);
}

struct context {
  spirv_translation_state& b;
  nir_builder& nb;

  nir_def* imm(double value, const nir_def* like) { return nb.imm_float(value, like->bit_size); }
  nir_def* exp(nir_def* v) { return nb.fexp2(nb.fmul(v, imm(log2_e, v))); }
  nir_def* ln(nir_def* v) { return nb.fmul(nb.flog2(v), imm(ln_2, v)); }

  // a * p1 + p0, without a ternary of two constants where the driver asks so.
  nir_def* poly(nir_def* a, double p1, double p0) {
    // The constants are 32 bits wide, so `a` must be as well; asin_approx widens 16-bit input
    // before it calls this.
    if (b.shader->options->avoid_ternary_with_two_constants)
      return nb.fadd(nb.fmul(a, nb.imm_float(p1)), nb.imm_float(p0));
    return nb.ffma(a, nb.imm_float(p1), nb.imm_float(p0));
  }

  // Approximates asin(x) as sign(x) * (pi/2 - sqrt(1 - |x|) * P(|x|)), where P is a cubic with p0
  // and p1 as its square and cube coefficients. At |x| = 1 the root vanishes and leaves pi/2; at 0
  // the two terms cancel. `piecewise` adds a second formula for small |x|.
  nir_def* asin_approx(nir_def* x, double p0, double p1, bool piecewise) {
    // A 16-bit input is evaluated in 32 bits and rounded back once at the end, so the error of the
    // intermediate steps stays below half precision.
    if (x->bit_size == 16) {
      const uint32_t saved = nb.fp_fast_math;
      // The shift moves the 16-bit preserve flags onto their 32-bit counterparts, so what was
      // promised about signed zero, infinity and NaN holds for the widened arithmetic too. The
      // saved flags must be put back, or later instructions would inherit the change.
      nb.fp_fast_math = saved | ((saved << 1) & (FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP32 | FLOAT_MODE_INF_PRESERVE_FP32 |
                                                 FLOAT_MODE_NAN_PRESERVE_FP32));
      nir_def* result = nb.f2f(asin_approx(nb.f2f(x, 32), p0, p1, piecewise), 16);
      nb.fp_fast_math = saved;
      return result;
    }
    nir_def* a = nb.fabs(x);
    // The constant is pi/4 - 1, the linear coefficient of P.
    nir_def* o = nb.ffma(a, poly(a, p1, p0), nb.imm_float(-0.2146018147468567));
    o = nb.ffma(a, o, nb.imm_float(half_pi_float));
    nir_def* d =
        nb.fmul(nb.fsign(x), nb.ffma(nb.fneg(nb.fsqrt(nb.fsub(nb.imm_float(1.0), a))), o, nb.imm_float(half_pi_float)));
    if (!piecewise) return d;
    // Near zero the form above subtracts two almost equal numbers. This one is x + x * R(x^2),
    // with R a rational function that vanishes at 0, so small inputs keep their relative
    // precision.
    nir_def* e = nb.fmul(x, x);
    nir_def* i = poly(e, -0.008656363002955914, -0.04274342209100723);
    nir_def* m = nb.fmul(e, nb.ffma(e, i, nb.imm_float(0.16666586697101593)));
    nir_def* n = nb.ffma(x, nb.fdiv(m, nb.ffma(e, nb.imm_float(-0.7066296339035034), nb.imm_float(1.0))), x);
    // At exactly 0.5 the comparison is false and the square-root form is used, giving about 0.5234
    // where asin is 0.5236.
    return nb.bcsel(nb.flt(a, nb.imm_float(0.5)), n, d);
  }
};

// Declared ahead because determinant and minor_determinant call each other, with one row and one
// column fewer each round.
nir_def* minor_determinant(spirv_translation_state& b, std::span<nir_def* const> columns, unsigned row,
                           unsigned column);

// Expands down column 0: the sum of each entry times its minor, with alternating signs.
nir_def* determinant(spirv_translation_state& b, std::span<nir_def* const> columns) {
  nir_builder& nb = b.nb;
  const unsigned n = unsigned(columns.size());
  std::vector<nir_def*> minors(n);
  for (unsigned i = 0; i < n; ++i) minors[i] = minor_determinant(b, columns, i, 0);
  nir_def* products = nb.fmul(nb.vec(minors), columns[0]);
  nir_def* sum = nullptr;
  // Subtracting in pairs supplies the alternating signs without negations: (p0 - p1) + (p2 - p3)
  // for four rows, and (p0 - p1) + p2 for three, where the last product has no partner.
  for (unsigned i = 0; i < n; i += 2) {
    nir_def* term = i + 1 < n ? nb.fsub(nb.channel(products, i), nb.channel(products, i + 1)) : nb.channel(products, i);
    sum = sum ? nb.fadd(sum, term) : term;
  }
  return sum;
}

// The determinant of what remains without `row` and `column`. The sign that depends on their
// positions isn't included; both callers apply it themselves.
nir_def* minor_determinant(spirv_translation_state& b, std::span<nir_def* const> columns, unsigned row,
                           unsigned column) {
  nir_builder& nb = b.nb;
  const unsigned n = unsigned(columns.size());
  // Of a 2x2 matrix one entry remains, in the other column and the other row. This ends the
  // recursion.
  if (n == 2) return nb.channel(columns[1 - column], 1 - row);
  std::vector<unsigned> rows;
  for (unsigned r = 0; r < n; ++r)
    if (r != row) rows.push_back(r);
  std::vector<nir_def*> sub;
  for (unsigned c = 0; c < n; ++c)
    if (c != column) sub.push_back(nb.swizzle(columns[c], nir_list_arg<unsigned>(rows.data(), rows.size())));
  return determinant(b, sub);
}

std::vector<nir_def*> columns_of(spirv_translation_state& b, vtn_ssa_value* matrix) {
  // The expansion uses the column count as the row count too, so a matrix that isn't square would
  // be indexed wrongly.
  vtn_fail_if(b, !glsl_type_is_matrix(matrix->type) || matrix->type->vector_elements != matrix->type->matrix_columns,
              "Determinant and MatrixInverse take a square matrix");
  std::vector<nir_def*> columns;
  for (vtn_ssa_value* column : matrix->elems) columns.push_back(column->def);
  return columns;
}

// Computes the adjugate times the reciprocal of the determinant. Row i of result column j takes
// the minor of row j and column i; the swap is the transposition in the adjugate. For columns (a,
// b) and (c, d), the first result column is (d, -b) / (ad - bc).
vtn_ssa_value* matrix_inverse(spirv_translation_state& b, vtn_ssa_value* matrix) {
  nir_builder& nb = b.nb;
  const std::vector<nir_def*> columns = columns_of(b, matrix);
  const unsigned n = unsigned(columns.size());
  vtn_ssa_value* result = vtn_ssa_value_create(b, matrix->type);
  nir_def* inverse_det = nb.frcp(determinant(b, columns));
  for (unsigned j = 0; j < n; ++j) {
    std::vector<nir_def*> column(n);
    for (unsigned i = 0; i < n; ++i) {
      nir_def* minor = minor_determinant(b, columns, j, i);
      column[i] = (i + j) % 2 ? nb.fneg(minor) : minor;
    }
    result->elems[j]->def = nb.fmul(nb.vec(column), inverse_det);
  }
  return result;
}

}  // namespace

void vtn_interpolate(spirv_translation_state& b, vtn_words w, nir_intrinsic_op intrinsic) {
  nir_builder& nb = b.nb;
  vtn_value_expect(b, w[first_operand], vtn_value_type_pointer);
  nir_deref_instr* deref = vtn_deref_of_id(b, w[first_operand]);
  nir_deref_instr* target = deref;
  nir_def* index = nullptr;
  // An array deref whose parent is a vector picks one component, so the parent becomes the target
  // and the index is applied after interpolation. An element of a real array stays the target
  // itself.
  if (deref->deref_type == nir_deref_type_array) {
    nir_deref_instr* parent = deref->parent_deref();
    if (parent && glsl_type_is_vector_or_scalar(parent->type) && parent->type->vector_elements > 1) {
      target = parent;
      index = deref->array_index.ssa;
    }
  }
  const nir_intrinsic_args args = {.components = target->type->vector_elements,
                                   .bit_size = vtn_glsl_bit_size(target->type)};
  // The centroid form has no second source; the others read the sample or the offset from the word
  // after the pointer.
  nir_def* value = intrinsic == nir_intrinsic_interp_deref_at_centroid
                       ? &nb.intrinsic(intrinsic, {target}, args)->def
                       : &nb.intrinsic(intrinsic, {target, vtn_def_of_id(b, w[first_operand + 1])}, args)->def;
  if (index) {
    // A constant index past the last component gives an undefined value instead of asking for a
    // channel that doesn't exist. Any other index goes through a selection over all the
    // components.
    if (index->is_const()) {
      const uint64_t i = index->const_uint();
      value = i < value->num_components ? nb.channel(value, unsigned(i)) : nb.undef(1, value->bit_size);
    } else {
      std::vector<nir_def*> components(value->num_components);
      for (unsigned i = 0; i < components.size(); ++i) components[i] = nb.channel(value, i);
      value = vtn_select_from_components(nb, components, index, 0, unsigned(components.size()));
    }
  }
  vtn_push_def(b, w[2], value);
}

namespace {

// Stores `value` through the pointer operand of Modf or Frexp.
void store_through(spirv_translation_state& b, uint32_t id, nir_def* value) {
  vtn_pointer* pointer = vtn_value_expect(b, id, vtn_value_type_pointer)->pointer;
  vtn_fail_if(b, !pointer->type->pointed || !pointer->type->pointed->type, "Invalid access chain type");
  vtn_ssa_value* tree = vtn_ssa_value_create(b, pointer->type->pointed->type);
  tree->def = value;
  vtn_pointer_store(b, tree, pointer, ACCESS_NONE);
}

// The top bit alone at x's width, such as 0x8000 for 16 bits. Modf uses it to take the sign off
// and put it back.
nir_def* sign_bit(nir_builder& nb, nir_def* x) {
  return nb.imm_int(int64_t(uint64_t{1} << (x->bit_size - 1)), x->bit_size);
}

nir_def* dot(spirv_translation_state& b, nir_def* x, nir_def* y) { return vtn_fdot(b, x, y); }

}  // namespace

// Matrix and interpolation instructions are finished first, since their operands aren't plain
// vectors or scalars. The rest have their operands collected, then go through the single_ops table
// or, failing that, the switch, and meet again at the end, where the result is widened if needed
// and pushed.
bool vtn_handle_glsl450_instruction(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w) {
  nir_builder& nb = b.nb;
  const auto op = G(ext_opcode);
  vtn_value* result = vtn_value_lookup(b, w[2]);
  vtn_apply_fp_fast_math(b, result);

  switch (op) {
    case G::Determinant: {
      vtn_ssa_value* matrix = vtn_ssa_value_of(b, w[first_operand]);
      vtn_push_def(b, w[2], determinant(b, columns_of(b, matrix)));
      // Every path that returns normally puts the builder's exact flag back to the translation's
      // own setting, so that nothing set for this result reaches the next instruction.
      nb.exact = b.exact;
      return true;
    }
    case G::MatrixInverse:
      vtn_push_ssa_value(b, w[2], matrix_inverse(b, vtn_ssa_value_of(b, w[first_operand])));
      nb.exact = b.exact;
      return true;
    case G::InterpolateAtCentroid:
    case G::InterpolateAtSample:
    case G::InterpolateAtOffset:
      vtn_interpolate(b, w,
                      op == G::InterpolateAtCentroid ? nir_intrinsic_interp_deref_at_centroid
                      : op == G::InterpolateAtSample ? nir_intrinsic_interp_deref_at_sample
                                                     : nir_intrinsic_interp_deref_at_offset);
      nb.exact = b.exact;
      return true;
    default: break;
  }

  const vtn_type* dest_type = vtn_expect_type(b, w[1]);
  vtn_fail_if(b, !dest_type->type, "A GLSL.std.450 instruction must have a value type");
  // Narrowing to 16 bits takes three things: the option, the decoration on the result, and an
  // instruction that tolerates it.
  const bool relaxed =
      b.options.relaxed_precision_16bit && vtn_has_relaxed_precision(b, result) && !is_never_narrowed(op);

  const std::span<const uint32_t> ids = w.from(first_operand);
  vtn_fail_if(b, ids.size() > max_operands, "GLSL.std.450 instructions take at most three operands");
  std::array<nir_def*, max_operands> src{};
  for (size_t i = 0; i < ids.size(); ++i) {
    vtn_value* value = vtn_value_lookup(b, ids[i]);
    // A pointer's slot stays null. Modf and Frexp reach their pointer through ids[1], and `need`
    // treats a null slot as a missing value.
    if (value->value_type == vtn_value_type_pointer) continue;
    src[i] = vtn_def_of_id(b, ids[i]);
    if (relaxed) src[i] = vtn_relaxed_narrow_def(b, vtn_value_type_of(b, ids[i])->type->base_type, src[i]);
  }
  const auto need = [&](size_t count) {
    vtn_fail_if(b, ids.size() < count || std::find(src.begin(), src.begin() + count, nullptr) != src.begin() + count,
                "GLSL.std.450 instruction %u takes %zu operands", ext_opcode, count);
  };

  // Created with the declared type even when relaxed; it then holds a 16-bit value until the
  // widening before the push.
  vtn_ssa_value* dest = vtn_ssa_value_create(b, dest_type->type);
  // Must come before the arithmetic is built, since it affects the operations that follow it.
  vtn_apply_no_contraction(b, result);
  context c{b, nb};
  nir_def* x = src[0];
  nir_def* y = src[1];
  nir_def* z = src[2];
  nir_def* def = nullptr;

  for (const single_op& row : single_ops) {
    if (row.instruction != op) continue;
    // The opcode's own source count also sets how many operands are required, so an instruction
    // given too few fails before the operation is built.
    const unsigned inputs = nir_op_infos[row.op].num_inputs;
    need(inputs);
    const bool was_exact = nb.exact;
    if (row.exact) nb.exact = true;
    const std::array<nir_operand, max_operands> operands = {x, y, z};
    def = nb.alu(row.op, nir_list_arg<nir_operand>(operands.data(), inputs));
    nb.exact = was_exact;
  }
  // Still null means that no row matched. Each sequence below needs at least its first operand as
  // a value; those that need more ask again.
  if (!def) {
    need(1);
    switch (op) {
      case G::Radians: def = nb.fmul(x, c.imm(0.017453292519943295, x)); break;
      case G::Degrees: def = nb.fmul(x, c.imm(57.29577951308232, x)); break;
      case G::Tan: def = nb.fdiv(nb.fsin(x), nb.fcos(x)); break;
      // Asin takes the piecewise form, as its result goes to 0 with x. Acos is near pi/2 there, so
      // it does without and has coefficients of its own.
      case G::Asin: def = c.asin_approx(x, 0.086566724, -0.03102955, true); break;
      case G::Acos: def = nb.fsub(c.imm(half_pi_float, x), c.asin_approx(x, 0.08132463, -0.02363318, false)); break;
      case G::Atan: def = nir_build_atan(nb, x); break;
      case G::Atan2:
        need(2);
        def = nir_build_atan2(nb, x, y);
        break;
      case G::Sinh: def = nb.fmul(nb.fsub(c.exp(x), c.exp(nb.fneg(x))), c.imm(0.5, x)); break;
      case G::Cosh: def = nb.fmul(nb.fadd(c.exp(x), c.exp(nb.fneg(x))), c.imm(0.5, x)); break;
      case G::Tanh: {
        // Without a limit the exponentials overflow for large x and the quotient becomes infinity
        // over infinity. Stopping at 10 loses nothing in 32 bits: tanh(10) is 1 - 4e-9, which
        // rounds to 1.
        const double limit = x->bit_size == 16 ? 4.2 : 10.0;
        nir_def* m = nb.fmin(nb.fmax(x, c.imm(-limit, x)), c.imm(limit, x));
        nir_def* t = nb.fdiv(nb.fsub(c.exp(m), c.exp(nb.fneg(m))), nb.fadd(c.exp(m), c.exp(nb.fneg(m))));
        nir_def *positive, *same;
        {
          // 0 < |x| is false for zeros and NaN, which then return x * 1.0, so -0.0 keeps its sign
          // and NaN stays NaN. Both operations are exact to keep them from being simplified on the
          // assumption that such inputs don't matter.
          nir_exact_scope scope(nb);
          positive = nb.flt(c.imm(0.0, x), nb.fabs(x));
          same = nb.fmul(x, c.imm(1.0, x));
        }
        def = nb.bcsel(positive, t, same);
        break;
      }
      case G::Asinh:
        // Working on |x| and restoring the sign avoids cancellation: for x = -100, x + sqrt(x * x
        // + 1) would subtract two nearly equal numbers.
        def = nb.fmul(nb.fsign(x), c.ln(nb.fadd(nb.fabs(x), nb.fsqrt(nb.ffma(x, x, c.imm(1.0, x))))));
        break;
      case G::Acosh: def = c.ln(nb.fadd(x, nb.fsqrt(nb.ffma(x, x, c.imm(-1.0, x))))); break;
      case G::Atanh:
        def = nb.fmul(c.ln(nb.fdiv(nb.fadd(x, c.imm(1.0, x)), nb.fsub(c.imm(1.0, x), x))), c.imm(0.5, x));
        break;
      case G::Exp: def = c.exp(x); break;
      case G::Log: def = c.ln(x); break;
      case G::Modf:
      case G::ModfStruct: {
        // The sign bit is removed, the magnitude split, and the sign put on both parts: -2.25
        // gives -0.25 and -2.0, and -3.0 gives -0.0 and -3.0.
        nir_def* sign = nb.iand(x, sign_bit(nb, x));
        nir_def* magnitude = nb.fabs(x);
        // For an infinity, ffract would compute infinity minus infinity, so the fraction is a zero
        // with x's sign instead.
        nir_def* fraction = nb.bcsel(nb.ieq(magnitude, c.imm(std::numeric_limits<double>::infinity(), x)), sign,
                                     nb.ior(sign, nb.ffract(magnitude)));
        nir_def* whole = nb.ior(sign, nb.ffloor(magnitude));
        if (op == G::Modf) {
          vtn_fail_if(b, ids.size() < 2, "Modf takes a pointer operand");
          store_through(b, ids[1], whole);
          def = fraction;
        } else {
          // The struct form fills the members directly and leaves `def` null, which skips the
          // assignment after the switch.
          vtn_fail_if(b, !dest->type->is_struct_or_interface() || dest->elems.size() != 2,
                      "glsl_type_is_struct_or_ifc(dest_type)");
          dest->elems[0]->def = fraction;
          dest->elems[1]->def = whole;
        }
        break;
      }
      case G::FClamp:
        need(3);
        def = nb.fmin(nb.fmax(x, y), z);
        break;
      case G::NClamp: {
        need(3);
        // With exact operations a NaN x loses to y in fmax, so the result is the lower bound.
        nir_exact_scope scope(nb);
        def = nb.fmin(nb.fmax(x, y), z);
        break;
      }
      case G::UClamp:
        need(3);
        def = nb.umin(nb.umax(x, y), z);
        break;
      case G::SClamp:
        need(3);
        def = nb.imin(nb.imax(x, y), z);
        break;
      case G::Step: {
        need(2);
        nir_def* less;
        {
          nir_exact_scope scope(nb);
          // x is the edge and y the tested value. Step is 1 - (y < x) rather than y >= x, so that
          // a NaN, for which both comparisons are false, gives 1.
          less = nb.slt(y, x);
        }
        def = nb.fsub(c.imm(1.0, y), less);
        break;
      }
      case G::SmoothStep:
        need(3);
        def = nir_smoothstep(nb, x, y, z);
        break;
      case G::Frexp:
      case G::FrexpStruct:
        if (op == G::Frexp) {
          vtn_fail_if(b, ids.size() < 2, "Frexp takes a pointer operand");
          // Significand and exponent are built separately: 6.0 gives 0.75 and 3.
          store_through(b, ids[1], nb.frexp_exp(x));
          def = nb.frexp_sig(x);
        } else {
          vtn_fail_if(b, !dest->type->is_struct_or_interface() || dest->elems.size() != 2,
                      "glsl_type_is_struct_or_ifc(dest_type)");
          dest->elems[0]->def = nb.frexp_sig(x);
          dest->elems[1]->def = nb.frexp_exp(x);
        }
        break;
      case G::Ldexp: {
        need(2);
        nir_def* exponent = y;
        // A 64-bit exponent is clamped to the 32-bit range before it is cut down. Plain truncation
        // would turn 2^32 into 0 and leave x unscaled instead of overflowing.
        if (exponent->bit_size == 64)
          exponent = nb.imin(nb.imax(exponent, nb.imm_int(std::numeric_limits<int32_t>::min(), 64)),
                             nb.imm_int(std::numeric_limits<int32_t>::max(), 64));
        if (exponent->bit_size != 32) exponent = nb.i2i(exponent, 32);
        def = nb.ldexp(x, exponent);
        break;
      }
      case G::Length: def = nir_build_vector_length(nb, x); break;
      case G::Distance:
        need(2);
        def = nir_build_vector_length(nb, nb.fsub(x, y));
        break;
      case G::Normalize: def = nb.fdiv(x, nir_build_vector_length(nb, x)); break;
      case G::Cross:
        need(2);
        def = nir_cross3(nb, x, y);
        break;
      case G::FaceForward:
        need(3);
        def = nb.bcsel(nb.flt(dot(b, z, y), c.imm(0.0, x)), x, nb.fneg(x));
        break;
      case G::Reflect:
        need(2);
        // I - 2 * dot(N, I) * N: I = (1, -1) and N = (0, 1) give a dot product of -1 and the
        // result (1, 1).
        def = nb.ffma(nb.fneg(y), nb.fmul(dot(b, x, y), c.imm(2.0, x)), x);
        break;
      case G::Refract: {
        need(3);
        // The ratio may have another width than the vectors, and the arithmetic needs one width.
        nir_def* eta = z->bit_size != x->bit_size ? nb.f2f(z, x->bit_size) : z;
        nir_def* q = dot(b, y, x);
        nir_def* one = c.imm(1.0, x);
        // k is 1 - eta^2 * (1 - q^2). With eta = 1.5 and q = -0.6 it is 1 - 2.25 * 0.64 = -0.44:
        // total internal reflection, for which the result is zero. The root of a negative k is
        // still built, but the selection discards it.
        nir_def* k = nb.ffma(nb.fneg(eta), nb.fmul(eta, nb.ffma(nb.fneg(q), q, one)), one);
        nir_def* r = nb.ffma(nb.fneg(nb.ffma(eta, q, nb.fsqrt(k))), y, nb.fmul(eta, x));
        def = nb.bcsel(nb.flt(k, c.imm(0.0, x)), c.imm(0.0, x), r);
        break;
      }
      default: vtn_abort_translation(b, "No NIR equivalent");
    }
  }
  if (def) {
    vtn_fail_if(b, !glsl_type_is_vector_or_scalar(dest->type),
                "The result of GLSL.std.450 instruction %u must be a vector or scalar", ext_opcode);
    dest->def = def;
  }
  nb.exact = b.exact;
  if (relaxed) dest = vtn_relaxed_widen_value(b, dest);
  if (glsl_type_is_vector_or_scalar(dest->type))
    vtn_push_def(b, w[2], dest->def);
  else
    vtn_push_ssa_value(b, w[2], dest);
  return true;
}

}  // namespace brelind
