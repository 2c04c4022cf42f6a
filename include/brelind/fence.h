// Fences, from which a client builds its sync objects.
#pragma once

#include "brelind/types.h"

BRELIND_BEGIN_DECLS

enum dri_fence_capability { DRI_FENCE_CAP_NATIVE_FD = 1 << 0 };
BRELIND_API unsigned dri_fence_get_caps(dri_screen*);

// Flushes the context and returns a fence for all that it has drawn.
BRELIND_API dri_fence* dri_create_fence(dri_context*);
// Imports a sync file or, for -1, makes a fence that can be exported as one.
BRELIND_API dri_fence* dri_create_fence_fd(dri_context*, int fd);
BRELIND_API dri_fence* dri_get_fence_from_cl_event(dri_screen*, intptr_t event);
BRELIND_API void dri_destroy_fence(dri_screen*, dri_fence*);

// Returns a new descriptor, or -1.
BRELIND_API int dri_get_fence_fd(dri_screen*, dri_fence*);
// True when the fence signalled within `timeout` nanoseconds. The context may be null.
BRELIND_API bool dri_client_wait_sync(dri_context*, dri_fence*, unsigned flags, uint64_t timeout);
BRELIND_API void dri_server_wait_sync(dri_context*, dri_fence*, unsigned flags);

BRELIND_END_DECLS
