// Images: driver resources that a client shares between contexts, or with other processes as dma-bufs.
// Functions that take a context run on the thread where it is current.
#pragma once

#include "brelind/types.h"

BRELIND_BEGIN_DECLS

enum dri_image_error { DRI_IMAGE_SUCCESS, DRI_IMAGE_BAD_ALLOC, DRI_IMAGE_BAD_MATCH, DRI_IMAGE_BAD_PARAMETER };

enum dri_image_use {
  DRI_IMAGE_USE_SHARE = 1 << 0,
  DRI_IMAGE_USE_SCANOUT = 1 << 1,
  DRI_IMAGE_USE_CURSOR = 1 << 2,
  DRI_IMAGE_USE_LINEAR = 1 << 3,
  DRI_IMAGE_USE_BACK_BUFFER = 1 << 4,
  DRI_IMAGE_USE_PROTECTED = 1 << 5,
  DRI_IMAGE_USE_PRIME_BUFFER = 1 << 6,
  DRI_IMAGE_USE_FRONT_RENDERING = 1 << 7,
};

enum dri_image_components {
  DRI_IMAGE_COMPONENTS_NONE,
  DRI_IMAGE_COMPONENTS_RGB = 0x3001,
  DRI_IMAGE_COMPONENTS_RGBA,
  DRI_IMAGE_COMPONENTS_Y_U_V,
  DRI_IMAGE_COMPONENTS_Y_UV,
  DRI_IMAGE_COMPONENTS_Y_XUXV,
  DRI_IMAGE_COMPONENTS_R,
  DRI_IMAGE_COMPONENTS_RG,
  DRI_IMAGE_COMPONENTS_Y_UXVX,
  DRI_IMAGE_COMPONENTS_AYUV,
  DRI_IMAGE_COMPONENTS_XYUV,
};

enum dri_image_attribute {
  DRI_IMAGE_ATTRIB_STRIDE = 0x2000,
  DRI_IMAGE_ATTRIB_HANDLE,
  DRI_IMAGE_ATTRIB_NAME,
  DRI_IMAGE_ATTRIB_WIDTH = 0x2004,
  DRI_IMAGE_ATTRIB_HEIGHT,
  DRI_IMAGE_ATTRIB_COMPONENTS,
  DRI_IMAGE_ATTRIB_FD,
  DRI_IMAGE_ATTRIB_FOURCC,
  DRI_IMAGE_ATTRIB_PLANE_COUNT,
  DRI_IMAGE_ATTRIB_OFFSET,
  DRI_IMAGE_ATTRIB_MODIFIER_LOW,
  DRI_IMAGE_ATTRIB_MODIFIER_HIGH,
  DRI_IMAGE_ATTRIB_COMPRESSION_RATE,
};

// The values of EGL_EXT_surface_compression.
enum dri_compression_rate {
  DRI_COMPRESSION_NONE = 0x34B1,
  DRI_COMPRESSION_DEFAULT,
  DRI_COMPRESSION_1_BPC = 0x34B4,
  DRI_COMPRESSION_12_BPC = 0x34BF,
};

enum dri_image_import_flag { DRI_IMAGE_IMPORT_PROTECTED = 1 << 0, DRI_IMAGE_IMPORT_PRIME_LINEAR = 1 << 1 };
enum dri_image_blit_flag { DRI_IMAGE_BLIT_FLUSH = 1, DRI_IMAGE_BLIT_FINISH = 2 };
enum dri_image_map_flag { DRI_IMAGE_MAP_READ = 1 << 0, DRI_IMAGE_MAP_WRITE = 1 << 1 };
enum dri_image_capability { DRI_IMAGE_CAP_GLOBAL_NAMES = 1 << 0 };
enum dri_modifier_attribute { DRI_MODIFIER_ATTRIB_PLANE_COUNT = 1 };

// `format` is a driver pixel format.
BRELIND_API dri_image* dri_create_image(dri_screen*, int width, int height, int format, const uint64_t* modifiers,
                                        unsigned modifier_count, unsigned use, void* loader);
BRELIND_API dri_image* dri_create_image_with_modifiers(dri_screen*, int width, int height, int format, unsigned use,
                                                       const uint64_t* modifiers, unsigned modifier_count,
                                                       void* loader);
BRELIND_API dri_image* dri_create_image_from_renderbuffer(dri_context*, unsigned renderbuffer, void* loader,
                                                          unsigned* error);
// `layer` is the slice of a 3-D texture or the face of a cube map.
BRELIND_API dri_image* dri2_create_from_texture(dri_context*, unsigned target, unsigned texture, int layer, int level,
                                                unsigned* error, void* loader);
BRELIND_API dri_image* dri2_from_names(dri_screen*, int width, int height, int fourcc, const int* names, int name_count,
                                       const int* strides, const int* offsets, void* loader);
BRELIND_API dri_image* dri2_from_dma_bufs(dri_screen*, int width, int height, int fourcc, uint64_t modifier,
                                          const int* fds, int fd_count, const int* strides, const int* offsets,
                                          unsigned yuv_color_space, unsigned sample_range, unsigned horizontal_siting,
                                          unsigned vertical_siting, unsigned flags, unsigned* error, void* loader);
BRELIND_API dri_image* dri2_from_planar(dri_image*, int plane, void* loader);
BRELIND_API dri_image* dri2_dup_image(dri_image*, void* loader);
BRELIND_API void dri2_destroy_image(dri_image*);

BRELIND_API bool dri2_query_image(dri_image*, int attribute, int* value);
// Whether the two images show the same plane, level and layer of the same storage.
BRELIND_API bool dri2_images_share_storage(const dri_image*, const dri_image*);
BRELIND_API bool dri2_validate_usage(dri_image*, unsigned use);
BRELIND_API int dri2_get_capabilities(dri_screen*);

// The list queries store at most `max` entries; with a `max` of 0 they only count.
BRELIND_API bool dri_query_dma_buf_formats(dri_screen*, int max, int* fourccs, int* count);
BRELIND_API bool dri_query_dma_buf_modifiers(dri_screen*, int fourcc, int max, uint64_t* modifiers,
                                             unsigned* external_only, int* count);
BRELIND_API bool dri2_query_dma_buf_format_modifier_attribs(dri_screen*, uint32_t fourcc, uint64_t modifier,
                                                            int attribute, uint64_t* value);
BRELIND_API bool dri2_query_compression_rates(dri_screen*, const dri_config*, int max, unsigned* rates, int* count);
BRELIND_API bool dri2_query_compression_modifiers(dri_screen*, uint32_t fourcc, unsigned rate, int max,
                                                  uint64_t* modifiers, int* count);

BRELIND_API void dri2_blit_image(dri_context*, dri_image* destination, dri_image* source, int destination_x,
                                 int destination_y, int destination_width, int destination_height, int source_x,
                                 int source_y, int source_width, int source_height, int flags);
// `*transfer` must be null; it receives what dri2_unmap_image takes.
BRELIND_API void* dri2_map_image(dri_context*, dri_image*, int x, int y, int width, int height, unsigned flags,
                                 int* stride, void** transfer);
BRELIND_API void dri2_unmap_image(dri_context*, dri_image*, void* transfer);
// The image's next use waits for this sync file. The client keeps its descriptor.
BRELIND_API void dri2_set_in_fence_fd(dri_image*, int fd);

BRELIND_END_DECLS
