/*
 * Rebuilds a shader's ownership from what can still be reached and frees the rest. One walk over
 * variables, functions, blocks and instructions serves two allocators: tree allocations go to a
 * garbage context and are stolen back, while instructions are marked live between the start and
 * the end of a collector sweep. The garbage context dies with the sweeper, after the walk, so old
 * data stays readable while it is copied.
 */
#include "compiler/nir/core/sweep.h"

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/core/xfb_description.h"
#include "util/memory/gc_alloc.h"
#include "util/text/printf_info.h"

namespace brelind {

namespace {

// Everything starts out as garbage, and what can be reached is claimed back. Names and small arrays are copied
// instead, because passes share them freely between owners.
class sweeper {
 public:
  explicit sweeper(nir_shader* shader) : shader_(shader) { tree_adopt(garbage_.get(), shader); }

  void run() {
    // The collector went to the garbage with the shader's other children, so it must be claimed
    // back too.
    keep(shader_->gc);
    gc_sweep_start(shader_->gc);
    copy_name(shader_, shader_->info.name);
    copy_name(shader_, shader_->info.label);
    for (nir_variable& var : shader_->variables) keep_variable(var);
    for (nir_function& function : shader_->functions) keep_function(function);
    copy_array(shader_, shader_->constant_data);
    keep(shader_->xfb_info);
    keep(shader_->printf_records);
    gc_sweep_end(shader_->gc);
  }

 private:
  void keep(const void* block) {
    if (block) tree_steal(shader_, block);
  }

  // For owners whose names and arrays are copied afresh: the old ones go back to the garbage, so
  // that repeated sweeps do not pile up copies.
  void keep_without_children(const void* block) {
    keep(block);
    tree_adopt(garbage_.get(), block);
  }

  static void copy_name(const void* owner, const char*& name) { name = tree_strdup(owner, name); }

  template <typename T>
  static void copy_array(const void* owner, std::span<T>& array) {
    // An empty span is reset, since it could still point into memory that is about to be freed.
    array = array.empty() ? std::span<T>() : tree_copy_array(owner, array);
  }

  void keep_variable(nir_variable& var) {
    keep_without_children(&var);
    copy_name(&var, var.name);
    copy_name(&var, var.node_name);
    copy_array(&var, var.members);
    copy_array(&var, var.max_ifc_array_access);
    copy_array(&var, var.state_slots);
    if (var.constant_initializer) var.constant_initializer = nir_constant_clone(var.constant_initializer, &var);
  }

  void keep_function(nir_function& function) {
    keep_without_children(&function);
    copy_name(&function, function.name);
    copy_array(&function, function.subroutine_types);
    // The array is copied before the names in it, so that the new pointers land in the copy that
    // stays.
    copy_array(&function, function.params);
    for (nir_parameter& param : function.params) copy_name(&function, param.name);

    nir_function_impl* impl = function.impl;
    if (!impl) return;
    keep(impl);
    // The walk over blocks() does not reach the end block.
    keep(impl->end_block);
    for (nir_variable& var : impl->locals) keep_variable(var);
    for (nir_block& block : impl->blocks()) {
      keep(&block);
      keep(block.next());  // an if or a loop
      for (nir_instr& instr : block.instrs) keep_instr(instr);
    }
    nir_metadata_preserve(impl, nir_metadata_none);
  }

  void keep_instr(nir_instr& instr) {
    gc_mark_live(shader_->gc, &instr);
    if (auto* intrinsic = instr.as<nir_intrinsic_instr>()) {
      copy_name(shader_, intrinsic->name);
    } else if (auto* tex = instr.as<nir_tex_instr>()) {
      // The sources are a collector allocation of their own, which marking the instruction does
      // not cover.
      gc_mark_live(shader_->gc, tex->src.data());
    } else if (auto* phi = instr.as<nir_phi_instr>()) {
      for (const nir_phi_src& source : phi->srcs) gc_mark_live(shader_->gc, &source);
    } else if (auto* copy = instr.as<nir_parallel_copy_instr>()) {
      for (const nir_parallel_copy_entry& entry : copy->entries) gc_mark_live(shader_->gc, &entry);
    }
  }

  nir_shader* shader_;
  tree_ptr<void> garbage_ = make_tree_context();
};

}  // namespace

void nir_shader_sweep_memory(nir_shader* shader) { sweeper(shader).run(); }

}  // namespace brelind
