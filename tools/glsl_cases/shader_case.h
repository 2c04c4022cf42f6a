// One Khronos shader case: its programs are built, and drawn, in the current context.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace brelind {

enum class verdict { failed, passed, skipped };

struct outcome {
  verdict result;
  std::string reason;
};

// The width and height of the RGBA8 target that the context must have.
inline constexpr int case_target_size = 16;

outcome run_shader_case(const nlohmann::json& description);

}  // namespace brelind
