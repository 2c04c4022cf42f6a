/*
 * Builds built-in functions as IR, with one signature for each overload. add_generic_overloads
 * picks the table rows of a function, for_each_type expands their type sets, and each row's build
 * callback fills the overload it gets from function_builder::add. Parameters must be added before
 * call, which copies the signature and passes them all on.
 */
#include "compiler/glsl/builtins/function_builder.h"

namespace brelind::builtins {
namespace {

// Vectors and scalars have one column. A type of 2 columns and 3 rows passes as a matrix, but not
// as a square one.
bool has_shape(shapes shapes, unsigned rows, unsigned columns) {
  switch (shapes) {
    case shapes::scalars_and_vectors: return columns == 1;
    case shapes::scalar: return columns == 1 && rows == 1;
    case shapes::vectors: return columns == 1 && rows > 1;
    case shapes::vec3: return columns == 1 && rows == 3;
    case shapes::matrices: return columns > 1 && rows > 1;
    case shapes::square_matrices: return columns > 1 && rows == columns;
  }
  return false;
}

constexpr struct {
  glsl_base_type base;
  builtin_availability availability;
} base_types[] = {
    {GLSL_TYPE_FLOAT, {}},
    {GLSL_TYPE_INT, {}},
    {GLSL_TYPE_UINT, avail_glsl130_es300_or_gpu_shader4},
    {GLSL_TYPE_BOOL, {}},
    {GLSL_TYPE_DOUBLE, avail_fp64},
    {GLSL_TYPE_INT64, avail_int64},
    {GLSL_TYPE_UINT64, avail_int64},
    {GLSL_TYPE_FLOAT16, avail_half_float},
};

}  // namespace

// The return type is void until returns is called, so a function without a result needs no further
// step.
overload::overload(ir_function& function, builtin_availability availability)
    : signature(*tree_new<ir_function_signature>(tree_parent(&function), glsl_void_type, availability)) {
  instructions = &signature.body;
  mem_ctx = tree_parent(&function);
  signature.is_defined = true;
  function.add_signature(&signature);
}

value overload::parameter(ir_variable_mode mode, const glsl_type* type, const char* name,
                          glsl_precision precision) const {
  auto* variable = tree_new<ir_variable>(mem_ctx, type, name, mode);
  variable->precision = precision;
  signature.parameters.push_back(*variable);
  return variable;
}

void overload::returns(value result, glsl_precision precision) const {
  signature.return_type = result.type();
  signature.return_precision = precision;
  emit(ir_build_return(result.node()));
}

// The texel has to be stored in the out parameter before the return ends the function.
void overload::returns_residency(value sparse_result, value texel) const {
  assign(texel, ir_build_field(sparse_result.node(), "texel"));
  returns(ir_build_field(sparse_result.node(), "code"));
}

value overload::call(intrinsic callee, const glsl_type* return_type, glsl_precision precision) const {
  // The callee takes the same parameters as this overload, but has no body and gets its own return
  // type and intrinsic ID.
  ir_function_signature* prototype = signature.clone_prototype(mem_ctx);
  prototype->origin = nullptr;
  prototype->is_defined = false;
  prototype->return_type = return_type;
  prototype->return_precision = precision;
  prototype->intrinsic_id = callee.id;
  tree_new<ir_function>(mem_ctx, callee.name)->add_signature(prototype);

  intrusive_list<ir_rvalue> arguments;
  for (ir_variable& parameter : signature.parameters) arguments.push_back(*ir_build_deref(&parameter));
  ir_variable* result = return_type->is_void() ? nullptr : temporary(return_type, "retval").variable();
  if (result) result->precision = precision;
  emit(tree_new<ir_call>(mem_ctx, prototype, result ? ir_build_deref(result) : nullptr, arguments));
  return result;
}

void overload::forward_to(intrinsic callee, const glsl_type* return_type, glsl_precision precision) const {
  const value result = call(callee, return_type, precision);
  if (!return_type->is_void()) returns(result, precision);
}

overload function_builder::add(builtin_availability availability) {
  // The function is created with its first overload, so a name that gets none leaves no empty
  // function behind.
  if (!function_) function_ = tree_new<ir_function>(mem_ctx_, std::string(name).c_str());
  return overload(*function_, availability);
}

void for_each_type(type_set types, shapes shapes, function_ref<void(type, builtin_availability)> callback) {
  for (const auto& [base, availability] : base_types) {
    // Bit n of the set stands for the base type whose enumerator is n.
    if (!(types & 1 << base)) continue;
    for (unsigned columns = 1; columns <= 4; ++columns)
      for (unsigned rows = 1; rows <= 4; ++rows)
        if (has_shape(shapes, rows, columns)) callback(glsl_simple_type_get(base, rows, columns), availability);
  }
}

void add_generic_overloads(function_builder& function, std::span<const generic_function> table) {
  for (const generic_function& row : table)
    if (row.name == function.name)
      for_each_type(row.types, row.shapes, [&](type t, builtin_availability has_type) {
        // An overload needs both what its row demands and what its type demands: one on doubles
        // also requires avail_fp64.
        row.build(function.add(row.availability & has_type), t);
      });
}

}  // namespace brelind::builtins
