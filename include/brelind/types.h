// The handles of libbrelind's exported interface, and the macros that its headers share.
// The headers are valid C; in C++ their names lie in the namespace brelind, with C linkage.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#define BRELIND_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define BRELIND_BEGIN_DECLS \
  namespace brelind {       \
  extern "C" {
#define BRELIND_END_DECLS \
  }                       \
  }
#else
#define BRELIND_BEGIN_DECLS
#define BRELIND_END_DECLS
#endif

BRELIND_BEGIN_DECLS

typedef struct dri_screen dri_screen;
typedef struct dri_config dri_config;
typedef struct dri_context dri_context;
typedef struct dri_drawable dri_drawable;
typedef struct dri_fence dri_fence;
typedef struct dri_image dri_image;

// The API mask of a screen has bit n for API n.
enum dri_api { DRI_API_OPENGL, DRI_API_GLES1, DRI_API_GLES2, DRI_API_OPENGL_CORE, DRI_API_GLES3 };

BRELIND_END_DECLS
