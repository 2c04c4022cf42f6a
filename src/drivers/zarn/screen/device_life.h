// A screen's device across the fork and the exit of the process.
//
// A forked child has none of the threads on which the device's library runs the work given to it, so the instance,
// the devices and the screens that the child inherits run nothing more there: the screens behave as after a device
// loss (nothing is submitted or waited for), nothing of the parent's is destroyed, and the child's next screen makes
// an instance and a device of its own. At exit every live screen's queue finishes the work that it holds and takes no
// more, before the exit work of the device's libraries tears down what that work uses; other threads may still draw.
#pragma once

#include <atomic>

namespace brelind {

struct zarn_screen;

// Lists a screen whose device and queues are made, for the fork and exit handlers; unlisted before its device goes.
void zarn_list_live_screen(zarn_screen* screen);
void zarn_unlist_live_screen(zarn_screen* screen);

// Registers the exit's end of the devices again, to run before every exit handler registered until now. The device's
// libraries and layers register their own exit work as they load and as they first make some of their state, which
// the creation of an instance, of a device or of a swapchain, or a first submission, may do: registered after that,
// the end of the devices runs before it. Running it again does nothing.
void zarn_end_devices_at_exit();
// The same, the first time that `done` is seen unset.
void zarn_end_devices_at_exit_once(std::atomic<bool>& done);

}  // namespace brelind
