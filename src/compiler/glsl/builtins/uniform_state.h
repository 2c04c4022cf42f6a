// Which GL state feeds each built-in uniform. The front end copies the tokens into the variable; the state tracker
// turns the element that a load selects into a state parameter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/program/instruction.h"
#include "compiler/program/state_tokens.h"

namespace brelind {

// A member of a structure, a column of a matrix, or the whole uniform. In arrays, the second token takes the index.
struct builtin_uniform_element {
  const char* field;  // null unless it is a member
  state_tokens tokens;
  program_swizzle swizzle = PROGRAM_SWIZZLE_IDENTITY;
};

struct builtin_uniform_state {
  std::string name;
  std::vector<builtin_uniform_element> elements;
};

// Null for any other name than that of a built-in uniform.
const builtin_uniform_state* builtin_uniform_state_lookup(std::string_view name);

// The uniform that holds the current value of a vertex attribute.
std::string builtin_current_attrib_name(unsigned attrib);

}  // namespace brelind
