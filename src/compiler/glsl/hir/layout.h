// The layout qualifiers of variables, and the checks of layouts that blocks and their members share with them.
#pragma once

#include "compiler/glsl/hir/site.h"

namespace brelind {

// Follows `apply_declaration_qualifiers`.
void apply_layout_qualifiers(const hir_site& at, const ast_type_qualifier& given, ir_variable& variable);

// `type` is what takes the bindings, one for each element: for a member of a block without instance name, the block.
void apply_binding_layout(const hir_site& at, const ast_type_qualifier& given, ir_variable& variable,
                          const glsl_type* type);

// `first_slot + location`, kept far from overflow; the linker checks the real limits.
int location_slot(unsigned first_slot, uint64_t location);
int varying_location_slot(bool is_patch, unsigned location);

// These give nothing after an error.
std::optional<unsigned> evaluate_stream(const hir_site& at, const ast_type_qualifier& given);
std::optional<unsigned> evaluate_xfb_buffer(const hir_site& at, const ast_type_qualifier& given);

void check_component_layout(const hir_site& at, const glsl_type* type, unsigned component);
// An offset of -1 is none, and then only those of the members are checked.
bool check_xfb_offset_alignment(const hir_site& at, int offset, const glsl_type* type);

}  // namespace brelind
