/*
 * Exercises the shared driver interface without a driver: a recording screen stands in for one and
 * notes which resources it is told to destroy. The tests cover reference counting along chains of
 * planes, capabilities derived from the screen's operations, the default sample positions, and the
 * names given to enumeration values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "pipe/interface/context.h"
#include "pipe/interface/enum_names.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Destruction is only recorded, since the test resources live on the stack. The callback casts the
// screen it receives back to this type, so each resource must name a recording_screen as its
// screen.
struct recording_screen : pipe_screen {
  std::vector<pipe_resource*> destroyed;

  recording_screen() {
    resource_destroy = [](pipe_screen* screen, pipe_resource* resource) {
      static_cast<recording_screen*>(screen)->destroyed.push_back(resource);
    };
    get_shader_param = [](pipe_screen*, gl_shader_stage stage, pipe_shader_cap cap) {
      // Only the fragment stage's answer for this one cap differs from 1, so finding 4096 in the
      // caps shows which question was asked.
      return stage == VORL_SHADER_FRAGMENT && cap == PIPE_SHADER_CAP_MAX_CONST_BUFFER0_SIZE ? 4096 : 1;
    };
  }
};

// The chain is first, middle, shared, each holding the next. Emptying the slot destroys first,
// which releases middle and destroys it too; shared drops from two holders to one and the walk
// ends there until the other holder lets go.
TEST(pipe_reference, destroys_only_the_planes_that_nobody_else_holds) {
  recording_screen screen;
  pipe_resource shared{.screen = &screen};
  pipe_resource middle{.next = ref<pipe_resource>::adopt(&shared), .screen = &screen};
  pipe_resource first{.next = ref<pipe_resource>::adopt(&middle), .screen = &screen};
  ref<pipe_resource> other_holder(&shared);

  auto slot = ref<pipe_resource>::adopt(&first);
  // Storing the object already held must not let its count touch zero on the way, as the slot is
  // its only holder.
  slot.reset(&first);
  EXPECT_TRUE(screen.destroyed.empty());
  slot.reset();
  EXPECT_EQ(screen.destroyed, (std::vector{&first, &middle}));
  other_holder.reset();
  EXPECT_EQ(screen.destroyed, (std::vector{&first, &middle, &shared}));
}

// The image has the only reference to the plane. Taking the plane first raises its count to 2, and
// destroying the image brings it back to 1; in the other order the plane would be destroyed before
// the slot could take it.
TEST(pipe_reference, takes_the_new_object_before_dropping_the_one_that_holds_it) {
  recording_screen screen;
  pipe_resource plane{.screen = &screen};
  pipe_resource image{.next = ref<pipe_resource>::adopt(&plane), .screen = &screen};
  auto slot = ref<pipe_resource>::adopt(&image);
  slot.reset(&plane);
  EXPECT_EQ(screen.destroyed, std::vector{&image});
  EXPECT_EQ(plane.reference.count(), 1);
}

TEST(screen_caps, follow_from_the_operations) {
  recording_screen screen;
  screen.get_driver_query_info = [](pipe_screen*, unsigned, pipe_driver_query_info*) { return 1; };
  screen_caps_init(&screen, 0);
  EXPECT_EQ(screen.caps.max_constant_buffer_size, 4096u);
  EXPECT_EQ(screen.caps.dmabuf, 0u);
  // Driver queries alone are not enough: the capability also needs the query groups, which are
  // supplied below before the caps are computed again.
  EXPECT_FALSE(screen.caps.performance_monitor);

  screen.get_driver_query_group_info = [](pipe_screen*, unsigned, pipe_driver_query_group_info*) { return 1; };
  screen_caps_init(&screen, 0);
  EXPECT_TRUE(screen.caps.performance_monitor);
}

// An accelerated value of 0 stays off even when the variable is "1"; 1 is on but gives way to "0";
// -1 needs the variable set to "1".
TEST(screen_caps, hardware_selection_needs_acceleration_and_consent) {
  const struct {
    int accelerated;
    const char* variable;
    bool expected;
  } cases[] = {{0, "1", false}, {1, "", true}, {1, "0", false}, {-1, "", false}, {-1, "1", true}};
  for (const auto& c : cases) {
    recording_screen screen;
    setenv("VORL_HW_ACCEL_SELECT", c.variable, true);
    screen_caps_init(&screen, c.accelerated);
    EXPECT_EQ(screen.caps.hardware_gl_select, c.expected) << c.accelerated << " '" << c.variable << "'";
  }
  // The environment belongs to the whole process, so the last case's value would otherwise reach
  // later tests.
  unsetenv("VORL_HW_ACCEL_SELECT");
}

// The standard patterns put each sample in a row and a column of its own.
TEST(sample_positions, share_no_row_or_column) {
  for (unsigned count : {1, 2, 4, 8, 16}) {
    std::set<unsigned> columns, rows;
    for (unsigned i = 0; i < count; ++i) {
      float position[2];
      util_default_sample_position(nullptr, count, i, position);
      // Multiplying by the count turns a position into a cell index: with 4 samples, 0.375 gives
      // 1.5 and so column 1. Sets drop duplicates, so a full set means that no two samples share a
      // cell.
      columns.insert(unsigned(position[0] * count));
      rows.insert(unsigned(position[1] * count));
    }
    EXPECT_EQ(columns.size(), count);
    EXPECT_EQ(rows, columns);
    // With count distinct values and a largest of count - 1, the indices are exactly 0 to count -
    // 1, so no position falls outside the grid.
    EXPECT_EQ(*rows.rbegin(), count - 1);
  }
}

TEST(enum_names, handle_gaps_combinations_and_driver_queries) {
  EXPECT_STREQ(pipe_enum_name(PIPE_BLENDFACTOR_INV_CONST_COLOR, name_form::brief), "inv_const_color");
  EXPECT_STREQ(pipe_enum_name(pipe_blendfactor(22)), "<invalid>");
  EXPECT_STREQ(pipe_enum_name(PIPE_MAP_READ_WRITE), "PIPE_MAP_READ_WRITE");
  // A combination is named only if it has an entry of its own, as read-write does; other bits
  // together get the fallback text.
  EXPECT_STREQ(pipe_enum_name(pipe_map_flags(PIPE_MAP_READ | PIPE_MAP_DIRECTLY)), "PIPE_MAP_FLAGS_UNKNOWN");
  EXPECT_EQ(query_type_text(PIPE_QUERY_TIMESTAMP), "PIPE_QUERY_TIMESTAMP");
  EXPECT_EQ(query_type_text(PIPE_QUERY_PIPELINE_STATISTICS), "PIPE_QUERY_PIPELINE_STATISTICS");
  // This is a declared enumerator, yet it has no name in the table and reads like an unknown
  // value.
  EXPECT_EQ(query_type_text(PIPE_QUERY_PIPELINE_STATISTICS_SINGLE), "<invalid>");
  EXPECT_EQ(query_type_text(PIPE_QUERY_PIPELINE_STATISTICS_SINGLE, name_form::brief), "<invalid>");
  // Driver-specific queries are written as an offset from the first, which is itself offset 0.
  EXPECT_EQ(query_type_text(PIPE_QUERY_DRIVER_SPECIFIC), "PIPE_QUERY_DRIVER_SPECIFIC + 0");
}

// The video enumerations name the values of their tables; any other is "<invalid>", as for the other tables (the
// trace keeps its own fallbacks for them).
TEST(enum_names, video_values_outside_their_tables_are_invalid) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {pipe_enum_name(pipe_video_profile(0)), "<invalid>"},
      {pipe_enum_name(PIPE_VIDEO_PROFILE_MPEG1), "PIPE_VIDEO_PROFILE_MPEG1"},
      {pipe_enum_name(PIPE_VIDEO_PROFILE_MAX), "PIPE_VIDEO_PROFILE_MAX"},
      {pipe_enum_name(pipe_video_profile(PIPE_VIDEO_PROFILE_MAX + 1)), "<invalid>"},
      {pipe_enum_name(pipe_video_entrypoint(0)), "<invalid>"},
      {pipe_enum_name(PIPE_VIDEO_ENTRYPOINT_PROCESSING), "PIPE_VIDEO_ENTRYPOINT_PROCESSING"},
      {pipe_enum_name(pipe_video_entrypoint(6)), "<invalid>"},
      {pipe_enum_name(PIPE_VIDEO_VPP_ORIENTATION_DEFAULT), "PIPE_VIDEO_VPP_ORIENTATION_DEFAULT"},
      {pipe_enum_name(pipe_video_vpp_orientation(3)), "<invalid>"},  // a combination
      {pipe_enum_name(PIPE_VIDEO_VPP_FLIP_VERTICAL), "PIPE_VIDEO_VPP_FLIP_VERTICAL"},
      {pipe_enum_name(PIPE_VIDEO_VPP_BLEND_MODE_GLOBAL_ALPHA), "PIPE_VIDEO_VPP_BLEND_MODE_GLOBAL_ALPHA"},
      {pipe_enum_name(pipe_video_vpp_blend_mode(2)), "<invalid>"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.name, c.expected);
}

}  // namespace
}  // namespace brelind
