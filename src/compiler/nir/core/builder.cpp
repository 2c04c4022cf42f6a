/*
 * Turns operands into instructions, works out the shape of their results and links them in at the
 * cursor. An ALU operation first inserts its number operands as constants, then takes its width
 * and bit size from the opcode table and the sources, and goes in through insert_alu, which stamps
 * the float flags. An intrinsic fills its sources and indices, chooses a shape from them and only
 * then replaces indices left at zero. Undefs and registers go to the start of the body instead.
 * Control flow is built by moving the cursor: a push enters a list of the new node, a pop leaves
 * the node, and a phi for an if can be built only after that pop.
 */
#include "compiler/nir/core/builder.h"

#include <cstdarg>

#include "compiler/nir/core/control_flow.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/core/texture.h"
#include "compiler/nir/core/value_queries.h"
#include "util/memory/tree_alloc.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// Per-component scratch space.
template <typename T>
using components_of = std::array<T, NIR_MAX_COMPONENTS>;

// Kernels carry their own pointer size in the shader info; in other stages derefs and strings are
// 32-bit values.
unsigned pointer_size(const nir_shader* shader) {
  return shader->info.stage == VORL_SHADER_KERNEL ? shader->info.cs.ptr_size : 32;
}

// A constant made here goes in at the cursor, so it must be materialized before its user is
// inserted. `as_float` matters for integers alone: 2 becomes 2.0 for a float input, but stays the
// integer 2 for an intrinsic, which leaves the flag off.
nir_def* materialize(nir_builder& b, const nir_operand& operand, unsigned bit_size, bool as_float = false) {
  switch (operand.is) {
    case nir_operand::form::value: return operand.def;
    case nir_operand::form::real: return b.imm_float(operand.real, bit_size);
    case nir_operand::form::boolean: return b.imm_bool(operand.integer, bit_size);
    default: return as_float ? b.imm_float(double(operand.integer), bit_size) : b.imm_int(operand.integer, bit_size);
  }
}

template <typename T>
nir_def* insert_with_value(nir_builder& b, T* instr, unsigned num_components, unsigned bit_size) {
  nir_def_init(instr, &instr->def, num_components, bit_size);
  nir_builder_instr_insert(b, instr);
  return &instr->def;
}

// The ALU instructions built in this file all pass through here, so this is the one place that
// applies the builder's float settings. The mask drops bits of fp_fast_math that the instruction
// field is not meant to hold.
nir_def* insert_alu(nir_builder& b, nir_alu_instr* alu, unsigned num_components, unsigned bit_size) {
  alu->exact = b.exact;
  alu->fp_fast_math = b.fp_fast_math & NIR_FP_FAST_MATH_MASK;
  return insert_with_value(b, alu, num_components, bit_size);
}

// An operation with one opcode for each vector width: 1, 2, 3, 4, 5, 8 and 16.
nir_def* build_by_width(nir_builder& b, const std::array<nir_op, 7>& ops, nir_def* x, nir_def* y) {
  // Widths 1 to 5 use slots 0 to 4, width 8 uses slot 5 and the rest use slot 6. The width is read
  // from `x` alone, so `x` must have one of the listed widths.
  const unsigned width = x->num_components;
  return b.alu(ops[width <= 5 ? width - 1 : width == 8 ? 5 : 6], {x, y});
}

// Cutting `k` to the value's size comes first, so that the shortcuts see the effective factor: for
// an 8-bit `x`, 256 becomes 0 and yields zero, and 257 becomes 1 and yields `x` itself. A factor
// of 8 becomes a shift by 3 where shifts are allowed.
nir_def* multiply_by(nir_builder& b, nir_op multiply, nir_def* x, uint64_t k, bool may_shift) {
  k &= bit_mask64(x->bit_size);
  if (k == 0) return b.imm_zero(x->num_components, x->bit_size);
  if (k == 1) return x;
  if (may_shift && !b.options().expand_bitops && is_power_of_two(k)) return b.ishl(x, log2_floor(k));
  return b.alu(multiply, {x, k});
}

// The step is returned without being inserted, so that callers can still set its index, field or
// stride. Its value has the same shape as the parent's, which keeps one pointer format along a
// whole chain.
nir_deref_instr* create_step(nir_builder& b, nir_deref_type kind, nir_def* parent, nir_variable_mode modes,
                             const glsl_type* type) {
  nir_deref_instr* deref = nir_deref_instr_create(b.shader, kind);
  deref->parent.ssa = parent;
  deref->modes = modes;
  deref->type = type;
  nir_def_init(deref, &deref->def, parent->num_components, parent->bit_size);
  return deref;
}

nir_deref_instr* inserted(nir_builder& b, nir_deref_instr* deref) {
  nir_builder_instr_insert(b, deref);
  return deref;
}

// The index is built while the deref is still outside the block, so it lands ahead of the deref
// that reads it. A value of another width is sign-extended or cut to the pointer's size: 16-bit
// 0xFFFF becomes -1, not 65535.
nir_deref_instr* build_indexed_step(nir_builder& b, nir_deref_type kind, nir_deref_instr* parent, const glsl_type* type,
                                    const nir_operand& index) {
  nir_deref_instr* deref = create_step(b, kind, &parent->def, parent->modes, type);
  deref->array_index.ssa = b.i2i(materialize(b, index, parent->def.bit_size), parent->def.bit_size);
  return inserted(b, deref);
}

struct value_shape {
  unsigned components;
  unsigned bit_size;
};

// The shape of the value that an intrinsic produces or stores.
value_shape choose_shape(const nir_intrinsic_instr& instr, const nir_intrinsic_args& args) {
  const nir_intrinsic_info& info = instr.info();
  // Later steps override earlier ones: this default gives way to the register's or deref's type,
  // that to a source of open width, and that to the caller's arguments.
  value_shape shape = {1, 32};
  if (instr.intrinsic == nir_intrinsic_load_reg || instr.intrinsic == nir_intrinsic_load_reg_indirect) {
    // Source 0 of a register load must be the result of decl_reg itself, since the shape is read
    // from that instruction's indices.
    const nir_intrinsic_instr* decl = instr.src[0].ssa->as(nir_intrinsic_decl_reg);
    shape = {decl->reg_num_components(), decl->reg_bit_size()};
  } else if (const nir_deref_instr* deref = info.num_srcs ? instr.deref() : nullptr;
             deref && deref->type->is_numeric_or_bool() && info.has_dest && !info.dest_components) {
    // A Boolean is loaded through a deref as a 1-bit value, whatever size its type reports.
    shape = {deref->type->vector_elements, deref->type->is_boolean() ? 1 : deref->type->bit_size()};
  }
  // Walking backwards lets the first source of open width win, because its shape is assigned last.
  for (unsigned i = info.num_srcs; i-- > 0;)
    if (info.src_components[i] == 0) shape = {instr.src[i].ssa->num_components, instr.src[i].ssa->bit_size};

  if (args.components) shape.components = args.components;
  // A size from the caller comes first, then that of the source named by the table, then the
  // smallest size the table permits. With 32 and 64 permitted the mask is 96, whose lowest set bit
  // is bit 5, giving 1 << 5 = 32. The last two replace a size found above.
  if (args.bit_size)
    shape.bit_size = args.bit_size;
  else if (info.bit_size_src >= 0)
    shape.bit_size = instr.src[info.bit_size_src].ssa->bit_size;
  else if (info.dest_bit_sizes)
    shape.bit_size = 1u << std::countr_zero(info.dest_bit_sizes);
  return shape;
}

// Runs after the caller's indices are stored, because zero is what marks an index as not given. A
// caller therefore cannot ask for a real zero in the indices handled here.
void apply_default_indices(nir_intrinsic_instr& instr, value_shape shape) {
  // A type that already has a size is kept. An unsized int for a 16-bit value becomes int16, and
  // no type at all becomes a float of the value's size.
  auto with_size = [&](nir_alu_type type) {
    return nir_alu_type_size(type) ? type : nir_alu_type_with_size(type ? type : nir_type_float, shape.bit_size);
  };
  if (instr.has_write_mask()) {
    const unsigned all = nir_all_components(shape.components);
    // A given mask is cut to the components that exist, so the ~0u that store() passes by default
    // becomes 0x7 for a three-component value.
    instr.set_write_mask(instr.write_mask() ? instr.write_mask() & all : all);
  }
  // Alignment is in bytes: 8 for a 64-bit component. A 1-bit Boolean would give 1 / 8 = 0, so it
  // counts as four bytes.
  if (instr.has_align_mul() && !instr.align_mul()) instr.set_align_mul(shape.bit_size == 1 ? 4 : shape.bit_size / 8);
  if (instr.has_src_type()) instr.set_src_type(with_size(instr.src_type()));
  if (instr.has_dest_type()) instr.set_dest_type(with_size(instr.dest_type()));
  if (instr.has_io_semantics() && !instr.io_semantics().num_slots) {
    nir_io_semantics semantics = instr.io_semantics();
    semantics.num_slots = 1;
    instr.set_io_semantics(semantics);
  }
  if (instr.intrinsic == nir_intrinsic_load_ubo && !instr.range()) instr.set_range(~0u);
}

// Linking in an if or a loop changes the block structure, so no metadata computed earlier for the
// function is kept. `b.impl` must be set.
void insert_control_flow(nir_builder& b, nir_cf_node* node) {
  nir_cf_node_insert(b.cursor, node);
  nir_metadata_preserve(b.impl, nir_metadata_none);
}

// With a null node, the parent of the cursor's block is taken to be a T. The cursor must then
// stand directly in one of the node's lists, not in something nested deeper.
template <typename T>
T* given_or_enclosing(const nir_builder& b, T* node) {
  return node ? node : &b.cursor.current_block()->parent->to<T>();
}

}  // namespace

nir_builder nir_builder_init_simple_shader(gl_shader_stage stage, const nir_shader_compiler_options* options,
                                           const char* name_format, ...) {
  tree_ptr<nir_shader> shader(nir_shader_create(nullptr, stage, options));  // freed if a later allocation fails
  if (name_format) {
    va_list args;
    va_start(args, name_format);
    const scope_exit end([&] { va_end(args); });
    // The name is allocated under the shader, so it is freed together with it.
    shader->info.name = tree_vasprintf(shader.get(), name_format, args);
  }
  shader->info.internal = true;
  shader->info.workgroup_size = {1, 1, 1};
  nir_function* main = nir_function_create(shader.get(), "main");
  main->is_entrypoint = true;
  const nir_builder builder(nir_function_impl_create(main));
  // Ownership is given up only after the last allocation here. The builder holds plain pointers,
  // so from now on the caller must free the shader.
  shader.release();
  return builder;
}

// Moving the cursor behind the new instruction is what makes successive calls come out in program
// order. A builder without a function uses the insertion that is not told which one it is.
void nir_builder_instr_insert(nir_builder& b, nir_instr* instr) {
  if (b.impl)
    nir_instr_insert(b.cursor, instr, b.impl);
  else
    nir_instr_insert(b.cursor, instr);
  b.cursor = nir_after_instr(instr);
}

// If the cursor stands at the start, it has to move past the new instruction; otherwise code built
// next would land ahead of the definition it is about to use. Elsewhere the cursor is left alone.
void nir_builder_instr_insert_at_impl_start(nir_builder& b, nir_instr* instr) {
  const nir_cursor start = nir_before_impl(b.impl);
  if (nir_cursors_equal(b.cursor, start))
    nir_builder_instr_insert(b, instr);
  else
    nir_instr_insert(start, instr, b.impl);
}

// Each value is passed on as raw bits and cut to `bit_size`, so the same path serves integers,
// floats and Booleans: 1.0 at 32 bits arrives as 0x3F800000 and is stored unchanged.
nir_def* nir_builder::imm(nir_list_arg<nir_const_value> values, unsigned bit_size) {
  nir_load_const_instr* constant = nir_load_const_instr_create(shader, values.size(), bit_size);
  for (size_t i = 0; i < values.size(); i++)
    constant->value[i] = nir_const_value_for_int(values[i].as_uint64, bit_size);
  nir_builder_instr_insert(*this, constant);
  return &constant->def;
}

nir_def* nir_builder::imm_int(int64_t value, unsigned bit_size) {
  return imm({nir_const_value_for_int(value, bit_size)}, bit_size);
}

nir_def* nir_builder::imm_float(double value, unsigned bit_size) {
  return imm({nir_const_value_for_float(value, bit_size)}, bit_size);
}

nir_def* nir_builder::imm_bool(bool value, unsigned bit_size) {
  return imm({nir_const_value_for_bool(value, bit_size)}, bit_size);
}

// The values are converted in a fixed array, so there can be at most NIR_MAX_COMPONENTS of them.
// The same limit holds for imm_fvec and imm_zero.
nir_def* nir_builder::imm_ivec(nir_list_arg<int64_t> values, unsigned bit_size) {
  components_of<nir_const_value> converted;
  for (size_t i = 0; i < values.size(); i++) converted[i] = nir_const_value_for_int(values[i], bit_size);
  return imm({converted.data(), values.size()}, bit_size);
}

nir_def* nir_builder::imm_fvec(nir_list_arg<double> values, unsigned bit_size) {
  components_of<nir_const_value> converted;
  for (size_t i = 0; i < values.size(); i++) converted[i] = nir_const_value_for_float(values[i], bit_size);
  return imm({converted.data(), values.size()}, bit_size);
}

nir_def* nir_builder::imm_zero(unsigned num_components, unsigned bit_size) {
  const components_of<nir_const_value> zeros = {};
  return imm({zeros.data(), num_components}, bit_size);
}

nir_def* nir_builder::undef(unsigned num_components, unsigned bit_size) {
  nir_undef_instr* instr = nir_undef_instr_create(shader, num_components, bit_size);
  nir_builder_instr_insert_at_impl_start(*this, instr);
  return &instr->def;
}

// Expects the sources to be set, and their swizzles too where they are not the default. The flags
// and the insertion are left to insert_alu.
nir_def* nir_builder_alu_finish_and_insert(nir_builder& b, nir_alu_instr* alu) {
  const nir_op_info& info = alu->info();
  unsigned num_components = info.output_size;
  unsigned bit_size = nir_alu_type_size(info.output_type);
  for (unsigned i = 0; i < info.num_inputs; i++) {
    nir_alu_src& src = alu->src[i];
    const uint8_t width = src.ssa->num_components;
    // For a per-component opcode the widest source of open width sets the result's width. Sources
    // whose width the opcode fixes do not count.
    if (!info.output_size && !info.input_sizes[i]) num_components = std::max<unsigned>(num_components, width);
    // The first source of open size decides. Later ones are not compared with it, so they must
    // agree.
    if (!bit_size && !nir_alu_type_size(info.input_types[i])) bit_size = src.ssa->bit_size;
    // Channels past the end of a source read its last component. A scalar added to a vec4 is thus
    // read as x, x, x, x, and a vec2 as x, y, y, y.
    std::fill(src.swizzle.begin() + width, src.swizzle.end(), width - 1);
  }
  // An opcode that leaves its shape open but has no source to take it from gives one 32-bit
  // component.
  return insert_alu(b, alu, std::max(num_components, 1u), bit_size ? bit_size : 32);
}

nir_def* nir_builder::alu(nir_op op, nir_list_arg<nir_operand> srcs) {
  nir_alu_instr* instr = nir_alu_instr_create(shader, op);
  const nir_op_info& info = instr->info();
  assert(srcs.size() == info.num_inputs);

  // The open size is looked up before any number is materialized, so a number can come ahead of
  // the value that sizes it: in iadd(1, x) with a 16-bit `x`, the 1 is built with 16 bits.
  unsigned open_size = 0;
  for (size_t i = 0; i < srcs.size() && !open_size; i++)
    if (srcs[i].is == nir_operand::form::value && !nir_alu_type_size(info.input_types[i]))
      open_size = srcs[i].def->bit_size;

  for (size_t i = 0; i < srcs.size(); i++) {
    const nir_alu_type type = info.input_types[i];
    unsigned bit_size = nir_alu_type_size(type) ? nir_alu_type_size(type) : open_size;
    if (!bit_size) bit_size = srcs[i].is == nir_operand::form::boolean ? 1 : 32;
    // Constants are inserted here, one by one, while the instruction itself waits until the end,
    // so they all precede it.
    instr->src[i].ssa = materialize(*this, srcs[i], bit_size, nir_alu_type_base(type) == nir_type_float);
  }
  return nir_builder_alu_finish_and_insert(*this, instr);
}

// The loop runs over the opcode's inputs, not over the list, so `srcs` must hold at least that
// many values.
nir_def* nir_build_alu_src_arr(nir_builder& b, nir_op op, nir_list_arg<nir_def*> srcs) {
  nir_alu_instr* alu = nir_alu_instr_create(b.shader, op);
  for (size_t i = 0; i < alu->src.size(); i++) alu->src[i].ssa = srcs[i];
  return nir_builder_alu_finish_and_insert(b, alu);
}

// Components of different vectors are picked through the swizzles, so no separate moves are needed
// to extract them. The list must not be empty, and the first scalar's bit size stands for all of
// them.
nir_def* nir_build_vec(nir_builder& b, nir_list_arg<nir_scalar> scalars) {
  nir_alu_instr* alu = nir_alu_instr_create(b.shader, nir_op_vec_for_count(scalars.size()));
  for (size_t i = 0; i < scalars.size(); i++) {
    alu->src[i].ssa = scalars[i].def;
    alu->src[i].swizzle[0] = scalars[i].comp;
  }
  return insert_alu(b, alu, scalars.size(), scalars[0].def->bit_size);
}

nir_def* nir_builder::vec(nir_list_arg<nir_def*> scalars) {
  // A single value needs no vector opcode: a scalar comes back as it is, and a wider value is
  // reduced to its first component.
  if (scalars.size() == 1) return channel(scalars[0], 0);
  return nir_build_alu_src_arr(*this, nir_op_vec_for_count(scalars.size()), scalars);
}

// Only the full identity returns the value itself. Taking {0, 1} from a vec4 still needs a mov,
// because the result is narrower. The list may also be longer than the value, which is how
// replicate widens a scalar.
nir_def* nir_builder::swizzle(nir_def* value, nir_list_arg<unsigned> components) {
  if (components.size() == value->num_components &&
      std::equal(components.begin(), components.end(), NIR_IDENTITY_SWIZZLE.begin()))
    return value;
  nir_alu_instr* instr = nir_alu_instr_create(shader, nir_op_mov);
  instr->src[0].ssa = value;
  std::copy(components.begin(), components.end(), instr->src[0].swizzle.begin());
  return insert_alu(*this, instr, components.size(), value->bit_size);
}

nir_def* nir_builder_alu_src_as_def(nir_builder& b, const nir_alu_instr* alu, unsigned index) {
  components_of<unsigned> components;
  // The whole swizzle is copied to widen its entries to unsigned, but only as many as the opcode
  // reads from this source are passed on.
  std::copy(alu->src[index].swizzle.begin(), alu->src[index].swizzle.end(), components.begin());
  return b.swizzle(alu->src[index].ssa, {components.data(), nir_alu_instr_src_num_components(alu, index)});
}

// The chosen components are packed together: mask 0xA on a vec4 gives a two-component value made
// of components 1 and 3.
nir_def* nir_builder::channels(nir_def* value, nir_component_mask mask) {
  components_of<unsigned> components;
  size_t count = 0;
  for (unsigned component : set_bits(mask)) components[count++] = component;
  return swizzle(value, {components.data(), count});
}

nir_def* nir_builder::pad(nir_def* value, unsigned count, nir_def* filler) {
  assert(value->num_components <= count);
  if (value->num_components == count) return value;
  components_of<nir_scalar> scalars;
  // The added components share one filler, so a vec2 padded to four reads x, y, f, f. The undef is
  // created only past the early return, when it is really needed.
  scalars.fill({filler ? filler : undef(1, value->bit_size)});
  for (unsigned i = 0; i < value->num_components; i++) scalars[i] = {value, i};
  return nir_build_vec(*this, {scalars.data(), count});
}

// The zeroed list names component 0 `count` times; with a count of 1 a scalar is returned as it
// is.
nir_def* nir_builder::replicate(nir_def* scalar, unsigned count) {
  const components_of<unsigned> first = {};
  return swizzle(scalar, {first.data(), count});
}

nir_def* nir_builder::replace_component(nir_def* vector, unsigned component, nir_def* scalar) {
  components_of<nir_scalar> scalars;
  for (unsigned i = 0; i < vector->num_components; i++)
    scalars[i] = i == component ? nir_scalar{scalar} : nir_scalar{vector, i};
  return nir_build_vec(*this, {scalars.data(), vector->num_components});
}

// A constant index is read as unsigned, so a negative one counts as out of range and gives an
// undef. Any other index has the vector split into channels, which are chosen from by comparisons.
nir_def* nir_builder::vector_extract(nir_def* vector, nir_def* index) {
  if (index->is_const())
    return index->const_uint() < vector->num_components ? channel(vector, index->const_uint())
                                                        : undef(1, vector->bit_size);
  components_of<nir_def*> components;
  for (unsigned i = 0; i < vector->num_components; i++) components[i] = channel(vector, i);
  return nir_build_indexed_select(*this, components, index, 0, vector->num_components);
}

// The range must not be empty, since the recursion stops at one value. For index 2 in [0, 4): 2 <
// 2 fails, leaving [2, 4); then 2 < 3 holds, leaving values[2]. Both halves are built, so n values
// cost n - 1 selects, though each result passes through only about log2(n) of them.
nir_def* nir_build_indexed_select(nir_builder& b, std::span<nir_def* const> values, nir_def* index, size_t start,
                                  size_t end) {
  if (end == start + 1) return values[start];
  const size_t middle = start + (end - start) / 2;
  return b.bcsel(b.ilt(index, middle), nir_build_indexed_select(b, values, index, start, middle),
                 nir_build_indexed_select(b, values, index, middle, end));
}

nir_def* nir_builder::vector_insert(nir_def* vector, nir_def* scalar, nir_def* index) {
  if (index->is_const())
    return index->const_uint() < vector->num_components ? replace_component(vector, index->const_uint(), scalar)
                                                        : vector;
  // The scalar index is compared with 0, 1, 2 and so on, all at once. Index 2 in a vec4 gives
  // false, false, true, false, and the select takes the scalar only there. An index past the end
  // matches nothing and leaves the vector as it was.
  components_of<int64_t> positions;
  std::copy(NIR_IDENTITY_SWIZZLE.begin(), NIR_IDENTITY_SWIZZLE.end(), positions.begin());
  return bcsel(ieq(index, imm_ivec({positions.data(), vector->num_components}, index->bit_size)), scalar, vector);
}

// Testing the cut constant matters for narrow values: adding 256 to an 8-bit value changes
// nothing, so `x` is returned. A negative number passed as `k` wraps and so subtracts.
nir_def* nir_builder::iadd_imm(nir_def* x, uint64_t k) { return k & bit_mask64(x->bit_size) ? iadd(x, k) : x; }

nir_def* nir_builder::imul_imm(nir_def* x, uint64_t k) { return multiply_by(*this, nir_op_imul, x, k, true); }

// Unlike imul_imm, this also heeds the option that keeps multiplications from becoming shifts.
nir_def* nir_builder::amul_imm(nir_def* x, uint64_t k) {
  return multiply_by(*this, nir_op_amul, x, k, !options().avoid_mul_to_shift);
}

// Dividing by 16 becomes a shift right by 4, and dividing by 1 a shift by 0, for which ushr_imm
// returns `x`.
nir_def* nir_builder::udiv_imm(nir_def* x, uint64_t k) {
  k &= bit_mask64(x->bit_size);
  return is_power_of_two(k) ? ushr_imm(x, log2_floor(k)) : udiv(x, k);
}

// The remainder by 16 is the low four bits, x & 15. For 1 the mask is 0, which iand_imm turns into
// a zero constant.
nir_def* nir_builder::umod_imm(nir_def* x, uint64_t k) {
  k &= bit_mask64(x->bit_size);
  return is_power_of_two(k) ? iand_imm(x, k - 1) : umod(x, k);
}

nir_def* nir_builder::iand_imm(nir_def* x, uint64_t k) {
  const uint64_t all = bit_mask64(x->bit_size);
  if (!(k & all)) return imm_zero(x->num_components, x->bit_size);
  return (k & all) == all ? x : iand(x, k);
}

// The opcode for one component is passed separately because it has no width in its name: a
// one-component dot product is a plain multiplication, and the reductions become plain
// comparisons.
#define NIR_BY_WIDTH(name, scalar_op)                                                                         \
  nir_def* nir_builder::name(nir_def* x, nir_def* y) {                                                        \
    return build_by_width(*this,                                                                              \
                          {scalar_op, nir_op_##name##2, nir_op_##name##3, nir_op_##name##4, nir_op_##name##5, \
                           nir_op_##name##8, nir_op_##name##16},                                              \
                          x, y);                                                                              \
  }
NIR_BY_WIDTH(fdot, nir_op_fmul)
NIR_BY_WIDTH(ball_iequal, nir_op_ieq)
NIR_BY_WIDTH(bany_inequal, nir_op_ine)
NIR_BY_WIDTH(ball_fequal, nir_op_feq)
NIR_BY_WIDTH(bany_fnequal, nir_op_fneu)
#undef NIR_BY_WIDTH

nir_def* nir_builder::convert(nir_def* x, nir_alu_type from, nir_alu_type to, unsigned bit_size) {
  return nir_type_convert(*this, x, from, nir_alu_type_with_size(to, bit_size));
}

nir_def* nir_type_convert(nir_builder& b, nir_def* value, nir_alu_type src_type, nir_alu_type dest_type,
                          nir_rounding_mode rounding) {
  const nir_alu_type from = nir_alu_type_base(src_type);
  if (nir_alu_type_base(dest_type) == nir_type_bool && from != nir_type_bool) {
    static constexpr nir_op not_equal[2][4] = {{nir_op_ine, nir_op_ine8, nir_op_ine16, nir_op_ine32},
                                               {nir_op_fneu, nir_op_fneu8, nir_op_fneu16, nir_op_fneu32}};
    // Sizes 1, 8, 16 and 32 give 0, 1, 2 and 4, the last capped to 3, to match the columns of the
    // table. An unsized Boolean also falls in column 0. For floats the comparison makes -0.0 false
    // and NaN true.
    const unsigned size_class = std::min(nir_alu_type_size(dest_type) / 8, 3u);
    return b.alu(not_equal[from == nir_type_float][size_class],
                 {value, b.imm_zero(value->num_components, value->bit_size)});
  }
  // The source type's own size is replaced by the value's, so callers may pass an unsized type.
  // Where the conversion would be a mere move, nothing is emitted.
  const nir_op op = nir_conversion_opcode_for_types(nir_alu_type_with_size(from, value->bit_size), dest_type, rounding);
  return op == nir_op_mov ? value : b.alu(op, {value});
}

nir_def* nir_compare_func(nir_builder& b, compare_func func, nir_def* x, nir_def* y) {
  switch (func) {
    case COMPARE_FUNC_LESS: return b.flt(x, y);
    case COMPARE_FUNC_EQUAL: return b.feq(x, y);
    // Operands are swapped rather than the opposite test negated: with a NaN, y < x is false and
    // its negation would wrongly be true.
    case COMPARE_FUNC_LEQUAL: return b.fge(y, x);
    case COMPARE_FUNC_GREATER: return b.flt(y, x);
    case COMPARE_FUNC_NOTEQUAL: return b.fneu(x, y);
    case COMPARE_FUNC_GEQUAL: return b.fge(x, y);
    // The two functions that ignore their operands give a scalar 1-bit constant, even when `x` and
    // `y` are vectors.
    default: return b.imm_bool(func == COMPARE_FUNC_ALWAYS);
  }
}

// The head of a chain has no parent, so its modes and type come from the variable and its size
// from the shader. The steps built on it take their size from here.
nir_deref_instr* nir_builder::deref_var(nir_variable* var) {
  nir_deref_instr* deref = nir_deref_instr_create(shader, nir_deref_type_var);
  deref->var = var;
  deref->modes = var->data.mode;
  deref->type = var->type;
  insert_with_value(*this, deref, 1, pointer_size(shader));
  return deref;
}

nir_deref_instr* nir_builder::deref_array(nir_deref_instr* parent, nir_operand index) {
  return build_indexed_step(*this, nir_deref_type_array, parent, glsl_type_element(parent->type), index);
}

// The type stays that of the parent, because the index steps over whole objects of that type
// instead of going into one.
nir_deref_instr* nir_builder::deref_ptr_as_array(nir_deref_instr* parent, nir_operand index) {
  return build_indexed_step(*this, nir_deref_type_ptr_as_array, parent, parent->type, index);
}

nir_deref_instr* nir_builder::deref_array_wildcard(nir_deref_instr* parent) {
  return inserted(*this, create_step(*this, nir_deref_type_array_wildcard, &parent->def, parent->modes,
                                     glsl_type_element(parent->type)));
}

nir_deref_instr* nir_builder::deref_struct(nir_deref_instr* parent, unsigned field_index) {
  nir_deref_instr* deref = create_step(*this, nir_deref_type_struct, &parent->def, parent->modes,
                                       glsl_struct_field_type_at(parent->type, field_index));
  deref->field_index = field_index;
  return inserted(*this, deref);
}

// Modes and type come from the caller, since a bare pointer value carries neither.
nir_deref_instr* nir_builder::deref_cast(nir_def* pointer, nir_variable_mode modes, const glsl_type* type,
                                         unsigned ptr_stride) {
  nir_deref_instr* deref = create_step(*this, nir_deref_type_cast, pointer, modes, type);
  deref->ptr_stride = ptr_stride;
  return inserted(*this, deref);
}

// Used to rebuild a chain on another base, one step at a time. An index is reused and not rebuilt,
// so the leader's index value must be available at the cursor.
nir_deref_instr* nir_builder::deref_follower(nir_deref_instr* parent, nir_deref_instr* leader) {
  assert(leader->deref_type != nir_deref_type_var);
  if (leader->parent.ssa == &parent->def) return leader;
  nir_deref_instr* step;
  switch (leader->deref_type) {
    case nir_deref_type_array: step = deref_array(parent, leader->array_index.ssa); break;
    case nir_deref_type_ptr_as_array: step = deref_ptr_as_array(parent, leader->array_index.ssa); break;
    case nir_deref_type_array_wildcard: step = deref_array_wildcard(parent); break;
    case nir_deref_type_struct: step = deref_struct(parent, leader->field_index); break;
    default: step = deref_cast(&parent->def, leader->modes, leader->type, leader->ptr_stride); break;
  }
  // The step functions do not take these properties, so they are copied afterwards; without this
  // the new step would lose what was known about bounds and alignment.
  step->in_bounds = leader->in_bounds;
  step->align_mul = leader->align_mul;
  step->align_offset = leader->align_offset;
  return step;
}

nir_def* nir_builder::load(nir_deref_instr* deref, gl_access_qualifier access) {
  // choose_shape reads the size only from numeric and Boolean types, so that of a handle has to be
  // passed. A zero leaves the choice to it.
  return load_deref(deref, {.bit_size = deref->type->is_handle() ? deref->type->bit_size() : 0, .access = access});
}

nir_intrinsic_instr* nir_builder::store(nir_deref_instr* deref, nir_def* value, unsigned write_mask,
                                        gl_access_qualifier access) {
  return store_deref(deref, value, {.access = access, .write_mask = write_mask});
}

nir_intrinsic_instr* nir_builder::intrinsic(nir_intrinsic_op op, nir_list_arg<nir_operand> srcs,
                                            const nir_intrinsic_args& args) {
  nir_intrinsic_instr* instr = nir_intrinsic_instr_create(shader, op);
  const nir_intrinsic_info& info = instr->info();
  assert(srcs.size() == info.num_srcs);

  // num_components is set only if the result or some source leaves its width open in the table.
  bool has_open_size = info.has_dest && !info.dest_components;
  for (size_t i = 0; i < srcs.size(); i++) {
    instr->src[i].ssa = materialize(*this, srcs[i], srcs[i].is == nir_operand::form::boolean ? 1 : 32);
    has_open_size |= info.src_components[i] == 0;
  }

  // All indices in `args` are encoded in the order of the index list, and the loop below picks
  // those that this intrinsic has. One given for an intrinsic without it is dropped silently.
  const uint32_t indices[nir_num_index_kinds] = {
#define NIR_INDEX(name, type) nir_index_encode(args.name),
#include "compiler/nir/core/index_list.inc"
  };
  for (unsigned slot = 0; slot < info.num_indices; slot++) instr->const_index[slot] = indices[info.indices[slot]];

  // The shape depends on the sources and the defaults depend on both the shape and the stored
  // indices, so this order must be kept.
  const value_shape shape = choose_shape(*instr, args);
  if (has_open_size) instr->num_components = shape.components;
  apply_default_indices(*instr, shape);
  if (info.has_dest)
    nir_def_init(instr, &instr->def, info.dest_components ? info.dest_components : shape.components, shape.bit_size);
  nir_builder_instr_insert(*this, instr);
  return instr;
}

nir_def* nir_build_load_system_value(nir_builder& b, nir_intrinsic_op op, unsigned index, unsigned num_components,
                                     unsigned bit_size) {
  nir_intrinsic_instr* load = b.intrinsic(op, {}, {.components = num_components, .bit_size = bit_size});
  // The index is written straight to the first slot after insertion, replacing any default put
  // there, so the intrinsic's first index must be the one meant.
  load->const_index[0] = index;
  return &load->def;
}

// The result is a 32-bit scalar that stands for the register; the real shape lies in the indices,
// where choose_shape finds it for loads. It is built by hand because intrinsic() would insert at
// the cursor, and the declaration has to precede uses anywhere in the body.
nir_def* nir_builder::declare_register(unsigned num_components, unsigned bit_size, unsigned num_array_elems) {
  nir_intrinsic_instr* decl = nir_intrinsic_instr_create(shader, nir_intrinsic_decl_reg);
  decl->set_reg_num_components(num_components);
  decl->set_reg_bit_size(bit_size);
  decl->set_num_array_elems(num_array_elems);
  decl->set_divergent(true);
  nir_def_init(decl, &decl->def, 1, 32);
  nir_builder_instr_insert_at_impl_start(*this, decl);
  return &decl->def;
}

// A demoted invocation goes on as a helper, while a terminated one stops, so code built after this
// may still run in the first case.
nir_intrinsic_instr* nir_builder::discard() { return options().discard_as_demote ? demote() : terminate(); }

nir_intrinsic_instr* nir_builder::discard_if(nir_def* condition) {
  return options().discard_as_demote ? demote_if(condition) : terminate_if(condition);
}

// When scalarizing, each component gets its own intrinsic and vec joins the results. For a scalar
// both channel and vec return their argument, so just the one intrinsic is emitted.
nir_def* nir_builder::derivative(nir_intrinsic_op op, nir_def* value) {
  if (!options().scalarize_derivatives) return &intrinsic(op, {value})->def;
  components_of<nir_def*> parts;
  for (unsigned i = 0; i < value->num_components; i++) parts[i] = &intrinsic(op, {channel(value, i)})->def;
  return vec({parts.data(), value->num_components});
}

nir_def* nir_builder::tex(const nir_tex_params& params, nir_list_arg<nir_tex_operand> srcs) {
  // The instruction is created with a fixed number of sources, so those that are null must be left
  // out of the count.
  nir_tex_instr* instr = nir_tex_instr_create(
      shader, std::count_if(srcs.begin(), srcs.end(), [](const nir_tex_operand& src) { return src.value; }));
  instr->params() = params;
  if (!instr->dest_type) instr->dest_type = nir_type_float32;
  // `slot` moves on only for sources that are kept, so they stay packed even when one in the
  // middle is null.
  auto slot = instr->src.begin();
  for (const auto& [type, value] : srcs) {
    if (!value) continue;
    if (type == nir_tex_src_coord && !instr->coord_components) instr->coord_components = value->num_components;
    slot->src_type = type;
    (slot++)->ssa = value;
  }
  // Computed last, because the result's size depends on the parameters set above. A sparse lookup
  // returns one component more, for the residency code.
  return insert_with_value(*this, instr, nir_tex_instr_result_size(instr) + params.is_sparse,
                           nir_alu_type_size(instr->dest_type));
}

nir_call_instr* nir_builder::call(nir_function* callee, nir_list_arg<nir_def*> params) {
  nir_call_instr* instr = nir_call_instr_create(shader, callee);
  assert(params.size() == instr->params.size());
  for (size_t i = 0; i < params.size(); i++) instr->params[i].ssa = params[i];
  nir_builder_instr_insert(*this, instr);
  return instr;
}

// The characters are copied into the instruction, so `text` need not outlive the call.
nir_def* nir_build_string(nir_builder& b, std::string_view text) {
  nir_debug_info_instr* instr = nir_debug_info_instr_create(b.shader, nir_debug_info_string, text.size());
  std::copy(text.begin(), text.end(), instr->string.begin());
  return insert_with_value(b, instr, 1, pointer_size(b.shader));
}

// A jump ends its block, so the cursor must be moved elsewhere before more code is built. if_then
// does this by popping the if.
nir_jump_instr* nir_builder::jump(nir_jump_type type, nir_loop* loop) {
  nir_jump_instr* instr = nir_jump_instr_create(shader, type);
  nir_instr_insert(cursor, instr, impl ? impl : nir_cf_node_get_function_impl(cursor.current_block()), loop);
  cursor = nir_after_instr(instr);
  return instr;
}

// The break is alone in the then branch, and the cursor ends up behind the if, so what is built
// next runs only when the condition is false.
void nir_builder::break_if(nir_def* condition, nir_loop* loop) {
  if_then(condition, [&] { jump(nir_jump_break, loop); });
}

// The node has to be linked in before the cursor can enter its then list. Code that computes the
// condition must already have been built.
nir_if* nir_push_if(nir_builder& b, nir_def* condition) {
  nir_if* node = nir_if_create(b.shader);
  node->condition.ssa = condition;
  insert_control_flow(b, node);
  b.cursor = nir_before_cf_list(node->then_list);
  return node;
}

nir_if* nir_push_else(nir_builder& b, nir_if* node) {
  node = given_or_enclosing(b, node);
  b.cursor = nir_before_cf_list(node->else_list);
  return node;
}

void nir_pop_if(nir_builder& b, nir_if* node) { b.cursor = nir_after_cf_node(given_or_enclosing(b, node)); }

nir_def* nir_build_if_phi(nir_builder& b, nir_def* then_value, nir_def* else_value) {
  // The block just before the cursor's must be the if, which holds right after nir_pop_if.
  const nir_if& node = b.cursor.current_block()->prev()->to<nir_if>();
  nir_phi_instr* phi = nir_phi_instr_create(b.shader);
  // The sources are tied to the last block of each branch, since nested control flow may have
  // split a branch into several. Its first block would then not be a predecessor of the phi.
  nir_phi_instr_add_src(phi, node.last_then_block(), then_value);
  nir_phi_instr_add_src(phi, node.last_else_block(), else_value);
  // The shape is taken from the then value, so the else value must have the same one.
  nir_def_init(phi, &phi->def, then_value->num_components, then_value->bit_size);

  // Phis lead their block even when code has been built since the if.
  const nir_cursor place = nir_after_phis(node.block_after());
  // At the head of the block or next to a phi, the cursor is a fit place and moves past the new
  // phi. Otherwise it stands behind other code, so the phi goes in above and the cursor stays
  // where it is.
  if (nir_cursors_equal(b.cursor, place) || b.cursor.option == nir_cursor::before_block ||
      (b.cursor.instr && b.cursor.instr->is<nir_phi_instr>()))
    nir_builder_instr_insert(b, phi);
  else
    nir_instr_insert(place, phi, b.impl);
  return &phi->def;
}

// A loop repeats until a jump leaves it, so the body needs a break or a return on some path.
nir_loop* nir_push_loop(nir_builder& b) {
  nir_loop* loop = nir_loop_create(b.shader);
  insert_control_flow(b, loop);
  b.cursor = nir_before_cf_list(loop->body);
  return loop;
}

// The code built next runs between iterations, after the end of the body or a continue.
// nir_pop_loop must still follow.
nir_loop* nir_push_continue(nir_builder& b, nir_loop* loop) {
  // The cursor may stand in a branch within the loop's body.
  if (!loop) loop = b.cursor.current_block()->enclosing_loop();
  nir_loop_add_continue_block(loop);
  b.cursor = nir_before_cf_list(loop->continue_list);
  return loop;
}

// With a null loop, the cursor must be directly in the body or the continue list; inside a branch,
// the parent would be the if.
void nir_pop_loop(nir_builder& b, nir_loop* loop) { b.cursor = nir_after_cf_node(given_or_enclosing(b, loop)); }

}  // namespace brelind
