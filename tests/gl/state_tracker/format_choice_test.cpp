/*
 * Checks which pipe format the state tracker picks for a GL internal format, and how it stores
 * compressed textures that the driver cannot sample. The fixture puts a filter in front of the
 * screen's own support query, and each case fills the shared `refused` set before it asks for a
 * format, so one driver can stand in for many poorer ones. The tables compare only the chosen
 * format; the last test uploads a real block and reads the stored texels back. The set and the
 * saved query are globals, so these tests cannot run at the same time in one process.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

#include "driver_context.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/textures/compressed_fallback.h"
#include "pipe/auxiliary/mapping.h"
#include "pipe/interface/context.h"
#include "util/format/compressed.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// The driver's formats that a screen pretends not to have.
std::set<pipe_format> refused;
// The screen's own query, null until the fixture's constructor saves it, which must happen before
// the filter is first called.
decltype(pipe_screen::is_format_supported) driver_answer = nullptr;

bool is_supported_unless_refused(pipe_screen* screen, pipe_format format, pipe_texture_target target, unsigned samples,
                                 unsigned storage_samples, uint32_t bind) {
  // A refused format is unsupported for every target, sample count and binding. Any other goes to
  // the driver, so the set can take formats away but never add one.
  return !refused.contains(format) && driver_answer(screen, format, target, samples, storage_samples, bind);
}

// A lanepipe context whose screen refuses the formats in `refused`.
class format_choice : public testing::Test {
 protected:
  format_choice() : context(driver_kind::lanepipe) {
    // The context is already built here, so its creation saw the driver's real answers.
    pipe_screen& screen = *context.st().screen;
    // Saved before the next line overwrites it; in the other order the filter would call itself
    // without end.
    driver_answer = screen.is_format_supported;
    screen.is_format_supported = is_supported_unless_refused;
  }
  ~format_choice() override {
    // The set outlives the fixture, so refusals left in it would reach the next test.
    refused.clear();
    // The destructor's body runs before the members are destroyed, so the context and its screen
    // still exist here.
    context.st().screen->is_format_supported = driver_answer;
  }

  driver_context context;
};

// GL_DEPTH_COMPONENT24 asks for at least 24 bits: a format with stencil beside them comes before 16 bits.
TEST_F(format_choice, depth_24_takes_16_bits_only_when_nothing_wider_is_left) {
  const struct {
    // Each row refuses all that the row before did and more, so the choice moves one step down the
    // list of candidates.
    std::set<pipe_format> refused;
    pipe_format chosen;
  } cases[] = {
      {{}, PIPE_FORMAT_Z24X8_UNORM},
      {{PIPE_FORMAT_Z24X8_UNORM, PIPE_FORMAT_X8Z24_UNORM}, PIPE_FORMAT_Z24_UNORM_S8_UINT},
      {{PIPE_FORMAT_Z24X8_UNORM, PIPE_FORMAT_X8Z24_UNORM, PIPE_FORMAT_Z24_UNORM_S8_UINT},
       PIPE_FORMAT_S8_UINT_Z24_UNORM},
      {{PIPE_FORMAT_Z24X8_UNORM, PIPE_FORMAT_X8Z24_UNORM, PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_FORMAT_S8_UINT_Z24_UNORM},
       PIPE_FORMAT_Z16_UNORM},
  };
  for (const auto& c : cases) {
    // Assignment replaces the whole set. The call's arguments are the same for each row, so only
    // the refusals can change the result.
    refused = c.refused;
    EXPECT_EQ(st_choose_renderbuffer_format(context.ctx(), GL_DEPTH_COMPONENT24, 0, 0), c.chosen)
        << c.refused.size() << " refused";
  }
}

// The hint of the application's data, and the rows of the table, as the driver screen allows them.
TEST_F(format_choice, internal_formats_follow_their_data_and_their_row) {
  const struct {
    const char* what;
    GLenum internal_format;
    // The client's format and type, then whether its bytes are swapped. Empty braces give no hint,
    // which leaves the choice to the internal format and the binding.
    client_format hint;
    uint32_t bind;
    bool allow_s3tc;
    // PIPE_FORMAT_NONE means that nothing fits: RGTC1 as a render target gets no uncompressed
    // substitute here.
    pipe_format chosen;
    // Has a default so that rows which refuse nothing can leave it out.
    std::set<pipe_format> refused{};
  } cases[] = {
      {"packed 2_10_10_10 data take the RGB10_A2 row",
       GL_RGBA,
       {GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV},
       PIPE_BIND_SAMPLER_VIEW,
       false,
       PIPE_FORMAT_R10G10B10A2_UNORM},
      {"swapped bytes are bytes",
       GL_RGBA,
       {GL_RGBA, GL_UNSIGNED_BYTE, true},
       PIPE_BIND_SAMPLER_VIEW,
       false,
       PIPE_FORMAT_R8G8B8A8_UNORM},
      {"data that match exactly",
       GL_RGBA,
       {GL_BGRA, GL_UNSIGNED_BYTE},
       PIPE_BIND_SAMPLER_VIEW,
       false,
       PIPE_FORMAT_B8G8R8A8_UNORM},
      {"swapped shorts match nothing, and the row decides",
       GL_RGBA,
       {GL_RGBA, GL_UNSIGNED_SHORT, true},
       PIPE_BIND_SAMPLER_VIEW,
       false,
       PIPE_FORMAT_R8G8B8A8_UNORM},
      {"no S3TC unless allowed", GL_COMPRESSED_RGB, {}, PIPE_BIND_SAMPLER_VIEW, false, PIPE_FORMAT_R8G8B8X8_UNORM},
      {"S3TC where allowed", GL_COMPRESSED_RGB, {}, PIPE_BIND_SAMPLER_VIEW, true, PIPE_FORMAT_DXT1_RGB},
      {"the next candidate of a refused one",
       GL_RGB10,
       {},
       PIPE_BIND_SAMPLER_VIEW,
       false,
       PIPE_FORMAT_B10G10R10X2_UNORM,
       {PIPE_FORMAT_R10G10B10X2_UNORM}},
      {"the blue integers", GL_BLUE_INTEGER, {}, 0, false, PIPE_FORMAT_R8G8B8_SINT},
      {"the green integers", GL_GREEN_INTEGER, {}, 0, false, PIPE_FORMAT_R8G8_SINT},
      {"the 3DC enum shares the LATC2 row",
       GL_COMPRESSED_LUMINANCE_ALPHA_3DC_ATI,
       {},
       0,
       false,
       PIPE_FORMAT_LATC2_UNORM},
      {"compressed formats are only sampled",
       GL_COMPRESSED_RED_RGTC1,
       {},
       PIPE_BIND_RENDER_TARGET,
       false,
       PIPE_FORMAT_NONE},
      {"no row", GL_TEXTURE_2D, {}, 0, false, PIPE_FORMAT_NONE},
  };
  for (const auto& c : cases) {
    refused = c.refused;
    EXPECT_EQ(st_choose_pipe_format(context.st(), c.internal_format, {c.bind}, c.hint, c.allow_s3tc), c.chosen)
        << c.what;
  }
}

// A compressed format that the driver cannot sample is stored as the nearest format that it can.
TEST_F(format_choice, compressed_formats_the_driver_lacks_are_stored_decoded) {
  const struct {
    // The stored format keeps the precision and the colour encoding: 11-bit channels go to 16
    // bits, as 8 would lose some, and sRGB formats stay sRGB.
    pipe_format format, stored;
    // Refused besides the format itself. ETC2_SRGBA8 appears twice to show this: it becomes BGRA
    // at first, and RGBA once B8G8R8A8_SRGB is refused too.
    std::set<pipe_format> also_refused{};
  } cases[] = {
      {PIPE_FORMAT_ETC1_RGB8, PIPE_FORMAT_R8G8B8A8_UNORM},
      {PIPE_FORMAT_ETC2_RGB8, PIPE_FORMAT_R8G8B8A8_UNORM},
      {PIPE_FORMAT_ETC2_RGB8A1, PIPE_FORMAT_R8G8B8A8_UNORM},
      {PIPE_FORMAT_ETC2_RGBA8, PIPE_FORMAT_R8G8B8A8_UNORM},
      {PIPE_FORMAT_ETC2_SRGB8, PIPE_FORMAT_B8G8R8A8_SRGB},
      {PIPE_FORMAT_ETC2_SRGB8A1, PIPE_FORMAT_B8G8R8A8_SRGB},
      {PIPE_FORMAT_ETC2_SRGBA8, PIPE_FORMAT_B8G8R8A8_SRGB},
      {PIPE_FORMAT_ETC2_SRGBA8, PIPE_FORMAT_R8G8B8A8_SRGB, {PIPE_FORMAT_B8G8R8A8_SRGB}},
      {PIPE_FORMAT_ETC2_R11_UNORM, PIPE_FORMAT_R16_UNORM},
      {PIPE_FORMAT_ETC2_R11_SNORM, PIPE_FORMAT_R16_SNORM},
      {PIPE_FORMAT_ETC2_RG11_UNORM, PIPE_FORMAT_R16G16_UNORM},
      {PIPE_FORMAT_ETC2_RG11_SNORM, PIPE_FORMAT_R16G16_SNORM},
      {PIPE_FORMAT_DXT1_RGB, PIPE_FORMAT_R8G8B8A8_UNORM},
      {PIPE_FORMAT_DXT1_SRGBA, PIPE_FORMAT_R8G8B8A8_SRGB},
      {PIPE_FORMAT_DXT5_RGBA, PIPE_FORMAT_R8G8B8A8_UNORM},
      {PIPE_FORMAT_RGTC1_UNORM, PIPE_FORMAT_R8_UNORM},
      {PIPE_FORMAT_RGTC1_SNORM, PIPE_FORMAT_R8_SNORM},
      {PIPE_FORMAT_RGTC2_UNORM, PIPE_FORMAT_R8G8_UNORM},
      {PIPE_FORMAT_RGTC2_SNORM, PIPE_FORMAT_R8G8_SNORM},
      {PIPE_FORMAT_LATC1_UNORM, PIPE_FORMAT_L8_UNORM},
      {PIPE_FORMAT_LATC1_SNORM, PIPE_FORMAT_L8_SNORM},
      {PIPE_FORMAT_LATC2_UNORM, PIPE_FORMAT_L8A8_UNORM},
      {PIPE_FORMAT_LATC2_SNORM, PIPE_FORMAT_L8A8_SNORM},
      {PIPE_FORMAT_BPTC_RGBA_UNORM, PIPE_FORMAT_R8G8B8A8_UNORM},
      {PIPE_FORMAT_BPTC_SRGBA, PIPE_FORMAT_R8G8B8A8_SRGB},
      {PIPE_FORMAT_BPTC_RGB_FLOAT, PIPE_FORMAT_R16G16B16X16_FLOAT},
      {PIPE_FORMAT_BPTC_RGB_UFLOAT, PIPE_FORMAT_R16G16B16X16_FLOAT},
      {PIPE_FORMAT_ASTC_4x4, PIPE_FORMAT_R8G8B8A8_UNORM},
      {PIPE_FORMAT_ASTC_12x12_SRGB, PIPE_FORMAT_R8G8B8A8_SRGB},
  };
  for (const auto& c : cases) {
    refused = c.also_refused;
    // Must follow the assignment, which would otherwise drop this entry and let the driver take
    // the compressed format as it is.
    refused.insert(c.format);
    EXPECT_TRUE(st_compressed_format_fallback(context.st(), c.format)) << format_name(c.format);
    EXPECT_EQ(st_gl_format_to_pipe_format(context.st(), c.format), c.stored) << format_name(c.format);
  }
  // The driver lacks this format as well, yet the fallback must say no, so a refusal alone is not
  // enough to have a format decoded.
  refused = {PIPE_FORMAT_FXT1_RGB};
  EXPECT_FALSE(st_compressed_format_fallback(context.st(), PIPE_FORMAT_FXT1_RGB)) << "FXT1 is never decoded";
}

// The texels of an sRGB ETC2 block reach a BGRA resource in that order.
TEST_F(format_choice, srgb_etc2_is_decoded_into_bgra) {
  // Only the compressed format is refused, so B8G8R8A8_SRGB stays available and comes first.
  refused = {PIPE_FORMAT_ETC2_SRGB8};
  // One ETC2 block covers 4 x 4 texels, so the 8 bytes below are the whole image.
  constexpr unsigned side = 4;
  // An individual-mode block of two base colours, with varied pixel indices.
  const std::array<uint8_t, 8> block = {0x90, 0x3c, 0xe0, 0x04, 0x5a, 0xa5, 0x3c, 0xc3};
  GLuint name = 0;
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_SRGB8_ETC2, side, side, 0, sizeof block, block.data());
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  const gl_texture_object& texture = *lookup_texture(context.ctx(), name);
  // A borrowed pointer: the texture keeps the resource alive.
  pipe_resource* resource = texture.image(0, 0)->resource.get();
  ASSERT_TRUE(resource);
  EXPECT_EQ(resource->format, PIPE_FORMAT_B8G8R8A8_SRGB);

  // The expected texels, decoded straight from the block as tightly packed RGBA with 16 bytes to a
  // row.
  std::array<std::array<uint8_t, 4>, side * side> decoded{};
  ASSERT_TRUE(
      format_decompress_rect(PIPE_FORMAT_ETC2_SRGB8, decoded.data(), side * 4, block.data(), sizeof block, side, side));
  const scoped_mapping mapped(*context.ctx().pipe, *resource, 0, PIPE_MAP_READ, box_2d(0, 0, side, side));
  ASSERT_TRUE(mapped);
  for (unsigned y = 0; y < side; ++y)
    for (unsigned x = 0; x < side; ++x) {
      std::array<uint8_t, 4> stored;
      // Each row's address comes from the mapping, since the resource's rows may lie further apart
      // than 16 bytes.
      std::memcpy(stored.data(), mapped.data(y) + x * stored.size(), stored.size());
      const std::array<uint8_t, 4>& rgba = decoded[y * side + x];
      // Red and blue change places and alpha is opaque, as the source has none. The bytes are
      // compared as stored, so an sRGB conversion on the way would also fail. Texel (1, 2) is
      // checked against decoded[9].
      EXPECT_EQ(stored, (std::array<uint8_t, 4>{rgba[2], rgba[1], rgba[0], 255})) << x << ", " << y;
    }
}

}  // namespace
}  // namespace brelind
