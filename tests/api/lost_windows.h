// What a swap says once its window cannot be shown any more, the same on every driver, with the GL thread or
// without: EGL_BAD_NATIVE_WINDOW once the window is destroyed, EGL_CONTEXT_LOST once the connection to the server
// has broken, at every swap after that.
#pragma once

#include <string>

namespace brelind {

// On an X server of its own, which it kills: call it under ASSERT_NO_FATAL_FAILURE.
void expect_swaps_to_fail_once_windows_are_lost(const std::string& driver, bool gl_thread);

}  // namespace brelind
