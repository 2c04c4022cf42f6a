// How the overloads of a built-in function are described and built. Private to this folder.
// Each family of functions is a table; looking up a name runs the rows that have it, and no others.
#pragma once

#include "compiler/glsl/builtins/availability.h"
#include "compiler/glsl/ir/notation.h"
#include "util/function_ref.h"

namespace brelind::builtins {

using namespace ir_notation;

inline constexpr glsl_precision highp = GLSL_PRECISION_HIGH, mediump = GLSL_PRECISION_MEDIUM, lowp = GLSL_PRECISION_LOW;

struct intrinsic {
  ir_intrinsic_id id;
  const char* name;
};
#define INTRINSIC(name) \
  intrinsic { ir_intrinsic_##name, "__intrinsic_" #name }

// Fills in one signature. Parameters are appended as they are declared, and the returned value gives the return type.
class overload : public emitter {
 public:
  overload(ir_function& function, builtin_availability availability);

  value parameter(ir_variable_mode mode, const glsl_type* type, const char* name,
                  glsl_precision precision = GLSL_PRECISION_NONE) const;
  value in(const glsl_type* type, const char* name, glsl_precision precision = GLSL_PRECISION_NONE) const {
    return parameter(ir_var_function_in, type, name, precision);
  }
  value out(const glsl_type* type, const char* name, glsl_precision precision = GLSL_PRECISION_NONE) const {
    return parameter(ir_var_function_out, type, name, precision);
  }
  value const_in(const glsl_type* type, const char* name) const { return parameter(ir_var_const_in, type, name); }

  void returns(value result, glsl_precision precision = GLSL_PRECISION_NONE) const;
  // Hands the texel of a sparse result to `texel`, and returns its residency code.
  void returns_residency(value sparse_result, value texel) const;

  // Calls the intrinsic with the parameters declared so far. The result is a temporary, and unusable when void.
  value call(intrinsic callee, const glsl_type* return_type, glsl_precision precision = GLSL_PRECISION_NONE) const;
  // A whole body: the call, and the return of its result if it has one.
  void forward_to(intrinsic callee, const glsl_type* return_type, glsl_precision precision = GLSL_PRECISION_NONE) const;

  ir_function_signature& signature;
};

// The function that is being looked up. It comes into being with its first overload.
class function_builder {
 public:
  function_builder(std::string_view name, void* mem_ctx) : name(name), mem_ctx_(mem_ctx) {}

  overload add(builtin_availability availability);
  ir_function* result() const { return function_; }

  const std::string_view name;

 private:
  void* mem_ctx_;
  ir_function* function_ = nullptr;
};

// The types over which a function is generic: some base types, in some shapes.
using type_set = unsigned;
inline constexpr type_set floats = 1 << GLSL_TYPE_FLOAT, halves = 1 << GLSL_TYPE_FLOAT16,
                          doubles = 1 << GLSL_TYPE_DOUBLE, ints = 1 << GLSL_TYPE_INT, uints = 1 << GLSL_TYPE_UINT,
                          int64s = 1 << GLSL_TYPE_INT64, uint64s = 1 << GLSL_TYPE_UINT64, bools = 1 << GLSL_TYPE_BOOL;
inline constexpr type_set short_reals = floats | halves, reals = short_reals | doubles, integers32 = ints | uints,
                          integers64 = int64s | uint64s, numbers = reals | integers32 | integers64;

enum class shapes : uint8_t { scalars_and_vectors, scalar, vectors, vec3, matrices, square_matrices };

using type = const glsl_type*;

// An overload for each of the types, which also needs the language to have that type.
struct generic_function {
  std::string_view name;
  builtin_availability availability;
  type_set types;
  void (*build)(const overload& f, type t);
  builtins::shapes shapes = shapes::scalars_and_vectors;
};

void for_each_type(type_set types, shapes shapes, function_ref<void(type, builtin_availability)> callback);
void add_generic_overloads(function_builder& function, std::span<const generic_function> table);

template <ir_op Op, glsl_precision Parameter = GLSL_PRECISION_NONE, glsl_precision Result = GLSL_PRECISION_NONE>
void unop(const overload& f, type t) {
  f.returns(apply(Op, {f.in(t, "x", Parameter)}), Result);
}

template <ir_op Op>
void binop(const overload& f, type t) {
  f.returns(apply(Op, {f.in(t, "x"), f.in(t, "y")}));
}

// The families. Each adds the overloads that it has under the function's name.
void add_math_overloads(function_builder& function);
void add_vector_overloads(function_builder& function);
void add_bit_overloads(function_builder& function);
void add_stage_overloads(function_builder& function);
void add_texture_overloads(function_builder& function);
void add_legacy_texture_overloads(function_builder& function);
void add_memory_overloads(function_builder& function);
void add_subgroup_overloads(function_builder& function);

}  // namespace brelind::builtins
