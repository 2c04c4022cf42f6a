// Replaces calls by copies of their callees, whose returns must have been lowered. Recursion is not allowed.
#pragma once

#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/clone.h"

namespace brelind {

// Makes the entry points (every function, when there is none) and the functions that they still call free of the
// calls worth inlining. Other functions keep their calls: callers remove them. A shader with recursion is left alone.
bool nir_inline_function_calls(nir_shader* shader);

// Pastes a copy of `callee` at the cursor, and leaves the cursor after it. With a table, the callee may come from
// another shader, whose variables are cloned into this one on first use. The calls in the copy are added to
// `pasted_calls` when there is a list.
void nir_inline_function_impl(nir_builder& b, const nir_function_impl* callee, nir_list_arg<nir_def*> args,
                              nir_remap_table* shader_variables = nullptr,
                              std::vector<nir_call_instr*>* pasted_calls = nullptr);

}  // namespace brelind
