/*
 * Gives each element of an input or output array or matrix a variable of its own. One splitter
 * handles one variable mode: it walks the functions once to mark the variables that must stay
 * whole, then again to point the remaining accesses at element variables, which are created when
 * first needed. The path of an access yields an element number and offsets, and these pick or
 * place the element variable. Split originals leave the shader at the end of a run, and their
 * leftover derefs go last.
 */
#include "compiler/nir/lower/io/split_io_arrays.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/types/glsl_type_layout.h"

namespace brelind {

namespace {

// The deref is source 0 of each of these, which rewrite() relies on.
bool is_io_access(nir_intrinsic_op op) {
  switch (op) {
    case nir_intrinsic_load_deref:
    case nir_intrinsic_store_deref:
    case nir_intrinsic_interp_deref_at_centroid:
    case nir_intrinsic_interp_deref_at_offset:
    case nir_intrinsic_interp_deref_at_sample:
    case nir_intrinsic_interp_deref_at_vertex: return true;
    default: return false;
  }
}

// Where an element lies within the variable that is split.
struct element_place {
  unsigned element = 0;
  unsigned location_offset = 0;
  unsigned byte_offset = 0;
  nir_def* vertex = nullptr;  // of per-vertex IO
};

class io_array_splitter {
 public:
  io_array_splitter(nir_shader* shader, nir_variable_mode mode) : shader_(shader), mode_(mode) {}

  void run() {
    // Marking has to cover all functions before any access is rewritten. Otherwise an earlier
    // access could already use an element variable when a later one turns out to need the whole
    // array.
    for (nir_function_impl& impl : shader_->impls()) find_dynamic_indices(impl);
    for (nir_function_impl& impl : shader_->impls()) {
      nir_builder b(&impl);
      for (nir_intrinsic_instr& access : impl.each<nir_intrinsic_instr>()) {
        nir_variable* var = splittable_variable(access);
        if (!var || dynamic_.contains(var)) continue;
        b.cursor = nir_before_instr(&access);
        rewrite(b, access, *var);
      }
    }
    // Only variables that got an element are in this map. One that is never accessed, or only out
    // of bounds, stays in the shader.
    for (auto& [var, elements] : elements_) list_remove(*var);
  }

 private:
  bool arrayed(const nir_variable& var) const { return nir_is_arrayed_io(&var, shader_->info.stage); }
  const glsl_type* element_type(const nir_variable& var) const {
    return arrayed(var) ? var.type->array_element : var.type;
  }

  nir_variable* splittable_variable(const nir_intrinsic_instr& access) const {
    if (!is_io_access(access.intrinsic) || !access.deref()->mode_may_be(mode_)) return nullptr;
    nir_variable* var = access.deref()->root_variable();
    // Scalars of a compact array share location slots, whereas place_of() gives each element slots
    // of its own.
    if (!var || var->data.mode != mode_ || var->data.compact || var->data.per_view) return nullptr;
    const glsl_type* type = element_type(*var);
    // With structs and interfaces ruled out, a path has no member steps, so array_index can be
    // read on each step.
    if (!glsl_type_is_matrix_or_array(type) || glsl_type_strip_arrays(type)->is_struct_or_interface()) return nullptr;
    return var;
  }

  // The array steps of a path below the vertex index of per-vertex IO.
  std::span<nir_deref_instr* const> element_steps(const nir_deref_path& path, const nir_variable& var) const {
    // The vertex index is skipped because it may vary at run time: the element variable keeps that
    // dimension.
    return path.after_root().subspan(arrayed(var) ? 1 : 0);
  }

  // Elements are found by constant indices only; an element of a vector cannot have a variable of its own.
  void find_dynamic_indices(nir_function_impl& impl) {
    for (nir_intrinsic_instr& access : impl.each<nir_intrinsic_instr>()) {
      nir_variable* var = splittable_variable(access);
      if (!var) continue;
      const nir_deref_path path(access.deref());
      for (nir_deref_instr* step : element_steps(path, *var)) {
        const glsl_type* parent = step->parent_deref()->type;
        if (!step->array_index.ssa->is_const() || !glsl_type_is_matrix_or_array(parent)) dynamic_.insert(var);
      }
    }
  }

  element_place place_of(const nir_deref_instr* deref, const nir_variable& var) const {
    const nir_deref_path path(const_cast<nir_deref_instr*>(deref));
    element_place place;
    if (arrayed(var)) place.vertex = path[1]->array_index.ssa;
    // Each step adds its index times the size of what it selects. For mat4 m[2], m[1][2] first
    // selects a mat4, adding 4 elements, 4 locations and 64 bytes, then a vec4 column, adding 2, 2
    // and 32: element 6, location offset 6, byte offset 96.
    for (nir_deref_instr* step : element_steps(path, var)) {
      const unsigned index = step->array_index.ssa->const_uint();
      const glsl_type* type = step->type;
      const glsl_type* innermost = glsl_type_strip_arrays(type);
      place.element += index * (type->is_array() ? glsl_type_flat_array_length(type) : 1) *
                       (glsl_type_is_matrix(innermost) ? innermost->matrix_columns : 1);
      place.location_offset += index * glsl_type_count_location_slots(type, false, false);
      place.byte_offset += index * glsl_type_component_slots(type) * 4;
    }
    return place;
  }

  unsigned flat_elements(const nir_variable& var) const {
    const glsl_type* type = element_type(var);
    const glsl_type* innermost = glsl_type_strip_arrays(type);
    // A mat4[2] has 2 * 4 = 8 elements; the minimum of 1 lets a plain mat4 count as 4.
    return std::max(glsl_type_flat_array_length(type), 1u) *
           (glsl_type_is_matrix(innermost) ? innermost->matrix_columns : 1);
  }

  nir_variable* element_variable(nir_variable& var, const element_place& place) {
    std::vector<nir_variable*>& elements = elements_[&var];
    if (elements.empty()) elements.resize(flat_elements(var));
    nir_variable*& element = elements[place.element];
    // Accesses to the same element share one variable, whichever function they are in.
    if (element) return element;
    element = nir_variable_clone(&var, shader_);
    element->data.location = var.data.location + int(place.location_offset);
    if (var.data.explicit_offset) element->data.offset = var.data.offset + place.byte_offset;
    const glsl_type* type = glsl_type_array_stripped_column(var.type);
    // The stripped type has lost the vertex dimension too, so it is put back around the element.
    if (arrayed(var)) type = glsl_array_type_get(type, var.type->length, var.type->explicit_stride);
    element->type = type;
    nir_shader_add_variable(shader_, element);
    return element;
  }

  void rewrite(nir_builder& b, nir_intrinsic_instr& access, nir_variable& var) {
    // This test must precede place_of(), whose element number would otherwise miss the table or
    // hit another element. Such a load yields zero and such a store is dropped.
    if (nir_deref_instr_has_const_out_of_bounds_index(access.deref())) {
      if (access.info().has_dest)
        nir_def_rewrite_uses(&access.def, b.imm_zero(access.def.num_components, access.def.bit_size));
      nir_instr_remove(&access);
      return;
    }
    const element_place place = place_of(access.deref(), var);
    nir_deref_instr* deref = b.deref_var(element_variable(var, place));
    if (place.vertex) deref = b.deref_array(deref, place.vertex);
    nir_src_rewrite(&access.src[0], &deref->def);
  }

  nir_shader* shader_;
  nir_variable_mode mode_;
  std::set<const nir_variable*> dynamic_;
  std::map<nir_variable*, std::vector<nir_variable*>> elements_;
};

}  // namespace

bool nir_split_io_arrays_to_elements(nir_shader* shader, bool outputs_only) {
  io_array_splitter(shader, nir_var_shader_out).run();
  if (!outputs_only) io_array_splitter(shader, nir_var_shader_in).run();
  // The old derefs still refer to variables that are no longer in the shader.
  nir_remove_unused_derefs(shader);
  return true;
}

}  // namespace brelind
