// nir_builder writes instructions at a cursor. It has a member for every opcode and intrinsic:
//
//   nir_def* uv = b.fmul(b.channels(coord, 0x3), 0.5);
//   nir_def* row = b.load_ubo(0, b.ishl(i, 4), {.components = 4, .align_mul = 16});
//   nir_def* r = b.if_else(b.flt(x, 0.0), [&] { return b.fneg(x); }, [&] { return x; });
//
// Each call inserts at the cursor and leaves the cursor after what it inserted.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string_view>

#include "compiler/nir/core/shader.h"

namespace brelind {

// A source for the builder: a value, a deref, or a C++ number that becomes a scalar constant.
// A number takes the bit size that the opcode fixes for that input, else that of the first value among the inputs
// of open size, else 32 (1 for a bool). An integer given for a float input is converted; a floating-point number
// always becomes float bits. Numbers given to intrinsics are 32 bits wide.
struct nir_operand {
  enum class form : uint8_t { value, integer, boolean, real };

  nir_operand(nir_def* def) : is(form::value), def(def) {}
  nir_operand(nir_deref_instr* deref) : nir_operand(&deref->def) {}
  template <typename T>
    requires std::integral<T> || std::is_enum_v<T>
  nir_operand(T number) : is(std::same_as<T, bool> ? form::boolean : form::integer), integer(int64_t(number)) {}
  template <std::floating_point T>
  nir_operand(T number) : is(form::real), real(number) {}

  form is;
  union {
    nir_def* def;
    int64_t integer;
    double real;
  };
};

// The result shape of an intrinsic, then its indices in alphabetical order. What is left zero gets a default:
// the shape from the table or the sources, else one 32-bit component; a full write mask; the alignment of one
// component; float for src_type and dest_type (an unsized type is given the value's size); one slot in
// io_semantics; and an unbounded range for load_ubo.
struct nir_intrinsic_args {
  unsigned components = 0;
  unsigned bit_size = 0;
#define NIR_INDEX(name, type) type name = {};
#include "compiler/nir/core/index_list.inc"
};

struct nir_tex_operand {
  nir_tex_src_type type;
  nir_def* value;  // null: leave the source out
};

// A list of things, written in braces or taken from an array.
template <typename T>
struct nir_list_arg : std::span<const T> {
  using std::span<const T>::span;
  nir_list_arg(std::initializer_list<T> items) : std::span<const T>(items.begin(), items.size()) {}
};

struct nir_builder {
  nir_cursor cursor;
  bool exact = false;  // copied into every ALU instruction, as is fp_fast_math
  uint32_t fp_fast_math = 0;
  nir_shader* shader = nullptr;
  nir_function_impl* impl = nullptr;

  nir_builder() = default;
  // At the end of the body.
  explicit nir_builder(nir_function_impl* impl)
      : cursor(nir_after_impl(impl)), shader(impl->function->shader), impl(impl) {}
  // At a cursor in `impl`. With the cursor alone, the function is found by walking up the nesting, which costs the
  // depth of the cursor; passes that edit code at any depth name the function.
  nir_builder(nir_function_impl* impl, nir_cursor at) : nir_builder(impl) {
    assert(nir_cf_node_may_lie_in(at.current_block(), impl));
    cursor = at;
  }
  explicit nir_builder(nir_cursor at) : nir_builder(nir_cf_node_get_function_impl(at.current_block()), at) {}

  const nir_shader_compiler_options& options() const { return *shader->options; }

  // Constants. An undef goes to the start of the body, where it dominates every use.
  nir_def* imm(nir_list_arg<nir_const_value> values, unsigned bit_size);
  nir_def* imm_int(int64_t value, unsigned bit_size = 32);
  nir_def* imm_float(double value, unsigned bit_size = 32);
  nir_def* imm_bool(bool value, unsigned bit_size = 1);
  nir_def* imm_ivec(nir_list_arg<int64_t> values, unsigned bit_size = 32);
  nir_def* imm_fvec(nir_list_arg<double> values, unsigned bit_size = 32);
  nir_def* imm_zero(unsigned num_components, unsigned bit_size);
  nir_def* undef(unsigned num_components, unsigned bit_size);

  // Components. Those that would change nothing return their argument.
  nir_def* vec(nir_list_arg<nir_def*> scalars);
  nir_def* swizzle(nir_def* value, nir_list_arg<unsigned> components);
  nir_def* channel(nir_def* value, unsigned component) { return swizzle(value, {component}); }
  nir_def* channel(nir_scalar scalar) { return channel(scalar.def, scalar.comp); }
  nir_def* channels(nir_def* value, nir_component_mask mask);
  nir_def* trim(nir_def* value, unsigned count) { return channels(value, nir_all_components(count)); }
  nir_def* pad(nir_def* value, unsigned count, nir_def* filler = nullptr);  // with an undef by default
  nir_def* replicate(nir_def* scalar, unsigned count);
  nir_def* replace_component(nir_def* vector, unsigned component, nir_def* scalar);
  // By an index that need not be constant. Out of range, insertion does nothing and extraction is undefined for a
  // constant index, the nearer end for another.
  nir_def* vector_extract(nir_def* vector, nir_def* index);
  nir_def* vector_insert(nir_def* vector, nir_def* scalar, nir_def* index);

  // Integer arithmetic with a constant, which is first cut to the value's size; trivial cases emit less or nothing.
  nir_def* iadd_imm(nir_def* x, uint64_t k);
  nir_def* imul_imm(nir_def* x, uint64_t k);
  nir_def* amul_imm(nir_def* x, uint64_t k);
  nir_def* udiv_imm(nir_def* x, uint64_t k);
  nir_def* umod_imm(nir_def* x, uint64_t k);
  nir_def* iand_imm(nir_def* x, uint64_t k);
  nir_def* ishl_imm(nir_def* x, unsigned k) { return k ? ishl(x, k) : x; }
  nir_def* ushr_imm(nir_def* x, unsigned k) { return k ? ushr(x, k) : x; }

  // Opcodes chosen by the operands' width or by a bit size.
  nir_def* fdot(nir_def* x, nir_def* y);
  nir_def* ball_iequal(nir_def* x, nir_def* y);
  nir_def* bany_inequal(nir_def* x, nir_def* y);
  nir_def* ball_fequal(nir_def* x, nir_def* y);
  nir_def* bany_fnequal(nir_def* x, nir_def* y);
  nir_def* ball(nir_def* x) { return ball_iequal(x, imm_bool(true, x->bit_size)); }
  nir_def* bany(nir_def* x) { return bany_inequal(x, imm_bool(false, x->bit_size)); }
  nir_def* convert(nir_def* x, nir_alu_type from, nir_alu_type to, unsigned bit_size);
  nir_def* i2i(nir_def* x, unsigned bit_size) { return convert(x, nir_type_int, nir_type_int, bit_size); }
  nir_def* u2u(nir_def* x, unsigned bit_size) { return convert(x, nir_type_uint, nir_type_uint, bit_size); }
  nir_def* f2f(nir_def* x, unsigned bit_size) { return convert(x, nir_type_float, nir_type_float, bit_size); }
  nir_def* i2f(nir_def* x, unsigned bit_size) { return convert(x, nir_type_int, nir_type_float, bit_size); }
  nir_def* u2f(nir_def* x, unsigned bit_size) { return convert(x, nir_type_uint, nir_type_float, bit_size); }
  nir_def* f2i(nir_def* x, unsigned bit_size) { return convert(x, nir_type_float, nir_type_int, bit_size); }
  nir_def* f2u(nir_def* x, unsigned bit_size) { return convert(x, nir_type_float, nir_type_uint, bit_size); }
  nir_def* b2f(nir_def* x, unsigned bit_size) { return convert(x, nir_type_bool, nir_type_float, bit_size); }
  nir_def* b2i(nir_def* x, unsigned bit_size) { return convert(x, nir_type_bool, nir_type_int, bit_size); }
  nir_def* fclamp(nir_def* x, nir_operand low, nir_operand high) { return fmin(fmax(x, low), high); }
  nir_def* iclamp(nir_def* x, nir_operand low, nir_operand high) { return imin(imax(x, low), high); }

  // Derefs, and access to variables through them.
  nir_deref_instr* deref_var(nir_variable* var);
  nir_deref_instr* deref_array(nir_deref_instr* parent, nir_operand index);
  nir_deref_instr* deref_ptr_as_array(nir_deref_instr* parent, nir_operand index);
  nir_deref_instr* deref_array_wildcard(nir_deref_instr* parent);
  nir_deref_instr* deref_struct(nir_deref_instr* parent, unsigned field_index);
  nir_deref_instr* deref_cast(nir_def* pointer, nir_variable_mode modes, const glsl_type* type,
                              unsigned ptr_stride = 0);
  // The step that `leader` takes from its parent, taken from `parent`; `leader` itself if that is its parent.
  nir_deref_instr* deref_follower(nir_deref_instr* parent, nir_deref_instr* leader);
  nir_def* load(nir_deref_instr* deref, gl_access_qualifier access = ACCESS_NONE);
  nir_def* load(nir_variable* var) { return load(deref_var(var)); }
  nir_intrinsic_instr* store(nir_deref_instr* deref, nir_def* value, unsigned write_mask = ~0u,
                             gl_access_qualifier access = ACCESS_NONE);
  nir_intrinsic_instr* store(nir_variable* var, nir_def* value, unsigned write_mask = ~0u) {
    return store(deref_var(var), value, write_mask);
  }
  nir_intrinsic_instr* copy(nir_variable* dest, nir_variable* src) {
    return copy_deref(deref_var(dest), deref_var(src));
  }

  // Declares a register at the start of the body. load_reg and load_reg_indirect take their shape from it.
  nir_def* declare_register(unsigned num_components, unsigned bit_size, unsigned num_array_elems = 0);

  // demote or terminate, as the options ask.
  nir_intrinsic_instr* discard();
  nir_intrinsic_instr* discard_if(nir_def* condition);
  // One of the ddx and ddy intrinsics, a component at a time if the options ask for it.
  nir_def* derivative(nir_intrinsic_op op, nir_def* value);

  // The result's size follows from `params`; so does coord_components, if left zero, from the coordinate.
  nir_def* tex(const nir_tex_params& params, nir_list_arg<nir_tex_operand> srcs);
  nir_call_instr* call(nir_function* callee, nir_list_arg<nir_def*> params);
  // A break or continue leaves `loop`, the innermost one around the cursor; without it, the loop is found by walking up
  // the nesting.
  nir_jump_instr* jump(nir_jump_type type, nir_loop* loop = nullptr);

  // Structured control flow; each callback builds the code of its branch or body.
  // When the branches of if_else return values, it returns their phi.
  template <typename Then>
  nir_if* if_then(nir_def* condition, Then&& then_branch);
  template <typename Then, typename Else>
  auto if_else(nir_def* condition, Then&& then_branch, Else&& else_branch);
  template <typename Body>
  nir_loop* loop(Body&& body);
  void break_if(nir_def* condition, nir_loop* loop = nullptr);

  // Any opcode or intrinsic, chosen at run time.
  nir_def* alu(nir_op op, nir_list_arg<nir_operand> srcs);
  nir_intrinsic_instr* intrinsic(nir_intrinsic_op op, nir_list_arg<nir_operand> srcs = {},
                                 const nir_intrinsic_args& args = {});

#define NIR_PICK_17TH(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, ...) q
#define NIR_COUNT(...) \
  NIR_PICK_17TH(__VA_ARGS__ __VA_OPT__(, ) 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define NIR_OPCODE(name, properties, result, ...)       \
  template <typename... Srcs>                           \
    requires(sizeof...(Srcs) == NIR_COUNT(__VA_ARGS__)) \
  nir_def* name(Srcs... srcs) {                         \
    return alu(nir_op_##name, {nir_operand(srcs)...});  \
  }
#include "compiler/nir/core/opcode_list.inc"

#define NIR_PASTE(a, b) a##b
#define NIR_BY_COUNT(prefix, count) NIR_PASTE(prefix, count)
#define NIR_PARAMS_0
#define NIR_PARAMS_1 nir_operand s0,
#define NIR_PARAMS_2 NIR_PARAMS_1 nir_operand s1,
#define NIR_PARAMS_3 NIR_PARAMS_2 nir_operand s2,
#define NIR_PARAMS_4 NIR_PARAMS_3 nir_operand s3,
#define NIR_PARAMS_5 NIR_PARAMS_4 nir_operand s4,
#define NIR_PARAMS_6 NIR_PARAMS_5 nir_operand s5,
#define NIR_PARAMS_7 NIR_PARAMS_6 nir_operand s6,
#define NIR_PARAMS_8 NIR_PARAMS_7 nir_operand s7,
#define NIR_PARAMS_9 NIR_PARAMS_8 nir_operand s8,
#define NIR_PARAMS_10 NIR_PARAMS_9 nir_operand s9,
#define NIR_PARAMS_11 NIR_PARAMS_10 nir_operand s10,
#define NIR_SRCS_0
#define NIR_SRCS_1 s0
#define NIR_SRCS_2 s0, s1
#define NIR_SRCS_3 s0, s1, s2
#define NIR_SRCS_4 s0, s1, s2, s3
#define NIR_SRCS_5 NIR_SRCS_4, s4
#define NIR_SRCS_6 NIR_SRCS_5, s5
#define NIR_SRCS_7 NIR_SRCS_6, s6
#define NIR_SRCS_8 NIR_SRCS_7, s7
#define NIR_SRCS_9 NIR_SRCS_8, s8
#define NIR_SRCS_10 NIR_SRCS_9, s9
#define NIR_SRCS_11 NIR_SRCS_10, s10
#define NIR_VALUE(name, srcs, ...)                                                                 \
  nir_def* name(NIR_BY_COUNT(NIR_PARAMS_, NIR_COUNT srcs) const nir_intrinsic_args& args = {}) {   \
    return &intrinsic(nir_intrinsic_##name, {NIR_BY_COUNT(NIR_SRCS_, NIR_COUNT srcs)}, args)->def; \
  }
#define NIR_EFFECT(name, srcs, ...)                                                                          \
  nir_intrinsic_instr* name(NIR_BY_COUNT(NIR_PARAMS_, NIR_COUNT srcs) const nir_intrinsic_args& args = {}) { \
    return intrinsic(nir_intrinsic_##name, {NIR_BY_COUNT(NIR_SRCS_, NIR_COUNT srcs)}, args);                 \
  }
#include "compiler/nir/core/intrinsic_list.inc"
};

// A builder in the empty "main" of a new internal shader, which the caller owns (tree_free).
[[gnu::format(printf, 3, 4)]] nir_builder nir_builder_init_simple_shader(gl_shader_stage stage,
                                                                         const nir_shader_compiler_options* options,
                                                                         const char* name_format = nullptr, ...);

void nir_builder_instr_insert(nir_builder& b, nir_instr* instr);
// The cursor moves only if it stood at the start of the body.
void nir_builder_instr_insert_at_impl_start(nir_builder& b, nir_instr* instr);

// Sizes the result from the opcode and the sources; a source that is too narrow repeats its last component.
nir_def* nir_builder_alu_finish_and_insert(nir_builder& b, nir_alu_instr* alu);
nir_def* nir_build_alu_src_arr(nir_builder& b, nir_op op, nir_list_arg<nir_def*> srcs);
nir_def* nir_build_vec(nir_builder& b, nir_list_arg<nir_scalar> scalars);
// values[index] for an index in [start, end), as a balanced tree of bcsel on ilt: an index out of range takes the
// nearer end.
nir_def* nir_build_indexed_select(nir_builder& b, std::span<nir_def* const> values, nir_def* index, size_t start,
                                  size_t end);
// What the instruction reads from a source, with the swizzle applied.
nir_def* nir_builder_alu_src_as_def(nir_builder& b, const nir_alu_instr* alu, unsigned index);

nir_def* nir_build_load_system_value(nir_builder& b, nir_intrinsic_op op, unsigned index, unsigned num_components,
                                     unsigned bit_size);
nir_def* nir_build_string(nir_builder& b, std::string_view text);

// `src_type` takes the value's size. A conversion to Boolean compares with zero.
nir_def* nir_type_convert(nir_builder& b, nir_def* value, nir_alu_type src_type, nir_alu_type dest_type,
                          nir_rounding_mode rounding = nir_rounding_mode_undef);
nir_def* nir_compare_func(nir_builder& b, compare_func func, nir_def* x, nir_def* y);

// For control flow that does not nest with C++ scopes. A null node means the one around the cursor.
nir_if* nir_push_if(nir_builder& b, nir_def* condition);
nir_if* nir_push_else(nir_builder& b, nir_if* node = nullptr);
void nir_pop_if(nir_builder& b, nir_if* node = nullptr);
// The cursor must be in the block that follows the if.
nir_def* nir_build_if_phi(nir_builder& b, nir_def* then_value, nir_def* else_value);
nir_loop* nir_push_loop(nir_builder& b);
nir_loop* nir_push_continue(nir_builder& b, nir_loop* loop = nullptr);
void nir_pop_loop(nir_builder& b, nir_loop* loop = nullptr);

template <typename Then>
nir_if* nir_builder::if_then(nir_def* condition, Then&& then_branch) {
  nir_if* node = nir_push_if(*this, condition);
  then_branch();
  nir_pop_if(*this, node);
  return node;
}

template <typename Then, typename Else>
auto nir_builder::if_else(nir_def* condition, Then&& then_branch, Else&& else_branch) {
  nir_if* node = nir_push_if(*this, condition);
  if constexpr (std::is_same_v<decltype(then_branch()), nir_def*>) {
    nir_def* then_value = then_branch();
    nir_push_else(*this, node);
    nir_def* else_value = else_branch();
    nir_pop_if(*this, node);
    return nir_build_if_phi(*this, then_value, else_value);
  } else {
    then_branch();
    nir_push_else(*this, node);
    else_branch();
    nir_pop_if(*this, node);
    return node;
  }
}

template <typename Body>
nir_loop* nir_builder::loop(Body&& body) {
  nir_loop* node = nir_push_loop(*this);
  body();
  nir_pop_loop(*this, node);
  return node;
}

// Makes what is built within its scope exact.
class nir_exact_scope {
 public:
  explicit nir_exact_scope(nir_builder& b) : builder_(b), was_exact_(b.exact) { b.exact = true; }
  ~nir_exact_scope() { builder_.exact = was_exact_; }
  nir_exact_scope(const nir_exact_scope&) = delete;
  nir_exact_scope& operator=(const nir_exact_scope&) = delete;

 private:
  nir_builder& builder_;
  bool was_exact_;
};

}  // namespace brelind
