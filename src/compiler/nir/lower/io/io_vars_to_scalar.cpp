/*
 * Splits vector variables of the chosen modes into scalar variables, one for each component that
 * is accessed. A scan first notes the variables whose uses rule a split out. A pass then replaces
 * the remaining vector reads and stores by scalar ones, creating the scalar variables on demand,
 * and at the end the variables that were split leave the shader. The scan has to be finished
 * before the first rewrite, because a variable is split for all its accesses or for none.
 */
#include "compiler/nir/lower/io/io_vars_to_scalar.h"

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "util/containers/hash_set.h"
#include "util/containers/hash_table.h"

namespace brelind {

namespace {

// Locations below VARYING_SLOT_VAR0 rule a variable out as built in, except for vertex inputs,
// whose locations number attributes instead.
bool can_split(const nir_variable& var, gl_shader_stage stage) {
  const glsl_type* element = glsl_type_strip_arrays(var.type);
  const nir_variable_data& data = var.data;
  const bool is_vertex_input = stage == VORL_SHADER_VERTEX && data.mode == nir_var_shader_in;
  const bool is_built_in = data.location >= 0 && data.location < VARYING_SLOT_VAR0;
  return glsl_type_is_true_vector(element) && !element->is_64bit() && (is_vertex_input || !is_built_in) &&
         !data.patch && !data.always_active_io && !data.must_be_shader_input;
}

bool is_vector_access(const nir_intrinsic_instr& instr) {
  // An access with one component fails the test, so a vector that is read or written by an indexed
  // component stays whole.
  return instr.num_components > 1 && (nir_is_deref_read(instr) || instr.intrinsic == nir_intrinsic_store_deref);
}

class variable_splitter {
 public:
  variable_splitter(nir_shader* shader, nir_variable_mode modes) : shader_(shader), modes_(modes) {}

  bool run() {
    find_unsplittable();
    const bool progress = nir_run_intrinsic_pass(shader_, nir_metadata_control_flow,
                                                 [&](nir_builder& b, auto& access) { return split(b, access); });
    nir_remove_unused_derefs(shader_);
    // The scalar clones are in the same modes, but they are values of components_ and not keys, so
    // they stay.
    for (nir_variable& var : shader_->variables_of(modes_))
      if (components_.contains(&var)) list_remove(var);
    return progress;
  }

 private:
  nir_variable* variable_of(const nir_src& src) const {
    auto* deref = src.ssa->as<nir_deref_instr>();
    return deref && deref->mode_may_be(modes_) ? deref->root_variable() : nullptr;
  }

  // A copy or an indexed component would be left naming a variable that is gone.
  void find_unsplittable() {
    for (nir_function_impl& impl : shader_->impls())
      for (const nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
        for (const nir_src& src : instr.src)
          if (const nir_variable* var = variable_of(src); var && !is_vector_access(instr)) unsplittable_.add(var);
  }

  nir_deref_instr* component_deref(nir_builder& b, nir_deref_instr* deref, unsigned i) {
    const nir_variable* var = deref->root_variable();
    // Null for a component not met before, so that accesses to the same component share one
    // variable.
    nir_variable*& scalar = components_[var][i];
    if (!scalar) {
      scalar = nir_variable_clone(var, shader_);
      // The vector may itself start past component 0: a vec2 at component 2 gives scalars at
      // components 2 and 3.
      scalar->data.component += i;
      scalar->type = glsl_type_scalar_keep_arrays(var->type);
      nir_shader_add_variable(shader_, scalar);
    }
    return nir_rebuild_deref_on_var(b, deref, scalar);
  }

  bool split(nir_builder& b, nir_intrinsic_instr& access) {
    const nir_variable* var = is_vector_access(access) ? variable_of(access.src[0]) : nullptr;
    if (!var || !can_split(*var, shader_->info.stage) || unsplittable_.contains(var)) return false;
    if (access.info().has_dest) {
      auto read = [&](unsigned i) { return nir_reissue_read(b, access, component_deref(b, access.deref(), i)); };
      nir_def_rewrite_uses(&access.def, nir_build_components(b, access.num_components, read));
    } else {
      // A store with write mask 0b101 becomes two stores, of components 0 and 2.
      for (unsigned i : set_bits(access.write_mask()))
        b.store(component_deref(b, access.deref(), i), b.channel(access.src[1].ssa, i));
    }
    nir_instr_remove(&access);
    return true;
  }

  nir_shader* shader_;
  nir_variable_mode modes_;
  hash_set<const nir_variable*> unsplittable_;
  hash_table<const nir_variable*, std::array<nir_variable*, 4>> components_;
};

}  // namespace

bool nir_lower_io_vars_to_scalar(nir_shader* shader, nir_variable_mode modes) {
  return variable_splitter(shader, modes).run();
}

}  // namespace brelind
