// One Khronos shader case: its programs are built, and drawn, in the current context.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "spirv_modules.h"

namespace brelind {

enum class verdict { failed, passed, skipped, not_converted };

struct outcome {
  verdict result;
  std::string reason;
};

// The width and height of the RGBA8 target that the context must have.
inline constexpr int case_target_size = 16;

// With a conversion, the case's shaders are loaded as SPIR-V modules made from its sources.
outcome run_shader_case(const nlohmann::json& description, spirv_conversion conversion = spirv_conversion::none);

// The bytes of a shader's source.
std::string source_bytes(const nlohmann::json& shader);

}  // namespace brelind
