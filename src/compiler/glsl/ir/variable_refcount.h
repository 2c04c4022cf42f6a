// Counts how each variable of a shader is used, for the passes that remove or move assignments.
// Run it with `ir_hierarchical_visitor_run`, then read the entries.
#pragma once

#include <deque>
#include <vector>

#include "compiler/glsl/ir/visitor.h"

namespace brelind {

struct variable_ref_entry {
  ir_variable* var = nullptr;
  std::vector<ir_assignment*> assignments;  // those that came before any read, in order
  unsigned referenced_count = 0;            // the targets of assignments count too
  unsigned assigned_count = 0;
  bool declared = false;  // the walk met the declaration; it skips those of parameters
  bool is_global = false;
};

class ir_variable_refcount_visitor : public ir_hierarchical_visitor {
 public:
  ir_visitor_status visit(ir_variable& variable) override;
  ir_visitor_status visit(ir_dereference_variable& deref) override;
  ir_visitor_status visit_enter(ir_function_signature& signature) override;
  ir_visitor_status visit_leave(ir_assignment& assignment) override;

  // Creates the entry if there is none. Entries never move.
  variable_ref_entry& entry_for(ir_variable* variable);

  std::deque<variable_ref_entry> entries;  // in order of first appearance

 private:
  hash_table<const ir_variable*, variable_ref_entry*> index_;
  bool in_global_scope_ = true;
};

}  // namespace brelind
