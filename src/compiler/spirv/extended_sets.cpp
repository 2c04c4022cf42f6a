#include "compiler/spirv/extended_sets.h"

#include <initializer_list>

#include "compiler/spirv/glsl450.h"
#include "compiler/spirv/preamble.h"

namespace brelind {
namespace {

// Each set's family adds its row; a name that no row has is refused, unless it is a non-semantic set.
// NonSemantic.DebugBreak is ignored like any non-semantic set, since NIR has no breakpoint.
constexpr std::initializer_list<vtn_extended_set> sets = {
    {"GLSL.std.450", nullptr, vtn_handle_glsl450_instruction},
};

}  // namespace

std::span<const vtn_extended_set> vtn_extended_sets() { return {sets.begin(), sets.size()}; }

}  // namespace brelind
