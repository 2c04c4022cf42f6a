// Driver vertex states: vertex input that the driver keeps, fixed when it is made, for vertex array objects that no
// command changes, as display lists have.
#pragma once

#include <cstdint>

#include "pipe/interface/resource.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_buffer_object;
struct pipe_screen;
struct gl_vertex_array_object;

// A state that reads `inputs` of the enabled arrays of `vao`, which must all lie in one buffer object of binding 0, and
// takes 32-bit indices from `indices`. Null where the driver makes none, and for inputs of 64-bit components, whose
// slots depend on the program that reads them.
ref<pipe_vertex_state> st_create_vertex_state(pipe_screen& screen, const gl_vertex_array_object& vao, uint32_t inputs,
                                              gl_buffer_object& indices);

}  // namespace brelind
