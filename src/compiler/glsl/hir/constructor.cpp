// Constructors and initialisers in braces. The result is a constant when all the arguments are, and otherwise a
// temporary that assignments fill.
#include "compiler/glsl/hir/call.h"
#include "compiler/glsl/hir/evaluation_order.h"
#include "compiler/glsl/hir/operators.h"
#include "compiler/glsl/hir/types.h"
#include "compiler/glsl/ir/conversion.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// `count` successive components of a scalar or vector.
ir_rvalue* slice(ir_rvalue* value, unsigned first, unsigned count) {
  // A scalar has one element, so it comes back unchanged for a count of 1.
  if (count == value->type->vector_elements) return value;
  // Starting at 1 with a count of 2 this selects `.yz`; the selectors beyond the count play no
  // part.
  return ir_build_swizzle(value, ir_selector(first, first + 1, first + 2, first + 3), count);
}

// Made for one constructor or initialiser. The arguments are translated on construction, and then
// exactly one of the four public methods is called, since they rewrite `arguments_` and `array`
// also replaces `type_`.
class constructor {
 public:
  constructor(const hir_emitter& out, const hir_site& at, const glsl_type* type,
              const ast_list<ast_expression>& sources)
      : out_(out), at_(at), type_(type) {
    // In `vec2(a, a++)` the first value has to be captured before the increment runs. Here that
    // can be done at once, since no callee has to be known first.
    const size_t early_count = count_before_side_effects(sources, out.state);
    for (ast_expression* source : sources) {
      ir_rvalue* value = out.folded(out.translate(*source));
      arguments_.push_back(arguments_.size() < early_count ? capture_value(out, value) : value);
    }
  }

  ir_rvalue* array();
  ir_rvalue* structure();
  ir_rvalue* from_elements();
  ir_rvalue* from_components();

 private:
  // An argument that has failed was reported where it failed.
  bool has_failed_argument() const {
    return std::ranges::any_of(arguments_, [](const ir_rvalue* argument) { return argument->type->is_error(); });
  }
  bool convert_argument(ir_rvalue*& argument, const glsl_type* expected) const;
  ir_constant* as_constant() const;
  ir_rvalue* assign_members(const char* name) const;

  bool check_component_count() const;
  void split_matrices();
  bool convert_components();
  ir_dereference* column(ir_variable* matrix, unsigned index) const {
    return ir_build_index(matrix, out_.make<ir_constant>(index));
  }
  void fill_vector(ir_variable* result) const;
  void fill_diagonal(ir_variable* result) const;
  void fill_from_matrix(ir_variable* result) const;
  void fill_columns(ir_variable* result) const;

  const hir_emitter out_;
  const hir_site at_;
  // For an unsized array this is replaced by the sized type once the arguments are counted.
  const glsl_type* type_;
  // One entry for each source expression at first; split_matrices may put several columns in place
  // of one matrix.
  std::vector<ir_rvalue*> arguments_;
};

// Whether the argument has the expected type, after any implicit conversion.
bool constructor::convert_argument(ir_rvalue*& argument, const glsl_type* expected) const {
  if (glsl_type_can_implicitly_convert_to(argument->type, expected, out_.state.has_implicit_conversions(),
                                          out_.state.has_implicit_int_to_uint_conversion()))
    argument = convert_to_base_type(argument, expected);
  return argument->type == expected;
}

// Null unless all the arguments are constants. A lone scalar comes here without having been
// spread, as in `vec4(1.0)`.
ir_constant* constructor::as_constant() const {
  if (!std::ranges::all_of(arguments_, [](const ir_rvalue* argument) { return argument->is<ir_constant>(); }))
    return nullptr;
  // The list links the argument nodes themselves, so it is emptied again before it goes out of
  // scope; `arguments_` still points to them.
  intrusive_list<ir_rvalue> constants;
  for (ir_rvalue* argument : arguments_) constants.push_back(*argument);
  ir_constant* result = out_.make<ir_constant>(type_, constants);
  while (constants.pop_front()) continue;
  return result;
}

// Each argument is one member, element, column or component.
ir_rvalue* constructor::assign_members(const char* name) const {
  // The arguments must have their final types by now, and `type_` its final size, because both the
  // constant and the temporary are built from them.
  if (ir_constant* constant = as_constant()) return constant;
  ir_variable* result = out_.temporary(type_, name);
  for (int i = 0; ir_rvalue * argument : arguments_) {
    // The index selects a field of a structure, a component of a vector, or an element or column
    // otherwise. For a vector it becomes a write mask: index 2 gives mask 4, which is `z`.
    if (type_->is_struct())
      out_.assign(out_.make<ir_dereference_record>(ir_build_deref(result), i), argument);
    else if (glsl_type_is_true_vector(type_))
      out_.emit(ir_build_assign_masked(result, argument, bit(i)));
    else
      out_.assign(ir_build_element(result, i), argument);
    ++i;
  }
  return ir_build_deref(result);
}

ir_rvalue* constructor::array() {
  // Zero for an unsized type such as `float[]`, which takes any number of arguments from one
  // upwards.
  const unsigned length = type_->length;
  if (arguments_.empty() || (length && arguments_.size() != length))
    return at_.error_value("array constructor must have %s %u parameter%s", length ? "exactly" : "at least",
                           std::max(length, 1u), length > 1 ? "s" : "");
  if (has_failed_argument()) return out_.error_value();
  const glsl_type* element = type_->array_element;
  // In `float[][](float[2](a, b), float[2](c, d))` the inner size is left open, so the first
  // argument settles it as `float[2]` and the others must agree.
  if (takes_sizes_from(element, arguments_.front()->type)) element = arguments_.front()->type;
  for (ir_rvalue*& argument : arguments_)
    if (!convert_argument(argument, element) || element->is_void() || element->is_unsized_array())
      return at_.error_value("type error in array constructor: expected: %s, found %s", element->name,
                             argument->type->name);
  // The number of arguments gives the size: `float[](1.0, 2.0, 3.0)` becomes `float[3]`.
  type_ = glsl_array_type_get(element, arguments_.size());
  return assign_members("array_ctor");
}

ir_rvalue* constructor::structure() {
  if (arguments_.size() != type_->length)
    return at_.error_value("%s parameters in constructor for `%s'",
                           arguments_.size() > type_->length ? "too many" : "insufficient", type_->name);
  if (has_failed_argument()) return out_.error_value();
  // Arguments are matched to fields by position alone.
  for (size_t i = 0; const glsl_field_record& field : type_->fields())
    if (ir_rvalue*& argument = arguments_[i++]; !convert_argument(argument, field.type))
      return at_.error_value("parameter type mismatch in constructor for `%s.%s' (%s vs %s)", type_->name, field.name,
                             argument->type->name, field.type->name);
  return assign_members("record_ctor");
}

// A vector or matrix in braces.
ir_rvalue* constructor::from_elements() {
  const char* kind = glsl_type_is_matrix(type_) ? "matrix" : "vector";
  // Stricter than the form with parentheses: a single scalar is not spread, and a vector is not
  // taken apart. A `mat2` needs two columns, as in `{{1.0, 0.0}, {0.0, 1.0}}`.
  if (arguments_.size() != glsl_type_length_of(type_))
    return at_.error_value("%s constructor must have %u parameters", kind, glsl_type_length_of(type_));
  if (has_failed_argument()) return out_.error_value();
  const glsl_type* element = glsl_type_element(type_);
  for (ir_rvalue*& argument : arguments_)
    if (!convert_argument(argument, element))
      return at_.error_value("type error in %s constructor: expected: %s, found %s", kind, element->name,
                             argument->type->name);
  return assign_members("vec_mat_ctor");
}

// Counts components, not arguments, and reports an argument that has failed by returning false
// without another message.
bool constructor::check_component_count() const {
  const char* name = type_->name;
  unsigned count = 0;
  bool has_matrix = false;
  for (const ir_rvalue* argument : arguments_) {
    const glsl_type* given = argument->type;
    const bool is_handle = out_.state.ARB_bindless_texture_enable && given->is_handle();
    // An argument may overrun the end but not start there. `vec3(a, b)` with two vec2 passes, as
    // `b` starts at 2 of 3; `vec2(a, 1.0)` fails, because `a` has filled both components.
    if (at_.error_if(count >= type_->components(), "too many parameters to `%s' constructor", name) ||
        given->is_error() ||
        at_.error_if(!given->is_numeric_or_bool() && !is_handle, "cannot construct `%s' from a non-numeric data type",
                     name))
      return false;
    count += given->components();
    has_matrix |= glsl_type_is_matrix(given);
  }
  // A matrix made from a matrix may differ in size either way, so the number of components is not
  // compared.
  if (has_matrix && glsl_type_is_matrix(type_))
    return glsl_check_version(out_.state, 120, 100, at_.location, "cannot construct `%s' from a matrix", name) &&
           !at_.error_if(arguments_.size() > 1, "for matrix `%s' constructor, matrix must be only parameter", name);
  // A count of 1 is a lone scalar that will be spread. An empty vector or matrix constructor has a
  // count of 0 and fails here, so the later steps may rely on a first argument.
  return !at_.error_if(count < type_->components() && count != 1, "too few components to construct `%s'", name);
}

// Leaves out the columns that are not needed.
void constructor::split_matrices() {
  std::vector<ir_rvalue*> vectors;
  unsigned count = 0;
  // Appends a vector and keeps `count` at the number of components gathered so far.
  const auto add = [&](ir_rvalue* vector) { count += vectors.emplace_back(vector)->type->vector_elements; };
  for (ir_rvalue* argument : arguments_) {
    if (!glsl_type_is_matrix(argument->type)) {
      add(argument);
      continue;
    }
    // The matrix is evaluated once and its columns are read from the temporary. A constant stays
    // as it is, so that its columns can be folded and the whole result may still be constant.
    if (!argument->is<ir_constant>()) argument = ir_build_deref(out_.store(argument, "matrix_tmp"));
    // `vec2(m)` with a mat3 takes one column, since its three components are enough, while
    // `vec3(m)` with a mat2 takes both. The node is cloned because it is used once per column.
    for (int i = 0; i < argument->type->matrix_columns && count < type_->components(); ++i)
      add(out_.folded(ir_build_element(argument->clone(&out_.state), i)));
  }
  arguments_ = std::move(vectors);
}

// Changes the base type and leaves the sizes alone: in `vec3(ivec2(1, 2), 3)` the arguments become
// a vec2 and a float.
bool constructor::convert_components() {
  for (ir_rvalue*& argument : arguments_) {
    if (argument->type->is_handle()) {
      // A handle fills the whole pair by itself, so neither another type nor a second argument is
      // accepted.
      if (at_.error_if(type_ != glsl_uvec2_type || arguments_.size() > 1,
                       "sampler and image types can only be converted to a pair of 32-bit unsigned integers"))
        return false;
    } else if (at_.error_if(type_->is_handle() && argument->type != glsl_uvec2_type,
                            "sampler and image types can only be converted from a pair of 32-bit unsigned integers")) {
      return false;
    }
    argument = convert_to_base_type(argument, type_);
  }
  return true;
}

// The constant arguments are written together.
void constructor::fill_vector(ir_variable* result) const {
  // Constants are packed from the first component upwards, while the mask remembers where they
  // belong. In `vec4(1.0, v, 2.0)` with a vec2 `v`, the constant holds (1.0, 2.0) and the mask is
  // 1001 in binary; `v` is written on its own with mask 0110.
  ir_constant* gathered = ir_constant_zero(&out_.state, type_);
  unsigned gathered_mask = 0, next = 0;
  for (ir_rvalue* argument : arguments_) {
    // The last argument may have more components than there is room for; the surplus is cut off.
    const unsigned count = std::min(argument->type->components(), type_->components() - next);
    const unsigned mask = bit_mask(count) << next;
    if (const auto* constant = argument->as<ir_constant>()) {
      // The number of bits already in the mask is the next free place. The mask is updated after
      // the loop, so that this base stays fixed for all of the argument's components.
      for (unsigned i = 0; i < count; ++i)
        ir_constant_copy_component(gathered, std::popcount(gathered_mask) + i, constant, i);
      gathered_mask |= mask;
    } else {
      out_.emit(ir_build_assign_masked(result, slice(argument, 0, count), mask));
    }
    next += count;
  }
  if (!gathered_mask) return;
  // A masked assignment takes one component per mask bit, so the constant is narrowed from the
  // full type to those it really holds.
  gathered->type = glsl_vector_type(type_->base_type, std::popcount(gathered_mask));
  out_.emit(ir_build_assign_masked(result, gathered, gathered_mask));
}

// The temporary holds the scalar in `x` and zero in `y`, and each column is a swizzle of it. For a
// mat3 these are `xyy`, `yxy` and `yyx`. With more columns than rows, the extra ones are all `y`,
// hence zero.
void constructor::fill_diagonal(ir_variable* result) const {
  constexpr unsigned scalar_component = 0, zero_component = 1;
  ir_variable* pair = out_.store(ir_constant_zero(&out_.state, glsl_vector_type(type_->base_type, 2)), "mat_ctor_vec");
  out_.emit(ir_build_assign_masked(pair, arguments_.front(), bit(scalar_component)));
  for (unsigned i = 0; i < type_->matrix_columns; ++i) {
    ir_swizzle_mask mask;
    for (unsigned row = 0; row < type_->vector_elements; ++row)
      mask.push_back(row == i ? scalar_component : zero_component);
    out_.assign(column(result, i), out_.make<ir_swizzle>(ir_build_deref(pair), mask));
  }
}

// What the argument does not cover comes from the identity.
void constructor::fill_from_matrix(ir_variable* result) const {
  ir_variable* source = out_.store(arguments_.front(), "mat_ctor_mat");
  // Rows that both matrices have. For `mat3(m)` with a mat2 this is 2: column 0 becomes (m[0].x,
  // m[0].y, 0), and column 2, which `m` lacks, becomes (0, 0, 1).
  const unsigned rows = std::min(source->type->vector_elements, type_->vector_elements);
  const ir_constant* one = out_.make<ir_constant>(1.0f);
  for (unsigned i = 0; i < type_->matrix_columns; ++i) {
    const bool is_given = i < source->type->matrix_columns;
    // The identity column is written first and then partly overwritten. It is left out where the
    // source fills the whole column, as in a mat2 made from a mat4.
    if (!is_given || rows < type_->vector_elements) {
      ir_constant* identity = ir_constant_zero(&out_.state, glsl_matrix_column_type(type_));
      // Columns past the last row have no diagonal element and stay zero.
      if (i < type_->vector_elements) ir_constant_copy_component(identity, i, one, 0);
      out_.assign(column(result, i), identity);
    }
    if (is_given)
      out_.emit(ir_build_assign_masked(column(result, i), slice(column(source, i), 0, rows), bit_mask(rows)));
  }
}

// Pours the components into the columns in order, splitting an argument at each column boundary.
// With `mat3(a, b, c)` from two vec4 and a float, `a` fills column 0 and row 0 of column 1, `b`
// fills rows 1 and 2 of that column and rows 0 and 1 of column 2, and `c` takes the last place.
void constructor::fill_columns(ir_variable* result) const {
  const unsigned rows = type_->vector_elements;
  unsigned next = 0;
  for (ir_rvalue* argument : arguments_) {
    // Kept in a temporary because several slices may read it, and the argument should be evaluated
    // once.
    ir_variable* source = out_.store(argument, "mat_ctor_vec");
    for (unsigned taken = 0; taken < source->type->vector_elements && next < type_->components();) {
      // Takes as much as the argument still has or the column still needs, whichever is less, so
      // `count` is at least 1 and the loop moves on. Components left over once the matrix is full
      // are dropped.
      const unsigned row = next % rows, count = std::min(source->type->vector_elements - taken, rows - row);
      out_.emit(ir_build_assign_masked(column(result, next / rows), slice(ir_build_deref(source), taken, count),
                                       bit_mask(count) << row));
      taken += count;
      next += count;
    }
  }
}

// A scalar, vector, matrix or handle, from any mixture of arguments.
ir_rvalue* constructor::from_components() {
  if (!check_component_count()) return out_.error_value();
  // Matrices are kept whole only for a matrix result, where fill_from_matrix needs their shape.
  // For the rest, later steps see nothing but scalars, vectors and handles.
  if (!glsl_type_is_matrix(type_)) split_matrices();
  if (!convert_components()) return out_.error_value();
  if (ir_constant* constant = as_constant()) return constant;

  ir_rvalue* first = arguments_.front();
  if (type_->is_sampler()) return ir_build_deref(out_.store(first, "sampler_ctor"));
  // Tested after the split, so that it concerns what is really left to assign.
  const bool is_spread = arguments_.size() == 1 && glsl_type_is_scalar(first->type);
  // `float(v)` takes the first component of a vector.
  if (glsl_type_is_scalar(type_)) return slice(first, 0, 1);
  // Repeats the scalar by a swizzle, `.xxxx` for a vec4, so no temporary is needed.
  if (glsl_type_is_true_vector(type_) && is_spread) return ir_build_swizzle(first, 0, type_->vector_elements);

  ir_variable* result = out_.temporary(type_, glsl_type_is_matrix(type_) ? "mat_ctor" : "vec_ctor");
  if (!glsl_type_is_matrix(type_))
    fill_vector(result);
  else if (is_spread)
    fill_diagonal(result);
  else if (glsl_type_is_matrix(first->type))
    fill_from_matrix(result);
  else
    fill_columns(result);
  return ir_build_deref(result);
}

// The type is checked in full before the builder is made, because making it emits the code of the
// arguments.
ir_rvalue* translate_constructor(const hir_emitter& out, const ast_function_expression& node) {
  const hir_site at = out.at(*node.constructor_type);
  const glsl_type* type = resolve_type_specifier(*node.constructor_type, out.state);
  if (!type)
    return at.error_value("unknown type `%s' (structure name may be shadowed by a variable with the same name)",
                          node.constructor_type->type_name);
  if (const char* kind = restricted_opaque_kind(type, out.state))
    return at.error_value("cannot construct %s type `%s'", kind, type->name);
  if (type->is_subroutine()) return at.error_value("subroutine name cannot be a constructor `%s'", type->name);
  if (type->is_array() && !at.check_version_120(300, "array constructors forbidden")) return out.error_value();
  if (type->is_void()) return at.error_value("cannot construct `%s' from a non-numeric data type", type->name);
  if (type->is_error()) return out.error_value();

  constructor builder(out, at, type, node.expressions);
  return type->is_array() ? builder.array() : type->is_struct() ? builder.structure() : builder.from_components();
}

}  // namespace

// The description is set during translation, in time for a call that has this node as its
// argument: passing a constructor to an `out` parameter is refused with that word.
ir_rvalue* ast_function_expression::hir(ir_list& instructions, glsl_parse_state& state) {
  const hir_emitter out{instructions, state};
  if (!is_constructor()) return translate_call(out, *this);
  non_lvalue_description = "constructor";
  return translate_constructor(out, *this);
}

ir_rvalue* ast_aggregate_initializer::hir(ir_list& instructions, glsl_parse_state& state) {
  const hir_emitter out{instructions, state};
  const hir_site at = out.at(*this);
  // Braces carry no type of their own, so it has to be set on the node before it is translated.
  if (!constructor_type) return at.error_value("type of C-style initializer unknown");
  if (!state.has_420pack())
    return at.error_value("C-style initialization requires the GL_ARB_shading_language_420pack extension");
  // Scalars have no elements, so `float f = {1.0}` stops here, and the builder sees no type that
  // its methods cannot fill.
  if (!constructor_type->is_struct() && !glsl_type_element(constructor_type))
    return at.error_value("aggregates can only initialize vectors, matrices, arrays, and structs");

  constructor builder(out, at, constructor_type, expressions);
  if (constructor_type->is_array()) return builder.array();
  return constructor_type->is_struct() ? builder.structure() : builder.from_elements();
}

}  // namespace brelind
