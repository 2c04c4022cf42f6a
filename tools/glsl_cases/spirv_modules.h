// The shaders of a case as SPIR-V modules, made by glslangValidator for OpenGL with automatic locations and
// bindings, and optionally optimised by spirv-opt. Modules carry no names that GL could look up, so the names of
// the variables that a case sets are read from the modules' debug names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brelind {

enum class spirv_conversion { none, plain, optimized };

struct spirv_stage {
  std::string stage;  // as a case names it: "vertex", "fragment" ...
  std::vector<uint32_t> words;
  std::map<std::string, int> uniform_locations, input_locations, output_locations;
};

// One entry per shader of each program of the case, in order; or the reason why the case cannot be converted.
struct spirv_case {
  std::vector<std::vector<spirv_stage>> programs;
  std::string reason;
};

spirv_case convert_case(const nlohmann::json& description, spirv_conversion conversion);

}  // namespace brelind
