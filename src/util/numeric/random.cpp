/*
 * Tries two kernel sources in turn, accepting only a full read, then falls back to the clock.
 */
#include "util/numeric/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <ctime>

#include "util/os/os_file.h"

namespace brelind {

rand_state rand_seed() {
  rand_state state;
  if (getrandom(&state, sizeof state, GRND_NONBLOCK) == sizeof state) return state;
  const unique_fd device = os_open("/dev/urandom", O_RDONLY);
  if (device && read(device.get(), &state, sizeof state) == sizeof state) return state;

  // Nonzero, since xorshift never leaves an all-zero state.
  constexpr uint64_t fixed_word = 0x3BFFB83978E24F88;
  return {fixed_word, uint64_t(std::time(nullptr))};
}

}  // namespace brelind
