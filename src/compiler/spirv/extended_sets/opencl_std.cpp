/*
 * Translates OpenCL.std instructions, and the group async copy and wait instructions, into NIR.
 * The handler checks the operand count, deals with printf and the vector loads and stores on their
 * own, and collects the operands of the rest. Those become one NIR operation, a shuffle, a short
 * sequence, or a call to a library function found by its mangled name. A sequence may decline, and
 * the library call then takes over. Argument types are kept beside the values because the mangled
 * name is built from them.
 */
#include "compiler/spirv/extended_sets/opencl_std.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "compiler/nir/core/builder_math.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/opcodes.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/spirv/instructions/alu.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"
#include "compiler/types/glsl_type_layout.h"
#include "util/memory/tree_alloc.h"
#include "util/text/printf_info.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

using enum opencl_std;

// Words 0 to 4 of an OpExtInst are its length and opcode, result type, result id, set id and
// instruction number.
constexpr unsigned first_operand = 5;
// The strided group copy needs all five: destination, source, element count, stride and event.
constexpr unsigned max_sources = 5;

// One operation of NIR does the whole instruction.
struct single_op {
  opencl_std instruction;
  nir_op op;
};

// The handler looks here first, so a row takes precedence over a sequence or library function for
// the same instruction. u_abs is a plain move because an unsigned value is its own magnitude.
// popcount has a further step in the handler, which converts its count to the result's width.
constexpr single_op single_ops[] = {
    {ceil, nir_op_fceil},         {fabs, nir_op_fabs},          {floor, nir_op_ffloor},
    {fmax, nir_op_fmax},          {fmax_common, nir_op_fmax},   {fmin, nir_op_fmin},
    {fmin_common, nir_op_fmin},   {rint, nir_op_fround_even},   {rsqrt, nir_op_frsq},
    {native_rsqrt, nir_op_frsq},  {sqrt, nir_op_fsqrt},         {native_sqrt, nir_op_fsqrt},
    {trunc, nir_op_ftrunc},       {half_divide, nir_op_fdiv},   {native_divide, nir_op_fdiv},
    {half_recip, nir_op_frcp},    {native_recip, nir_op_frcp},  {native_cos, nir_op_fcos},
    {native_exp2, nir_op_fexp2},  {native_log2, nir_op_flog2},  {native_powr, nir_op_fpow},
    {native_sin, nir_op_fsin},    {mix, nir_op_flrp},           {sign, nir_op_fsign},
    {s_abs, nir_op_iabs},         {s_add_sat, nir_op_iadd_sat}, {u_add_sat, nir_op_uadd_sat},
    {s_hadd, nir_op_ihadd},       {u_hadd, nir_op_uhadd},       {s_rhadd, nir_op_irhadd},
    {u_rhadd, nir_op_urhadd},     {s_max, nir_op_imax},         {u_max, nir_op_umax},
    {s_min, nir_op_imin},         {u_min, nir_op_umin},         {s_mul_hi, nir_op_imul_high},
    {u_mul_hi, nir_op_umul_high}, {s_sub_sat, nir_op_isub_sat}, {u_sub_sat, nir_op_usub_sat},
    {popcount, nir_op_bit_count}, {u_abs, nir_op_mov},
};

// Functions of the OpenCL library, by the mangled form of these names. Most are named as the instruction.
struct library_name {
  opencl_std instruction;
  const char* name;
};

// Several half_ instructions use the full-precision function. Both mad_sat instructions share one
// name and differ in the mangled argument types, which make_signed sets. fma and ldexp are here
// for drivers on which their sequence declines.
constexpr library_name library_names[] = {
    {acos, "acos"},
    {acosh, "acosh"},
    {acospi, "acospi"},
    {asin, "asin"},
    {asinh, "asinh"},
    {asinpi, "asinpi"},
    {atan, "atan"},
    {atan2, "atan2"},
    {atanh, "atanh"},
    {atanpi, "atanpi"},
    {atan2pi, "atan2pi"},
    {cbrt, "cbrt"},
    {cos, "cos"},
    {cosh, "cosh"},
    {cospi, "cospi"},
    {erfc, "erfc"},
    {erf, "erf"},
    {exp, "exp"},
    {exp2, "exp2"},
    {exp10, "exp10"},
    {expm1, "expm1"},
    {fmod, "fmod"},
    {fract, "fract"},
    {frexp, "frexp"},
    {hypot, "hypot"},
    {ilogb, "ilogb"},
    {lgamma, "lgamma"},
    {lgamma_r, "lgamma_r"},
    {log, "log"},
    {log2, "log2"},
    {log10, "log10"},
    {log1p, "log1p"},
    {logb, "logb"},
    {modf, "modf"},
    {pow, "pow"},
    {pown, "pown"},
    {powr, "powr"},
    {remainder, "remainder"},
    {remquo, "remquo"},
    {rootn, "rootn"},
    {sin, "sin"},
    {sincos, "sincos"},
    {sinh, "sinh"},
    {sinpi, "sinpi"},
    {tan, "tan"},
    {tanh, "tanh"},
    {tanpi, "tanpi"},
    {tgamma, "tgamma"},
    {half_cos, "cos"},
    {half_exp, "exp"},
    {half_exp2, "exp2"},
    {half_exp10, "exp10"},
    {half_log, "log"},
    {half_log2, "log2"},
    {half_log10, "log10"},
    {half_powr, "powr"},
    {half_rsqrt, "half_rsqrt"},
    {half_sin, "sin"},
    {half_sqrt, "half_sqrt"},
    {half_tan, "tan"},
    {degrees, "degrees"},
    {radians, "radians"},
    {step, "step"},
    {smoothstep, "smoothstep"},
    {distance, "distance"},
    {length, "length"},
    {fast_distance, "fast_distance"},
    {fast_length, "fast_length"},
    {fast_normalize, "fast_normalize"},
    {u_mad_sat, "mad_sat"},
    {s_mad_sat, "mad_sat"},
    {fma, "fma"},
    {ldexp, "ldexp"},
};

// An argument as the mangling sees it: the element type, through a pointer when it is one.
struct argument {
  // Tells samplers and events apart, which `element` alone doesn't.
  const vtn_type* type;
  const glsl_type* element;  // the GLSL type of the value, or of what a pointer points to
  bool is_pointer = false;
  // Meaningful just for pointers, where it becomes the address space in the mangled name.
  spv_storage_class storage_class{};
};

// Types without an unsigned form, floats among them, pass through unchanged, so callers needn't
// test first.
glsl_base_type signed_base(glsl_base_type base) {
  switch (base) {
    case GLSL_TYPE_UINT: return GLSL_TYPE_INT;
    case GLSL_TYPE_UINT8: return GLSL_TYPE_INT8;
    case GLSL_TYPE_UINT16: return GLSL_TYPE_INT16;
    case GLSL_TYPE_UINT64: return GLSL_TYPE_INT64;
    default: return base;
  }
}

const glsl_type* signed_type(const glsl_type* type) {
  return glsl_simple_type_get(signed_base(type->base_type), type->vector_elements, type->matrix_columns);
}

// The OpenCL address space of a storage class, or none.
std::optional<int> address_space(spv_storage_class storage_class) {
  // A storage class without a number, such as Function, leaves the pointer unqualified in the
  // mangled name.
  switch (storage_class) {
    case spv_storage_class::UniformConstant:
    case spv_storage_class::Uniform: return 2;
    case spv_storage_class::Workgroup: return 3;
    case spv_storage_class::CrossWorkgroup: return 1;
    case spv_storage_class::Generic: return 4;
    default: return std::nullopt;
  }
}

const char* element_code(spirv_translation_state& b, const argument& arg) {
  // Samplers and events are mangled as named types, with the length of the name in front, so
  // they're tested before the table of built-in types.
  if (!arg.is_pointer && arg.type->base_type == vtn_base_type_sampler) return "11ocl_sampler";
  if (!arg.is_pointer && arg.type->base_type == vtn_base_type_event) return "9ocl_event";
  switch (arg.element->base_type) {
    case GLSL_TYPE_UINT: return "j";
    case GLSL_TYPE_INT: return "i";
    case GLSL_TYPE_FLOAT: return "f";
    case GLSL_TYPE_FLOAT16: return "Dh";
    case GLSL_TYPE_DOUBLE: return "d";
    case GLSL_TYPE_UINT8: return "h";
    case GLSL_TYPE_INT8: return "c";
    case GLSL_TYPE_UINT16: return "t";
    case GLSL_TYPE_INT16: return "s";
    case GLSL_TYPE_UINT64: return "m";
    case GLSL_TYPE_INT64: return "l";
    case GLSL_TYPE_BOOL: return "b";
    default: vtn_abort_translation(b, "No mangling for an argument of this type");
  }
}

// The Itanium mangling of a call of `name`, as far as OpenCL's built-in functions need it.
std::string mangle(spirv_translation_state& b, const char* name, uint32_t const_mask, std::span<const argument> args) {
  // For fract on a float4 and a CrossWorkgroup pointer to float4, this gives
  // _Z5fractDv4_fPU3AS1S_: the name with its length, a vector of four floats, then a pointer in
  // address space 1 to the type already seen.
  std::string mangled = "_Z" + std::to_string(std::string_view(name).size()) + name;
  for (size_t i = 0; i < args.size(); ++i) {
    const argument& arg = args[i];
    if (arg.is_pointer) {
      mangled += "P";
      if (const std::optional<int> space = address_space(arg.storage_class)) mangled += "U3AS" + std::to_string(*space);
    }
    // The const mark belongs to what is pointed to, so it follows the pointer and its address
    // space.
    if (const_mask & (1u << i)) mangled += "K";
    if (arg.element && arg.element->components() > 1) {
      // A repeated vector type is written as a back reference. Types are compared by address, so
      // this works on one shared glsl_type object per type. Scalars are spelled out again each
      // time, since the mangling has no substitutions for built-in types.
      const bool repeated = std::any_of(args.begin(), args.begin() + i,
                                        [&](const argument& earlier) { return earlier.element == arg.element; });
      if (repeated) {
        mangled += "S_";
        continue;
      }
      mangled += "Dv" + std::to_string(arg.element->components()) + "_";
    }
    mangled += element_code(b, arg);
  }
  return mangled;
}

// Parallel arrays, filled up to `count`; later values stay null. make_signed may change the types
// in `args`, which affects the mangled name but not the values passed.
struct operands {
  unsigned count = 0;
  std::array<uint32_t, max_sources> ids{};
  std::array<nir_def*, max_sources> values{};
  std::array<argument, max_sources> args{};
};

// `first` differs for the group instructions, which have no set id or instruction number before
// their operands.
operands collect(spirv_translation_state& b, vtn_words w, unsigned first = first_operand) {
  const std::span<const uint32_t> ids = w.from(first);
  // Checked before the fixed arrays are written.
  vtn_fail_if(b, ids.size() > max_sources, "num_srcs <= ARRAY_SIZE(srcs)");
  operands o;
  o.count = unsigned(ids.size());
  for (unsigned i = 0; i < o.count; ++i) {
    o.ids[i] = ids[i];
    const vtn_type* type = vtn_value_type_of(b, ids[i]);
    argument& arg = o.args[i];
    arg.type = type;
    if (type->base_type == vtn_base_type_pointer) {
      arg.is_pointer = true;
      arg.storage_class = type->storage_class;
      vtn_fail_if(b, !type->pointed, "A pointer operand must point to a type");
      // For a pointer the mangling needs the type behind it, while the value passed is the pointer
      // itself.
      arg.element = type->pointed->type;
      o.values[i] = vtn_pointer_as_def(b, vtn_pointer_of_id(b, ids[i]));
    } else {
      arg.element = type->type;
      o.values[i] = vtn_def_of_id(b, ids[i]);
    }
  }
  return o;
}

// Calls the library function of the mangled name and loads its result; null without a destination type.
nir_def* call_library(spirv_translation_state& b, const char* name, uint32_t const_mask, operands& o,
                      const vtn_type* dest) {
  nir_builder& nb = b.nb;
  const std::string mangled = mangle(b, name, const_mask, std::span(o.args).first(o.count));
  nir_function* function = nullptr;
  // A function that is already in this shader, whether defined or declared by an earlier call, is
  // used before the library is searched.
  for (nir_function& candidate : b.shader->functions)
    if (candidate.name && mangled == candidate.name) function = &candidate;
  if (!function) {
    const nir_shader* library = b.options.opencl_library_shader;
    const nir_function* found = nullptr;
    // When the shader being translated is the library itself, it has just been searched.
    if (library && library != b.shader)
      for (const nir_function& candidate : library->functions)
        if (candidate.name && mangled == candidate.name) found = &candidate;
    vtn_fail_if(b, !found, "Can't find clc function %s\n", mangled.c_str());
    // A declaration of the library's function, which later calls find.
    function = nir_function_create(b.shader, tree_strdup(b.shader, mangled.c_str()));
    // The declaration gets its own parameter array, and the names are copied too, because the
    // struct copy alone would leave them pointing into the library's memory.
    function->params = tree_new_array<nir_parameter>(function, found->params.size());
    for (size_t i = 0; i < found->params.size(); ++i) {
      function->params[i] = found->params[i];
      if (found->params[i].name) function->params[i].name = tree_strdup(b.shader, found->params[i].name);
    }
  }
  std::vector<nir_def*> params;
  nir_deref_instr* result = nullptr;
  // The library returns its result through a pointer, passed ahead of the ordinary arguments, so
  // the value is loaded from a temporary after the call.
  if (dest) {
    result = nb.deref_var(nir_local_variable_create(nb.impl, dest->type, "return_tmp"));
    params.push_back(&result->def);
  }
  params.insert(params.end(), o.values.begin(), o.values.begin() + o.count);
  nb.call(function, params);
  return result ? nb.load(result) : nullptr;
}

// The arguments that OpenCL declares signed, which SPIR-V gives unsigned types.
void make_signed(spirv_translation_state& b, opencl_std instruction, operands& o) {
  // Leaves out operands that weren't given or that have no GLSL type.
  const auto sign = [&](unsigned i) {
    if (i < o.count && o.args[i].element) o.args[i].element = signed_type(o.args[i].element);
  };
  // With an unsigned exponent pown would be looked up as _Z4pownfj, while the function declared on
  // a signed int is _Z4pownfi. For frexp, lgamma_r and remquo the changed operand is a pointer,
  // and the type behind it becomes signed.
  switch (instruction) {
    case frexp:
    case ldexp:
    case lgamma_r:
    case pown:
    case rootn: sign(1); break;
    case remquo: sign(2); break;
    case s_mad_sat:
      // All three operands take the signed form of the first one's type, which distinguishes this
      // call from u_mad_sat: _Z7mad_satiii for 32-bit integers.
      for (unsigned i = 0; i < o.count; ++i) o.args[i].element = signed_type(o.args[0].element);
      break;
    default: break;
  }
}

nir_def* library_call(spirv_translation_state& b, opencl_std instruction, operands& o, const vtn_type* dest) {
  const auto row = std::ranges::find(library_names, instruction, &library_name::instruction);
  vtn_fail_if(b, row == std::end(library_names), "No NIR equivalent");
  // Must come before the call, because the name is mangled from these types.
  make_signed(b, instruction, o);
  nir_def* result = call_library(b, row->name, 0, o, dest);
  vtn_fail_if(b, !result, "No NIR equivalent");
  return result;
}

nir_def* constant_like(nir_builder& nb, nir_def* x, double value) { return nb.imm_float(value, x->bit_size); }

// The width that an operand of a single operation or a sequence must have: by default the result's.
enum class operand_width : uint8_t { result, half_result, word, any };
struct width_rule {
  opencl_std instruction;
  unsigned operand;
  operand_width width;
};
// Operands that depart from the result's width. An upsample to 32 bits takes two 16-bit halves,
// ldexp has a 32-bit exponent at any float width, and rotate's count may have any width because
// the sequence converts it.
constexpr width_rule width_rules[] = {
    {u_upsample, 0, operand_width::half_result},
    {u_upsample, 1, operand_width::half_result},
    {s_upsample, 0, operand_width::half_result},
    {s_upsample, 1, operand_width::half_result},
    {ldexp, 1, operand_width::word},
    {rotate, 1, operand_width::any},
};
// Instructions whose NIR operations exist for 32-bit integers only.
constexpr opencl_std word_instructions[] = {s_mad24, u_mad24, s_mul24, u_mul24};

// Operands that would build NIR of mismatched shapes are refused: each is a value with the result's component count
// and the width its rule gives, and the result is a vector or scalar number.
void check_value_operands(spirv_translation_state& b, opencl_std instruction, const operands& o, const vtn_type* dest) {
  // Runs before any NIR is built for a single operation or a sequence. Library calls aren't
  // checked here: they may take pointers, and operands that don't fit give a name that isn't
  // found.
  const uint32_t number = uint32_t(instruction);
  vtn_fail_if(b, !dest || !dest->type || !glsl_type_is_vector_or_scalar(dest->type) || dest->type->is_boolean(),
              "The result of OpenCL.std instruction %u must be a vector or scalar number", number);
  const unsigned components = dest->type->components(), bits = vtn_glsl_bit_size(dest->type);
  vtn_fail_if(b, std::ranges::find(word_instructions, instruction) != std::end(word_instructions) && bits != 32,
              "OpenCL.std instruction %u works on 32-bit integers", number);
  for (unsigned i = 0; i < o.count; ++i) {
    operand_width width = operand_width::result;
    for (const width_rule& rule : width_rules)
      if (rule.instruction == instruction && rule.operand == i) width = rule.width;
    const nir_def* value = o.values[i];
    // For rotate's count a width is computed as well, but the test below ignores it.
    const unsigned expected = width == operand_width::half_result ? bits / 2 : width == operand_width::word ? 32 : bits;
    vtn_fail_if(b,
                o.args[i].is_pointer || value->num_components != components ||
                    (width != operand_width::any && value->bit_size != expected),
                "Operand %u of OpenCL.std instruction %u does not have the shape of its result", i, number);
  }
}

// The shuffles' vectors have the result's width and agree, and the mask is integers, one for each result component.
void check_shuffle_operands(spirv_translation_state& b, bool two, const operands& o, const vtn_type* dest) {
  vtn_fail_if(b, !dest || !dest->type || !glsl_type_is_vector_or_scalar(dest->type) || dest->type->is_boolean(),
              "The result of a shuffle must be a vector of numbers");
  const nir_def* x = o.values[0];
  // The mask follows the one or two source vectors. Its width isn't compared, since build_shuffle
  // converts it to 32 bits.
  const nir_def* mask = o.values[two ? 2 : 1];
  const glsl_type* mask_type = o.args[two ? 2 : 1].element;
  vtn_fail_if(b,
              std::any_of(o.args.begin(), o.args.begin() + o.count, [](const argument& a) { return a.is_pointer; }) ||
                  x->bit_size != vtn_glsl_bit_size(dest->type) ||
                  (two && (o.values[1]->num_components != x->num_components || o.values[1]->bit_size != x->bit_size)) ||
                  !mask_type->is_integer() || mask->num_components != dest->type->components(),
              "The operands of a shuffle do not fit its result");
}

// Component k of v: directly for a constant k, else by a balanced tree of selections.
nir_def* component(nir_builder& nb, nir_def* v, nir_def* k, unsigned lo, unsigned hi) {
  // A constant index past the end gives an undefined value, as no such channel can be built.
  if (k->is_const()) {
    const uint64_t index = k->const_uint();
    return index < v->num_components ? nb.channel(v, unsigned(index)) : nb.undef(1, v->bit_size);
  }
  // The range is lo up to but not including hi, halved until one channel is left. With four
  // components and k = 2, the test 2 < 2 fails and 2 < 3 holds, so channel 2 is chosen. The
  // comparison is signed, so k must not be negative; build_shuffle masks it first.
  if (hi - lo == 1) return nb.channel(v, lo);
  const unsigned middle = lo + (hi - lo) / 2;
  return nb.bcsel(nb.ilt(k, nb.imm_int(middle, k->bit_size)), component(nb, v, k, lo, middle),
                  component(nb, v, k, middle, hi));
}

nir_def* build_shuffle(spirv_translation_state& b, bool two, const operands& o, const vtn_type* dest) {
  nir_builder& nb = b.nb;
  nir_def* x = o.values[0];
  nir_def* y = two ? o.values[1] : nullptr;
  nir_def* mask = o.values[two ? 2 : 1];
  const unsigned n = x->num_components;
  if (mask->bit_size != 32) mask = nb.u2u32(mask);
  // The AND wraps the index for vector sizes that are powers of two: with n = 4 and one vector,
  // index 6 becomes 2. With two vectors one more bit is kept, to tell which vector is meant.
  mask = nb.iand(mask, nb.imm_int(two ? 2 * n - 1 : n - 1));
  std::vector<nir_def*> components(dest->type->vector_elements);
  for (unsigned i = 0; i < components.size(); ++i) {
    nir_def* q = nb.channel(mask, i);
    if (!two) {
      components[i] = component(nb, x, q, 0, n);
      continue;
    }
    nir_def* k = nb.iand(q, nb.imm_int(n - 1));
    // Indices below n read x and the rest read y at q - n, which is what k holds: for n = 4, q = 6
    // gives component 2 of y.
    components[i] = nb.bcsel(nb.ilt(q, nb.imm_int(n)), component(nb, x, k, 0, n), component(nb, y, k, 0, n));
  }
  return nb.vec(components);
}

nir_def* sign_bit(nir_builder& nb, nir_def* x) {
  return nb.imm_int(x->bit_size == 1 ? 1 : int64_t(uint64_t{1} << (x->bit_size - 1)), x->bit_size);
}

// The instructions that `sequence` builds, round among them.
constexpr opencl_std sequence_instructions[] = {
    round,      copysign,   fdim,         fma,        ldexp,        mad,        maxmag,    minmag,   nan,
    nextafter,  native_exp, native_exp10, native_log, native_log10, native_tan, fclamp,    cross,    normalize,
    s_abs_diff, u_abs_diff, s_clamp,      u_clamp,    clz,          ctz,        s_mad_hi,  u_mad_hi, rotate,
    u_upsample, s_upsample, s_mad24,      u_mad24,    s_mul24,      u_mul24,    bitselect, select,
};

// Decides whether the operands' shapes are checked before `sequence` runs. An instruction added to
// that switch must be added to the list as well, or it would be built from unchecked operands.
bool has_sequence(opencl_std instruction) {
  return std::ranges::find(sequence_instructions, instruction) != std::end(sequence_instructions);
}

// Table 2: short sequences; null for an instruction that is a library call.
nir_def* sequence(spirv_translation_state& b, opencl_std instruction, operands& o, const vtn_type* dest) {
  nir_builder& nb = b.nb;
  // The handler has compared the operand count with the grammar, so a case can rely on the
  // operands its instruction takes; unused ones are null.
  nir_def* const x = o.values[0];
  nir_def* const y = o.values[1];
  nir_def* const c = o.values[2];
  const nir_shader_compiler_options& options = nb.options();
  switch (instruction) {
    case round: {
      // Rounds halves away from zero, unlike rint, which rounds them to even: -2.5 truncates to
      // -2, is 0.5 away, and adds its sign to give -3.
      nir_def* t = nb.ftrunc(x);
      return nb.bcsel(nb.fge(nb.fabs(nb.fsub(x, t)), constant_like(nb, x, 0.5)), nb.fadd(t, nb.fsign(x)), t);
    }
    case copysign: return nir_copysign(nb, x, y);
    case fdim: {
      nir_def* d = nb.bcsel(nb.flt(y, x), nb.fsub(x, y), constant_like(nb, x, 0.0));
      // A NaN operand must be returned, but both comparisons with it are false and the selection
      // above would give 0. A value that differs from itself is NaN; the tests are exact because
      // otherwise they could be folded to false. The flag is restored right after them.
      const bool exact = std::exchange(nb.exact, true);
      nir_def* y_nan = nb.fneu(y, y);
      nir_def* x_nan = nb.fneu(x, x);
      nb.exact = exact;
      return nb.bcsel(x_nan, x, nb.bcsel(y_nan, y, d));
    }
    case fma:
      // fma must round once, so where the driver would split a 32-bit one into a multiply and an
      // add, null sends the instruction to the library function.
      if (options.expand_ffma32 && x->bit_size == 32) return nullptr;
      return nb.ffma(x, y, c);
    case ldexp:
      if (options.expand_ldexp) return nullptr;
      return nb.ldexp(x, y);
    case mad: {
      // mad may round twice, so a separate multiply and add is acceptable here, unlike for fma.
      const bool lowered = (x->bit_size == 16 && options.expand_ffma16) ||
                           (x->bit_size == 32 && options.expand_ffma32) || (x->bit_size == 64 && options.expand_ffma64);
      return lowered ? nb.fadd(nb.fmul(x, y), c) : nb.ffma(x, y, c);
    }
    case maxmag:
      // The operand of larger magnitude wins with its sign, so -3 and 2 give -3. Equal magnitudes,
      // or a NaN, fall through to fmax, so -3 and 3 give 3.
      return nb.bcsel(nb.flt(nb.fabs(x), nb.fabs(y)), y, nb.bcsel(nb.flt(nb.fabs(y), nb.fabs(x)), x, nb.fmax(x, y)));
    case minmag:
      return nb.bcsel(nb.flt(nb.fabs(y), nb.fabs(x)), y, nb.bcsel(nb.flt(nb.fabs(x), nb.fabs(y)), x, nb.fmin(x, y)));
    case nan: {
      // The operand supplies just the component count; its bits aren't carried into the NaN.
      std::vector<nir_def*> components(x->num_components,
                                       nb.imm_float(std::numeric_limits<double>::quiet_NaN(), dest->type->bit_size()));
      return nb.vec(components);
    }
    case nextafter: return nir_nextafter(nb, x, y);
    // This and the next three change the base: e^x is 2^(x * log2 e), 10^x is 2^(x * log2 10), and
    // the logarithms multiply log2 by ln 2 or log10 2.
    case native_exp: return nb.fexp2(nb.fmul(x, constant_like(nb, x, 1.4426950408889634)));
    case native_exp10: return nb.fexp2(nb.fmul(x, constant_like(nb, x, 3.3219280948873626)));
    case native_log: return nb.fmul(nb.flog2(x), constant_like(nb, x, 0.6931471805599453));
    case native_log10: return nb.fmul(nb.flog2(x), constant_like(nb, x, 0.30102999566398114));
    case native_tan: return nb.fdiv(nb.fsin(x), nb.fcos(x));
    case fclamp: return nb.fmin(nb.fmax(x, y), c);
    case cross: return dest->type->vector_elements == 4 ? nir_cross4(nb, x, y) : nir_cross3(nb, x, y);
    case normalize: return nir_build_scaled_normalize(nb, x);
    // Subtracting the smaller from the larger keeps the difference correct as an unsigned number
    // even where it overflows the signed type: 100 and -100 in 8 bits give 200.
    case s_abs_diff: return nb.bcsel(nb.ige(x, y), nb.isub(x, y), nb.isub(y, x));
    case u_abs_diff: return nb.bcsel(nb.uge(x, y), nb.isub(x, y), nb.isub(y, x));
    case s_clamp: return nb.imin(nb.imax(x, y), c);
    case u_clamp: return nb.umin(nb.umax(x, y), c);
    case clz: {
      // The bit search is done on at least 32 bits, and widening with zeros leaves the position
      // unchanged. For zero it gives -1, so an 8-bit zero yields 7 + 1 = 8, the full width,
      // without a special case; an 8-bit 1 yields 7.
      nir_def* msb = nb.ufind_msb(x->bit_size < 32 ? nb.u2u32(x) : x);
      nir_def* leading = nb.isub(nb.imm_int(x->bit_size - 1), msb);
      return nb.u2u(leading, x->bit_size);
    }
    // Here zero needs its own case: the search gives -1, while the result must be the operand's
    // width.
    case ctz: return nb.bcsel(nb.ieq(x, 0), nb.imm_int(x->bit_size, x->bit_size), nb.u2u(nb.find_lsb(x), x->bit_size));
    case s_mad_hi: return nb.iadd(nb.imul_high(x, y), c);
    case u_mad_hi: return nb.iadd(nb.umul_high(x, y), c);
    // The rotate operation takes a 32-bit count whatever the width of x.
    case rotate: return nb.urol(x, y->bit_size == 32 ? y : nb.u2u32(y));
    case u_upsample:
    case s_upsample: return nir_upsample(nb, x, y);
    case s_mad24: return nb.iadd(nb.imul24_relaxed(x, y), c);
    case u_mad24: return nb.umad24_relaxed(x, y, c);
    case s_mul24: return nb.imul24_relaxed(x, y);
    case u_mul24: return nb.umul24_relaxed(x, y);
    // Bit by bit, a set bit in c takes y and a clear one takes x.
    case bitselect: return nb.ior(nb.iand(nb.inot(c), x), nb.iand(c, y));
    case select: {
      // A scalar condition counts as true when any bit is set, a vector component when its top bit
      // is set. So a scalar 1 picks y, while a 1 in a wider vector component picks x.
      if (c->num_components == 1 || c->bit_size == 1) return nb.bcsel(nb.ieq(c, 0), x, y);
      return nb.bcsel(nb.ieq(nb.iand(c, sign_bit(nb, c)), 0), x, y);
    }
    default: return nullptr;
  }
}

// Bytes of one element of the type, for the alignment of unaligned vector loads and stores.
unsigned element_bytes(const glsl_type* type) {
  switch (type->base_type) {
    // vector_load_store refuses booleans before it asks for this size.
    case GLSL_TYPE_BOOL: return 0;
    case GLSL_TYPE_SAMPLER:
    case GLSL_TYPE_TEXTURE:
    case GLSL_TYPE_IMAGE: return 8;
    default: return type->bit_size() / 8;
  }
}

// vloadn, vstoren and their half-precision forms: one element access per component through a cast of the pointer.
void vector_load_store(spirv_translation_state& b, opencl_std instruction, vtn_words w) {
  nir_builder& nb = b.nb;
  const bool is_load =
      instruction == vloadn || instruction == vload_half || instruction == vload_halfn || instruction == vloada_halfn;
  const bool aligned = instruction == vloada_halfn || instruction == vstorea_halfn || instruction == vstorea_halfn_r;
  const bool rounds = instruction == vstore_half_r || instruction == vstore_halfn_r || instruction == vstorea_halfn_r;
  // A store has its data first, then offset and pointer; a load starts with the offset.
  const unsigned offset_word = first_operand + (is_load ? 0 : 1);
  const glsl_type* type = is_load ? vtn_expect_type(b, w[1])->type : vtn_value_type_of(b, w[first_operand])->type;
  vtn_fail_if(b, !type || !glsl_type_is_vector_or_scalar(type) || type->is_boolean(),
              "vload/vstore need a vector or scalar of numbers");
  const unsigned n = type->vector_elements;
  nir_def* offset = vtn_def_of_id(b, w[offset_word]);
  vtn_fail_if(b, offset->num_components != 1 || !vtn_value_type_of(b, w[offset_word])->type->is_integer(),
              "The offset of vload/vstore must be a scalar integer");
  vtn_pointer* pointer = vtn_value_expect(b, w[offset_word + 1], vtn_value_type_pointer)->pointer;
  // The offset counts whole vectors, so it is scaled to elements. The aligned forms space
  // 3-component vectors four elements apart: offset 2 starts at element 8 for vloada_halfn with n
  // = 3, and at 6 for vload_halfn.
  offset = nb.imul_imm(offset, aligned && n == 3 ? 4 : n);

  nir_deref_instr* deref = vtn_pointer_deref(b, pointer);
  // The aligned forms promise the alignment of the whole vector, the others just that of one
  // element.
  unsigned alignment = aligned ? glsl_type_cl_alignment(type) : element_bytes(type);
  const glsl_type* pointed = deref->type;
  vtn_fail_if(b, !glsl_type_is_scalar(pointed), "vload/vstore need a pointer to scalars");
  const bool converts = pointed->base_type != type->base_type;
  if (converts) {
    vtn_fail_if(b,
                pointed->base_type != GLSL_TYPE_FLOAT16 ||
                    (type->base_type != GLSL_TYPE_FLOAT && type->base_type != GLSL_TYPE_DOUBLE),
                "vload/vstore cannot do type conversion. vload/vstore_half can only convert from half to other "
                "floating-point types.");
    // The alignment was taken from the float or double type, but memory holds halves, so it is
    // scaled down: a float4's 16 bytes become the 8 of a half4.
    alignment /= type->base_type == GLSL_TYPE_DOUBLE ? 4 : 2;
  }
  // The cast carries the alignment and stride to the element accesses below without changing the
  // original pointer. The stride has to be set before the pointer is indexed as an array.
  nir_deref_instr* cast = nb.deref_cast(&deref->def, deref->modes, deref->type);
  cast->align_mul = alignment;
  cast->align_offset = 0;
  cast->ptr_stride = nir_deref_array_stride(cast);

  nir_rounding_mode rounding = nir_rounding_mode_undef;
  // The mode is a literal after data, offset and pointer, and is read for the three _r stores
  // alone.
  if (rounds) rounding = vtn_spirv_rounding_to_nir(b, spv_fp_rounding_mode(w[first_operand + 3]));
  nir_def* data = is_load ? nullptr : vtn_def_of_id(b, w[first_operand]);
  std::vector<nir_def*> components(n);
  for (unsigned i = 0; i < n; ++i) {
    // Component i lies at the scaled offset plus i, so each access is one scalar and the vector
    // itself needn't be aligned.
    nir_deref_instr* at = nb.deref_ptr_as_array(cast, nb.iadd_imm(offset, i));
    if (is_load) {
      nir_def* value = vtn_deref_load(b, at, pointer->access)->def;
      components[i] = converts
                          ? nir_type_convert(nb, value, nir_type_float, nir_alu_type(nir_type_float | type->bit_size()))
                          : value;
      continue;
    }
    nir_def* value = n == 1 ? data : nb.channel(data, i);
    // Without an explicit mode the plain conversion to half is used; the _r stores need the one
    // that carries a rounding mode.
    if (converts && value->bit_size != 16)
      value = rounds ? nb.convert_alu_types(value, {.components = 1,
                                                    .bit_size = 16,
                                                    .dest_type = nir_type_float16,
                                                    .rounding_mode = rounding,
                                                    .saturate = false,
                                                    .src_type = nir_alu_type(nir_type_float | value->bit_size)})
                     : nb.f2f16(value);
    vtn_ssa_value* tree = vtn_ssa_value_create(b, pointed);
    tree->def = value;
    vtn_deref_store(b, tree, at, pointer->access);
  }
  // Stores have no result to push.
  if (is_load) vtn_push_def(b, w[2], nb.vec(components));
}

// Appends the NUL-terminated characters of a constant string to the record's string data and gives the offset where
// they start. The pointer must lead, through derefs alone, to a constant variable with an initializer.
uint32_t append_printf_string(spirv_translation_state& b, printf_info& record, uint32_t id) {
  constexpr const char* not_constant = "Printf string argument must be a pointer to a constant variable";
  nir_deref_instr* deref = vtn_deref_of_id(b, id);
  // Moves and vector constructions between derefs are looked through. Each parent must come from
  // component 0, the single component of a pointer value that is a deref.
  while (deref->deref_type != nir_deref_type_var) {
    const nir_scalar parent = nir_scalar_skip_movs_and_vecs({deref->parent.ssa, 0});
    deref = parent.def->as<nir_deref_instr>();
    vtn_fail_if(b, !deref, "%s", not_constant);
    vtn_fail_if(b, parent.comp != 0, "%s", "parent.comp == 0");
  }
  const nir_variable* var = deref->var;
  vtn_fail_if(b, var->data.mode != nir_var_mem_constant, "%s", not_constant);
  vtn_fail_if(b, !var->constant_initializer, "Printf string argument must have an initializer");
  vtn_fail_if(b,
              !var->type->is_array() || (var->type->array_element->base_type != GLSL_TYPE_UINT8 &&
                                         var->type->array_element->base_type != GLSL_TYPE_INT8),
              "Printf string must be an char array");
  const std::span<nir_constant*> characters = var->constant_initializer->elements;
  // One NUL anywhere in the array is enough. The whole array is copied, so characters after the
  // NUL are stored too, but a reader of the string stops before them.
  vtn_fail_if(b, std::ranges::none_of(characters, [](const nir_constant* c) { return c->values[0].as_uint8 == 0; }),
              "Printf string must be null terminated");
  // The new string starts where the old data ends: after the 4 bytes of "%d\n" and its NUL, the
  // next one has offset 4.
  const size_t start = record.strings.size();
  // The data grows by copying into a new array owned by the shader's current records block, so
  // emit_printf must install that block before it calls this. Views into the old array are invalid
  // once it is freed.
  const std::span<char> grown = tree_new_array<char>(b.shader->printf_records, start + characters.size());
  std::ranges::copy(record.strings, grown.begin());
  for (size_t i = 0; i < characters.size(); ++i) grown[start + i] = char(characters[i]->values[0].as_uint8);
  if (!record.strings.empty()) tree_free(record.strings.data());
  record.strings = grown;
  return uint32_t(start);
}

// printf: the arguments are stored into a packed record variable whose layout the record's argument sizes describe;
// a "%s" argument stores the offset of its string in the record's string data.
void emit_printf(spirv_translation_state& b, vtn_words w) {
  nir_builder& nb = b.nb;
  nir_shader* shader = b.shader;
  // Word 5 is the format, so the arguments start one word later.
  constexpr size_t first_argument = 6;
  const size_t argument_count = w.size() > first_argument ? w.size() - first_argument : 0;

  // The records are one block that owns their arrays, as the shader's sweep, clone and serialisation expect.
  const std::span<printf_info> records = tree_new_array<printf_info>(shader, shader->printf_record_count + 1);
  std::copy_n(shader->printf_records, shader->printf_record_count, records.begin());
  if (shader->printf_records) {
    // The copied records still point at arrays owned by the old block. Those must move to the new
    // owner first, since freeing a block frees what it owns.
    for (const printf_info& old : records.first(shader->printf_record_count))
      for (const void* array :
           {static_cast<const void*>(old.arg_sizes.data()), static_cast<const void*>(old.strings.data())})
        if (array) tree_steal(records.data(), array);
    tree_free(shader->printf_records);
  }
  shader->printf_records = records.data();
  // Incremented before use, so the number given to the printf instruction starts at 1 for the
  // first record.
  const uint32_t index = ++shader->printf_record_count;
  printf_info& record = records.back();
  record = {.arg_sizes = tree_new_array<uint32_t>(records.data(), argument_count), .strings = {}};
  // The format goes in first and so has offset 0, which the conversion search below relies on.
  append_printf_string(b, record, w[5]);

  std::vector<glsl_field_record> fields(argument_count);
  // Sized in advance so that the strings don't move: the fields keep pointers to their characters.
  std::vector<std::string> names(argument_count);
  unsigned size = 0;
  for (size_t i = 0; i < argument_count; ++i) {
    const glsl_type* type = vtn_value_type_of(b, w[first_argument + i])->type;
    vtn_fail_if(b, !type, "A printf argument must have a value type");
    names[i] = "arg_" + std::to_string(i + 1);
    // Each argument starts at a multiple of 4 even though the struct is packed: a char followed by
    // a double gives offsets 0 and 4 and a size of 12.
    fields[i] = {.type = type, .name = names[i].c_str(), .offset = int(align_up(size, 4u))};
    record.arg_sizes[i] = glsl_type_cl_size(type);
    size = unsigned(fields[i].offset) + record.arg_sizes[i];
  }
  nir_variable* arguments =
      nir_local_variable_create(nb.impl, glsl_struct_type_get(fields, "printf", /*packed=*/true), nullptr);
  nir_deref_instr* base = nb.deref_var(arguments);

  std::optional<size_t> conversion = 0;
  // Ends the search at the first argument without a conversion; the arguments after that are
  // stored as plain values.
  bool searching = true;
  for (size_t i = 0; i < argument_count; ++i) {
    nir_deref_instr* member = nb.deref_struct(base, unsigned(i));
    const uint32_t id = w[first_argument + i];
    if (searching) {
      // The format is the first string of the record and stays there while later strings are appended.
      conversion = printf_next_conversion(std::string_view(record.strings.data()), *conversion);
      searching = conversion.has_value();
    }
    // The position is that of the conversion's letter. The strings are read again for each
    // argument, because appending one replaces the array.
    if (searching && record.strings[*conversion] == 's') {
      const uint32_t offset = append_printf_string(b, record, id);
      // The offset takes the width of the pointer argument it stands in for, so the layout
      // computed above still holds.
      nb.store(member, nb.imm_int(offset, fields[i].type->bit_size()));
    } else {
      nb.store(member, vtn_def_of_id(b, id));
    }
  }
  vtn_push_def(b, w[2], nb.printf(nb.imm_int(index), &base->def));
  shader->info.uses_printf = true;
}

// Relies on the numbering of the instructions. Single operations and shuffles have been dealt with
// before this is asked, and a number in range with neither a sequence nor a library row fails in
// library_call.
bool is_library_or_sequence(uint32_t n) {
  return n <= uint32_t(fast_normalize) || (n >= uint32_t(s_abs) && n <= uint32_t(u_mul24)) ||
         n == uint32_t(bitselect) || n == uint32_t(select) || n == uint32_t(u_abs_diff) || n == uint32_t(u_mad_hi);
}

}  // namespace

// The order of the tests matters: printf and the vector loads and stores leave before the operands
// are collected, as they read the words in their own way and some hold literals rather than ids.
// Among the rest, a single operation comes before a sequence, and a sequence before a library
// call.
bool vtn_opencl_std_instruction(spirv_translation_state& b, uint32_t ext_opcode, vtn_words w) {
  nir_builder& nb = b.nb;
  const auto instruction = opencl_std(ext_opcode);
  // The grammar's operand count; printf takes its arguments after the format.
  const int fixed = opencl_std_operand_count(instruction);
  // A negative count marks a number that the grammar doesn't have.
  vtn_fail_if(b, fixed < 0, "unhandled opencl opc: %u\n", ext_opcode);
  const size_t given = w.from(first_operand).size();
  // printf takes any number of arguments beyond its fixed operands; the other instructions need
  // the exact count, which the fixed word positions used later depend on.
  vtn_fail_if(b, instruction == printf ? given < size_t(fixed) : given != size_t(fixed),
              "OpenCL.std instruction %u takes %d operands", ext_opcode, fixed);
  // A prefetch is a hint without effect on results, so nothing is built for it.
  if (instruction == prefetch) return true;
  if (instruction == printf) {
    // Without printf support a call reports failure, as OpenCL has it return -1.
    if (b.options.opencl_printf)
      emit_printf(b, w);
    else
      vtn_push_def(b, w[2], nb.imm_int(-1));
    return true;
  }
  if (ext_opcode >= uint32_t(vloadn) && ext_opcode <= uint32_t(vstorea_halfn_r)) {
    vector_load_store(b, instruction, w);
    return true;
  }

  const vtn_type* dest = vtn_expect_type(b, w[1]);
  // From here on null stands for a void result; the checks of single operations, sequences and
  // shuffles refuse it.
  if (dest->base_type == vtn_base_type_void) dest = nullptr;
  operands o = collect(b, w);
  nir_def* result = nullptr;
  if (const auto single = std::ranges::find(single_ops, instruction, &single_op::instruction);
      single != std::end(single_ops)) {
    check_value_operands(b, instruction, o, dest);
    std::vector<nir_operand> sources(o.values.begin(), o.values.begin() + o.count);
    result = nb.alu(single->op, sources);
    // The bit count comes out as a 32-bit number whatever the operand's width, while the result
    // has the operand's type.
    if (instruction == popcount)
      result = nir_type_convert(nb, result, nir_type_uint, nir_alu_type(nir_type_uint | dest->type->bit_size()));
  } else if (instruction == shuffle || instruction == shuffle2) {
    check_shuffle_operands(b, instruction == shuffle2, o, dest);
    result = build_shuffle(b, instruction == shuffle2, o, dest);
  } else if (is_library_or_sequence(ext_opcode)) {
    if (has_sequence(instruction)) check_value_operands(b, instruction, o, dest);
    result = sequence(b, instruction, o, dest);
    // Reached for instructions without a sequence, and for fma and ldexp when the driver can't do
    // them directly.
    if (!result) result = library_call(b, instruction, o, dest);
  } else {
    vtn_abort_translation(b, "unhandled opencl opc: %u\n", ext_opcode);
  }
  vtn_fail_if(b, !result && dest, "dest_type == NULL");
  if (result) vtn_push_def(b, w[2], result);
  return true;
}

void vtn_opencl_group_async_instruction(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  // The operands after the execution scope.
  constexpr unsigned first_source = 4;
  // The event operands aren't looked at: a workgroup barrier with acquire and release semantics on
  // shared and global memory covers the outstanding copies.
  if (opcode == spv_op::OpGroupWaitEvents) {
    b.nb.barrier({.execution_scope = SCOPE_WORKGROUP,
                  .memory_modes = nir_variable_mode(nir_var_mem_shared | nir_var_mem_global),
                  .memory_scope = SCOPE_WORKGROUP,
                  .memory_semantics = NIR_MEMORY_ACQ_REL});
    return;
  }
  // Any opcode other than the wait is taken as the strided copy, and its result is the event that
  // the library function returns.
  const vtn_type* dest = vtn_expect_type(b, w[1]);
  operands o = collect(b, w, first_source);
  // The library declares the copy of 3-component vectors on 4-component ones.
  for (unsigned i = 0; i < o.count; ++i)
    if (o.args[i].is_pointer && o.args[i].element && o.args[i].element->vector_elements == 3)
      o.args[i].element = glsl_simple_type_get(o.args[i].element->base_type, 4, 1);
  // Bit 1 marks the second argument, the source, as pointing to const. A copy of floats from
  // global to local memory with 32-bit sizes is then looked up as
  // _Z29async_work_group_strided_copyPU3AS3fPU3AS1Kfjj9ocl_event.
  constexpr uint32_t const_source = 1u << 1;
  vtn_push_def(b, w[2], call_library(b, "async_work_group_strided_copy", const_source, o, dest));
}

}  // namespace brelind
