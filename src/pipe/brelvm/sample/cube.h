// Cube maps: from a direction to a place on a face (OpenGL 4.5, table 8.19), and from one face on to its neighbours.
#pragma once

#include "pipe/brelvm/sample/context.h"

namespace brelind {

inline constexpr int CUBE_FACES = 6;

// Sets the context's face and replaces its coordinates, and its derivatives if it has any, with those on that face.
void brelvm_cube_face_select(sample_context& context);

// `at` is x, y and a face. A texel that lies one beyond an edge moves to the face there; one beyond a corner, to
// either.
texel_coords brelvm_cube_new_coords(const texel_coords& at, const jit_value& size);

}  // namespace brelind
