/*
 * Copies IR by walking structured control flow in program order, while a table maps each original
 * variable, block and value to its copy. Variables and callees that are to be redirected must be
 * in the table before the bodies that name them, and phi sources wait until a whole body exists;
 * other references are looked up as they are copied. The cloner does this for shaders, bodies,
 * lists and single instructions, and its remap_globals flag decides whether shader-level objects
 * are looked up or shared. Whatever the table lacks keeps pointing at the original.
 */
#include "compiler/nir/core/clone.h"

#include <vector>

#include "compiler/nir/core/xfb_description.h"
#include "util/text/printf_info.h"

namespace brelind {
namespace {

// An empty source allocates nothing. Elements are copied as they stand, so pointers in them still
// lead to the original's data until the caller replaces them.
template <typename T>
std::span<T> copy_array(const void* mem_ctx, std::span<T> source) {
  return source.empty() ? std::span<T>() : tree_copy_array(mem_ctx, source);
}

class cloner {
 public:
  // `remap_globals`: look up shader-level variables and functions as well as what a body owns.
  // `impl`: the function that receives the copies, when it is known before the first of them.
  cloner(nir_shader* shader, nir_remap_table* table, bool remap_globals, nir_function_impl* impl = nullptr)
      : shader_(shader), impl_(impl), table_(table ? *table : own_table_), remap_globals_(remap_globals) {}

  void clone_variables(intrusive_list<nir_variable>& to, const intrusive_list<nir_variable>& from) {
    for (const nir_variable& var : from) {
      nir_variable* copy = nir_variable_clone(&var, shader_);
      table_.add(&var, copy);
      to.push_back(*copy);
    }
    // A second pass, because an initializer may point at a variable further down the list, which
    // has no copy during the first.
    for (nir_variable& var : to)
      if (var.pointer_initializer) var.pointer_initializer = variable(var.pointer_initializer);
  }

  nir_function_impl* clone_impl(const nir_function_impl& impl) {
    assert(impl.structured);
    // Setting impl_ here directs later insertions to the new body, even when one cloner copies
    // several.
    nir_function_impl* copy = impl_ = nir_function_impl_create_bare(shader_);
    copy->preamble = global(impl.preamble);
    clone_variables(copy->locals, impl.locals);
    clone_list(copy->body, impl.body);
    fill_phis();
    return copy;
  }

  // `to` ends in an empty block, which receives the first block of `from`. Lists are copied in the order of the
  // program, so that every value is copied before its uses, from a stack of our own, since a shader's author chooses
  // how deep they nest.
  void clone_list(nir_cf_node_list& to, const nir_cf_node_list& from) {
    pending_.push_back({&to, &*from.begin()});
    for (const size_t outer = pending_.size() - 1; pending_.size() > outer;) {
      list_copy& copy = pending_.back();
      // The body was copied first, with its continues linked to the header. Adding the block now
      // moves all the header's predecessors except the block before the loop onto it, and gives
      // `to` the empty block that it must end in. The exchange keeps this from happening again at
      // the list's next node.
      if (copy.continue_of) nir_loop_add_continue_block(std::exchange(copy.continue_of, nullptr));
      const nir_cf_node* node = copy.next;
      if (!node) {
        pending_.pop_back();
        continue;
      }
      // `copy` is read for the last time before the calls below: clone_if and clone_loop push onto
      // pending_, which may move its elements and leave this reference dangling.
      copy.next = node->next();
      nir_cf_node_list& into = *copy.to;
      // No block is created for a block. For a list of block A, an if and block B, A fills the
      // empty block at the end, inserting the if splits a new empty block off behind it, and B
      // fills that one.
      if (auto* block = node->as<nir_block>())
        clone_block(nir_last_block(into), *block);
      else if (auto* branch = node->as<nir_if>())
        clone_if(into, *branch);
      else
        clone_loop(into, node->to<nir_loop>());
    }
  }

  // Phi sources may name values and blocks that come later, so they are made last.
  void fill_phis() {
    for (const auto [phi, copy] : phis_) {
      // Linking blocks during the copy may have given a phi undef sources through
      // nir_phi_add_undef_srcs. They are dropped first, so that the copy ends up with one source
      // for each source of the original.
      for (nir_phi_src& placeholder : removable(copy->srcs)) nir_phi_instr_remove_src(&placeholder);
      for (const nir_phi_src& source : phi->srcs)
        nir_phi_instr_add_src(copy, table_.remap(source.pred), table_.remap(source.src.ssa));
    }
    phis_.clear();
  }

  // Returns the copy uninserted. Its result enters the table, so later copies that read the
  // original value get the new one; a source without an entry keeps its value.
  nir_instr* clone_instr(const nir_instr& instr) {
    nir_instr* copy = create_like(instr);
    nir_foreach_src(copy, [&](nir_src& src) { src.ssa = table_.remap(src.ssa); });
    if (const nir_def* def = nir_instr_def(&instr)) {
      nir_def* new_def = nir_instr_def(copy);
      // The size is taken from the original here, so create_like may make an undef with a
      // provisional 1 by 1.
      nir_def_init(copy, new_def, def->num_components, def->bit_size);
      table_.add(def, new_def);
    }
    return copy;
  }

 private:
  // Without remap_globals_, an entry for a shader-level object is ignored even if the table has
  // one, as in nir_cf_list_clone.
  template <typename T>
  T* global(T* original) const {
    return remap_globals_ ? table_.remap(original) : original;
  }

  // A function's own temporaries are looked up regardless of remap_globals_. One that was not
  // copied, such as a local used by a cloned stretch of the same body, stays as it is.
  nir_variable* variable(nir_variable* var) const {
    return var->data.mode == nir_var_function_temp ? table_.remap(var) : global(var);
  }

  void clone_block(nir_block* to, const nir_block& from) {
    table_.add(&from, to);
    for (const nir_instr& instr : from.instrs) {
      nir_instr* copy = clone_instr(instr);
      if (impl_)
        nir_instr_insert(nir_after_block(to), copy, impl_);
      else
        nir_instr_insert(nir_after_block(to), copy);
      if (auto* phi = instr.as<nir_phi_instr>()) phis_.push_back({phi, &copy->to<nir_phi_instr>()});
    }
  }

  void clone_if(nir_cf_node_list& to, const nir_if& from) {
    nir_if* copy = nir_if_create(shader_);
    copy->control = from.control;
    // Set before the insertion, since nir_cf_node_insert adds the condition to the use list of its
    // value.
    copy->condition.ssa = table_.remap(from.condition.ssa);
    // Goes in while still empty, so that a jump copied into a branch later can find its loop by
    // walking up the parents.
    nir_cf_node_insert(nir_after_cf_list(to), copy);
    // The last pushed is copied first.
    pending_.push_back({&copy->else_list, &*from.else_list.begin()});
    pending_.push_back({&copy->then_list, &*from.then_list.begin()});
  }

  void clone_loop(nir_cf_node_list& to, const nir_loop& from) {
    nir_loop* copy = nir_loop_create(shader_);
    copy->control = from.control;
    copy->partially_unrolled = from.partially_unrolled;
    nir_cf_node_insert(nir_after_cf_list(to), copy);
    // Pushed under the body, so that it is copied after it and can read the body's values. Passing
    // the loop tells clone_list that the construct does not exist yet.
    if (from.has_continue_construct()) pending_.push_back({&copy->continue_list, &*from.continue_list.begin(), copy});
    pending_.push_back({&copy->body, &*from.body.begin()});
  }

  // These copy everything but the result; the sources still name the original values.

  nir_instr* create_like(const nir_instr& instr) {
    switch (instr.kind) {
      case nir_instr_type_alu: return create_like(instr.to<nir_alu_instr>());
      case nir_instr_type_deref: return create_like(instr.to<nir_deref_instr>());
      case nir_instr_type_call: return create_like(instr.to<nir_call_instr>());
      case nir_instr_type_tex: return create_like(instr.to<nir_tex_instr>());
      case nir_instr_type_intrinsic: return create_like(instr.to<nir_intrinsic_instr>());
      case nir_instr_type_load_const: return create_like(instr.to<nir_load_const_instr>());
      case nir_instr_type_debug_info: return create_like(instr.to<nir_debug_info_instr>());
      // Only the kind is kept: for structured jumps, nir_block_jump_inserted derives the
      // destination from the enclosing loop or the function.
      case nir_instr_type_jump: return nir_jump_instr_create(shader_, instr.to<nir_jump_instr>().type);
      case nir_instr_type_undef: return nir_undef_instr_create(shader_, 1, 1);
      default: assert(instr.is<nir_phi_instr>()); return nir_phi_instr_create(shader_);
    }
  }

  nir_instr* create_like(const nir_alu_instr& alu) {
    nir_alu_instr* copy = nir_alu_instr_create(shader_, alu.op);
    copy->exact = alu.exact;
    copy->no_signed_wrap = alu.no_signed_wrap;
    copy->no_unsigned_wrap = alu.no_unsigned_wrap;
    copy->fp_fast_math = alu.fp_fast_math;
    for (size_t i = 0; i < alu.src.size(); i++) nir_alu_src_copy(&copy->src[i], alu.src[i]);
    return copy;
  }

  nir_instr* create_like(const nir_deref_instr& deref) {
    nir_deref_instr* copy = nir_deref_instr_create(shader_, deref.deref_type);
    copy->in_bounds = deref.in_bounds;
    copy->modes = deref.modes;
    copy->type = deref.type;
    if (deref.deref_type == nir_deref_type_var) copy->var = variable(deref.var);
    copy->parent.ssa = deref.parent.ssa;
    copy->array_index.ssa = deref.array_index.ssa;
    copy->field_index = deref.field_index;
    copy->ptr_stride = deref.ptr_stride;
    copy->align_mul = deref.align_mul;
    copy->align_offset = deref.align_offset;
    return copy;
  }

  nir_instr* create_like(const nir_call_instr& call) {
    nir_call_instr* copy = nir_call_instr_create(shader_, global(call.callee));
    copy->indirect_callee.ssa = call.indirect_callee.ssa;
    for (size_t i = 0; i < call.params.size(); i++) copy->params[i].ssa = call.params[i].ssa;
    return copy;
  }

  nir_instr* create_like(const nir_tex_instr& tex) {
    nir_tex_instr* copy = nir_tex_instr_create(shader_, tex.src.size());
    copy->params() = tex.params();
    for (size_t i = 0; i < tex.src.size(); i++) {
      copy->src[i].src_type = tex.src[i].src_type;
      copy->src[i].ssa = tex.src[i].ssa;
    }
    return copy;
  }

  nir_instr* create_like(const nir_intrinsic_instr& instr) {
    nir_intrinsic_instr* copy = nir_intrinsic_instr_create(shader_, instr.intrinsic);
    copy->num_components = instr.num_components;
    copy->const_index = instr.const_index;
    copy->name = tree_strdup(shader_, instr.name);
    for (size_t i = 0; i < instr.src.size(); i++) copy->src[i].ssa = instr.src[i].ssa;
    return copy;
  }

  nir_instr* create_like(const nir_load_const_instr& constant) {
    nir_load_const_instr* copy =
        nir_load_const_instr_create(shader_, constant.def.num_components, constant.def.bit_size);
    std::copy_n(constant.value.begin(), copy->value.size(), copy->value.begin());
    return copy;
  }

  nir_instr* create_like(const nir_debug_info_instr& debug) {
    nir_debug_info_instr* copy = nir_debug_info_instr_create(shader_, debug.type, debug.string.size());
    std::copy(debug.string.begin(), debug.string.end(), copy->string.begin());
    copy->filename.ssa = debug.filename.ssa;
    copy->line = debug.line;
    copy->column = debug.column;
    copy->spirv_offset = debug.spirv_offset;
    return copy;
  }

  // A list being copied: `next` is the node of the original to copy next. The continue construct of `continue_of`
  // is made when its copy starts.
  struct list_copy {
    nir_cf_node_list* to;
    const nir_cf_node* next;
    nir_loop* continue_of = nullptr;
  };

  nir_shader* shader_;
  nir_function_impl* impl_;
  std::vector<list_copy> pending_;
  // Serves when the caller gives no table. table_ then refers to this member, so a copied cloner
  // would go on using the first one's table.
  nir_remap_table own_table_;
  nir_remap_table& table_;
  bool remap_globals_;
  std::vector<std::pair<const nir_phi_instr*, nir_phi_instr*>> phis_;
};

void clone_shader_data(nir_shader* copy, const nir_shader* shader) {
  copy->info.name = tree_strdup(copy, shader->info.name);
  copy->info.label = tree_strdup(copy, shader->info.label);
  copy->num_inputs = shader->num_inputs;
  copy->num_uniforms = shader->num_uniforms;
  copy->num_outputs = shader->num_outputs;
  copy->scratch_size = shader->scratch_size;
  copy->global_mem_size = shader->global_mem_size;
  copy->constant_data = copy_array(copy, shader->constant_data);
  if (shader->xfb_info) copy->xfb_info = tree_new<nir_xfb_description>(copy, *shader->xfb_info);

  const std::span<printf_info> records =
      copy_array(copy, std::span(shader->printf_records, shader->printf_record_count));
  // The records were copied with spans into the original. Each right-hand side reads these before
  // the assignment replaces them, and the new arrays belong to the record array, so they are freed
  // with it.
  for (printf_info& record : records)
    record = {copy_array(records.data(), record.arg_sizes), copy_array(records.data(), record.strings)};
  copy->printf_records = records.data();
  copy->printf_record_count = records.size();
}

}  // namespace

// Recursive: the copied element array first holds the original pointers, which are then replaced
// one by one with deep copies. Every node belongs to `mem_ctx` itself, not to the constant above
// it.
nir_constant* nir_constant_clone(const nir_constant* constant, const void* mem_ctx) {
  auto* copy = tree_new<nir_constant>(mem_ctx, *constant);
  copy->elements = copy_array(mem_ctx, constant->elements);
  for (nir_constant*& element : copy->elements) element = nir_constant_clone(element, mem_ctx);
  return copy;
}

// Strings, arrays and the constant initializer belong to the copy and go when it does. `type` and
// `interface_type` are shared with the original.
nir_variable* nir_variable_clone(const nir_variable* var, const void* mem_ctx) {
  auto* copy = tree_new<nir_variable>(mem_ctx);
  copy->type = var->type;
  copy->name = tree_strdup(copy, var->name);
  copy->data = var->data;
  copy->members = copy_array(copy, var->members);
  copy->max_ifc_array_access = copy_array(copy, var->max_ifc_array_access);
  copy->state_slots = copy_array(copy, var->state_slots);
  if (var->constant_initializer) copy->constant_initializer = nir_constant_clone(var->constant_initializer, copy);
  // Still names the original's target; clone_variables redirects it.
  copy->pointer_initializer = var->pointer_initializer;
  copy->interface_type = var->interface_type;
  copy->node_name = tree_strdup(copy, var->node_name);
  return copy;
}

nir_function* nir_function_clone(nir_shader* shader, const nir_function* function) {
  auto* copy = tree_new<nir_function>(shader, *function);
  copy->name = tree_strdup(copy, function->name);
  copy->shader = shader;
  copy->impl = nullptr;
  copy->is_exported = false;
  copy->params = copy_array(copy, function->params);
  for (nir_parameter& param : copy->params) param.name = tree_strdup(copy, param.name);
  copy->subroutine_types = copy_array(copy, function->subroutine_types);
  shader->functions.push_back(*copy);
  return copy;
}

nir_instr* nir_instr_clone(nir_shader* shader, const nir_instr* instr, nir_remap_table* table) {
  // A phi would come out without sources, because only fill_phis adds them.
  assert(!instr->is<nir_phi_instr>());
  // Passing one table to several calls chains the copies: once `a` is cloned, a clone of `b` that
  // reads `a` reads the copy of `a`.
  return cloner(shader, table, table != nullptr).clone_instr(*instr);
}

nir_function_impl* nir_function_impl_clone(nir_shader* shader, const nir_function_impl* impl) {
  return nir_function_impl_clone_remap_globals(shader, impl, nullptr);
}

nir_function_impl* nir_function_impl_clone_remap_globals(nir_shader* shader, const nir_function_impl* impl,
                                                         nir_remap_table* table) {
  return cloner(shader, table, table != nullptr).clone_impl(*impl);
}

void nir_cf_list_clone(nir_cf_list* out, const nir_cf_list* source, nir_cf_node* parent, nir_function_impl& impl,
                       nir_remap_table* table) {
  *out = {.impl = source->impl};
  if (source->list.empty()) return;

  nir_shader* shader = source->impl->function->shader;
  // clone_list wants an empty last block to copy into. Its parent is set for the duration, because
  // nodes inserted after it inherit that parent and jumps search upwards from it for their loop.
  nir_block* first = nir_block_create(shader);
  first->parent = parent;
  out->list.push_back(*first);

  cloner state(shader, table, false, &impl);
  state.clone_list(out->list, source->list);
  state.fill_phis();
  // Nodes at the top of a detached list have no parent, as after nir_cf_list_extract; reinserting
  // sets it again.
  for (nir_cf_node& node : out->list) node.parent = nullptr;
}

nir_shader* nir_shader_clone(const void* mem_ctx, const nir_shader* shader) {
  tree_ptr<nir_shader> copy(nir_shader_create(mem_ctx, shader->info.stage, shader->options, &shader->info));
  copy->type_scope = shader->type_scope;
  nir_remap_table table;
  cloner state(copy.get(), &table, true);
  state.clone_variables(copy->variables, shader->variables);
  // All functions are declared before any body is copied, so a call finds the copy of its callee
  // even when that body comes later, or when the function calls itself.
  for (const nir_function& function : shader->functions)
    table.add(&function, nir_function_clone(copy.get(), &function));
  for (const nir_function_impl& impl : shader->impls()) {
    nir_function* function = table.find(impl.function);
    function->impl = state.clone_impl(impl);
    function->impl->function = function;
  }
  clone_shader_data(copy.get(), shader);
  return copy.release();
}

}  // namespace brelind
