// The parameter names of each operation of pipe_context and pipe_screen, read at compile time from the operation
// lists, so that the trace names every argument as the list does without a second list of names.
#pragma once

#include <array>
#include <string_view>

#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {

template <auto Operation>
struct operation_text;

#define OPERATION(result, name, ...)                             \
  template <>                                                    \
  struct operation_text<&pipe_context::name> {                   \
    static constexpr std::string_view method = #name;            \
    static constexpr std::string_view parameters = #__VA_ARGS__; \
  };
#define OPTIONAL_OPERATION OPERATION
#include "pipe/interface/context_operations.inc"
#undef OPERATION
#define OPERATION(result, name, ...)                             \
  template <>                                                    \
  struct operation_text<&pipe_screen::name> {                    \
    static constexpr std::string_view method = #name;            \
    static constexpr std::string_view parameters = #__VA_ARGS__; \
  };
#include "pipe/interface/screen_operations.inc"
#undef OPTIONAL_OPERATION
#undef OPERATION

namespace operation_text_parsing {

constexpr bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The declared name in one parameter: its last identifier, or for a function pointer the one after "(*".
constexpr std::string_view declared_name(std::string_view parameter) {
  while (!parameter.empty() && parameter.back() == ' ') parameter.remove_suffix(1);
  if (const size_t star = parameter.find("(*"); star != std::string_view::npos) {
    size_t end = star + 2;
    while (end < parameter.size() && is_identifier_char(parameter[end])) ++end;
    return parameter.substr(star + 2, end - star - 2);
  }
  size_t start = parameter.size();
  while (start > 0 && is_identifier_char(parameter[start - 1])) --start;
  return parameter.substr(start);
}

}  // namespace operation_text_parsing

// The names of the `Count` parameters in a parameter list, split at the commas outside brackets.
template <size_t Count>
constexpr std::array<std::string_view, Count> parameter_names(std::string_view parameters) {
  std::array<std::string_view, Count> names{};
  size_t found = 0, start = 0;
  int depth = 0;
  for (size_t i = 0; i <= parameters.size() && found < Count; ++i) {
    const char c = i < parameters.size() ? parameters[i] : ',';
    if (c == '<' || c == '(' || c == '[') ++depth;
    if (c == '>' || c == ')' || c == ']') --depth;
    if (c == ',' && depth == 0) {
      names[found++] = operation_text_parsing::declared_name(parameters.substr(start, i - start));
      start = i + 1;
    }
  }
  return names;
}

static_assert(parameter_names<4>(operation_text<&pipe_context::draw_vbo>::parameters) ==
              std::array<std::string_view, 4>{"info", "drawid_offset", "indirect", "draws"});
static_assert(parameter_names<3>(operation_text<&pipe_context::callback>::parameters) ==
              std::array<std::string_view, 3>{"fn", "data", "asap"});
static_assert(parameter_names<2>(operation_text<&pipe_context::set_tess_state>::parameters) ==
              std::array<std::string_view, 2>{"default_outer_level", "default_inner_level"});

}  // namespace brelind
