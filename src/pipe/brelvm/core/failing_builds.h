// A hook for tests of what a shader variant whose code cannot be built for want of memory leaves behind, where no
// allocation can be made to fail: on the threads that build code, or under the thread sanitiser, whose run time keeps
// the allocation functions to itself.
#pragma once

#include "compiler/types/shader_enums.h"

namespace brelind {

// While one lives, every variant build of its stage, begun on any thread, fails as its first allocation would.
class scoped_failing_variant_builds {
 public:
  explicit scoped_failing_variant_builds(gl_shader_stage stage);
  ~scoped_failing_variant_builds();
  scoped_failing_variant_builds(const scoped_failing_variant_builds&) = delete;
  scoped_failing_variant_builds& operator=(const scoped_failing_variant_builds&) = delete;

 private:
  gl_shader_stage stage_;
};

// Where a variant's build begins: throws std::bad_alloc while a test fails the builds of its stage.
void brelvm_begin_variant_build(gl_shader_stage stage);

}  // namespace brelind
