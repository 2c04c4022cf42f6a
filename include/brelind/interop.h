// Sharing of GL buffers, textures and renderbuffers with an OpenCL implementation in the same process, which reaches
// them through its window-system client library. The caller allocates every record and sets `version` in each; the
// library lowers it to what it fills.
#pragma once

#include "brelind/types.h"

BRELIND_BEGIN_DECLS

enum dri_interop_result {
  DRI_INTEROP_SUCCESS = 0,
  DRI_INTEROP_OUT_OF_RESOURCES = 1,
  DRI_INTEROP_OUT_OF_HOST_MEMORY = 2,
  DRI_INTEROP_INVALID_OPERATION = 3,
  DRI_INTEROP_INVALID_VERSION = 4,
  DRI_INTEROP_INVALID_TARGET = 7,
  DRI_INTEROP_INVALID_OBJECT = 8,
  DRI_INTEROP_INVALID_MIP_LEVEL = 9,
  DRI_INTEROP_UNSUPPORTED = 10,
};

enum dri_interop_access { DRI_INTEROP_ACCESS_READ_WRITE, DRI_INTEROP_ACCESS_READ_ONLY, DRI_INTEROP_ACCESS_WRITE_ONLY };

// The highest versions that the library fills.
enum {
  DRI_INTEROP_DEVICE_INFO_VERSION = 4,  // 4 and later leave the PCI fields alone
  DRI_INTEROP_EXPORT_VERSION = 2,       // 2 adds the size, stride and modifier of an export
  DRI_INTEROP_FLUSH_VERSION = 1,
};

typedef struct interop_device_info {
  uint32_t version;
  uint32_t pci_segment_group, pci_bus, pci_device, pci_function;
  uint32_t vendor_id, device_id;
  uint32_t driver_data_size;  // in: the room at `driver_data`; out: what the driver wrote
  void* driver_data;
  uint8_t device_uuid[16];  // version 3 and later
} interop_device_info;

typedef struct interop_export_in {
  uint32_t version;
  uint32_t target;  // a GL target enum
  uint32_t object;  // a GL name
  uint32_t mip_level;
  uint32_t access;  // a dri_interop_access
  uint32_t driver_data_size;
  void* driver_data;
} interop_export_in;

typedef struct interop_export_out {
  uint32_t version;
  int32_t dmabuf_fd;  // the caller's to close
  uint32_t internal_format;
  uint64_t buffer_offset, buffer_size;
  uint32_t view_first_level, view_level_count, view_first_layer, view_layer_count;
  uint32_t driver_data_written;
  uint32_t width, height, depth, stride;  // version 2 and later
  uint64_t modifier;                      // version 2 and later
} interop_export_out;

// Version 2 and later. A caller whose requests are all of version 1 passes a pointer to one GLsync slot instead.
typedef struct interop_flush_out {
  uint32_t version;
  void** sync;    // receives a GLsync, when not null
  int* fence_fd;  // receives a fence file descriptor, when not null
} interop_flush_out;

// Each returns a dri_interop_result. The context must be current on the calling thread.
BRELIND_API int dri_interop_query_device_info(dri_context*, interop_device_info* info);
BRELIND_API int dri_interop_export_object(dri_context*, interop_export_in* request, interop_export_out* answer);
// `answer` may be null; see interop_flush_out.
BRELIND_API int dri_interop_flush_objects(dri_context*, unsigned count, interop_export_in* requests, void* answer);

BRELIND_END_DECLS
