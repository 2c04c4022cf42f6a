// Stands between the interface and a driver whose storage differs from what the interface promises: 24-bit depth
// kept as 32-bit float, depth and stencil kept as two resources or mapped one aspect at a time, multisampled
// resources mapped through a single-sampled copy. Callers see the interleaved texels of the interface format.
#pragma once

#include <cstdint>

#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {

// The driver's own operations, which the transfer layer calls.
struct transfer_helper_ops {
  pipe_resource* (*resource_create)(pipe_screen* screen, const pipe_resource& templ) = nullptr;
  void (*resource_destroy)(pipe_screen* screen, pipe_resource* resource) = nullptr;
  void* (*map)(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box,
               pipe_transfer** transfer) = nullptr;
  void (*flush_region)(pipe_context* pipe, pipe_transfer* transfer, const pipe_box& box) = nullptr;
  void (*unmap)(pipe_context* pipe, pipe_transfer* transfer) = nullptr;
  pipe_format (*internal_format)(pipe_resource* resource) = nullptr;  // the format the driver really stores
  // Where depth and stencil are two resources: the driver keeps the stencil resource and its reference with the
  // depth resource, and hands it back.
  void (*attach_stencil)(pipe_resource* resource, pipe_resource* stencil) = nullptr;
  pipe_resource* (*stencil_of)(pipe_resource* resource) = nullptr;
};

enum transfer_helper_flags : uint32_t {
  TRANSFER_HELPER_SEPARATE_Z32S8 = 1u << 0,       // PIPE_FORMAT_Z32_FLOAT_S8X24_UINT has its aspects apart
  TRANSFER_HELPER_SEPARATE_STENCIL = 1u << 1,     // every depth and stencil format has its aspects apart
  TRANSFER_HELPER_MSAA_MAP = 1u << 3,             // multisampled resources map through a single-sampled copy
  TRANSFER_HELPER_Z24_IN_Z32F = 1u << 4,          // PIPE_FORMAT_Z24X8_UNORM is stored as PIPE_FORMAT_Z32_FLOAT
  TRANSFER_HELPER_INTERLEAVE_IN_PLACE = 1u << 5,  // both aspects stay in one resource, mapped with the aspect flags
};
// Without TRANSFER_HELPER_INTERLEAVE_IN_PLACE, a format whose aspects are apart is created as a depth resource with
// an S8_UINT resource attached to it.

struct transfer_helper;

transfer_helper* transfer_helper_create(const transfer_helper_ops& ops, uint32_t flags);
void transfer_helper_destroy(transfer_helper* helper);

// Screen and context operations, reaching the transfer layer through the screen's `transfer_helper`.
pipe_resource* transfer_helper_resource_create(pipe_screen* screen, const pipe_resource& templ);
void transfer_helper_resource_destroy(pipe_screen* screen, pipe_resource* resource);
void* transfer_helper_map(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                          const pipe_box& box, pipe_transfer** transfer);
void transfer_helper_flush_region(pipe_context* pipe, pipe_transfer* transfer, const pipe_box& box);
void transfer_helper_unmap(pipe_context* pipe, pipe_transfer* transfer);

}  // namespace brelind
