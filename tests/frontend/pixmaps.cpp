/*
 * Binds pixmaps as textures through dri_set_tex_buffer2 and reads the texels back with
 * glGetTexImage, which must match what the pixmap held. The tests differ in how the pixels arrive:
 * copied by the fake loader, written into a shared memory segment by segment_loader, or not copied
 * at all because pixmap_loader hands out an image. Loader callbacks are plain functions without
 * captures, so they share segment_reads and pixmap_image with the tests, which set them before
 * binding. In each test the texture has to be bound to GL_TEXTURE_2D first, as the pixmap goes to
 * whichever texture is current there.
 */
#include <gtest/gtest.h>

#include <sys/shm.h>

#include <cstring>
#include <vector>

#include "brelind/context.h"
#include "brelind/drawable.h"
#include "brelind/image.h"
#include "fake_loader.h"
#include "khronos/gl.h"
#include "util/format/pipe_format.h"

namespace brelind {
namespace {

class pixmaps : public testing::TestWithParam<const char*> {};

// The loader writes the pixmap's rows at the stride of the texture's mapping, which must then stay as they are.
TEST_P(pixmaps, bound_as_textures_hold_the_pixmap_row_for_row) {
  const fake_screen screen(GetParam());
  ASSERT_TRUE(screen.handle());
  fake_window pixmap{.width = 7, .height = 5};  // 28 bytes a row: less than any aligned stride.
  // Every pixel is different, so a shifted row or a swapped channel shows. The largest index is
  // 34, which gives 0x22, 0x44 and 0x66 in the colour bytes: none carries into the next, and alpha
  // stays 0xff.
  for (int i = 0; i < pixmap.width * pixmap.height; ++i)
    pixmap.content.push_back(0xff000000u | uint32_t(i) * 0x010203u);
  const owned_drawable drawable(dri_create_drawable(screen.handle(), screen.rgba8_config(), true, &pixmap));
  ASSERT_TRUE(drawable);

  // Attributes come as name and value pairs, and the count passed with them is of pairs: 2 here,
  // for an array of four.
  const uint32_t version[] = {DRI_CONTEXT_MAJOR_VERSION, 3, DRI_CONTEXT_MINOR_VERSION, 2};
  unsigned error = DRI_CONTEXT_SUCCESS;
  dri_context* context = driCreateContextAttribs(screen.handle(), DRI_API_OPENGL_CORE, screen.rgba8_config(), nullptr,
                                                 2, version, &error, nullptr);
  ASSERT_TRUE(context) << error;
  // No drawable is needed, as the test only uploads to a texture and reads it back.
  ASSERT_TRUE(driBindContext(context, nullptr, nullptr));
  unsigned texture = 0;
  gl<void(int, unsigned*)>("glGenTextures")(1, &texture);
  gl<void(unsigned, unsigned)>("glBindTexture")(GL_TEXTURE_2D, texture);

  ASSERT_TRUE(dri_set_tex_buffer2(context, GL_TEXTURE_2D, DRI_TEXTURE_FORMAT_RGBA, drawable.get()));
  // Without a recorded read, back() on the next line would be undefined.
  ASSERT_FALSE(pixmap.gets.empty());
  // A stride above 28 bytes shows that the rows really were padded; with packed rows the
  // comparison below could not tell a wrong stride from a right one.
  EXPECT_GT(pixmap.gets.back().stride, 4 * pixmap.width);
  std::vector<uint32_t> texels(pixmap.content.size());
  // On a little-endian machine GL_BGRA bytes make up 0xAARRGGBB words, the layout of the content.
  // Rows of 28 bytes already meet GL's default pack alignment of 4, so the 35 texels arrive
  // without gaps.
  gl<void(unsigned, int, unsigned, unsigned, void*)>("glGetTexImage")(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                                                                      texels.data());
  EXPECT_EQ(texels, pixmap.content);

  driUnbindContext(context);
  driDestroyContext(context);
}

// A loader that shares memory with the server, which writes a pixmap straight into the texture's segment in rows
// packed to four bytes. Its private pointer is the fake_window whose content the pixmap holds.
int segment_reads = 0;
// Serves both shared-memory put callbacks, which have the same signature. Output is dropped
// because these tests look only at reads.
void no_put(dri_drawable*, int, int, int, int, int, int, int, const void*, unsigned, void*) {}
// The other get callbacks write nothing, so the right texels can come only through
// try_get_image_shm.
constexpr dri_swrast_loader segment_loader = {
    .base = {DRI_SWRAST_LOADER, 6},
    .get_drawable_info =
        [](dri_drawable*, int* x, int* y, int* width, int* height, void* loader) {
          *x = *y = 0;
          *width = static_cast<fake_window*>(loader)->width;
          *height = static_cast<fake_window*>(loader)->height;
        },
    .put_image = [](dri_drawable*, int, int, int, int, int, const void*, void*) {},
    .get_image = [](dri_drawable*, int, int, int, int, void*, void*) {},
    .put_image_strided = [](dri_drawable*, int, int, int, int, int, int, const void*, void*) {},
    .get_image_strided = [](dri_drawable*, int, int, int, int, int, void*, void*) {},
    .put_image_shm = no_put,
    .get_image_shm = [](dri_drawable*, int, int, int, int, int, void*) {},
    .put_image_shm_rows = no_put,
    .try_get_image_shm =
        [](dri_drawable*, int x, int y, int width, int height, int segment, void* loader) {
          const fake_window& window = *static_cast<const fake_window*>(loader);
          // shmat reports failure as -1 cast to a pointer, not as null, hence the comparison
          // below.
          void* base = shmat(segment, nullptr, 0);
          if (base == reinterpret_cast<void*>(-1)) return false;
          // The target is packed to the width of the request, while the source steps by the width
          // of the whole window. For x = 2, y = 1 and width = 3 in a window 7 wide, row 0 copies
          // from content[9] to word 0, and row 1 from content[16] to word 3.
          for (int row = 0; row < height; ++row)
            std::memcpy(static_cast<uint32_t*>(base) + size_t(row) * width,
                        &window.content[size_t(y + row) * window.width + x], sizeof(uint32_t) * size_t(width));
          // This drops only the mapping made above; the segment itself stays with whoever created
          // it.
          shmdt(base);
          // Counted after the copy, so a failed attach does not pass for a read.
          ++segment_reads;
          return true;
        },
};

TEST_P(pixmaps, bound_as_textures_are_read_into_their_shared_memory) {
  const fake_screen screen(GetParam(), segment_loader);
  ASSERT_TRUE(screen.handle());
  fake_window pixmap{.width = 7, .height = 5};
  // The multiplier differs per channel, and at index 34 the highest byte is 34 * 5 = 170, so again
  // nothing carries over.
  for (int i = 0; i < pixmap.width * pixmap.height; ++i)
    pixmap.content.push_back(0xff000000u | uint32_t(i) * 0x030405u);
  const owned_drawable drawable = make_drawable(screen, pixmap);
  ASSERT_TRUE(drawable);
  const current_context context(screen);
  ASSERT_TRUE(context.handle());
  unsigned texture = 0;
  gl<void(int, unsigned*)>("glGenTextures")(1, &texture);
  gl<void(unsigned, unsigned)>("glBindTexture")(GL_TEXTURE_2D, texture);
  // The counter outlives a test, and this one runs once per driver.
  segment_reads = 0;
  ASSERT_TRUE(dri_set_tex_buffer2(context.handle(), GL_TEXTURE_2D, DRI_TEXTURE_FORMAT_RGBA, drawable.get()));
  EXPECT_EQ(segment_reads, 1);
  std::vector<uint32_t> texels(pixmap.content.size());
  gl<void(unsigned, int, unsigned, unsigned, void*)>("glGetTexImage")(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                                                                      texels.data());
  EXPECT_EQ(texels, pixmap.content);
}

// A client whose pixmaps are images of its own hands out the pixmap as the front buffer, which the texture then is.
dri_image* pixmap_image = nullptr;
// Only the front bit of the request is granted, whatever else is asked for, and pixmap_image has
// to be set before a drawable asks for its buffers.
constexpr dri_image_loader pixmap_loader = {
    .base = {DRI_IMAGE_LOADER, 1},
    .get_buffers =
        [](dri_drawable*, unsigned, unsigned*, void*, uint32_t buffers, dri_image_buffers* out) {
          *out = {.image_mask = buffers & DRI_IMAGE_BUFFER_FRONT, .back = nullptr, .front = pixmap_image};
          return true;
        },
};

TEST_P(pixmaps, of_an_image_loader_bound_as_textures_are_the_clients_image) {
  const fake_screen screen(GetParam(), pixmap_loader.base);
  ASSERT_TRUE(screen.handle());
  const current_context context(screen);
  ASSERT_TRUE(context.handle());
  constexpr int width = 8, height = 4;
  constexpr uint32_t colour = 0xff336699u;
  pixmap_image = dri_create_image(screen.handle(), width, height, PIPE_FORMAT_B8G8R8A8_UNORM, nullptr, 0, 0, nullptr);
  ASSERT_TRUE(pixmap_image);
  int stride = 0;
  void* transfer = nullptr;
  // The stride is in bytes and may exceed the 32 that 8 pixels take, so the pointer is to bytes
  // and each row starts at y * stride.
  auto* pixels = static_cast<uint8_t*>(
      dri2_map_image(context.handle(), pixmap_image, 0, 0, width, height, DRI_IMAGE_MAP_WRITE, &stride, &transfer));
  ASSERT_TRUE(pixels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) std::memcpy(pixels + y * stride + 4 * x, &colour, sizeof colour);
  // The mapping ends before the image is bound, so that the texture sees the finished writes.
  dri2_unmap_image(context.handle(), pixmap_image, transfer);

  // The window gets a size but no content: the expected colour can come only from the image.
  fake_window window{.width = width, .height = height};
  const owned_drawable drawable(dri_create_drawable(screen.handle(), screen.rgba8_config(), true, &window));
  ASSERT_TRUE(drawable);
  unsigned texture = 0;
  gl<void(int, unsigned*)>("glGenTextures")(1, &texture);
  gl<void(unsigned, unsigned)>("glBindTexture")(GL_TEXTURE_2D, texture);
  ASSERT_TRUE(dri_set_tex_buffer2(context.handle(), GL_TEXTURE_2D, DRI_TEXTURE_FORMAT_RGBA, drawable.get()));
  std::vector<uint32_t> texels(width * height);
  gl<void(unsigned, int, unsigned, unsigned, void*)>("glGetTexImage")(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                                                                      texels.data());
  EXPECT_EQ(texels, std::vector<uint32_t>(width * height, colour));
  // The texture uses the image, so it is deleted first.
  gl<void(int, const unsigned*)>("glDeleteTextures")(1, &texture);
  dri2_destroy_image(pixmap_image);
}

// Each name reaches the tests through GetParam and selects the driver of their fake_screen.
INSTANTIATE_TEST_SUITE_P(drivers, pixmaps, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
