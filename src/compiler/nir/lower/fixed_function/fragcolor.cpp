/*
 * Moves the broadcast colour variable to draw buffer 0, creates a copy for each further buffer and
 * repeats the colour's stores on the copies. A shader with dual-source blending can have two such
 * variables, told apart by their index, and each is split in its own round.
 */
#include "compiler/nir/lower/fixed_function/fragcolor.h"

#include <cstdio>

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

void bind_to_draw_buffer(nir_shader& shader, nir_variable& var, unsigned buffer) {
  // Sized for the longer name with the largest 32-bit number, terminator included.
  char name[sizeof "gl_SecondaryFragDataEXT[4294967295]"];
  std::snprintf(name, sizeof name, var.data.index ? "gl_SecondaryFragDataEXT[%u]" : "gl_FragData[%u]", buffer);
  var.name = tree_strdup(&var, name);
  var.data.location = FRAG_RESULT_DATA0 + buffer;
  shader.info.outputs_written |= bit64(var.data.location);
}

void split_output(nir_shader* shader, nir_variable& color, unsigned draw_buffers) {
  shader->info.outputs_written &= ~bit64(FRAG_RESULT_COLOR);
  bind_to_draw_buffer(*shader, color, 0);
  std::vector<nir_variable*> copies;
  for (unsigned buffer = 1; buffer < draw_buffers; buffer++) {
    nir_variable* copy = copies.emplace_back(nir_variable_create(shader, nir_var_shader_out, color.type, nullptr));
    copy->data.driver_location = shader->num_outputs++;
    // Keeping the blend index and component makes a copy match its original in all but the buffer.
    copy->data.index = color.data.index;
    copy->data.component = color.data.component;
    bind_to_draw_buffer(*shader, *copy, buffer);
  }

  nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& store) {
    if (store.intrinsic != nir_intrinsic_store_deref || store.deref()->root_variable() != &color) return false;
    // The added stores target the copies, whose root is not `color`, so they would not match here
    // again.
    b.cursor = nir_after_instr(&store);
    for (nir_variable* copy : copies)
      b.store(nir_rebuild_deref_on_var(b, store.deref(), copy), store.src[1].ssa, store.write_mask());
    return true;
  });
}

}  // namespace

bool nir_lower_fragcolor(nir_shader* shader, unsigned draw_buffers) {
  if (shader->info.stage != VORL_SHADER_FRAGMENT) return false;
  bool progress = false;
  // The loop ends because split_output gives the variable a new location, where this lookup no
  // longer finds it.
  while (nir_variable* color = nir_find_variable_with_location(shader, nir_var_shader_out, FRAG_RESULT_COLOR)) {
    split_output(shader, *color, draw_buffers);
    progress = true;
  }
  return progress;
}

}  // namespace brelind
