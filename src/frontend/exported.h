// No exception leaves an exported function: running out of memory there gives a null, false or empty result.
#pragma once

#include <new>

namespace brelind {

template <class Body>
auto unless_out_of_memory(Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return decltype(body())();
  }
}

}  // namespace brelind
