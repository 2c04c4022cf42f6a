// The geometric, matrix and vector relational functions (GLSL 4.50, sections 8.5 to 8.7).
#include <bit>
#include <optional>

#include "compiler/glsl/builtins/function_builder.h"
#include "util/numeric/bits.h"

namespace brelind::builtins {
namespace {

// A scalar needs no branch of its own: the root of x * x is its absolute value.
void build_length(const overload& f, type t) {
  const value x = f.in(t, "x");
  f.returns(sqrt(dot(x, x)));
}

// For a scalar the absolute difference is the distance, without a product or a root. For a vector
// the difference is bound to a variable first, because the dot product reads it twice and would
// otherwise repeat the subtraction.
void build_distance(const overload& f, type t) {
  const value p0 = f.in(t, "p0"), p1 = f.in(t, "p1");
  if (glsl_type_is_scalar(t)) return f.returns(abs(p0 - p1));
  const value p = f.let("p", p0 - p1);
  f.returns(sqrt(dot(p, p)));
}

// Each swizzle rotates the components, so one vector expression covers all three. For a = (1, 0,
// 0) and b = (0, 1, 0) the first product is (0, 0, 1) and the second is zero, which gives (0, 0,
// 1).
void build_cross(const overload& f, type t) {
  const value a = f.in(t, "a"), b = f.in(t, "b");
  f.returns(a.swizzle("yzx") * b.swizzle("zxy") - a.swizzle("zxy") * b.swizzle("yzx"));
}

// A scalar divided by its length is its sign, so that case needs no reciprocal root, and zero
// stays zero.
void build_normalize(const overload& f, type t) {
  const value x = f.in(t, "x");
  f.returns(glsl_type_is_scalar(t) ? sign(x) : x * rsq(dot(x, x)));
}

// The front end replaces every call, because only it knows the shader's own gl_Vertex.
void build_ftransform(const overload& f, type) { f.signature.return_type = glsl_vec4_type; }

// The condition is one boolean, but the select works per component, so it is spread to the width
// of N. The comparison is strict: a dot product of exactly 0 gives -N.
void build_faceforward(const overload& f, type t) {
  const value n = f.in(t, "N"), i = f.in(t, "I"), reference = f.in(t, "Nref");
  f.returns(csel((dot(reference, i) < 0).spread(n.size()), n, -n));
}

// N is expected to have length 1. For I = (1, -1) and N = (0, 1) the dot product is -1, so the
// result is (1, -1) + 2 * (0, 1) = (1, 1).
void build_reflect(const overload& f, type t) {
  const value i = f.in(t, "I"), n = f.in(t, "N");
  f.returns(i - 2 * (dot(n, i) * n));
}

void build_refract(const overload& f, type t) {
  const value i = f.in(t, "I"), n = f.in(t, "N"), eta = f.in(glsl_scalar_type_of(t), "eta");
  const value n_dot_i = f.let("n_dot_i", dot(n, i));
  const value k = f.let("k", 1 - eta * (eta * (1 - n_dot_i * n_dot_i)));
  // A negative k means total internal reflection, for which the result is the zero vector. The
  // select then discards the other operand, which holds the root of a negative number.
  f.returns(csel((k < 0).spread(i.size()), 0, eta * i - (eta * n_dot_i + sqrt(k)) * n));
}

// The product is taken column by column, because multiplying the two matrices whole would mean the
// linear algebraic product.
void build_matrix_comp_mult(const overload& f, type t) {
  const value x = f.in(t, "x"), y = f.in(t, "y"), z = f.temporary(t, "z");
  for (unsigned i = 0; i < t->matrix_columns; ++i) f.assign(z[i], x[i] * y[i]);
  f.returns(z);
}

// Here t is the type of the result, and the parameter types follow from it: c is as long as a
// column, r as long as a row. For c = (1, 2) and r = (3, 4, 5) the columns are (3, 6), (4, 8) and
// (5, 10).
void build_outer_product(const overload& f, type t) {
  const value c = f.in(glsl_matrix_column_type(t), "c"), r = f.in(glsl_matrix_row_type(t), "r");
  const value m = f.temporary(t, "m");
  for (unsigned i = 0; i < t->matrix_columns; ++i) f.assign(m[i], c * r[i]);
  f.returns(m);
}

void build_transpose(const overload& f, type t) {
  const value m = f.in(t, "m");
  // Unlike in build_outer_product, t is the type of the parameter, so the result swaps its
  // dimensions: 2 columns of 3 rows become 3 columns of 2 rows.
  const value result = f.temporary(glsl_simple_type_get(t->base_type, t->matrix_columns, t->vector_elements), "t");
  for (unsigned i = 0; i < t->matrix_columns; ++i)
    for (unsigned j = 0; j < t->vector_elements; ++j) f.assign(result[j][i], m[i][j]);
  f.returns(result);
}

// The determinants of the square parts of a matrix, each computed once, by expansion along its first column.
class minors {
 public:
  // The matrix must be square, as one mask stands for all its columns and also for all its rows;
  // it is 0b111 for a 3x3 matrix.
  minors(const overload& f, value matrix) : f_(f), m_(matrix), all_(bit_mask(matrix.size())) {}

  value determinant() { return minor(all_, all_); }
  // Leaves out the given column and row, and negates the result when their sum is odd. The matrix
  // must be at least 2x2, so that a column and a row remain.
  value cofactor(unsigned column, unsigned row) {
    const value part = minor(all_ & ~(1u << column), all_ & ~(1u << row));
    return (column + row) % 2 ? -part : part;
  }

 private:
  // Both arguments are masks with equally many bits.
  value minor(unsigned columns, unsigned rows) {
    // The first column still in the mask. Since the expansion follows this fixed choice, the same
    // pair of masks stands for the same expression, and its result can be shared.
    const unsigned column = std::countr_zero(columns);
    // A 1x1 part is just a component of the matrix, so it needs neither a variable nor an entry in
    // known_.
    if (std::has_single_bit(columns)) return m_[column][std::countr_zero(rows)];
    // The reference stays valid through the recursion below: the table is a fixed array, and the
    // inner calls have fewer bits in their masks, so they fill other entries.
    std::optional<value>& known = known_[columns][rows];
    if (known) return *known;

    std::optional<value> sum;
    bool negative = false;
    // Signs alternate over the rows that remain, not over row numbers. With rows 0b1101 the terms
    // of rows 0, 2 and 3 get plus, minus and plus.
    for (unsigned row = 0; row < m_.size(); ++row) {
      if (!(rows & 1u << row)) continue;
      const value term = m_[column][row] * minor(columns & ~(1u << column), rows & ~(1u << row));
      sum = !sum ? term : negative ? *sum - term : *sum + term;
      negative = !negative;
    }
    // Binding the sum to a variable is what makes sharing work: later uses read the variable
    // instead of repeating the whole expression.
    return *(known = f_.let("minor", *sum));
  }

  const overload& f_;
  const value m_;
  const unsigned all_;
  // Indexed by the column mask and the row mask. Four bits each are enough for a 4x4 matrix, whose
  // largest mask is 15.
  std::optional<value> known_[1 << 4][1 << 4];
};

void build_determinant(const overload& f, type t) { f.returns(minors(f, f.in(t, "m")).determinant()); }

// The inverse is the adjugate divided by the determinant. The indices passed to cofactor are
// swapped because the adjugate is the transposed cofactor matrix: for a 2x2 matrix, adj[0][0] is
// m[1][1] and adj[0][1] is -m[0][1].
void build_inverse(const overload& f, type t) {
  minors parts(f, f.in(t, "m"));
  const value adjugate = f.temporary(t, "adj");
  for (unsigned i = 0; i < t->matrix_columns; ++i)
    for (unsigned j = 0; j < t->vector_elements; ++j) f.assign(adjugate[i][j], parts.cofactor(j, i));
  // The determinant expands along column 0, and the cofactors of that column have already produced
  // the minors it needs, so little is added here.
  f.returns(adjugate / parts.determinant());
}

// Expresses a comparison through its mirror image: x <= y as y >= x, and x > y as y < x. Negating
// the opposite comparison would not do for floats, as it would give true when an operand is NaN.
template <ir_op Op>
void swapped_binop(const overload& f, type t) {
  const value x = f.in(t, "x"), y = f.in(t, "y");
  f.returns(apply(Op, {y, x}));
}

// True when some component differs from false, so one vector comparison with a single boolean
// result is enough; build_all is its counterpart, with every component equal to true.
void build_any(const overload& f, type t) { f.returns(any_nequal(f.in(t, "v"), false)); }
void build_all(const overload& f, type t) { f.returns(all_equal(f.in(t, "v"), true)); }

// The 64-bit integers are compared as scalars too.
#define RELATIONAL(name, types, build) \
  {name, avail_always, types, build, shapes::vectors}, { name, avail_always, integers64, build, shapes::scalar }

// A row joins a name and its availability with the base types, the builder and the shapes to
// generate it for. The builder receives one concrete type at a time, and for the matrix functions
// its meaning differs: build_transpose reads it as the parameter, build_outer_product as the
// result.
constexpr generic_function vector_functions[] = {
    {"length", avail_always, reals, build_length},
    {"distance", avail_always, reals, build_distance},
    {"dot", avail_always, reals, binop<ir_op::dot>},
    {"cross", avail_always, reals, build_cross, shapes::vec3},
    {"normalize", avail_always, reals, build_normalize},
    {"ftransform", avail_compat_vertex, floats, build_ftransform, shapes::scalar},
    {"faceforward", avail_always, reals, build_faceforward},
    {"reflect", avail_always, reals, build_reflect},
    {"refract", avail_always, reals, build_refract},

    {"matrixCompMult", avail_always, reals, build_matrix_comp_mult, shapes::matrices},
    {"outerProduct", avail_glsl120_or_es300, reals, build_outer_product, shapes::matrices},
    {"transpose", avail_glsl120_or_es300, reals, build_transpose, shapes::matrices},
    {"determinant", avail_glsl120_or_es300, reals, build_determinant, shapes::square_matrices},
    {"inverse", avail_glsl140_or_es300, reals, build_inverse, shapes::square_matrices},

    RELATIONAL("lessThan", numbers, binop<ir_op::less>),
    RELATIONAL("lessThanEqual", numbers, swapped_binop<ir_op::gequal>),
    RELATIONAL("greaterThan", numbers, swapped_binop<ir_op::less>),
    RELATIONAL("greaterThanEqual", numbers, binop<ir_op::gequal>),
    RELATIONAL("equal", numbers | bools, binop<ir_op::equal>),
    RELATIONAL("notEqual", numbers | bools, binop<ir_op::nequal>),
    {"any", avail_always, bools, build_any, shapes::vectors},
    {"all", avail_always, bools, build_all, shapes::vectors},
    {"not", avail_always, bools, unop<ir_op::logic_not>, shapes::vectors},
};

}  // namespace

void add_vector_overloads(function_builder& function) { add_generic_overloads(function, vector_functions); }

}  // namespace brelind::builtins
