// Compressed uploads and readbacks of several slices when one slice, or the pack buffer, cannot be mapped: the error
// is recorded and the other slices are still stored and read.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "support/gl/message_log.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// While it lives, the context's driver maps no part of one layer of any texture, as one that has run out of memory.
class scoped_unmappable_layer {
 public:
  // The replacement hook is a lambda without captures, since texture_map is a plain function
  // pointer, so the saved hook and the layer live in static members. Only one object may be alive
  // at a time: a second would save the replacement itself as the original.
  scoped_unmappable_layer(test_context& c, int layer) : pipe_(*c.ctx.pipe) {
    // The original hook and the layer are stored before the replacement goes in, because the
    // replacement reads both on its first call.
    original_ = pipe_.texture_map;
    layer_ = layer;
    pipe_.texture_map = [](pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                           const pipe_box& box, pipe_transfer** transfer) -> void* {
      // Only the first layer of the box is compared. With layer 0, a box at z 0 gets null and a
      // box at z 1 goes on to the driver.
      return box.z == layer_ ? nullptr : original_(pipe, resource, level, usage, box, transfer);
    };
  }
  ~scoped_unmappable_layer() { pipe_.texture_map = original_; }
  scoped_unmappable_layer(const scoped_unmappable_layer&) = delete;
  scoped_unmappable_layer& operator=(const scoped_unmappable_layer&) = delete;

 private:
  static inline decltype(pipe_context::texture_map) original_ = nullptr;
  static inline int layer_ = -1;
  // The destructor writes through this reference, so the context must outlive the object.
  pipe_context& pipe_;
};

using block = std::array<uint8_t, 8>;  // one 4x4 block of DXT1

TEST(compressed_slices, a_slice_that_cannot_be_mapped_is_passed_over) {
  test_context c(gl_api::core);
  message_log log;
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D_ARRAY, texture);
  gl().TexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 2);
  // A 4x4 layer is one DXT1 block of 8 bytes, so the two layers take 16 bytes, which is the image
  // size that the upload states.
  const std::array<block, 2> zeros{}, layers = {block{1, 2, 3, 4, 5, 6, 7, 8}, block{9, 10, 11, 12, 13, 14, 15, 16}};
  const auto upload = [](const std::array<block, 2>& blocks) {
    gl().CompressedTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, 4, 4, 2, GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
                                 sizeof blocks, blocks.data());
  };
  // Both layers get known contents first, so that a layer passed over later reads back as zeros
  // and not as undefined storage.
  upload(zeros);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << log.last();

  {
    // The scope ends before the readback, which has to map both layers to show what was stored.
    const scoped_unmappable_layer unmappable(c, 0);
    upload(layers);
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_TRUE(log.took("glCompressedTexSubImage3D")) << log.last();
  std::array<block, 2> read{};
  gl().GetCompressedTexImage(GL_TEXTURE_2D_ARRAY, 0, read.data());
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << log.last();
  EXPECT_EQ(read, (std::array<block, 2>{zeros[0], layers[1]})) << "the second layer is stored";

  // With the driver mapping again, layer 0 now holds 1 to 8. The failed readback below must leave
  // 0xee in its place, a byte that neither upload contains.
  upload(layers);
  std::array<block, 2> untouched;
  for (block& b : untouched) b.fill(0xee);
  read = untouched;
  {
    const scoped_unmappable_layer unmappable(c, 0);
    gl().GetCompressedTexImage(GL_TEXTURE_2D_ARRAY, 0, read.data());
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_TRUE(log.took("glGetCompresssedTexImage")) << log.last();
  EXPECT_EQ(read, (std::array<block, 2>{untouched[0], layers[1]})) << "the second layer is read";
}

TEST(compressed_slices, a_pack_buffer_that_cannot_be_mapped_is_named) {
  test_context c(gl_api::core);
  message_log log;
  GLuint texture, buffer;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  gl().TexStorage2D(GL_TEXTURE_2D, 1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4);
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
  // The buffer holds exactly the one 8-byte block, so its size gives no reason to refuse and the
  // failure comes from mapping it.
  gl().BufferData(GL_PIXEL_PACK_BUFFER, sizeof(block), nullptr, GL_STREAM_READ);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << log.last();
  {
    const scoped_unmappable_buffers unmappable(c);
    // With a pack buffer bound, the null pointer is offset 0 into that buffer.
    gl().GetCompressedTexImage(GL_TEXTURE_2D, 0, nullptr);
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_TRUE(log.took("glGetCompresssedTexImage(map PBO failed)")) << log.last();
}

}  // namespace
}  // namespace brelind
