/*
 * Works out explicit levels of detail and corrects the answers of size and level queries.
 * Gradients, biases and missing derivatives all end in tex_lower_lod, which folds the remaining
 * level sources into one. The query rewrites keep the instruction and build the corrected value
 * after it, for the later uses to read.
 */
#include "compiler/nir/lower/texture/rewrites.h"

#include <cfloat>

#include "compiler/nir/core/builder_math.h"
#include "compiler/nir/core/texture.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

// OpenGL 4.5, section 8.14.1: the logarithm of the longer side of the pixel's footprint, in texels.
nir_def* footprint_lod(nir_builder& b, nir_def* dx, nir_def* dy, nir_def* size) {
  dx = b.fmul(dx, size);
  dy = b.fmul(dy, size);
  // Half the logarithm of the squared length saves a square root: a side of 4 texels gives 0.5 *
  // log2(16) = 2.
  return b.fmul(b.flog2(b.fmax(b.fdot(dx, dx), b.fdot(dy, dy))), 0.5);
}

// The face coordinate is (minor / major + 1) / 2, which is differentiated by the quotient rule.
nir_def* cube_lod(nir_builder& b, nir_def* direction, nir_def* dx, nir_def* dy, nir_def* width) {
  nir_def* magnitude = b.fabs(direction);
  nir_def *x = b.channel(magnitude, 0), *y = b.channel(magnitude, 1), *z = b.channel(magnitude, 2);
  // On a tie z wins over y, and y over x.
  nir_def *z_is_major = b.fge(z, b.fmax(x, y)), *y_is_major = b.fge(y, b.fmax(x, z));
  auto major_last = [&](nir_def* v) {
    return b.bcsel(z_is_major, v, b.bcsel(y_is_major, b.swizzle(v, {0, 2, 1}), b.swizzle(v, {1, 2, 0})));
  };
  direction = major_last(direction);
  nir_def* reciprocal = b.frcp(b.channel(direction, 2));
  nir_def* on_face = b.fmul(b.trim(direction, 2), reciprocal);
  auto face_gradient = [&](nir_def* gradient) {
    gradient = major_last(gradient);
    // The sign of the major axis and the order of the minor ones do not matter, since
    // footprint_lod squares and sums the result. The division by 2 in the face coordinate is left
    // to the halved width below.
    return b.fmul(reciprocal, b.fsub(b.trim(gradient, 2), b.fmul(on_face, b.channel(gradient, 2))));
  };
  return footprint_lod(b, face_gradient(dx), face_gradient(dy), b.fmul(width, 0.5));
}

}  // namespace

void tex_lower_lod(nir_builder& b, nir_tex_instr& tex, nir_def* lod) {
  // The bias comes before the minimum, which bounds the biased level: level 2 with bias -1.5 and
  // minimum 1 gives 1, not 0.5.
  if (nir_def* bias = nir_tex_instr_take_src(&tex, nir_tex_src_bias)) lod = b.fadd(lod, b.f2f(bias, 32));
  if (nir_def* minimum = nir_tex_instr_take_src(&tex, nir_tex_src_min_lod)) lod = b.fmax(lod, b.f2f(minimum, 32));
  nir_tex_instr_add_src(&tex, nir_tex_src_lod, lod);
  if (tex.op != nir_texop_tg4) tex.op = nir_texop_txl;
  tex.is_gather_implicit_lod = false;
}

void tex_lower_gradients(nir_builder& b, nir_tex_instr& tex) {
  nir_def* size = b.i2f32(nir_build_texture_size_query(b, &tex));
  nir_def *dx = nir_tex_instr_take_src(&tex, nir_tex_src_ddx), *dy = nir_tex_instr_take_src(&tex, nir_tex_src_ddy);
  if (tex.sampler_dim == GLSL_SAMPLER_DIM_CUBE)
    return tex_lower_lod(b, tex, cube_lod(b, b.trim(tex.find(nir_tex_src_coord), 3), dx, dy, b.channel(size, 0)));
  // The gradients of a rectangle texture are in texels already.
  size = tex.sampler_dim == GLSL_SAMPLER_DIM_RECT ? b.imm_float(1) : b.trim(size, dx->num_components);
  tex_lower_lod(b, tex, footprint_lod(b, dx, dy, size));
}

bool tex_lower_size_lod(nir_builder& b, nir_tex_instr& tex) {
  nir_def* lod = tex.find(nir_tex_src_lod);
  if (lod->is_const() && lod->const_uint() == 0) return false;
  b.cursor = nir_before_instr(&tex);
  nir_src_rewrite(&tex.src[tex.src_index(nir_tex_src_lod)], b.imm_int(0));

  // The minimum keeps the size of a missing texture zero.
  b.cursor = nir_after_instr(&tex);
  nir_def* size = b.imin(&tex.def, b.imax(b.ushr(&tex.def, lod), 1));
  // Layers do not shrink with the level, so the last component comes from the unshifted result.
  if (tex.is_array) size = nir_merge_components(b, size, &tex.def, bit(size->num_components - 1));
  nir_def_rewrite_later_uses(&tex.def, size);
  return true;
}

void tex_lower_cube_array_size(nir_builder& b, nir_tex_instr& tex) {
  constexpr int faces = 6;
  tex.sampler_dim = GLSL_SAMPLER_DIM_2D;
  b.cursor = nir_after_instr(&tex);
  nir_def* side = b.channel(&tex.def, 1);
  // The layers of the 2D array count single faces, so 12 of them make 2 cubes.
  nir_def_rewrite_later_uses(&tex.def, b.vec({side, side, b.idiv(b.channel(&tex.def, 2), faces)}));
}

void tex_lower_zero_width_lod(nir_builder& b, nir_tex_instr& tex) {
  b.cursor = nir_after_instr(&tex);
  nir_def* coord = tex.find(nir_tex_src_coord);
  nir_def* width =
      b.fadd(b.fabs(b.derivative(nir_intrinsic_ddx, coord)), b.fabs(b.derivative(nir_intrinsic_ddy, coord)));
  // The coordinate must stand still on all axes. Component 0 of the query keeps its value.
  nir_def* lod = b.bcsel(b.ball(b.feq(width, 0.0)), -FLT_MAX, b.channel(&tex.def, 1));
  nir_def_rewrite_later_uses(&tex.def, b.replace_component(&tex.def, 1, lod));
}

}  // namespace brelind
