// Screens and their framebuffer configs. A screen is one driver instance; contexts, drawables, images and fences
// belong to one, and the client destroys them before it.
#pragma once

#include "brelind/loader.h"

BRELIND_BEGIN_DECLS

enum dri_screen_type { DRI_SCREEN_DRM, DRI_SCREEN_KOPPER, DRI_SCREEN_SOFTWARE, DRI_SCREEN_KMS_SOFTWARE };

// `extensions` is null-terminated and must outlive the screen; `fd` is -1 without a device. `*configs` receives a
// null-terminated list: the client releases each config, and the list, with free().
BRELIND_API dri_screen* driCreateNewScreen3(int screen_number, int fd, const dri_extension* const* extensions,
                                            unsigned type, dri_config*** configs, bool driver_name_is_inferred,
                                            bool has_multibuffer, void* loader);
BRELIND_API void driDestroyScreen(dri_screen*);

// What a screen's driver keeps of its device after the screen is destroyed, so that the client's next screen on that
// device takes it over rather than making one more: a device's library may count the devices ever made and refuse
// after a thousand or so. It holds none of the screen's work. Null when the driver keeps nothing; the client releases
// a non-null one, at any time after the screen's destruction or before it.
typedef struct dri_kept_device dri_kept_device;
BRELIND_API dri_kept_device* dri_keep_device(dri_screen*);
BRELIND_API void dri_release_kept_device(dri_kept_device*);

BRELIND_API unsigned driGetAPIMask(dri_screen*);

struct pipe_screen;
BRELIND_API struct pipe_screen* dri_get_pipe_screen(dri_screen*);
BRELIND_API int dri_query_compatible_render_only_device_fd(int fd);

// driconf options. Each returns 0, or -1 when there is no option of that name and type.
BRELIND_API int dri2BrelindConfigQueryi(dri_screen*, const char* name, int* value);
BRELIND_API int dri2BrelindConfigQueryb(dri_screen*, const char* name, unsigned char* value);
BRELIND_API int dri2BrelindConfigQueryf(dri_screen*, const char* name, float* value);
BRELIND_API int dri2BrelindConfigQuerys(dri_screen*, const char* name, const char** value);

BRELIND_API int dri_get_initial_swap_interval(dri_screen*);
BRELIND_API bool dri_valid_swap_interval(dri_screen*, int interval);

enum dri_renderer_integer {
  DRI_RENDERER_VENDOR_ID,
  DRI_RENDERER_DEVICE_ID,
  DRI_RENDERER_VERSION,  // Three values.
  DRI_RENDERER_ACCELERATED,
  DRI_RENDERER_VIDEO_MEMORY,  // In MiB.
  DRI_RENDERER_UNIFIED_MEMORY,
  DRI_RENDERER_PREFERRED_PROFILE,  // A bit of the API mask.
  DRI_RENDERER_CORE_VERSION,       // This and the next three: major and minor.
  DRI_RENDERER_COMPATIBILITY_VERSION,
  DRI_RENDERER_GLES1_VERSION,
  DRI_RENDERER_GLES2_VERSION,
  DRI_RENDERER_CONTEXT_PRIORITIES = 15,
};
enum dri_renderer_string { DRI_RENDERER_VENDOR_NAME, DRI_RENDERER_DEVICE_NAME };

// Each returns 0, or -1 for an unknown parameter.
BRELIND_API int dri_query_renderer_integer(dri_screen*, int parameter, unsigned* values);
BRELIND_API int dri_query_renderer_string(dri_screen*, int parameter, const char** value);

// Sends compiled shaders to the client's own cache instead of the one on disk.
typedef void (*dri_blob_cache_set)(const void* key, long key_size, const void* value, long value_size);
typedef long (*dri_blob_cache_get)(const void* key, long key_size, void* value, long value_size);
BRELIND_API void dri_set_blob_cache_funcs(dri_screen*, dri_blob_cache_set, dri_blob_cache_get);

enum dri_config_attribute {
  DRI_ATTRIB_BUFFER_SIZE = 1,
  DRI_ATTRIB_LEVEL,
  DRI_ATTRIB_RED_SIZE,
  DRI_ATTRIB_GREEN_SIZE,
  DRI_ATTRIB_BLUE_SIZE,
  DRI_ATTRIB_LUMINANCE_SIZE,
  DRI_ATTRIB_ALPHA_SIZE,
  DRI_ATTRIB_ALPHA_MASK_SIZE,
  DRI_ATTRIB_DEPTH_SIZE,
  DRI_ATTRIB_STENCIL_SIZE,
  DRI_ATTRIB_ACCUM_RED_SIZE,
  DRI_ATTRIB_ACCUM_GREEN_SIZE,
  DRI_ATTRIB_ACCUM_BLUE_SIZE,
  DRI_ATTRIB_ACCUM_ALPHA_SIZE,
  DRI_ATTRIB_SAMPLE_BUFFERS,
  DRI_ATTRIB_SAMPLES,
  DRI_ATTRIB_RENDER_TYPE,
  DRI_ATTRIB_CAVEAT,
  DRI_ATTRIB_CONFORMANT,
  DRI_ATTRIB_DOUBLE_BUFFER,
  DRI_ATTRIB_STEREO,
  DRI_ATTRIB_AUX_BUFFERS,
  DRI_ATTRIB_TRANSPARENT_TYPE,
  DRI_ATTRIB_TRANSPARENT_INDEX,
  DRI_ATTRIB_TRANSPARENT_RED,
  DRI_ATTRIB_TRANSPARENT_GREEN,
  DRI_ATTRIB_TRANSPARENT_BLUE,
  DRI_ATTRIB_TRANSPARENT_ALPHA,
  DRI_ATTRIB_FLOAT,
  DRI_ATTRIB_RED_MASK,
  DRI_ATTRIB_GREEN_MASK,
  DRI_ATTRIB_BLUE_MASK,
  DRI_ATTRIB_ALPHA_MASK,
  DRI_ATTRIB_SWAP_METHOD = 40,
  DRI_ATTRIB_MAX_SWAP_INTERVAL,
  DRI_ATTRIB_MIN_SWAP_INTERVAL,
  DRI_ATTRIB_BIND_TO_TEXTURE_RGB,
  DRI_ATTRIB_BIND_TO_TEXTURE_RGBA,
  DRI_ATTRIB_BIND_TO_MIPMAP_TEXTURE,
  DRI_ATTRIB_BIND_TO_TEXTURE_TARGETS,
  DRI_ATTRIB_Y_INVERTED,
  DRI_ATTRIB_SRGB_CAPABLE,
  DRI_ATTRIB_MUTABLE_RENDER_BUFFER,
  DRI_ATTRIB_RED_SHIFT,
  DRI_ATTRIB_GREEN_SHIFT,
  DRI_ATTRIB_BLUE_SHIFT,
  DRI_ATTRIB_ALPHA_SHIFT,
  DRI_ATTRIB_LAST = DRI_ATTRIB_ALPHA_SHIFT,
};

BRELIND_API bool driGetConfigAttrib(const dri_config*, unsigned attribute, unsigned* value);
// Answers attribute `index + 1`, so that a client can walk them all.
BRELIND_API bool driIndexConfigAttrib(const dri_config*, int index, unsigned* attribute, unsigned* value);

BRELIND_END_DECLS
