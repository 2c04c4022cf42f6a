/*
 * Works out which shader memory is never read or never written, and records that as access flags
 * on variables and instructions. A first walk over all function bodies gathers the reads and
 * writes of each kind of memory and of each known variable. Only then are flags derived, since one
 * store in any function can rule out a flag elsewhere. Variables are updated before instructions,
 * because an instruction also takes over the flags of the variable it accesses. Flags are added,
 * not removed.
 */
#include "compiler/nir/opt/memory/access_flags.h"

#include <optional>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "util/containers/hash_table.h"

namespace brelind {
namespace {

// Buffer images count as buffers.
enum memory_kind : uint8_t { buffers, images, global_memory };

struct usage {
  bool read = false;
  bool written = false;

  usage operator|(const usage& other) const { return {read || other.read, written || other.written}; }

  // A flag states what does not happen, so usage that was only read gives ACCESS_NON_WRITEABLE,
  // and usage with neither gives both flags.
  gl_access_qualifier implied_flags() const {
    return (read ? ACCESS_NONE : ACCESS_NON_READABLE) | (written ? ACCESS_NONE : ACCESS_NON_WRITEABLE);
  }
};

struct memory_access {
  memory_kind kind;
  usage use;
  nir_variable* var = nullptr;  // null when it could be any, or the image is bindless
};

memory_kind kind_of_image(glsl_sampler_dim dim) { return dim == GLSL_SAMPLER_DIM_BUF ? buffers : images; }

std::optional<memory_access> classify(const nir_shader& shader, const nir_intrinsic_instr& instr) {
  // Pure image intrinsics only ask about the image.
  if (!instr.has_access() || instr.info().can_reorder) return std::nullopt;
  // A result counts as a read and a side effect as a write, so an instruction with both, such as
  // an atomic, is both.
  const usage use = {.read = instr.info().has_dest, .written = !instr.info().can_eliminate};
  const nir_deref_instr* deref = instr.deref();
  if (instr.has_image_dim()) {
    nir_variable* var =
        deref && deref->mode_must_be(nir_var_uniform | nir_var_image) ? deref->root_variable() : nullptr;
    return memory_access{kind_of_image(deref ? glsl_type_strip_arrays(deref->type)->sampler_dim : instr.image_dim()),
                         use, var};
  }
  if (!deref || !deref->mode_may_be(nir_var_mem_ssbo | nir_var_mem_global)) return std::nullopt;
  // A deref that may point to more than SSBO memory counts as global and names no variable.
  if (deref->modes != nir_var_mem_ssbo) return memory_access{global_memory, use};
  return memory_access{buffers, use, nir_get_binding_variable(&shader, nir_chase_binding(instr.src[0].ssa))};
}

class access_inference {
 public:
  access_inference(nir_shader& shader, bool kinds_alias) : shader_(shader) {
    for (nir_function_impl& impl : shader.impls())
      for (const nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>()) gather(instr);
    // Gathering files global accesses under buffers, so this slot is filled here, as the union. If
    // buffers are only read and images only written, global memory is both and gains no flag,
    // while buffer loads still become non-writeable.
    by_kind_[global_memory] = by_kind_[buffers] | by_kind_[images];
    if (kinds_alias) by_kind_.fill(by_kind_[global_memory]);
  }

  bool update(nir_variable& var) const {
    const glsl_type* type = glsl_type_strip_arrays(var.type);
    const bool is_buffer = var.data.mode == nir_var_mem_ssbo;
    if ((!is_buffer && !type->is_image()) || (var.data.access & ACCESS_CAN_REORDER)) return false;
    const memory_kind kind = is_buffer ? buffers : kind_of_image(type->sampler_dim);
    // A restrict variable answers for its own accesses and for those of its kind that could not be
    // tied to a variable; others answer for the whole kind.
    const usage use =
        var.data.access & ACCESS_RESTRICT ? by_variable_.search_data(&var) | unattributed_[kind] : by_kind_[kind];
    const gl_access_qualifier flags = var.data.access | use.implied_flags();
    return std::exchange(var.data.access, flags) != flags;
  }

  bool update(nir_intrinsic_instr& instr) const {
    const std::optional<memory_access> access = classify(shader_, instr);
    if (!access || instr.has_atomic_op()) return false;
    // With mixed modes the access could reach other memory, so it keeps its flags.
    if (access->kind == global_memory && instr.deref()->modes != nir_var_mem_global) return false;
    const gl_access_qualifier before = instr.access();
    gl_access_qualifier flags = before | by_kind_[access->kind].implied_flags();
    if (access->var) flags |= access->var->data.access & (ACCESS_NON_READABLE | ACCESS_NON_WRITEABLE);
    // Without writes a load gives the same value wherever it stands, unless volatile.
    if ((flags & ACCESS_NON_WRITEABLE) && !(flags & ACCESS_VOLATILE)) flags |= ACCESS_CAN_REORDER;
    instr.set_access(flags);
    return flags != before;
  }

 private:
  void gather(const nir_intrinsic_instr& instr) {
    if (const std::optional<memory_access> access = classify(shader_, instr)) note(*access);
    if (instr.intrinsic != nir_intrinsic_copy_deref) return;
    for (unsigned side : {0, 1})
      if (instr.deref(side)->mode_may_be(nir_var_mem_ssbo | nir_var_mem_global))
        note({buffers, {.read = side == 1, .written = side == 0}});
  }

  void note(const memory_access& access) {
    // An access to global memory may land in a buffer, so it also counts against restrict buffers,
    // as unattributed.
    const memory_kind kind = access.kind == images ? images : buffers;
    by_kind_[kind] = by_kind_[kind] | access.use;
    if (access.var)
      by_variable_.insert(access.var, by_variable_.search_data(access.var) | access.use);
    else
      unattributed_[kind] = unattributed_[kind] | access.use;
  }

  nir_shader& shader_;
  std::array<usage, global_memory + 1> by_kind_;
  std::array<usage, images + 1> unattributed_;
  hash_table<const nir_variable*, usage> by_variable_;
};

}  // namespace

bool nir_opt_access_flags(nir_shader* shader, const nir_opt_access_flags_options& options) {
  const access_inference inference(*shader, options.images_and_buffers_alias);
  bool progress = false;
  for (nir_variable& var : shader->variables_of(nir_var_mem_ssbo | nir_var_image | nir_var_uniform))
    progress |= inference.update(var);
  auto update = [&](nir_builder&, nir_intrinsic_instr& instr) { return inference.update(instr); };
  // The pass stands first so that earlier progress cannot short-circuit it.
  return nir_run_intrinsic_pass(shader, nir_metadata_all, update) || progress;
}

}  // namespace brelind
