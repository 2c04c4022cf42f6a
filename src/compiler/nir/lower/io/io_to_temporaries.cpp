/*
 * Puts a temporary between the shader's code and its inputs or outputs, so that indirect indexing
 * falls on the temporary and the interface is reached by whole copies. shadow_variables makes the
 * pairs, copy_in fills temporaries at the start of the entry point, and copy_out writes outputs
 * back at its exits or before each emitted vertex. Interpolations are the exception and are
 * redirected to the real input.
 */
#include "compiler/nir/lower/io/io_to_temporaries.h"

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "util/text/string_format.h"

namespace brelind {

namespace {

// The old variable becomes the temporary, so that its derefs need not change.
struct shadowed_variable {
  nir_variable* temporary;
  nir_variable* interface;
};
using shadow_list = std::vector<shadowed_variable>;

shadow_list shadow_variables(nir_shader* shader, nir_variable_mode mode) {
  shadow_list shadows;
  // All clones are made before any is added to the shader, so the walk over the variables does not
  // meet them.
  for (nir_variable& var : shader->variables_of(mode)) shadows.push_back({&var, nir_variable_clone(&var, shader)});
  for (const auto [temporary, interface] : shadows) {
    interface->data.cannot_coalesce = true;
    // The initializer stays with the temporary, which is now the variable the code reads and
    // writes.
    interface->constant_initializer = nullptr;
    nir_shader_add_variable(shader, interface);
    temporary->name = tree_asprintf(temporary, "%s@%s-temp", mode == nir_var_shader_in ? "in" : "out",
                                    interface->name ? interface->name : "");
    temporary->data.mode = nir_var_shader_temp;
    // These flags describe interface variables. The clone was taken earlier and keeps them, which
    // is why copy_in and copy_out test the interface and not the temporary.
    temporary->data.read_only = temporary->data.compact = temporary->data.fb_fetch_output = false;
  }
  return shadows;
}

void copy_in(nir_builder& b, const shadow_list& shadows) {
  for (const auto [temporary, interface] : shadows)
    if (interface->data.mode == nir_var_shader_in || interface->data.fb_fetch_output) b.copy(temporary, interface);
}

void copy_out(nir_function_impl& impl, nir_cursor cursor, const shadow_list& shadows) {
  nir_builder b(&impl, cursor);
  for (const auto [temporary, interface] : shadows)
    if (!interface->data.read_only) b.copy(interface, temporary);
}

// Interpolates every element that the rest of the path may select.
void interpolate_into(nir_builder& b, const nir_intrinsic_instr& read, nir_deref_instr* to, nir_deref_instr* from,
                      std::span<nir_deref_instr* const> rest) {
  // Stops at a vector even if a component index remains, as the final load applies that index. For
  // a path [i][1] into an array of 3, elements [0][1], [1][1] and [2][1] are interpolated.
  if (rest.empty() || glsl_type_is_vector_or_scalar(from->type)) {
    b.store(to, nir_reissue_read(b, read, from));
  } else if (rest[0]->has_index() && !rest[0]->array_index.ssa->is_const()) {
    for (unsigned i = 0; i < glsl_type_length_of(from->type); i++)
      interpolate_into(b, read, b.deref_array(to, i), b.deref_array(from, i), rest.subspan(1));
  } else {
    interpolate_into(b, read, b.deref_follower(to, rest[0]), b.deref_follower(from, rest[0]), rest.subspan(1));
  }
}

// Interpolation has to act on the real input.
void redirect_interpolations(nir_function_impl& impl, const shadow_list& inputs) {
  for (nir_intrinsic_instr& read : impl.each<nir_intrinsic_instr>()) {
    if (!nir_is_deref_interpolation(read)) continue;
    const nir_deref_path path(read.deref());
    const auto shadow = std::find_if(inputs.begin(), inputs.end(),
                                     [&](const shadowed_variable& s) { return s.temporary == path.root()->var; });
    if (shadow == inputs.end()) continue;

    nir_builder b(&impl, nir_before_instr(&read));
    nir_variable* input = shadow->interface;
    const std::string name = string_printf("%s-interp", input->name ? input->name : "");
    nir_variable* result = nir_local_variable_create(&impl, input->type, name.c_str());
    interpolate_into(b, read, b.deref_var(result), b.deref_var(input), path.after_root());
    // The original path is replayed on the local result, so an index known only at run time now
    // selects among values that have already been interpolated.
    nir_def_replace(&read.def, b.load(nir_rebuild_deref_on_var(b, read.deref(), result)));
  }
}

}  // namespace

bool nir_lower_io_to_temporaries(nir_shader* shader, nir_function_impl* entry, bool outputs, bool inputs) {
  const gl_shader_stage stage = shader->info.stage;
  if (stage == VORL_SHADER_TESS_CTRL || stage > VORL_SHADER_FRAGMENT) return false;
  // A side that was not requested searches nir_var_none and gets an empty list, which makes the
  // later steps do nothing for it.
  const shadow_list input_shadows = shadow_variables(shader, inputs ? nir_var_shader_in : nir_var_none);
  const shadow_list output_shadows = shadow_variables(shader, outputs ? nir_var_shader_out : nir_var_none);

  nir_builder b(nir_before_impl(entry));
  copy_in(b, input_shadows);
  copy_in(b, output_shadows);
  // Geometry shaders hand over outputs at each emit, not at the end, so their copies are made in
  // the loop below. Elsewhere every exit block needs one, placed ahead of its jump.
  if (stage != VORL_SHADER_GEOMETRY)
    for (nir_block* exit : entry->end_block->predecessors)
      copy_out(*entry, nir_after_block_before_jump(exit), output_shadows);

  // All functions are visited, not just the entry point, because an interpolation or an emit may
  // sit in any of them.
  for (nir_function_impl& impl : shader->impls()) {
    redirect_interpolations(impl, input_shadows);
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
      if (instr.intrinsic == nir_intrinsic_emit_vertex || instr.intrinsic == nir_intrinsic_emit_vertex_with_counter)
        copy_out(impl, nir_before_instr(&instr), output_shadows);
    nir_metadata_preserve(&impl, nir_metadata_control_flow);
  }
  // Existing derefs still carry the input or output mode their variable had before it became a
  // temporary.
  nir_fixup_deref_modes(shader);
  return true;
}

}  // namespace brelind
