// The context that a fuzz target runs its calls in, current on the fuzzing thread, with the interpreting driver
// behind it: one for the whole run where each input leaves no object behind, or a new one for each input.
#pragma once

#include "fuzz_input.h"
#include "gl/state_tracker/draw.h"
#include "support/gl/test_context.h"

namespace brelind {

struct fuzz_gl_context : test_context {
  fuzz_gl_context() : test_context(gl_api::compat) { ctx.draw.hook = st_draw_through_cso; }
};

// For targets whose inputs leave nothing behind that the next one could see.
inline test_context& fuzz_context() {
  static fuzz_gl_context context;
  return context;
}

}  // namespace brelind
