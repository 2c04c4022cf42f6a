/*
 * Replaces an input, output or system-value block that has per-member data by one variable for
 * each member. The variables are created first and kept in one vector, then struct steps that
 * start at a replaced block are redirected to the member's variable. Leftover derefs of the old
 * blocks are removed last.
 */
#include "compiler/nir/lower/variables/split_per_member.h"

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "util/containers/hash_table.h"
#include "util/text/string_format.h"

namespace brelind {

namespace {

// A field pos of a block b of type S[3] gives "b[*].pos", and an unnamed field 2 gives "b[*].@2".
std::string member_name(const nir_variable& block, unsigned index) {
  std::string name = block.name;
  const glsl_type* type = block.type;
  for (; type->is_array(); type = type->array_element) name += "[*]";
  const char* field = type->fields()[index].name;
  return field && *field ? name + '.' + field : name + string_printf(".@%u", index);
}

nir_variable* create_member(nir_shader* shader, const nir_variable& block, unsigned index) {
  const glsl_type* type = glsl_struct_field_type_at(glsl_type_strip_arrays(block.type), index);
  // Array levels move from the block to the member: a float in a block of type S[3] becomes
  // float[3].
  nir_variable* var = nir_variable_create(shader, block.members[index].mode, glsl_type_rewrap_arrays(type, block.type),
                                          block.name ? member_name(block, index).c_str() : nullptr);
  if (block.interface_type) var->interface_type = glsl_struct_field_type_at(block.interface_type, index);
  var->data = block.members[index];
  return var;
}

}  // namespace

bool nir_split_per_member_variables(nir_shader* shader) {
  hash_table<const nir_variable*, size_t> first_member;
  std::vector<nir_variable*> members;
  for (nir_variable& var : shader->variables_of(nir_var_system_value | nir_var_shader_in | nir_var_shader_out)) {
    if (var.members.empty()) continue;
    first_member.insert(&var, members.size());
    for (unsigned i = 0; i < var.members.size(); i++) members.push_back(create_member(shader, var, i));
    list_remove(var);
  }
  if (members.empty()) return false;

  // Members of members are reached after their parents have moved to the new variable.
  nir_run_instruction_pass<nir_deref_instr>(shader, nir_metadata_control_flow, [&](nir_builder& b, auto& deref) {
    const nir_variable* block = deref.deref_type == nir_deref_type_struct ? deref.root_variable() : nullptr;
    if (!block || !first_member.contains(block)) return false;
    // Members of a block are consecutive: if the first block has 3, the second starts at 3 and its
    // field 1 is members[4].
    nir_variable* member = members[first_member.search_data(block) + deref.field_index];
    // Rebuilding the parent chain on the member keeps the array indices, so b[i].pos becomes
    // element i of the new variable.
    nir_def_rewrite_uses(&deref.def, &nir_rebuild_deref_on_var(b, deref.parent_deref(), member)->def);
    nir_deref_instr_remove_if_unused(&deref);
    return true;
  });
  nir_remove_unused_derefs(shader);
  return true;
}

}  // namespace brelind
