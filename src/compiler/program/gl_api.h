// The flavours of OpenGL that a context can speak.
#pragma once

#include <cstdint>

namespace brelind {

enum class gl_api : uint8_t {
  compat,  // desktop compatibility profile
  es1,
  es2,   // OpenGL ES 2.0 to 3.2
  core,  // desktop core profile
};

inline constexpr unsigned gl_api_count = 4;

constexpr bool is_desktop(gl_api api) { return api == gl_api::compat || api == gl_api::core; }

}  // namespace brelind
