// The shaders of the Khronos conformance cases, read in place from BRELIND_GLSL_CASES or ../shared/conformance/glsl.
#pragma once

#include <string>
#include <vector>

#include "compiler/program/gl_api.h"
#include "compiler/types/shader_enums.h"

namespace brelind {

struct khronos_shader {
  gl_shader_stage stage;
  std::string source;
};

struct khronos_case {
  bool may_fail_to_compile() const { return expect == "compile_fail" || expect == "compile_or_link_fail"; }

  std::string name;
  gl_api api;
  std::string expect;
  std::vector<std::vector<khronos_shader>> programs;
};

// Empty when the folder is absent.
std::vector<khronos_case> load_khronos_cases();

}  // namespace brelind
