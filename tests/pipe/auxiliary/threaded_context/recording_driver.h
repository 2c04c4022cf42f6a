// A driver that writes down every call it receives, with its arguments as text and the thread it came on, and keeps
// buffers in memory. One screen serves two contexts, so that the calls that a context receives directly can be
// compared with those that the threaded context replays into another.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "util/memory/slab_pool.h"

namespace brelind {

struct recorded_call {
  std::string operation;
  std::string arguments;
  std::thread::id thread;

  bool operator==(const recorded_call& other) const {
    return operation == other.operation && arguments == other.arguments;
  }
};

struct recording_buffer : tc_resource {
  explicit recording_buffer(const pipe_resource& templ) : tc_resource(templ), bytes(templ.width0) {}
  std::vector<std::byte> bytes;
};

struct recording_query : tc_query {
  unsigned ends = 0;
};

class recording_screen;

// The information of a draw, whose index buffer is named but not referenced, as the driver saw it during the call.
struct recorded_draw {
  pipe_draw_info info;
  unsigned drawid_offset;
  std::vector<pipe_draw_start_count_bias> draws;
  bool indirect;
  pipe_resource* index_buffer = nullptr;
};

struct recording_context : pipe_context {
  recording_screen* owner = nullptr;
  std::mutex mutex;
  std::vector<recorded_call> calls;
  unsigned next_object = 0;
  size_t texture_data_size = 0;
  std::vector<recorded_draw>
      draws;  // of draw_vbo, also noted as calls  // the bytes of texture_subdata that are written down
  std::atomic<bool> destroyed = false;

  // The calls so far, without the creations, which the threaded context forwards at once.
  std::vector<recorded_call> replayed();
  // Those of one operation.
  std::vector<recorded_call> of(std::string_view operation);
};

class recording_screen {
 public:
  recording_screen();
  ~recording_screen();

  // A driver context that records; the screen owns it, also after `destroy`.
  recording_context* context();
  // The same, wrapped.
  pipe_context* wrapped(const tc_wrap_options* options = nullptr, tc_replace_buffer_storage_function replace = nullptr,
                        tc_context_wrapper** wrapper = nullptr);

  pipe_resource* buffer(uint32_t size, uint32_t flags = 0);
  pipe_resource* texture(pipe_format format, unsigned width, unsigned height);

  struct screen_record : pipe_screen {
    recording_screen* owner;
  };
  screen_record screen;
  std::atomic<uint32_t> next_buffer_id = 1;
  bool give_buffer_ids = false;

 private:
  slab_parent_pool transfer_pool_{TC_TRANSFER_POOL_ITEM_SIZE, TC_TRANSFER_POOL_ITEMS_PER_PAGE};
  std::vector<std::unique_ptr<recording_context>> contexts_;
};

// A fence with a count of one, which the screen's fence_reference counts.
fence_handle* new_recording_fence();
int32_t recording_fence_references(fence_handle* fence);

inline recording_context& recording_of(pipe_context* pipe) { return *static_cast<recording_context*>(pipe); }

// A recording driver behind the threaded context, destroyed with the fixture.
struct wrapped_recording_driver {
  wrapped_recording_driver(const tc_wrap_options* options = nullptr,
                           tc_replace_buffer_storage_function replace = nullptr)
      : pipe(screen.wrapped(options, replace, &wrapper)) {}
  wrapped_recording_driver(const wrapped_recording_driver&) = delete;
  ~wrapped_recording_driver() { pipe->destroy(pipe); }

  recording_screen screen;
  tc_context_wrapper* wrapper = nullptr;
  pipe_context* pipe;
};

}  // namespace brelind
