/*
 * Downloads the same texels twice, first with the compute path switched off and then with it
 * forced, and requires equal bytes from both. The fixture steers the path through the screen's
 * capabilities and the pixel-buffer state, and counts the cached shaders and their uses, so that a
 * silent fallback to the CPU does not pass for a compute download. Tests that lower a capability
 * or hook a driver function put it back themselves, while the fixture's destructor resets the
 * transfer mode. Drivers without compute shaders skip the tests; one that cannot compile the
 * conversion still has its results compared in some of them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver_context.h"
#include "gl/state_tracker/textures/compute_download.h"
#include "gl/state_tracker/textures/pbo.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// glGetTexImage by compute shader, forced through the capabilities, against the CPU's conversion of the same texels.
class compute_downloads : public testing::TestWithParam<driver_kind> {
 protected:
  compute_downloads() : context(GetParam(), gl_api::core) {}

  bool can_compute() const { return context.st().screen->caps.compute; }
  // spanpipe's compiler takes no 8- or 16-bit values, so it keeps to the CPU, which the results then show.
  bool compiles_the_shader() const { return GetParam() == driver_kind::lanepipe; }

  // Only the compute shader, or only the CPU.
  void use_compute(bool on, bool specialised = false) const {
    // The switches live in the screen and the state tracker's context, not in the fixture, so they
    // stay as set until the next call. Tests therefore end with `use_compute(false)`.
    st_context& st = context.st();
    // Assigns the whole mask instead of adding a bit, so the blit path is off in both cases and
    // cannot stand in for either side of the comparison.
    st.screen->caps.texture_transfer_modes = on ? PIPE_TEXTURE_TRANSFER_COMPUTE : 0;
    st_pbo_state& pbo = st_get_pbo_state(st);
    pbo.compute_forced = on;
    pbo.compute_specialized = specialised;
  }

  // Grows only when a download had to make a shader; one served from the cache leaves it
  // unchanged.
  size_t shaders() const { return generic_shaders() + specialised_shaders(); }
  size_t generic_shaders() const {
    size_t count = 0;
    for_each_set([&](const compute_download_shaders::shader_set& set) { count += set.generic != nullptr; });
    return count;
  }
  size_t specialised_shaders() const {
    size_t count = 0;
    for_each_set([&](const compute_download_shaders::shader_set& set) {
      // A conversion gets its entry, with a count of uses, before it has a shader of its own, so
      // entries without a shader are left out.
      for (const auto& [conversion, variant] : set.variants) count += variant.shader != nullptr;
    });
    return count;
  }
  // Visits nothing while the state or its shader cache does not exist yet, so the counts are 0
  // before the first compute download.
  void for_each_set(auto visit) const {
    const st_pbo_state* pbo = context.st().pbo.get();
    if (!pbo || !pbo->compute_shaders) return;
    for (const auto& [key, set] : pbo->compute_shaders->by_key) visit(set);
  }

  // Runs before the `context` member is destroyed, so the screen can still be reached here. It
  // sets the blit mode outright and not a remembered value.
  ~compute_downloads() override { context.st().screen->caps.texture_transfer_modes = PIPE_TEXTURE_TRANSFER_BLIT; }

  driver_context context;
};

// The first group of fields describes the texture and its upload, the second the format, type and
// pack state of the download.
struct download_case {
  const char* what;
  GLenum target, internal_format, upload_format, upload_type;
  unsigned texel_bytes;  // of the uploaded data
  GLenum format, type;
  // The defaults are GL's own initial pack state, so a case names only what it changes.
  GLint alignment = 4, row_length = 0, skip_pixels = 0, skip_rows = 0;
  // Only values that the format holds exactly: conversions to packed floats may round or truncate.
  bool representable = false;
};

// The odd width makes rows that need padding: five pixels of three bytes are 15 bytes, which an
// alignment of 8 extends to 16.
constexpr GLsizei width = 5, height = 3, layers = 2;

// In the case with row length and skips, a pixel takes 8 bytes and a row 7 * 8 = 56, so the first
// pixel lands at 2 * 56 + 8 = 120. In the 1-D array the height of 3 counts layers.
const download_case cases[] = {
    {"unorm8 to unorm16", GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGBA, GL_UNSIGNED_SHORT},
    {"unorm8 to float", GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGBA, GL_FLOAT},
    {"three bytes in rows aligned to 8", GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGB,
     GL_UNSIGNED_BYTE, 8},
    {"bgra order", GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_BGRA, GL_UNSIGNED_BYTE},
    {"packed 5-6-5", GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
    {"packed 4-4-4-4", GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
    {"packed 10-10-10-2", GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGBA,
     GL_UNSIGNED_INT_2_10_10_10_REV},
    {"unorm8 to snorm8", GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGBA, GL_BYTE},
    {"float to half", GL_TEXTURE_2D, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, GL_RGBA, GL_HALF_FLOAT},
    {"float to 11-11-10", GL_TEXTURE_2D, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, 4,
     0, 0, 0, true},
    {"float to 9-9-9-5", GL_TEXTURE_2D, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV},
    {"int32 to int16, saturated", GL_TEXTURE_2D, GL_R32I, GL_RED_INTEGER, GL_INT, 4, GL_RED_INTEGER, GL_SHORT},
    {"uint32 to uint8, saturated", GL_TEXTURE_2D, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16, GL_RGBA_INTEGER,
     GL_UNSIGNED_BYTE},
    {"uint32 to int8, saturated", GL_TEXTURE_2D, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16, GL_RGBA_INTEGER,
     GL_BYTE},
    {"the green channel alone", GL_TEXTURE_2D, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4, GL_GREEN_INTEGER,
     GL_UNSIGNED_BYTE},
    {"row length and skips", GL_TEXTURE_2D, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGBA, GL_UNSIGNED_SHORT, 4, 7, 1,
     2},
    {"layers of an array", GL_TEXTURE_2D_ARRAY, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGBA, GL_FLOAT},
    {"a 1-D array", GL_TEXTURE_1D_ARRAY, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_RGB, GL_UNSIGNED_SHORT},
};

// Texels that reach both ends of every type, and values in between.
std::vector<uint8_t> texels_for(unsigned bytes, GLenum type, size_t count, bool representable = false) {
  // Each branch repeats a short list of values over all components, so neighbouring channels
  // differ and a mixed-up channel order shows.
  std::vector<uint8_t> data(bytes * count);
  if (type == GL_FLOAT && representable) {
    // None is negative and none needs more than two mantissa bits, so the unsigned 10- and 11-bit
    // floats hold them all exactly.
    const float values[] = {0.0f, 1.0f, 0.25f, 2.5f, 0.75f, 8.0f, 0.125f, 3.0f, 1.5f, 6.0f, 40.0f};
    for (size_t i = 0; i < data.size() / 4; ++i) std::memcpy(&data[4 * i], &values[i % std::size(values)], 4);
  } else if (type == GL_FLOAT) {
    // Includes a negative value, fractions that need rounding, and 3.0e5, which is beyond the
    // largest half float of 65504.
    const float values[] = {0.0f, 1.0f, 0.25f, -0.5f, 2.5f, 1e-3f, 65000.0f, 0.7f, 3.0e5f, 1.0f / 3};
    for (size_t i = 0; i < data.size() / 4; ++i) std::memcpy(&data[4 * i], &values[i % std::size(values)], 4);
  } else if (type == GL_INT || type == GL_UNSIGNED_INT) {
    // Pairs on both sides of the limits of the narrower types: 127 and 128, 255 and 256, 32767 and
    // 32768. Read as signed numbers, the last three are the smallest int32, -1 and -16.
    const uint32_t values[] = {0, 1, 127, 128, 255, 256, 32767, 32768, 0x7fffffff, 0x80000000, 0xffffffff, 0xfffffff0};
    for (size_t i = 0; i < data.size() / 4; ++i) std::memcpy(&data[4 * i], &values[i % std::size(values)], 4);
  } else {
    // The step is odd, so the bytes run through all 256 values before any repeats.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 53 + 7);
  }
  return data;
}

// A 2-D RGBA8 texture of the texels above, bound.
GLuint bound_rgba8_texture() {
  // The caller owns the returned name. Rows of 5 * 4 = 20 bytes fit GL's default unpack alignment
  // of 4, so no pixel-store call is needed.
  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  const std::vector<uint8_t> texels = texels_for(4, GL_UNSIGNED_BYTE, size_t(width) * height);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  return texture;
}

TEST_P(compute_downloads, convert_as_the_cpu_does) {
  if (!can_compute()) GTEST_SKIP() << "no compute shaders";
  for (const bool specialised : {false, true})
    for (const download_case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (specialised ? ", specialised" : ""));
      // Only the 2-D array is uploaded with TexImage3D. A 1-D array carries its layers in the
      // height and goes through TexImage2D like a plain texture.
      const bool array = c.target == GL_TEXTURE_2D_ARRAY;
      const GLsizei depth = array ? layers : 1;
      GLuint texture = 0;
      gl().GenTextures(1, &texture);
      gl().BindTexture(c.target, texture);
      const std::vector<uint8_t> texels =
          texels_for(c.texel_bytes, c.upload_type, size_t(width) * height * depth, c.representable);
      // The texels are packed without gaps between rows.
      gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
      if (array)
        gl().TexImage3D(c.target, 0, GLint(c.internal_format), width, height, depth, 0, c.upload_format, c.upload_type,
                        texels.data());
      else
        gl().TexImage2D(c.target, 0, GLint(c.internal_format), width, height, 0, c.upload_format, c.upload_type,
                        texels.data());
      // Checked before the download, so that an error in the upload is not blamed on the
      // conversion.
      ASSERT_EQ(context.take_error(), GL_NO_ERROR);

      gl().PixelStorei(GL_PACK_ALIGNMENT, c.alignment);
      gl().PixelStorei(GL_PACK_ROW_LENGTH, c.row_length);
      gl().PixelStorei(GL_PACK_SKIP_PIXELS, c.skip_pixels);
      gl().PixelStorei(GL_PACK_SKIP_ROWS, c.skip_rows);
      // Far more than the largest case needs, which is 5 * 3 * 2 pixels of 16 bytes, or 480.
      constexpr size_t room = 4096;
      std::array<std::vector<uint8_t>, 2> results;
      for (const bool compute : {false, true}) {
        use_compute(compute, specialised);
        const size_t before = shaders();
        std::vector<uint8_t>& result = results[compute];
        // Both buffers start with the same filler and are compared in full, so a shader that
        // writes into row padding, skipped pixels or the space past the image is caught as well.
        result.assign(room, 0xcd);
        gl().GetTexImage(c.target, 0, c.format, c.type, result.data());
        ASSERT_EQ(context.take_error(), GL_NO_ERROR);
        // Only a lower bound, since a conversion may be served by a shader that an earlier case
        // left in the cache. The driver that cannot compile the shader is exempt, as its result
        // comes from the CPU.
        if (compute && compiles_the_shader()) EXPECT_GE(shaders(), std::max<size_t>(before, 1)) << "no shader was made";
      }
      use_compute(false);
      EXPECT_EQ(results[1], results[0]);
      gl().DeleteTextures(1, &texture);
    }
}

// The generic shader serves a conversion for its first uses; after those it gets a shader of its own, with the same
// results.
TEST_P(compute_downloads, a_conversion_used_again_and_again_gets_its_own_shader) {
  if (!can_compute() || !compiles_the_shader()) GTEST_SKIP() << "no compute shaders that take this conversion";
  const GLuint texture = bound_rgba8_texture();
  // Rows are 5 * 4 * 2 = 40 bytes, a multiple of the default pack alignment, so the vector needs
  // no room for padding.
  std::vector<uint16_t> expected(size_t(width) * height * 4);
  use_compute(false);
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_SHORT, expected.data());

  use_compute(true);
  // Has to agree with the number of uses after which the downloader makes a specialised shader.
  constexpr int generic_uses = 5;
  // Uses 1 to 5 run the generic shader, and use 6 is the first with its own.
  for (int use = 1; use <= generic_uses + 1; ++use) {
    SCOPED_TRACE(testing::Message() << "use " << use);
    // A new vector each time, so that pixels from the previous use cannot hide a download that
    // wrote nothing.
    std::vector<uint16_t> result(expected.size());
    gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_SHORT, result.data());
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(result, expected);
    // The generic shader stays in the cache after the specialised one takes over, and it is never
    // made twice.
    EXPECT_EQ(generic_shaders(), 1u);
    EXPECT_EQ(specialised_shaders(), use > generic_uses ? 1u : 0u);
  }
  use_compute(false);
  gl().DeleteTextures(1, &texture);
}

// Swapped bytes are swapped by the shader, a component at a time or, for packed types, the whole pixel.
TEST_P(compute_downloads, swap_the_bytes_of_each_component) {
  if (!can_compute() || !compiles_the_shader()) GTEST_SKIP() << "no compute shaders that take this conversion";
  const struct {
    const char* what;
    GLenum internal_format, upload_type;
    unsigned texel_bytes;
    GLenum format, type;
  } swapped[] = {
      {"shorts", GL_RGBA8, GL_UNSIGNED_BYTE, 4, GL_RGBA, GL_UNSIGNED_SHORT},
      {"floats", GL_RGBA32F, GL_FLOAT, 16, GL_RGBA, GL_FLOAT},
      {"packed 5-6-5", GL_RGBA8, GL_UNSIGNED_BYTE, 4, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
      {"bgra shorts", GL_RGBA8, GL_UNSIGNED_BYTE, 4, GL_BGRA, GL_UNSIGNED_SHORT},
  };
  // Each download by the generic shader counts one use of its conversion.
  const auto downloads = [&] {
    // Adds up uses and not shaders, because a second conversion may run on a generic shader that
    // exists already and would leave the number of shaders unchanged.
    unsigned count = 0;
    for_each_set([&](const compute_download_shaders::shader_set& set) {
      for (const auto& [conversion, variant] : set.variants) count += variant.uses;
    });
    return count;
  };
  for (const auto& c : swapped) {
    SCOPED_TRACE(c.what);
    GLuint texture = 0;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    const std::vector<uint8_t> texels = texels_for(c.texel_bytes, c.upload_type, size_t(width) * height);
    gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GLint(c.internal_format), width, height, 0, GL_RGBA, c.upload_type,
                    texels.data());
    // Applies to both downloads. A short 0x1234 comes out as 0x3412; a 5-6-5 pixel is one such
    // short and is swapped whole, across its channel boundaries.
    gl().PixelStorei(GL_PACK_SWAP_BYTES, GL_TRUE);
    std::array<std::vector<uint8_t>, 2> results;
    for (const bool compute : {false, true}) {
      use_compute(compute);
      const unsigned before = downloads();
      results[compute].assign(4096, 0xcd);
      gl().GetTexImage(GL_TEXTURE_2D, 0, c.format, c.type, results[compute].data());
      ASSERT_EQ(context.take_error(), GL_NO_ERROR);
      // Exactly one more use shows that this very download went through the shader.
      if (compute) EXPECT_EQ(downloads(), before + 1) << "not downloaded by the shader";
    }
    // Pack state belongs to the context, so without this the later calls would swap as well.
    gl().PixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
    use_compute(false);
    EXPECT_EQ(results[1], results[0]);
    gl().DeleteTextures(1, &texture);
  }
}

// The shader stores into one storage buffer: a result that no storage buffer of the driver can hold is left to the
// CPU, which gives the same pixels.
TEST_P(compute_downloads, a_result_beyond_the_storage_buffer_range_is_left_to_the_cpu) {
  if (!can_compute() || !compiles_the_shader()) GTEST_SKIP() << "no compute shaders that take this conversion";
  const GLuint texture = bound_rgba8_texture();
  std::array<std::vector<uint16_t>, 2> results;
  for (const bool compute : {false, true}) {
    use_compute(compute);
    results[compute].resize(size_t(width) * height * 4);
    uint32_t& range = context.st().screen->caps.max_shader_buffer_size;
    // One byte less than the result needs: 5 * 3 * 4 * 2 = 120 bytes against a limit of 119, the
    // closest case that must be turned down.
    const uint32_t kept = std::exchange(range, uint32_t(results[compute].size() * sizeof(uint16_t) - 1));
    gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_SHORT, results[compute].data());
    // Restored before the assertion, which leaves the test at once when it fails.
    range = kept;
    ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  }
  use_compute(false);
  // The download with compute forced must not have made a shader either, so the limit is checked
  // before anything is compiled.
  EXPECT_EQ(shaders(), 0u);
  EXPECT_EQ(results[1], results[0]);
  gl().DeleteTextures(1, &texture);
}

// Straight into a pixel pack buffer when the pack state leaves no gaps and the buffer can be bound from the offset that
// the call gives; otherwise through a buffer of its own.
std::vector<uint32_t> bound_offsets;

TEST_P(compute_downloads, write_straight_into_a_pack_buffer_from_an_aligned_offset) {
  if (!can_compute()) GTEST_SKIP() << "no compute shaders";
  // The texture stays bound, and the downloads below use the binding, not the name.
  bound_rgba8_texture();
  constexpr GLintptr offset = 16;
  const size_t bytes = size_t(width) * height * 4 * sizeof(uint16_t);
  pipe_context& pipe = *context.ctx().pipe;
  // Static, so that the lambda can use it without a capture and still convert to a plain function
  // pointer. The assignment stands apart because an initialiser would run only once, and the
  // second driver's run would then forward to the first driver's function.
  static decltype(pipe.set_shader_buffers) forward;
  forward = pipe.set_shader_buffers;
  pipe.set_shader_buffers = [](pipe_context* driver, gl_shader_stage stage, unsigned start,
                               std::span<const pipe_shader_buffer> buffers, unsigned unbind_trailing,
                               uint32_t writable) {
    // Other stages bind buffers through the same function, and their offsets are of no interest
    // here.
    if (stage == VORL_SHADER_COMPUTE)
      for (const pipe_shader_buffer& buffer : buffers) bound_offsets.push_back(buffer.buffer_offset);
    forward(driver, stage, start, buffers, unbind_trailing, writable);
  };
  uint32_t& alignment = context.st().screen->caps.shader_buffer_offset_alignment;
  const uint32_t kept = alignment;
  // Offset 16 is a multiple of 16 but not of 64. The first alignment lets the shader write into
  // the pack buffer directly, the second forces the detour through a separate buffer.
  for (const uint32_t storage_alignment : {uint32_t(offset), uint32_t(4 * offset)}) {
    SCOPED_TRACE(testing::Message() << "storage buffers aligned to " << storage_alignment);
    alignment = storage_alignment;
    bound_offsets.clear();
    std::array<std::vector<uint8_t>, 2> results;
    for (const bool compute : {false, true}) {
      use_compute(compute);
      GLuint buffer = 0;
      gl().GenBuffers(1, &buffer);
      gl().BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
      gl().BufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(offset + bytes), nullptr, GL_STREAM_READ);
      // With a pack buffer bound, the pointer argument is a byte offset into that buffer.
      gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_SHORT, reinterpret_cast<void*>(offset));
      ASSERT_EQ(context.take_error(), GL_NO_ERROR);
      results[compute].resize(bytes);
      // Reads from the offset on: the bytes before it were never given a value and cannot be
      // compared.
      gl().GetBufferSubData(GL_PIXEL_PACK_BUFFER, offset, GLsizeiptr(bytes), results[compute].data());
      gl().BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      gl().DeleteBuffers(1, &buffer);
    }
    use_compute(false);
    EXPECT_EQ(results[1], results[0]);
    if (!compiles_the_shader()) continue;
    // A list of exactly one entry: the CPU download binds no compute buffer, and the shader binds
    // one, at 16 when it writes straight into the pack buffer and at 0 when it uses its own.
    EXPECT_EQ(bound_offsets, std::vector<uint32_t>{storage_alignment == offset ? uint32_t(offset) : 0u});
  }
  // The reference and the hook both reach into the driver's objects, so the original values go
  // back before the fixture takes the context down.
  alignment = kept;
  pipe.set_shader_buffers = forward;
}

// glReadPixels from a texture attached to the read framebuffer, a layer of an array among them.
TEST_P(compute_downloads, read_pixels_from_attached_textures) {
  if (!can_compute()) GTEST_SKIP() << "no compute shaders";
  // Enough for both layers. The 2-D texture takes only the first layer's share, while layer 1
  // starts 60 bytes on with other values, so reading the wrong layer would show.
  const std::vector<uint8_t> texels = texels_for(4, GL_UNSIGNED_BYTE, size_t(width) * height * layers);
  const struct {
    GLenum target;
    GLint layer;
  } attachments[] = {{GL_TEXTURE_2D, 0}, {GL_TEXTURE_2D_ARRAY, 1}};
  for (const auto& a : attachments) {
    SCOPED_TRACE(a.target == GL_TEXTURE_2D ? "2-D texture" : "layer 1 of an array");
    GLuint texture = 0, framebuffer = 0;
    gl().GenTextures(1, &texture);
    gl().BindTexture(a.target, texture);
    gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (a.target == GL_TEXTURE_2D_ARRAY)
      gl().TexImage3D(a.target, 0, GL_RGBA8, width, height, layers, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    else
      gl().TexImage2D(a.target, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    gl().GenFramebuffers(1, &framebuffer);
    gl().BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    if (a.target == GL_TEXTURE_2D)
      gl().FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    else
      gl().FramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, a.layer);
    ASSERT_EQ(gl().CheckFramebufferStatus(GL_READ_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

    std::array<std::vector<uint16_t>, 2> results;
    for (const bool compute : {false, true}) {
      use_compute(compute);
      results[compute].assign(size_t(width - 1) * (height - 1) * 4, 0xcdcd);
      gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
      // Leaves out the first row and column, so a shader that ignored the origin of the rectangle
      // would return different pixels.
      gl().ReadPixels(1, 1, width - 1, height - 1, GL_RGBA, GL_UNSIGNED_SHORT, results[compute].data());
      ASSERT_EQ(context.take_error(), GL_NO_ERROR);
    }
    use_compute(false);
    if (compiles_the_shader()) EXPECT_GE(shaders(), 1u);
    EXPECT_EQ(results[1], results[0]);
    gl().BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl().DeleteFramebuffers(1, &framebuffer);
    gl().DeleteTextures(1, &texture);
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, compute_downloads, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
