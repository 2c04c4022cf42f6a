// The messages of driconf, on standard error. Both functions end the line themselves.
#pragma once

namespace brelind {

// Only when LIBGL_DEBUG is set and does not say "quiet".
[[gnu::format(printf, 1, 2)]] void driconf_message(const char* format, ...);

// Tells that the environment overrides an option, unless VORL_DEBUG says "silent".
[[gnu::format(printf, 1, 2)]] void driconf_attention(const char* format, ...);

}  // namespace brelind
