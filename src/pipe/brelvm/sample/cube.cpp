/*
 * Chooses the cube face that a direction points at and projects coordinates and derivatives onto
 * it, and moves texels that step over the edge of a face to its neighbour. Both parts number faces
 * as twice the axis plus one for the negative side, which the order of `cube_face` and the rows of
 * `crossings` must follow.
 */
#include "pipe/brelvm/sample/cube.h"

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/float_bits.h"
#include "pipe/brelvm/format/gather.h"

namespace brelind {
namespace {

enum cube_face : uint8_t { pos_x, neg_x, pos_y, neg_y, pos_z, neg_z };
enum cube_edge { left, right, top, bottom, edge_count };
// A coordinate on the neighbouring face: zero or the place along the edge, counted from one end or the other.
enum placement : uint8_t { low = 0, along = 1, high = 2, reversed = along | high };

// Read as one 32-bit value, so it must stay four bytes with the face in the lowest.
struct crossing {
  cube_face face;
  placement x, y;
  uint8_t padding;
};

constexpr crossing crossings[CUBE_FACES][edge_count] = {
    {{pos_z, high, along}, {neg_z, low, along}, {pos_y, high, reversed}, {neg_y, high, along}},
    {{neg_z, high, along}, {pos_z, low, along}, {pos_y, low, along}, {neg_y, low, reversed}},
    {{neg_x, along, low}, {pos_x, reversed, low}, {neg_z, reversed, low}, {pos_z, along, low}},
    {{neg_x, reversed, high}, {pos_x, along, high}, {pos_z, along, high}, {neg_z, reversed, high}},
    {{neg_x, high, along}, {pos_x, low, along}, {pos_y, along, high}, {neg_y, along, low}},
    {{pos_x, high, along}, {neg_x, low, along}, {pos_y, reversed, low}, {neg_y, reversed, high}},
};

}  // namespace

// On a tie z wins over both others, and y over x. The direction (2, 1, -0.5) has x as its major
// axis, giving face 0, the frame (0.5, -1, 2) and the coordinates 0.625 and 0.25.
void brelvm_cube_face_select(sample_context& context) {
  jit_vec4& coords = context.request.coords;
  const jit_value abs_x = brelvm_vec_abs(coords[0]), abs_y = brelvm_vec_abs(coords[1]);
  const jit_value x_over_y = abs_x > abs_y, z_major = brelvm_vec_abs(coords[2]) >= brelvm_vec_max(abs_x, abs_y);
  const auto by_major_axis = [&](const jit_operand& x, const jit_operand& y, const jit_operand& z) {
    return brelvm_vec_select(z_major, z, brelvm_vec_select(x_over_y, x, y));
  };
  // The sign comes from the major coordinate of the direction. Derivatives are turned with the
  // same axis and sign, or they would belong to another face.
  const jit_value sign = by_major_axis(coords[0], coords[1], coords[2]).as_uint() & float_bits::sign_mask;
  context.face = by_major_axis(pos_x, pos_y, pos_z) | sign >> 31;

  // A vector in the frame of the face: along s, along t, and outward.
  const auto in_face_frame = [&](std::span<const jit_value> v) {
    return std::array{by_major_axis(-v[2] ^ sign, v[0], v[0] ^ sign), by_major_axis(-v[1], v[2] ^ sign, -v[1]),
                      by_major_axis(v[0], v[1], v[2]) ^ sign};
  };
  const std::array point = in_face_frame(coords);
  // A zero vector has no outward length; the inverse 0 puts it at the centre of the face.
  const jit_value inverse = brelvm_vec_select(point[2] > 0, 1 / point[2], 0), half_inverse = inverse * 0.5;
  if (context.has_derivatives)
    for (std::array<jit_value, 3>* derivative : {&context.request.derivs.ddx, &context.request.derivs.ddy}) {
      const std::array step = in_face_frame(*derivative);
      // The quotient rule for the projection: the step along the axis, less the part due to the
      // change in outward length.
      for (unsigned axis : {0, 1})
        (*derivative)[axis] = brelvm_vec_mad(-(step[2] * inverse), point[axis], step[axis]) * half_inverse;
    }
  for (unsigned axis : {0, 1}) coords[axis] = brelvm_vec_mad(point[axis], half_inverse, 0.5);
}

texel_coords brelvm_cube_new_coords(const texel_coords& at, const jit_value& size) {
  const auto& [x, y, face] = at;
  // Read as unsigned, -1 exceeds `last` too, so one comparison covers both ends.
  const jit_value last = size - 1, off_x = x.as_uint() > last, off = off_x | (y.as_uint() > last);
  const jit_value edge =
      brelvm_vec_select(off_x, brelvm_vec_select(x < 0, left, right), brelvm_vec_select(y < 0, top, bottom));
  // Beyond a corner the x edge decides, and the clamp brings y back onto that edge.
  const jit_value place = brelvm_vec_select(off_x, brelvm_vec_clamp(y, 0, last), x);

  const jit_value table = x.state().constant_data(std::as_bytes(std::span(crossings)));
  // Lanes that stay on their face look up an entry as well, and the selects at the end ignore it.
  const jit_value entry = brelvm_gather(jit_i32, table, (face * edge_count + edge) * sizeof(crossing));
  // With size 4, x = 1 and y = -1 on `pos_x` cross the top edge to `pos_y`: `high` gives x = 3,
  // and `reversed` gives y = 3 - 1 = 2.
  const auto placed = [&](size_t field) {
    const jit_value rule = entry >> field * 8, distance = brelvm_vec_select((rule & along) != 0, place, 0);
    return brelvm_vec_select((rule & high) != 0, last - distance, distance);
  };
  return {brelvm_vec_select(off, placed(offsetof(crossing, x)), x),
          brelvm_vec_select(off, placed(offsetof(crossing, y)), y), brelvm_vec_select(off, entry & UINT8_MAX, face)};
}

}  // namespace brelind
