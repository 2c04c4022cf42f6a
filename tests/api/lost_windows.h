// What a swap says once its window cannot be shown any more, the same on every driver, with the GL thread or
// without: EGL_BAD_NATIVE_WINDOW once the window is destroyed, EGL_CONTEXT_LOST once the connection to the server
// has broken, at every swap after that.
#pragma once

#include <string>

namespace brelind {

// On an X server of its own, which it kills: call it under ASSERT_NO_FATAL_FAILURE.
void expect_swaps_to_fail_once_windows_are_lost(const std::string& driver, bool gl_thread);

// glXSwapBuffers returns nothing, and without a GLX extension in the server there is no GLX error to report the loss
// with: a program that swaps on must neither crash nor hang. Xlib may find the connection lost and call the
// application's handler of that, which ends the program.
//
// The program's side, run only where `glx_loss_variable` is set: swaps to a destroyed window, and then to one on a
// server that it kills.
inline constexpr const char* glx_loss_variable = "BRELIND_TEST_GLX_LOSSES";
void swap_through_glx_losses(const std::string& driver, bool gl_thread);
// Runs the test program again, on the test of `filter`, with the variable set; it must end with status 0 after
// swapping on, or from the handler.
void expect_glx_losses_to_end_well(const std::string& filter);

}  // namespace brelind
