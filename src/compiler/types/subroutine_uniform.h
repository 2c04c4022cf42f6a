// How a subroutine uniform's variable is named: the GLSL compiler declares it under this prefix, the stage's letter
// and "_", before the name the shader gave it, so that it clashes with no other uniform and the stages keep apart.
// The linker and the program interface queries recognise it by the prefix.
#pragma once

#include <string_view>

namespace brelind {

inline constexpr std::string_view subroutine_uniform_prefix = "__subu_";

}  // namespace brelind
