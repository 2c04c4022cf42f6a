/*
 * Walks an instruction tree and checks that it is well formed: nodes are not shared, variables are
 * declared before use, and types agree between a node and its operands. The handlers share the set
 * of nodes met so far, the function being walked and the report. A handler that finds a fault
 * writes the report and stops the walk. `ir_find_violation` returns that text, empty when nothing
 * was found, while `ir_validate_instructions` prints it and aborts, and does so only when the
 * debug option is on.
 */
#include "compiler/glsl/ir/validate.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "compiler/glsl/ir/print.h"
#include "compiler/glsl/ir/visitor.h"
#include "util/containers/hash_set.h"
#include "util/os/env_options.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// `%p` takes a void pointer, and going through the base class gives a node the same address in
// each message.
const void* address(const ir_instruction* node) { return node; }

// An array of length 0 has no size yet, so no index is past its end. The length is cast to int so
// that an index of -1 compares as below it instead of as a huge unsigned number. With length 4,
// index 3 passes and 4 does not.
bool is_past_end(int index, const glsl_type* type) {
  return type->is_array() && type->length && index >= int(type->length);
}

class ir_validate final : public ir_hierarchical_visitor {
 public:
  std::string run(const ir_list& instructions) {
    // The status of `note_node` is dropped here, so a repeated node found this way does not itself
    // stop the walk, but its report is kept.
    const auto check_once = [&](ir_instruction& node) { note_node(node); };
    enter_callback = check_once;
    ir_hierarchical_visitor_run(*this, instructions);
    // Moving the report out ends the use of this visitor, and `ir_find_violation` makes a new one
    // for each run.
    return std::move(report_);
  }

  ir_visitor_status visit(ir_variable& variable) override {
    if (is_past_end(variable.max_array_access, variable.type))
      return fail({&variable}, "ir_variable has maximum access out of bounds (%d vs %d)\n", variable.max_array_access,
                  variable.type->length - 1);
    // `is_interface_instance` is tested first because `interface_type` is read right after it. The
    // smaller of the two lengths bounds the index for both the access array and the fields.
    for (unsigned i = 0; variable.is_interface_instance() &&
                         i < std::min<size_t>(variable.max_ifc_array_access.size(), variable.interface_type->length);
         ++i) {
      const glsl_field_record& field = variable.interface_type->fields()[i];
      if (is_past_end(variable.max_ifc_array_access[i], field.type))
        return fail({&variable}, "ir_variable has maximum access out of bounds for field %s (%d vs %d)\n", field.name,
                    variable.max_ifc_array_access[i], field.type->length);
    }
    if (variable.constant_initializer && !variable.has_initializer)
      return fail({&variable}, "ir_variable didn't have an initializer, but has a constant initializer value.\n");
    if (variable.mode == ir_var_uniform && std::string_view(variable.name).starts_with("gl_") &&
        variable.state_slots.empty())
      return fail({&variable}, "built-in uniform has no state\n");
    // Recording the variable is what lets later dereferences of it pass, so the walk has to reach
    // a declaration before its uses.
    return note_node(variable);
  }

  ir_visitor_status visit(ir_dereference_variable& deref) override {
    // Must come first, as the checks below read through `var`.
    if (!deref.var)
      return fail({}, "ir_dereference_variable @ %p does not specify a variable %p\n", address(&deref),
                  address(deref.var));
    // An array can get its size after it has been used.
    if (glsl_type_strip_arrays(deref.var->type) != glsl_type_strip_arrays(deref.type))
      return fail({&deref, "\n"}, "ir_dereference_variable type is not equal to variable type: ");
    if (!seen_.contains(static_cast<const ir_instruction*>(deref.var)))
      return fail({}, "ir_dereference_variable @ %p specifies undeclared variable `%s' @ %p\n", address(&deref),
                  deref.var->name, address(deref.var));
    return note_node(deref);
  }

  ir_visitor_status visit_enter(ir_function& function) override {
    if (function_)
      return fail({}, "Function definition nested inside another function definition:\n%s %p inside %s %p\n",
                  function.name, address(&function), function_->name, address(function_));
    function_ = &function;
    return note_node(function);
  }

  ir_visitor_status visit_leave(ir_function&) override {
    function_ = nullptr;
    return visit_continue;
  }

  ir_visitor_status visit_enter(ir_function_signature& signature) override {
    // Either function can be null here: `function_` is null outside a function, and the signature
    // may have no owner.
    const auto name_of = [](const ir_function* function) { return function ? function->name : ""; };
    if (signature.function != function_)
      return fail({}, "Function signature nested inside wrong function definition:\n%p inside %s %p instead of %s %p\n",
                  address(&signature), name_of(function_), address(function_), name_of(signature.function),
                  address(signature.function));
    if (!signature.return_type)
      return fail({}, "Function signature %p for function %s has NULL return type.\n", address(&signature),
                  name_of(function_));
    return note_node(signature);
  }

  ir_visitor_status visit_leave(ir_swizzle& swizzle) override {
    // Components count from 0, so `z`, which is 2, fails on a vec2.
    if (std::ranges::any_of(swizzle.mask.used(),
                            [&](unsigned component) { return component >= swizzle.val->type->vector_elements; }))
      return fail({&swizzle}, "ir_swizzle @ %p specifies a channel not present in the value.\n", address(&swizzle));
    return visit_continue;
  }

  ir_visitor_status visit_enter(ir_dereference_array& deref) override {
    const glsl_type *whole = deref.array->type, *index = deref.array_index->type;
    if (!glsl_type_element(whole))
      return fail({&deref, "\n"}, "ir_dereference_array @ %p does not specify an array, a vector or a matrix\n",
                  address(&deref));
    // An element of a vector or matrix has another shape than the whole, so only the base type is
    // compared. An array's element type must match exactly.
    if (!whole->is_array() && deref.type->base_type != whole->base_type)
      return fail({&deref, "\n"}, "ir_dereference_array base types are not equal: ");
    if (whole->is_array() && deref.type != whole->array_element)
      return fail({&deref, "\n"}, "ir_dereference_array type is not equal to the array element type: ");
    if (!glsl_type_is_scalar(index))
      return fail({}, "ir_dereference_array @ %p does not have scalar index: %s\n", address(&deref), index->name);
    if (!index->is_integer_32() && !(index->is_integer() && index->is_16bit()))
      return fail({}, "ir_dereference_array @ %p does not have integer index: %s\n", address(&deref), index->name);
    return visit_continue;
  }

  ir_visitor_status visit_enter(ir_dereference_record& deref) override {
    // As `size_t`, -1 becomes the largest value, so this one comparison catches a missing member
    // as well as an index past the end. It must precede the call of `field()` below.
    if (size_t(deref.field_idx) >= deref.record->type->fields().size())
      return fail({&deref, "\n"}, "ir_dereference_record @ %p does not specify a record\n", address(&deref));
    if (deref.type != deref.field().type)
      return fail({&deref, "\n"}, "ir_dereference_record type is not equal to the record field type: ");
    return visit_continue;
  }

  ir_visitor_status visit_enter(ir_assignment& assignment) override {
    const glsl_type *lhs = assignment.lhs->type, *rhs = assignment.rhs->type;
    if (glsl_type_is_vector_or_scalar(lhs)) {
      // The right side holds only the components that are written: a mask of 0b101 has two bits
      // and needs a vec2, whatever the size of the target. Targets that are not scalars or vectors
      // are written whole, and their mask is not looked at.
      const int written = std::popcount(assignment.write_mask);
      if (written == 0)
        return fail({&assignment}, "Assignment LHS is %s, but write mask is 0:\n",
                    glsl_type_is_scalar(lhs) ? "scalar" : "vector");
      if (written != rhs->vector_elements)
        return fail(
            {&assignment},
            "Assignment count of LHS write mask channels enabled not\nmatching RHS vector size (%d LHS, %d RHS).\n",
            written, rhs->vector_elements);
    }
    if (lhs->base_type != rhs->base_type)
      return fail({assignment.rhs, "\n"}, "Assignment LHS and RHS base types are different:\n%s\n",
                  ir_to_string(*assignment.lhs).c_str());
    return note_node(assignment);
  }

  ir_visitor_status visit_enter(ir_call& call) override {
    const glsl_type* returned = call.callee->return_type;
    if (call.return_deref && call.return_deref->type != returned)
      return fail({}, "callee type %s does not match return storage type %s\n", returned->name,
                  call.return_deref->type->name);
    // A void callee may go without a return target, but any other result must have a place to go.
    if (!call.return_deref && !returned->is_void())
      return fail({}, "ir_call has non-void callee but no return storage\n");
    if (const char* fault = argument_fault(call))
      return fail({call.callee}, "ir_call %s:\n%scallee:\n", fault, ir_to_string(call).c_str());
    return visit_continue;
  }

  ir_visitor_status visit_enter(ir_return&) override {
    return function_ ? visit_continue : fail({}, "Return statement outside of a function\n");
  }
  ir_visitor_status visit_enter(ir_discard& discard) override {
    return check_condition(discard, "ir_discard", discard.condition);
  }
  ir_visitor_status visit_enter(ir_if& branch) override { return check_condition(branch, "ir_if", branch.condition); }

 private:
  // Gives the text of the first mismatch, or null when the arguments fit.
  static const char* argument_fault(const ir_call& call) {
    // Equal counts are what allow the loop below to advance `parameter` without testing for its
    // end.
    if (call.actual_parameters.size() != call.callee->parameters.size()) return "has the wrong number of parameters";
    for (auto parameter = call.callee->parameters.begin(); const ir_rvalue& argument : call.actual_parameters) {
      if (argument.type != parameter->type) return "parameter type mismatch";
      const bool is_written = parameter->mode == ir_var_function_out || parameter->mode == ir_var_function_inout;
      // The callee writes back through these arguments. `v.xx` is refused, for example, since a
      // swizzle with duplicates is no lvalue.
      if (is_written && !argument.is_lvalue()) return "out/inout parameters must be lvalues";
      ++parameter;
    }
    return nullptr;
  }

  ir_visitor_status check_condition(const ir_instruction& node, const char* kind, const ir_rvalue* condition) {
    // A missing condition is accepted, because a discard without one is unconditional.
    if (!condition || condition->type == glsl_bool_type) return visit_continue;
    return fail({&node, "\n"}, "%s condition %s type instead of bool.\n", kind, condition->type->name);
  }

  ir_visitor_status note_node(const ir_instruction& node) {
    // A node reached twice hangs in two places of the tree, where a change made through one would
    // also show in the other.
    if (seen_.contains(&node)) return fail({&node, "\n"}, "Instruction node present twice in ir tree:\n");
    seen_.add(&node);
    return visit_continue;
  }

  // What a report shows after its message: the offending node, if any, and then `ending`.
  struct culprit {
    const ir_instruction* node = nullptr;
    const char* ending = "";
  };

  // Only the first violation is kept.
  [[gnu::format(printf, 3, 4)]] ir_visitor_status fail(culprit shown, const char* format, ...) {
    // A report that is not empty doubles as the sign that a violation was already found.
    if (!report_.empty()) return visit_stop;
    va_list arguments;
    va_start(arguments, format);
    report_ = string_vprintf(format, arguments);
    va_end(arguments);
    if (shown.node) report_ += ir_to_string(*shown.node) + shown.ending;
    return visit_stop;
  }

  // Holds variables as well as other nodes, which serves both the check for repeats and the check
  // for declarations.
  hash_set<const ir_instruction*> seen_;
  // Set between entering and leaving a function, and null elsewhere.
  const ir_function* function_ = nullptr;
  std::string report_;
};

}  // namespace

std::string ir_find_violation(const ir_list& instructions) { return ir_validate().run(instructions); }

void ir_validate_instructions(const ir_list& instructions) {
  // The option is off by default, and then the tree is not walked at all.
  if (!debug_get_bool_option("GLSL_VALIDATE", false)) return;
  if (const std::string report = ir_find_violation(instructions); !report.empty()) {
    std::fputs(report.c_str(), stdout);
    // `abort` need not write out buffered output, so without this flush the report could be lost.
    std::fflush(stdout);
    std::abort();
  }
  // An error value left in the tree is shown on standard output as the violations are, but ends nothing.
  for (ir_instruction& root : instructions)
    ir_visit_tree(root, [](ir_instruction& node) {
      if (node.node_type == ir_type_error)
        std::printf("Instruction node with unset type\n%s\n", ir_to_string(node).c_str());
    });
  std::fflush(stdout);
}

}  // namespace brelind
