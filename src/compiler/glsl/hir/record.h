// The members of structures and interface blocks.
#pragma once

#include "compiler/glsl/hir/site.h"
#include "compiler/glsl/parse/ast_declaration.h"

namespace brelind {

// What a block, or the declaration around a structure, hands down to its members.
struct record_layout {
  const ast_type_qualifier* block = nullptr;  // null for a structure
  ir_variable_mode mode = ir_var_auto;
  glsl_interface_packing packing = GLSL_INTERFACE_PACKING_SHARED;
  glsl_matrix_layout matrix_layout = GLSL_MATRIX_LAYOUT_INHERITED;
  bool allow_reserved_names = false;
  unsigned stream = 0;
  unsigned xfb_buffer = 0;
  std::optional<unsigned> xfb_offset;
  std::optional<int> first_location;  // a slot
  unsigned align = 0;                 // 0: none
};

// One field for each declarator. The names are those of the syntax tree.
std::vector<glsl_field_record> build_record_fields(const hir_emitter& out, const ast_list<ast_declarator_list>& members,
                                                   const record_layout& layout);

glsl_matrix_layout written_matrix_layout(const ast_type_qualifier& given, glsl_matrix_layout otherwise);

}  // namespace brelind
