// GL contexts: creation, and binding to a thread and a pair of drawables.
#pragma once

#include "brelind/types.h"

BRELIND_BEGIN_DECLS

enum dri_context_attribute {
  DRI_CONTEXT_MAJOR_VERSION,     // Default 1.
  DRI_CONTEXT_MINOR_VERSION,     // Default 0.
  DRI_CONTEXT_FLAGS,             // dri_context_flag bits.
  DRI_CONTEXT_RESET_STRATEGY,    // Non-zero: the context is lost on a reset.
  DRI_CONTEXT_PRIORITY,          // A dri_context_priority.
  DRI_CONTEXT_RELEASE_BEHAVIOR,  // A dri_release_behavior.
  DRI_CONTEXT_NO_ERROR,
  DRI_CONTEXT_PROTECTED,
};

enum dri_context_flag {
  DRI_CONTEXT_FLAG_DEBUG = 1 << 0,
  DRI_CONTEXT_FLAG_FORWARD_COMPATIBLE = 1 << 1,
  DRI_CONTEXT_FLAG_ROBUST_BUFFER_ACCESS = 1 << 2,
  DRI_CONTEXT_FLAG_RESET_ISOLATION = 1 << 3,
};

enum dri_context_priority { DRI_PRIORITY_LOW, DRI_PRIORITY_MEDIUM, DRI_PRIORITY_HIGH, DRI_PRIORITY_REALTIME };
enum dri_release_behavior { DRI_RELEASE_NONE, DRI_RELEASE_FLUSH };

enum dri_context_error {
  DRI_CONTEXT_SUCCESS,
  DRI_CONTEXT_NO_MEMORY,
  DRI_CONTEXT_BAD_API,      // No such API, or no such version of it.
  DRI_CONTEXT_BAD_VERSION,  // Above what the screen offers.
  DRI_CONTEXT_BAD_FLAG,     // Not allowed for OpenGL ES.
  DRI_CONTEXT_UNKNOWN_ATTRIBUTE,
  DRI_CONTEXT_UNKNOWN_FLAG,
};

// `attributes` holds `count` pairs of a dri_context_attribute and its value. `config` and `shared` may be null.
BRELIND_API dri_context* driCreateContextAttribs(dri_screen*, unsigned api, const dri_config* config,
                                                 dri_context* shared, unsigned count, const uint32_t* attributes,
                                                 unsigned* error, void* loader);
BRELIND_API dri_context* driCreateNewContext(dri_screen*, const dri_config*, dri_context* shared, void* loader);
// The context must be unbound.
BRELIND_API void driDestroyContext(dri_context*);
// Copies nothing and returns 0.
BRELIND_API int driCopyContext(dri_context* destination, dri_context* source, unsigned long mask);

// Makes the context current on the calling thread; with both drawables null it has no default framebuffer.
BRELIND_API bool driBindContext(dri_context*, dri_drawable* draw, dri_drawable* read);
BRELIND_API bool driUnbindContext(dri_context*);

BRELIND_END_DECLS
