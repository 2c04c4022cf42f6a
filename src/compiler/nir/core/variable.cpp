/*
 * Creates, finds, sorts and numbers the variables of a shader. Creation goes through one allocator
 * that links nothing; the callers then put the variable into the list of the shader or of a
 * function, depending on its mode. Lookups search the shader's list alone, so they do not see a
 * function's locals. Creating inputs, outputs and state uniforms also advances the shader's
 * counters.
 */
#include "compiler/nir/core/variable.h"

#include "compiler/nir/core/shader.h"

namespace brelind {
namespace {

// The variable becomes a child of the shader and its name a copy owned by the variable, so the
// caller's string need not outlive the call. It is in no list yet.
nir_variable* new_variable(nir_shader* shader, nir_variable_mode mode, const glsl_type* type, const char* name) {
  auto* var = tree_new<nir_variable>(shader);
  var->name = tree_strdup(var, name);
  var->type = type;
  var->data.mode = mode;
  return var;
}

// Gives the first match in list order, or null.
template <typename Match>
nir_variable* find_variable(const nir_shader* shader, nir_variable_mode modes, Match matches) {
  for (nir_variable& var : shader->variables_of(modes))
    if (matches(var)) return &var;
  return nullptr;
}

template <typename Range>
unsigned number_variables(Range&& variables) {
  unsigned count = 0;
  // This is the variable's own index, not the one in its data, which is part of its declaration.
  for (nir_variable& var : variables) var.index = count++;
  return count;
}

}  // namespace

void nir_shader_add_variable(nir_shader* shader, nir_variable* var) {
  // A function-local variable belongs in the list of its function, so it is left unlinked here.
  if (var->data.mode != nir_var_function_temp) shader->variables.push_back(*var);
}

nir_variable* nir_variable_create(nir_shader* shader, nir_variable_mode mode, const glsl_type* type, const char* name) {
  nir_variable* var = new_variable(shader, mode, type, name);
  const gl_shader_stage stage = shader->info.stage;
  // Inputs of a vertex shader or kernel and outputs of a fragment shader do not pass between
  // stages, so they keep the default of no interpolation.
  const bool is_varying = (mode == nir_var_shader_in && stage != VORL_SHADER_VERTEX && stage != VORL_SHADER_KERNEL) ||
                          (mode == nir_var_shader_out && stage != VORL_SHADER_FRAGMENT);
  if (is_varying) var->data.interpolation = INTERP_MODE_SMOOTH;
  var->data.read_only = mode == nir_var_shader_in || mode == nir_var_uniform;
  nir_shader_add_variable(shader, var);
  return var;
}

nir_variable* nir_local_variable_create(nir_function_impl* impl, const glsl_type* type, const char* name) {
  nir_variable* var = new_variable(impl->function->shader, nir_var_function_temp, type, name);
  impl->locals.push_back(*var);
  return var;
}

nir_variable* nir_state_variable_create(nir_shader* shader, const glsl_type* type, const char* name,
                                        const nir_state_token& token) {
  nir_variable* var = nir_variable_create(shader, nir_var_uniform, type, name);
  var->state_slots = tree_new_array<nir_state_token>(var, 1);
  // A single slot is what nir_find_state_variable() looks for, so a variable made here can be
  // found again by its token.
  var->state_slots[0] = token;
  shader->num_uniforms++;
  return var;
}

// Any mode other than input or output makes a system value, which gets no driver location.
nir_variable* nir_variable_create_at_location(nir_shader* shader, nir_variable_mode mode, int location,
                                              const glsl_type* type) {
  const gl_shader_stage stage = shader->info.stage;
  nir_variable* var;
  if (mode == nir_var_shader_in) {
    var = nir_variable_create(
        shader, mode, type,
        stage == VORL_SHADER_VERTEX ? vert_attrib_name(location) : varying_slot_name(location, stage));
    // Takes the next free number and moves the counter by one, whatever the size of the type: the
    // first input gets 0, the second 1.
    var->data.driver_location = shader->num_inputs++;
  } else if (mode == nir_var_shader_out) {
    var = nir_variable_create(
        shader, mode, type,
        stage == VORL_SHADER_FRAGMENT ? frag_result_name(location) : varying_slot_name(location, stage));
    var->data.driver_location = shader->num_outputs++;
  } else {
    var = nir_variable_create(shader, nir_var_system_value, type, system_value_name(location));
  }
  var->data.location = location;
  return var;
}

// The type matters only when a variable has to be created; one that already exists is returned
// with the type it has.
nir_variable* nir_get_variable_at_location(nir_shader* shader, nir_variable_mode mode, int location,
                                           const glsl_type* type) {
  nir_variable* var = nir_find_variable_with_location(shader, mode, location);
  return var ? var : nir_variable_create_at_location(shader, mode, location, type);
}

nir_variable* nir_find_variable_with_location(const nir_shader* shader, nir_variable_mode modes, int location) {
  return find_variable(shader, modes, [&](const nir_variable& var) { return var.data.location == location; });
}

nir_variable* nir_find_variable_with_driver_location(const nir_shader* shader, nir_variable_mode modes,
                                                     unsigned driver_location) {
  return find_variable(shader, modes,
                       [&](const nir_variable& var) { return var.data.driver_location == driver_location; });
}

nir_variable* nir_find_state_variable(const nir_shader* shader, const nir_state_token& token) {
  return find_variable(shader, nir_var_uniform, [&](const nir_variable& var) {
    // Uniforms with several state slots are passed over, even if one of the slots holds the token.
    return var.state_slots.size() == 1 && var.state_slots[0] == token;
  });
}

nir_variable* nir_find_uniform_texture_variable_by_binding(const nir_shader* shader, unsigned index) {
  return find_variable(shader, nir_var_uniform, [&](const nir_variable& var) {
    const glsl_type* element = glsl_type_strip_arrays(var.type);
    // A variable that is no array still takes one binding.
    const unsigned count = std::max(glsl_type_flat_array_length(var.type), 1u);
    // An array of 4 at binding 3 answers for 3 to 6. The lower bound is tested first because the
    // unsigned subtraction would wrap for a smaller index.
    return (element->is_texture() || element->is_sampler()) && index >= var.data.binding &&
           index - var.data.binding < count;
  });
}

// The chosen variables end up behind all the others, which keep their order: with A and B chosen,
// the list A, p, B, q becomes p, q and then A and B as sorted.
void nir_sort_variables_with_modes(nir_shader* shader,
                                   function_ref<bool(const nir_variable&, const nir_variable&)> less,
                                   nir_variable_mode modes) {
  intrusive_list<nir_variable> chosen;
  for (nir_variable& var : shader->variables_of(modes)) {
    list_remove(var);
    chosen.push_back(var);
  }
  chosen.sort(less);
  shader->variables.splice_back(chosen);
}

// Numbers from 0 and returns the count. Variables of other modes keep their old index, so
// numbering two modes in separate calls gives both an index 0.
unsigned nir_shader_index_vars(nir_shader* shader, nir_variable_mode modes) {
  return number_variables(shader->variables_of(modes));
}

unsigned nir_impl_index_local_variables(nir_function_impl* impl) { return number_variables(impl->locals); }

}  // namespace brelind
