// Deep copies of shaders, function bodies, stretches of control flow, instructions and variables.
// A reference to something outside what is copied keeps naming the original.
#pragma once

#include "compiler/nir/core/control_flow.h"
#include "util/containers/hash_table.h"

namespace brelind {

// Maps values, blocks, variables and functions to their copies. A caller may fill it beforehand, to redirect
// references, and read it afterwards.
class nir_remap_table {
 public:
  template <typename T>
  void add(const T* original, T* copy) {
    table_.insert(original, copy);
  }
  // The copy, or null.
  template <typename T>
  T* find(const T* original) const {
    return static_cast<T*>(table_.search_data(static_cast<const void*>(original)));
  }
  // The copy, or else the original.
  template <typename T>
  T* remap(const T* original) const {
    T* copy = find(original);
    return copy ? copy : const_cast<T*>(original);
  }
  void clear() { table_.clear(); }

 private:
  hash_table<const void*, void*> table_;
};

nir_shader* nir_shader_clone(const void* mem_ctx, const nir_shader* shader);

// A body that belongs to no function yet. Shader-level variables and callees are those of the original...
nir_function_impl* nir_function_impl_clone(nir_shader* shader, const nir_function_impl* impl);
// ...unless the table maps them.
nir_function_impl* nir_function_impl_clone_remap_globals(nir_shader* shader, const nir_function_impl* impl,
                                                         nir_remap_table* table);

// `parent` is the node that the copy will be inserted under, in `impl`; its breaks and continues refer to the loop
// there. The caller names the function, since finding it walks up the nesting.
void nir_cf_list_clone(nir_cf_list* out, const nir_cf_list* source, nir_cf_node* parent, nir_function_impl& impl,
                       nir_remap_table* table = nullptr);

// Not inserted; reads the same values unless the table maps them. Not for phis and parallel copies.
nir_instr* nir_instr_clone(nir_shader* shader, const nir_instr* instr, nir_remap_table* table = nullptr);

// A declaration, appended to the shader.
nir_function* nir_function_clone(nir_shader* shader, const nir_function* function);
// In no list.
nir_variable* nir_variable_clone(const nir_variable* var, const void* mem_ctx);
nir_constant* nir_constant_clone(const nir_constant* constant, const void* mem_ctx);

}  // namespace brelind
