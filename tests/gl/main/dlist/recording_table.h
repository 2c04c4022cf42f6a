// An executing table that notes, in place of doing, the commands that the tests give it.
#pragma once

#include <string>
#include <vector>

#include "support/gl/test_context.h"

namespace brelind {

// A command and its arguments, pointer arguments by the values they point to.
struct noted_call {
  std::string command;
  std::vector<double> values;
  bool operator==(const noted_call&) const = default;
};

inline std::vector<noted_call> noted;

inline void note(std::string command, std::vector<double> values) {
  noted.push_back({std::move(command), std::move(values)});
}

template <class T>
std::vector<double> values_of(const T* values, size_t count) {
  return values ? std::vector<double>(values, values + count) : std::vector<double>{};
}

inline std::ostream& operator<<(std::ostream& out, const noted_call& call) {
  out << call.command << "(";
  for (double value : call.values) out << value << " ";
  return out << ")";
}

}  // namespace brelind
