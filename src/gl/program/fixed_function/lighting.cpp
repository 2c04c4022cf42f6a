// The lighting stage of the fixed-function vertex shader: scene colour, up to eight lights with spot and distance
// attenuation, local or infinite viewer, two sides and separate specular colour. Products of lights and materials
// that do not vary per vertex are precomputed state; only varying materials cost a multiplication here.

#include "compiler/program/instruction.h"
#include "gl/main/state/light_commands.h"
#include "gl/program/fixed_function/vertex_builder.h"
#include "gl/records/state/light.h"
#include "gl/records/vbo/attrib.h"

namespace brelind {
namespace {

// Emits per-vertex lighting into the vertex shader as NIR. The scene colour is stored first, then
// each enabled light adds its ambient, diffuse and specular terms to running colours for one or
// two sides, and the sums are stored at the end. The vector dots is shared by all lights: x and y
// hold the current light's products with the normal, while w and z keep the front and back
// exponents. The sets of varying materials must be filled in before material or scene_color is
// called, since both choose between inputs and state by them.
constexpr unsigned FRONT = 0, BACK = 1, NUM_SIDES = 2;
constexpr unsigned AMBIENT = 0, DIFFUSE = 1, SPECULAR = 2, NUM_PRODUCTS = 3;
// This table and the next are indexed by the same product number, so their orders must match.
constexpr std::array<material_attrib, NUM_PRODUCTS> PRODUCT_ATTRIBS = {
    MAT_ATTRIB_FRONT_AMBIENT, MAT_ATTRIB_FRONT_DIFFUSE, MAT_ATTRIB_FRONT_SPECULAR};
constexpr std::array<state_token, NUM_PRODUCTS> LIGHT_COLORS = {STATE_VAR_AMBIENT, STATE_VAR_DIFFUSE,
                                                                STATE_VAR_SPECULAR};
// The specular exponent in pow is clamped to what GL_SHININESS may be.
constexpr double MAX_SPECULAR_EXPONENT = 128.0;

constexpr unsigned X = 0, Y = 1, Z = 2, W = 3;

// A light's term for one side and property: the precomputed product, or the light's colour that still has to be
// multiplied by a varying material.
struct light_term {
  nir_def* value = nullptr;
  bool times_material = false;
};

}  // namespace

nir_def* ff_vertex_builder::material(unsigned side, material_attrib front_attrib) {
  // Back attributes directly follow their front counterparts, so adding the side selects the right
  // one.
  const unsigned attrib = front_attrib + side;
  // This test must come first: materials_ also contains the attributes that track the vertex
  // colour, and the next line would read them from the material inputs.
  if (color_materials_ & bit(attrib)) return load_input(VERT_ATTRIB_COLOR0, 4);
  if (materials_ & bit(attrib)) return load_input(VERT_ATTRIB_MATERIAL0 + attrib, 4);
  return load_state(make_state_tokens(STATE_VAR_MATERIAL, attrib));
}

nir_def* ff_vertex_builder::scene_color(unsigned side) {
  const uint32_t scene_attribs =
      (bit(MAT_ATTRIB_FRONT_AMBIENT) | bit(MAT_ATTRIB_FRONT_DIFFUSE) | bit(MAT_ATTRIB_FRONT_EMISSION)) << side;
  // The precomputed scene colour holds only while none of its three materials varies. Specular and
  // shininess play no part in it.
  if (!(materials_ & scene_attribs)) return load_state(make_state_tokens(STATE_VAR_LIGHTMODEL_SCENECOLOR, side));
  nir_def* emitted = b_.fadd(
      b_.fmul(load_state(make_state_tokens(STATE_VAR_LIGHTMODEL_AMBIENT)), material(side, MAT_ATTRIB_FRONT_AMBIENT)),
      material(side, MAT_ATTRIB_FRONT_EMISSION));
  // Alpha is the diffuse material's alpha; ambient and emission contribute colour only.
  return b_.vec({b_.channel(emitted, X), b_.channel(emitted, Y), b_.channel(emitted, Z),
                 b_.channel(material(side, MAT_ATTRIB_FRONT_DIFFUSE), W)});
}

// (1, max(n.l, 0), the specular factor, 1), the factor being 0 where the light is behind the surface.
nir_def* ff_vertex_builder::lit(nir_def* dots) {
  nir_def* diffuse = b_.fmax(b_.channel(dots, X), 0.0);
  nir_def* exponent = b_.fmax(b_.fmin(b_.channel(dots, W), MAX_SPECULAR_EXPONENT), -MAX_SPECULAR_EXPONENT);
  nir_def* specular = b_.fpow(b_.fmax(b_.channel(dots, Y), 0.0), exponent);
  // Without this select, a light behind the surface could still give a highlight, because the half
  // vector's product can be positive while n.l is not.
  specular = b_.bcsel(b_.fge(0.0, b_.channel(dots, X)), b_.imm_float(0.0), specular);
  return b_.vec({b_.imm_float(1.0), diffuse, specular, b_.imm_float(1.0)});
}

// With zero shininess: the specular factor is 1 exactly where the light faces the surface.
nir_def* ff_vertex_builder::degenerate_lit(nir_def* dots) {
  nir_def* d = b_.channel(dots, X);
  // The maximum puts max(n.l, 0) into y; z is then replaced by the step function, so the result
  // can be read like that of lit.
  nir_def* clamped = b_.fmax(b_.imm_fvec({0.0, 0.0, 0.0, 1.0}), d);
  return b_.replace_component(clamped, Z, b_.slt(0.0, d));
}

void ff_vertex_builder::emit_lighting() {
  const bool two_side = has(FF_VS_TWO_SIDE), separate = has(FF_VS_SEPARATE_SPECULAR);
  const bool zero_shininess = has(FF_VS_ZERO_SHININESS);
  const unsigned sides = two_side ? NUM_SIDES : 1;

  nir_def* dots = b_.imm_zero(4, 32);
  nir_def* normal = transformed_normal();
  color_materials_ = key_.color_materials;
  materials_ = color_materials_ | (key_.varying_inputs >> VERT_ATTRIB_MATERIAL0 & bit_mask(MAT_ATTRIB_MAX));

  std::array<nir_def*, NUM_SIDES> primary{}, secondary{};
  nir_def* black = b_.imm_fvec({0.0, 0.0, 0.0, 1.0});
  if (!zero_shininess) dots = b_.replace_component(dots, W, b_.channel(material(FRONT, MAT_ATTRIB_FRONT_SHININESS), X));
  primary[FRONT] = scene_color(FRONT);
  if (separate) secondary[FRONT] = black;
  if (two_side) {
    // The back exponent is kept negated, as the back face negates all the dot products.
    if (!zero_shininess)
      dots = b_.replace_component(dots, Z, b_.fneg(b_.channel(material(BACK, MAT_ATTRIB_FRONT_SHININESS), X)));
    primary[BACK] = scene_color(BACK);
    if (separate) secondary[BACK] = black;
  }

  const auto store_colors = [&](unsigned mask) {
    store_output(VARYING_SLOT_COL0, primary[FRONT], mask);
    if (separate) store_output(VARYING_SLOT_COL1, secondary[FRONT], mask);
    if (two_side) store_output(VARYING_SLOT_BFC0, primary[BACK], mask);
    if (two_side && separate) store_output(VARYING_SLOT_BFC1, secondary[BACK], mask);
  };
  // This is the store that sets alpha. It also gives complete outputs when no light is enabled and
  // the function returns early.
  store_colors(WRITEMASK_XYZW);

  uint32_t lights = 0;
  for (unsigned i = 0; i < MAX_LIGHTS; ++i)
    if (unit_has(i, FF_VS_LIGHT_ENABLED)) lights |= bit(i);
  if (!lights) return;

  // Every uniform is created before the arithmetic of the first light.
  std::array<std::array<std::array<light_term, NUM_PRODUCTS>, NUM_SIDES>, MAX_LIGHTS> terms;
  for (unsigned i : set_bits(lights))
    for (unsigned p = 0; p < NUM_PRODUCTS; ++p)
      for (unsigned side = 0; side < sides; ++side) {
        const unsigned attrib = PRODUCT_ATTRIBS[p] + side;
        light_term& term = terms[i][side][p];
        // Decided per side and property: a varying front diffuse costs a multiplication there,
        // while the back side can still use its precomputed product.
        term.times_material = materials_ & bit(attrib);
        term.value = term.times_material ? load_state(make_state_tokens(STATE_VAR_LIGHT, i, LIGHT_COLORS[p]))
                                         : load_state(make_state_tokens(STATE_VAR_LIGHTPROD, i, attrib));
      }
  const auto directional = [&](unsigned i) { return unit_has(i, FF_VS_LIGHT_DIRECTIONAL); };
  const auto spot = [&](unsigned i) { return !unit_has(i, FF_VS_LIGHT_NO_SPOT); };
  // A directional light has no distance, so its attenuation flag has no effect.
  const auto distance_attenuated = [&](unsigned i) { return unit_has(i, FF_VS_LIGHT_ATTENUATED) && !directional(i); };
  for (unsigned i : set_bits(lights)) {
    if (directional(i))
      register_state(make_state_tokens(STATE_VAR_LIGHT_POSITION_NORMALIZED, i), glsl_vec3_type);
    else
      register_state(make_state_tokens(STATE_VAR_LIGHT_POSITION, i));
    if (spot(i) || distance_attenuated(i)) register_state(make_state_tokens(STATE_VAR_LIGHT, i, STATE_VAR_ATTENUATION));
  }

  for (unsigned i : set_bits(lights)) {
    nir_def *vp, *inverse_distance = nullptr;
    if (directional(i)) {
      vp = load_state(make_state_tokens(STATE_VAR_LIGHT_POSITION_NORMALIZED, i), glsl_vec3_type);
    } else {
      vp = b_.trim(b_.fsub(load_state(make_state_tokens(STATE_VAR_LIGHT_POSITION, i)), eye_position()), 3);
      // The reciprocal length is kept because it both normalises the vector and gives the distance
      // for attenuation below.
      inverse_distance = b_.frsq(b_.fdot3(vp, vp));
      vp = b_.fmul(vp, inverse_distance);
    }

    nir_def* attenuation = nullptr;
    const auto attenuation_factors = [&] {
      return load_state(make_state_tokens(STATE_VAR_LIGHT, i, STATE_VAR_ATTENUATION));
    };
    if (spot(i)) {
      nir_def* direction = load_state(make_state_tokens(STATE_VAR_LIGHT_SPOT_DIR_NORMALIZED, i));
      // The vector to the light is negated to point from the light to the vertex, as the spot
      // direction does.
      nir_def* cosine = b_.fdot3(b_.fneg(vp), direction);
      nir_def* factor = b_.fpow(cosine, b_.channel(attenuation_factors(), W));
      // The direction's w is the cosine of the cutoff. A cosine of 0.9 with exponent 2 gives 0.81
      // for a cutoff of 0.8, but 0 for one of 0.95.
      attenuation = b_.bcsel(b_.flt(b_.channel(direction, W), cosine), factor, b_.imm_float(0.0));
    }
    if (unit_has(i, FF_VS_LIGHT_ATTENUATED) && inverse_distance) {
      nir_def* d = b_.frcp(inverse_distance);
      // Distance 2 gives (1, 2, 4); with attenuation factors (1, 0, 0.25) the dot product is 2 and
      // the light is halved.
      nir_def* distances = b_.vec({b_.imm_float(1.0), d, b_.fmul(d, d)});
      nir_def* factor = b_.frcp(b_.fdot3(distances, attenuation_factors()));
      attenuation = attenuation ? b_.fmul(factor, attenuation) : factor;
    }

    nir_def* half = nullptr;
    if (!zero_shininess) {
      // A local viewer needs the direction to the eye at each vertex. For an infinite viewer that
      // direction is (0, 0, 1), so a directional light's half vector is constant and comes from
      // state.
      if (has(FF_VS_LOCAL_VIEWER))
        half = normalize3(b_.fsub(vp, b_.trim(eye_position_normalized(), 3)));
      else if (directional(i))
        half = load_state(make_state_tokens(STATE_VAR_LIGHT_HALF_VECTOR, i), glsl_vec3_type);
      else
        half = normalize3(b_.fadd(vp, b_.imm_fvec({0.0, 0.0, 1.0})));
    }

    nir_def* d0 = b_.fdot3(normal, vp);
    if (zero_shininess) {
      dots = b_.replicate(d0, 4);
    } else {
      // Only x and y change per light; the exponents in z and w must survive for the next one.
      dots = b_.replace_component(dots, X, d0);
      dots = b_.replace_component(dots, Y, b_.fdot3(normal, half));
    }

    for (unsigned side = 0; side < sides; ++side) {
      std::array<nir_def*, NUM_PRODUCTS> products;
      for (unsigned p = 0; p < NUM_PRODUCTS; ++p) {
        const light_term& term = terms[i][side][p];
        products[p] = term.times_material ? b_.fmul(term.value, material(side, PRODUCT_ATTRIBS[p])) : term.value;
      }
      // The swap brings the back exponent into w, and the negation turns the normal's products
      // round and undoes the exponent's stored sign: (-0.5, -0.3, -20, 10) becomes (0.5, 0.3, -10,
      // 20).
      nir_def* side_dots = side == FRONT ? dots : b_.fneg(b_.swizzle(dots, {X, Y, W, Z}));
      nir_def* coefficients = zero_shininess ? degenerate_lit(side_dots) : lit(side_dots);
      nir_def*& color = primary[side];
      // A null attenuation stands for a factor of 1 and saves the multiplications.
      if (attenuation) {
        // The ambient term takes the attenuation alone: it does not depend on which way the face is turned.
        coefficients = b_.fmul(coefficients, attenuation);
        color = b_.fadd(b_.fmul(attenuation, products[AMBIENT]), color);
      } else {
        color = b_.fadd(products[AMBIENT], color);
      }
      color = b_.fadd(b_.fmul(b_.channel(coefficients, Y), products[DIFFUSE]), color);
      // A reference, so that without separate specular the highlight goes into the same running
      // colour as the diffuse term.
      nir_def*& specular_color = separate ? secondary[side] : color;
      specular_color = b_.fadd(b_.fmul(b_.channel(coefficients, Z), products[SPECULAR]), specular_color);
    }
  }
  // Alpha is masked out: the light products have added to the fourth channel too, but the scene
  // colour's alpha must remain.
  store_colors(WRITEMASK_XYZ);
}

}  // namespace brelind
