// The xorshift128+ generator: fast, and good enough for choosing what to evict. Not for secrets.
#pragma once

#include <array>
#include <cstdint>

namespace brelind {

using rand_state = std::array<uint64_t, 2>;

// From the kernel's random source or, failing that, the time of day.
rand_state rand_seed();

constexpr uint64_t rand_xorshift128plus(rand_state& state) {
  const uint64_t older = state[0] ^ state[0] << 23;
  const uint64_t newer = state[1];
  state = {newer, older ^ newer ^ older >> 18 ^ newer >> 5};
  return state[1] + newer;
}

}  // namespace brelind
