// Constants take the class that their uses ask for, so that a float constant is not declared as an integer.
#include "compiler/nir/core/texture.h"
#include "drivers/zarn/compiler/emit_context.h"

namespace brelind {
namespace {

// Declares each NIR constant as a SPIR-V constant and records it in the value table with a class
// inferred from its readers. The search runs over the constant's uses and, through moves, vector
// builds and selects, over the uses of their results. The first use that names a class decides,
// and a reader of another class later bitcasts the value. The two search functions call each
// other, hence this declaration.
nir_alu_type class_of_uses(const spirv_emit_context& ctx, const nir_def& def, unsigned depth);

// Texture sources are float or signed; a size query takes its level as an integer too.
nir_alu_type class_of_tex_use(const nir_tex_instr& tex, const nir_tex_src& src) {
  // The source must be the element inside tex.src itself, because its position comes from pointer
  // subtraction; a copy would give a meaningless index.
  const unsigned index = unsigned(&src - tex.src.data());
  if (src.src_type == nir_tex_src_coord && tex.op == nir_texop_txs) return nir_type_int;
  return nir_tex_instr_src_alu_type(&tex, index) == nir_type_float ? nir_type_float : nir_type_int;
}

nir_alu_type class_of_use(const spirv_emit_context& ctx, const nir_src& use, unsigned depth) {
  if (use.is_if()) return nir_type_invalid;
  nir_instr* user = use.parent_instr();
  if (auto* tex = user->as<nir_tex_instr>()) return class_of_tex_use(*tex, static_cast<const nir_tex_src&>(use));
  if (auto* intr = user->as<nir_intrinsic_instr>()) {
    if (intr->intrinsic == nir_intrinsic_store_deref || intr->intrinsic == nir_intrinsic_load_deref)
      return spirv_glsl_base(intr->deref()->type);
    return nir_type_invalid;
  }
  if (auto* alu = user->as<nir_alu_instr>()) {
    const unsigned index = unsigned(static_cast<const nir_alu_src*>(&use) - alu->src.data());
    if (alu->op == nir_op_bcsel && index == 0) return nir_type_bool;
    if (alu->op == nir_op_bcsel || nir_op_is_vec_or_mov(alu->op)) {
      // Depths 0 to 8 are followed, so nine moves in a row still lead to a class and a tenth gives
      // none.
      if (depth > 8) return nir_type_invalid;
      for (const nir_src& next : alu->def.uses)
        if (next.is_if()) return nir_type_bool;
      return class_of_uses(ctx, alu->def, depth + 1);
    }
    return nir_alu_type_base(alu->info().input_types[index]);
  }
  return nir_type_invalid;
}

nir_alu_type class_of_uses(const spirv_emit_context& ctx, const nir_def& def, unsigned depth) {
  for (const nir_src& use : def.uses) {
    const nir_alu_type base = class_of_use(ctx, use, depth);
    if (base != nir_type_invalid) return base;
  }
  // Only the outermost call falls back to unsigned; a nested one reports no class, so that its
  // caller goes on to the next use.
  return depth ? nir_type_invalid : nir_type_uint;
}

}  // namespace

void spirv_emit_load_const(spirv_emit_context& ctx, nir_load_const_instr& load) {
  const nir_def& def = load.def;
  nir_alu_type base = nir_type_bool;
  if (def.bit_size != 1) {
    base = ctx.info.skip_const_type_inference ? nir_type_uint : class_of_uses(ctx, def, 0);
    // A wider constant cannot be declared as Boolean, because that class gives OpTypeBool whatever
    // the bit size.
    if (base == nir_type_invalid || base == nir_type_bool) base = nir_type_uint;
  }
  std::vector<uint32_t> components;
  for (unsigned c = 0; c < def.num_components; c++)
    components.push_back(spirv_splat_const(ctx, base, 1, def.bit_size, load.value[c]));
  const uint32_t id = components.size() == 1
                          ? components[0]
                          : spirv_builder_const_composite(
                                ctx.b, spirv_value_type(ctx, base, def.num_components, def.bit_size), components);
  spirv_store_def(ctx, def, id, base);
}

}  // namespace brelind
