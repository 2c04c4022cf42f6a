#include "compiler/spirv/extended_sets.h"

#include "compiler/spirv/preamble.h"

namespace brelind {
namespace {

// Each set's family adds its row; a name that no row has is refused, unless it is a non-semantic set.
constexpr vtn_extended_set sets[] = {
    {"NonSemantic.DebugBreak", &spirv_translation_options::emit_debug_break, vtn_emit_debug_break},
};

}  // namespace

std::span<const vtn_extended_set> vtn_extended_sets() { return sets; }

}  // namespace brelind
