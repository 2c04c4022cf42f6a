/*
 * Tests the DRI image calls on two software drivers: creating and querying images, mapping and
 * blitting them, sharing storage with GL objects, exporting handles, waiting for in-fences and
 * listing formats. The fixture opens a fake screen with a current context; tests write a pattern
 * that encodes coordinates and read it back through mappings. Two tests swap function pointers of
 * the running driver for counting wrappers while a second thread exports handles, so that an
 * overlap shows as a nonzero counter. The wrappers keep their state in static members, which must
 * be set before that thread starts; the pointers go back after it has joined.
 */
#include <drm_fourcc.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "brelind/context.h"
#include "brelind/fence.h"
#include "brelind/image.h"
#include "fake_loader.h"
#include "frontend/context.h"
#include "frontend/screen.h"
#include "khronos/gl.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"
#include "util/format/pipe_format.h"

namespace brelind {
namespace {

// The pipe format names its bytes in memory order, blue first, while DRM names the little-endian
// 32-bit word from the top, alpha first. Both describe the same layout.
constexpr int argb8888 = PIPE_FORMAT_B8G8R8A8_UNORM;

// A unique_ptr does not call its deleter for null, so the result of a refused creation can be
// wrapped and tested directly.
struct image_deleter {
  void operator()(dri_image* image) const { dri2_destroy_image(image); }
};
using owned_image = std::unique_ptr<dri_image, image_deleter>;

// Starts from -1 so that a failed query also gives a value that no caller expects. It uses EXPECT
// because a fatal gtest assertion can only return from a void function.
int attribute(dri_image* image, int name) {
  int value = -1;
  EXPECT_TRUE(dri2_query_image(image, name, &value)) << std::hex << name;
  return value;
}

// Puts x in the low byte, y in the next and opaque alpha on top, so texel(2, 3) is 0xff000302 and
// a shifted row or column is visible in the mismatch. Coordinates have to stay below 256, or x
// would run into y.
uint32_t texel(int x, int y) { return 0xff000000u | uint32_t(y) << 8 | uint32_t(x); }

// The parameter is the driver's name. gtest builds a new fixture for each test, so no screen or
// context is carried from one test to the next.
class images : public testing::TestWithParam<const char*> {
 protected:
  // The members are already constructed here; a fatal failure keeps the test body from running
  // with a null screen or context.
  void SetUp() override { ASSERT_TRUE(screen.handle() && context); }

  // The result is empty when the creation is refused, so callers assert it before use.
  owned_image create(int width, int height, unsigned use = 0) const {
    return owned_image(dri_create_image(screen.handle(), width, height, argb8888, nullptr, 0, use, nullptr));
  }

  // Writes texel(x, y) over the whole image through a mapping.
  void fill(dri_image* image, int width, int height) const {
    // Has to be null on entry, since the map call refuses a handle that looks like it is in use.
    void* transfer = nullptr;
    int stride = 0;
    auto* pixels = static_cast<std::byte*>(
        dri2_map_image(context, image, 0, 0, width, height, DRI_IMAGE_MAP_WRITE, &stride, &transfer));
    // A fatal assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(pixels);
    ASSERT_TRUE(transfer);
    // The driver picks the stride and may pad its rows, so rows are stepped by the stride and
    // never by 4 * width.
    EXPECT_GE(stride, 4 * width);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint32_t value = texel(x, y);
        // Copied as bytes, which asks nothing of the mapping's type or alignment.
        std::memcpy(pixels + y * stride + 4 * x, &value, 4);
      }
    // The write is only sure to be in the image once the mapping has ended, so this comes before
    // any read.
    dri2_unmap_image(context, image, transfer);
  }

  // The texels of a box, read through a mapping.
  std::vector<uint32_t> read(dri_image* image, int x, int y, int width, int height) const {
    void* transfer = nullptr;
    int stride = 0;
    // The pointer leads to the corner of the box, not of the image, so row and column count from 0
    // whatever x and y are: for the box at (2, 3) of one texel, offset 0 is texel (2, 3).
    auto* pixels = static_cast<const std::byte*>(
        dri2_map_image(context, image, x, y, width, height, DRI_IMAGE_MAP_READ, &stride, &transfer));
    std::vector<uint32_t> texels;
    // An empty list differs from the texels that callers expect, so a failed map is reported by
    // their comparison.
    if (!pixels) return texels;
    for (int row = 0; row < height; ++row)
      for (int column = 0; column < width; ++column) {
        uint32_t value;
        std::memcpy(&value, pixels + row * stride + 4 * column, 4);
        texels.push_back(value);
      }
    dri2_unmap_image(context, image, transfer);
    return texels;
  }

  // The order matters: the context is made on the screen, and members are destroyed in reverse, so
  // the context goes before its screen. Images are locals of the test bodies and go before both.
  fake_screen screen{GetParam()};
  current_context current{screen};
  dri_context* const context = current.handle();
};

TEST_P(images, answer_what_they_were_made_with) {
  // The sides differ, so that a width answered for the height would show.
  const owned_image image = create(5, 4);
  ASSERT_TRUE(image);
  EXPECT_EQ(attribute(image.get(), DRI_IMAGE_ATTRIB_WIDTH), 5);
  EXPECT_EQ(attribute(image.get(), DRI_IMAGE_ATTRIB_HEIGHT), 4);
  EXPECT_EQ(attribute(image.get(), DRI_IMAGE_ATTRIB_FOURCC), int(DRM_FORMAT_ARGB8888));
  EXPECT_EQ(attribute(image.get(), DRI_IMAGE_ATTRIB_PLANE_COUNT), 1);
  EXPECT_EQ(attribute(image.get(), DRI_IMAGE_ATTRIB_COMPRESSION_RATE), int(DRI_COMPRESSION_NONE));
  // A refused query must leave the output alone, so this value has to survive the three refusals
  // below.
  int value = 1234;
  EXPECT_FALSE(dri2_query_image(image.get(), DRI_IMAGE_ATTRIB_COMPONENTS, &value));  // None were given.
  EXPECT_FALSE(dri2_query_image(image.get(), 0x1fff, &value));
  EXPECT_FALSE(dri2_query_image(image.get(), DRI_IMAGE_ATTRIB_COMPRESSION_RATE + 1, &value));
  EXPECT_EQ(value, 1234);

  // Zero asks for no usage, which an image made without flags meets; a null image is refused even
  // then.
  EXPECT_TRUE(dri2_validate_usage(image.get(), 0));
  EXPECT_TRUE(dri2_validate_usage(image.get(), DRI_IMAGE_USE_SHARE | DRI_IMAGE_USE_BACK_BUFFER));
  EXPECT_FALSE(dri2_validate_usage(nullptr, 0));
  // A software screen shares no buffers by global name.
  EXPECT_EQ(dri2_get_capabilities(screen.handle()), 0);
}

TEST_P(images, are_refused_where_the_arguments_cannot_make_one) {
  const uint64_t invalid[] = {DRM_FORMAT_MOD_INVALID, DRM_FORMAT_MOD_INVALID};
  // A row departs from a valid request in the one respect that it names. 65536 is the first height
  // that 16 bits cannot hold: cut to 16 bits it would become 0.
  const struct {
    const char* what;
    int width, height, format;
    unsigned use;
  } cases[] = {
      {"no width", 0, 4, argb8888, 0},
      {"negative height", 4, -1, argb8888, 0},
      {"taller than 16 bits", 4, 65536, argb8888, 0},
      {"no format", 4, 4, PIPE_FORMAT_NONE, 0},
      {"a format without a fourcc", 4, 4, PIPE_FORMAT_R32G32B32_FLOAT, 0},
      {"a cursor of another size", 32, 32, argb8888, DRI_IMAGE_USE_CURSOR},
  };
  for (const auto& c : cases) {
    // Wrapping the result frees an image that was created against expectation, so a failing row
    // does not leak it.
    EXPECT_FALSE(
        owned_image(dri_create_image(screen.handle(), c.width, c.height, c.format, nullptr, 0, c.use, nullptr)))
        << c.what;
    EXPECT_FALSE(owned_image(
        dri_create_image_with_modifiers(screen.handle(), c.width, c.height, c.format, c.use, nullptr, 0, nullptr)))
        << c.what;
  }
  // The same flag is accepted at 64 by 64, so the cursor row above is refused for its size and not
  // for its flag.
  EXPECT_TRUE(
      owned_image(dri_create_image(screen.handle(), 64, 64, argb8888, nullptr, 0, DRI_IMAGE_USE_CURSOR, nullptr)));
  // Only invalid modifiers leave nothing to choose from.
  EXPECT_FALSE(owned_image(
      dri_create_image_with_modifiers(screen.handle(), 4, 4, argb8888, 0, invalid, std::size(invalid), nullptr)));
  // No list at all restricts nothing, unlike a list with only invalid entries.
  EXPECT_TRUE(owned_image(dri_create_image_with_modifiers(screen.handle(), 4, 4, argb8888, 0, nullptr, 0, nullptr)));
}

TEST_P(images, keep_their_pixels_through_maps_copies_and_blits) {
  constexpr int width = 6, height = 5;
  owned_image source = create(width, height);
  const owned_image destination = create(width, height);
  ASSERT_TRUE(source && destination);
  fill(source.get(), width, height);
  EXPECT_EQ(read(source.get(), 2, 3, 1, 1), std::vector<uint32_t>{texel(2, 3)});

  // A second mapping needs an empty transfer handle, and nothing maps a missing image.
  void* transfer = &transfer;
  int stride = 0;
  EXPECT_FALSE(dri2_map_image(context, source.get(), 0, 0, 1, 1, DRI_IMAGE_MAP_READ, &stride, &transfer));
  // Cleared so that the next refusal can only come from the missing image.
  transfer = nullptr;
  EXPECT_FALSE(dri2_map_image(context, nullptr, 0, 0, 1, 1, DRI_IMAGE_MAP_READ, &stride, &transfer));
  // A refused map must not store a handle, which a caller could take for a live mapping.
  EXPECT_FALSE(transfer);

  // A copy shares the storage, and outlives the image it copies.
  const owned_image copy(dri2_dup_image(source.get(), nullptr));
  ASSERT_TRUE(copy);
  EXPECT_EQ(attribute(copy.get(), DRI_IMAGE_ATTRIB_WIDTH), width);
  // With the original gone, the read below depends on the copy's own hold on the storage. It takes
  // the last texel, at the far corner of the 6 by 5 image.
  source.reset();
  EXPECT_EQ(read(copy.get(), 5, 4, 1, 1), std::vector<uint32_t>{texel(5, 4)});

  // The blit copies the box at (1, 2) of 3 by 2 texels to the origin.
  fill(destination.get(), width, height);
  dri2_blit_image(context, destination.get(), copy.get(), 0, 0, 3, 2, 1, 2, 3, 2, DRI_IMAGE_BLIT_FINISH);
  // Four columns are read where three were copied, which shows where the blit stopped: texel(3, 0)
  // and texel(3, 1) end the two rows and are still the destination's own fill.
  EXPECT_EQ(read(destination.get(), 0, 0, 4, 2),
            (std::vector<uint32_t>{texel(1, 2), texel(2, 2), texel(3, 2), texel(3, 0), texel(1, 3), texel(2, 3),
                                   texel(3, 3), texel(3, 1)}));
  // A missing source makes the blit do nothing: the origin keeps the texel from the blit before.
  dri2_blit_image(context, destination.get(), nullptr, 0, 0, 1, 1, 0, 0, 1, 1, DRI_IMAGE_BLIT_FLUSH);
  EXPECT_EQ(read(destination.get(), 0, 0, 1, 1), std::vector<uint32_t>{texel(1, 2)});
}

TEST_P(images, of_single_planes_exist_only_for_planes_the_image_has) {
  const owned_image image = create(4, 4);
  ASSERT_TRUE(image);
  // The format has one plane, number 0, so -1 and 1 are the nearest misses on either side.
  for (const int plane : {-1, 1, 3}) EXPECT_FALSE(owned_image(dri2_from_planar(image.get(), plane, nullptr))) << plane;
}

TEST_P(images, share_the_storage_of_gl_textures_and_renderbuffers) {
  constexpr int width = 4, height = 3;
  std::vector<uint32_t> texels;
  // Row by row, the order in which read() returns them, so the two lists compare directly.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) texels.push_back(texel(x, y));
  unsigned texture = 0;
  // The function is looked up by name at run time, so the compiler cannot check the signature
  // written here; it has to match the GL prototype.
  gl<void(int, unsigned*)>("glGenTextures")(1, &texture);
  gl<void(unsigned, unsigned)>("glBindTexture")(GL_TEXTURE_2D, texture);
  gl<void(unsigned, int, int, int, int, int, unsigned, unsigned, const void*)>("glTexImage2D")(
      GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  // The default minifying filter needs mipmaps, which this texture lacks; with GL_LINEAR its
  // single level makes it complete.
  gl<void(unsigned, unsigned, int)>("glTexParameteri")(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);

  // Starts as an error, so the success expected below must have been stored by the call.
  unsigned error = DRI_IMAGE_BAD_ALLOC;
  const owned_image image(dri2_create_from_texture(context, GL_TEXTURE_2D, texture, 0, 0, &error, nullptr));
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(error, DRI_IMAGE_SUCCESS);
  EXPECT_EQ(attribute(image.get(), DRI_IMAGE_ATTRIB_WIDTH), width);
  // The image has the texture's own format, whose bytes are those of GL_RGBA.
  EXPECT_EQ(attribute(image.get(), DRI_IMAGE_ATTRIB_FOURCC), int(DRM_FORMAT_ABGR8888));
  // This compares raw 32-bit values. Their bytes stand for other channels than in argb8888, which
  // does not matter, as the upload and the mapping use the same byte order.
  EXPECT_EQ(read(image.get(), 0, 0, width, height), texels);

  // One texture was generated, so its name plus 100 belongs to none.
  const struct {
    const char* what;
    unsigned target, name;
    int level;
    unsigned error;
  } refusals[] = {
      {"no such texture", GL_TEXTURE_2D, texture + 100, 0, DRI_IMAGE_BAD_PARAMETER},
      {"another target", GL_TEXTURE_3D, texture, 0, DRI_IMAGE_BAD_PARAMETER},
      {"a level past the last", GL_TEXTURE_2D, texture, 1, DRI_IMAGE_BAD_PARAMETER},  // Not mipmap-complete.
  };
  for (const auto& c : refusals) {
    // Reset for each row, so that an expected error cannot be left over from the row before.
    error = DRI_IMAGE_SUCCESS;
    EXPECT_FALSE(owned_image(dri2_create_from_texture(context, c.target, c.name, 0, c.level, &error, nullptr)))
        << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }

  unsigned renderbuffer = 0;
  gl<void(int, unsigned*)>("glGenRenderbuffers")(1, &renderbuffer);
  gl<void(unsigned, unsigned)>("glBindRenderbuffer")(GL_RENDERBUFFER, renderbuffer);
  // 7 by 2 differs from the texture's 4 by 3, so the sizes checked below can only be the
  // renderbuffer's.
  gl<void(unsigned, unsigned, int, int)>("glRenderbufferStorage")(GL_RENDERBUFFER, GL_RGBA8, 7, 2);
  error = DRI_IMAGE_BAD_ALLOC;
  const owned_image from_renderbuffer(dri_create_image_from_renderbuffer(context, renderbuffer, nullptr, &error));
  ASSERT_TRUE(from_renderbuffer) << error;
  EXPECT_EQ(error, DRI_IMAGE_SUCCESS);
  EXPECT_EQ(attribute(from_renderbuffer.get(), DRI_IMAGE_ATTRIB_WIDTH), 7);
  EXPECT_EQ(attribute(from_renderbuffer.get(), DRI_IMAGE_ATTRIB_HEIGHT), 2);
  error = DRI_IMAGE_SUCCESS;
  EXPECT_FALSE(owned_image(dri_create_image_from_renderbuffer(context, renderbuffer + 100, nullptr, &error)));
  EXPECT_EQ(error, DRI_IMAGE_BAD_PARAMETER);
}

// A slice of a 3-D texture is one of those it has: a negative one is no more a slice than one past the last.
TEST_P(images, of_3d_textures_show_only_the_slices_that_they_have) {
  constexpr int size = 2;
  const std::vector<uint32_t> texels(size * size * size, texel(1, 1));
  unsigned texture = 0;
  gl<void(int, unsigned*)>("glGenTextures")(1, &texture);
  gl<void(unsigned, unsigned)>("glBindTexture")(GL_TEXTURE_3D, texture);
  gl<void(unsigned, int, int, int, int, int, int, unsigned, unsigned, const void*)>("glTexImage3D")(
      GL_TEXTURE_3D, 0, GL_RGBA8, size, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  gl<void(unsigned, unsigned, int)>("glTexParameteri")(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);

  // The valid slices are 0 and 1. The loop tries the nearest miss on either side, -1 and 2, and
  // the lowest int.
  for (const int slice : {-1, size, std::numeric_limits<int>::min()}) {
    unsigned error = DRI_IMAGE_SUCCESS;
    EXPECT_FALSE(owned_image(dri2_create_from_texture(context, GL_TEXTURE_3D, texture, slice, 0, &error, nullptr)))
        << slice;
    // A slice out of range is a bad match, whereas a wrong name, target or level gives
    // DRI_IMAGE_BAD_PARAMETER.
    EXPECT_EQ(error, DRI_IMAGE_BAD_MATCH) << slice;
  }
  unsigned error = DRI_IMAGE_BAD_ALLOC;
  // The last valid slice works, so the refusal of slice 2 above marks the exact bound.
  const owned_image last(dri2_create_from_texture(context, GL_TEXTURE_3D, texture, size - 1, 0, &error, nullptr));
  ASSERT_TRUE(last) << error;
  EXPECT_EQ(read(last.get(), 0, 0, size, size), std::vector<uint32_t>(size * size, texel(1, 1)));
}

// Wraps the driver's handle export, to see whether GL commands that change the image's storage ran meanwhile. A driver
// may move the storage into memory that it can export, which the commands must not be reading or writing then.
struct watched_export {
  // Stretches an export, so that the GL thread has time for several uploads if nothing holds it
  // back.
  static constexpr auto time_taken = std::chrono::milliseconds(20);
  // The driver's own function, kept while the wrapper is in its place. A plain function pointer
  // carries no data, so the wrapper finds it in this static.
  static inline decltype(pipe_screen::resource_get_handle) driver = nullptr;
  static inline std::atomic<unsigned> uploads = 0;  // that the GL thread has made so far
  // Counts exports that uploads overlapped, not the uploads themselves.
  static inline std::atomic<unsigned> uploads_meanwhile = 0;

  static bool get_handle(pipe_screen* screen, pipe_context* pipe, pipe_resource* resource, winsys_handle* handle,
                         uint32_t usage) {
    // Taken before the sleep, so that any rise happened during the export. From 7 here, a count of
    // 8 afterwards is tolerated and 9 marks an overlap.
    const unsigned before = uploads;
    std::this_thread::sleep_for(time_taken);
    // The one upload that was between its lock and its count may end meanwhile.
    if (uploads > before + 1) ++uploads_meanwhile;
    return driver(screen, pipe, resource, handle, usage);
  }
};

// This thread uploads to the texture without pause while another exports the image's handle five
// times. The test takes no lock itself, so only the calls under test can keep the two apart.
TEST_P(images, of_gl_textures_export_their_handles_between_the_commands_of_the_texture_s_group) {
  constexpr int size = 4;
  const std::vector<uint32_t> texels(size * size, texel(1, 2));
  unsigned texture = 0;
  gl<void(int, unsigned*)>("glGenTextures")(1, &texture);
  gl<void(unsigned, unsigned)>("glBindTexture")(GL_TEXTURE_2D, texture);
  const auto upload = gl<void(unsigned, int, int, int, int, int, unsigned, unsigned, const void*)>("glTexSubImage2D");
  gl<void(unsigned, int, int, int, int, int, unsigned, unsigned, const void*)>("glTexImage2D")(
      GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  unsigned error = DRI_IMAGE_BAD_ALLOC;
  const owned_image image(dri2_create_from_texture(context, GL_TEXTURE_2D, texture, 0, 0, &error, nullptr));
  ASSERT_TRUE(image) << error;

  pipe_screen& driver = *screen.handle()->screen;
  // Saves the driver's function and installs the wrapper in one step. It has to come before the
  // thread starts, because the pointer is not atomic.
  watched_export::driver = std::exchange(driver.resource_get_handle, watched_export::get_handle);
  // The statics outlive a test, so counts from a run on the other driver have to be cleared.
  watched_export::uploads = watched_export::uploads_meanwhile = 0;
  std::atomic<bool> exported = false;
  // Waits for a first upload, so that the exports begin while the GL thread is at work.
  std::thread exporter([&] {
    constexpr int exports = 5;
    while (watched_export::uploads == 0) std::this_thread::yield();
    for (int i = 0; i < exports; ++i) {
      int fd = -1;
      // The result is not checked, as a driver may have no descriptor to give. One that is given
      // belongs to the caller, who closes it.
      if (dri2_query_image(image.get(), DRI_IMAGE_ATTRIB_FD, &fd)) close(fd);
    }
    exported = true;
  });
  // Runs until the exports are over rather than a fixed number of times, so that uploads are
  // attempted throughout them.
  while (!exported) {
    upload(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Counted only after the call has returned. An upload that is finished but not yet counted is
    // the one that the wrapper allows for.
    ++watched_export::uploads;
  }
  exporter.join();
  // Put back only after the join, when the exporter can no longer be in the wrapper.
  driver.resource_get_handle = watched_export::driver;
  EXPECT_EQ(watched_export::uploads_meanwhile, 0u);
  // The exporter waits for the first upload only; a second shows that the loop went on beside it.
  EXPECT_GT(watched_export::uploads, 1u);
}

// Wraps the driver's handle export and the context's maps and blits, to see whether a map or a blit reached the
// storage of an image while its handle was exported, which may move that storage.
struct exports_and_accesses {
  static constexpr auto time_taken = std::chrono::milliseconds(10);
  // The driver's own functions, which the wrappers call and the test puts back at its end.
  static inline decltype(pipe_screen::resource_get_handle) get_handle = nullptr;
  static inline decltype(pipe_context::texture_map) texture_map = nullptr;
  static inline decltype(pipe_context::blit) blit = nullptr;
  // A flag is enough instead of a count, as the test exports from a single thread.
  static inline std::atomic<bool> exporting = false;
  static inline std::atomic<unsigned> accesses = 0, accesses_meanwhile = 0;

  // Runs before the driver's function, so an access is judged by the moment at which it begins.
  static void access() {
    ++accesses;
    if (exporting) ++accesses_meanwhile;
  }
  static bool watched_get_handle(pipe_screen* screen, pipe_context* pipe, pipe_resource* resource,
                                 winsys_handle* handle, uint32_t usage) {
    // Raised before the sleep and lowered after the driver returns, so the marked span covers the
    // real export and the time added to it.
    exporting = true;
    std::this_thread::sleep_for(time_taken);
    const bool exported = get_handle(screen, pipe, resource, handle, usage);
    exporting = false;
    return exported;
  }
  static void* watched_texture_map(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                                   const pipe_box& box, pipe_transfer** transfer) {
    access();
    return texture_map(pipe, resource, level, usage, box, transfer);
  }
  static void watched_blit(pipe_context* pipe, const pipe_blit_info& info) {
    access();
    blit(pipe, info);
  }
};

// This thread takes turns mapping the image and blitting from it, while another exports its handle
// five times. Either access must wait until a running export has ended.
TEST_P(images, of_gl_textures_are_mapped_and_blitted_between_the_exports_of_their_handles) {
  constexpr int size = 4;
  const std::vector<uint32_t> texels(size * size, texel(3, 1));
  unsigned texture = 0;
  gl<void(int, unsigned*)>("glGenTextures")(1, &texture);
  gl<void(unsigned, unsigned)>("glBindTexture")(GL_TEXTURE_2D, texture);
  gl<void(unsigned, int, int, int, int, int, unsigned, unsigned, const void*)>("glTexImage2D")(
      GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  unsigned error = DRI_IMAGE_BAD_ALLOC;
  const owned_image image(dri2_create_from_texture(context, GL_TEXTURE_2D, texture, 0, 0, &error, nullptr));
  ASSERT_TRUE(image) << error;
  // Has the texture's own format, so the blit converts nothing and the texels can be compared as
  // they are.
  const owned_image copy(
      dri_create_image(screen.handle(), size, size, PIPE_FORMAT_R8G8B8A8_UNORM, nullptr, 0, 0, nullptr));
  ASSERT_TRUE(copy);

  using watched = exports_and_accesses;
  pipe_screen& driver = *screen.handle()->screen;
  // Maps and blits go through the context's function pointers and exports through the screen's, so
  // both objects are hooked.
  pipe_context& pipe = *context->pipe();
  watched::get_handle = std::exchange(driver.resource_get_handle, watched::watched_get_handle);
  watched::texture_map = std::exchange(pipe.texture_map, watched::watched_texture_map);
  watched::blit = std::exchange(pipe.blit, watched::watched_blit);
  watched::accesses = watched::accesses_meanwhile = 0;
  std::atomic<bool> exported = false;
  std::thread exporter([&] {
    constexpr int exports = 5;
    while (watched::accesses == 0) std::this_thread::yield();
    for (int i = 0; i < exports; ++i) {
      int fd = -1;
      if (dri2_query_image(image.get(), DRI_IMAGE_ATTRIB_FD, &fd)) close(fd);
    }
    exported = true;
  });
  while (!exported) {
    // The value is checked on each pass, as an export may have moved the storage since the last
    // one.
    EXPECT_EQ(read(image.get(), 1, 2, 1, 1), std::vector<uint32_t>{texel(3, 1)});
    dri2_blit_image(context, copy.get(), image.get(), 0, 0, size, size, 0, 0, size, size, 0);
  }
  exporter.join();
  // Restored after the join, and before the last read, which then reaches the driver directly.
  driver.resource_get_handle = watched::get_handle;
  pipe.texture_map = watched::texture_map;
  pipe.blit = watched::blit;
  EXPECT_EQ(watched::accesses_meanwhile, 0u);
  // The exporter waits for an access, so the loop runs at least once, and one pass makes a map and
  // a blit.
  EXPECT_GE(watched::accesses, 2u);
  EXPECT_EQ(read(copy.get(), 0, 0, 1, 1), std::vector<uint32_t>{texel(3, 1)});
}

// Names need exactly one plane of a known fourcc, and a software screen has no global names to import.
TEST_P(images, from_names_need_one_name_of_a_known_fourcc) {
  // Two names are at hand, so the count passed decides: 2 is too many and 0 too few. The middle
  // call has the right count and fails for its fourcc.
  const int names[] = {1, 2}, strides[] = {16, 16}, offsets[] = {0, 0};
  EXPECT_FALSE(
      owned_image(dri2_from_names(screen.handle(), 4, 4, DRM_FORMAT_ARGB8888, names, 2, strides, offsets, nullptr)));
  EXPECT_FALSE(owned_image(dri2_from_names(screen.handle(), 4, 4, 0x20202020, names, 1, strides, offsets, nullptr)));
  EXPECT_FALSE(
      owned_image(dri2_from_names(screen.handle(), 4, 4, DRM_FORMAT_ARGB8888, names, 0, strides, offsets, nullptr)));
}

// The client keeps its descriptor; a second fence is merged with the first, and the next use waits for both.
TEST_P(images, wait_for_their_in_fences) {
  if (!(dri_fence_get_caps(screen.handle()) & DRI_FENCE_CAP_NATIVE_FD)) GTEST_SKIP() << "no sync files";
  const owned_image image = create(2, 2);
  ASSERT_TRUE(image);
  // With -1 there is no descriptor to import, so the context makes a fence of its own.
  dri_fence* fence = dri_create_fence_fd(context, -1);
  ASSERT_TRUE(fence);
  for (int i = 0; i < 2; ++i) {
    const int fd = dri_get_fence_fd(screen.handle(), fence);
    ASSERT_GE(fd, 0);
    // The descriptor is closed at the end of this pass, so the image needs its own hold on the
    // fence.
    dri2_set_in_fence_fd(image.get(), fd);
    // fcntl answers -1 for a closed descriptor, so this shows that it is still open, and also that
    // it is close-on-exec.
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC) << "the client's descriptor was closed";
    close(fd);
  }
  fill(image.get(), 2, 2);
  EXPECT_EQ(read(image.get(), 1, 1, 1, 1), std::vector<uint32_t>{texel(1, 1)});
  dri_destroy_fence(screen.handle(), fence);
}

// A driver that cannot import sync files waits for the file itself: whatever polls readable once it has signalled,
// such as the read end of a pipe, holds the image back until then.
TEST_P(images, are_not_touched_before_their_in_fence_signals) {
  const owned_image image = create(2, 2);
  ASSERT_TRUE(image);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  dri2_set_in_fence_fd(image.get(), ends[0]);
  // The image has to hold a duplicate by now. Without one the pipe would have no read end, and the
  // write below would raise SIGPIPE.
  close(ends[0]);
  std::atomic<bool> signalled = false;
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Set before the write: once the byte has released fill(), the flag is sure to be true. In the
    // other order fill() could return first and the check fail by chance.
    signalled = true;
    EXPECT_EQ(write(ends[1], "s", 1), 1);
  });
  fill(image.get(), 2, 2);
  EXPECT_TRUE(signalled);
  // Joined before the write end is closed, as the thread writes to it.
  signaller.join();
  close(ends[1]);
  EXPECT_EQ(read(image.get(), 1, 1, 1, 1), std::vector<uint32_t>{texel(1, 1)});
}

TEST_P(images, list_the_formats_and_modifiers_they_import) {
  int count = 0;
  // A length of 0 asks for the count alone.
  ASSERT_TRUE(dri_query_dma_buf_formats(screen.handle(), 0, nullptr, &count));
  // More than two, so that the list of two asked for below is really cut short.
  ASSERT_GT(count, 2);
  // One slot more than needed, to show that the number stored is that of the formats and not the
  // capacity.
  std::vector<int> fourccs(count + 1, 0);
  int stored = 0;
  ASSERT_TRUE(dri_query_dma_buf_formats(screen.handle(), count + 1, fourccs.data(), &stored));
  EXPECT_EQ(stored, count);
  fourccs.resize(count);
  EXPECT_NE(std::ranges::find(fourccs, int(DRM_FORMAT_ARGB8888)), fourccs.end());
  EXPECT_EQ(std::ranges::find(fourccs, 0x83324258), fourccs.end());  // The sRGB alias is never offered.
  // A short list holds the first entries of the long one.
  std::vector<int> first(2, 0);
  ASSERT_TRUE(dri_query_dma_buf_formats(screen.handle(), 2, first.data(), &stored));
  EXPECT_EQ(stored, 2);
  EXPECT_EQ(first, std::vector<int>(fourccs.begin(), fourccs.begin() + 2));

  pipe_screen* driver = dri_get_pipe_screen(screen.handle());
  // A driver without modifiers leaves this pointer null. The answers expected below follow from
  // it, not from the driver's name.
  const bool has_modifiers = driver->query_dmabuf_modifiers != nullptr;
  int modifier_count = -1;
  // An unknown fourcc fails, whereas a known one succeeds even without modifiers and then counts
  // 0.
  EXPECT_FALSE(dri_query_dma_buf_modifiers(screen.handle(), 0x20202020, 0, nullptr, nullptr, &modifier_count));
  ASSERT_TRUE(dri_query_dma_buf_modifiers(screen.handle(), DRM_FORMAT_ARGB8888, 0, nullptr, nullptr, &modifier_count));
  EXPECT_EQ(modifier_count > 0, has_modifiers);
  if (modifier_count > 0) {
    std::vector<uint64_t> modifiers(modifier_count);
    std::vector<unsigned> external(modifier_count, 7);
    ASSERT_TRUE(dri_query_dma_buf_modifiers(screen.handle(), DRM_FORMAT_ARGB8888, modifier_count, modifiers.data(),
                                            external.data(), &modifier_count));
    EXPECT_NE(std::ranges::find(modifiers, DRM_FORMAT_MOD_LINEAR), modifiers.end());
  }

  // A marker that the refused query must leave in place.
  uint64_t planes = 99;
  EXPECT_FALSE(dri2_query_dma_buf_format_modifier_attribs(screen.handle(), DRM_FORMAT_ARGB8888, DRM_FORMAT_MOD_LINEAR,
                                                          DRI_MODIFIER_ATTRIB_PLANE_COUNT + 1, &planes));
  EXPECT_EQ(planes, 99u);
  EXPECT_EQ(dri2_query_dma_buf_format_modifier_attribs(screen.handle(), DRM_FORMAT_ARGB8888, DRM_FORMAT_MOD_LINEAR,
                                                       DRI_MODIFIER_ATTRIB_PLANE_COUNT, &planes),
            has_modifiers);
  if (has_modifiers) {
    EXPECT_EQ(planes, 1u);
    // NV12 keeps luma in one plane and interleaved chroma in a second, hence 2 where ARGB8888 has
    // 1.
    EXPECT_TRUE(dri2_query_dma_buf_format_modifier_attribs(screen.handle(), DRM_FORMAT_NV12, DRM_FORMAT_MOD_LINEAR,
                                                           DRI_MODIFIER_ATTRIB_PLANE_COUNT, &planes));
    EXPECT_EQ(planes, 2u);
    EXPECT_FALSE(dri2_query_dma_buf_format_modifier_attribs(screen.handle(), 0x20202020, DRM_FORMAT_MOD_LINEAR,
                                                            DRI_MODIFIER_ATTRIB_PLANE_COUNT, &planes));
  }
}

// Neither software driver compresses: every renderable format lists no rates and no modifiers for them.
TEST_P(images, list_no_compression_on_a_driver_without_it) {
  // Starts at -1 to tell a stored 0 from an output that was never written; the refused query at
  // the end must leave it at -1.
  int count = -1;
  unsigned rates[4] = {};
  ASSERT_TRUE(dri2_query_compression_rates(screen.handle(), screen.rgba8_config(), 4, rates, &count));
  EXPECT_EQ(count, 0);
  uint64_t modifiers[4] = {};
  count = -1;
  ASSERT_TRUE(dri2_query_compression_modifiers(screen.handle(), DRM_FORMAT_ARGB8888, DRI_COMPRESSION_DEFAULT, 4,
                                               modifiers, &count));
  EXPECT_EQ(count, 0);
  count = -1;
  EXPECT_FALSE(
      dri2_query_compression_modifiers(screen.handle(), 0x20202020, DRI_COMPRESSION_DEFAULT, 4, modifiers, &count));
  EXPECT_EQ(count, -1);
}

// The names become the fixture's GetParam(), so the tests above run once on each driver.
INSTANTIATE_TEST_SUITE_P(drivers, images, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
