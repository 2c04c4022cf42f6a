/*
 * Routes an instruction of a function body to the handler of its family, through a table indexed
 * by opcode that is built at compile time.
 */
#include "compiler/spirv/dispatch.h"

#include <array>

#include "compiler/spirv/misc_ops.h"

namespace brelind {
namespace {

// Each family adds one line.
constexpr const vtn_body_family* families[] = {
    &vtn_misc_body_family,
    &vtn_ignored_body_family,
};

constexpr auto handlers = [] {
  std::array<vtn_body_handler, spirv_opcode_limit> table{};
  for (const vtn_body_family* family : families)
    for (spv_op opcode : family->opcodes) {
      // Reaching a throw during constant evaluation is a compile error, so a duplicate opcode
      // stops the build.
      if (table[size_t(opcode)]) throw "an opcode belongs to two families";
      table[size_t(opcode)] = family->handler;
    }
  return table;
}();

}  // namespace

bool vtn_dispatch_body_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  // The bounds test comes first, since a module may hold any opcode number.
  const vtn_body_handler handler = size_t(opcode) < handlers.size() ? handlers[size_t(opcode)] : nullptr;
  vtn_fail_if(b, !handler, "%s: %s (%u)\n", "Unhandled opcode", spirv_name_op(opcode), unsigned(opcode));
  handler(b, opcode, w);
  return true;
}

}  // namespace brelind
