// The angle, trigonometric, exponential and common functions (GLSL 4.50, sections 8.1 to 8.3).
#include <array>
#include <limits>
#include <numbers>

#include "compiler/glsl/builtins/function_builder.h"

namespace brelind::builtins {
namespace {

using std::numbers::pi;

// In these, `s` is the type of the operands that may be either like `t` or its scalar.
using mixed_builder = void (*)(const overload& f, type t, type s);

// For mod(vec3, float), `t` is vec3 and `s` is float; for mod(vec3, vec3) both are vec3.
template <ir_op Op>
void mixed_binop(const overload& f, type t, type s) {
  // The braces matter: a braced list is evaluated from left to right, so "x" is declared before
  // "y". Plain function arguments have no such order, and the parameters could come out swapped.
  f.returns(apply(Op, {f.in(t, "x"), f.in(s, "y")}));
}

void build_radians(const overload& f, type t) { f.returns(f.in(t, "degrees") * (pi / 180)); }
void build_degrees(const overload& f, type t) { f.returns(f.in(t, "radians") * (180 / pi)); }

void build_tan(const overload& f, type t) {
  // Each call of `in` appends a parameter, so one that is used twice is declared once and kept in
  // a local.
  const value theta = f.in(t, "theta");
  f.returns(sin(theta) / cos(theta));
}

// sign(x) * (pi/2 - sqrt(1 - |x|) * (pi/2 + |x| * (q + |x| * (a + |x| * b)))): the cubic is exact at 0, and the two
// free coefficients choose where the approximation errs least. q is pi/4 - 1 to float precision, rounded towards zero.
value arcsine_approximation(value x, double a, double b) {
  // At |x| = 1 the square root is 0 and the result is pi/2 with the sign of x, whatever the
  // coefficients are. In between it is approximate: with those of `build_asin`, x = 0.5 gives a
  // cubic of about 1.4813 and a result of about 0.5234, where the true value is 0.5236.
  constexpr double q = -0.21460181;
  const value cubic = pi / 2 + abs(x) * (q + abs(x) * (a + abs(x) * b));
  return sign(x) * (pi / 2 - sqrt(1 - abs(x)) * cubic);
}

void build_asin(const overload& f, type t) { f.returns(arcsine_approximation(f.in(t, "x"), 0.086566724, -0.03102955)); }

// With coefficients of its own, fitted to the arccosine.
void build_acos(const overload& f, type t) {
  // Since the approximation is exact at both ends, acos(1) comes to 0 and acos(-1) to pi, up to
  // rounding.
  f.returns(pi / 2 - arcsine_approximation(f.in(t, "x"), 0.08132463, -0.02363318));
}

// Declares "x" once and hands it to the formula, which may then use it as often as it likes
// without adding parameters.
template <value (*Formula)(value x)>
void of_x(const overload& f, type t) {
  f.returns(Formula(f.in(t, "x")));
}
value sinh_of(value x) { return 0.5 * (exp(x) - exp(-x)); }
value cosh_of(value x) { return 0.5 * (exp(x) + exp(-x)); }
// Working on |x| and restoring the sign avoids adding a negative x to a root of nearly the same
// size, which would cancel most digits. For x = -3 this is -log(3 + sqrt(10)), about -1.818.
value asinh_of(value x) { return sign(x) * log(abs(x) + sqrt(x * x + 1)); }
value acosh_of(value x) { return log(x + sqrt(x * x - 1)); }
// For x = 0.5 this is 0.5 * log(3), about 0.549.
value atanh_of(value x) { return 0.5 * log((1 + x) / (1 - x)); }
// NaN is the one value that differs from itself, so this comparison must not be simplified to
// false.
value isnan_of(value x) { return nequal(x, x); }
// The absolute value lets one comparison catch both infinities. NaN compares unequal and gives
// false.
value isinf_of(value x) { return equal(abs(x), std::numeric_limits<double>::infinity()); }

// Beyond 10 the result rounds to 1, and the exponentials would soon overflow.
void build_tanh(const overload& f, type t) {
  // The limit also suits half floats: exp(10) is about 22026, below their maximum of 65504.
  // Without the clamp a large x would end as infinity divided by infinity, which is NaN. The
  // temporary holds the clamped value for its four uses.
  const value x = f.let("tmp", clamp(f.in(t, "x"), -10, 10));
  f.returns((exp(x) - exp(-x)) / (exp(x) + exp(-x)));
}

void build_modf(const overload& f, type t) {
  const value x = f.in(t, "x"), i = f.out(t, "i");
  // Truncation goes towards zero, so both parts keep the sign of x: -2.5 gives -2 in "i" and
  // returns -0.5.
  const value whole = f.let("t", trunc(x));
  f.assign(i, whole);
  f.returns(x - whole);
}

void build_clamp(const overload& f, type t, type s) {
  const value x = f.in(t, "x"), low = f.in(s, "minVal"), high = f.in(s, "maxVal");
  f.returns(clamp(x, low, high));
}

void build_mix(const overload& f, type t, type s) {
  // `lrp` gives x where the weight is 0 and y where it is 1. Only the weight may be a scalar
  // beside vectors.
  f.returns(apply(ir_op::lrp, {f.in(t, "x"), f.in(t, "y"), f.in(s, "a")}));
}

void build_select(const overload& f, type t) {
  const value x = f.in(t, "x"), y = f.in(t, "y"), a = f.in(glsl_bool_vector_type(t->vector_elements), "a");
  // True selects y, just as a weight of 1 does in the other forms of mix, so the operands stand in
  // the reverse order of the parameters.
  f.returns(csel(a, y, x));
}

void build_step(const overload& f, type t, type s) {
  const value edge = f.in(s, "edge"), x = f.in(t, "x");
  // The comparison works by component, so a scalar edge is first widened to the size of x. `b2f`
  // yields floats, which the next line converts for doubles and halves.
  const value result = b2f(x >= edge.spread(x.size()));
  f.returns(t->is_double() ? f2d(result) : t->is_float16() ? f2f16(result) : result);
}

void build_smoothstep(const overload& f, type t, type s) {
  const value edge0 = f.in(s, "edge0"), edge1 = f.in(s, "edge1"), x = f.in(t, "x");
  // Kept in a temporary because the polynomial below uses it three times. For edges 0 and 2 and x
  // = 0.5 it is 0.25, and the result is 0.25 * (0.25 * 2.5) = 0.15625.
  const value u = f.let("t", clamp((x - edge0) / (edge1 - edge0), 0, 1));
  f.returns(u * (u * (3 - 2 * u)));
}

template <value (*Formula)(value, value, value)>
void of_three(const overload& f, type t) {
  // Declared here rather than inside the call of `Formula`, where the order of evaluation, and
  // with it the order of the parameters, would be unspecified.
  const value x = f.in(t, "x"), y = f.in(t, "y"), z = f.in(t, "z");
  f.returns(Formula(x, y, z));
}
value min3(value x, value y, value z) { return min(x, min(y, z)); }
value max3(value x, value y, value z) { return max(x, max(y, z)); }
// The median is the largest of the three pairwise minima. For (3, 1, 2) these are 1, 2 and 1,
// which gives 2.
value mid3(value x, value y, value z) { return max(min(x, y), max(min(x, z), min(y, z))); }

void build_ldexp(const overload& f, type t) {
  const value x = f.in(t, "x", highp), y = f.in(glsl_int_vector_type(x.size()), "y", highp);
  f.returns(ldexp(x, y), highp);
}

void build_frexp(const overload& f, type t) {
  const value x = f.in(t, "x", highp);
  // Exponent and significand come from two separate operations on the same x. For 8.0 they are 4
  // and 0.5.
  f.assign(f.out(glsl_int_vector_type(x.size()), "exp"), frexp_exp(x));
  f.returns(frexp_sig(x), highp);
}

template <unsigned Size>
void build_noise(const overload& f, type t) {
  // The result does not depend on it, but the signature still needs the parameter.
  f.in(t, "p");
  f.returns(f.constant(0.0f, Size));
}

// `other_reals` serves functions whose float form has a condition of its own. For doubles and
// halves the availability of the type is condition enough, so those rows say `avail_always`.
constexpr type_set signed_numbers = reals | ints | int64s, other_reals = doubles | halves;

// Functions of operands that are each either of one type or of its scalar. For each base type in turn: the forms
// whose scalar operand is a scalar (float with float, then each vector with float), then each vector with its own
// type.
struct paired_function {
  std::string_view name;
  builtin_availability availability;
  std::array<type_set, 7> bases;  // in the order of their overloads, ending at the first empty set
  mixed_builder build;
};

// Shorter lists are filled up with zeros, which is where the loop over them stops; `all_numbers`
// uses all seven places.
constexpr std::array<type_set, 7> float_half_double{floats, halves, doubles},
    float_double_half{floats, doubles, halves}, all_numbers{floats, ints, uints, doubles, int64s, uint64s, halves};

constexpr paired_function paired_functions[] = {
    {"mod", avail_always, float_half_double, mixed_binop<ir_op::mod>},
    {"min", avail_always, all_numbers, mixed_binop<ir_op::min>},
    {"max", avail_always, all_numbers, mixed_binop<ir_op::max>},
    {"clamp", avail_always, all_numbers, build_clamp},
    {"mix", avail_always, float_half_double, build_mix},
    {"step", avail_always, float_double_half, build_step},
    {"smoothstep", avail_always, float_double_half, build_smoothstep},
};

void add_paired_overloads(function_builder& function) {
  for (const paired_function& row : paired_functions) {
    if (row.name != function.name) continue;
    for (const type_set base : row.bases) {
      if (!base) break;
      const auto add = [&](shapes shapes, bool with_scalar) {
        for_each_type(base, shapes, [&](type t, builtin_availability has_type) {
          // An overload needs both the function and the type to be available.
          row.build(function.add(row.availability & has_type), t, with_scalar ? glsl_scalar_type_of(t) : t);
        });
      };
      // This pass covers scalar with scalar, so the next one takes vectors alone; otherwise
      // min(float, float) would be added twice.
      add(shapes::scalars_and_vectors, true);
      add(shapes::vectors, false);
    }
  }
}

// A name may have several rows, for different types or parameter lists: "atan" has one row with
// one operand and another with two.
constexpr generic_function math_functions[] = {
    {"radians", avail_always, short_reals, build_radians},
    {"degrees", avail_always, short_reals, build_degrees},
    {"sin", avail_always, short_reals, unop<ir_op::sin>},
    {"cos", avail_always, short_reals, unop<ir_op::cos>},
    {"tan", avail_always, short_reals, build_tan},
    {"asin", avail_always, short_reals, build_asin},
    {"acos", avail_always, short_reals, build_acos},
    {"atan", avail_always, short_reals, unop<ir_op::atan>},
    {"atan", avail_always, short_reals, binop<ir_op::atan2>},
    {"sinh", avail_glsl130_or_es300, short_reals, of_x<sinh_of>},
    {"cosh", avail_glsl130_or_es300, short_reals, of_x<cosh_of>},
    {"tanh", avail_glsl130_or_es300, short_reals, build_tanh},
    {"asinh", avail_glsl130_or_es300, short_reals, of_x<asinh_of>},
    {"acosh", avail_glsl130_or_es300, short_reals, of_x<acosh_of>},
    {"atanh", avail_glsl130_or_es300, short_reals, of_x<atanh_of>},

    {"pow", avail_always, short_reals, binop<ir_op::pow>},
    {"exp", avail_always, short_reals, unop<ir_op::exp>},
    {"log", avail_always, short_reals, unop<ir_op::log>},
    {"exp2", avail_always, short_reals, unop<ir_op::exp2>},
    {"log2", avail_always, short_reals, unop<ir_op::log2>},
    {"sqrt", avail_always, reals, unop<ir_op::sqrt>},
    {"inversesqrt", avail_always, reals, unop<ir_op::rsq>},

    {"abs", avail_always, signed_numbers, unop<ir_op::abs>},
    {"sign", avail_always, signed_numbers, unop<ir_op::sign>},
    {"floor", avail_always, reals, unop<ir_op::floor>},
    {"trunc", avail_glsl130_or_es300, reals, unop<ir_op::trunc>},
    {"truncate", avail_gpu_shader4, floats, unop<ir_op::trunc>},
    {"round", avail_glsl130_es300_or_gpu_shader4, reals, unop<ir_op::round_even>},
    {"roundEven", avail_glsl130_or_es300, reals, unop<ir_op::round_even>},
    {"ceil", avail_always, reals, unop<ir_op::ceil>},
    {"fract", avail_always, reals, unop<ir_op::fract>},
    {"modf", avail_glsl130_or_es300, reals, build_modf},
    // After the forms of a floating-point weight.
    {"mix", avail_glsl130_or_es300, floats, build_select},
    {"mix", avail_glsl130_or_es300, halves, build_select},
    {"mix", avail_glsl130_or_es300, doubles, build_select},
    {"mix", avail_integer_mix, integers32 | bools, build_select},
    {"mix", avail_glsl130_or_es300, integers64, build_select},
    {"isnan", avail_glsl130_or_es300, reals, of_x<isnan_of>},
    {"isinf", avail_glsl130_or_es300, reals, of_x<isinf_of>},
    {"fma", avail_gpu_shader5_any, floats, of_three<fma>},
    {"fma", avail_always, other_reals, of_three<fma>},
    {"ldexp", avail_integer_functions, floats, build_ldexp},
    {"ldexp", avail_always, other_reals, build_ldexp},
    {"frexp", avail_integer_functions, floats, build_frexp},
    {"frexp", avail_always, other_reals, build_frexp},
    {"min3", avail_trinary_minmax, short_reals | integers32, of_three<min3>},
    {"max3", avail_trinary_minmax, short_reals | integers32, of_three<max3>},
    {"mid3", avail_trinary_minmax, short_reals | integers32, of_three<mid3>},

    {"noise1", avail_desktop, floats, build_noise<1>},
    {"noise2", avail_desktop, floats, build_noise<2>},
    {"noise3", avail_desktop, floats, build_noise<3>},
    {"noise4", avail_desktop, floats, build_noise<4>},
};

}  // namespace

void add_math_overloads(function_builder& function) {
  // Has to run before the generic table, so that the forms of mix with a boolean selector follow
  // those with a floating-point weight.
  add_paired_overloads(function);
  add_generic_overloads(function, math_functions);
}

}  // namespace brelind::builtins
