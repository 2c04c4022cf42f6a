/*
 * Checks which framebuffer configs a screen offers and how their attributes are read, by name and
 * by index. The format tests build a short-lived screen, reduce its configs to two flags through
 * configs_of and attribute, and compare those flags with what the loader claims to support. The
 * claim reaches the screen either as a bit mask or through an image loader's callback.
 */
#include <gtest/gtest.h>

#include "fake_loader.h"

namespace brelind {
namespace {

unsigned attribute(const dri_config* config, dri_config_attribute name) {
  unsigned value = 0;
  EXPECT_TRUE(driGetConfigAttrib(config, name, &value));
  return value;
}

TEST(configs, are_walked_by_index_from_attribute_1_to_the_alpha_shift) {
  const fake_screen screen("spanpipe");
  ASSERT_TRUE(screen.rgba8_config());
  const dri_config* config = screen.rgba8_config();
  unsigned name = 0, value = 0;
  // Name 0 is no attribute, whereas index 0 is a valid position and gives the first one.
  EXPECT_FALSE(driGetConfigAttrib(config, 0, &value));
  ASSERT_TRUE(driIndexConfigAttrib(config, 0, &name, &value));
  EXPECT_EQ(name, unsigned(DRI_ATTRIB_BUFFER_SIZE));
  EXPECT_EQ(value, 32u);
  ASSERT_TRUE(driIndexConfigAttrib(config, DRI_ATTRIB_LAST - 1, &name, &value));
  EXPECT_EQ(name, unsigned(DRI_ATTRIB_ALPHA_SHIFT));
  EXPECT_FALSE(driIndexConfigAttrib(config, DRI_ATTRIB_LAST, &name, &value));
}

struct offered {
  bool rgba_ordered = false, float_colors = false;
};

offered configs_of(const fake_screen& screen) {
  offered found;
  for (const dri_config* config : screen.configs()) {
    found.float_colors |= attribute(config, DRI_ATTRIB_FLOAT) != 0;
    // A red shift of 0 puts red in the lowest bits. The size test keeps out configs with a wider
    // red channel, so that the two flags stay independent.
    found.rgba_ordered |= attribute(config, DRI_ATTRIB_RED_SIZE) == 8 && attribute(config, DRI_ATTRIB_RED_SHIFT) == 0;
  }
  return found;
}

TEST(configs, in_rgba_order_or_with_float_colours_are_only_for_a_loader_that_can_show_them) {
  const offered plain = configs_of(fake_screen("lanepipe"));
  EXPECT_FALSE(plain.rgba_ordered);
  EXPECT_FALSE(plain.float_colors);
  // The mask holds one bit for each capability, at the position of its number.
  const offered ordered = configs_of(fake_screen("lanepipe", 1u << DRI_LOADER_CAP_RGBA_ORDERING));
  EXPECT_TRUE(ordered.rgba_ordered);
  EXPECT_FALSE(ordered.float_colors);
  const offered floats = configs_of(fake_screen("lanepipe", 1u << DRI_LOADER_CAP_FP16));
  EXPECT_FALSE(floats.rgba_ordered);
  EXPECT_TRUE(floats.float_colors);
}

// A client with no DRI2 loader answers through its image loader, from the version that has the callback on.
TEST(configs, follow_the_image_loaders_answer_where_no_dri2_loader_gives_one) {
  const auto image_loader = [](int version) {
    return dri_image_loader{
        .base = {DRI_IMAGE_LOADER, version},
        .get_capability = [](void*, dri_loader_capability capability) -> unsigned {
          // The comparison yields 1 for FP16 and 0 for any other capability, so RGBA ordering is
          // denied.
          return capability == DRI_LOADER_CAP_FP16;
        },
    };
  };
  const dri_image_loader answering = image_loader(2), too_old = image_loader(1);
  const offered floats = configs_of(fake_screen("lanepipe", answering.base));
  EXPECT_TRUE(floats.float_colors);
  EXPECT_FALSE(floats.rgba_ordered);
  // Version 1 carries the same callback pointer, so the version alone must rule it out.
  EXPECT_FALSE(configs_of(fake_screen("lanepipe", too_old.base)).float_colors);
}

}  // namespace
}  // namespace brelind
