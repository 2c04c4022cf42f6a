// glPixelStore: which names each API has, which values it refuses, and whether skips fall on compressed blocks.
#include "gl/records/pixels/pixel_store.h"

#include <gtest/gtest.h>

#include <optional>

#include "gl/main/pixels/pixel_store_commands.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

TEST(pixel_store, names_and_values_follow_the_api) {
  const struct {
    gl_api api;
    unsigned version;
    GLenum pname;
    // A float carries the parameter for both commands; rows for glPixelStorei convert it back to
    // an integer.
    float param;
    bool as_float;
    GLenum error;
    // For a refused value this is the initial one, such as an alignment of 4, which shows that the
    // refusal stored nothing. It is empty for names that the context does not have, which are not
    // queried.
    std::optional<GLint> stored;  // read back through glGetIntegerv
  } cases[] = {
      {gl_api::compat, 0, GL_UNPACK_ALIGNMENT, 3, false, GL_INVALID_VALUE, 4},
      {gl_api::compat, 0, GL_UNPACK_ALIGNMENT, 16, false, GL_INVALID_VALUE, 4},
      {gl_api::compat, 0, GL_UNPACK_ALIGNMENT, 0, false, GL_INVALID_VALUE, 4},
      {gl_api::compat, 0, GL_PACK_ALIGNMENT, 8, false, GL_NO_ERROR, 8},
      {gl_api::compat, 0, GL_PACK_ROW_LENGTH, 2.5f, true, GL_NO_ERROR, 3},
      {gl_api::compat, 0, GL_PACK_ROW_LENGTH, -2.5f, true, GL_INVALID_VALUE, 0},
      {gl_api::compat, 0, GL_UNPACK_SKIP_PIXELS, -1, false, GL_INVALID_VALUE, 0},
      {gl_api::core, 0, GL_UNPACK_COMPRESSED_BLOCK_SIZE, 16, false, GL_NO_ERROR, 16},
      {gl_api::core, 0, GL_PACK_COMPRESSED_BLOCK_DEPTH, -4, false, GL_INVALID_VALUE, 0},
      {gl_api::core, 0, GL_UNPACK_SKIP_IMAGES, 2, false, GL_NO_ERROR, 2},
      {gl_api::compat, 0, GL_TEXTURE_2D, 1, false, GL_INVALID_ENUM, std::nullopt},
      {gl_api::es2, 20, GL_UNPACK_SWAP_BYTES, 1, false, GL_INVALID_ENUM, std::nullopt},
      {gl_api::es2, 32, GL_PACK_LSB_FIRST, 1, false, GL_INVALID_ENUM, std::nullopt},
      {gl_api::es2, 32, GL_UNPACK_COMPRESSED_BLOCK_WIDTH, 4, false, GL_INVALID_ENUM, std::nullopt},
      {gl_api::es2, 20, GL_UNPACK_IMAGE_HEIGHT, 4, false, GL_INVALID_ENUM, std::nullopt},
      {gl_api::es2, 20, GL_PACK_SKIP_IMAGES, 4, false, GL_INVALID_ENUM, std::nullopt},
      {gl_api::es2, 30, GL_UNPACK_IMAGE_HEIGHT, 4, false, GL_NO_ERROR, 4},
      {gl_api::es2, 20, GL_UNPACK_ROW_LENGTH, 7, false, GL_NO_ERROR, 7},
      {gl_api::es1, 11, GL_PACK_ALIGNMENT, 2, false, GL_NO_ERROR, 2},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(gl_enum_name(t.pname));
    // Several rows share a name, so the row number is needed to tell which one failed.
    SCOPED_TRACE(&t - cases);
    // Each row has a new context, so the expected values can rely on the initial state and no row
    // sees what another stored. The version matters as well: ES 2.0 refuses
    // GL_UNPACK_IMAGE_HEIGHT, and ES 3.0 takes it.
    test_context c(t.api, t.version);
    // The float form rounds before the value is checked: 2.5 is stored as 3, while -2.5 is still
    // negative and is refused.
    if (t.as_float)
      gl().PixelStoref(t.pname, t.param);
    else
      gl().PixelStorei(t.pname, GLint(t.param));
    EXPECT_EQ(c.take_error(), t.error);
    if (!t.stored) continue;
    // No row expects -1, so a query that writes nothing cannot pass.
    GLint value = -1;
    gl().GetIntegerv(t.pname, &value);
    EXPECT_EQ(value, *t.stored);
  }
}

// A skip must be a whole number of blocks, on each axis that the transfer has, once a block size is given.
TEST(pixel_store, compressed_skips_are_whole_blocks) {
  test_context c(gl_api::core);
  message_log log;
  const struct {
    unsigned dims;
    // Fields that a row does not name keep their defaults, so each row sets just the skip and the
    // block extents it is about.
    pixelstore_attrib store;
    const char* message;  // null when the transfer may go on
  } cases[] = {
      {2, {.skip_pixels = 2, .compressed_block_width = 4, .compressed_block_size = 8}, "f(skip-pixels % block-width)"},
      {2, {.skip_pixels = 2, .compressed_block_width = 4}, nullptr},
      {2, {.skip_pixels = 8, .compressed_block_width = 4, .compressed_block_size = 8}, nullptr},
      {1, {.skip_rows = 1, .compressed_block_height = 4, .compressed_block_size = 8}, nullptr},
      {2, {.skip_rows = 1, .compressed_block_height = 4, .compressed_block_size = 8}, "f(skip-rows % block-height)"},
      {2, {.skip_images = 1, .compressed_block_depth = 4, .compressed_block_size = 8}, nullptr},
      {3, {.skip_images = 1, .compressed_block_depth = 4, .compressed_block_size = 8}, "f(skip-images % block-depth)"},
      {3, {.skip_pixels = 3, .skip_rows = 3, .skip_images = 3, .compressed_block_size = 8}, nullptr},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(&t - cases);
    // Texts of an earlier row must not satisfy this one.
    log.clear();
    // A skip of 2 with blocks 4 wide leaves a remainder and is refused, while 8 is two whole
    // blocks. Without a block size nothing is checked. Rows count only from two dimensions and
    // images only from three, so the same store passes with fewer. In the last row the block
    // extents are left unset, and skips of 3 pass on every axis. The "f" is the caller's name that
    // opens each message.
    EXPECT_EQ(compressed_pixelstore_check(c.ctx, t.dims, t.store, "f"), !t.message);
    EXPECT_EQ(c.take_error(), t.message ? GL_INVALID_OPERATION : GL_NO_ERROR);
    if (t.message) EXPECT_TRUE(log.took(t.message)) << log.last();
  }
}

}  // namespace
}  // namespace brelind
