// Where a token or a construct stands in a shader's source. Lines and columns count from 1;
// messages about the whole shader use the all-zero location.
#pragma once

namespace brelind {

struct glsl_location {
  int first_line = 0;
  int first_column = 0;
  int last_line = 0;
  int last_column = 0;         // just after the last character
  unsigned source = 0;         // the source-string number of a #line directive
  const char* path = nullptr;  // the path of a #line directive
};

constexpr glsl_location glsl_location_span(glsl_location first, const glsl_location& last) {
  first.last_line = last.last_line;
  first.last_column = last.last_column;
  return first;
}

}  // namespace brelind
