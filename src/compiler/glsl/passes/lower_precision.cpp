// Recomputes in 16 bits the largest expression trees that have only mediump and lowp operands, and the built-ins
// that are called with such trees.
#include <algorithm>
#include <vector>

#include "compiler/glsl/ir/rvalue_visitor.h"
#include "compiler/glsl/passes/inline_call.h"
#include "compiler/glsl/passes/passes.h"
#include "compiler/glsl/passes/precision.h"
#include "compiler/glsl/passes/rewrite.h"
#include "util/containers/hash_set.h"
#include "util/format/description.h"

namespace brelind {
namespace {

using lowerable_set = hash_set<const ir_rvalue*>;

// Of an expression, the highest among its operands.
enum class lowering_verdict : uint8_t { undecided, lowerable, keep_full };
using enum lowering_verdict;

// Judges by the first channel that is not void. Pure integers and floats may have up to 16 bits,
// but normalized channels at most 10, as a half stores no more mantissa bits: a 10-bit unorm
// channel passes, a 16-bit one does not.
bool image_fits_16_bits(pipe_format format) {
  constexpr unsigned half_mantissa_bits = 10;
  for (const auto& channel : pixel_format_description(format).channel)
    if (channel.type != FORMAT_TYPE_VOID)
      return channel.size <= (channel.pure_integer || channel.type == FORMAT_TYPE_FLOAT ? 16 : half_mantissa_bits);
  return false;
}

// Finds the roots of the trees, and gives the compiler's temporaries the precision of what they receive.
class find_lowerable_rvalues_visitor final : public ir_hierarchical_visitor {
 public:
  find_lowerable_rvalues_visitor(const stage_compiler_options& options, lowerable_set& roots)
      : options_(options), roots_(roots) {}

  // Visits both branches by hand and then skips the children, so that nothing is walked twice.
  ir_visitor_status visit_enter(ir_if& branch) override {
    find_trees(*branch.condition);
    ir_visit_list_elements(*this, branch.then_instructions);
    ir_visit_list_elements(*this, branch.else_instructions);
    return visit_continue_with_parent;
  }

  ir_visitor_status visit_enter(ir_return& jump) override {
    if (jump.value) find_trees(*jump.value);
    return visit_continue_with_parent;
  }

  // Statements are visited in order, so a temporary has its precision by the time a later tree
  // reads it, and chains of temporaries are settled in one walk.
  ir_visitor_status visit_enter(ir_assignment& assignment) override {
    find_trees_inside(*assignment.lhs);
    const bool is_lowerable = find_trees(*assignment.rhs);
    ir_variable& target = *assignment.lhs->variable_referenced();
    if (target.mode != ir_var_temporary) return visit_continue_with_parent;
    // Mediump is given only to a temporary that has no precision yet, while one full-precision
    // source makes it highp for good. So a temporary with several assignments stays narrow only if
    // none of them needs 32 bits. A constant fits either way and decides nothing.
    if (is_lowerable && target.precision == GLSL_PRECISION_NONE) target.precision = GLSL_PRECISION_MEDIUM;
    if (!is_lowerable && !assignment.rhs->is<ir_constant>()) target.precision = GLSL_PRECISION_HIGH;
    return visit_continue_with_parent;
  }

  ir_visitor_status visit_enter(ir_call& call) override {
    // The arguments must be judged first, since has_reduced_result looks them up among the roots.
    for (ir_rvalue& argument : call.actual_parameters) find_trees(argument);
    if (call.return_deref) {
      const bool is_narrow = can_lower_type(options_, call.return_deref->type) && has_reduced_result(call);
      call.return_deref->variable_referenced()->precision = is_narrow ? GLSL_PRECISION_MEDIUM : GLSL_PRECISION_HIGH;
    }
    return visit_continue_with_parent;
  }

 private:
  // True when the value itself is the root of one.
  bool find_trees(ir_rvalue& value) {
    // An undecided tree, such as one made of constants alone, is no root: nothing in it asks for
    // 16 bits.
    const bool is_root = judge(value) == lowerable;
    if (is_root) roots_.add(&value);
    return is_root;
  }

  // Indices and the operands of a lookup have no bearing on the precision of the result.
  void find_trees_inside(ir_rvalue& value) {
    if (auto* element = value.as<ir_dereference_array>()) {
      find_trees(*element->array_index);
      find_trees(*element->array);
    } else if (auto* member = value.as<ir_dereference_record>()) {
      find_trees_inside(*member->record);
    } else if (auto* texture = value.as<ir_texture>()) {
      for (const auto slot : ir_texture::operand_slots)
        if (texture->*slot) find_trees(*(texture->*slot));
    }
  }

  // Returns the verdict without recording the value itself, because a lowerable value may still be
  // part of a larger tree. Whoever sees that the tree ends here adds the root: find_trees at the
  // top, or judge_expression below an operation that stays wide.
  lowering_verdict judge(ir_rvalue& value) {
    if (auto* swizzle = value.as<ir_swizzle>()) return judge(*swizzle->val);
    if (auto* expression = value.as<ir_expression>()) return judge_expression(*expression);
    find_trees_inside(value);
    if (!can_lower_type(options_, value.type)) return keep_full;
    // A lookup takes its precision from its sampler. Constants have no source and stay undecided,
    // so they follow the other operands.
    const ir_dereference* source =
        value.is<ir_texture>() ? value.as<ir_texture>()->sampler : value.as<ir_dereference>();
    if (!source || source->precision() == GLSL_PRECISION_NONE) return undecided;
    return is_reduced(source->precision()) ? lowerable : keep_full;
  }

  lowering_verdict judge_expression(ir_expression& expression) {
    const bool is_derivative = expression.operation >= ir_op::dfdx && expression.operation <= ir_op::dfdy_fine;
    // Between signed and unsigned integers only the full width keeps the bits: a negative int converted in 16 bits
    // would widen to a small uint, and a large uint to a positive int.
    const bool changes_signedness = expression.operation == ir_op::i2u || expression.operation == ir_op::u2i;
    const bool allowed = can_lower_type(options_, expression.type) && !changes_signedness &&
                         (!is_derivative || options_.lower_precision_derivatives);
    // Unused slots stay undecided, the lowest verdict, and so cannot raise the maximum. Operands
    // are judged even if the operation itself is not allowed, since trees may end right below it.
    std::array<lowering_verdict, 4> operands{};
    for (unsigned i = 0; i < expression.num_operands; ++i) operands[i] = judge(*expression.operands[i]);
    const lowering_verdict verdict = allowed ? std::ranges::max(operands) : keep_full;
    // In a * b + c with mediump a and b and highp c, the sum keeps 32 bits and a * b becomes a
    // root.
    for (unsigned i = 0; verdict == keep_full && i < expression.num_operands; ++i)
      if (operands[i] == lowerable) roots_.add(expression.operands[i]);
    return verdict;
  }

  // For built-ins the tests run from the most specific to the most general: the image's format,
  // the declared precision, the sampler's precision, and last the arguments.
  bool has_reduced_result(const ir_call& call) const {
    const ir_function_signature& callee = *call.callee;
    if (!ir_function_signature_is_builtin(&callee)) return is_reduced(callee.return_precision);
    const std::string_view name = callee.function_name();
    const ir_rvalue* first = call.actual_parameters.first();
    const ir_variable* resource = first ? first->variable_referenced() : nullptr;
    if (callee.intrinsic_id == ir_intrinsic_image_load || name == "imageLoad")
      return resource && image_fits_16_bits(resource->image_format);
    if (callee.return_precision != GLSL_PRECISION_NONE) return is_reduced(callee.return_precision);
    if (resource && first->type->is_sampler())
      return name != "textureGatherOffsets" && is_reduced(first->as<ir_dereference>()->precision());
    // The BitsTo functions reinterpret all 32 bits of a value, so they cannot work on a narrowed
    // one.
    if (!first || name.find("BitsTo") != name.npos) return false;

    // The trailing arguments of these only say where to look.
    const bool first_decides =
        name == "interpolateAtOffset" || name == "interpolateAtSample" || name == "bitfieldExtract";
    // Counts the arguments that have a say: one, the first two for bitfieldInsert, or all. When
    // the count reaches zero, the loop below ignores the rest. Constant arguments never object.
    unsigned deciding = first_decides ? 1 : name == "bitfieldInsert" ? 2 : ~0u;
    for (const ir_rvalue& argument : call.actual_parameters)
      if (deciding && (--deciding, !argument.is<ir_constant>() && !roots_.contains(&argument))) return false;
    return true;
  }

  const stage_compiler_options& options_;
  lowerable_set& roots_;
};

// Dereferences and lookups are the leaves of a tree.
void narrow_tree(ir_rvalue*& slot) {
  if (auto* swizzle = slot->as<ir_swizzle>()) narrow_tree(swizzle->val);
  if (auto* expression = slot->as<ir_expression>()) {
    for (ir_rvalue*& operand : expression->used_operands()) narrow_tree(operand);
    // These two change their opcode as well, since one side is boolean and the type of the result
    // alone would not tell the width of the other. It must happen before the test below, which
    // returns early for a boolean result.
    if (expression->operation == ir_op::f2b) expression->operation = ir_op::f162b;
    if (expression->operation == ir_op::b2f) expression->operation = ir_op::b2f16;
  }
  if (!has_16bit_form(slot->type)) return;
  // The variable still has 32 bits here, so its dereference is wrapped in a conversion instead of
  // being retyped. If the variable itself is narrowed later, lower_precision_variables drops the
  // conversion again.
  if (slot->is<ir_dereference>())
    slot = convert_precision(false, slot);
  else if (auto* constant = slot->as<ir_constant>())
    lower_constant_precision(*constant);
  else
    slot->type = lower_precision_type(false, slot->type);
}

class find_precision_visitor final : public ir_rvalue_enter_visitor {
 public:
  using ir_rvalue_enter_visitor::visit_enter;
  find_precision_visitor(const stage_compiler_options& options, const lowerable_set& roots)
      : options_(options), roots_(roots) {}

  // A value that is merely read gains nothing, and may be an out argument.
  void rewrite_rvalue(ir_rvalue*& slot) override {
    if (!slot || !roots_.contains(slot) || slot->type->is_16bit() || without_swizzles(*slot).is<ir_dereference>())
      return;
    narrow_tree(slot);
    // Widens the result again, so that the code around the tree still finds the type it expects. A
    // boolean has no width to restore.
    if (!slot->type->is_boolean()) slot = convert_precision(true, slot);
  }

  // The arguments are narrowed first. Then a built-in whose result the finder marked as reduced is
  // replaced by its 16-bit clone and expanded in place. Intrinsics and calls without a result keep
  // their callee.
  ir_visitor_status visit_enter(ir_call& call) override {
    offer_operands(call);
    if (!ir_function_signature_is_builtin(call.callee) || call.callee->is_intrinsic() || !call.return_deref ||
        !is_reduced(call.return_deref->precision()))
      return visit_continue;
    call.callee = lowered_builtin(call.callee);
    ir_call_generate_inline(call);
    return visit_continue_with_parent;
  }

 private:
  // Works on a clone, so that calls which need full precision still find the original, and makes
  // one clone per built-in for all its calls.
  ir_function_signature* lowered_builtin(const ir_function_signature* builtin) {
    if (ir_function_signature* known = lowered_builtins_.search_data(builtin)) return known;
    ir_remap_table remap;
    ir_function_signature* clone = builtin->clone(memory_.get(), &remap);
    // The result of bitCount is small, but its argument need not be.
    if (builtin->function_name() != std::string_view("bitCount"))
      for (ir_variable& parameter : clone->parameters)
        if (parameter.precision == GLSL_PRECISION_NONE) parameter.precision = GLSL_PRECISION_MEDIUM;
    lower_precision(options_, clone->body);
    lowered_builtins_.insert(builtin, clone);
    return clone;
  }

  const stage_compiler_options& options_;
  const lowerable_set& roots_;
  hash_table<const ir_function_signature*, ir_function_signature*> lowered_builtins_;
  // Owns the clones that lowered_builtins_ points to.
  tree_ptr<void> memory_ = make_tree_context();
};

}  // namespace

// The order matters. The finder must see the whole list before any type changes, and the narrower
// relies on its roots and on the precision it gave to temporaries. Variables come last, when the
// conversions around them are in place.
void lower_precision(const stage_compiler_options& options, ir_list& instructions) {
  lowerable_set roots;
  find_lowerable_rvalues_visitor finder(options, roots);
  ir_hierarchical_visitor_run(finder, instructions);
  find_precision_visitor narrower(options, roots);
  ir_hierarchical_visitor_run(narrower, instructions);
  lower_precision_variables(options, instructions);
}

}  // namespace brelind
