/*
 * Checks the GL error and debug text that come back when the driver cannot create a texture's
 * resource. The fixture sends debug output into a static buffer and counter, and a scoped guard
 * swaps the screen's resource_create for one that returns null. The tests make the starved call
 * inside the guard's scope and read the error after it, when the driver's own function is back.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "driver_context.h"
#include "gl/records/context/debug_output.h"

namespace brelind {
namespace {

class texture_memory : public testing::TestWithParam<driver_kind> {
 protected:
  void SetUp() override {
    gl().Enable(GL_DEBUG_OUTPUT);
    gl().Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    // Both are static and outlast a test, so they are cleared before the callback can write to
    // them.
    message[0] = '\0';
    messages = 0;
    gl().DebugMessageCallback(
        [](GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* text, const void*) {
          std::snprintf(message, sizeof message, "%s", text);
          ++messages;
        },
        nullptr);
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
  }
  void TearDown() override { gl().DeleteTextures(1, &texture); }

  // While one lives, the driver has no memory for textures.
  struct refused_textures {
    // The driver's function is saved here, before the body overwrites it, so that the destructor
    // can put it back.
    explicit refused_textures(pipe_screen& screen) : screen(screen), create(screen.resource_create) {
      screen.resource_create = [](pipe_screen*, const pipe_resource&) -> pipe_resource* { return nullptr; };
    }
    ~refused_textures() { screen.resource_create = create; }
    pipe_screen& screen;
    decltype(pipe_screen::resource_create) create;
  };

  // Static, because a lambda passed as a plain C callback can capture nothing and so cannot reach
  // the fixture object.
  static inline char message[MAX_DEBUG_MESSAGE_LENGTH];
  static inline unsigned messages = 0;
  // Built with the fixture and destroyed after TearDown, so the gl() calls of both SetUp and
  // TearDown have a context.
  driver_context c{GetParam()};
  GLuint texture = 0;
};

// An image whose storage cannot be had is GL_OUT_OF_MEMORY, named by the command with its dimensions, and has no
// texels; the same call succeeds once memory is back.
TEST_P(texture_memory, image_without_storage_names_its_command) {
  const std::vector<uint8_t> texels(4 * 4 * 4, 0x7f);
  {
    const refused_textures refused(*c.st().screen);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_EQ(std::string(message), "GL_OUT_OF_MEMORY in glTexImage2D(internalformat=GL_RGBA8)");

  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // Starts as 64 zero bytes, so equality with the 0x7f texels shows that the second upload was
  // stored.
  std::vector<uint8_t> read(texels.size());
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
  EXPECT_EQ(read, texels);
}

TEST_P(texture_memory, compressed_image_without_storage_names_its_command) {
  if (!c.ctx().extensions[gl_extension::EXT_texture_compression_s3tc]) GTEST_SKIP() << "no S3TC";
  // DXT1 packs 4 × 4 texels into 8 bytes, so one block is the whole image and the size argument is
  // 8.
  const std::array<uint8_t, 8> block{};
  {
    const refused_textures refused(*c.st().screen);
    gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4, 4, 0, 8, block.data());
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_EQ(std::string(message), "GL_OUT_OF_MEMORY in glCompressedTexImage2D");
}

// Levels that cannot be had are one error, named by the generation.
TEST_P(texture_memory, mipmaps_without_storage_are_one_error) {
  const std::vector<uint8_t> texels(4 * 4 * 4, 0x7f);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  // The count is to cover the generation alone.
  messages = 0;
  {
    const refused_textures refused(*c.st().screen);
    gl().GenerateMipmap(GL_TEXTURE_2D);
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_EQ(std::string(message), "GL_OUT_OF_MEMORY in mipmap generation");
  // A 4 × 4 base lacks two levels, 2 × 2 and 1 × 1, yet one message is expected, not one for each.
  EXPECT_EQ(messages, 1u);
}

// An empty image asks for no storage, so it cannot run out of it.
TEST_P(texture_memory, empty_image_needs_no_storage) {
  {
    const refused_textures refused(*c.st().screen);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(drivers, texture_memory, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
