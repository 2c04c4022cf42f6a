// A driver that keeps buffers in memory, hands out state objects and notes every call, for testing the helpers that
// stand between a driver and its callers: which operations they call, and what they leave behind.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "pipe/auxiliary/state_records.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {

class mock_driver {
 public:
  // Every operation of both records is present. `persistent` decides whether buffers may stay mapped while drawn.
  explicit mock_driver(bool persistent = true);
  mock_driver(const mock_driver&) = delete;
  ~mock_driver();

  // How many times the operation has been called.
  unsigned calls(std::string_view operation) const;

  // The bytes of a buffer, which are width0 for any resource.
  std::span<std::byte> storage(const pipe_resource& buffer);

  struct flushed_range {
    const pipe_resource* buffer;
    uint32_t offset, size;  // in the buffer
  };

  struct screen_record : pipe_screen {
    mock_driver* driver;
  };
  screen_record screen;
  pipe_context pipe;

  // What the driver holds, so that a test can see what its callers leave behind or release twice. A failed check is
  // a test failure.
  std::set<void*> live_objects;  // state objects and shaders
  std::set<const pipe_resource*> live_resources;
  std::vector<pipe_transfer*> open_transfers;
  std::vector<flushed_range> flushed;
  std::vector<void*> bound_blend;                             // the argument of each bind_blend_state
  std::map<std::string_view, void*, std::less<>> last_bound;  // by bind operation
  std::set<const void*> live_views;                           // sampler views and surfaces
  held_vertex_buffers vertex_buffers;                         // as set_vertex_buffers binds them

  static mock_driver& of(pipe_context* pipe) { return *static_cast<mock_driver*>(pipe->priv); }
  static mock_driver& of(pipe_screen* screen) { return *static_cast<screen_record*>(screen)->driver; }
  void note(std::string_view operation) { ++call_counts_[operation]; }

 private:
  std::map<std::string_view, unsigned, std::less<>> call_counts_;
};

}  // namespace brelind
