// Loader extensions: the tables of callbacks that a window-system client library hands to driCreateNewScreen3.
// Each begins with its name and version, and a callback is read only when the version includes it.
#pragma once

#include "brelind/types.h"

BRELIND_BEGIN_DECLS

typedef struct dri_extension {
  const char* name;
  int version;
} dri_extension;

// Moves pixels between a software drawable and its window. Rows run top-down; `loader` is the drawable's private
// pointer. Rows without a stride are padded to four bytes, and a put may be wider than the window.
#define DRI_SWRAST_LOADER "DRI_SWRastLoader"
enum { DRI_SWRAST_OP_SWAP = 3 };
typedef struct dri_swrast_loader {
  dri_extension base;
  void (*get_drawable_info)(dri_drawable*, int* x, int* y, int* width, int* height, void* loader);
  void (*put_image)(dri_drawable*, int op, int x, int y, int width, int height, const void* data, void* loader);
  void (*get_image)(dri_drawable*, int x, int y, int width, int height, void* data, void* loader);
  // Version 2.
  void (*put_image_strided)(dri_drawable*, int op, int x, int y, int width, int height, int stride, const void* data,
                            void* loader);
  // Version 3.
  void (*get_image_strided)(dri_drawable*, int x, int y, int width, int height, int stride, void* data, void* loader);
  // Version 4: the pixels lie in a System V shared-memory segment.
  void (*put_image_shm)(dri_drawable*, int op, int x, int y, int width, int height, int stride, int segment,
                        const void* address, unsigned offset, void* loader);
  void (*get_image_shm)(dri_drawable*, int x, int y, int width, int height, int segment, void* loader);
  // Version 5: as put_image_shm, but `offset` leads to the start of the first row rather than to its first pixel.
  void (*put_image_shm_rows)(dri_drawable*, int op, int x, int y, int width, int height, int stride, int segment,
                             const void* address, unsigned offset, void* loader);
  // Version 6.
  bool (*try_get_image_shm)(dri_drawable*, int x, int y, int width, int height, int segment, void* loader);
} dri_swrast_loader;

// Resolves the EGLImage handles that an application passes to GL. `loader` is the screen's private pointer.
#define DRI_IMAGE_LOOKUP "DRI_IMAGE_LOOKUP"
typedef struct dri_image_lookup {
  dri_extension base;
  bool (*validate)(void* handle, void* loader);
  dri_image* (*lookup)(void* handle, void* loader);
} dri_image_lookup;

// Announces a thread of the library's own that may call the loader. `loader` is the context's private pointer.
#define DRI_BACKGROUND_CALLABLE "DRI_BackgroundCallable"
typedef struct dri_background_callable {
  dri_extension base;
  void (*set_background_context)(void* loader);
  // Version 2.
  bool (*is_thread_safe)(void* loader);
} dri_background_callable;

enum dri_loader_capability {
  DRI_LOADER_CAP_RGBA_ORDERING,  // It can present configs with red in the lowest bits.
  DRI_LOADER_CAP_FP16,           // It can present 16-bit float configs.
};

// A buffer that the client allocated for a drawable, named as the screen's device names buffers.
enum dri_dri2_attachment {
  DRI_DRI2_BUFFER_FRONT_LEFT = 0,
  DRI_DRI2_BUFFER_BACK_LEFT = 1,
  DRI_DRI2_BUFFER_FRONT_RIGHT = 2,
  DRI_DRI2_BUFFER_BACK_RIGHT = 3,
  DRI_DRI2_BUFFER_FAKE_FRONT_LEFT = 7,
};
typedef struct dri_dri2_buffer {
  uint32_t attachment;  // dri_dri2_attachment
  uint32_t name;        // a global name, or a buffer handle of the screen's device
  uint32_t pitch;
  uint32_t cpp;
  uint32_t flags;
} dri_dri2_buffer;

#define DRI_DRI2_LOADER "DRI_DRI2Loader"
typedef struct dri_dri2_loader {
  dri_extension base;
  // Asks for the buffers of `attachments` (dri_dri2_attachment values) and sets the drawable's size. `loader` is the
  // drawable's private pointer. The client keeps the answer, which is null when it has none.
  dri_dri2_buffer* (*get_buffers)(dri_drawable*, int* width, int* height, unsigned* attachments, int count,
                                  int* out_count, void* loader);
  // Version 2.
  void (*flush_front_buffer)(dri_drawable*, void* loader);
  // Version 3. `attachments` holds pairs of attachment and bits per pixel, `count` the number of pairs.
  dri_dri2_buffer* (*get_buffers_with_format)(dri_drawable*, int* width, int* height, unsigned* attachments, int count,
                                              int* out_count, void* loader);
  // Version 4. `loader` is the screen's private pointer.
  unsigned (*get_capability)(void* loader, enum dri_loader_capability);
  // Version 5. `loader` is the private pointer of an image that is being destroyed.
  void (*destroy_image_state)(void* loader);
} dri_dri2_loader;

// No callbacks: the client promises to call dri_invalidate_drawable. Required with a device descriptor.
// What a drawable of a kopper screen presents to. `surface` is the window system's Vulkan surface-create structure,
// laid out as Vulkan defines it; over X11 it is the XCB one. Its structure type is 0 when the drawable has no surface
// of its own (a pbuffer, or a pixmap that is read back instead).
#define DRI_KOPPER_LOADER "DRI_KopperLoader"
enum { DRI_KOPPER_XCB_SURFACE_TYPE = 1000005000 };
typedef struct dri_kopper_xcb_surface {
  uint32_t type;
  const void* next;
  uint32_t flags;
  void* connection;  // xcb_connection_t*
  uint32_t window;
} dri_kopper_xcb_surface;
typedef struct dri_kopper_surface_info {
  union {
    uint32_t type;
    dri_kopper_xcb_surface xcb;
    unsigned char bytes[40];
  } surface;
  int32_t has_alpha;
  int32_t initial_swap_interval;
} dri_kopper_surface_info;
typedef struct dri_kopper_loader {
  dri_extension base;
  // Fills the surface of the drawable whose loader pointer is `loader`.
  void (*set_surface_create_info)(void* loader, dri_kopper_surface_info* info);
} dri_kopper_loader;

#define DRI_USE_INVALIDATE "DRI_UseInvalidate"

// Hands a drawable the images that it renders into, which the client allocates and presents itself (over X11,
// through the DRI3 loader). `loader` is the drawable's private pointer.
#define DRI_IMAGE_LOADER "DRI_IMAGE_LOADER"
// A shared buffer is one that the drawable and the display both use, given as `back`.
enum dri_image_buffer_mask {
  DRI_IMAGE_BUFFER_BACK = 1 << 0,
  DRI_IMAGE_BUFFER_FRONT = 1 << 1,
  DRI_IMAGE_BUFFER_SHARED = 1 << 2,
};
typedef struct dri_image_buffers {
  uint32_t image_mask;  // dri_image_buffer_mask bits: which of the images below are given.
  dri_image* back;
  dri_image* front;
} dri_image_buffers;
typedef struct dri_image_loader {
  dri_extension base;
  // `format` is a driver pixel format, `request` dri_image_buffer_mask bits; the client keeps the images, and moves
  // *stamp when they change. False when it has none for this drawable, which then allocates its own.
  bool (*get_buffers)(dri_drawable*, unsigned format, unsigned* stamp, void* loader, uint32_t request,
                      dri_image_buffers* out);
  // The front image has been drawn to and flushed.
  void (*flush_front_buffer)(dri_drawable*, void* loader);
  // Version 2. `loader` is the screen's private pointer; asked when the client offers no DRI2 loader that answers.
  unsigned (*get_capability)(void* loader, enum dri_loader_capability);
  // Version 3. The context drawing into the drawable has finished its work.
  void (*flush_swap_buffers)(dri_drawable*, void* loader);
  // Version 4. `loader` is the private pointer of an image that is being destroyed; asked in place of the DRI2
  // loader's callback of that name.
  void (*destroy_image_state)(void* loader);
} dri_image_loader;

// Shows a drawable's shared buffer (dri_image_buffer_mask's DRI_IMAGE_BUFFER_SHARED), which it keeps drawing into.
#define DRI_MUTABLE_RENDER_BUFFER_LOADER "DRI_MutableRenderBufferLoader"
typedef struct dri_mutable_render_buffer_loader {
  dri_extension base;
  // `fence` is a sync file that signals once the buffer holds the frame, or -1 when it already does; the client
  // takes it. `loader` is the drawable's private pointer.
  void (*display_shared_buffer)(dri_drawable*, int fence, void* loader);
} dri_mutable_render_buffer_loader;

BRELIND_END_DECLS
