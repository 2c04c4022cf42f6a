/*
 * Gives each access to a uniform or storage block an address made of a block index and a byte
 * offset. The deref at the start of a block is replaced by a cast from such a pointer, whose index
 * comes from the stage's list of linked blocks. Derefs further inside keep their chain and now
 * hang off the cast, and nir_lower_explicit_io() finally turns the chains into offsets. Booleans
 * are widened on the way, and each variable's driver_location records where its block stands in
 * the list.
 */
#include "compiler/glsl/link/lower/buffer_derefs.h"

#include <string>

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/memory/address_format.h"
#include "compiler/nir/lower/memory/explicit_io.h"
#include "compiler/program/shader_program.h"

namespace brelind {
namespace {

constexpr nir_variable_mode block_modes = nir_var_mem_ubo | nir_var_mem_ssbo;
// The offset of a block's start is aligned beyond anything that an access can need.
constexpr unsigned block_start_alignment = 1u << 30;

// The constructor reads the linked shader of the stage without a test, so the caller must check
// that there is one. The spans borrow the block lists of the linked program and hold no copies.
class buffer_deref_lowering {
 public:
  buffer_deref_lowering(nir_shader* shader, const shader_program& program) : program_(program) {
    const linked_shader& linked = *program.linked_shaders[shader->info.stage];
    uniform_blocks_ = linked.program->linked.uniform_blocks;
    storage_blocks_ = linked.program->linked.storage_blocks;
  }

  bool lower(nir_function_impl& impl);

 private:
  std::span<buffer_block* const> blocks_of(const nir_variable& var) const {
    return var.data.mode == nir_var_mem_ubo ? uniform_blocks_ : storage_blocks_;
  }
  // The position of the block in the stage's list; SPIR-V programs name blocks by binding.
  std::optional<unsigned> find_block(const nir_variable& var, std::string_view name, unsigned binding_offset) const;
  nir_deref_instr* lower_head(nir_builder& b, nir_deref_instr& deref);
  nir_def* block_head_pointer(nir_builder& b, nir_deref_instr& deref);
  void lower_boolean(nir_builder& b, nir_intrinsic_instr& instr);

  const shader_program& program_;
  std::span<buffer_block* const> uniform_blocks_, storage_blocks_;
};

std::optional<unsigned> buffer_deref_lowering::find_block(const nir_variable& var, std::string_view name,
                                                          unsigned binding_offset) const {
  const std::span<buffer_block* const> blocks = blocks_of(var);
  for (unsigned i = 0; i < blocks.size(); i++) {
    // GLSL blocks match by full name, with the subscripts of a block array element, such as
    // "B[1][2]". For SPIR-V the element's flat position is added to the variable's binding
    // instead.
    const bool found =
        program_.data->spirv ? blocks[i]->binding == var.data.binding + binding_offset : blocks[i]->name.string == name;
    if (found) return i;
  }
  return std::nullopt;
}

// vec2(block index, 0) for a deref of a whole block or of an element of a block array.
nir_def* buffer_deref_lowering::block_head_pointer(nir_builder& b, nir_deref_instr& head) {
  std::string suffix;
  unsigned elements = 1, constant_offset = 0;
  nir_def* dynamic = nullptr;
  nir_deref_instr* step = &head;
  // Goes from the last subscript to the first, so each new one is put in front of the suffix. For
  // [1][2] in an array [2][3], 2 adds 2 * 1 and 1 adds 1 * 3: the suffix is "[1][2]" and
  // constant_offset is 5.
  for (; step->deref_type == nir_deref_type_array; step = step->parent_deref()) {
    const unsigned length = glsl_type_length_of(step->parent_deref()->type);
    nir_def* index = step->array_index.ssa;
    if (index->is_const()) {
      const unsigned k = unsigned(index->const_uint());
      suffix = "[" + std::to_string(k) + "]" + suffix;
      constant_offset += k * elements;
    } else {
      // The clamp keeps an index that is too large within its own array, so that it cannot reach a
      // block listed after it. The name lookup uses element 0 for this dimension, and the scaled
      // index is added to the position found.
      nir_def* clamped = b.umin(index, b.imm_int(length - 1, index->bit_size));
      nir_def* scaled = b.amul_imm(clamped, elements);
      dynamic = dynamic ? b.iadd(dynamic, scaled) : scaled;
      suffix = "[0]" + suffix;
    }
    elements *= length;
  }
  nir_variable* var = step->var;
  const std::optional<unsigned> found =
      find_block(*var, std::string(var->interface_type->name) + suffix, constant_offset);
  assert(found && "the linker lists every block that a stage uses");
  const unsigned position = found.value_or(0);
  // Taking the constant part away gives the position of the array's first element: an element with
  // offset 5 found at position 9 gives 4. This relies on the elements standing next to each other
  // in the list, as does adding the dynamic index below.
  var->data.driver_location = position - constant_offset;
  nir_def* index = dynamic ? b.iadd_imm(dynamic, position) : b.imm_int(position);
  return b.vec({index, b.imm_int(0, index->bit_size)});
}

// Returns the cast to use in place of `deref`, or null if `deref` is not the start of a block. An
// array of blocks gives null as well; its pointer is made at the deref that selects a single
// block.
nir_deref_instr* buffer_deref_lowering::lower_head(nir_builder& b, nir_deref_instr& deref) {
  nir_def* pointer = nullptr;
  unsigned offset = 0;
  // A variable with an interface type but no block type of its own is a single member of a block.
  // Its location is the index into the block's members: a member at byte 16 of block 3 gets the
  // pointer (3, 16).
  if (deref.deref_type == nir_deref_type_var && !glsl_type_strip_arrays(deref.var->type)->is_interface()) {
    nir_variable* var = deref.var;
    const std::optional<unsigned> found = find_block(*var, var->interface_type->name, 0);
    assert(found && "the linker lists every block that a stage uses");
    const buffer_block& block = *blocks_of(*var)[found.value_or(0)];
    var->data.driver_location = found.value_or(0);
    offset = unsigned(var->data.location) < block.members.size() ? block.members[var->data.location].offset : 0;
    pointer = b.imm_ivec({int64_t(found.value_or(0)), int64_t(offset)});
  } else if (deref.type->is_interface()) {
    pointer = block_head_pointer(b, deref);
  } else {
    return nullptr;
  }
  nir_deref_instr* cast = b.deref_cast(pointer, deref.modes, deref.type, 0);
  // The cast yields the pointer itself, an index and an offset of 32 bits each, so its result must
  // have that shape.
  cast->def.num_components = 2;
  cast->def.bit_size = 32;
  cast->align_mul = block_start_alignment;
  cast->align_offset = offset % block_start_alignment;
  return cast;
}

// Booleans live in blocks as 32-bit integers.
void buffer_deref_lowering::lower_boolean(nir_builder& b, nir_intrinsic_instr& instr) {
  nir_deref_instr* deref = instr.deref();
  if (!deref->mode_may_be(block_modes) || !deref->type->is_boolean()) return;
  if (instr.intrinsic == nir_intrinsic_load_deref) {
    // The load now returns the stored integer, and users get the comparison with zero instead.
    // Rewriting just the uses after `value` keeps the comparison itself reading the load.
    instr.def.bit_size = 32;
    b.cursor = nir_after_instr(&instr);
    nir_def* value = b.ine(&instr.def, b.imm_int(0));
    nir_def_rewrite_uses_after(&instr.def, value, value->parent_instr);
  } else if (instr.intrinsic == nir_intrinsic_store_deref) {
    b.cursor = nir_before_instr(&instr);
    nir_src_rewrite(&instr.src[1], b.b2i32(instr.src[1].ssa));
  }
}

bool buffer_deref_lowering::lower(nir_function_impl& impl) {
  // This has to run before the loop below, which replaces the derefs of variables by casts; the
  // access flags are found through the variable.
  for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
    if (instr.intrinsic == nir_intrinsic_load_deref || instr.intrinsic == nir_intrinsic_store_deref)
      if (const nir_variable* var = instr.deref()->root_variable()) instr.set_access(instr.access() | var->data.access);

  nir_builder b(&impl);
  bool progress = false;
  for (nir_instr& instr : impl.each<nir_instr>()) {
    if (auto* deref = instr.as<nir_deref_instr>()) {
      if (!deref->mode_may_be(block_modes)) continue;
      // The derefs inside a block get the pointer's shape too, not just its start, because each of
      // them stands for an address once the heads are casts.
      deref->def.num_components = 2;
      deref->def.bit_size = 32;
      progress = true;
      b.cursor = nir_before_instr(deref);
      if (nir_deref_instr* cast = lower_head(b, *deref)) {
        nir_def_rewrite_uses(&deref->def, &cast->def);
        nir_deref_instr_remove_if_unused(deref);
      }
    } else if (auto* intrinsic = instr.as<nir_intrinsic_instr>()) {
      if (intrinsic->intrinsic == nir_intrinsic_load_deref || intrinsic->intrinsic == nir_intrinsic_store_deref)
        lower_boolean(b, *intrinsic);
    }
  }
  return progress;
}

}  // namespace

bool glsl_nir_lower_buffer_derefs(nir_shader* shader, const shader_program& program) {
  bool progress = false;
  for (nir_variable& var : shader->variables_of(block_modes)) {
    // Marks the block as having no position yet. The value stays if no access to the variable is
    // lowered, and also if the program has no linked shader for this stage.
    var.data.driver_location = ~0u;
    progress = true;
  }
  if (!program.linked_shaders[shader->info.stage]) return progress;
  buffer_deref_lowering lowering(shader, program);
  progress |= nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow},
                               [&](nir_function_impl& impl) { return lowering.lower(impl); });
  // The address format must match the pairs built above: a 32-bit index followed by a 32-bit
  // offset.
  if (progress) nir_pass(shader, nir_lower_explicit_io, block_modes, nir_address_format_32bit_index_offset);
  return progress;
}

}  // namespace brelind
