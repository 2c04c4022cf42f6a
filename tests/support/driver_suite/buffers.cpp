#include <algorithm>
#include <cstring>
#include <vector>

#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

// Notes each resource that the screen destroys, and destroys it as the screen would.
class destruction_spy {
 public:
  explicit destruction_spy(pipe_screen& screen) : screen_(screen), destroy_(screen.resource_destroy) {
    driver_destroy = destroy_;
    destroyed.clear();
    screen.resource_destroy = [](pipe_screen* screen, pipe_resource* resource) {
      destroyed.push_back(resource);
      driver_destroy(screen, resource);
    };
  }
  ~destruction_spy() { screen_.resource_destroy = destroy_; }

  static bool was_destroyed(const pipe_resource* resource) {
    return std::ranges::find(destroyed, resource) != destroyed.end();
  }

 private:
  static inline void (*driver_destroy)(pipe_screen*, pipe_resource*);
  static inline std::vector<const pipe_resource*> destroyed;

  pipe_screen& screen_;
  void (*destroy_)(pipe_screen*, pipe_resource*);
};

// A mapping and a stream-output target each keep their buffer after its creator has let it go, and let it go in
// turn when they are unmapped or destroyed.
TEST(buffers, mappings_and_stream_output_targets_hold_their_buffer) {
  driver_rig rig(create_tested_screen);
  const bool captures = rig.screen->caps.max_stream_output_buffers != 0;
  constexpr uint32_t size = 256;
  for (const bool target : {false, true}) {
    if (target && !captures) continue;
    SCOPED_TRACE(target ? "stream-output target" : "mapping");
    // A spy of its own for each buffer: the allocator may give this buffer the address of the one destroyed before.
    const destruction_spy spy(*rig.screen);
    ref<pipe_resource> buffer = ref<pipe_resource>::adopt(
        rig.screen->resource_create(rig.screen, {.target = PIPE_BUFFER,
                                                 .format = PIPE_FORMAT_R8_UNORM,
                                                 .width0 = size,
                                                 .height0 = 1,
                                                 .depth0 = 1,
                                                 .array_size = 1,
                                                 .bind = target ? uint32_t(PIPE_BIND_STREAM_OUTPUT) : 0u}));
    ASSERT_NE(buffer, nullptr);
    const pipe_resource* held = buffer.get();

    pipe_transfer* transfer = nullptr;
    void* map = nullptr;
    ref<stream_output_target> output;
    if (target) {
      output = ref<stream_output_target>::adopt(rig.pipe->create_stream_output_target(rig.pipe, buffer.get(), 0, size));
      ASSERT_NE(output, nullptr);
      stream_output_target* bound = output.get();
      const uint32_t offset = 0;
      rig.pipe->set_stream_output_targets(rig.pipe, {&bound, 1}, {&offset, 1}, VORL_PRIM_POINTS);
    } else {
      map = rig.pipe->buffer_map(rig.pipe, buffer.get(), 0, PIPE_MAP_WRITE, box_1d(0, size), &transfer);
      ASSERT_NE(map, nullptr);
    }
    buffer.reset();
    if (map) std::memset(map, 0x5a, size);
    finish(rig);
    EXPECT_FALSE(destruction_spy::was_destroyed(held));

    if (target) {
      rig.pipe->set_stream_output_targets(rig.pipe, {}, {}, VORL_PRIM_POINTS);
      output.reset();
    } else {
      rig.pipe->buffer_unmap(rig.pipe, transfer);
    }
    finish(rig);
    EXPECT_TRUE(destruction_spy::was_destroyed(held));
  }
}

}  // namespace
}  // namespace brelind
