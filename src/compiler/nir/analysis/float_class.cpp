/*
 * Works out what is known of a value that an ALU instruction reads: which signs it can have, and
 * whether it is whole, finite and not NaN. A request enters at nir_analyze_float_class, and from
 * there classify_source and classify alternate, going from an operand to the instruction that
 * produced it and on to its operands. Ranges are sets of signs with one bit for each and say
 * nothing of NaN, which has its own flag. Answers are kept in the caller's cache, so after a value
 * is replaced nir_float_class_forget must drop those that were drawn from it.
 */
#include "compiler/nir/analysis/float_class.h"

#include <cmath>

#include "compiler/nir/analysis/instr_equality.h"
#include "compiler/nir/analysis/memoized_query.h"
#include "compiler/nir/core/opcode_families.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

// The empty set of signs, which adds nothing to a union and so serves as the start when ranges are
// merged.
constexpr nir_range_class no_range = {};

constexpr nir_range_class operator|(nir_range_class a, nir_range_class b) {
  return nir_range_class(unsigned(a) | unsigned(b));
}

// Lifts a function of single signs to sets of them.
nir_range_class each_sign(nir_range_class a, nir_range_class b, auto combine) {
  // Tries each pair of one sign from `a` and one from `b` and merges the answers. If either set is
  // empty there are no pairs, and the result is empty too.
  nir_range_class result = no_range;
  for (unsigned x : set_bits<uint8_t>(a))
    for (unsigned y : set_bits<uint8_t>(b)) result = result | combine(nir_range_class(bit(x)), nir_range_class(bit(y)));
  return result;
}

// Merges the images of the signs that `a` contains. Negating negative-or-zero this way gives
// positive-or-zero.
nir_range_class map_signs(nir_range_class a, nir_range_class if_negative, nir_range_class if_zero,
                          nir_range_class if_positive) {
  return (a & range_negative ? if_negative : no_range) | (a & range_zero ? if_zero : no_range) |
         (a & range_positive ? if_positive : no_range);
}

nir_range_class negation(nir_range_class a) { return map_signs(a, range_positive, range_zero, range_negative); }

nir_range_class sum(nir_range_class a, nir_range_class b) {
  return each_sign(a, b, [](auto x, auto y) {
    // Zero leaves the other sign as it is and equal signs keep theirs, while opposite signs can
    // come out either way. Non-negative plus positive is therefore positive, as both of its pairs
    // are.
    return x == range_zero ? y : y == range_zero || x == y ? x : range_unknown;
  });
}

// A product can underflow to zero.
nir_range_class product(nir_range_class a, nir_range_class b) {
  return each_sign(a, b, [](auto x, auto y) {
    return x == range_zero || y == range_zero ? range_zero : x == y ? range_non_negative : range_non_positive;
  });
}

// What holds of a value that may be either of the two: the signs are merged, and a fact survives
// if it holds for both. The arithmetic rules also use it to ask whether a fact holds for both
// operands.
nir_float_class either(nir_float_class a, nir_float_class b) {
  return {a.range | b.range, a.is_integral && b.is_integral, a.is_finite && b.is_finite, a.is_not_nan && b.is_not_nan};
}

// The bits of the signs are in the order of the numbers. A NaN operand yields the other.
nir_float_class extremum(nir_float_class a, nir_float_class b, bool is_max) {
  nir_float_class result = either(a, b);
  // The maximum of negative and positive has x < y true, so y is taken, and for the minimum x is.
  // If one operand may be NaN, the other may come through unchanged, so its signs are added
  // whatever the comparison gave.
  result.range = each_sign(a.range, b.range, [&](auto x, auto y) { return (x < y) == is_max ? y : x; }) |
                 (a.is_not_nan ? no_range : b.range) | (b.is_not_nan ? no_range : a.range);
  // The result is NaN only if both operands are.
  result.is_not_nan = a.is_not_nan || b.is_not_nan;
  return result;
}

// Together with `no_range` this is the neutral start for merging with `either`: no signs yet, and
// the facts hold until a value breaks them.
constexpr nir_float_class whole_number(nir_range_class range) { return {range, true, true, true}; }

nir_float_class classify_constant(nir_scalar constant, nir_alu_type type) {
  const double x = type == nir_type_float  ? constant.const_float()
                   : type == nir_type_uint ? double(constant.const_uint())
                                           : double(constant.const_int());
  // A NaN has no sign, so that those of the other components decide.
  const nir_range_class range = x < 0 ? range_negative : x > 0 ? range_positive : x == 0 ? range_zero : no_range;
  // An infinity equals its own floor and so counts as integral, which means that being integral
  // does not imply being finite. NaN fails that comparison.
  return {range, x == std::floor(x), std::isfinite(x), !std::isnan(x)};
}

// About all the components of a result, read as floats or as signed integers.
struct query {
  const nir_alu_instr* alu;
  bool as_float;

  // The low bit of the address tells the two readings apart. This relies on instructions being
  // aligned to at least two bytes, which leaves that bit zero.
  uint64_t key() const { return reinterpret_cast<uintptr_t>(alu) | as_float; }
};

class classifier {
 public:
  explicit classifier(nir_float_class_cache& cache) : queries_(cache) {}

  // Constants are judged component by component. Other operands are answered through the query for
  // their producer, or with the default class when that is not an ALU instruction.
  nir_float_class classify_source(const nir_alu_instr& alu, unsigned index, nir_alu_type type, bool is_root = false) {
    const nir_alu_src& src = alu.src[index];
    if (src.ssa->is_const()) {
      nir_float_class result = whole_number(no_range);
      for (unsigned c = 0; c < nir_alu_instr_src_num_components(&alu, index); c++)
        result = either(result, classify_constant(src.scalar(c), type));
      // Where every component is NaN, no sign is left to go by.
      if (result.range == no_range && !result.is_not_nan) result.range = range_unknown;
      return result;
    }
    const query producer = {src.ssa->as<nir_alu_instr>(), type == nir_type_float};
    if (!producer.alu) return {};
    // The outermost request starts the evaluation with `run`, and requests made while it is under
    // way go through `ask`. `is_root` must therefore be set by the entry point alone.
    nir_float_class result =
        is_root ? queries_.run(producer, [&](const query& q) { return classify(q); }) : queries_.ask(producer);
    // Integer answers are about the signed reading. Read as unsigned, a negative number is a large
    // positive one: -1 at 32 bits is 4294967295.
    if (type == nir_type_uint) result.range = map_signs(result.range, range_positive, range_zero, range_positive);
    return result;
  }

 private:
  nir_float_class classify(const query& q) {
    const nir_alu_instr& alu = *q.alu;
    // These opcodes pass bits through without a type of their own, so the reading asked for is
    // handed on to their sources.
    if (nir_op_is_vec_or_mov(alu.op) || alu.op == nir_op_bcsel) {
      nir_float_class result = whole_number(no_range);
      // The comparison gives 1 for bcsel, which skips its condition, and 0 for the others.
      for (unsigned i = alu.op == nir_op_bcsel; i < alu.src.size(); i++)
        result = either(result, classify_source(alu, i, q.as_float ? nir_type_float : nir_type_int));
      return result;
    }
    const nir_alu_type produced = nir_alu_type_base(alu.info().output_type);
    // Float bits read as an integer, or the other way round, do not follow the rules for the
    // opcode, so nothing is claimed.
    if (q.as_float != (produced == nir_type_float)) return {};
    // A boolean true has all its bits set, which is -1 as a signed integer.
    if (produced == nir_type_bool) return whole_number(range_non_positive);
    nir_float_class result = classify_arithmetic(alu);
    // A result that can only be zero is whole even if its operands are not, as in a product with
    // zero.
    result.is_integral |= result.range == range_zero;
    return result;
  }

  // x * x and x * -x have a sign whatever x is.
  static nir_range_class square_sign(const nir_alu_instr& alu) {
    // A sign that follows from the operands being equal is stronger than the rule for products,
    // which gives nothing for an x of unknown sign.
    if (nir_alu_srcs_equal(&alu, &alu, 0, 1)) return range_non_negative;
    return nir_alu_srcs_negative_equal(&alu, &alu, 0, 1) ? range_non_positive : range_unknown;
  }

  nir_float_class classify_arithmetic(const nir_alu_instr& alu) {
    // Reads each operand by the opcode's declared input type, which is why the conversions from
    // integers below see integer signs.
    auto operand = [&](unsigned i) { return classify_source(alu, i, nir_alu_type_base(alu.info().input_types[i])); };
    auto with_range = [](nir_float_class x, nir_range_class negative, nir_range_class zero, nir_range_class positive) {
      x.range = map_signs(x.range, negative, zero, positive);
      return x;
    };
    auto rounded = [&](nir_range_class negative, nir_range_class positive) {
      // A value that was already integral passes through rounding unchanged and keeps its range.
      // Otherwise a fraction may reach zero, so the sign that rounds toward zero is widened: -0.5
      // rounded up is zero, while 0.5 rounded up is 1 and stays positive.
      nir_float_class x = operand(0);
      return std::exchange(x.is_integral, true) ? x : with_range(x, negative, range_zero, positive);
    };
    auto multiplied = [&]() -> nir_float_class {
      // The product may overflow, so it is not called finite. Zero times infinity is NaN, so both
      // operands must be finite to rule NaN out, except for fmulz, where zero times anything is
      // zero. Under ffma the opcode differs, so that exception does not apply.
      const nir_float_class x = operand(0), y = operand(1), both = either(x, y);
      return {nir_range_class(product(x.range, y.range) & square_sign(alu)), both.is_integral, false,
              both.is_not_nan && (both.is_finite || alu.op == nir_op_fmulz)};
    };

    switch (alu.op) {
      case nir_op_b2f16:
      case nir_op_b2f32:
      case nir_op_b2f64:
      case nir_op_b2i32: return whole_number(range_non_negative);
      case nir_op_i2f32:
      case nir_op_i2f64: return whole_number(operand(0).range);
      case nir_op_u2f32:
      // An operand without an ALU producer returns from classify_source before its range is
      // corrected for unsigned reading, so the negative sign is removed here.
      case nir_op_u2f64: return whole_number(nir_range_class(operand(0).range & range_non_negative));
      case nir_op_fsqrt:
      case nir_op_ffract: return {range_non_negative};
      case nir_op_fabs: return with_range(operand(0), range_positive, range_zero, range_positive);
      case nir_op_fneg: return with_range(operand(0), range_positive, range_zero, range_negative);
      case nir_op_fceil: return rounded(range_non_positive, range_positive);
      case nir_op_ffloor: return rounded(range_negative, range_non_negative);
      case nir_op_ftrunc:
      case nir_op_fround_even: return rounded(range_non_positive, range_non_negative);
      case nir_op_fmin: return extremum(operand(0), operand(1), false);
      case nir_op_fmax: return extremum(operand(0), operand(1), true);
      case nir_op_fmul:
      case nir_op_fmulz: return multiplied();
      case nir_op_fadd: {
        // Two numbers add up to NaN only as infinities of opposite sign, so one finite operand is
        // enough to rule that out. The sum itself may overflow.
        const nir_float_class x = operand(0), y = operand(1), both = either(x, y);
        return {sum(x.range, y.range), both.is_integral, false, both.is_not_nan && (x.is_finite || y.is_finite)};
      }
      case nir_op_ffma: {
        const nir_float_class x = multiplied(), y = operand(2);
        return {sum(x.range, y.range), x.is_integral && y.is_integral};
      }
      // x + t * (y - x), which keeps the sign of x where t is zero.
      case nir_op_flrp: {
        // With x zero, y positive and t non-negative, y - x is positive, its product with t is
        // non-negative, and so is the result.
        const nir_float_class x = operand(0), y = operand(1), t = operand(2);
        return {sum(x.range, product(t.range, sum(y.range, negation(x.range)))),
                x.is_integral && y.is_integral && t.is_integral};
      }
      case NIR_ANY_COUNT(fdot, ):
      case NIR_ANY_COUNT(fdot, _replicated):
        // A dot product of a vector with itself or its negation adds terms of one sign, so
        // opposite infinities cannot meet, and infinity is never multiplied by zero. Otherwise
        // neither the sign nor the absence of NaN is known.
        return {.range = square_sign(alu), .is_not_nan = square_sign(alu) != range_unknown && operand(0).is_not_nan};
      case nir_op_fsat:
      case nir_op_fsign: {
        const nir_float_class x = operand(0);
        const bool is_sign = alu.op == nir_op_fsign;
        const nir_range_class range =
            map_signs(x.range, is_sign ? range_negative : range_zero, range_zero, range_positive);
        // Both opcodes turn NaN into zero, so zero joins the range if the operand may be NaN, and
        // the result is finite and never NaN.
        return {range | (x.is_not_nan ? no_range : range_zero), is_sign || x.is_integral, true, true};
      }
      case nir_op_fexp2: {
        const nir_float_class x = operand(0);
        // A very negative exponent underflows to zero, while an exponent of zero gives 1. The
        // result is whole for whole exponents from zero up: 3 gives 8, but -1 gives 0.5.
        return {map_signs(x.range, range_non_negative, range_positive, range_positive),
                x.is_integral && x.is(range_non_negative)};
      }
      // In the rest, a zero operand may be -0, which gives negative infinity.
      case nir_op_fpow: {
        const nir_float_class x = operand(0), y = operand(1);
        // Anything to the power of zero is 1. Otherwise a base of zero is acceptable only if the
        // exponent cannot be negative.
        if (y.is(range_zero)) return {range_positive};
        return {x.is(y.is(range_non_negative) ? range_non_negative : range_positive) ? range_non_negative
                                                                                     : range_unknown};
      }
      case nir_op_frcp: {
        const nir_float_class x = operand(0);
        // The reciprocal of an infinity is a zero, so a strict sign in the operand becomes a loose
        // one in the result.
        return {.range = map_signs(x.range, range_non_positive, range_unknown, range_non_negative),
                .is_not_nan = x.is_not_nan};
      }
      case nir_op_frsq: {
        const nir_float_class x = operand(0);
        // Infinity gives zero, so the result is strictly positive only for a finite operand. The
        // range ignores negative operands, as they give NaN, which the flag covers.
        const nir_range_class range = x.range & range_zero ? range_unknown
                                      : x.is_finite        ? range_positive
                                                           : range_non_negative;
        return {range, false, x.is_not_nan && x.is(range_positive), x.is_not_nan && x.is(range_non_negative)};
      }
      default: return {};
    }
  }

  nir_memoized_query<query, nir_float_class> queries_;
};

}  // namespace

// Builds a classifier around the cache for one request. The operand is read by the type that the
// opcode declares for it.
nir_float_class nir_analyze_float_class(nir_float_class_cache& cache, const nir_alu_instr* alu, unsigned src) {
  return classifier(cache).classify_source(*alu, src, nir_alu_type_base(alu->info().input_types[src]), true);
}

// Walks the uses of `replacement`, so the users of the replaced value must already have been moved
// over to it.
void nir_float_class_forget(nir_float_class_cache& cache, const nir_alu_instr& replaced, const nir_def& replacement) {
  // An answer is kept only with those for the operands that it was drawn from, so the walk stops at a user without one.
  auto forget = [&](const nir_alu_instr& alu) {
    bool held = false;
    // Removes the answers for both readings, and reports whether there was either.
    for (const bool as_float : {false, true}) held |= cache.remove_key(query{&alu, as_float}.key());
    return held;
  };
  forget(replaced);
  std::vector<const nir_def*> changed = {&replacement};
  while (!changed.empty()) {
    const nir_def* value = changed.back();
    changed.pop_back();
    // A user is followed further only if it still had an answer to remove. On a second visit it
    // has none, so the walk ends even when values depend on each other in a cycle. Users that are
    // not ALU instructions are passed over, as classify_source does not look through them.
    for (const nir_src& use : value->uses)
      if (const auto* user = use.user<nir_alu_instr>(); user && forget(*user)) changed.push_back(&user->def);
  }
}

}  // namespace brelind
