/*
 * Walks each deref chain from the innermost array index out to the variable and flattens it into
 * one element number. A constant number is added to the variable's binding, while a dynamic one
 * becomes an offset source beside it.
 */
#include "compiler/nir/lower/texture/sampler_derefs.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/texture.h"

namespace brelind {

namespace {

bool lower_source(nir_builder& b, nir_tex_instr& tex, nir_tex_src_type deref_type, nir_tex_src_type offset_type,
                  unsigned& index) {
  const nir_def* source = nir_tex_instr_take_src(&tex, deref_type);
  if (!source) return false;

  unsigned constant = 0;
  unsigned elements = 1;  // in the levels walked so far, from the innermost
  nir_def* dynamic = nullptr;
  const nir_deref_instr* step = source->as<nir_deref_instr>();
  for (; step->deref_type != nir_deref_type_var; step = step->parent_deref()) {
    const unsigned length = step->parent_deref()->type->length;
    if (nir_def* position = step->array_index.ssa; position->is_const()) {
      // For s[2][3] in a [4][5] array, 3 * 1 + 2 * 5 gives element 13. A constant past the end
      // takes the last element of its level.
      constant += std::min<uint64_t>(position->const_uint(), length - 1) * elements;
    } else {
      nir_def* scaled = b.imul_imm(position, elements);
      dynamic = dynamic ? b.iadd(dynamic, scaled) : scaled;
    }
    elements *= length;
  }

  // With any dynamic index the constant part joins the offset, so that the clamp bounds the whole
  // sum.
  index = step->var->data.binding + (dynamic ? 0 : constant);
  if (dynamic) nir_tex_instr_add_src(&tex, offset_type, b.umin(b.iadd_imm(dynamic, constant), elements - 1));
  return true;
}

}  // namespace

bool nir_lower_sampler_derefs(nir_shader* shader) {
  return nir_run_instruction_pass<nir_tex_instr>(shader, nir_metadata_control_flow, [](nir_builder& b, auto& tex) {
    // This is a statement of its own so that both sources are lowered, whatever the first call
    // returns.
    const bool texture = lower_source(b, tex, nir_tex_src_texture_deref, nir_tex_src_texture_offset, tex.texture_index);
    return lower_source(b, tex, nir_tex_src_sampler_deref, nir_tex_src_sampler_offset, tex.sampler_index) || texture;
  });
}

}  // namespace brelind
