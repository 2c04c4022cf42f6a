// A compiler context with the highest version of its API and every extension, for tests that need no GL context.
#pragma once

#include "compiler/glsl/parse/context.h"
#include "compiler/types/glsl_type.h"

namespace brelind {

struct glsl_test_context {
  explicit glsl_test_context(gl_api api = gl_api::core);

  glsl_type_cache_reference types;
  context_constants constants;
  context_extensions extensions;
  glsl_context ctx{constants, extensions};
};

}  // namespace brelind
