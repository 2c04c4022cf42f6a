/*
 * Runs a callback over the bodies of a shader, or over single instructions, and settles metadata
 * and uses around the call. The lowering driver holds its place as a cursor and asks for the next
 * instruction only after the callback and any removal, so the walk survives changes to blocks and
 * lists.
 */
#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

nir_instr* instr_after(nir_cursor cursor) {
  nir_instr* instr = nullptr;
  switch (cursor.option) {
    case nir_cursor::before_block: instr = cursor.block->instrs.first(); break;
    case nir_cursor::before_instr: instr = cursor.instr; break;
    case nir_cursor::after_instr: instr = cursor.instr->next(); break;
    case nir_cursor::after_block: break;
  }
  // Empty blocks are passed over; past the last block the result is null, which ends the caller's
  // walk.
  for (nir_block* block = cursor.current_block(); !instr && (block = nir_block_cf_tree_next(block));)
    instr = block->instrs.first();
  return instr;
}

}  // namespace

bool nir_run_on_impls(nir_shader* shader, nir_pass_metadata metadata, function_ref<bool(nir_function_impl&)> pass) {
  // The types that a pass makes belong with the shader, wherever it runs.
  const glsl_type_scope_guard types(shader->type_scope.get());
  bool progress = false;
  for (nir_function_impl& impl : shader->impls()) {
    nir_metadata_require(&impl, metadata.needs);
    progress |= nir_progress(pass(impl), &impl, metadata.keeps);
  }
  return progress;
}

bool nir_function_impl_lower_filtered_instructions(nir_function_impl* impl, nir_instr_filter filter,
                                                   nir_instr_lowering lower) {
  bool progress = false;
  nir_metadata preserved = nir_metadata_control_flow;
  nir_cursor position = nir_before_impl(impl);
  while (nir_instr* instr = instr_after(position)) {
    // Names the old instruction, not the next one, so code built right behind it is found next.
    position = nir_after_instr(instr);
    if (filter && !filter(*instr)) continue;

    // Set the present uses aside, to tell them from those that the lowering adds.
    nir_def* old_value = nir_instr_def(instr);
    intrusive_list<nir_src> old_uses;
    if (old_value) old_uses.splice_back(old_value->uses);

    nir_builder b(impl);
    b.cursor = position;
    const nir_lowering lowering = lower(b, *instr);
    // A value in another block means that the lowering added control flow, so no metadata is kept
    // for the body.
    if (lowering.value && lowering.value->block() != instr->block) preserved = nir_metadata_none;

    if (old_value) {
      // Without a replacement the uses go back where they were.
      nir_def* new_value = lowering.value ? lowering.value : old_value;
      for (nir_src& use : old_uses) use.ssa = new_value;
      new_value->uses.splice_back(old_uses);
    }
    // If the replacement reads the old value, the old instruction stays. A lowering that returns a
    // value needs an instruction that has one.
    if (lowering.result == nir_lowering::remove_instr || (lowering.value && old_value->is_unused()))
      position = nir_instr_remove_and_dce(instr, impl);
    progress |= lowering.result != nir_lowering::unchanged;
  }
  return nir_progress(progress, impl, preserved);
}

bool nir_shader_lower_filtered_instructions(nir_shader* shader, nir_instr_filter filter, nir_instr_lowering lower) {
  bool progress = false;
  for (nir_function_impl& impl : shader->impls())
    progress |= nir_function_impl_lower_filtered_instructions(&impl, filter, lower);
  return progress;
}

}  // namespace brelind
