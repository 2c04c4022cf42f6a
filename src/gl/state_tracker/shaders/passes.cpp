/*
 * Rewrites NIR so that state which GL keeps outside the shader reaches it as ordinary uniforms,
 * and so that fog, invariant position and YUV planes become plain shader code. The passes share
 * st_nir_state_variable, which finds or makes the uniform for a set of state tokens, so that two
 * uses of one state share one variable. Built-in uniforms are recognised by name in a table and
 * replaced by such variables. The fog and position passes add their arithmetic to lowered inputs
 * and outputs, while the plane pass redirects texture instructions to new samplers.
 */
#include "gl/state_tracker/shaders/passes.h"

#include "compiler/glsl/builtins/uniform_state.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/texture.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/lower/variables/indirect_derefs.h"
#include "compiler/nir/opt/values/dead_code.h"
#include "compiler/nir/opt/variables/dead_variables.h"

namespace brelind {
namespace {

const builtin_uniform_state* builtin_state_of(const nir_variable& var) {
  return var.data.mode == nir_var_uniform && var.name ? builtin_uniform_state_lookup(var.name) : nullptr;
}

// The path leads through an array, then a structure or matrix, then a vector; any of them may be missing.
nir_def* load_builtin_uniform(nir_builder& b, const builtin_uniform_state& state, const nir_deref_path& path) {
  const builtin_uniform_element* element = &state.elements.front();
  std::optional<uint64_t> array_index;
  unsigned first_component = 0;
  for (const nir_deref_instr* step : path.after_root()) {
    const glsl_type* parent = step->parent_deref()->type;
    // Array indices must be constant here, which st_nir_lower_builtin_uniforms ensures by lowering
    // indirect access first.
    const uint64_t index = step->has_index() ? step->array_index.ssa->const_uint() : step->field_index;
    const unsigned length = glsl_type_is_true_vector(parent) ? parent->vector_elements : glsl_type_length_of(parent);
    // A constant index out of range reads as zero instead of running past the table of elements.
    if (index >= length) return b.imm_zero(path.leaf()->type->vector_elements, 32);
    if (parent->is_array())
      array_index = index;
    else if (glsl_type_is_true_vector(parent))
      first_component = unsigned(index);
    else
      element += index;
  }

  // Take column 2 of matrix 1 in an array of matrices, then its component 1. The array index 1
  // goes into tokens[1], the column moves `element` on by 2, and the component makes the swizzle
  // start at selector 1. The tokens are copied, as the table is shared.
  state_tokens tokens = element->tokens;
  if (array_index) tokens[1] = int16_t(*array_index);
  std::array<unsigned, 4> components;
  const unsigned count = path.leaf()->type->vector_elements;
  for (unsigned i = 0; i < count; ++i) components[i] = swizzle_selector(element->swizzle, first_component + i);
  return b.swizzle(b.load(st_nir_state_variable(b.shader, tokens)), {components.data(), count});
}

nir_def* load_state(nir_builder& b, const state_tokens& tokens) {
  return b.load(st_nir_state_variable(b.shader, tokens));
}

nir_def* fog_factor(nir_builder& b, program_fog_mode mode) {
  // The fog coordinate is read afresh as a smooth input, so the stage before must write it.
  nir_def* distance = b.load_interpolated_input(b.load_barycentric_pixel({.interp_mode = INTERP_MODE_SMOOTH}), 0,
                                                {.components = 1, .io_semantics = {.location = VARYING_SLOT_FOGC}});
  // One vec4 serves all modes: x and y are the scale and offset of linear fog, z scales the
  // distance for exp, and w for exp2. The factors are folded in beforehand, so that a power of two
  // is enough.
  nir_def* parameters = load_state(b, make_state_tokens(STATE_VAR_FOG_PARAMS_OPTIMIZED));
  const auto scaled = [&](unsigned parameter) { return b.fmul(distance, b.channel(parameters, parameter)); };
  switch (mode) {
    case program_fog_mode::linear: return b.fadd(scaled(0), b.channel(parameters, 1));
    case program_fog_mode::exp: return b.fexp2(b.fneg(scaled(2)));
    default: return b.fexp2(b.fneg(b.fmul(scaled(3), scaled(3))));
  }
}

nir_variable* create_plane_sampler(nir_shader* shader, unsigned sampler, const char* plane, unsigned binding) {
  const nir_variable* whole = nir_find_uniform_texture_variable_by_binding(shader, sampler);
  // Names the sampler after the texture it belongs to: plane "uv" of "tex" becomes "tex:uv". A
  // texture without a name gives ":uv".
  const std::string name = std::string(whole && whole->name ? whole->name : "") + ':' + plane;
  nir_variable* var = nir_variable_create(
      shader, nir_var_uniform, glsl_sampler_type_get(GLSL_SAMPLER_DIM_EXTERNAL, false, false, GLSL_TYPE_FLOAT),
      name.c_str());
  var->data.binding = binding;
  // The masks are updated by hand, because the new binding is in use from now on and the info was
  // gathered before it existed.
  shader->info.textures_used.set(binding);
  shader->info.samplers_used.set(binding);
  return var;
}

}  // namespace

nir_variable* st_nir_state_variable(nir_shader* shader, const state_tokens& tokens, const glsl_type* type) {
  // A "gl_" variable is passed over even if its slot matches. Otherwise a built-in could be
  // lowered to a load of itself, and would never become dead.
  for (nir_variable& var : shader->variables_of(nir_var_uniform))
    if (var.type == type && var.state_slots.size() == 1 && var.state_slots[0] == tokens && !builtin_state_of(var))
      return &var;
  return nir_state_variable_create(shader, type, program_state_string(tokens).c_str(), tokens);
}

bool st_nir_lower_builtin_uniforms(nir_shader* shader) {
  const auto is_builtin = [](const nir_variable& var) { return builtin_state_of(var) != nullptr; };
  bool has_builtins = false;
  for (const nir_variable& var : shader->variables_of(nir_var_uniform)) has_builtins |= is_builtin(var);
  if (!has_builtins) return false;

  // Copies are split into loads, and indirect indices turned into constant ones, because the pass
  // below handles only loads whose path is constant.
  nir_lower_var_copies(shader);
  nir_lower_indirect_var_derefs(shader, is_builtin);
  nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [](nir_builder& b, nir_intrinsic_instr& load) {
    const nir_variable* var = load.intrinsic == nir_intrinsic_load_deref ? load.deref()->root_variable() : nullptr;
    const builtin_uniform_state* state = var ? builtin_state_of(*var) : nullptr;
    if (state) nir_def_replace(&load.def, load_builtin_uniform(b, *state, nir_deref_path(load.deref())));
    return state != nullptr;
  });
  // The replaced loads leave their derefs behind; until those are gone, the variables still count
  // as used and would not be removed.
  nir_opt_dce(shader);
  nir_remove_dead_variables(shader, nir_var_uniform, is_builtin);
  return true;
}

bool st_nir_lower_fog(nir_shader* shader, program_fog_mode mode) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& store) {
    if (store.intrinsic != nir_intrinsic_store_output) return false;
    const unsigned location = store.io_semantics().location;
    // Other colour outputs, and depth, are left without fog.
    if (location != FRAG_RESULT_COLOR && location != FRAG_RESULT_DATA0) return false;

    constexpr unsigned alpha = 3;
    nir_def* factor = b.fsat(fog_factor(b, mode));
    nir_def* fog_color = load_state(b, make_state_tokens(STATE_VAR_FOG_COLOR));
    nir_def* color = store.src[0].ssa;
    // Alpha is never fogged. A store of four components from component 0 changes the first three;
    // one of two components from component 2 changes only its first.
    for (unsigned i = 0; i < color->num_components && store.component() + i < alpha; ++i) {
      // With a factor of 0.25, fog of 1.0 and a colour of 0.2 give 1.0 * 0.75 + 0.2 * 0.25 = 0.8.
      // A factor of 1 leaves the colour as it was.
      nir_def* fogged = b.fadd(b.fmul(b.channel(fog_color, store.component() + i), b.fsub(1.0, factor)),
                               b.fmul(b.channel(color, i), factor));
      color = b.replace_component(color, i, fogged);
    }
    nir_src_rewrite(&store.src[0], color);
    return true;
  });
}

// Computes the position at the start of the shader, in the same way as the fixed-function shader
// must if the two are to match exactly. Dot products use the matrix by rows; otherwise the
// columns, read as rows of the transpose, are scaled by x, y, z and w and added.
bool st_nir_lower_position_invariant(nir_shader* shader, bool use_dot_products) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, [&](nir_function_impl& impl) {
    nir_builder b(nir_before_impl(&impl));
    nir_def* position = b.load_input(0, {.components = 4, .io_semantics = {.location = VERT_ATTRIB_POS}});
    std::array<nir_def*, 4> terms;
    for (int i = 0; i < int(terms.size()); ++i) {
      const state_token matrix = use_dot_products ? STATE_VAR_MVP_MATRIX : STATE_VAR_MVP_MATRIX_TRANSPOSE;
      // First and last row are both `i`, so each state variable is a single vec4.
      nir_def* row = load_state(b, make_state_tokens(matrix, 0, i, i));
      terms[i] = use_dot_products ? b.fdot(row, position) : b.fmul(row, b.channel(position, i));
    }
    nir_def* result = use_dot_products ? b.vec(terms) : b.fadd(b.fadd(b.fadd(terms[0], terms[1]), terms[2]), terms[3]);
    b.store_output(result, 0, {.io_semantics = {.location = VARYING_SLOT_POS}});
    return true;
  });
}

bool st_nir_lower_tex_planes(nir_shader* shader, uint32_t free_samplers, uint32_t two_planes, uint32_t three_planes) {
  std::array<std::array<nir_variable*, 2>, MAX_SAMPLERS> planes{};
  for (unsigned sampler : set_bits(two_planes | three_planes)) {
    const bool is_split = three_planes & bit(sampler);
    // With two_planes 0b001, three_planes 0b010 and free_samplers 0b11100, sampler 0 gets "uv" at
    // 2, and sampler 1 gets "u" at 3 and "v" at 4. When the free samplers run out, the remaining
    // places stay null.
    if (free_samplers)
      planes[sampler][0] = create_plane_sampler(shader, sampler, is_split ? "u" : "uv", pop_lowest_bit(free_samplers));
    if (free_samplers && is_split)
      planes[sampler][1] = create_plane_sampler(shader, sampler, "v", pop_lowest_bit(free_samplers));
  }

  return nir_run_instruction_pass<nir_tex_instr>(
      shader, nir_metadata_control_flow, [&](nir_builder& b, nir_tex_instr& tex) {
        // Takes the plane source off the instruction, so even an instruction that keeps its
        // sampler has changed, and the pass reports that.
        const nir_def* plane = nir_tex_instr_take_src(&tex, nir_tex_src_plane);
        if (!plane) return false;
        const nir_def* deref = tex.find(nir_tex_src_texture_deref);
        const unsigned sampler =
            deref ? deref->as<nir_deref_instr>()->root_variable()->data.binding : tex.texture_index;
        // Plane 0 stays on the texture's own sampler; plane 1 is at index 0 and plane 2 at index
        // 1.
        nir_variable* var = plane->const_uint() ? planes[sampler][plane->const_uint() - 1] : nullptr;
        if (!var) return true;

        // An instruction names its texture by index or by deref. Only the form in use is
        // rewritten.
        if (!deref) tex.texture_index = tex.sampler_index = var->data.binding;
        for (nir_tex_src& src : tex.src)
          if (src.src_type == nir_tex_src_texture_deref || src.src_type == nir_tex_src_sampler_deref)
            nir_src_rewrite(&src, &b.deref_var(var)->def);
        return true;
      });
}

}  // namespace brelind
