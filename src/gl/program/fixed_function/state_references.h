// The GL state that a generated fixed-function shader reads, as entries of its program's parameter list.
#pragma once

namespace brelind {

struct gl_program;

// Gives the program a state entry for every state slot of its shader's uniforms, ordered by their tokens whatever
// order the generator made them in, so that the rows of one matrix and the products of one light lie together.
void take_state_references(gl_program& program);

}  // namespace brelind
