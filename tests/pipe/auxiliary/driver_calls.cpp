// What the helpers ask of a driver, and what they leave behind, on a driver that notes every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/upload_manager.h"
#include "support/pipe/mock_driver.h"

namespace brelind {
namespace {

// Without persistent mappings every byte written must be named by a flush before the unmap. Either way each piece
// keeps its bytes, and nothing stays mapped or allocated.
TEST(upload_manager, flushes_what_it_wrote_when_mappings_are_not_persistent) {
  for (const bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent" : "flushed");
    mock_driver driver(persistent);
    std::vector<std::pair<upload_piece, uint32_t>> pieces;
    {
      upload_mgr uploads(driver.pipe);
      std::mt19937 random(1);
      for (unsigned i = 0; i < 200; ++i) {
        const uint32_t size = random() % 40000, alignment = 1u << random() % 8;
        const std::vector<std::byte> data(size, std::byte(i));
        upload_piece piece = uploads.upload(data.data(), size, alignment);
        ASSERT_TRUE(piece);
        ASSERT_EQ(piece.offset % alignment, 0u);
        pieces.emplace_back(std::move(piece), size);
        if (random() % 4 == 0) uploads.unmap();
      }
    }
    EXPECT_TRUE(driver.open_transfers.empty());
    for (unsigned i = 0; i < pieces.size(); ++i) {
      const auto& [piece, size] = pieces[i];
      const std::span<std::byte> bytes = driver.storage(*piece.buffer).subspan(piece.offset, size);
      ASSERT_TRUE(std::ranges::all_of(bytes, [&](std::byte b) { return b == std::byte(i); })) << "piece " << i;
      if (persistent || size == 0) continue;
      const bool flushed = std::ranges::any_of(driver.flushed, [&](const mock_driver::flushed_range& range) {
        return range.buffer == piece.buffer.get() && range.offset <= piece.offset &&
               piece.offset + size <= range.offset + range.size;
      });
      ASSERT_TRUE(flushed) << "piece " << i;
    }
    EXPECT_EQ(driver.calls("transfer_flush_region") > 0, !persistent);
    pieces.clear();
  }
}

// Random binds among a few templates, with saves nested in each other and more templates than the cache keeps: the
// driver sees a bind exactly when the template changes, never deletes a bound or saved object (the driver checks),
// and gets the saved object back when a save ends.
TEST(cso_context, binds_each_change_once_and_keeps_what_is_saved) {
  mock_driver driver;
  {
    cso_binding_context cso(driver.pipe);
    std::mt19937 random(7);
    int bound_variant = -1;
    const auto bind = [&](int variant) {
      pipe_blend_state state{};
      state.max_rt = variant % 256, state.rt[0].colormask = variant / 256;
      const size_t calls_before = driver.bound_blend.size();
      ASSERT_TRUE(cso.bind_blend(state));
      EXPECT_EQ(driver.bound_blend.size() - calls_before, variant != bound_variant);
      bound_variant = variant;
    };
    const std::function<void(int)> run = [&](int depth) {
      for (int step = 0; step < 1500; ++step) {
        bind(random() % 4 == 0 ? random() % 6000 : random() % 4);
        if (depth < 3 && random() % 200 == 0) {
          void* const saved_object = driver.bound_blend.back();
          const int saved_variant = bound_variant;
          {
            const cso_saved_state save(cso, CSO_BIT_BLEND);
            run(depth + 1);
          }
          ASSERT_EQ(driver.bound_blend.back(), saved_object);
          bound_variant = saved_variant;
        }
      }
    };
    run(0);
    EXPECT_GT(driver.calls("delete_blend_state"), 0u);
    EXPECT_LE(driver.live_objects.size(), state_object_cache::max_size);
    cso.unbind_all();
  }
  EXPECT_EQ(driver.calls("create_blend_state"), driver.calls("delete_blend_state"));
}

}  // namespace
}  // namespace brelind
