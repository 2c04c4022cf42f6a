/*
 * Checks that interface blocks agree within a stage, between the buffer blocks of all stages and
 * between neighbouring stages, and rewrites blocks for the steps that follow. The checks look
 * blocks up by location or name and return after the first mismatch. Apart from them, one entry
 * point gives implicitly sized arrays a length from the highest index used, and another turns the
 * members of named input and output blocks into variables of their own. That last step makes the
 * instances temporaries, so a check that needs input or output instances has to come before it.
 */
#include "compiler/glsl/link/interface_blocks.h"

#include <map>
#include <set>
#include <string>

#include "compiler/glsl/link/declarations.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/program/shader_program.h"

namespace brelind {
namespace {

// True for `in Block { vec4 c; } b[3];`, whose type without arrays is the block. A member of a
// block without an instance name has the interface type too, but its own type is that of the
// member, such as vec4.
bool is_block_instance(const nir_variable& var) {
  return var.interface_type && glsl_type_strip_arrays(var.type) == var.interface_type;
}

bool is_implicit(const nir_variable& var) { return var.data.declaration_mode == nir_var_declared_implicitly; }

// Fields are compared by position, so the same members in another order differ. Precision is not
// compared.
bool interface_members_differ(const shader_program& program, const glsl_type* a, const glsl_type* b) {
  if (a->length != b->length) return true;
  for (unsigned i = 0; i < a->length; i++) {
    const glsl_field_record& x = a->fields()[i];
    const glsl_field_record& y = b->fields()[i];
    if (x.type != y.type || std::string_view(x.name) != y.name || x.location != y.location || x.offset != y.offset ||
        x.patch != y.patch)
      return true;
    // Whether qualifiers count depends on the version: a flat member against a smooth one differs
    // in desktop GLSL 430 but not in 440. Centroid counts in desktop GLSL and in ES before 310,
    // and sample in desktop GLSL only.
    const bool interpolation_matters = program.is_es || program.glsl_version < 440;
    const bool centroid_matters = program.is_es ? program.glsl_version < 310 : true;
    if (interpolation_matters && x.interpolation != y.interpolation) return true;
    if (centroid_matters && x.centroid != y.centroid) return true;
    if (!program.is_es && x.sample != y.sample) return true;
  }
  return false;
}

// Compares the contents of the blocks first, then whether both have an instance name, then the
// instance arrays. It can change `recorded`, which takes the sized type if it was unsized. With
// `exact`, the types of arrays must agree in precision too; the check across stages passes false.
bool interface_blocks_match(shader_program& program, nir_variable& recorded, nir_shader* recorded_shader,
                            const nir_variable& declared, bool exact) {
  // Two blocks that are both implicit may have different members, as neither shader redeclared
  // them.
  const bool both_implicit = is_implicit(recorded) && is_implicit(declared);
  // Precision means nothing to desktop GLSL, and may differ between the stages of GLSL ES.
  const bool same_block =
      recorded.interface_type == declared.interface_type ||
      (program.is_es ? !interface_members_differ(program, recorded.interface_type, declared.interface_type)
                     : glsl_record_compare_no_precision(recorded.interface_type, declared.interface_type));
  if (!same_block && !both_implicit) return false;
  if (is_block_instance(recorded) != is_block_instance(declared)) return false;
  // Instance names must agree for inputs and outputs. Uniform and storage blocks may have
  // different ones.
  if (is_block_instance(recorded) && (recorded.data.mode & (nir_var_shader_in | nir_var_shader_out)) &&
      std::string_view(recorded.name) != declared.name)
    return false;
  if (recorded.type == declared.type) return true;
  if (!exact && glsl_record_compare_no_precision(recorded.type, declared.type)) return true;
  if (!recorded.type->is_array() && !declared.type->is_array()) return true;
  // Without an instance name the variable is a single member, and its array type is not a matter
  // of the block.
  if (!is_block_instance(recorded)) return true;
  // The helper takes only a sized array with an unsized one. So `b[2]` against `b[3]` is a
  // mismatch, while a recorded `b[]` against `b[3]` passes and becomes `b[3]`.
  return check_outermost_array_size(program, declared, recorded, recorded_shader, exact);
}

// Blocks with a generic location are matched by it, all others by the name of the block.
std::string block_key(const nir_variable& var) {
  // A location cannot collide with a name, since it gives a key of digits and a GLSL identifier
  // cannot begin with a digit.
  if (var.data.explicit_location && var.data.location >= VARYING_SLOT_VAR0) return std::to_string(var.data.location);
  return var.interface_type->name;
}

using block_table = std::map<std::string, recorded_declaration>;

// False after reporting a mismatch.
bool record_block(shader_program& program, block_table& table, nir_shader* shader, nir_variable& var, bool exact,
                  const char* message) {
  // The members of a block without an instance name can share a key. The first is stored, and the
  // others are compared with it and pass, as they have the same interface type.
  auto [entry, added] = table.try_emplace(block_key(var), recorded_declaration{shader, &var});
  if (added || interface_blocks_match(program, *entry->second.var, entry->second.shader, var, exact)) return true;
  return linker_error_message(program, message, var.interface_type->name);
}

// One table per interface: a uniform block and a storage block of one name are different blocks.
struct block_tables {
  block_table inputs, outputs, uniforms, storage;

  block_table* of(const nir_variable& var) {
    switch (var.data.mode) {
      case nir_var_shader_in: return &inputs;
      case nir_var_shader_out: return &outputs;
      case nir_var_mem_ubo: return &uniforms;
      case nir_var_mem_ssbo: return &storage;
      default: return nullptr;
    }
  }
};

// Returns null if the stage has no redeclaration in these modes, and callers use that to tell the
// implicit block from a written one.
const glsl_type* find_per_vertex_block(const nir_shader* shader, nir_variable_mode modes) {
  // Only a redeclaration says what the block holds; the implicit one holds what the stage may write.
  for (const nir_variable& var : shader->variables_of(modes))
    if (var.interface_type && !is_implicit(var) && std::string_view(var.interface_type->name) == "gl_PerVertex")
      return var.interface_type;
  return nullptr;
}

// Walks both types from the outermost dimension inwards. A different depth also fails: `[3][2]`
// against `[3]` leaves an array on one side only. Element types are not looked at.
bool same_array_lengths(const glsl_type* a, const glsl_type* b) {
  for (; a->is_array() && b->is_array(); a = a->array_element, b = b->array_element)
    if (a->length != b->length) return false;
  return a->is_array() == b->is_array();
}

const glsl_type* without_vertex_level(const glsl_type* type, bool arrayed) {
  return arrayed && type->is_array() ? type->array_element : type;
}

}  // namespace

void check_stage_interface_blocks(shader_program& program, std::span<const tree_ptr<nir_shader>> shaders) {
  block_tables tables;
  for (const tree_ptr<nir_shader>& shader : shaders)
    for (nir_variable& var : shader->variables) {
      // Variables of other modes have no table and are passed over.
      block_table* table = var.interface_type ? tables.of(var) : nullptr;
      if (table &&
          !record_block(program, *table, shader.get(), var, true, "definitions of interface block `%s' do not match\n"))
        return;
    }
}

void check_program_buffer_blocks(shader_program& program) {
  block_tables tables;
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders) {
    // A stage that the program does not have leaves its slot empty.
    if (!linked) continue;
    nir_shader* shader = linked->program->nir.get();
    // Both modes have a table, so `tables.of` cannot return null here.
    for (nir_variable& var : shader->variables_of(nir_var_mem_ubo | nir_var_mem_ssbo))
      if (var.interface_type && !record_block(program, *tables.of(var), shader, var, false,
                                              "definitions of uniform block `%s' do not match\n"))
        return;
  }
}

void check_interstage_interface_blocks(shader_program& program, const linked_shader& producer,
                                       const linked_shader& consumer) {
  const nir_shader* out = producer.program->nir.get();
  const nir_shader* in = consumer.program->nir.get();
  // True if the inputs have a dimension for the vertices that the outputs lack, as from vertex to
  // geometry. From tessellation control to evaluation both sides have it, so nothing is taken off.
  const bool arrayed = (producer.stage == VORL_SHADER_VERTEX && consumer.stage != VORL_SHADER_FRAGMENT) ||
                       consumer.stage == VORL_SHADER_GEOMETRY;
  const glsl_type* in_block = find_per_vertex_block(in, nir_var_shader_in);
  const glsl_type* out_block = find_per_vertex_block(out, nir_var_shader_out);
  if (in_block && out_block && interface_members_differ(program, in_block, out_block)) {
    linker_error_message(program, "Incompatible or missing gl_PerVertex re-declaration in consecutive shaders");
    return;
  }
  // Under these conditions an implicit built-in block is an error if the stage has no redeclared
  // gl_PerVertex on that side of the interface.
  const bool check_redeclaration = program.separable && !program.is_es && program.glsl_version >= 150;
  std::map<std::string, const nir_variable*> outputs;
  for (const nir_variable& var : out->variables_of(nir_var_shader_out)) {
    if (!var.interface_type) continue;
    if (check_redeclaration && !out_block && is_implicit(var)) {
      linker_error_message(program, "missing output builtin block %s redeclaration in separable shader program",
                           var.interface_type->name);
      return;
    }
    // Of several variables with one key the first is kept. That is enough for a block without an
    // instance name, since the comparison below goes by the interface type that its members share.
    outputs.try_emplace(block_key(var), &var);
  }
  for (const nir_variable& var : in->variables_of(nir_var_shader_in)) {
    if (!var.interface_type) continue;
    if (check_redeclaration && !in_block && is_implicit(var)) {
      linker_error_message(program, "missing input builtin block %s redeclaration in separable shader program",
                           var.interface_type->name);
      return;
    }
    auto found = outputs.find(block_key(var));
    if (found == outputs.end()) {
      const bool per_vertex_input = std::string_view(var.name) == "gl_in" && consumer.stage != VORL_SHADER_FRAGMENT &&
                                    consumer.stage != VORL_SHADER_VERTEX;
      // `gl_in` may lack a counterpart in the previous stage, and so may a block that the consumer
      // does not use.
      if (per_vertex_input || !var.data.used) continue;
      linker_error_message(program, "Input block `%s' is not an output of the previous stage\n",
                           var.interface_type->name);
      return;
    }
    const nir_variable& output = *found->second;
    // A stage that does not redeclare a built-in block has all of it, whatever members the other stage keeps in its
    // redeclaration; two redeclarations are compared above.
    if (is_implicit(var) || is_implicit(output)) continue;
    bool match = var.interface_type == output.interface_type ||
                 !interface_members_differ(program, var.interface_type, output.interface_type);
    // An array of instances takes one more dimension in a stage that reads several vertices. Only the dimensions are
    // compared here: the members were compared above, by the rules of the version.
    if (match && is_block_instance(var) && is_block_instance(output)) {
      // From vertex to geometry, an input `b[3][2]` loses its outer dimension and is compared as
      // `b[2]`, so the output must be `b[2]` as well.
      const glsl_type* input_type = without_vertex_level(var.type, arrayed);
      if (input_type->is_array() || output.type->is_array()) match = same_array_lengths(input_type, output.type);
    }
    if (!match) {
      linker_error_message(program, "definitions of interface block `%s' do not match\n", var.interface_type->name);
      return;
    }
  }
}

namespace {

// The length is one more than the highest index, and at least 1: index 4 gives 5, and -1 gives 1.
// The explicit stride is carried over to the sized type.
const glsl_type* sized_from_access(const glsl_type* type, int max_access) {
  return glsl_array_type_get(type->array_element, unsigned(std::max(max_access + 1, 1)), type->explicit_stride);
}

// The block with each unsized member array sized by the highest index into it. The last member of a storage block
// stays unsized in every packing: its size is that of the buffer bound at the draw.
const glsl_type* interface_type_with_sized_members(const glsl_type* block, std::span<const int> max_access,
                                                   bool is_storage) {
  std::vector<glsl_field_record> fields(block->fields().begin(), block->fields().end());
  bool changed = false;
  for (size_t i = 0; i < fields.size(); i++) {
    const bool runtime_sized = is_storage && i + 1 == fields.size();
    // A field beyond the end of `max_access` has no known index and stays as it is, so an empty
    // span changes nothing.
    if (!fields[i].type->is_unsized_array() || i >= max_access.size() || runtime_sized) continue;
    fields[i].type = sized_from_access(fields[i].type, max_access[i]);
    changed = true;
  }
  // An unchanged block comes back as the same pointer, which is how the caller knows that it need
  // not rebuild the variable's type.
  return changed ? glsl_interface_type_get(fields, block->interface_packing, block->row_major, block->name) : block;
}

void resolve_variable(nir_variable& var, std::map<const glsl_type*, std::vector<nir_variable*>>& anonymous) {
  // Storage block members are left alone, as their length may depend on the buffer. Block
  // instances are handled below, together with the arrays inside them.
  if (var.type->is_unsized_array() && !var.data.from_ssbo_unsized_array && !is_block_instance(var) &&
      !(var.data.mode & nir_var_mem_ssbo)) {
    var.type = sized_from_access(var.type, var.data.max_array_access);
    var.data.implicit_sized_array = true;
  }
  if (is_block_instance(var)) {
    const glsl_type* block = interface_type_with_sized_members(var.interface_type, var.max_ifc_array_access,
                                                               var.data.mode == nir_var_mem_ssbo);
    if (block != var.interface_type) {
      // The variable keeps its array dimensions around the new block type. Both types must change
      // together, or `is_block_instance` would no longer hold for it.
      var.type = glsl_type_rewrap_arrays(block, var.type);
      var.interface_type = block;
    }
    if (var.type->is_unsized_array()) var.type = sized_from_access(var.type, var.data.max_array_access);
  } else if (var.interface_type) {
    // The members of this block are separate variables. Its type can be rebuilt only when each of
    // them has its size, so they are gathered here for the caller.
    anonymous[var.interface_type].push_back(&var);
  }
}

}  // namespace

// Sizes the globals and locals first and rebuilds the types of blocks without an instance name
// afterwards. If the highest index into member `a` is 6, its variable becomes `a[7]` in the first
// step, and the field `a` of the block follows in the second.
void resolve_interface_array_sizes(nir_shader* shader) {
  std::map<const glsl_type*, std::vector<nir_variable*>> anonymous;
  for (nir_variable& var : shader->variables) resolve_variable(var, anonymous);
  for (nir_function_impl& impl : shader->impls())
    for (nir_variable& var : impl.locals) resolve_variable(var, anonymous);
  for (auto& [block, members] : anonymous) {
    std::vector<glsl_field_record> fields(block->fields().begin(), block->fields().end());
    bool changed = false;
    for (nir_variable* member : members) {
      const int index = glsl_struct_field_index(block, member->name);
      // The index is negative if the block has no field of that name. A field that already has the
      // variable's type needs no rebuild.
      if (index < 0 || fields[index].type == member->type) continue;
      fields[index].type = member->type;
      changed = true;
    }
    if (!changed) continue;
    const glsl_type* rebuilt = glsl_interface_type_get(fields, block->interface_packing, block->row_major, block->name);
    // Members whose own type did not change get the new block type too. Otherwise the members of
    // one block would point to two different types.
    for (nir_variable* member : members) member->interface_type = rebuilt;
  }
}

namespace {

// Vertex inputs and fragment outputs are not varyings, so their location is not read as a clip or
// cull distance slot. The range test relies on these slots being numbered in a row. Tessellation
// levels count only where control writes them and evaluation reads them.
bool is_compact_slot(const nir_variable& var, gl_shader_stage stage) {
  const int slot = var.data.location;
  const bool distance = slot >= VARYING_SLOT_CLIP_DIST0 && slot <= VARYING_SLOT_CULL_DIST1;
  const bool tess_level = slot == VARYING_SLOT_TESS_LEVEL_OUTER || slot == VARYING_SLOT_TESS_LEVEL_INNER;
  if (var.data.mode == nir_var_shader_in)
    return (distance && stage != VORL_SHADER_VERTEX) || (tess_level && stage == VORL_SHADER_TESS_EVAL);
  return (distance && stage != VORL_SHADER_FRAGMENT) || (tess_level && stage == VORL_SHADER_TESS_CTRL);
}

// Serves one shader for one `run`. `flatten` fills the tables of instances and members, and
// `rewrite` then reads them to redirect each access, so all instances must be flattened before any
// function is rewritten.
class block_flattener {
 public:
  explicit block_flattener(nir_shader* shader) : shader_(shader) {}

  void run() {
    // A copy of a whole block names no member, and `rebuild` could not redirect it. Splitting the
    // copies first gives it one access for each member.
    nir_split_var_copies(shader_);
    // The variables that `flatten` adds are not instances themselves, as their type is that of a
    // field, so they are not flattened again.
    for (nir_variable& var : shader_->variables_of(nir_var_shader_in | nir_var_shader_out))
      if (is_block_instance(var)) flatten(var);
    for (nir_function_impl& impl : shader_->impls()) rewrite(impl);
    for (nir_variable& var : shader_->variables_of(nir_var_shader_in | nir_var_shader_out))
      if (var.type->is_array() && glsl_type_is_scalar(glsl_type_strip_arrays(var.type)) &&
          is_compact_slot(var, shader_->info.stage))
        var.data.compact = true;
    // Comes after the rewriting, since `flatten` takes the mode of the members from the instance.
    // The derefs that still lead to an instance then have the old mode, and the fixup below brings
    // them into line.
    for (nir_variable* instance : instances_) instance->data.mode = nir_var_shader_temp;
    nir_fixup_deref_modes(shader_);
  }

 private:
  void flatten(nir_variable& instance) {
    instances_.insert(&instance);
    const glsl_type* block = instance.interface_type;
    const char* direction = instance.data.mode == nir_var_shader_in ? "in" : "out";
    std::vector<nir_variable*>& members = members_[&instance];
    for (const glsl_field_record& field : block->fields()) {
      // The direction is part of the key because an input and an output block can share block and
      // instance names. A second variable with the same key parts gets the members made for the
      // first.
      const std::string key = std::string(direction) + ' ' + block->name + '.' + instance.name + '.' + field.name;
      auto [entry, added] = by_name_.try_emplace(key, nullptr);
      if (added) {
        // The dimensions of the instance go around those of the field: a `float f[2]` in an
        // instance `b[3]` becomes `float f[3][2]`.
        nir_variable* var = nir_variable_create(shader_, instance.data.mode,
                                                glsl_type_rewrap_arrays(field.type, instance.type), field.name);
        // Takes over all qualifiers of the instance; the lines below then replace those that the
        // field has for itself.
        var->data = instance.data;
        var->data.explicit_location = field.location >= 0;
        // A negative location means that the field has none. The member then takes that of the
        // instance and is not marked as explicit.
        var->data.location = field.location >= 0 ? field.location : instance.data.location;
        var->data.component = field.component >= 0 ? field.component : 0;
        var->data.offset = field.offset >= 0 ? field.offset : 0;
        var->data.interpolation = field.interpolation;
        var->data.centroid = field.centroid;
        var->data.sample = field.sample;
        var->data.patch = field.patch;
        var->data.precision = field.precision;
        var->data.from_named_ifc_block = true;
        var->interface_type = block;
        entry->second = var;
      }
      // One entry for each field in the order of the block, since `rebuild` uses `field_index` as
      // the index into this list.
      members.push_back(entry->second);
    }
  }

  // The same access, through the member's own variable.
  nir_deref_instr* rebuild(nir_builder& b, nir_deref_instr* deref) {
    // For `b[i].color[j]`, the index `i` is held back until the struct step picks the variable
    // `color`. It is applied there, and the remaining steps are replayed, which gives
    // `color[i][j]`.
    const nir_deref_path path(deref);
    nir_variable* root = path.root()->var;
    auto members = members_.find(root);
    if (members == members_.end()) return nullptr;
    nir_deref_instr* rebuilt = nullptr;
    std::vector<nir_deref_instr*> indices;
    for (nir_deref_instr* step : path.after_root()) {
      if (!rebuilt && step->deref_type == nir_deref_type_struct) {
        rebuilt = b.deref_var(members->second[step->field_index]);
        for (nir_deref_instr* index : indices) rebuilt = b.deref_array(rebuilt, index->array_index.ssa);
      } else if (!rebuilt) {
        indices.push_back(step);
      } else {
        rebuilt = b.deref_follower(rebuilt, step);
      }
    }
    // Null if the path ends before it reaches a member, as with `b[i]` alone; `rewrite` then
    // leaves that source as it was.
    return rebuilt;
  }

  void rewrite(nir_function_impl& impl) {
    nir_builder b(&impl);
    bool progress = false;
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>()) {
      // A copy has a deref for its destination and one for its source; the other intrinsics
      // handled here have one.
      const unsigned derefs = instr.intrinsic == nir_intrinsic_copy_deref ? 2 : 1;
      switch (instr.intrinsic) {
        case nir_intrinsic_load_deref:
        case nir_intrinsic_store_deref:
        case nir_intrinsic_copy_deref:
        case nir_intrinsic_interp_deref_at_centroid:
        case nir_intrinsic_interp_deref_at_offset:
        case nir_intrinsic_interp_deref_at_sample:
        case nir_intrinsic_interp_deref_at_vertex: break;
        default: continue;
      }
      for (unsigned i = 0; i < derefs; i++) {
        nir_deref_instr* deref = instr.deref(i);
        if (!deref || !deref->root_variable() || !instances_.contains(deref->root_variable())) continue;
        // The new path is built right before the access, where the index values of the old path
        // are already computed.
        b.cursor = nir_before_instr(&instr);
        nir_deref_instr* rebuilt = rebuild(b, deref);
        if (!rebuilt) continue;
        nir_src_rewrite(&instr.src[i], &rebuilt->def);
        // Has to follow the rewrite of the source, since until then the old deref is still in use.
        nir_deref_instr_remove_if_unused(deref);
        nir_variable* member = rebuilt->root_variable();
        // Source 0 is what a store or a copy writes to. Source 1 of a copy is only read, so it
        // does not mark its member as assigned.
        const bool writes =
            i == 0 && instr.intrinsic != nir_intrinsic_load_deref &&
            (instr.intrinsic == nir_intrinsic_store_deref || instr.intrinsic == nir_intrinsic_copy_deref);
        if (writes) member->data.assigned = true;
        // With loads, stores and copies excluded, the interpolation intrinsics remain, and these
        // work on an input itself and not on a copy of its value.
        if (instr.intrinsic != nir_intrinsic_load_deref && !writes && instr.intrinsic != nir_intrinsic_copy_deref)
          member->data.must_be_shader_input = true;
        progress = true;
      }
    }
    // Only instructions are added and removed, not blocks, so what is known of the control flow
    // stays valid after a change.
    nir_metadata_preserve(&impl, progress ? nir_metadata_control_flow : nir_metadata_all);
  }

  nir_shader* shader_;
  // Instances are recognised by this set and not by their mode, so that members, which have the
  // same mode, are not taken for them.
  std::set<nir_variable*> instances_;
  std::map<nir_variable*, std::vector<nir_variable*>> members_;
  std::map<std::string, nir_variable*> by_name_;
};

}  // namespace

// Each stage has its own flattener, so equal names in two stages do not lead to a shared variable.
void lower_named_interface_blocks(shader_program& program) {
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders)
    if (linked) block_flattener(linked->program->nir.get()).run();
}

}  // namespace brelind
