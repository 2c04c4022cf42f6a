// The back ends that no device selects: one that makes nothing, and one over another driver's resources.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drivers/spanpipe/spanpipe.h"
#include "frontend/loader/null_winsys.h"
#include "frontend/loader/wrapped_winsys.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Standard error is captured only around the calls that make targets. Three calls fail but two
// lines are expected: import_target returns null silently.
TEST(null_back_end, makes_no_targets_and_says_so) {
  const std::unique_ptr<soft_winsys> winsys = create_null_winsys();
  EXPECT_FALSE(winsys->is_displaytarget_format_supported(PIPE_BIND_DISPLAY_TARGET, PIPE_FORMAT_B8G8R8A8_UNORM));
  std::byte memory[64];
  testing::internal::CaptureStderr();
  EXPECT_FALSE(winsys->create_target(PIPE_FORMAT_B8G8R8A8_UNORM, 4, 4, 64, nullptr));
  EXPECT_FALSE(winsys->wrap_memory(PIPE_FORMAT_B8G8R8A8_UNORM, 4, 4, 16, memory));
  EXPECT_FALSE(winsys->import_target({}, {}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "null_sw_displaytarget_create() returning NULL\n"
            "null_sw_displaytarget_create_mapped() returning NULL\n");
}

// spanpipe's own display targets, in memory.
class memory_targets final : public soft_winsys {
  // The pixels are allocated once with the target, so every map returns the same pointer and unmap
  // has nothing to write back.
  struct target final : display_target {
    explicit target(uint32_t stride, uint32_t height) : display_target(stride), pixels(stride * height) {}
    void* map(uint32_t) override { return pixels.data(); }
    void unmap() override {}
    void display(void*, std::span<const pipe_box>) override {}
    bool get_handle(winsys_handle&) override { return false; }
    std::vector<std::byte> pixels;
  };
  std::unique_ptr<display_target> create_target(pipe_format, uint32_t width, uint32_t height, uint32_t alignment,
                                                const void*) override {
    // Rounds the row size up to the alignment: 5 pixels take 20 bytes, and (20 + 63) / 64 * 64
    // makes 64.
    return std::make_unique<target>((width * 4 + alignment - 1) / alignment * alignment, padded_target_rows(height));
  }
  std::unique_ptr<display_target> import_target(const pipe_resource&, const winsys_handle&) override { return nullptr; }
};

// The members' order matters: the screen is created over inner, so inner is declared first, which
// constructs it earlier and destroys it later than winsys.
struct wrapped_back_end : testing::Test {
  memory_targets inner;
  std::unique_ptr<soft_winsys> winsys = create_wrapped_winsys(spanpipe_create_screen(inner));
};

TEST_F(wrapped_back_end, targets_keep_their_pixels_between_maps) {
  ASSERT_TRUE(winsys);
  EXPECT_TRUE(winsys->is_displaytarget_format_supported(PIPE_BIND_DISPLAY_TARGET, PIPE_FORMAT_B8G8R8A8_UNORM));
  const std::unique_ptr<display_target> target = winsys->create_target(PIPE_FORMAT_B8G8R8A8_UNORM, 5, 3, 64, nullptr);
  ASSERT_TRUE(target);
  // The stride may be larger than the 20 bytes of a row, so the loops below step by it.
  ASSERT_GE(target->stride(), 5u * 4);

  auto* pixels = static_cast<uint8_t*>(target->map(PIPE_MAP_WRITE));
  ASSERT_TRUE(pixels);
  // A second map while the first is open must give the same address. Each map needs its own unmap,
  // hence the two below.
  EXPECT_EQ(target->map(PIPE_MAP_READ), pixels) << "maps nest";
  // Each row gets its own value, 0x10 to 0x12, so rows that overlap or change places are noticed.
  // Padding past 20 bytes is neither written nor compared.
  for (unsigned row = 0; row < 3; ++row) std::memset(pixels + row * target->stride(), int(0x10 + row), 5 * 4);
  target->unmap();
  target->unmap();

  // All maps were closed before this one, so it shows that the contents outlast the mapping.
  const auto* again = static_cast<const uint8_t*>(target->map(PIPE_MAP_READ));
  ASSERT_TRUE(again);
  for (unsigned row = 0; row < 3; ++row)
    for (unsigned byte = 0; byte < 5 * 4; ++byte)
      ASSERT_EQ(again[row * target->stride() + byte], 0x10 + row) << row << ", " << byte;
  target->unmap();
  target->unmap();  // one too many does nothing
}

}  // namespace
}  // namespace brelind
