// The bridge from allocators that return null to code that relies on std::bad_alloc reaching the entry point.
#pragma once

namespace brelind {

[[noreturn, gnu::cold]] void throw_out_of_memory();

template <typename T>
T* allocated_or_throw(T* memory) {
  if (!memory) [[unlikely]]
    throw_out_of_memory();
  return memory;
}

}  // namespace brelind
