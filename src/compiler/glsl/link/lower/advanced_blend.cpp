/*
 * Gathers the fragment shader's colour outputs into one four-component source, blends it with the
 * framebuffer value and writes the result back over the same outputs. The slot map from
 * gather_colour_outputs() serves both the read before blending and the write after it. In between,
 * blend_builder emits a chain of tests on the mode uniform: the branch taken stores the factor of
 * its equation, and the code after the chain weighs that factor by the two alphas. The equations
 * work on straight colour, so both inputs are divided by their alpha first, and the weighted sum
 * is premultiplied again.
 */
#include "compiler/glsl/link/lower/advanced_blend.h"

#include <array>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/opt/variables/dead_write_vars.h"
#include "compiler/program/state_tokens.h"

namespace brelind {
namespace {

// The colour outputs as four component slots: red, green, blue and alpha, each of one variable or of none.
struct colour_slot {
  nir_variable* var = nullptr;
  unsigned first_component = 0;
};
using colour_slots = std::array<colour_slot, 4>;

// The first variable found for a slot keeps it. A vec2 at component 2 fills slots 2 and 3, both
// with first_component 2, so slot minus first_component is the channel within the variable. A slot
// that no output covers stays null.
colour_slots gather_colour_outputs(nir_shader* shader) {
  colour_slots slots;
  for (nir_variable& var : shader->variables_of(nir_var_shader_out)) {
    if (var.data.location != FRAG_RESULT_COLOR && var.data.location != FRAG_RESULT_DATA0) continue;
    const unsigned first = var.data.component;
    const unsigned count = glsl_type_strip_arrays(var.type)->components();
    for (unsigned slot = first; slot < first + count && slot < slots.size(); slot++)
      if (!slots[slot].var) slots[slot] = {&var, first};
  }
  return slots;
}

// An array output blends its element 0.
nir_deref_instr* colour_deref(nir_builder& b, nir_variable* var) {
  nir_deref_instr* deref = b.deref_var(var);
  return var->type->is_array() ? b.deref_array(deref, 0) : deref;
}

nir_def* blend_source(nir_builder& b, const colour_slots& slots) {
  // Four components in the red slot's variable cover the whole colour, so one load is enough.
  if (slots[0].var && glsl_type_strip_arrays(slots[0].var->type)->components() == 4)
    return b.load(colour_deref(b, slots[0].var));
  std::array<nir_def*, 4> channels;
  // With a vec2 at component 2, blue is its channel 0 and alpha its channel 1. A missing colour
  // channel counts as 0 and a missing alpha as 1, which is opaque.
  for (unsigned i = 0; i < 4; i++) {
    const colour_slot& slot = slots[i];
    channels[i] = slot.var ? b.channel(b.load(colour_deref(b, slot.var)), i - slot.first_component)
                           : b.imm_float(i == 3 ? 1.0 : 0.0);
  }
  return b.vec(channels);
}

nir_def* luminance(nir_builder& b, nir_def* colour) { return b.fdot(colour, b.imm_fvec({0.3, 0.59, 0.11})); }
nir_def* min3(nir_builder& b, nir_def* c) { return b.fmin(b.fmin(b.channel(c, 0), b.channel(c, 1)), b.channel(c, 2)); }
nir_def* max3(nir_builder& b, nir_def* c) { return b.fmax(b.fmax(b.channel(c, 0), b.channel(c, 1)), b.channel(c, 2)); }

// The comparisons keep the operand order of the KHR_blend_equation_advanced extension's equations, so that NaN takes
// the second branch.
nir_def* overlay_or_hardlight(nir_builder& b, nir_def* test, nir_def* cs, nir_def* cd) {
  // Overlay tests the destination, hard light the source. With cs 0.75 and cd 0.25, overlay takes
  // `low`, 2 * 0.75 * 0.25 = 0.375, and hard light takes `high`, 1 - 2 * 0.25 * 0.75 = 0.625.
  nir_def* low = b.fmul(b.fmul(cs, cd), 2.0);
  nir_def* high = b.fsub(1.0, b.fmul(b.fmul(b.fsub(1.0, cs), b.fsub(1.0, cd)), 2.0));
  return b.bcsel(b.fge(b.imm_fvec({0.5, 0.5, 0.5}), test), low, high);
}

nir_def* colordodge(nir_builder& b, nir_def* cs, nir_def* cd) {
  nir_def* zero = b.imm_fvec({0, 0, 0});
  nir_def* one = b.imm_fvec({1, 1, 1});
  nir_def* quotient = b.fmin(one, b.fdiv(cd, b.fsub(one, cs)));
  // The order of the tests settles 0 / 0: a black destination stays black even under a full
  // source. The inner test replaces the quotient where cs is 1 and the divisor is zero. With cd
  // 0.25 and cs 0.5 the quotient is 0.5.
  return b.bcsel(b.fge(zero, cd), zero, b.bcsel(b.fge(cs, one), one, quotient));
}

nir_def* colorburn(nir_builder& b, nir_def* cs, nir_def* cd) {
  nir_def* zero = b.imm_fvec({0, 0, 0});
  nir_def* one = b.imm_fvec({1, 1, 1});
  nir_def* quotient = b.fsub(one, b.fmin(one, b.fdiv(b.fsub(one, cd), cs)));
  // Here a full destination wins over a zero source, which would otherwise be the divisor. With cd
  // 0.75 and cs 0.5 the result is 1 - 0.25 / 0.5 = 0.5.
  return b.bcsel(b.fge(cd, one), one, b.bcsel(b.fge(zero, cs), zero, quotient));
}

nir_def* softlight(nir_builder& b, nir_def* cs, nir_def* cd) {
  nir_def* low = b.fmul(cd, b.fsub(1.0, cd));
  nir_def* dark = b.fmul(cd, b.fadd(b.fmul(b.fsub(b.fmul(cd, 16.0), 12.0), cd), 3.0));
  nir_def* bright = b.fsub(b.fsqrt(cd), cd);
  // `dark` and `bright` meet at cd 0.25, where both are 0.25, so the switch leaves no step. At cs
  // 0.5 the factor 2 * cs - 1 is zero and the result is cd whichever branch gave `g`.
  nir_def* g = b.bcsel(b.fge(b.imm_fvec({0.5, 0.5, 0.5}), cs), low,
                       b.bcsel(b.fge(b.imm_fvec({0.25, 0.25, 0.25}), cd), dark, bright));
  return b.fadd(cd, b.fmul(b.fsub(b.fmul(cs, 2.0), 1.0), g));
}

// The colour `base` with the luminosity of `lum`, brought back into range around it.
nir_def* set_luminosity(nir_builder& b, nir_def* base, nir_def* lum) {
  // The weights in luminance() add up to 1, so adding the same difference to the three channels
  // gives exactly the luminance of `lum`.
  nir_def* colour = b.fadd(base, b.fsub(luminance(b, lum), luminance(b, base)));
  nir_def* l = luminance(b, colour);
  nir_def* low = min3(b, colour);
  nir_def* high = max3(b, colour);
  // Scales the distances from `l` so that the lowest channel lands on 0; `above` does the same to
  // land the highest on 1. Both keep the luminance at `l`.
  nir_def* below = b.fadd(l, b.fdiv(b.fmul(b.fsub(colour, l), l), b.fsub(l, low)));
  nir_def* above = b.fadd(l, b.fdiv(b.fmul(b.fsub(colour, l), b.fsub(b.imm_fvec({1, 1, 1}), l)), b.fsub(high, l)));
  // One correction is enough: channels of a base within 0 to 1 lie at most 1 apart, so the shifted
  // colour cannot pass both ends.
  return b.bcsel(b.flt(low, 0.0), below, b.bcsel(b.flt(1.0, high), above, colour));
}

nir_def* set_luminosity_saturation(nir_builder& b, nir_def* base, nir_def* sat, nir_def* lum) {
  nir_def* base_saturation = b.fsub(max3(b, base), min3(b, base));
  nir_def* saturation = b.fsub(max3(b, sat), min3(b, sat));
  // Stretches `base` so that its lowest channel becomes 0 and its highest the saturation of `sat`:
  // (0.2, 0.4, 0.6) with a saturation of 0.8 becomes (0, 0.4, 0.8). A grey base has no spread to
  // divide by, so the next line takes black for it.
  nir_def* scaled = b.fdiv(b.fmul(b.fsub(base, min3(b, base)), saturation), base_saturation);
  nir_def* colour = b.bcsel(b.flt(0.0, base_saturation), scaled, b.imm_fvec({0, 0, 0}));
  return set_luminosity(b, colour, lum);
}

// The HSL modes differ just in which colour gives the base, the saturation and the luminosity. A
// mode without a case returns null, which build() passes to a store untested, so a mode added to
// its range needs a case here.
nir_def* blend_factor(nir_builder& b, unsigned mode, nir_def* cs, nir_def* cd) {
  switch (mode) {
    case BLEND_MULTIPLY: return b.fmul(cs, cd);
    case BLEND_SCREEN: return b.fsub(b.fadd(cs, cd), b.fmul(cs, cd));
    case BLEND_OVERLAY: return overlay_or_hardlight(b, cd, cs, cd);
    case BLEND_DARKEN: return b.fmin(cs, cd);
    case BLEND_LIGHTEN: return b.fmax(cs, cd);
    case BLEND_COLORDODGE: return colordodge(b, cs, cd);
    case BLEND_COLORBURN: return colorburn(b, cs, cd);
    case BLEND_HARDLIGHT: return overlay_or_hardlight(b, cs, cs, cd);
    case BLEND_SOFTLIGHT: return softlight(b, cs, cd);
    case BLEND_DIFFERENCE: return b.fabs(b.fsub(cd, cs));
    case BLEND_EXCLUSION: return b.fadd(cs, b.fsub(cd, b.fmul(b.fmul(cs, cd), 2.0)));
    case BLEND_HSL_HUE: return set_luminosity_saturation(b, cs, cd, cd);
    case BLEND_HSL_SATURATION: return set_luminosity_saturation(b, cd, cs, cd);
    case BLEND_HSL_COLOR: return set_luminosity(b, cs, cd);
    case BLEND_HSL_LUMINOSITY: return set_luminosity(b, cd, cs);
    default: return nullptr;
  }
}

// Premultiplied to straight colour; a channel equal to the alpha becomes exactly 1, and a zero alpha gives black.
nir_def* unpremultiply(nir_builder& b, nir_def* colour) {
  nir_def* rgb = b.trim(colour, 3);
  nir_def* alpha = b.channel(colour, 3);
  nir_def* divided = b.bcsel(b.feq(rgb, alpha), b.imm_fvec({1, 1, 1}), b.fdiv(rgb, alpha));
  // This test has to be the outer one: with a zero alpha, a zero channel also equals the alpha and
  // would have become 1.
  return b.bcsel(b.feq(alpha, 0.0), b.imm_fvec({0, 0, 0}), divided);
}

struct blend_builder {
  nir_builder& b;
  nir_variable* mode;
  nir_variable* fetch;
  // Bit n is set when the shader declares mode n.
  uint32_t modes;

  nir_def* mode_equals(unsigned n) {
    // The constant takes its bit size from the loaded value, since both operands of the comparison
    // must have the same size.
    nir_def* value = b.load(mode);
    return b.ieq(value, b.imm_int(n, value->bit_size));
  }

  // Stores the blended colour into `result`, choosing the equation at draw time among those declared.
  void build(nir_variable* result, nir_variable* factor, nir_def* source) {
    nir_if* passthrough = nir_push_if(b, mode_equals(BLEND_NONE));
    b.store(result, source);
    nir_push_else(b, passthrough);

    nir_def* destination = b.load(fetch);
    nir_def* ad = b.channel(destination, 3);
    nir_def* as = b.channel(source, 3);
    nir_def* cd = unpremultiply(b, destination);
    nir_def* cs = unpremultiply(b, source);
    // Each test is nested in the else branch of the one before, so the ifs must be closed from the
    // innermost outwards. `factor` is written in a matching branch alone; the mode at draw time
    // must therefore be BLEND_NONE or one of `modes`.
    std::vector<nir_if*> chain;
    for (unsigned n = BLEND_MULTIPLY; n <= BLEND_HSL_LUMINOSITY; n++) {
      if (!(modes & (1u << n))) continue;
      chain.push_back(nir_push_if(b, mode_equals(n)));
      b.store(factor, blend_factor(b, n, cs, cd));
      nir_push_else(b, chain.back());
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) nir_pop_if(b, *it);

    // p0 weighs the area that source and destination share, p1 the source alone and p2 the
    // destination alone. With both alphas 0.5 each is 0.25, and their sum, 0.75, is the resulting
    // alpha.
    nir_def* p0 = b.fmul(as, ad);
    nir_def* p1 = b.fmul(as, b.fsub(1.0, ad));
    nir_def* p2 = b.fmul(ad, b.fsub(1.0, as));
    nir_def* f = b.load(factor);
    nir_def* rgb = b.fadd(b.fadd(b.fmul(f, p0), b.fmul(cs, p1)), b.fmul(cd, p2));
    // The masks split the write: 0x7 stores red, green and blue, and 0x8 the alpha. The values are
    // widened to four components to match the variable.
    b.store(result, b.pad(rgb, 4), 0x7);
    b.store(result, b.replicate(b.fadd(b.fadd(p0, p1), p2), 4), 0x8);
    nir_pop_if(b, passthrough);
  }
};

}  // namespace

bool link_lower_advanced_blending(nir_shader* shader, bool coherent) {
  nir_function_impl* entry = nir_entrypoint_impl(shader);
  const uint32_t modes = shader->info.fs.advanced_blend_modes;
  if (!modes) {
    nir_metadata_preserve(entry, nir_metadata_all);
    return false;
  }
  // The destination can differ between the samples of a pixel, so the blend has to run for each
  // sample.
  shader->info.fs.uses_sample_shading = true;
  nir_builder b(entry);

  nir_variable* fetch = nir_variable_create(shader, nir_var_shader_out, glsl_float_vector_type(4), "__blend_fb_fetch");
  // The fetch variable is itself a shader output. Without a colour location it is passed over by
  // gather_colour_outputs(), which could otherwise put it into an empty slot as something to blend
  // and write.
  fetch->data.location = -1;
  fetch->data.read_only = true;
  fetch->data.fb_fetch_output = true;
  fetch->data.declaration_mode = nir_var_hidden;
  if (coherent) fetch->data.access = ACCESS_COHERENT;
  nir_variable* mode = nir_state_variable_create(shader, glsl_uint_vector_type(1), "gl_AdvancedBlendModeVORL",
                                                 make_state_tokens(STATE_VAR_ADVANCED_BLENDING_MODE));
  mode->data.declaration_mode = nir_var_hidden;

  const colour_slots slots = gather_colour_outputs(shader);
  nir_def* source = blend_source(b, slots);
  nir_variable* result = nir_local_variable_create(entry, glsl_float_vector_type(4), "__blend_result");
  nir_variable* factor = nir_local_variable_create(entry, glsl_float_vector_type(3), "__blend_factor");
  blend_builder{b, mode, fetch, modes}.build(result, factor, source);

  for (unsigned i = 0; i < slots.size(); i++) {
    const colour_slot& slot = slots[i];
    if (!slot.var) continue;
    nir_def* channel = b.channel(b.load(result), i);
    const unsigned component = i - slot.first_component;
    nir_deref_instr* target = colour_deref(b, slot.var);
    const unsigned width = glsl_type_strip_arrays(slot.var->type)->components();
    // The value is replicated to the variable's width and the mask picks one component: alpha in a
    // vec2 at component 2 is component 1, mask 0x2. The variable's other components are left to
    // their own slots.
    b.store(target, b.replicate(channel, width), 1u << component);
  }
  nir_metadata_preserve(entry, nir_metadata_none);
  nir_split_var_copies(shader);
  nir_opt_dead_write_vars(shader);
  // The real location may be set now that the outputs have been gathered.
  fetch->data.location = FRAG_RESULT_DATA0;
  return true;
}

}  // namespace brelind
