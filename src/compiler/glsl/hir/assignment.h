// The checks and the code of every assignment and initialisation.
#pragma once

#include "compiler/glsl/hir/site.h"

namespace brelind {

// The value to store, converted if need be; null after an error.
ir_rvalue* check_assignment_types(const hir_site& at, ir_rvalue* lhs, ir_rvalue* rhs, bool is_initializer);

struct assignment_options {
  const char* non_lvalue_description = nullptr;  // what the target is, when it cannot be assigned
  bool needs_value = false;
  bool is_initializer = false;  // the value may give the target its array sizes
};

struct assignment_result {
  ir_rvalue* value;  // null unless it is needed
  bool failed;
};

// `at` is the place of the target.
assignment_result emit_assignment(const hir_emitter& out, const hir_site& at, ir_rvalue* lhs, ir_rvalue* rhs,
                                  const assignment_options& options);

// Whether `target` is part of a variable, or of a member of a storage block, that cannot be written.
bool is_read_only(const ir_rvalue& target);

}  // namespace brelind
