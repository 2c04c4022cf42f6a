/*
 * Walks a list of statements once and reports each run by its first and last statement. A run
 * opens at the first statement after the previous end and closes at one that ends_block names,
 * after which nested lists are walked recursively.
 */
#include "compiler/glsl/ir/basic_block.h"

#include "compiler/glsl/ir/statement.h"

namespace brelind {
namespace {

bool ends_block(const ir_instruction& statement) {
  return statement.is<ir_if>() || statement.is<ir_loop>() || statement.is<ir_call>() || statement.is<ir_jump>() ||
         statement.is<ir_barrier>() || statement.is<ir_emit_vertex>() || statement.is<ir_end_primitive>();
}

}  // namespace

void for_each_basic_block(const ir_list& instructions,
                          function_ref<void(ir_instruction& first, ir_instruction& last)> callback) {
  ir_instruction* leader = nullptr;
  for (ir_instruction& statement : instructions) {
    if (!leader) leader = &statement;
    // The last statement must survive the callback, because its nested lists are read next and the
    // walk goes on from it.
    if (ends_block(statement)) callback(*std::exchange(leader, nullptr), statement);

    if (const auto* branch = statement.as<ir_if>()) {
      for_each_basic_block(branch->then_instructions, callback);
      for_each_basic_block(branch->else_instructions, callback);
    } else if (const auto* loop = statement.as<ir_loop>()) {
      for_each_basic_block(loop->body_instructions, callback);
    } else if (const auto* function = statement.as<ir_function>()) {
      for (const ir_function_signature& signature : function->signatures)
        for_each_basic_block(signature.body, callback);
    }
  }
  // Reports the statements left over when the list does not finish with one that ends a block.
  if (leader) callback(*leader, *instructions.last());
}

}  // namespace brelind
