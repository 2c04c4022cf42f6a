/*
 * Edits fragment shader intrinsics for two point features that work apart from each other.
 * Smoothing visits the float colour stores, lowered or through derefs, computes the disc coverage
 * in front of each, discards uncovered fragments and scales the stored alpha. Coordinate
 * replacement builds one vector at the top of a function body and, after each deref load of a
 * texture coordinate, selects between that vector and the loaded value. Both work without new
 * branches, so control flow metadata is kept.
 */
#include "compiler/nir/lower/fixed_function/points.h"

#include <bit>

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/types/glsl_type_layout.h"

namespace brelind {

namespace {

// Depth, stencil and sample mask results have locations below FRAG_RESULT_DATA0, so one comparison
// takes in the numbered colours.
bool is_colour_result(unsigned location) { return location == FRAG_RESULT_COLOR || location >= FRAG_RESULT_DATA0; }

// The value of a store of a float colour, and the component of the slot that its first component writes.
struct colour_store {
  nir_src* value = nullptr;
  unsigned first_component = 0;
};

// A null `value` means that the store is to be left alone. The value is source 0 of a lowered
// store but source 1 of a deref store, whose source 0 is the deref.
colour_store float_colour_store(nir_intrinsic_instr& instr) {
  if (instr.intrinsic == nir_intrinsic_store_output) {
    if (!is_colour_result(instr.io_semantics().location) || instr.src_type() != nir_type_float32) return {};
    return {&instr.src[0], instr.component()};
  }
  if (instr.intrinsic != nir_intrinsic_store_deref) return {};
  const nir_variable* var = instr.deref()->root_variable();
  if (!var || !is_colour_result(var->data.location) || !glsl_type_strip_arrays(var->type)->is_any_float()) return {};
  return {&instr.src[1], var->data.component};
}

// Only the intrinsic and its interpolation mode are copied from the result, not its value, so it
// need not dominate the colour stores. On null, point_barycentric falls back to pixel and smooth.
const nir_intrinsic_instr* barycentric_template(const nir_shader* shader) {
  for (const nir_intrinsic_instr& instr : nir_entrypoint_impl(shader)->each<nir_intrinsic_instr>())
    if (instr.intrinsic == nir_intrinsic_load_barycentric_centroid ||
        instr.intrinsic == nir_intrinsic_load_barycentric_pixel ||
        instr.intrinsic == nir_intrinsic_load_barycentric_sample)
      return &instr;
  return nullptr;
}

nir_def* point_barycentric(nir_builder& b, bool set_barycentrics, const nir_intrinsic_instr* like) {
  if (!set_barycentrics) return b.undef(2, 32);
  const nir_intrinsic_op op = like ? like->intrinsic : nir_intrinsic_load_barycentric_pixel;
  const glsl_interp_mode mode = like ? like->interp_mode() : INTERP_MODE_SMOOTH;
  return &b.intrinsic(op, {}, {.components = 2, .bit_size = 32, .interp_mode = mode})->def;
}

// How much of the fragment lies within the point's disc, in [0, 1], measured in pixels from the derivative of
// the point coordinate.
nir_def* point_coverage(nir_builder& b, nir_def* barycentric) {
  nir_def* coord = b.load_point_coord_maybe_flipped(barycentric);
  // The coordinate runs from 0 to 1 over the point, so the inverse of its step per pixel is the
  // size. A step of 0.125 gives size 8 and radius 4; at coordinate (0.9375, 0.5) the distance is
  // 3.5 and the coverage 0.5.
  nir_def* size = b.frcp(b.derivative(nir_intrinsic_ddx, b.channel(coord, 0)));
  nir_def* radius = b.fmul(size, 0.5);
  nir_def* from_centre = b.fsub(coord, b.imm_fvec({0.5, 0.5}));
  nir_def* distance = b.fmul(b.fsqrt(b.fdot2(from_centre, from_centre)), size);
  return b.fsat(b.fsub(radius, distance));
}

bool smooth_colour_stores(nir_function_impl& impl, bool set_barycentrics, const nir_intrinsic_instr* like) {
  nir_builder b(&impl);
  bool progress = false;
  for (nir_intrinsic_instr& store : impl.each<nir_intrinsic_instr>()) {
    const colour_store colour = float_colour_store(store);
    if (!colour.value) continue;
    b.cursor = nir_before_instr(&store);
    nir_def* value = colour.value->ssa;
    nir_def* coverage = point_coverage(b, point_barycentric(b, set_barycentrics, like));
    nir_def* outside = b.feq(coverage, 0.0);
    // Demotion lets the invocation go on as a helper, which keeps the derivatives of its
    // neighbours defined; termination ends it.
    if (b.options().discard_as_demote)
      b.demote_if(outside);
    else
      b.terminate_if(outside);
    // Only the alpha component of the slot is scaled; a store that leaves it out keeps its values.
    coverage = b.f2f(coverage, value->bit_size);
    // A vec4 from component 0 gets (1, 1, 1, coverage), a scalar at component 3 gets (coverage),
    // and a vec3 from component 0 is multiplied by ones.
    std::vector<nir_def*> factors;
    for (unsigned c = 0; c < value->num_components; c++)
      factors.push_back(colour.first_component + c == 3 ? coverage : b.imm_float(1.0, value->bit_size));
    nir_src_rewrite(colour.value, b.fmul(b.vec(factors), value));
    progress = true;
  }
  return progress;
}

// The point coordinate as a texture coordinate: (s, t, 0, 1).
nir_def* replacement_coordinate(nir_builder& b, bool point_coord_is_sysval, bool yinvert) {
  nir_shader* shader = b.shader;
  nir_def* coord;
  if (point_coord_is_sysval) {
    coord = b.load_point_coord();
    shader->info.system_values_read.set(SYSTEM_VALUE_POINT_COORD);
  } else {
    nir_variable* var = nir_get_variable_at_location(shader, nir_var_shader_in, VARYING_SLOT_PNTC, glsl_vec2_type);
    shader->info.inputs_read |= slot_bit(VARYING_SLOT_PNTC);
    coord = b.load(var);
  }
  nir_def* t = b.channel(coord, 1);
  if (yinvert) t = b.fsub(b.imm_float(1.0, coord->bit_size), t);
  return b.vec({b.channel(coord, 0), t, b.imm_float(0.0, coord->bit_size), b.imm_float(1.0, coord->bit_size)});
}

// An array step into a vector selects a component of its slot, not a slot.
bool is_component_access(const nir_deref_instr& deref) {
  return deref.deref_type == nir_deref_type_array && glsl_type_is_vector_or_scalar(deref.parent_deref()->type);
}

// The slot offset of the element that a load reads, from the variable's first slot.
nir_def* slot_offset(nir_builder& b, nir_deref_instr* deref) {
  nir_def* offset = b.imm_int(0);
  const nir_deref_path path(deref);
  for (nir_deref_instr* step : path.steps()) {
    if (step->deref_type != nir_deref_type_array || is_component_access(*step)) continue;
    // In an array of vec4 each element takes one slot, so index i adds i; an outer step of nested
    // arrays counts the slots of its whole element.
    const unsigned slots = glsl_type_count_location_slots(step->type, false, false);
    offset = b.iadd(offset, b.amul_imm(b.u2u(step->array_index.ssa, 32), slots));
  }
  return offset;
}

void replace_texcoords(nir_function_impl& impl, uint32_t coord_replace, bool point_coord_is_sysval, bool yinvert) {
  nir_builder b(&impl);
  b.cursor = nir_before_impl(&impl);
  nir_def* replacement = replacement_coordinate(b, point_coord_is_sysval, yinvert);
  for (nir_intrinsic_instr& load : impl.each<nir_intrinsic_instr>()) {
    if (load.intrinsic != nir_intrinsic_load_deref) continue;
    const nir_variable* var = load.deref()->root_variable();
    if (!var || var->data.mode != nir_var_shader_in || var->data.location < VARYING_SLOT_TEX0 ||
        var->data.location > VARYING_SLOT_TEX7)
      continue;
    b.cursor = nir_after_instr(&load);
    const unsigned base = var->data.location - VARYING_SLOT_TEX0;
    const unsigned width = glsl_type_array_stripped_column(var->type)->vector_elements;
    // A vec2 placed at component 2 gets the mask 0b1100 and so reads (0, 1), the last two
    // components of the replacement.
    const nir_component_mask mask = nir_all_components(width) << var->data.component;
    // The slot may be known only at run time, hence a bit test in the shader: element 1 of an
    // array that starts at TEX1 is slot 2, selected when `coord_replace` contains 1 << 2.
    nir_def* slot = b.iadd_imm(slot_offset(b, load.deref()), base);
    nir_def* selected = b.ine(b.iand_imm(b.ishl(b.imm_int(1), slot), coord_replace), 0);
    nir_def* value = b.f2f(b.channels(replacement, mask), load.def.bit_size);
    if (is_component_access(*load.deref())) value = b.vector_extract(value, load.deref()->array_index.ssa);
    nir_def* result = b.bcsel(selected, value, &load.def);
    // The select itself reads the original load, so only the uses after it are redirected;
    // otherwise it would take its own result as an operand.
    nir_def_rewrite_uses_after(&load.def, result, result->parent_instr);
  }
}

}  // namespace

bool nir_lower_point_smooth(nir_shader* shader, bool set_barycentrics) {
  const nir_intrinsic_instr* like = set_barycentrics ? barycentric_template(shader) : nullptr;
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow | nir_metadata_loop_analysis},
                          [&](nir_function_impl& impl) { return smooth_colour_stores(impl, set_barycentrics, like); });
}

void nir_lower_texcoord_replace(nir_shader* shader, uint32_t coord_replace, bool point_coord_is_sysval, bool yinvert) {
  // Progress is reported even if no load matched, since the replacement vector has been built by
  // then.
  nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, [&](nir_function_impl& impl) {
    replace_texcoords(impl, coord_replace, point_coord_is_sysval, yinvert);
    return true;
  });
}

}  // namespace brelind
