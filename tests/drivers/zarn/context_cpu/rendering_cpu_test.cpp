// Clears, copies, resolves and blits of a real zarn context on the CPU device, read back and compared with a plain
// CPU model of the same operations, with the validation layer (synchronisation validation on) printing nothing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/render/blit.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/views/views.h"
#include "drivers/zarn/zarn.h"
#include "pipe/auxiliary/simple_shaders.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "pipe/interface/flags.h"
#include "pipe/interface/state_handle.h"
#include "support/vulkan/vulkan_device.h"
#include "support/zarn/resource_templates.h"
#include "support/zarn/test_context.h"

namespace brelind {
namespace {

constexpr char validation_log[] = "zarn_context_validation.log";

using rgba8 = std::array<uint8_t, 4>;

// A 2-D image of RGBA8 texels, as the CPU model keeps it.
struct image_model {
  int width, height;
  std::vector<rgba8> texels;

  image_model(int w, int h, rgba8 fill = {0, 0, 0, 0}) : width(w), height(h), texels(size_t(w * h), fill) {}
  rgba8& at(int x, int y) { return texels[size_t(y * width + x)]; }
  void fill(const pipe_scissor_state& rect, rgba8 value) {
    for (int y = rect.miny; y < std::min<int>(rect.maxy, height); y++)
      for (int x = rect.minx; x < std::min<int>(rect.maxx, width); x++) at(x, y) = value;
  }
};

// Dynamic rendering, or the same with the extension hidden, so that render passes on imageless framebuffers do it.
class zarn_render : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    log_validation_to(validation_log);
    screen_ = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
    ASSERT_NE(screen_, nullptr);
    if (!GetParam()) screen_->info.have_KHR_dynamic_rendering = false;
    ctx_ = create_test_context(screen_);
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    surfaces_.clear();
    if (ctx_) {
      ctx_->set_framebuffer_state(ctx_, {});
      resources_.clear();
      destroy_test_context(ctx_);
    }
    if (screen_) screen_->destroy(screen_);
    if (!IsSkipped()) EXPECT_EQ(validation_log_text(validation_log), "");
  }

  pipe_resource* image(int width, int height, pipe_format format = PIPE_FORMAT_R8G8B8A8_UNORM, unsigned samples = 1,
                       uint32_t bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW) {
    pipe_resource templ = image_template(format, uint32_t(width), uint16_t(height), bind);
    templ.nr_samples = templ.nr_storage_samples = uint8_t(samples);
    pipe_resource* created = screen_->resource_create(screen_, templ);
    EXPECT_NE(created, nullptr) << format;
    resources_.push_back(ref<pipe_resource>::adopt(created));
    return created;
  }
  // An 8 x 8 RGBA8 image with its 4 x 4 level, rendered to and sampled.
  pipe_resource* two_level_image() {
    pipe_resource templ = image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 8, 8);
    templ.last_level = 1;
    pipe_resource* created = screen_->resource_create(screen_, templ);
    if (created) resources_.push_back(ref<pipe_resource>::adopt(created));
    return created;
  }
  pipe_resource* buffer(uint32_t size) {
    pipe_resource* created = screen_->resource_create(screen_, buffer_template(size));
    resources_.push_back(ref<pipe_resource>::adopt(created));
    return created;
  }
  pipe_surface* surface(pipe_resource* resource, pipe_format format = PIPE_FORMAT_NONE) {
    pipe_surface* made = ctx_->create_surface(ctx_, resource, surface_template(format ? format : resource->format));
    EXPECT_NE(made, nullptr);
    surfaces_.push_back(ref<pipe_surface>::adopt(made));
    return made;
  }
  // A 2-D view of one level, unswizzled, in the resource's format or another.
  ref<pipe_sampler_view> sampler_view(pipe_resource* resource, unsigned level = 0,
                                      pipe_format format = PIPE_FORMAT_NONE) {
    pipe_sampler_view templ{};
    templ.format = format ? format : resource->format;
    templ.target = PIPE_TEXTURE_2D;
    templ.u.tex.first_level = templ.u.tex.last_level = uint16_t(level);
    templ.swizzle_r = FORMAT_SWIZZLE_X;
    templ.swizzle_g = FORMAT_SWIZZLE_Y;
    templ.swizzle_b = FORMAT_SWIZZLE_Z;
    templ.swizzle_a = FORMAT_SWIZZLE_W;
    auto view = ref<pipe_sampler_view>::adopt(ctx_->create_sampler_view(ctx_, resource, templ));
    EXPECT_NE(view, nullptr);
    return view;
  }
  void bind(std::initializer_list<pipe_surface*> colour, pipe_surface* zs = nullptr) {
    pipe_framebuffer_state fb{};
    const pipe_surface* first = colour.size() ? *colour.begin() : zs;
    fb.width = first->width;
    fb.height = first->height;
    fb.layers = 1;
    fb.nr_cbufs = uint8_t(colour.size());
    std::ranges::transform(colour, fb.cbufs, [](pipe_surface* surface) { return ref(surface); });
    fb.zsbuf.reset(zs);
    ctx_->set_framebuffer_state(ctx_, fb);
  }
  image_model read(pipe_resource* resource) {
    ctx_->flush(ctx_, nullptr, 0);
    image_model model(int(resource->width0), resource->height0);
    pipe_transfer* transfer = nullptr;
    const auto* bytes = static_cast<const uint8_t*>(
        ctx_->texture_map(ctx_, resource, 0, PIPE_MAP_READ, box_3d(0, 0, 0, model.width, model.height, 1), &transfer));
    EXPECT_NE(bytes, nullptr);
    if (!bytes) return model;
    for (int y = 0; y < model.height; y++) std::memcpy(&model.at(0, y), bytes + y * transfer->stride, model.width * 4);
    ctx_->texture_unmap(ctx_, transfer);
    return model;
  }
  void write(pipe_resource* resource, const image_model& model) {
    pipe_transfer* transfer = nullptr;
    auto* bytes = static_cast<uint8_t*>(ctx_->texture_map(ctx_, resource, 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE,
                                                          box_3d(0, 0, 0, model.width, model.height, 1), &transfer));
    ASSERT_NE(bytes, nullptr);
    for (int y = 0; y < model.height; y++)
      std::memcpy(bytes + y * transfer->stride, &model.texels[size_t(y * model.width)], model.width * 4);
    ctx_->texture_unmap(ctx_, transfer);
  }
  // A nearest blit of the whole of one image onto the whole of another, in the given formats.
  void blit_whole(pipe_resource* src, pipe_format src_format, pipe_resource* dst, pipe_format dst_format) {
    pipe_blit_info info{};
    info.src = {ref(src), 0, box_3d(0, 0, 0, int(src->width0), src->height0, 1), src_format};
    info.dst = {ref(dst), 0, box_3d(0, 0, 0, int(dst->width0), dst->height0, 1), dst_format};
    info.mask = PIPE_MASK_RGBA;
    info.filter = PIPE_TEX_FILTER_NEAREST;
    ctx_->blit(ctx_, info);
  }
  // Writes 4 x 4 distinct texels into the image and flushes, so that the next batch has not used it yet.
  image_model small_pattern(pipe_resource* small) {
    image_model pattern(4, 4);
    for (size_t i = 0; i < pattern.texels.size(); i++) pattern.texels[i] = {uint8_t(i * 16), uint8_t(255 - i), 7, 255};
    write(small, pattern);
    ctx_->flush(ctx_, nullptr, 0);
    return pattern;
  }
  // A 4 x 4 image scaled up twice into an 8 x 8 one, through the blitter (a swizzle keeps it from vkCmdBlitImage).
  static pipe_blit_info doubling_blitter_blit(pipe_resource* small, pipe_resource* large) {
    pipe_blit_info info{};
    info.src = {ref(small), 0, box_3d(0, 0, 0, 4, 4, 1), PIPE_FORMAT_R8G8B8A8_UNORM};
    info.dst = {ref(large), 0, box_3d(0, 0, 0, 8, 8, 1), PIPE_FORMAT_R8G8B8A8_UNORM};
    info.mask = PIPE_MASK_RGBA;
    info.filter = PIPE_TEX_FILTER_NEAREST;
    info.swizzle_enable = true;
    for (uint8_t i = 0; i < 4; i++) info.swizzle[i] = format_swizzle(i);
    return info;
  }
  // The model scaled up twice, each texel a 2x2 block.
  static image_model doubled(const image_model& model) {
    image_model result(model.width * 2, model.height * 2);
    for (int y = 0; y < result.height; y++)
      for (int x = 0; x < result.width; x++) result.at(x, y) = model.texels[size_t(y / 2 * model.width + x / 2)];
    return result;
  }
  static int differences(const image_model& a, const image_model& b) {
    int wrong = 0;
    for (size_t i = 0; i < a.texels.size(); i++)
      for (int c = 0; c < 4; c++) wrong += std::abs(int(a.texels[i][c]) - int(b.texels[i][c])) > 1;
    return wrong;
  }

  zarn_screen* screen_ = nullptr;
  zarn_context* ctx_ = nullptr;
  std::vector<ref<pipe_resource>> resources_;  // what the test made, released before its context goes
  std::vector<ref<pipe_surface>> surfaces_;
};

color_union colour_of(rgba8 value) {
  return {.f = {value[0] / 255.0f, value[1] / 255.0f, value[2] / 255.0f, value[3] / 255.0f}};
}

// Random runs of full and scissored clears on two attachments, then a read, against the model. The pending clears
// become load operations, merged records and vkCmdClearAttachments; the image must not tell which.
TEST_P(zarn_render, random_clears_agree_with_the_model) {
  constexpr int side = 24;
  pipe_resource* targets[2] = {image(side, side), image(side, side)};
  bind({surface(targets[0]), surface(targets[1])});
  image_model models[2] = {image_model(side, side), image_model(side, side)};
  std::mt19937 random(46);
  for (int run = 0; run < 6; run++) {
    const int clears = 1 + int(random() % 5);
    for (int i = 0; i < clears; i++) {
      const rgba8 value{uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())};
      const uint32_t buffers =
          (PIPE_CLEAR_COLOR0 << (random() % 3 == 0 ? 1 : 0)) | (random() % 2 ? PIPE_CLEAR_COLOR0 << 1 : 0);
      pipe_scissor_state scissor{0, 0, side, side};
      const bool scissored = random() % 2;
      if (scissored) {
        scissor.minx = uint16_t(random() % side);
        scissor.miny = uint16_t(random() % side);
        scissor.maxx = uint16_t(scissor.minx + 1 + random() % (side - scissor.minx));
        scissor.maxy = uint16_t(scissor.miny + 1 + random() % (side - scissor.miny));
      }
      ctx_->clear(ctx_, buffers, scissored ? &scissor : nullptr, colour_of(value), 0.0, 0);
      for (int t = 0; t < 2; t++)
        if (buffers & (PIPE_CLEAR_COLOR0 << t)) models[t].fill(scissor, value);
    }
    for (int t = 0; t < 2; t++)
      EXPECT_EQ(differences(read(targets[t]), models[t]), 0) << "run " << run << " target " << t;
  }
}

// Two unscissored clears leave one record; a scissored one after them adds a second, recorded in the scope.
TEST_P(zarn_render, clears_merge_only_over_the_same_region) {
  pipe_resource* target = image(8, 8);
  bind({surface(target)});
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of({10, 20, 30, 40}), 0.0, 0);
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of({50, 60, 70, 80}), 0.0, 0);
  EXPECT_EQ(ctx_->targets.fb_clears[0].size(), 1u);
  const pipe_scissor_state corner{0, 0, 4, 4};
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, &corner, colour_of({1, 2, 3, 4}), 0.0, 0);
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, &corner, colour_of({5, 6, 7, 8}), 0.0, 0);
  ASSERT_EQ(ctx_->targets.fb_clears[0].size(), 2u);
  EXPECT_TRUE(zarn_fb_clear_is_full(ctx_, 0));
  EXPECT_TRUE(zarn_fb_clear_needs_explicit(ctx_, 0));
  image_model model(8, 8, {50, 60, 70, 80});
  model.fill(corner, {5, 6, 7, 8});
  EXPECT_EQ(differences(read(target), model), 0);
  EXPECT_EQ(ctx_->targets.clears_enabled, 0);
}

// A texture handle made resident on an attachment with a pending clear carries the clear out first: shaders, a
// dispatch among them, read the handle outside the render pass that would have cleared it.
TEST_P(zarn_render, a_resident_texture_handle_carries_out_its_attachments_pending_clear) {
  pipe_resource* target = image(8, 8);
  bind({surface(target)});
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of({10, 20, 30, 40}), 0.0, 0);
  ASSERT_NE(ctx_->targets.clears_enabled, 0);
  ASSERT_TRUE(ctx_->bindless[0]);
  ref<pipe_sampler_view> view = sampler_view(target);
  const uint64_t handle = ctx_->create_texture_handle(ctx_, view.get(), pipe_sampler_state{});
  ASSERT_NE(handle, 0u);
  ctx_->make_texture_handle_resident(ctx_, handle, true);
  EXPECT_EQ(ctx_->targets.clears_enabled, 0);
  ctx_->make_texture_handle_resident(ctx_, handle, false);
  ctx_->delete_texture_handle(ctx_, handle);
  EXPECT_EQ(differences(read(target), image_model(8, 8, {10, 20, 30, 40})), 0);
}

// Copies into and out of a cleared attachment: a write over a region that no pending clear touches keeps them, a
// write over the whole image drops them, and a read performs them first.
TEST_P(zarn_render, pending_clears_meet_copies_as_the_regions_say) {
  constexpr int side = 16;
  pipe_resource* target = image(side, side);
  pipe_resource* source = image(side, side);
  image_model pattern(side, side);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) pattern.at(x, y) = {uint8_t(x * 9), uint8_t(y * 11), uint8_t(x ^ y), 255};
  write(source, pattern);
  bind({surface(target)});

  // A scissored clear of the left half, then a copy into the right half: the clear stays.
  const pipe_scissor_state left{0, 0, side / 2, side};
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, &left, colour_of({200, 100, 50, 255}), 0.0, 0);
  ctx_->resource_copy_region(ctx_, target, 0, side / 2, 0, 0, source, 0, box_3d(side / 2, 0, 0, side / 2, side, 1));
  EXPECT_FALSE(ctx_->targets.fb_clears[0].empty());
  image_model expected(side, side);
  expected.fill(left, {200, 100, 50, 255});
  for (int y = 0; y < side; y++)
    for (int x = side / 2; x < side; x++) expected.at(x, y) = pattern.at(x, y);
  // The left half was never written before the clear: what matters is the model's left and right halves.
  const image_model got = read(target);
  EXPECT_EQ(differences(got, expected), 0);

  // A whole-image copy over a full clear drops it.
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of({1, 1, 1, 1}), 0.0, 0);
  ctx_->resource_copy_region(ctx_, target, 0, 0, 0, 0, source, 0, box_3d(0, 0, 0, side, side, 1));
  EXPECT_TRUE(ctx_->targets.fb_clears[0].empty());
  EXPECT_EQ(differences(read(target), pattern), 0);

  // A copy out of a cleared attachment sees the clear.
  pipe_resource* out = image(side, side);
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of({9, 8, 7, 6}), 0.0, 0);
  ctx_->resource_copy_region(ctx_, out, 0, 0, 0, 0, target, 0, box_3d(0, 0, 0, side, side, 1));
  EXPECT_EQ(differences(read(out), image_model(side, side, {9, 8, 7, 6})), 0);
}

// A discarded clear is forgotten without being done: the image keeps what it held before.
TEST_P(zarn_render, a_discarded_clear_leaves_the_image_as_it_was) {
  constexpr int side = 8;
  pipe_resource* target = image(side, side);
  image_model pattern(side, side);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) pattern.at(x, y) = {uint8_t(x * 30), uint8_t(y * 30), 7, 255};
  write(target, pattern);
  bind({surface(target)});
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of({200, 100, 50, 255}), 0.0, 0);
  ASSERT_FALSE(ctx_->targets.fb_clears[0].empty());
  zarn_fb_clears_discard(ctx_, zarn_resource_of(target));
  EXPECT_TRUE(ctx_->targets.fb_clears[0].empty());
  EXPECT_EQ(differences(read(target), pattern), 0);
}

// Rebinding a cleared image through its sRGB view keeps the clear: the bits stored are those the old format would
// have stored, read back unchanged.
TEST_P(zarn_render, a_pending_clear_follows_a_format_change_bit_for_bit) {
  pipe_resource* target = image(4, 4, PIPE_FORMAT_R8G8B8A8_UNORM);
  bind({surface(target)});
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of({128, 64, 32, 255}), 0.0, 0);
  bind({surface(target, PIPE_FORMAT_R8G8B8A8_SRGB)});
  EXPECT_FALSE(ctx_->targets.fb_clears[0].empty());  // same image: the clear waits on
  EXPECT_EQ(differences(read(target), image_model(4, 4, {128, 64, 32, 255})), 0);
}

// Image to image, buffer to image and image to buffer copies of sub-regions, against the model.
TEST_P(zarn_render, copies_move_regions_between_images_and_buffers) {
  constexpr int side = 16;
  pipe_resource* first = image(side, side);
  pipe_resource* second = image(side, side);
  image_model pattern(side, side);
  for (size_t i = 0; i < pattern.texels.size(); i++)
    pattern.texels[i] = {uint8_t(i), uint8_t(i * 3), uint8_t(i * 7), uint8_t(255 - i)};
  write(first, pattern);
  write(second, image_model(side, side, {0, 0, 0, 0}));

  ctx_->resource_copy_region(ctx_, second, 0, 3, 5, 0, first, 0, box_3d(2, 1, 0, 7, 6, 1));
  image_model expected(side, side, {0, 0, 0, 0});
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 7; x++) expected.at(3 + x, 5 + y) = pattern.at(2 + x, 1 + y);
  EXPECT_EQ(differences(read(second), expected), 0);

  // Out to a buffer, tightly packed, and back into another place.
  pipe_resource* staging = buffer(side * side * 4);
  ctx_->resource_copy_region(ctx_, staging, 0, 0, 0, 0, first, 0, box_3d(4, 4, 0, 8, 8, 1));
  ctx_->resource_copy_region(ctx_, second, 0, 0, 0, 0, staging, 0, box_3d(0, 0, 0, 8, 8, 1));
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) expected.at(x, y) = pattern.at(4 + x, 4 + y);
  EXPECT_EQ(differences(read(second), expected), 0);
}

// A depth and stencil image goes to a buffer as a depth plane followed by a stencil plane, one copy each, and comes
// back from one the same way; a buffer too small for both planes is left alone.
TEST_P(zarn_render, depth_and_stencil_copy_through_a_buffer_in_planes_of_their_own) {
  constexpr int width = 8, height = 4;
  constexpr size_t texels = width * height;
  constexpr size_t depth_plane = texels * sizeof(float);
  constexpr float depth = 0.25f;
  constexpr uint8_t stencil = 0x5a;
  pipe_resource* zs = image(width, height, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, 1, PIPE_BIND_DEPTH_STENCIL);
  pipe_resource* second = image(width, height, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, 1, PIPE_BIND_DEPTH_STENCIL);
  ASSERT_NE(zs, nullptr);
  ASSERT_NE(second, nullptr);
  ctx_->clear_depth_stencil(ctx_, surface(zs), PIPE_CLEAR_DEPTHSTENCIL, depth, stencil, 0, 0, width, height, false);
  constexpr uint32_t offset = 16;  // the planes start where the copy says
  const pipe_box whole = box_3d(0, 0, 0, width, height, 1);
  const auto read_planes = [&](pipe_resource* buffer, uint32_t size) {
    ctx_->flush(ctx_, nullptr, 0);
    std::vector<uint8_t> bytes(size);
    pipe_transfer* transfer = nullptr;
    const void* mapped = ctx_->buffer_map(ctx_, buffer, 0, PIPE_MAP_READ, box_1d(0, int(size)), &transfer);
    EXPECT_NE(mapped, nullptr);
    if (!mapped) return bytes;
    std::memcpy(bytes.data(), mapped, size);
    ctx_->buffer_unmap(ctx_, transfer);
    return bytes;
  };
  const uint32_t size = uint32_t(offset + depth_plane + texels);
  std::vector<uint8_t> expected(size, 0xee);
  for (size_t i = 0; i < texels; i++) std::memcpy(&expected[offset + i * sizeof(float)], &depth, sizeof(float));
  std::fill_n(expected.begin() + offset + depth_plane, texels, stencil);

  pipe_resource* out = buffer(size);
  const std::vector<uint8_t> filler(size, 0xee);
  ctx_->buffer_subdata(ctx_, out, PIPE_MAP_WRITE, 0, size, filler.data());
  ctx_->resource_copy_region(ctx_, out, 0, offset, 0, 0, zs, 0, whole);
  EXPECT_EQ(read_planes(out, size), expected);

  // Back into another image, and out again.
  ctx_->resource_copy_region(ctx_, second, 0, 0, 0, 0, out, 0, box_3d(int(offset), 0, 0, width, height, 1));
  pipe_resource* again = buffer(size);
  ctx_->buffer_subdata(ctx_, again, PIPE_MAP_WRITE, 0, size, filler.data());
  ctx_->resource_copy_region(ctx_, again, 0, offset, 0, 0, second, 0, whole);
  EXPECT_EQ(read_planes(again, size), expected);

  // Packed texels would fit, the two planes from this offset do not.
  pipe_resource* small = buffer(size - 1);
  ctx_->buffer_subdata(ctx_, small, PIPE_MAP_WRITE, 0, size - 1, filler.data());
  ctx_->resource_copy_region(ctx_, small, 0, offset, 0, 0, zs, 0, whole);
  EXPECT_EQ(read_planes(small, size - 1), std::vector<uint8_t>(filler.begin(), filler.end() - 1));
}

// A doubled nearest blit is vkCmdBlitImage; each texel becomes a 2x2 block.
TEST_P(zarn_render, a_scaled_blit_repeats_each_texel) {
  pipe_resource* small = image(4, 4);
  pipe_resource* large = image(8, 8);
  image_model pattern(4, 4);
  for (size_t i = 0; i < pattern.texels.size(); i++) pattern.texels[i] = {uint8_t(i * 16), uint8_t(255 - i), 7, 255};
  write(small, pattern);
  blit_whole(small, PIPE_FORMAT_R8G8B8A8_UNORM, large, PIPE_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(differences(read(large), doubled(pattern)), 0);
}

// Sampler views and blits in a format that the image's storage cannot show give the image format-mutable storage
// first, with its contents: an UNORM image whose format list names only its sRGB counterpart, read as UINT, and a
// float image read as integers; then a scaled blit that reads an RGBA image as BGRA.
TEST_P(zarn_render, views_and_blits_in_other_formats_make_the_storage_mutable) {
  image_model pattern(4, 4);
  for (size_t i = 0; i < pattern.texels.size(); i++) pattern.texels[i] = {uint8_t(i * 16), uint8_t(255 - i), 7, 200};
  const std::pair<pipe_format, pipe_format> views[] = {{PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_R8G8B8A8_UINT},
                                                       {PIPE_FORMAT_R32_FLOAT, PIPE_FORMAT_R32_UINT}};
  for (const auto& [format, view_format] : views) {
    SCOPED_TRACE(view_format);
    pipe_resource* texture = image(4, 4, format, 1, PIPE_BIND_SAMPLER_VIEW);
    write(texture, pattern);
    ASSERT_FALSE(texture->bind & ZARN_BIND_MUTABLE);
    const ref<pipe_sampler_view> view = sampler_view(texture, 0, view_format);
    ASSERT_NE(view, nullptr);
    const zarn_surface* made = zarn_sampler_view_of(view.get())->image_view.get();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->image_view, VK_NULL_HANDLE);
    EXPECT_TRUE(texture->bind & ZARN_BIND_MUTABLE);
    EXPECT_EQ(made->ivci.image, zarn_resource_of(texture)->obj->image);
    EXPECT_EQ(differences(read(texture), pattern), 0);
  }

  pipe_resource* small = image(4, 4);
  pipe_resource* large = image(8, 8);
  write(small, pattern);
  blit_whole(small, PIPE_FORMAT_B8G8R8A8_UNORM, large, PIPE_FORMAT_R8G8B8A8_UNORM);
  EXPECT_TRUE(small->bind & ZARN_BIND_MUTABLE);
  EXPECT_FALSE(large->bind & ZARN_BIND_MUTABLE);
  image_model expected = doubled(pattern);
  for (rgba8& texel : expected.texels) std::swap(texel[0], texel[2]);
  EXPECT_EQ(differences(read(large), expected), 0);
}

// With the blit rectangle workaround a scissored nearest blit draws a rectangle grown left and up, its coordinates
// extrapolated to match: the scissor leaves the pixels of the plain blit.
TEST_P(zarn_render, a_grown_blit_rectangle_leaves_the_pixels_of_the_plain_one) {
  destroy_test_context(ctx_);
  screen_->driver_workarounds.blit_rect_quirk = true;
  ctx_ = create_test_context(screen_);
  ASSERT_NE(ctx_, nullptr);
  ASSERT_EQ(ctx_->blitter->adjust_rectangle, &zarn_blit_draw_rectangle);
  pipe_resource* small = image(4, 4);
  pipe_resource* large = image(8, 8);
  image_model pattern(4, 4);
  for (size_t i = 0; i < pattern.texels.size(); i++) pattern.texels[i] = {uint8_t(i * 16), uint8_t(255 - i), 7, 255};
  write(small, pattern);
  const image_model background(8, 8, {1, 2, 3, 4});
  write(large, background);
  pipe_blit_info info{};
  // Texels 1-3 of each axis, doubled onto pixels 1-6, of which the scissor keeps 2-6 by 1-5.
  info.src = {ref(small), 0, box_3d(1, 1, 0, 3, 3, 1), PIPE_FORMAT_R8G8B8A8_UNORM};
  info.dst = {ref(large), 0, box_3d(1, 1, 0, 6, 6, 1), PIPE_FORMAT_R8G8B8A8_UNORM};
  info.mask = PIPE_MASK_RGBA;
  info.filter = PIPE_TEX_FILTER_NEAREST;
  info.scissor_enable = true;
  info.scissor = {2, 1, 7, 6};
  ctx_->blit(ctx_, info);
  image_model expected = background;
  for (int y = info.scissor.miny; y < info.scissor.maxy; y++)
    for (int x = info.scissor.minx; x < info.scissor.maxx; x++)
      expected.at(x, y) = pattern.at(1 + (x - 1) / 2, 1 + (y - 1) / 2);
  EXPECT_EQ(differences(read(large), expected), 0);
}

// A scissored blit between integer images goes through the blitter, whose shader then writes integer colours (the
// validation layer reports a float output into an integer attachment). The bits arrive unchanged.
TEST_P(zarn_render, a_scissored_integer_blit_keeps_the_bits) {
  image_model pattern(4, 4);
  for (size_t i = 0; i < pattern.texels.size(); i++) pattern.texels[i] = {uint8_t(i * 16), uint8_t(255 - i), 7, 200};
  const image_model background(4, 4, {1, 2, 3, 4});
  for (const pipe_format format : {PIPE_FORMAT_R8G8B8A8_UINT, PIPE_FORMAT_R8G8B8A8_SINT}) {
    SCOPED_TRACE(format);
    pipe_resource* src = image(4, 4, format);
    pipe_resource* dst = image(4, 4, format);
    write(src, pattern);
    write(dst, background);
    pipe_blit_info info{};
    info.src = {ref(src), 0, box_3d(0, 0, 0, 4, 4, 1), format};
    info.dst = {ref(dst), 0, box_3d(0, 0, 0, 4, 4, 1), format};
    info.mask = PIPE_MASK_RGBA;
    info.filter = PIPE_TEX_FILTER_NEAREST;
    info.scissor_enable = true;
    info.scissor = {1, 0, 3, 4};
    ctx_->blit(ctx_, info);
    image_model expected = background;
    for (int y = 0; y < 4; y++)
      for (int x = 1; x < 3; x++) expected.at(x, y) = pattern.at(x, y);
    EXPECT_EQ(differences(read(dst), expected), 0);
  }
}

// A blit that writes part of a cleared attachment: the clear shows where the blit does not write, outside its
// scissor or in the channels that it keeps, whichever path the blit takes; the resolve of a multisampled source too.
TEST_P(zarn_render, a_partial_blit_keeps_the_destinations_pending_clear) {
  constexpr rgba8 before{255, 0, 0, 255}, cleared{30, 40, 50, 255}, blitted{200, 10, 20, 255};
  constexpr pipe_scissor_state corner{0, 0, 4, 4};
  const struct {
    const char* name;
    unsigned samples;
    bool scissored;
    uint32_t mask;
    rgba8 outside;  // where the blit writes nothing, or what it writes with the mask
  } cases[] = {
      {"scissored blit", 1, true, PIPE_MASK_RGBA, cleared},
      {"scissored resolve", 4, true, PIPE_MASK_RGBA, cleared},
      {"blit of red alone", 1, false, PIPE_MASK_R, {blitted[0], cleared[1], cleared[2], cleared[3]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pipe_resource* src =
        image(8, 8, PIPE_FORMAT_R8G8B8A8_UNORM, c.samples,
              c.samples > 1 ? PIPE_BIND_RENDER_TARGET : PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW);
    bind({surface(src)});
    ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of(blitted), 0.0, 0);
    pipe_resource* dst = image(8, 8);
    write(dst, image_model(8, 8, before));
    bind({surface(dst)});
    ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of(cleared), 0.0, 0);
    ASSERT_FALSE(ctx_->targets.fb_clears[0].empty());
    pipe_blit_info info{};
    info.src = {ref(src), 0, box_3d(0, 0, 0, 8, 8, 1), PIPE_FORMAT_R8G8B8A8_UNORM};
    info.dst = {ref(dst), 0, box_3d(0, 0, 0, 8, 8, 1), PIPE_FORMAT_R8G8B8A8_UNORM};
    info.mask = c.mask;
    info.filter = PIPE_TEX_FILTER_NEAREST;
    info.scissor_enable = c.scissored;
    info.scissor = corner;
    ctx_->blit(ctx_, info);
    image_model expected(8, 8, c.outside);
    if (c.scissored) expected.fill(corner, blitted);
    EXPECT_EQ(differences(read(dst), expected), 0);
  }
}

// The same for depth and stencil: a scaled blit of both under a scissor leaves the pending clear outside it.
TEST_P(zarn_render, a_scissored_depth_stencil_blit_keeps_the_pending_clear_outside) {
  constexpr pipe_format format = PIPE_FORMAT_Z32_FLOAT_S8X24_UINT;
  constexpr int side = 8;
  pipe_resource* dst = image(side, side, format, 1, PIPE_BIND_DEPTH_STENCIL | PIPE_BIND_SAMPLER_VIEW);
  pipe_resource* src = image(side / 2, side / 2, format, 1, PIPE_BIND_DEPTH_STENCIL | PIPE_BIND_SAMPLER_VIEW);
  ASSERT_NE(dst, nullptr);
  ASSERT_NE(src, nullptr);
  ctx_->clear_depth_stencil(ctx_, surface(dst), PIPE_CLEAR_DEPTHSTENCIL, 0.75, 0x11, 0, 0, side, side, false);
  ctx_->clear_depth_stencil(ctx_, surface(src), PIPE_CLEAR_DEPTHSTENCIL, 0.25, 0x5a, 0, 0, side / 2, side / 2, false);
  bind({}, surface(dst));
  ctx_->clear(ctx_, PIPE_CLEAR_DEPTHSTENCIL, nullptr, {}, 1.0, 0x03);
  ASSERT_FALSE(ctx_->targets.fb_clears[zarn_depth_stencil_slot].empty());
  pipe_blit_info info{};
  info.src = {ref(src), 0, box_3d(0, 0, 0, side / 2, side / 2, 1), format};
  info.dst = {ref(dst), 0, box_3d(0, 0, 0, side, side, 1), format};
  info.mask = PIPE_MASK_ZS;
  info.filter = PIPE_TEX_FILTER_NEAREST;
  info.scissor_enable = true;
  info.scissor = {0, 0, 4, 4};
  ctx_->blit(ctx_, info);

  // Out to a buffer as a plane of depth and a plane of stencil.
  constexpr size_t texels = side * side;
  pipe_resource* planes = buffer(uint32_t(texels * (sizeof(float) + 1)));
  ctx_->resource_copy_region(ctx_, planes, 0, 0, 0, 0, dst, 0, box_3d(0, 0, 0, side, side, 1));
  ctx_->flush(ctx_, nullptr, 0);
  pipe_transfer* transfer = nullptr;
  const auto* bytes = static_cast<const uint8_t*>(
      ctx_->buffer_map(ctx_, planes, 0, PIPE_MAP_READ, box_1d(0, int(texels * (sizeof(float) + 1))), &transfer));
  ASSERT_NE(bytes, nullptr);
  int wrong = 0;
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const bool inside = x < 4 && y < 4;
      float depth;
      std::memcpy(&depth, bytes + (y * side + x) * sizeof(float), sizeof depth);
      const uint8_t stencil = bytes[texels * sizeof(float) + size_t(y * side + x)];
      wrong += depth != (inside ? 0.25f : 1.0f) || stencil != (inside ? 0x5a : 0x03);
    }
  ctx_->buffer_unmap(ctx_, transfer);
  EXPECT_EQ(wrong, 0);
}

// A render condition that fails skips the blitter's draws, on a device whose GPU cannot decide it as well as on one
// that can; one that passes lets them through.
TEST_P(zarn_render, a_failing_render_condition_skips_the_blitters_draws) {
  query_object* query = ctx_->create_query(ctx_, PIPE_QUERY_OCCLUSION_PREDICATE, 0);
  ASSERT_NE(query, nullptr);
  ctx_->begin_query(ctx_, query);
  ctx_->end_query(ctx_, query);  // nothing drawn: the predicate is false
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted ? "passes" : "fails");
    pipe_resource* small = image(4, 4);
    pipe_resource* large = image(8, 8);
    const image_model pattern = small_pattern(small);
    const image_model background(8, 8, {1, 2, 3, 4});
    write(large, background);
    pipe_blit_info info = doubling_blitter_blit(small, large);
    info.render_condition_enable = true;
    ctx_->render_condition(ctx_, query, inverted, PIPE_RENDER_COND_WAIT);
    ctx_->blit(ctx_, info);
    ctx_->render_condition(ctx_, nullptr, false, PIPE_RENDER_COND_WAIT);
    EXPECT_EQ(differences(read(large), inverted ? doubled(pattern) : background), 0);
  }
  ctx_->destroy_query(ctx_, query);
}

// A pass that the threaded context says ends with a resolve (it drops the resolving blit) resolves colour attachment 0
// into the framebuffer's resolve resource itself: as its resolve attachment, or after a render pass.
TEST_P(zarn_render, a_pass_announced_to_resolve_fills_the_resolve_resource) {
  pipe_resource* msaa = image(8, 8, PIPE_FORMAT_R8G8B8A8_UNORM, 4, PIPE_BIND_RENDER_TARGET);
  pipe_resource* single = image(8, 8);
  write(single, image_model(8, 8, {1, 2, 3, 4}));
  pipe_framebuffer_state fb{};
  fb.width = 8;
  fb.height = 8;
  fb.layers = 1;
  fb.nr_cbufs = 1;
  fb.cbufs[0].reset(surface(msaa));
  fb.resolve.reset(single);
  ctx_->set_framebuffer_state(ctx_, fb);
  ctx_->track_renderpasses = true;
  ctx_->targets.own_pass_usage->has_resolve = true;
  const rgba8 colour{200, 100, 50, 255};
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of(colour), 0.0, 0);
  ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
  zarn_end_rendering(ctx_);
  ctx_->targets.own_pass_usage->has_resolve = false;
  ctx_->track_renderpasses = false;
  EXPECT_EQ(differences(read(single), image_model(8, 8, colour)), 0);
}

// A blitter blit between images that the batch has not used in order is recorded on the reordered command buffer,
// which runs first; once the destination is drawn to in order, a blit into it stays in order. Both give the right
// pixels with synchronisation validation silent, and the context is back on its main command buffer afterwards.
TEST_P(zarn_render, blits_of_images_unused_in_order_are_reordered) {
  if (!GetParam()) GTEST_SKIP() << "blits are reordered only under dynamic rendering";
  pipe_resource* small = image(4, 4);
  pipe_resource* large = image(8, 8);
  const image_model pattern = small_pattern(small);
  const auto on_main_command_buffer = [&] {
    return !(ctx_->context_flags & ZARN_CONTEXT_UNORDERED_BLIT) && ctx_->bs->main_cmdbuf != ctx_->bs->reordered_cmdbuf;
  };
  const pipe_blit_info info = doubling_blitter_blit(small, large);
  ctx_->blit(ctx_, info);
  EXPECT_EQ(ctx_->bs->has_reordered_work, !ctx_->no_reorder);
  EXPECT_TRUE(on_main_command_buffer());
  EXPECT_EQ(differences(read(large), doubled(pattern)), 0);

  bind({surface(large)});
  ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
  zarn_end_rendering(ctx_);
  ctx_->blit(ctx_, info);
  EXPECT_TRUE(on_main_command_buffer());
  ctx_->set_framebuffer_state(ctx_, {});
  EXPECT_EQ(differences(read(large), doubled(pattern)), 0);
}

// A reordered blit leaves the scope open on the main command buffer as it was: the next clear goes into that scope,
// no other is begun, and the framebuffer, the blit's destination and the clears that waited all have their pixels.
TEST_P(zarn_render, a_reordered_blit_keeps_the_open_scope_open) {
  if (!GetParam()) GTEST_SKIP() << "blits are reordered only under dynamic rendering";
  if (ctx_->no_reorder) GTEST_SKIP() << "reordering is off";
  pipe_resource* small = image(4, 4);
  pipe_resource* large = image(8, 8);
  pipe_resource* target = image(8, 8);
  const image_model pattern = small_pattern(small);

  bind({surface(target)});
  const rgba8 first{10, 20, 30, 255}, second{200, 150, 100, 255};
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of(first), 0.0, 0);
  ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
  ASSERT_TRUE(ctx_->targets.in_rp);
  const VkRenderingInfo scope = ctx_->targets.dynamic_render;

  const pipe_blit_info info = doubling_blitter_blit(small, large);
  ctx_->blit(ctx_, info);
  EXPECT_TRUE(ctx_->bs->has_reordered_work);
  EXPECT_FALSE(ctx_->context_flags & ZARN_CONTEXT_UNORDERED_BLIT);
  EXPECT_NE(ctx_->bs->main_cmdbuf, ctx_->bs->reordered_cmdbuf);
  EXPECT_TRUE(ctx_->targets.in_rp);
  EXPECT_EQ(ctx_->targets.dynamic_render.renderArea.extent.width, scope.renderArea.extent.width);
  EXPECT_EQ(ctx_->targets.dynamic_render.colorAttachmentCount, 1u);
  EXPECT_EQ(ctx_->targets.dynamic_attachments[0].imageView, scope.pColorAttachments[0].imageView);

  // A clear of a corner goes into the open scope.
  const uint32_t passes = ctx_->queries->render_passes;
  const pipe_scissor_state corner{0, 0, 4, 4};
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, &corner, colour_of(second), 0.0, 0);
  ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
  EXPECT_EQ(ctx_->queries->render_passes, passes);
  zarn_end_rendering(ctx_);
  ctx_->set_framebuffer_state(ctx_, {});

  image_model expected(8, 8, first);
  expected.fill(corner, second);
  EXPECT_EQ(differences(read(target), expected), 0);
  EXPECT_EQ(differences(read(large), doubled(pattern)), 0);
}

// A cleared four-sample image resolves to the clear colour.
TEST_P(zarn_render, a_multisampled_clear_resolves_to_its_colour) {
  pipe_resource* msaa = image(8, 8, PIPE_FORMAT_R8G8B8A8_UNORM, 4, PIPE_BIND_RENDER_TARGET);
  ASSERT_NE(msaa, nullptr);
  pipe_resource* single = image(8, 8);
  bind({surface(msaa)});
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of({40, 80, 120, 160}), 0.0, 0);
  pipe_blit_info info{};
  info.src = {ref(msaa), 0, box_3d(0, 0, 0, 8, 8, 1), PIPE_FORMAT_R8G8B8A8_UNORM};
  info.dst = {ref(single), 0, box_3d(0, 0, 0, 8, 8, 1), PIPE_FORMAT_R8G8B8A8_UNORM};
  info.mask = PIPE_MASK_RGBA;
  ctx_->blit(ctx_, info);
  EXPECT_EQ(differences(read(single), image_model(8, 8, {40, 80, 120, 160})), 0);
}

// clear_buffer fills on the GPU for aligned 4-byte patterns and by a mapping otherwise, ending with a partial pattern.
TEST_P(zarn_render, buffer_clears_repeat_their_pattern) {
  struct fill_case {
    uint32_t offset, size;
    std::vector<uint8_t> pattern;
  };
  for (const fill_case& c : {fill_case{8, 32, {1, 2, 3, 4}}, fill_case{2, 40, {9, 8}},
                             fill_case{0, 40, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}}) {
    pipe_resource* target = buffer(64);
    const std::vector<uint8_t> zeros(64);
    ctx_->buffer_subdata(ctx_, target, PIPE_MAP_WRITE, 0, 64, zeros.data());
    ctx_->clear_buffer(ctx_, target, c.offset, c.size, c.pattern.data(), unsigned(c.pattern.size()));
    std::vector<uint8_t> expected(64);
    for (uint32_t i = 0; i < c.size; i++) expected[c.offset + i] = c.pattern[i % c.pattern.size()];
    ctx_->flush(ctx_, nullptr, 0);
    pipe_transfer* transfer = nullptr;
    const auto* bytes =
        static_cast<const uint8_t*>(ctx_->buffer_map(ctx_, target, 0, PIPE_MAP_READ, box_1d(0, 64), &transfer));
    ASSERT_NE(bytes, nullptr);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes)) << c.offset << " " << c.size;
    ctx_->buffer_unmap(ctx_, transfer);
  }
}

// clear_texture and clear_render_target clear boxes of images that need not be bound.
TEST_P(zarn_render, texture_and_target_clears_cover_their_boxes) {
  pipe_resource* target = image(8, 8);
  write(target, image_model(8, 8, {0, 0, 0, 0}));
  const uint8_t texel[4] = {11, 22, 33, 44};
  ctx_->clear_texture(ctx_, target, 0, box_3d(1, 2, 0, 3, 4, 1), texel);
  image_model expected(8, 8, {0, 0, 0, 0});
  expected.fill({1, 2, 4, 6}, {11, 22, 33, 44});
  EXPECT_EQ(differences(read(target), expected), 0);

  ctx_->clear_render_target(ctx_, surface(target), colour_of({5, 5, 5, 5}), 6, 6, 2, 2, false);
  expected.fill({6, 6, 8, 8}, {5, 5, 5, 5});
  EXPECT_EQ(differences(read(target), expected), 0);
}

// Depth and stencil clears merge only over the same region: a full depth clear after a scissored stencil one must not
// clear stencil everywhere. A clear under a render condition keeps its own record, never a load operation.
TEST_P(zarn_render, depth_stencil_and_conditional_clears_keep_their_own_records) {
  pipe_resource* colour = image(8, 8);
  pipe_resource* zs = image(8, 8, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, 1, PIPE_BIND_DEPTH_STENCIL);
  ASSERT_NE(zs, nullptr);
  bind({surface(colour)}, surface(zs));
  const pipe_scissor_state corner{0, 0, 4, 4};
  ctx_->clear(ctx_, PIPE_CLEAR_STENCIL, &corner, {}, 0.0, 5);
  ctx_->clear(ctx_, PIPE_CLEAR_DEPTH, nullptr, {}, 0.25, 0);
  const std::vector<zarn_clear_record>& records = ctx_->targets.fb_clears[zarn_depth_stencil_slot];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].has_scissor);
  EXPECT_EQ(records[0].aspects, ZARN_CLEAR_ASPECT_STENCIL);
  EXPECT_FALSE(records[1].has_scissor);
  EXPECT_EQ(records[1].aspects, ZARN_CLEAR_ASPECT_DEPTH);
  // Now a full clear of both aspects covers everything before it.
  ctx_->clear(ctx_, PIPE_CLEAR_DEPTHSTENCIL, nullptr, {}, 1.0, 0);
  EXPECT_EQ(records.size(), 1u);
  EXPECT_TRUE(zarn_fb_clear_is_full(ctx_, zarn_depth_stencil_slot));

  query_object* query = ctx_->create_query(ctx_, PIPE_QUERY_OCCLUSION_PREDICATE, 0);
  ASSERT_NE(query, nullptr);
  ctx_->begin_query(ctx_, query);
  ctx_->end_query(ctx_, query);
  ctx_->render_condition(ctx_, query, true, PIPE_RENDER_COND_WAIT);  // passes: nothing was drawn
  EXPECT_TRUE(ctx_->targets.clears_enabled == 0);                    // what was pending was done before the condition
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of({7, 7, 7, 7}), 0.0, 0);
  ASSERT_EQ(ctx_->targets.fb_clears[0].size(), 1u);
  EXPECT_TRUE(ctx_->targets.fb_clears[0][0].conditional);
  EXPECT_FALSE(zarn_fb_clear_is_full(ctx_, 0));  // recorded explicitly, under the condition
  ctx_->render_condition(ctx_, nullptr, false, PIPE_RENDER_COND_WAIT);
  EXPECT_EQ(differences(read(colour), image_model(8, 8, {7, 7, 7, 7})), 0);
  ctx_->destroy_query(ctx_, query);
}

// A blit that a render condition may skip is never done as an unconditional copy, whatever the aspects copied.
int copies = 0;
void count_copy(pipe_context*, pipe_resource*, unsigned, unsigned, unsigned, unsigned, pipe_resource*, unsigned,
                const pipe_box&) {
  copies++;
}

TEST_P(zarn_render, a_conditional_blit_is_not_made_an_unconditional_copy) {
  const struct {
    pipe_format format;
    uint32_t bind, mask;
  } cases[] = {
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW, PIPE_MASK_RGBA},
      {PIPE_FORMAT_S8_UINT, PIPE_BIND_DEPTH_STENCIL | PIPE_BIND_SAMPLER_VIEW, PIPE_MASK_S},
  };
  query_object* query = ctx_->create_query(ctx_, PIPE_QUERY_OCCLUSION_PREDICATE, 0);
  ASSERT_NE(query, nullptr);
  ctx_->begin_query(ctx_, query);
  ctx_->end_query(ctx_, query);
  const auto copy_region = ctx_->resource_copy_region;
  ctx_->resource_copy_region = count_copy;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    if (!screen_->is_format_supported(screen_, c.format, PIPE_TEXTURE_2D, 0, 0, c.bind)) continue;
    pipe_resource* src = image(4, 4, c.format, 1, c.bind);
    pipe_resource* dst = image(4, 4, c.format, 1, c.bind);
    pipe_blit_info info{};
    info.src = {ref(src), 0, box_3d(0, 0, 0, 4, 4, 1), c.format};
    info.dst = {ref(dst), 0, box_3d(0, 0, 0, 4, 4, 1), c.format};
    info.mask = c.mask;
    info.filter = PIPE_TEX_FILTER_NEAREST;
    info.render_condition_enable = true;
    ctx_->render_condition(ctx_, query, false, PIPE_RENDER_COND_WAIT);  // fails: nothing was drawn
    copies = 0;
    ctx_->blit(ctx_, info);
    EXPECT_EQ(copies, 0);
    ctx_->render_condition(ctx_, nullptr, false, PIPE_RENDER_COND_WAIT);
  }
  ctx_->resource_copy_region = copy_region;
  ctx_->destroy_query(ctx_, query);
}

// The blitter's draws, counted: this context records none of them, so what is checked is the state around them.
int blitter_draws = 0;
void count_draw(pipe_context*, const pipe_draw_info&, unsigned, const pipe_draw_indirect_info*,
                std::span<const pipe_draw_start_count_bias>) {
  blitter_draws++;
}
std::vector<pipe_resource*> invalidated;
void record_invalidation(pipe_context*, pipe_resource* resource) { invalidated.push_back(resource); }

pipe_blit_info scissored_blit(pipe_resource* src, pipe_resource* dst, pipe_format format, uint32_t mask) {
  pipe_blit_info info{};
  info.src = {ref(src), 0, box_3d(0, 0, 0, int(src->width0), src->height0, 1), format};
  info.dst = {ref(dst), 0, box_3d(0, 0, 0, int(dst->width0), dst->height0, 1), format};
  info.mask = mask;
  info.filter = PIPE_TEX_FILTER_NEAREST;
  info.scissor_enable = true;  // which only the blitter can honour
  info.scissor = {0, 0, 4, 4};
  return info;
}

// Whatever the blitter binds for its draws, the context's own state objects, shaders' slots, vertex buffers,
// fragment views, stencil reference and framebuffer are bound again after it: a depth/stencil blit on a device that
// cannot write stencil from a shader draws its depth once, clears the stencil and sets it bit by bit.
TEST_P(zarn_render, blits_through_the_blitter_bind_back_the_context_state) {
  pipe_resource* colour = image(8, 8);
  pipe_resource* texture = image(8, 8);
  pipe_resource* vertices = buffer(64);
  bind({surface(colour)});
  const blend_handle blend = ctx_->create_blend_state(ctx_, {});
  const depth_stencil_alpha_handle dsa = ctx_->create_depth_stencil_alpha_state(ctx_, {});
  pipe_rasterizer_state rasterizer{};
  rasterizer.half_pixel_center = true;
  const rasterizer_handle rast = ctx_->create_rasterizer_state(ctx_, rasterizer);
  ctx_->bind_blend_state(ctx_, blend);
  ctx_->bind_depth_stencil_alpha_state(ctx_, dsa);
  ctx_->bind_rasterizer_state(ctx_, rast);
  ctx_->set_stencil_ref(ctx_, {{3, 4}});
  pipe_vertex_buffer vb{};
  vb.buffer.resource.reset(vertices);
  ctx_->set_vertex_buffers(ctx_, {&vb, 1});
  const ref<pipe_sampler_view> view = sampler_view(texture);
  ASSERT_NE(view, nullptr);
  pipe_sampler_view* const bound_views[] = {view.get()};
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, bound_views, 0);
  ctx_->pipe_context::draw_vbo = count_draw;

  const auto expect_bound = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(blend_handle::of(ctx_->fixed.blend), blend);
    EXPECT_EQ(depth_stencil_alpha_handle::of(ctx_->fixed.depth_stencil_alpha), dsa);
    EXPECT_EQ(rasterizer_handle::of(ctx_->fixed.rasterizer), rast);
    EXPECT_EQ(ctx_->shaders.gfx_stages[ZARN_STAGE_FRAGMENT], nullptr);
    EXPECT_EQ(ctx_->shaders.gfx_stages[ZARN_STAGE_VERTEX], nullptr);
    EXPECT_EQ(ctx_->vertex_input.elements, nullptr);
    EXPECT_EQ(ctx_->fixed.stencil_ref[0], 3);
    EXPECT_EQ(ctx_->fixed.stencil_ref[1], 4);
    EXPECT_EQ(ctx_->vertex_input.buffers[0].buffer.resource, vertices);
    EXPECT_EQ(ctx_->di->sampler_views[ZARN_STAGE_FRAGMENT][0], view);
    EXPECT_EQ(ctx_->targets.fb_state->nr_cbufs, 1);
    EXPECT_EQ(ctx_->targets.fb_state->cbufs[0]->texture, colour);
    EXPECT_EQ(ctx_->targets.fb_state->zsbuf, nullptr);
  };

  pipe_resource* small = image(8, 8);
  blitter_draws = 0;
  ctx_->blit(ctx_, scissored_blit(texture, small, PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_MASK_RGBA));
  EXPECT_EQ(blitter_draws, 1);
  expect_bound("a colour blit");

  pipe_resource* zs_src =
      image(8, 8, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, 1, PIPE_BIND_DEPTH_STENCIL | PIPE_BIND_SAMPLER_VIEW);
  pipe_resource* zs_dst =
      image(8, 8, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, 1, PIPE_BIND_DEPTH_STENCIL | PIPE_BIND_SAMPLER_VIEW);
  ASSERT_TRUE(zs_src && zs_dst);
  screen_->caps.shader_stencil_export = false;
  struct zs_case {
    uint32_t mask;
    int draws;  // depth; then the stencil clear and one for each of its 8 bits
  };
  for (const zs_case& c : {zs_case{PIPE_MASK_ZS, 1 + 1 + 8}, zs_case{PIPE_MASK_S, 1 + 8}, zs_case{PIPE_MASK_Z, 1}}) {
    blitter_draws = 0;
    ctx_->blit(ctx_, scissored_blit(zs_src, zs_dst, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, c.mask));
    EXPECT_EQ(blitter_draws, c.draws) << c.mask;
    expect_bound("a depth/stencil blit");
  }

  ctx_->pipe_context::draw_vbo = nullptr;
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {}, 1);
  ctx_->set_vertex_buffers(ctx_, {});
  ctx_->bind_blend_state(ctx_, nullptr);
  ctx_->bind_depth_stencil_alpha_state(ctx_, nullptr);
  ctx_->bind_rasterizer_state(ctx_, nullptr);
  ctx_->delete_blend_state(ctx_, blend);
  ctx_->delete_depth_stencil_alpha_state(ctx_, dsa);
  ctx_->delete_rasterizer_state(ctx_, rast);
}

// A blitter blit invalidates its destination first only when it writes all of it: every layer, every sample.
TEST_P(zarn_render, only_a_blit_of_the_whole_destination_invalidates_it) {
  pipe_resource* src = image(8, 8);
  ctx_->invalidate_resource = record_invalidation;
  ctx_->pipe_context::draw_vbo = count_draw;
  struct invalidation_case {
    unsigned layers;
    int dst_sample;
    bool invalidates;
  };
  for (const invalidation_case& c :
       {invalidation_case{1, 0, true}, invalidation_case{2, 0, false}, invalidation_case{1, 1, false}}) {
    pipe_resource templ = *src;
    templ.target = c.layers > 1 ? PIPE_TEXTURE_2D_ARRAY : PIPE_TEXTURE_2D;
    templ.array_size = uint16_t(c.layers);
    pipe_resource* dst = screen_->resource_create(screen_, templ);
    ASSERT_NE(dst, nullptr);
    resources_.push_back(ref<pipe_resource>::adopt(dst));
    pipe_blit_info info = scissored_blit(src, dst, PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_MASK_RGBA);
    info.scissor_enable = false;
    info.swizzle_enable = true;  // still the blitter's
    for (uint8_t i = 0; i < 4; i++) info.swizzle[i] = format_swizzle(i);
    info.dst_sample = uint8_t(c.dst_sample);
    invalidated.clear();
    blitter_draws = 0;
    ctx_->blit(ctx_, info);
    EXPECT_EQ(blitter_draws, 1);
    EXPECT_EQ(!invalidated.empty(), c.invalidates) << c.layers << " layers, sample " << c.dst_sample;
  }
  ctx_->pipe_context::draw_vbo = nullptr;
}

// Under rasterizer discard that a primitives-generated query keeps rasterising, colour writes go off dynamically
// when the device can and the fragment shader has no other effect; else the empty fragment shader stands in for the
// application's, which binds made meanwhile replace, until discard is honoured again.
TEST_P(zarn_render, rasterised_discard_keeps_the_fragment_shader_from_writing) {
  pipe_rasterizer_state templ{};
  templ.rasterizer_discard = true;
  const rasterizer_handle discard = ctx_->create_rasterizer_state(ctx_, templ);
  ctx_->bind_rasterizer_state(ctx_, discard);
  const fs_handle app = simple_fs_stencil_bit(*ctx_, false, true);
  const fs_handle other = simple_fs_stencil_bit(*ctx_, true, true);
  ASSERT_TRUE(app && other);
  const bool device_has_color_write_enable = screen_->info.have_EXT_color_write_enable;
  for (const bool color_write_enable : {true, false}) {
    if (color_write_enable && !device_has_color_write_enable) continue;
    SCOPED_TRACE(color_write_enable);
    screen_->info.have_EXT_color_write_enable = color_write_enable;
    ctx_->bind_fs_state(ctx_, nullptr);
    ctx_->primitives_generated_active = true;
    zarn_update_rasterizer_discard(ctx_);
    EXPECT_TRUE(ctx_->disable_color_writes);
    EXPECT_EQ(ctx_->dynamic_color_writes, color_write_enable);
    EXPECT_EQ(ctx_->null_fs_bound, !color_write_enable);
    if (!color_write_enable) {
      EXPECT_EQ(ctx_->shaders.gfx_stages[ZARN_STAGE_FRAGMENT], ctx_->null_fs);
      ctx_->bind_fs_state(ctx_, app);
      EXPECT_EQ(ctx_->shaders.gfx_stages[ZARN_STAGE_FRAGMENT], ctx_->null_fs);
    }
    ctx_->primitives_generated_active = false;
    zarn_update_rasterizer_discard(ctx_);
    EXPECT_FALSE(ctx_->disable_color_writes || ctx_->dynamic_color_writes || ctx_->null_fs_bound);
    EXPECT_EQ(fs_handle::of(ctx_->shaders.gfx_stages[ZARN_STAGE_FRAGMENT]), color_write_enable ? fs_handle() : app);
  }
  // A shader that writes colour is swapped out even where colour writes could be switched off.
  screen_->info.have_EXT_color_write_enable = device_has_color_write_enable;
  ctx_->bind_fs_state(ctx_, other);
  ctx_->primitives_generated_active = true;
  zarn_update_rasterizer_discard(ctx_);
  EXPECT_EQ(ctx_->shaders.gfx_stages[ZARN_STAGE_FRAGMENT], ctx_->null_fs);
  ctx_->primitives_generated_active = false;
  zarn_update_rasterizer_discard(ctx_);
  EXPECT_EQ(fs_handle::of(ctx_->shaders.gfx_stages[ZARN_STAGE_FRAGMENT]), other);

  ctx_->bind_fs_state(ctx_, nullptr);
  ctx_->bind_rasterizer_state(ctx_, nullptr);
  ctx_->delete_rasterizer_state(ctx_, discard);
  ctx_->delete_fs_state(ctx_, app);
  ctx_->delete_fs_state(ctx_, other);
}

// A context destroyed while the empty fragment shader stands in for the application's unbinds it before deleting
// it: the unbinding of the context's sampler views that follows reads the bound fragment shader.
TEST_P(zarn_render, a_context_destroyed_under_kept_rasterisation_unbinds_its_empty_fragment_shader) {
  zarn_context* ctx = create_test_context(screen_);
  ASSERT_NE(ctx, nullptr);
  pipe_rasterizer_state templ{};
  templ.rasterizer_discard = true;
  const rasterizer_handle discard = ctx->create_rasterizer_state(ctx, templ);
  ctx->bind_rasterizer_state(ctx, discard);
  const fs_handle writes_colour = simple_fs_stencil_bit(*ctx, true, true);
  ASSERT_TRUE(writes_colour);
  ctx->bind_fs_state(ctx, writes_colour);
  {
    pipe_sampler_view view_templ{};
    pipe_resource* texture = image(4, 4);
    view_templ.format = texture->format;
    view_templ.target = PIPE_TEXTURE_2D;
    const auto view = ref<pipe_sampler_view>::adopt(ctx->create_sampler_view(ctx, texture, view_templ));
    ASSERT_NE(view, nullptr);
    pipe_sampler_view* views[] = {view.get()};
    ctx->set_sampler_views(ctx, VORL_SHADER_FRAGMENT, 0, views, 0);
  }
  ctx->primitives_generated_active = true;
  zarn_update_rasterizer_discard(ctx);
  ASSERT_TRUE(ctx->null_fs_bound);
  destroy_test_context(ctx);
  ctx_->delete_rasterizer_state(ctx_, discard);
  ctx_->delete_fs_state(ctx_, writes_colour);
}

// An image sampled while it is rendered to becomes a feedback loop at the next draw's barriers, over the rendered
// level or another: the image has one layout, the one its descriptors name, so the slot enters the mask and the
// pipeline and rendering records take the loop layout.
TEST_P(zarn_render, sampling_a_rendered_image_makes_a_feedback_loop) {
  for (const unsigned sampled_level : {0u, 1u}) {
    SCOPED_TRACE(sampled_level);
    pipe_resource* texture = two_level_image();
    ASSERT_NE(texture, nullptr);
    bind({surface(texture)});
    const ref<pipe_sampler_view> view = sampler_view(texture, sampled_level);
    ASSERT_NE(view, nullptr);
    pipe_sampler_view* const bound_views[] = {view.get()};
    ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, bound_views, 0);
    zarn_update_barriers(ctx_, false);
    EXPECT_EQ(ctx_->targets.feedback_loops, 1u);
    EXPECT_TRUE(ctx_->gfx_pipeline_state.feedback_loop);
    const VkImageLayout loop_layout = screen_->info.have_EXT_attachment_feedback_loop_layout
                                          ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT
                                          : VK_IMAGE_LAYOUT_GENERAL;
    EXPECT_EQ(ctx_->targets.dynamic_attachments[0].imageLayout, loop_layout);
    EXPECT_EQ(zarn_sampled_image_layout(ctx_, zarn_resource_of(texture), false), loop_layout);
    EXPECT_TRUE(ctx_->current_barriers[0]->empty());
    ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {}, 1);
    ctx_->set_framebuffer_state(ctx_, {});
    EXPECT_EQ(ctx_->targets.feedback_loops, 0u);
    ctx_->flush(ctx_, nullptr, 0);
  }
}

// A feedback loop ends from either side: when the image is no longer sampled, the next scope renders to it in the
// attachment layout; when it is no longer rendered to, its descriptors and the next draw's barrier take the sampled
// layout.
TEST_P(zarn_render, a_feedback_loop_ends_when_either_use_goes) {
  for (const bool unbind_the_view : {true, false}) {
    SCOPED_TRACE(unbind_the_view);
    pipe_resource* texture = two_level_image();
    ASSERT_NE(texture, nullptr);
    zarn_resource* res = zarn_resource_of(texture);
    bind({surface(texture)});
    const ref<pipe_sampler_view> view = sampler_view(texture, 0);
    pipe_sampler_view* const bound_views[] = {view.get()};
    ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, bound_views, 0);
    zarn_update_barriers(ctx_, false);
    ASSERT_EQ(ctx_->targets.feedback_loops, 1u);
    if (unbind_the_view) {
      ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {}, 1);
      ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
      EXPECT_EQ(ctx_->targets.feedback_loops, 0u);
      EXPECT_EQ(bool(ctx_->gfx_pipeline_state.feedback_loop), bool(screen_->driver_workarounds.always_feedback_loop));
      EXPECT_EQ(res->layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      zarn_end_rendering(ctx_);
    } else {
      bind({surface(image(8, 8))});
      EXPECT_EQ(ctx_->di->textures[ZARN_STAGE_FRAGMENT][0].imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      zarn_update_barriers(ctx_, false);
      EXPECT_EQ(res->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {}, 1);
    }
    ctx_->flush(ctx_, nullptr, 0);
    ctx_->set_framebuffer_state(ctx_, {});
  }
}

// An image sampled while it is rendered to, then unbound from the sampler and the framebuffer and destroyed, must
// leave nothing in the barrier sets for the next draw's barriers to read: not when its sampler binding goes before
// any draw, nor after one, nor when another context sampled it too and dropped the last binding there.
TEST_P(zarn_render, an_image_unbound_and_destroyed_leaves_the_barrier_sets) {
  enum class use { before_a_draw, after_a_draw, in_two_contexts };
  zarn_context* other = create_test_context(screen_);
  ASSERT_NE(other, nullptr);
  const auto sample = [](zarn_context* ctx, pipe_sampler_view* view) {  // null unbinds
    pipe_sampler_view* const views[] = {view};
    ctx->set_sampler_views(ctx, VORL_SHADER_FRAGMENT, 0, views, 0);
  };
  for (const use how : {use::before_a_draw, use::after_a_draw, use::in_two_contexts}) {
    SCOPED_TRACE(int(how));
    ref<pipe_resource> texture(image(8, 8));
    ASSERT_NE(texture, nullptr);
    resources_.pop_back();  // the test destroys it
    const zarn_resource* res = zarn_resource_of(texture.get());
    {
      pipe_surface surface_templ = surface_template(texture->format);
      const ref<pipe_surface> target =
          ref<pipe_surface>::adopt(ctx_->create_surface(ctx_, texture.get(), surface_templ));
      bind({target.get()});
    }
    ref<pipe_sampler_view> view = sampler_view(texture.get());
    ref<pipe_sampler_view> other_view =
        ref<pipe_sampler_view>::adopt(other->create_sampler_view(other, texture.get(), *view));
    sample(ctx_, view.get());
    EXPECT_TRUE(zarn_in_barrier_set(ctx_, res));  // the loop that the next draw's barriers open
    if (how == use::after_a_draw) zarn_update_barriers(ctx_, false);
    if (how == use::in_two_contexts) sample(other, other_view.get());
    sample(ctx_, nullptr);
    ctx_->set_framebuffer_state(ctx_, {});
    if (how != use::in_two_contexts) EXPECT_FALSE(zarn_in_barrier_set(ctx_, res));
    sample(other, nullptr);
    view.reset();
    other_view.reset();
    texture.reset();
    // What the next draw does first; were the set's image gone, this would read freed memory.
    zarn_update_barriers(ctx_, false);
    EXPECT_TRUE(ctx_->current_barriers[ZARN_SIDE_GRAPHICS]->empty());
    ctx_->flush(ctx_, nullptr, 0);
  }
  zarn_flush_and_wait_idle(other);
  destroy_test_context(other);
}

// A depth buffer that the pass only tests, as the threaded context records it, while a shader samples it: its sampled
// views and the attachment share the read-only layout, and the scope begins in the layout that the barriers left.
TEST_P(zarn_render, a_depth_buffer_only_tested_while_sampled_is_read_only) {
  pipe_resource* depth = image(8, 8, PIPE_FORMAT_Z32_FLOAT, 1, PIPE_BIND_DEPTH_STENCIL | PIPE_BIND_SAMPLER_VIEW);
  ASSERT_NE(depth, nullptr);
  bind({surface(image(8, 8))}, surface(depth));
  ctx_->clear(ctx_, PIPE_CLEAR_DEPTH, nullptr, color_union{}, 1.0, 0);
  ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
  zarn_end_rendering(ctx_);
  ctx_->flush(ctx_, nullptr, 0);

  ctx_->track_renderpasses = true;
  tc_pass_usage& usage = *ctx_->targets.own_pass_usage;
  usage.zsbuf_read_dsa = true;
  usage.zsbuf_write_dsa = usage.zsbuf_write_fs = usage.zsbuf_clear = usage.zsbuf_clear_partial = false;
  const ref<pipe_sampler_view> view = sampler_view(depth);
  pipe_sampler_view* const bound_views[] = {view.get()};
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, bound_views, 0);
  zarn_update_barriers(ctx_, false);
  EXPECT_EQ(ctx_->di->textures[ZARN_STAGE_FRAGMENT][0].imageLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
  ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
  EXPECT_EQ(zarn_resource_of(depth)->layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
  zarn_end_rendering(ctx_);
  ctx_->flush(ctx_, nullptr, 0);
  ctx_->track_renderpasses = false;
  zarn_reset_pass_usage(usage);
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {}, 1);
}

// Without null descriptors a new context's empty sampler and image slots read the dummy surface, and they follow it
// when a larger framebuffer makes it grow, so that none keeps the view of the one it replaced.
TEST_P(zarn_render, empty_slots_follow_the_dummy_surface) {
  const bool null_descriptors = screen_->info.rb2_feats.nullDescriptor;
  screen_->info.rb2_feats.nullDescriptor = false;
  zarn_context* ctx = create_test_context(screen_);
  ASSERT_NE(ctx, nullptr);
  const auto every_empty_slot_reads = [&](VkImageView view) {
    int others = 0;
    for (unsigned stage = 0; stage < ZARN_STAGES; ++stage)
      for (unsigned slot = 0; slot < zarn_descriptor_slots; ++slot)
        others +=
            (ctx->di->textures[stage][slot].imageView != view) + (ctx->di->images_info[stage][slot].imageView != view);
    return others;
  };
  const VkImageView first = zarn_dummy_surface(ctx, 0)->surface->image_view;
  EXPECT_EQ(every_empty_slot_reads(first), 0);

  pipe_resource templ = image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 512, 512, PIPE_BIND_RENDER_TARGET);
  const auto large = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_NE(large, nullptr);
  pipe_surface surface_templ = surface_template(templ.format);
  pipe_framebuffer_state fb{.width = 512, .height = 512, .layers = 1, .nr_cbufs = 1};
  // The surface is the context's: only the framebuffer holds it, so that it goes before the context.
  fb.cbufs[0] = ref<pipe_surface>::adopt(ctx->create_surface(ctx, large.get(), surface_templ));
  ctx->set_framebuffer_state(ctx, fb);
  fb = {};
  const VkImageView grown = zarn_dummy_surface(ctx, 0)->surface->image_view;
  EXPECT_NE(grown, first);
  EXPECT_EQ(every_empty_slot_reads(grown), 0);

  ctx->set_framebuffer_state(ctx, {});
  ctx->flush(ctx, nullptr, 0);
  destroy_test_context(ctx);
  screen_->info.rb2_feats.nullDescriptor = null_descriptors;
}

// Without the threaded context's record, a depth buffer that is bound and sampled takes part in the pass as written,
// from the draw's first barriers on, even when the framebuffer before it had none.
TEST_P(zarn_render, a_sampled_depth_buffer_bound_after_a_framebuffer_without_one_loops) {
  if (ctx_->track_renderpasses) GTEST_SKIP() << "the threaded context's record is taken where passes are tracked";
  pipe_resource* depth = image(8, 8, PIPE_FORMAT_Z32_FLOAT, 1, PIPE_BIND_DEPTH_STENCIL | PIPE_BIND_SAMPLER_VIEW);
  ASSERT_NE(depth, nullptr);
  pipe_surface* colour = surface(image(8, 8));
  bind({colour}, surface(depth));
  ctx_->clear(ctx_, PIPE_CLEAR_DEPTH, nullptr, color_union{}, 1.0, 0);
  ctx_->flush(ctx_, nullptr, 0);
  bind({colour});
  ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
  zarn_end_rendering(ctx_);

  bind({colour}, surface(depth));
  const ref<pipe_sampler_view> view = sampler_view(depth);
  pipe_sampler_view* const bound_views[] = {view.get()};
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, bound_views, 0);
  zarn_update_barriers(ctx_, false);
  const VkImageLayout sampled_in = ctx_->di->textures[ZARN_STAGE_FRAGMENT][0].imageLayout;
  ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
  EXPECT_EQ(zarn_resource_of(depth)->layout, sampled_in);
  EXPECT_NE(sampled_in, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
  zarn_end_rendering(ctx_);
  ctx_->flush(ctx_, nullptr, 0);
  ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {}, 1);
}

// A fragment shader that writes gl_SampleMask writes it only while the framebuffer has several samples, so that its
// key follows the framebuffer's sample count, not only the binding of the shader.
TEST_P(zarn_render, the_fragment_key_follows_the_framebuffer_samples) {
  zarn_shader masking;
  masking.stage = ZARN_STAGE_FRAGMENT;
  masking.info.outputs_written = uint64_t(1) << FRAG_RESULT_SAMPLE_MASK;
  ctx_->shaders.gfx_stages[ZARN_STAGE_FRAGMENT] = &masking;
  for (const unsigned samples : {1u, 4u, 1u, 4u, 4u}) {
    SCOPED_TRACE(samples);
    ctx_->set_framebuffer_state(ctx_, {.width = 8, .height = 8, .layers = 1, .samples = uint8_t(samples)});
    EXPECT_EQ(bool(zarn_fragment_key(ctx_).multisampled), samples > 1);
  }
  ctx_->shaders.gfx_stages[ZARN_STAGE_FRAGMENT] = nullptr;
  ctx_->set_framebuffer_state(ctx_, {});
}

// An attachment whose image is also sampled, at the rendered level (a feedback loop) or another one, starts the scope
// in the layout that its barriers left it in: the render pass describes the same layout as dynamic rendering takes.
TEST_P(zarn_render, a_sampled_attachment_begins_rendering_in_the_layout_it_is_in) {
  for (const unsigned sampled_level : {0u, 1u}) {
    SCOPED_TRACE(sampled_level);
    pipe_resource* texture = two_level_image();
    ASSERT_NE(texture, nullptr);
    bind({surface(texture)});
    ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of({1, 2, 3, 4}), 0.0, 0);
    ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
    zarn_end_rendering(ctx_);
    const ref<pipe_sampler_view> view = sampler_view(texture, sampled_level);
    pipe_sampler_view* const bound_views[] = {view.get()};
    ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, bound_views, 0);
    zarn_update_barriers(ctx_, false);
    const VkImageLayout sampled_in = ctx_->di->textures[ZARN_STAGE_FRAGMENT][0].imageLayout;
    ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
    EXPECT_EQ(zarn_resource_of(texture)->layout, sampled_in);
    zarn_end_rendering(ctx_);
    ctx_->flush(ctx_, nullptr, 0);
    ctx_->set_sampler_views(ctx_, VORL_SHADER_FRAGMENT, 0, {}, 1);
    ctx_->set_framebuffer_state(ctx_, {});
  }
}

// A fragment shader that reads the framebuffer fetches colour attachment 0 through its input attachment, a null one
// while the slot is empty; fetch turning on or off ends rendering, and an unchanged view changes nothing.
TEST_P(zarn_render, framebuffer_fetch_follows_colour_attachment_zero) {
  pipe_resource* colour = image(8, 8);
  pipe_surface* target = surface(colour);
  bind({target});
  zarn_shader fetching;
  fetching.stage = ZARN_STAGE_FRAGMENT;
  fetching.reads_framebuffer = true;
  ctx_->shaders.gfx_stages[ZARN_STAGE_FRAGMENT] = &fetching;
  const VkImageView view = reinterpret_cast<zarn_ctx_surface*>(target)->surface->image_view;
  EXPECT_TRUE(zarn_update_fbfetch(ctx_));
  EXPECT_TRUE(ctx_->targets.fbfetch_enabled);
  EXPECT_EQ(ctx_->di->fbfetch.imageView, view);
  EXPECT_EQ(ctx_->di->fbfetch.imageLayout, VK_IMAGE_LAYOUT_GENERAL);
  EXPECT_FALSE(zarn_update_fbfetch(ctx_));

  ctx_->set_framebuffer_state(ctx_, {.width = 8, .height = 8, .layers = 1});
  EXPECT_TRUE(ctx_->targets.fbfetch_enabled);
  EXPECT_EQ(ctx_->di->fbfetch.imageView, VkImageView(VK_NULL_HANDLE));
  bind({target});
  EXPECT_EQ(ctx_->di->fbfetch.imageView, view);

  ctx_->shaders.gfx_stages[ZARN_STAGE_FRAGMENT] = nullptr;
  EXPECT_TRUE(zarn_update_fbfetch(ctx_));
  EXPECT_FALSE(ctx_->targets.fbfetch_enabled);
  EXPECT_EQ(ctx_->di->fbfetch.imageView, VkImageView(VK_NULL_HANDLE));
  EXPECT_FALSE(zarn_update_fbfetch(ctx_));
}

// Without the threaded context the pass record is the context's own: binding a fragment shader that reads the
// framebuffer marks it, and the next pass takes the fetched slot from it.
TEST_P(zarn_render, a_fetching_fragment_shader_reaches_the_pass_record) {
  if (ctx_->track_renderpasses) GTEST_SKIP() << "the threaded context's record is taken where passes are tracked";
  pipe_resource* colour = image(8, 8);
  bind({surface(colour)});
  ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
  zarn_end_rendering(ctx_);
  EXPECT_EQ(ctx_->targets.own_pass_usage->cbuf_fbfetch, 0u);
  zarn_shader fetching;
  fetching.stage = ZARN_STAGE_FRAGMENT;
  fetching.reads_framebuffer = true;
  fetching.info.outputs_read = uint64_t(1) << FRAG_RESULT_DATA0;
  ctx_->bind_fs_state(ctx_, fs_handle::of(&fetching));
  ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
  zarn_end_rendering(ctx_);
  EXPECT_EQ(ctx_->targets.own_pass_usage->cbuf_fbfetch, 1u);
  ctx_->bind_fs_state(ctx_, nullptr);
  ctx_->flush(ctx_, nullptr, 0);
}

// With ZARN_DEBUG "shaderdb" a context starts with a state that any shader compiles against and rendering open, and
// gives its states back when it goes.
TEST_P(zarn_render, shaderdb_contexts_start_rendering_with_states_of_their_own) {
  const uint64_t debug = zarn_debug.load();
  zarn_debug = debug | ZARN_DEBUG_SHADERDB;
  zarn_context* ctx = create_test_context(screen_);
  zarn_debug = debug;
  ASSERT_NE(ctx, nullptr);
  EXPECT_NE(ctx->fixed.rasterizer, nullptr);
  EXPECT_NE(ctx->fixed.depth_stencil_alpha, nullptr);
  EXPECT_EQ(ctx->vertex_input.elements != nullptr, !screen_->info.have_EXT_vertex_input_dynamic_state);
  EXPECT_EQ(ctx->gfx_pipeline_state.sample_mask, ~0u);
  EXPECT_TRUE(ctx->targets.in_rp);
  ctx->flush(ctx, nullptr, 0);
  destroy_test_context(ctx);
}

// A multisampled surface of a single-sampled image renders into a transient, which the image's contents are drawn
// into before the first pass, unless a full clear replaces them; it is drawn into again only after the image is written
// outside rendering.
TEST_P(zarn_render, a_transient_starts_from_its_image_unless_cleared) {
  ctx_->pipe_context::draw_vbo = count_draw;
  for (const bool cleared : {false, true}) {
    SCOPED_TRACE(cleared);
    pipe_resource* target = image(8, 8);
    write(target, image_model(8, 8, {1, 2, 3, 4}));
    pipe_surface templ = surface_template(target->format);
    templ.nr_samples = 4;
    pipe_surface* multisampled = ctx_->create_surface(ctx_, target, templ);
    ASSERT_NE(multisampled, nullptr);
    surfaces_.push_back(ref<pipe_surface>::adopt(multisampled));
    const zarn_ctx_surface* transient = reinterpret_cast<zarn_ctx_surface*>(multisampled)->transient;
    if (!transient) GTEST_SKIP() << "the device renders multisampled into single-sampled images itself";
    bind({multisampled});
    if (cleared) ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, colour_of({9, 9, 9, 9}), 0.0, 0);
    blitter_draws = 0;
    ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
    EXPECT_EQ(blitter_draws, cleared ? 0 : 1);
    EXPECT_TRUE(zarn_resource_of(transient->base.texture.get())->valid);  // drawn into, or cleared by the pass
    zarn_end_rendering(ctx_);
    ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
    EXPECT_EQ(blitter_draws, cleared ? 0 : 1);
    zarn_end_rendering(ctx_);
    // Written outside rendering, the image is newer than its transient, which starts from it again.
    write(target, image_model(8, 8, {5, 6, 7, 8}));
    ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
    EXPECT_EQ(blitter_draws, cleared ? 1 : 2);
    zarn_end_rendering(ctx_);
    ctx_->set_framebuffer_state(ctx_, {});
  }
  ctx_->pipe_context::draw_vbo = nullptr;
}

INSTANTIATE_TEST_SUITE_P(scopes, zarn_render, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return info.param ? "dynamic_rendering" : "render_passes";
});

}  // namespace
}  // namespace brelind
