// The extended instruction sets that OpExtInstImport may name, in the order in which names are matched.
#pragma once

#include <span>
#include <string_view>

#include "compiler/spirv/module/state.h"

namespace brelind {

struct vtn_extended_set {
  std::string_view name;
  // The option that must be set for the set to be accepted, or null when it always is.
  bool spirv_translation_options::* option;
  vtn_extended_handler handler;
};

// Each handler's family adds its row to the table in extended_sets.cpp.
std::span<const vtn_extended_set> vtn_extended_sets();

}  // namespace brelind
