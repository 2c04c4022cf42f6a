#include <algorithm>
#include <array>
#include <cstdio>

#include "gl/records/context/errors.h"

namespace brelind {
namespace {

struct enum_name {
  GLenum value;
  const char* name;
};

// Sorted by value.
constexpr enum_name names[] = {
#include "khronos/enum_names.inc"
};

const char* hexadecimal(GLenum value) {
  // Several, since one message may name more than one enumerant.
  thread_local std::array<std::array<char, sizeof "0xffffffff">, 4> buffers;
  thread_local unsigned turn;
  auto& buffer = buffers[turn++ % buffers.size()];
  std::snprintf(buffer.data(), buffer.size(), "0x%x", value);
  return buffer.data();
}

}  // namespace

const char* gl_enum_name(GLenum value) {
  const enum_name* row = std::ranges::lower_bound(names, value, {}, &enum_name::value);
  return row != std::end(names) && row->value == value ? row->name : hexadecimal(value);
}

}  // namespace brelind
