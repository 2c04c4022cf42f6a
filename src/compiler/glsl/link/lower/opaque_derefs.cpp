#include "compiler/glsl/link/lower/opaque_derefs.h"

#include <map>
#include <string>
#include <unordered_set>
#include <utility>

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/texture/image_derefs.h"
#include "compiler/nir/lower/texture/sampler_derefs.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

// What the walk of a deref path finds: the uniform entry, the names of the structure members that it chooses (each
// after a '.'), and the type that the path's arrays wrap around the opaque leaf.
struct flattened_path {
  std::string members;
  int location;
  const glsl_type* type;
};

// Steps through the path from `step` on. Arrays keep their dimension in the flattened type; structures add the
// uniform entries of the members before the chosen one, and the member's name.
const glsl_type* flatten_path(std::span<nir_deref_instr* const> steps, flattened_path& path) {
  nir_deref_instr* parent = steps.front();
  if (steps.size() == 1) return parent->type;
  nir_deref_instr* step = steps[1];
  if (step->deref_type == nir_deref_type_struct) {
    path.location += int(glsl_type_record_location_offset(parent->type, step->field_index));
    path.members += '.';
    path.members += parent->type->fields()[step->field_index].name;
    return flatten_path(steps.subspan(1), path);
  }
  const glsl_type* element = flatten_path(steps.subspan(1), path);
  return glsl_array_type_get(element, glsl_type_length_of(parent->type), parent->type->explicit_stride);
}

class opaque_binder {
 public:
  opaque_binder(nir_shader* shader, const shader_program* program) : shader_(shader), program_(program) {}

  bool bind_tex(nir_builder& b, nir_tex_instr& tex);
  bool bind_image(nir_builder& b, nir_intrinsic_instr& instr);
  void bind_unused_samplers();

 private:
  nir_deref_instr* bind(nir_builder& b, nir_deref_instr* deref);
  std::optional<unsigned> unit_at(const nir_variable& var, int location) const;
  nir_variable* flattened_variable(const nir_variable& root, const flattened_path& path, unsigned binding);

  nir_shader* shader_;
  const shader_program* program_;
  // The variable made for each structure member path of each root; SPIR-V roots may have no name, so the root
  // itself is the key.
  std::map<std::pair<const nir_variable*, std::string>, nir_variable*> flattened_;
  std::unordered_set<const nir_variable*> made_;
};

// The unit that the linker gave the uniform entry at `location` in this stage; none for variables of the
// compiler's own or without a program, which keep the binding that they were created with.
std::optional<unsigned> opaque_binder::unit_at(const nir_variable& var, int location) const {
  if (!program_ || var.data.declaration_mode == nir_var_hidden) return std::nullopt;
  const std::vector<uniform_storage>& uniforms = program_->data->uniforms;
  if (location < 0 || size_t(location) >= uniforms.size()) return std::nullopt;
  return uniforms[location].opaque[shader_->info.stage].index;
}

nir_variable* opaque_binder::flattened_variable(const nir_variable& root, const flattened_path& path,
                                                unsigned binding) {
  auto [entry, added] = flattened_.try_emplace({&root, path.members}, nullptr);
  if (added) {
    const std::string name = std::string("lower@") + (root.name ? root.name : "") + path.members;
    entry->second = nir_variable_create(shader_, root.data.mode, path.type, name.c_str());
    entry->second->data.binding = binding;
    made_.insert(entry->second);
  }
  return entry->second;
}

// The deref to use in place of `deref`: itself with its variable bound, or the same indices into the variable that
// a structure member was flattened to. Null for what is not a bound opaque uniform.
nir_deref_instr* opaque_binder::bind(nir_builder& b, nir_deref_instr* deref) {
  nir_variable* root = deref->root_variable();
  if (!root || !(root->data.mode & (nir_var_uniform | nir_var_image)) || root->data.bindless) return nullptr;
  const nir_deref_path steps(deref);
  flattened_path path{.members = {}, .location = root->data.location, .type = nullptr};
  path.type = flatten_path(steps.steps(), path);
  const unsigned binding = unit_at(*root, path.location).value_or(root->data.binding);
  if (path.type == root->type) {
    root->data.binding = binding;
    return deref;
  }
  nir_variable* flat = flattened_variable(*root, path, binding);
  nir_deref_instr* rebuilt = b.deref_var(flat);
  for (nir_deref_instr* step : steps.after_root())
    if (step->deref_type != nir_deref_type_struct) rebuilt = b.deref_array(rebuilt, step->array_index.ssa);
  return rebuilt;
}

unsigned unit_count(const nir_variable& var) {
  return var.type->is_array() ? std::max(1u, glsl_type_flat_array_length(var.type)) : 1;
}

template <size_t N>
void mark_units(std::bitset<N>& used, const nir_variable& var) {
  const unsigned count = unit_count(var);
  for (unsigned unit = var.data.binding; unit < var.data.binding + count && unit < N; unit++) used.set(unit);
}

bool is_texel_fetch(nir_texop op) { return op == nir_texop_txf || op == nir_texop_txf_ms; }

bool opaque_binder::bind_tex(nir_builder& b, nir_tex_instr& tex) {
  for (nir_tex_src_type type : {nir_tex_src_texture_deref, nir_tex_src_sampler_deref}) {
    const int index = tex.src_index(type);
    if (index < 0) continue;
    nir_deref_instr* deref = tex.src[index].ssa->as<nir_deref_instr>();
    if (!deref) continue;
    if (nir_deref_instr* bound = bind(b, deref)) {
      if (bound != deref) nir_src_rewrite(&tex.src[index], &bound->def);
      deref = bound;
    }
    const nir_variable* var = deref->root_variable();
    if (!var) continue;
    if (type == nir_tex_src_sampler_deref) {
      mark_units(shader_->info.samplers_used, *var);
    } else {
      mark_units(shader_->info.textures_used, *var);
      if (is_texel_fetch(tex.op)) mark_units(shader_->info.textures_used_by_txf, *var);
    }
  }
  return true;
}

bool opaque_binder::bind_image(nir_builder& b, nir_intrinsic_instr& instr) {
  if (!is_image_deref_access(instr)) return false;
  nir_deref_instr* deref = instr.deref();
  nir_deref_instr* bound = bind(b, deref);
  if (const nir_variable* var = deref->root_variable()) {
    mark_units(shader_->info.images_used, *var);
    const glsl_type* image = glsl_type_strip_arrays(var->type);
    if (image->sampler_dim == GLSL_SAMPLER_DIM_BUF) mark_units(shader_->info.image_buffers, *var);
    if (image->sampler_dim == GLSL_SAMPLER_DIM_MS) mark_units(shader_->info.msaa_images, *var);
  }
  if (!bound) return false;
  if (bound != deref) nir_src_rewrite(&instr.src[0], &bound->def);
  return true;
}

// Samplers that no instruction uses still get their units, which the sampler validation of the program reads.
void opaque_binder::bind_unused_samplers() {
  if (shader_->info.internal || !program_) return;
  for (nir_variable& var : shader_->variables_of(nir_var_uniform)) {
    if (!glsl_type_strip_arrays(var.type)->is_sampler() || var.data.declaration_mode == nir_var_hidden) continue;
    if (made_.contains(&var)) continue;
    if (const std::optional<unsigned> unit = unit_at(var, var.data.location)) var.data.binding = *unit;
  }
}

}  // namespace

bool glsl_nir_bind_opaque_derefs(nir_shader* shader, const shader_program* program) {
  opaque_binder binder(shader, program);
  const bool progress =
      nir_run_instruction_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_instr& instr) {
        if (auto* tex = instr.as<nir_tex_instr>()) return binder.bind_tex(b, *tex);
        if (auto* intrinsic = instr.as<nir_intrinsic_instr>()) return binder.bind_image(b, *intrinsic);
        return false;
      });
  if (progress) {
    nir_remove_unused_derefs(shader);
    binder.bind_unused_samplers();
  }
  return progress;
}

bool glsl_nir_lower_opaque_derefs(nir_shader* shader, const shader_program* program) {
  glsl_nir_bind_opaque_derefs(shader, program);
  return nir_lower_sampler_derefs(shader);
}

}  // namespace brelind
