// What the interop exports of the frontend do on a context: describe the device, export a GL object's store as a
// dma-buf, and flush objects with a fence for the other API to wait on.
#pragma once

#include "brelind/interop.h"

namespace brelind {

struct gl_context;
struct pipe_resource;
struct st_context;

// Each returns a dri_interop_result.
int st_interop_query_device_info(st_context& st, interop_device_info& info);
int st_interop_export_object(st_context& st, interop_export_in& request, interop_export_out& answer);
int st_interop_flush_objects(st_context& st, unsigned count, interop_export_in* requests, void* answer);

// Validates the object of a request and finds its driver resource; fills `answer` when given.
int st_interop_lookup_object(gl_context& ctx, const interop_export_in& request, interop_export_out* answer,
                             pipe_resource** resource);

}  // namespace brelind
