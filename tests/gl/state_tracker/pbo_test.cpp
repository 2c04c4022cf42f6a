/*
 * Tests transfers between textures and pixel buffers that are carried out by drawing, comparing
 * the bytes that arrive with those sent. The fixture switches the screen to blit transfers, and
 * most tests then upload or download through GL and look for shaders in the context's pbo state as
 * evidence that a draw was used. That state keeps its shaders and the choices made from the
 * screen's caps, so tests that change a cap reset it before the next transfer. Other tests build
 * the state directly or call the address computation without any transfer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "driver_context.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/state_tracker/textures/pbo.h"
#include "pipe/interface/screen.h"
#include "support/main/scoped_environment.h"

namespace brelind {
namespace {

using rgba = std::array<uint8_t, 4>;

// Uploads from a pixel buffer by drawing, on a screen that asks for transfers through the driver.
class pbo_uploads : public testing::TestWithParam<driver_kind> {
 protected:
  // The mode is set on the screen after the context exists, and must be in place before a test
  // makes its first transfer.
  pbo_uploads() : context(GetParam(), gl_api::core) {
    context.st().screen->caps.texture_transfer_modes = PIPE_TEXTURE_TRANSFER_BLIT;
  }
  // The body runs before the context member is destroyed, so the screen can still be reached here.
  ~pbo_uploads() override { context.st().screen->caps.texture_transfer_modes = 0; }

  // Leaves the buffer bound, and callers rely on that: until they unbind it, the pointer given to
  // an upload is an offset into this buffer, with null meaning its start. With null data the
  // storage is allocated but its contents are undefined.
  static GLuint unpack_buffer(const void* data, size_t size) {
    GLuint buffer = 0;
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    gl().BufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(size), data, GL_STATIC_DRAW);
    return buffer;
  }

  // Looks at the cached shaders, not at the last call: it is true once any upload shader has been
  // made since the state was created. To learn about one particular upload, reset the state first.
  bool drew() const {
    const st_pbo_state* pbo = context.st().pbo.get();
    if (!pbo) return false;
    for (const auto& shaders : pbo->upload_shaders)
      if (shaders[0] || shaders[1]) return true;
    return false;
  }

  // The counterpart of drew() for downloads, with the same limit: it tells that a download shader
  // has been made since the last reset.
  bool stored() const { return context.st().pbo && !context.st().pbo->download_shaders.empty(); }

  // The bytes of a buffer that the GL side has written into.
  static std::vector<uint8_t> buffer_bytes(GLenum target, size_t size) {
    std::vector<uint8_t> bytes(size);
    // Reads whichever buffer is bound to the target, so the caller must still have it bound.
    gl().GetBufferSubData(target, 0, GLsizeiptr(size), bytes.data());
    return bytes;
  }

  driver_context context;
};

TEST_P(pbo_uploads, a_sub_image_from_a_buffer_follows_the_unpack_state) {
  constexpr unsigned row_length = 6, width = 4, height = 3;
  // One row more than the image has, because the first is skipped. Texel (0, 0) comes from element
  // 1 * 6 + 1 = 7 and texel (3, 2) from element 22, the last but one of 24.
  std::vector<rgba> buffer_pixels((height + 1) * row_length);
  for (unsigned i = 0; i < buffer_pixels.size(); ++i)
    buffer_pixels[i] = {uint8_t(i), uint8_t(3 * i), uint8_t(200 - i), 255};

  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  // Comes before the unpack buffer is bound, so null only allocates. With a buffer bound it would
  // mean an upload from offset 0.
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  unpack_buffer(buffer_pixels.data(), buffer_pixels.size() * sizeof(rgba));
  gl().PixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
  gl().PixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
  gl().PixelStorei(GL_UNPACK_SKIP_ROWS, 1);
  gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_TRUE(drew());

  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  std::vector<rgba> texels(width * height);
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      EXPECT_EQ(texels[y * width + x], buffer_pixels[(y + 1) * row_length + x + 1]) << x << ", " << y;
}

// Each layer is drawn by an instance, whose layer the vertex shader writes, or, where it cannot, a geometry shader.
TEST_P(pbo_uploads, layers_from_a_buffer_land_in_their_own_layers) {
  // The image has one layer more than is written: uploads start at layer 1, so a layer index that
  // is off by one would disturb layer 0 or leave another layer wrong.
  constexpr unsigned width = 3, height = 2, layers = 4, written = 3;
  std::vector<rgba> buffer_pixels(width * height * written);
  for (unsigned i = 0; i < buffer_pixels.size(); ++i)
    buffer_pixels[i] = {uint8_t(7 * i), uint8_t(255 - i), uint8_t(i * i), uint8_t(100 + i)};
  // A reference into the screen's caps, so assigning to it changes what the next pbo state will
  // see. The driver's own value is put back at the end.
  bool& vs_layer = context.st().screen->caps.vs_layer_viewport;
  const bool had_vs_layer = vs_layer;
  for (const bool layer_from_vs : {true, false}) {
    SCOPED_TRACE(layer_from_vs ? "layer from the vertex shader" : "layer from a geometry shader");
    // The choice is made when the state is first needed.
    context.st().pbo.reset();
    vs_layer = layer_from_vs;
    GLuint texture = 0;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D_ARRAY, texture);
    gl().TexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, width, height, layers);
    unpack_buffer(buffer_pixels.data(), buffer_pixels.size() * sizeof(rgba));
    // One layer is drawn without instances, and so without the geometry shader; the draw below writes it again.
    gl().TexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 1, width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_TRUE(drew());
    // The geometry shader is made only when a draw needs it, so it must be absent here even where
    // layers will go through one.
    EXPECT_EQ(context.st().pbo->geometry_shader, nullptr);
    // Starts at offset 0 of the buffer again, so layer 1 receives the same pixels as before and
    // layers 2 and 3 the rest.
    gl().TexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 1, width, height, written, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    ASSERT_TRUE(context.st().pbo);
    EXPECT_EQ(context.st().pbo->layer_via_gs, !layer_from_vs);
    EXPECT_EQ(context.st().pbo->geometry_shader != nullptr, !layer_from_vs);
    EXPECT_TRUE(drew());

    gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    std::vector<rgba> texels(width * height * layers);
    gl().GetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    const size_t layer_size = width * height;
    // Nothing is uploaded to layer 0, so this expects newly allocated storage to read as zeros.
    for (size_t i = 0; i < layer_size; ++i) EXPECT_EQ(texels[i], rgba{}) << "layer 0 is left alone";
    // A layer has 6 texels, so the 18 pixels of the buffer must appear as texels 6 to 23.
    for (size_t i = 0; i < buffer_pixels.size(); ++i) EXPECT_EQ(texels[layer_size + i], buffer_pixels[i]) << i;
    gl().DeleteTextures(1, &texture);
  }
  vs_layer = had_vs_layer;
}

// Blocks from a buffer are drawn as texels of their size; the image then holds the same bytes, and samples as one
// filled from client memory does.
TEST_P(pbo_uploads, compressed_blocks_from_a_buffer_are_stored_as_they_are) {
  constexpr GLsizei width = 8, height = 8, layers = 3, block = 4;
  const struct {
    GLenum format;
    unsigned block_bytes;
  } formats[] = {{GL_COMPRESSED_RED_RGTC1, 8}, {GL_COMPRESSED_RGBA_BPTC_UNORM, 16}};
  for (const auto& f : formats) {
    SCOPED_TRACE(testing::Message() << "format " << std::hex << f.format);
    // An 8 x 8 layer has 2 x 2 blocks, which makes 32 bytes for blocks of 8 bytes and 64 for
    // blocks of 16.
    const size_t layer_bytes = size_t(width / block) * (height / block) * f.block_bytes;
    std::vector<uint8_t> blocks(layer_bytes * layers);
    // As 37 is odd, the values repeat only after 256 bytes. The longest case has 192, so every
    // byte differs and a misplaced block cannot go unnoticed.
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 37 + 11);
    constexpr size_t offset = 64;  // where the blocks start in the buffer
    // Holds only layers 1 and 2, after the unused start. Layer 0 of both textures is filled from
    // client memory.
    std::vector<uint8_t> buffer_bytes(offset + layer_bytes * (layers - 1));
    std::copy(blocks.begin() + ptrdiff_t(layer_bytes), blocks.end(), buffer_bytes.begin() + offset);

    GLuint textures[2] = {};
    gl().GenTextures(2, textures);
    for (const GLuint texture : textures) {
      gl().BindTexture(GL_TEXTURE_2D_ARRAY, texture);
      gl().TexStorage3D(GL_TEXTURE_2D_ARRAY, 1, f.format, width, height, layers);
      gl().CompressedTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, width, height, 1, f.format, GLsizei(layer_bytes),
                                   blocks.data());
    }
    // Forgets shaders made for the previous format, so that drew() below speaks for this upload
    // alone.
    context.st().pbo.reset();
    // The first from the buffer, by drawing; the second from client memory, by the CPU.
    gl().BindTexture(GL_TEXTURE_2D_ARRAY, textures[0]);
    const GLuint buffer = unpack_buffer(buffer_bytes.data(), buffer_bytes.size());
    gl().CompressedTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 1, width, height, layers - 1, f.format,
                                 GLsizei(layer_bytes * (layers - 1)), reinterpret_cast<const void*>(offset));
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_TRUE(drew());
    // Needed before the second upload: with the buffer still bound, the address in blocks would be
    // taken as an offset into it.
    gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    gl().BindTexture(GL_TEXTURE_2D_ARRAY, textures[1]);
    gl().CompressedTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 1, width, height, layers - 1, f.format,
                                 GLsizei(layer_bytes * (layers - 1)), blocks.data() + layer_bytes);

    std::array<std::vector<uint8_t>, 2> stored;
    std::array<std::vector<rgba>, 2> decoded;
    for (unsigned i = 0; i < 2; ++i) {
      gl().BindTexture(GL_TEXTURE_2D_ARRAY, textures[i]);
      stored[i].resize(blocks.size());
      gl().GetCompressedTexImage(GL_TEXTURE_2D_ARRAY, 0, stored[i].data());
      decoded[i].resize(size_t(width) * height * layers);
      gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
      gl().GetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, decoded[i].data());
    }
    // Two separate checks: the blocks must be stored unchanged by either route, and below, both
    // images must decode to the same texels.
    EXPECT_EQ(stored[0], blocks);
    EXPECT_EQ(stored[1], blocks);
    EXPECT_EQ(decoded[0], decoded[1]);
    gl().DeleteTextures(2, textures);
    gl().DeleteBuffers(1, &buffer);
  }
}

// Integers pass as they are, but between signed and unsigned they are clamped to the range of the destination.
TEST_P(pbo_uploads, integer_texels_pass_unconverted_or_clamped) {
  using words = std::array<uint32_t, 4>;
  // The texels are kept as raw words, also for the signed format. In the second row 0x80000000 and
  // 0xffffffff are beyond the largest int, so both become 0x7fffffff; reading them as negative
  // numbers would be the mistake.
  const struct {
    GLenum internal_format, type, read_type;
    words values, texels;
  } rows[] = {
      {GL_R32UI, GL_UNSIGNED_INT, GL_UNSIGNED_INT, {0, 7, 0x7fffffff, 0xfffffffe}, {0, 7, 0x7fffffff, 0xfffffffe}},
      {GL_R32I,
       GL_UNSIGNED_INT,
       GL_INT,
       {5, 0x7fffffff, 0x80000000, 0xffffffff},
       {5, 0x7fffffff, 0x7fffffff, 0x7fffffff}},
  };
  for (const auto& row : rows) {
    GLuint texture = 0;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    // Allocates with the type that matches the internal format. Only the upload below uses
    // row.type, so any clamping happens there.
    gl().TexImage2D(GL_TEXTURE_2D, 0, GLint(row.internal_format), 4, 1, 0, GL_RED_INTEGER, row.read_type, nullptr);
    const GLuint buffer = unpack_buffer(row.values.data(), sizeof row.values);
    gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 1, GL_RED_INTEGER, row.type, nullptr);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_TRUE(drew());

    gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    words texels{};
    gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, row.read_type, texels.data());
    EXPECT_EQ(texels, row.texels) << row.internal_format;
    gl().DeleteBuffers(1, &buffer);
    gl().DeleteTextures(1, &texture);
  }
}

TEST_P(pbo_uploads, a_download_into_a_buffer_follows_the_pack_state) {
  constexpr unsigned width = 3, height = 2, layers = 3, row_length = 5;
  std::vector<rgba> texels(width * height * layers);
  for (unsigned i = 0; i < texels.size(); ++i) texels[i] = {uint8_t(i + 1), uint8_t(100 + i), uint8_t(3 * i), 255};
  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D_ARRAY, texture);
  gl().TexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, width, height, layers, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());

  // With rows of 5 pixels, 2 rows and 3 layers this is 120 bytes, plus one pixel of 4 for the
  // skip. The last texel lands in pixel 28, bytes 112 to 115.
  const size_t size = row_length * height * layers * sizeof(rgba) + sizeof(rgba);
  GLuint buffer = 0;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
  // Filled with zeros so that pixels the download must not touch can be told from those it wrote.
  // BufferData copies the temporary before it goes away.
  gl().BufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(size), std::vector<uint8_t>(size).data(), GL_STREAM_READ);
  gl().PixelStorei(GL_PACK_ROW_LENGTH, row_length);
  gl().PixelStorei(GL_PACK_SKIP_PIXELS, 1);
  gl().GetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  // All three layers are fetched by one call, so a driver that cannot draw to layers is expected
  // to make no download shader. The bytes below must be right either way.
  EXPECT_EQ(stored(), context.st().pbo->layered);

  const std::vector<uint8_t> bytes = buffer_bytes(GL_PIXEL_PACK_BUFFER, size);
  for (unsigned layer = 0; layer < layers; ++layer)
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) {
        rgba packed;
        // The image height is left at its default, so layers follow each other after 2 rows. Texel
        // (0, 0) of layer 1 is at pixel 2 * 5 + 1 = 11.
        std::memcpy(packed.data(), &bytes[((layer * height + y) * row_length + x + 1) * sizeof(rgba)], sizeof packed);
        EXPECT_EQ(packed, texels[(layer * height + y) * width + x]) << x << ", " << y << ", " << layer;
      }
  // The pixel before the first row is passed over by GL_PACK_SKIP_PIXELS and must still be zero.
  rgba skipped;
  std::memcpy(skipped.data(), bytes.data(), sizeof skipped);
  EXPECT_EQ(skipped, rgba{});
}

// Through a shader whose image declares the buffer's format, and through one that leaves it to the view; signed
// texels stored as unsigned are clamped at 0.
TEST_P(pbo_uploads, integer_texels_download_unconverted_or_clamped) {
  // Holds both signs and the ends of the range. Read as unsigned, -5 and -0x7fffffff become 0,
  // while 0x7fffffff fits both types and stays.
  const std::array<int32_t, 4> values = {-5, 0, 0x7fffffff, -0x7fffffff};
  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_R32I, 2, 2, 0, GL_RED_INTEGER, GL_INT, values.data());
  GLuint buffer = 0;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
  const struct {
    GLenum type;
    std::array<int32_t, 4> stored;
  } rows[] = {{GL_INT, values}, {GL_UNSIGNED_INT, {0, 0, 0x7fffffff, 0}}};
  bool& formatted = context.st().screen->caps.image_store_formatted;
  const bool had_formatted = formatted;
  for (const bool undeclared : {true, false})
    for (const auto& row : rows) {
      SCOPED_TRACE(undeclared ? "undeclared format" : "declared format");
      // The shader depends on the cap, so the old state has to go before each case or a shader
      // made for the other setting would serve again.
      context.st().pbo.reset();
      formatted = undeclared;
      // Gives the buffer new storage, so the result of the case before cannot pass for this one.
      gl().BufferData(GL_PIXEL_PACK_BUFFER, sizeof values, nullptr, GL_STREAM_READ);
      gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, row.type, nullptr);
      EXPECT_TRUE(stored());

      std::array<int32_t, 4> read{};
      gl().GetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, sizeof read, read.data());
      EXPECT_EQ(read, row.stored) << row.type;
    }
  formatted = had_formatted;
}

// What the screen lacks turns transfers by drawing off, and decides how layers are reached.
TEST_P(pbo_uploads, the_screen_decides_which_transfers_are_drawn) {
  screen_caps& caps = context.st().screen->caps;
  // A whole copy, because each case changes different caps and must start from the same ones.
  const screen_caps had = caps;
  // Each row changes the caps and lists the decisions expected. Losing buffer textures stops both
  // directions; losing views of another target or empty framebuffers stops downloads only; losing
  // a way to reach layers leaves both directions working, but one layer at a time.
  const struct {
    const char* what;
    void (*change)(screen_caps&);
    bool upload_ok, download_ok, layered, layer_via_gs;
  } cases[] = {
      {"everything", [](screen_caps&) {}, true, true, true, false},
      {"no texture buffers", [](screen_caps& c) { c.texture_buffer_object = false; }, false, false, false, false},
      {"whole-buffer views only", [](screen_caps& c) { c.texture_buffer_offset_alignment = 0; }, false, false, false,
       false},
      {"no view of another target", [](screen_caps& c) { c.sampler_view_target = false; }, true, false, true, false},
      {"no empty framebuffer", [](screen_caps& c) { c.framebuffer_no_attachments = false; }, true, false, true, false},
      {"layer from a geometry shader", [](screen_caps& c) { c.vs_layer_viewport = false; }, true, true, true, true},
      {"geometry shader too small",
       [](screen_caps& c) {
         c.vs_layer_viewport = false;
         // A triangle needs three vertices, so with two the geometry shader cannot pass one on,
         // and drawing to layers has to be given up.
         c.max_geometry_output_vertices = 2;
       },
       true, true, false, false},
      {"no instances", [](screen_caps& c) { c.draw_instanced = false; }, true, true, false, false},
  };
  for (const auto& c : cases) {
    caps = had;
    // Set for every driver, so that the expected values do not depend on what the driver itself
    // offers. The case's change comes afterwards and may turn either off again.
    caps.vs_layer_viewport = caps.draw_instanced = true;
    c.change(caps);
    // Built directly from the caps as they are now, without touching the state cached in the
    // context, so no reset is needed.
    const st_pbo_state state(context.st());
    EXPECT_EQ(state.upload_ok, c.upload_ok) << c.what;
    EXPECT_EQ(state.download_ok, c.download_ok) << c.what;
    EXPECT_EQ(state.layered, c.layered) << c.what;
    EXPECT_EQ(state.layer_via_gs, c.layer_via_gs) << c.what;
  }
  caps = had;
}

// VORL_COMPUTE_PBO forces downloads by compute shader whatever its value; one beginning with "spec" specialises them.
TEST_P(pbo_uploads, the_environment_forces_and_specialises_compute_downloads) {
  constexpr char variable[] = "VORL_COMPUTE_PBO";
  scoped_environment environment;
  // The value "spe" stops one letter short of the prefix, so it forces compute downloads without
  // specialising them, while "specialized" shows that whatever follows the prefix is ignored.
  const struct {
    const char* value;  // null: unset
    bool forced, specialized;
  } cases[] = {{nullptr, false, false}, {"1", true, false},   {"", true, false},
               {"spe", true, false},    {"spec", true, true}, {"specialized", true, true}};
  for (const auto& c : cases) {
    if (c.value)
      environment.set(variable, c.value);
    else
      environment.unset(variable);
    const st_pbo_state state(context.st());
    EXPECT_EQ(state.compute_forced, c.forced) << (c.value ? c.value : "unset");
    EXPECT_EQ(state.compute_specialized, c.specialized) << (c.value ? c.value : "unset");
  }
}

// A target without layers takes the shader without them; one shader serves every buffer format unless the driver
// needs the image to declare it.
TEST_P(pbo_uploads, download_shaders_are_made_once_for_what_changes_the_code) {
  bool& formatted = context.st().screen->caps.image_store_formatted;
  const bool had_formatted = formatted;
  for (const bool undeclared : {true, false}) {
    SCOPED_TRACE(undeclared ? "undeclared format" : "declared format");
    context.st().pbo.reset();
    formatted = undeclared;
    // The reference is good only until the next reset, so it is fetched again in each round, after
    // the cap has been changed.
    st_pbo_state& pbo = st_get_pbo_state(context.st());
    // The source format stays fixed, so a difference between two results can come only from the
    // target, the destination format or the layered flag. Equal results mean that the cached
    // shader was reused.
    const auto shader = [&](pipe_texture_target target, pipe_format destination, bool layered) {
      return st_pbo_download_fs_get(pbo, target, PIPE_FORMAT_R8G8B8A8_UNORM, destination, layered);
    };
    constexpr pipe_format rgba8 = PIPE_FORMAT_R8G8B8A8_UNORM, rgba32f = PIPE_FORMAT_R32G32B32A32_FLOAT;
    EXPECT_EQ(shader(PIPE_TEXTURE_2D, rgba8, true), shader(PIPE_TEXTURE_2D, rgba8, false));
    EXPECT_EQ(shader(PIPE_TEXTURE_RECT, rgba8, true), shader(PIPE_TEXTURE_RECT, rgba8, false));
    EXPECT_NE(shader(PIPE_TEXTURE_2D_ARRAY, rgba8, true), shader(PIPE_TEXTURE_2D_ARRAY, rgba8, false));
    EXPECT_NE(shader(PIPE_TEXTURE_CUBE, rgba8, true), shader(PIPE_TEXTURE_CUBE, rgba8, false)) << "faces are layers";
    // Compares two comparisons: the formats share a shader exactly when the image need not declare
    // its format.
    EXPECT_EQ(shader(PIPE_TEXTURE_2D, rgba8, false) == shader(PIPE_TEXTURE_2D, rgba32f, false), undeclared);
  }
  formatted = had_formatted;
}

// The rows reach the buffer bottom-up whether the framebuffer stores them so or upside down, and the pack state's
// inversion turns them round.
TEST_P(pbo_uploads, read_pixels_into_a_buffer_stores_rows_bottom_up) {
  context.ctx().extensions[gl_extension::VORL_framebuffer_flip_y] = true;
  const struct {
    bool flipped, inverted;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flipped " << c.flipped << ", inverted " << c.inverted);
    context.bind_framebuffer(8, 8);
    // Set before the clear, so the red row is stored on the side that this orientation puts it on.
    gl().FramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_FLIP_Y_VORL, c.flipped);
    gl().Enable(GL_SCISSOR_TEST);
    // Only the bottom row in GL's coordinates turns red. The rest is never cleared and is expected
    // to read as zeros.
    gl().Scissor(0, 0, 8, 1);
    gl().ClearColor(1, 0, 0, 1);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    gl().Disable(GL_SCISSOR_TEST);

    GLuint buffer = 0;
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    gl().BufferData(GL_PIXEL_PACK_BUFFER, 4 * 3 * sizeof(rgba), nullptr, GL_STREAM_READ);
    gl().PixelStorei(GL_PACK_INVERT_VORL, c.inverted);
    context.st().pbo.reset();
    // Reads 4 x 3 pixels from the bottom edge, so the red row is the first of the rows read. The
    // framebuffer's 8 rows are more than are read, so a wrong flip would miss the red row
    // altogether.
    gl().ReadPixels(2, 0, 4, 3, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_TRUE(stored());

    const std::vector<uint8_t> bytes = buffer_bytes(GL_PIXEL_PACK_BUFFER, 4 * 3 * sizeof(rgba));
    // Inversion stores the bottom row last, at index 2 of 3. The framebuffer's flip must not
    // matter here.
    const unsigned red_row = c.inverted ? 2 : 0;
    for (unsigned y = 0; y < 3; ++y)
      for (unsigned x = 0; x < 4; ++x) {
        rgba pixel;
        std::memcpy(pixel.data(), &bytes[(y * 4 + x) * sizeof(rgba)], sizeof pixel);
        EXPECT_EQ(pixel, (y == red_row ? rgba{255, 0, 0, 255} : rgba{})) << x << ", " << y;
      }
    gl().PixelStorei(GL_PACK_INVERT_VORL, GL_FALSE);
    gl().BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl().DeleteBuffers(1, &buffer);
  }
}

// The window of the buffer that the view must cover, for a 4 x 2 transfer of 4-byte pixels.
struct window_case {
  const char* what;
  pixelstore_attrib store;
  GLenum target;
  uintptr_t offset;
  // When false, the window must be refused, and the fields below are not looked at.
  bool fits;
  // Both count elements of the view, not bytes. The stride is negative when rows run backwards.
  int32_t xoffset = 0, stride = 0;
  unsigned first_pixel = 0;  // the element of pixel (0, 0)
  int32_t image_size = 8;    // elements from one image to the next
};

TEST_P(pbo_uploads, the_buffer_window_follows_the_pixel_store_state) {
  // Nothing is read from the buffer, only its size and the offsets matter, so it needs no data.
  unpack_buffer(nullptr, 4096);
  gl_buffer_object* buffer = context.ctx().unpack.buffer.get();
  const unsigned alignment = context.ctx().consts.texture_buffer_offset_alignment;
  // A row shorter than the transfer or an offset that is no multiple of the pixel size is refused.
  // A view must start at an aligned offset, so for offset 4 the remainder goes into xoffset if the
  // alignment is larger than a pixel; otherwise the view itself starts at element 1. Inverted rows
  // begin at the second row, element 4, with stride -4. An image height of 3 gives 4 * 3 = 12
  // elements per image, but for a 1D array an image is one row of 4.
  const window_case cases[] = {
      {"plain", {.alignment = 4}, GL_TEXTURE_2D, 0, true, 0, 4},
      {"row length", {.alignment = 4, .row_length = 6}, GL_TEXTURE_2D, 0, true, 0, 6, 0, 12},
      {"short row", {.alignment = 4, .row_length = 3}, GL_TEXTURE_2D, 0, false},
      {"misaligned offset", {.alignment = 4}, GL_TEXTURE_2D, 6, false},
      {"offset by a pixel", {.alignment = 4}, GL_TEXTURE_2D, 4, true, alignment > 4 ? 1 : 0, 4, 1},
      {"inverted", {.alignment = 4, .invert = true}, GL_TEXTURE_2D, 0, true, 4, -4, 4},
      {"image height", {.alignment = 4, .image_height = 3}, GL_TEXTURE_2D_ARRAY, 0, true, 0, 4, 0, 12},
      {"beyond what a view of a buffer can reach", {.alignment = 4}, GL_TEXTURE_2D, uintptr_t{1} << 32, false},
      {"1D array rows are its images", {.alignment = 4, .image_height = 3}, GL_TEXTURE_1D_ARRAY, 0, true, 0, 4, 0, 4},
  };
  for (const window_case& c : cases) {
    pixelstore_attrib store = c.store;
    // The table cannot name the buffer, which exists only at run time, so it is attached to a copy
    // of the case's store.
    store.buffer.reset(buffer);
    pbo_addresses addresses{.x = 0, .y = 0, .width = 4, .height = 2, .depth = 1, .bytes_per_pixel = 4};
    const bool fits = st_pbo_fill_addresses_from_packing(context.st(), c.target, false, store,
                                                         reinterpret_cast<const void*>(c.offset), addresses);
    EXPECT_EQ(fits, c.fits) << c.what;
    // A refused window leaves no addresses to compare, and a wrong answer has already been
    // reported above.
    if (!fits || !c.fits) continue;
    EXPECT_EQ(addresses.params.xoffset, c.xoffset) << c.what;
    EXPECT_EQ(addresses.params.stride, c.stride) << c.what;
    // How the start is divided between the two depends on the driver's alignment, but their sum
    // must not.
    EXPECT_EQ(addresses.first_element + unsigned(addresses.params.xoffset), c.first_pixel) << c.what;
    EXPECT_EQ(addresses.params.image_size, c.image_size) << c.what;
  }
}

// Where buffer views read only in RGBA order, the buffer is read as its bits in that order and the texture is drawn
// through a view that puts the channels back.
TEST_P(pbo_uploads, buffers_in_other_orders_are_drawn_through_reordered_views) {
  // In the first row the bytes 1, 2, 3, 4 mean blue, green, red and alpha. A view in RGBA order
  // reads the 1 as red, so the drawing has to write it to the blue channel.
  const struct {
    GLenum internal_format, format;
    std::vector<uint8_t> pixels;  // two texels
  } rows[] = {
      {GL_RGBA8, GL_BGRA, {1, 2, 3, 4, 5, 6, 7, 8}},
      {GL_ALPHA8, GL_ALPHA, {10, 20}},
      {GL_LUMINANCE8, GL_LUMINANCE, {30, 40}},
      {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, {50, 60, 70, 80}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.format);
    // A context of its own, made without asking for the core profile, which no longer has the
    // alpha and luminance formats. The fixture's settings are therefore repeated for it.
    driver_context c(GetParam());
    c.st().screen->caps.texture_transfer_modes = PIPE_TEXTURE_TRANSFER_BLIT;
    c.st().screen->caps.buffer_sampler_view_rgba_only = true;
    GLuint texture = 0;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    gl().TexImage2D(GL_TEXTURE_2D, 0, row.internal_format, 2, 1, 0, row.format, GL_UNSIGNED_BYTE, nullptr);
    const GLuint buffer = unpack_buffer(row.pixels.data(), row.pixels.size());
    // The rows can be as short as 2 bytes, so rounding them up to 4 is turned off, and likewise
    // for the readback below.
    gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 1, row.format, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    // The same test as drew(), which looks only at the fixture's context and not at this one.
    const st_pbo_state* pbo = c.st().pbo.get();
    EXPECT_TRUE(pbo &&
                std::ranges::any_of(pbo->upload_shaders, [](const auto& shaders) { return shaders[0] || shaders[1]; }))
        << "not drawn";

    gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    std::vector<uint8_t> texels(row.pixels.size());
    gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
    // Asks for the order of the upload, so any channel that was not put back shows as a changed
    // byte.
    gl().GetTexImage(GL_TEXTURE_2D, 0, row.format, GL_UNSIGNED_BYTE, texels.data());
    EXPECT_EQ(texels, row.pixels);
    gl().DeleteBuffers(1, &buffer);
    gl().DeleteTextures(1, &texture);
    c.st().screen->caps.buffer_sampler_view_rgba_only = false;
  }
}

// Without a naming function the two drivers appear in the test names as indices, 0 for spanpipe
// and 1 for lanepipe.
INSTANTIATE_TEST_SUITE_P(drivers, pbo_uploads, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
