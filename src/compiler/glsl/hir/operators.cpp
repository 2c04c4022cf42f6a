#include "compiler/glsl/hir/operators.h"

#include "compiler/glsl/ir/conversion.h"

namespace brelind {
namespace {

// A comparison is unrolled, so the size of its operands has to have a bound.
constexpr double max_compared_values = 1 << 20;

bool is_wide_integer(const glsl_type* type) { return type->is_integer_32() || type->is_integer_64(); }

bool are_vectors_of_different_sizes(const glsl_type* a, const glsl_type* b) {
  return glsl_type_is_true_vector(a) && glsl_type_is_true_vector(b) && a->vector_elements != b->vector_elements;
}

// An operand of the error type has had its message; an operator applied to it adds none.
bool either_failed(const glsl_type* a, const glsl_type* b) { return a->is_error() || b->is_error(); }

bool check_integer_operators(const hir_site& at, const char* problem = "bit-wise operations are forbidden") {
  return at.state.EXT_gpu_shader4_enable || at.check_version(130, 300, problem);
}

bool has_conversions_to(glsl_base_type base, const glsl_parse_state& state) {
  switch (base) {
    case GLSL_TYPE_UINT: return state.has_implicit_int_to_uint_conversion();
    case GLSL_TYPE_DOUBLE: return state.has_double();
    case GLSL_TYPE_UINT64:
    case GLSL_TYPE_INT64: return state.has_int64();
    default: return true;
  }
}

// A conversion that has no operation of its own goes through another base type.
struct conversion_step {
  ir_op op;
  std::optional<glsl_base_type> through{};
};

conversion_step find_conversion(glsl_base_type from, glsl_base_type to) {
  static constexpr glsl_base_type order[] = {GLSL_TYPE_UINT,   GLSL_TYPE_INT,    GLSL_TYPE_FLOAT, GLSL_TYPE_FLOAT16,
                                             GLSL_TYPE_DOUBLE, GLSL_TYPE_UINT64, GLSL_TYPE_INT64, GLSL_TYPE_BOOL};
  using enum ir_op;
  constexpr conversion_step same{};
  // A row for each result, a column for each source.
  // clang-format off
  static constexpr conversion_step steps[std::size(order)][std::size(order)] = {
      {same, {i2u}, {f2u}, {f162u}, {d2u}, {u642u}, {i642u}, {i2u, GLSL_TYPE_INT}},
      {{u2i}, same, {f2i}, {f162i}, {d2i}, {u642i}, {i642i}, {b2i}},
      {{u2f}, {i2f}, same, {f162f}, {d2f}, {u642f}, {i642f}, {b2f}},
      {{u2f16}, {i2f16}, {f2f16}, same, {d2f16}, {u642f16}, {i642f16}, {b2f16}},
      {{u2d}, {i2d}, {f2d}, {f162d}, same, {u642d}, {i642d}, {f2d, GLSL_TYPE_FLOAT}},
      {{u2u64}, {i2u64}, {f2u64}, {f162u64}, {d2u64}, same, {i642u64}, {i642u64, GLSL_TYPE_INT64}},
      {{u2i64}, {i2i64}, {f2i64}, {f162i64}, {d2i64}, {u642i64}, same, {b2i64}},
      {{i2b, GLSL_TYPE_INT}, {i2b}, {f2b}, {f162b}, {d2b}, {i642b, GLSL_TYPE_INT64}, {i642b}, same}};
  // clang-format on
  return steps[std::ranges::find(order, to) - order][std::ranges::find(order, from) - order];
}

const glsl_type* with_base_type(const glsl_type* shape, glsl_base_type base) {
  return glsl_simple_type_get(base, shape->vector_elements, shape->matrix_columns);
}

// In floating point, because the product of array lengths can exceed any integer.
double count_values(const glsl_type* type) {
  if (type->is_array()) return type->length * count_values(type->array_element);
  double count = !type->is_struct_or_interface();
  for (const glsl_field_record& field : type->fields())
    if ((count += count_values(field.type)) > max_compared_values) break;
  return count;
}

ir_rvalue* copy_of_member(const hir_emitter& out, const ir_rvalue* whole, unsigned index) {
  if (const auto* constant = whole->as<ir_constant>()) return constant->const_elements[index]->clone(&out.state);
  ir_rvalue* copy = whole->clone(&out.state);
  if (whole->type->is_array()) return ir_build_index(copy, out.make<ir_constant>(index));
  return out.make<ir_dereference_record>(copy, int(index));
}

// Joins by halves, which keeps the tree shallow for the passes that recurse over it.
ir_rvalue* compare_members(const hir_emitter& out, ir_op operation, ir_rvalue* a, ir_rvalue* b, unsigned begin,
                           unsigned end) {
  if (end - begin == 1)
    return build_aggregate_comparison(out, operation, copy_of_member(out, a, begin), copy_of_member(out, b, begin));
  const unsigned middle = begin + (end - begin + 1) / 2;
  return ir_build_expr2(operation == ir_op::all_equal ? ir_op::logic_and : ir_op::logic_or,
                        compare_members(out, operation, a, b, begin, middle),
                        compare_members(out, operation, a, b, middle, end));
}

}  // namespace

bool glsl_implicit_convert(glsl_base_type base, ir_rvalue*& value, glsl_parse_state& state) {
  if (value->type->base_type == base) return true;
  if (!state.has_implicit_conversions() || !has_conversions_to(base, state)) return false;
  const std::optional<ir_op> op = glsl_implicit_conversion_op(value->type->base_type, base);
  const glsl_type* converted = with_base_type(value->type, base);
  if (!op || converted->is_error()) return false;
  value = tree_new<ir_expression>(&state, *op, converted, value);
  return true;
}

bool convert_to_common_base_type(ir_rvalue*& a, ir_rvalue*& b, glsl_parse_state& state) {
  return glsl_implicit_convert(a->type->base_type, b, state) || glsl_implicit_convert(b->type->base_type, a, state);
}

ir_rvalue* convert_to_base_type(ir_rvalue* value, const glsl_type* desired) {
  const glsl_type* source = value->type;
  if (source->base_type == desired->base_type || source->is_error()) return value;
  void* mem_ctx = tree_parent(value);
  if (source->is_handle())
    return ir_build_expr1(source->is_sampler() ? ir_op::unpack_sampler_2x32 : ir_op::unpack_image_2x32, value);
  if (desired->is_handle())
    return tree_new<ir_expression>(mem_ctx, desired->is_sampler() ? ir_op::pack_sampler_2x32 : ir_op::pack_image_2x32,
                                   desired, value);

  const conversion_step step = find_conversion(source->base_type, desired->base_type);
  if (step.through) value = convert_to_base_type(value, with_base_type(source, *step.through));
  ir_rvalue* result = tree_new<ir_expression>(mem_ctx, step.op, with_base_type(source, desired->base_type), value);
  ir_constant* constant = result->fold_constant(mem_ctx);
  return constant ? constant : result;
}

const glsl_type* arith_result_type(ir_rvalue*& a, ir_rvalue*& b, bool is_multiply, const hir_site& at) {
  if (either_failed(a->type, b->type)) return glsl_error_type;
  if (!a->type->is_numeric() || !b->type->is_numeric())
    return at.error_type("operands to arithmetic operators must be numeric");
  if (!convert_to_common_base_type(a, b, at.state))
    return at.error_type("could not implicitly convert operands to arithmetic operator");

  if (glsl_type_is_scalar(a->type)) return b->type;
  if (glsl_type_is_scalar(b->type)) return a->type;
  if (glsl_type_is_true_vector(a->type) && glsl_type_is_true_vector(b->type))
    return a->type == b->type ? a->type : at.error_type("vector size mismatch for arithmetic operator");
  if (!is_multiply) return a->type == b->type ? a->type : at.error_type("type mismatch");
  const glsl_type* product = glsl_matrix_multiply_result_type(a->type, b->type);
  at.error_if(product->is_error(), "size mismatch for matrix multiplication");
  return product;
}

const glsl_type* mod_result_type(ir_rvalue*& a, ir_rvalue*& b, const hir_site& at) {
  if (!check_integer_operators(at, "operator '%' is reserved") || either_failed(a->type, b->type))
    return glsl_error_type;
  if (!is_wide_integer(a->type)) return at.error_type("LHS of operator %% must be an integer");
  if (!is_wide_integer(b->type)) return at.error_type("RHS of operator %% must be an integer");
  if (!convert_to_common_base_type(a, b, at.state))
    return at.error_type("could not implicitly convert operands to modulus (%%) operator");
  if (are_vectors_of_different_sizes(a->type, b->type)) return at.error_type("type mismatch");
  return glsl_type_is_scalar(a->type) ? b->type : a->type;
}

const glsl_type* bitwise_result_type(ir_rvalue*& a, ir_rvalue*& b, ast_operator oper, const hir_site& at) {
  const char* text = ast_operator_string(oper);
  if (!check_integer_operators(at) || either_failed(a->type, b->type)) return glsl_error_type;
  if (!is_wide_integer(a->type)) return at.error_type("LHS of `%s' must be an integer", text);
  if (!is_wide_integer(b->type)) return at.error_type("RHS of `%s' must be an integer", text);
  if (a->type->base_type != b->type->base_type) {
    if (!convert_to_common_base_type(a, b, at.state))
      return at.error_type("could not implicitly convert operands to `%s` operator", text);
    at.warning(
        "some implementations may not support implicit int -> uint conversions for `%s' operators; consider casting "
        "explicitly for portability",
        text);
  }
  if (are_vectors_of_different_sizes(a->type, b->type))
    return at.error_type("operands of `%s' cannot be vectors of different sizes", text);
  return glsl_type_is_scalar(a->type) ? b->type : a->type;
}

const glsl_type* shift_result_type(const glsl_type* a, const glsl_type* b, ast_operator oper, const hir_site& at) {
  const char* text = ast_operator_string(oper);
  if (!check_integer_operators(at) || either_failed(a, b)) return glsl_error_type;
  if (!is_wide_integer(a)) return at.error_type("LHS of operator %s must be an integer or integer vector", text);
  if (!is_wide_integer(b)) return at.error_type("RHS of operator %s must be an integer or integer vector", text);
  if (glsl_type_is_scalar(a) && !glsl_type_is_scalar(b))
    return at.error_type("if the first operand of %s is scalar, the second must be scalar as well", text);
  if (are_vectors_of_different_sizes(a, b))
    return at.error_type("vector operands to operator %s must have same number of elements", text);
  return a;
}

const glsl_type* bit_not_result_type(const glsl_type* operand, const hir_site& at) {
  const bool allowed = check_integer_operators(at);
  if (operand->is_error()) return glsl_error_type;
  if (!is_wide_integer(operand)) return at.error_type("operand of `~' must be an integer");
  return allowed ? operand : glsl_error_type;
}

const glsl_type* relational_result_type(ir_rvalue*& a, ir_rvalue*& b, const hir_site& at) {
  if (either_failed(a->type, b->type)) return glsl_error_type;
  for (const glsl_type* type : {a->type, b->type})
    if (!type->is_numeric() || !glsl_type_is_scalar(type))
      return at.error_type("operands to relational operators must be scalar and numeric");
  if (!convert_to_common_base_type(a, b, at.state))
    return at.error_type("could not implicitly convert operands to relational operator");
  return glsl_bool_type;
}

const glsl_type* equality_result_type(ir_rvalue*& a, ir_rvalue*& b, ast_operator oper, const hir_site& at) {
  const char* text = ast_operator_string(oper);
  if (either_failed(a->type, b->type)) return glsl_error_type;
  if (a->type->is_void() || b->type->is_void())
    return at.error_type(
        "wrong operand types: no operation `%s' exists that takes a left-hand operand of type 'void' or a right "
        "operand of type 'void'",
        text);
  if (!convert_to_common_base_type(a, b, at.state) || a->type != b->type)
    return at.error_type("operands of `%s' must have the same type", text);
  if (a->type->is_array() && !at.check_version(120, 300, "array comparisons forbidden")) return glsl_error_type;
  if (count_values(a->type) > max_compared_values) return at.error_type("memory exhausted");
  if (glsl_type_contains_subroutine(a->type)) return at.error_type("subroutine comparisons forbidden");
  if (glsl_type_contains_opaque_handle(a->type)) return at.error_type("opaque type comparisons forbidden");
  return glsl_bool_type;
}

ir_rvalue* build_aggregate_comparison(const hir_emitter& out, ir_op operation, ir_rvalue* a, ir_rvalue* b) {
  const glsl_type* type = a->type;
  if (type->is_numeric_or_bool()) return ir_build_expr2(operation, a, b);
  if (!(type->is_array() || type->is_struct()) || type->length == 0) return out.make<ir_constant>(true);
  mark_whole_array_access(a);
  mark_whole_array_access(b);
  return compare_members(out, operation, a, b, 0, type->length);
}

void mark_whole_array_access(ir_rvalue* value) {
  ir_variable* variable = value->whole_variable_referenced();
  if (variable && value->type->is_array() && value->type->length) variable->max_array_access = value->type->length - 1;
}

}  // namespace brelind
