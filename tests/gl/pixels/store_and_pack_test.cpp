/*
 * Stores client pixels as texels and packs texels back into client memory, checking the values
 * that come out. The fixture keeps the texels between calls: store fills them and records format,
 * base and width, and pack reads them by those records, so a store has to come first. Later tests
 * call the depth, stencil and index span routines directly, then make allocations fail to see what
 * is reported and what is left unwritten. Pixel transfer settings live in the context and stay in
 * force until a test changes them.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "gl/formats/format_info.h"
#include "gl/formats/pixel_types.h"
#include "gl/pixels/pack.h"
#include "gl/pixels/texstore.h"
#include "gl/pixels/transfer_operations.h"
#include "gl/pixels/unpack.h"
#include "gl/records/context/debug_output.h"
#include "support/allocation/allocation_watch.h"
#include "support/gl/message_log.h"
#include "support/gl/test_context.h"
#include "util/format/compressed.h"

namespace brelind {
namespace {

using bytes = std::vector<uint8_t>;

// Gives the values in the byte order of the machine, the order in which GL reads client data
// without a swap. The bytes are copied, so the temporary list may end with the call.
template <class T>
bytes as_bytes(std::initializer_list<T> values) {
  const auto* first = reinterpret_cast<const uint8_t*>(values.begin());
  return {first, first + values.size() * sizeof(T)};
}

struct pixels {
  GLenum format, type;
  bytes data;
  pixelstore_attrib store = default_packing;
};

// One row of texels.
struct store_and_pack : testing::Test {
  // The width is the data size divided by the size of a pixel, so the data must be one row with no
  // padding. A failed store ends this function but not the test that called it.
  void store(pipe_format format, GLenum base, const pixels& src) {
    format_ = format;
    base_ = base;
    width_ = src.data.size() / bytes_per_pixel(src.format, src.type);
    // Resizing to the same size keeps the old texels. The tests that store depth or stencil alone
    // depend on this, as they look for the half left by the store before.
    texels.resize(format_row_stride(format, width_));
    ASSERT_TRUE(texstore_image(ctx, 2, {{texels.data(), 0}, format, base}, width_, 1, src.format, src.type,
                               src.data.data(), src.store));
  }

  // The result has exactly the size of one tight row. The texel format chooses the routine, and
  // for depth and stencil the same texels serve as both sources. sum applies to colours and asks
  // for luminance as red + green + blue.
  bytes pack(GLenum format, GLenum type, const pixelstore_attrib& store = default_packing, bool sum = false) {
    bytes result(width_ * bytes_per_pixel(format, type));
    const pack_destination dst{{result.data(), 0}, width_, 1, format, type, store};
    const stored_pixels src{{texels.data(), 0}, format_};
    if (format_is_depth_or_stencil(format_))
      pack_depth_stencil_image(ctx, dst, src, src, true);
    else
      pack_color_image(ctx, dst, src, base_, 0, sum);
    return result;
  }

  // The context must be declared before ctx, which is bound to the current context when the
  // fixture is built.
  test_context context{gl_api::compat};
  gl_context& ctx = current_context();
  bytes texels;
  pipe_format format_;
  GLenum base_;
  GLsizei width_;
};

TEST_F(store_and_pack, texels_read_back_as_their_base_format_has_them) {
  const pixelstore_attrib swapped{.swap_bytes = true};
  const pixels rgba{GL_RGBA, GL_UNSIGNED_BYTE, {10, 20, 30, 40}};
  // Depth is in the upper 24 bits and stencil in the low 8: the first word is depth 0xfffffe with
  // stencil 0x12. The depths lie near both ends of the range, and a float has enough significant
  // bits to bring them back unchanged.
  const pixels z24s8{GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, as_bytes({0xfffffe12u, 0x00000134u, 0x89abcdefu})};
  const pixels z16{GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, as_bytes<uint16_t>({1, 0x7fff, 0xfffe})};
  // Channels that the base format lacks read as 0, or as one for alpha, so RGBA stored as GL_RGB
  // returns alpha 255. Luminance read from RGBA is red alone, 10 here, and luminance read as RGBA
  // puts its value in red with green and blue 0. The integers -7 and 300 are clamped to 0 and 255
  // as unsigned bytes, and blue is 0 because the base is GL_RG.
  const struct {
    pipe_format format;
    GLenum base;
    pixels in, out;
  } cases[] = {
      {PIPE_FORMAT_B8G8R8A8_SRGB, GL_RGBA, rgba, rgba},
      {PIPE_FORMAT_R8G8B8A8_UNORM, GL_RGB, rgba, {GL_BGRA, GL_UNSIGNED_BYTE, {30, 20, 10, 255}}},
      {PIPE_FORMAT_R8G8B8A8_UNORM, GL_RGBA, rgba, {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, {10, 40}}},
      {PIPE_FORMAT_R8G8B8A8_UNORM, GL_LUMINANCE_ALPHA, rgba, {GL_RGBA, GL_UNSIGNED_BYTE, {10, 0, 0, 40}}},
      {PIPE_FORMAT_I8_UNORM, GL_INTENSITY, rgba, {GL_RGBA, GL_UNSIGNED_BYTE, {10, 0, 0, 255}}},
      {PIPE_FORMAT_R16G16_UNORM,
       GL_RG,
       {GL_RG, GL_UNSIGNED_SHORT, {1, 2, 3, 4}, swapped},
       {GL_RG, GL_UNSIGNED_SHORT, {2, 1, 4, 3}}},
      {PIPE_FORMAT_R32G32B32A32_SINT,
       GL_RG,
       {GL_RGB_INTEGER, GL_INT, as_bytes({-7, 300, 5})},
       {GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, {0, 255, 0, 1}}},
      {PIPE_FORMAT_R32_FLOAT,
       GL_RED,
       {GL_RED, GL_FLOAT, as_bytes({-1.0f, 2.0f})},
       {GL_RED, GL_UNSIGNED_BYTE, {0, 255}}},
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, GL_DEPTH_STENCIL, z24s8, z24s8},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, GL_DEPTH_STENCIL, z24s8, z24s8},
      {PIPE_FORMAT_S8_UINT_Z24_UNORM,
       GL_DEPTH_STENCIL,
       z24s8,
       {GL_STENCIL_INDEX, GL_UNSIGNED_SHORT, {0, 0x12, 0, 0x34, 0, 0xef}, swapped}},
      {PIPE_FORMAT_Z24X8_UNORM, GL_DEPTH_COMPONENT, z16, z16},
      {PIPE_FORMAT_Z32_FLOAT,
       GL_DEPTH_COMPONENT,
       {GL_DEPTH_COMPONENT, GL_FLOAT, as_bytes({-1.0f, 0.25f, 3.0f})},
       {GL_DEPTH_COMPONENT, GL_FLOAT, as_bytes({0.0f, 0.25f, 1.0f})}},
  };
  // Each case is stored in one layout and packed in another. The swapped store turns the bytes 1,
  // 2 of a short into 2, 1, and the swapped pack writes stencil 0x12 as 0, 0x12. Float depths are
  // clamped on the way, so -1 and 3 come back as 0 and 1.
  for (const auto& c : cases) {
    store(c.format, c.base, c.in);
    EXPECT_EQ(pack(c.out.format, c.out.type, c.out.store), c.out.data) << format_name(c.format);
  }
}

TEST_F(store_and_pack, depth_alone_keeps_the_stencil_values) {
  store(PIPE_FORMAT_Z24_UNORM_S8_UINT, GL_DEPTH_STENCIL,
        {GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, as_bytes({0x12345678u})});
  // This store writes over the texel of the previous one. Depth 1.0 sets the upper 24 bits and the
  // low byte stays 0x78.
  store(PIPE_FORMAT_Z24_UNORM_S8_UINT, GL_DEPTH_STENCIL, {GL_DEPTH_COMPONENT, GL_FLOAT, as_bytes({1.0f})});
  EXPECT_EQ(pack(GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8), as_bytes({0xffffff78u}));
}

// Scale and bias in double precision, with the bias in units of the whole range, truncated and clamped to it.
TEST_F(store_and_pack, unsigned_depth_is_scaled_biased_and_clamped) {
  // With scale 0.5 and bias 0.25, the bias is 0.25 * 4294967295 = 1073741823.75. An input of 0
  // gives that, cut to 1073741823, and 2 gives 1073741824.75, cut to 1073741824. In the second row
  // 0x40000000 * 2 + 2147483647.5 is just over the largest value and is clamped. A bias of -1
  // takes away the whole range and leaves 0.
  const struct {
    float scale, bias;
    std::array<uint32_t, 3> in, out;
  } cases[] = {
      {0.5f, 0.25f, {0, 0xffffffffu, 2}, {1073741823u, 3221225471u, 1073741824u}},
      {2, 0.5f, {0xffffffffu, 0x40000000u, 1}, {0xffffffffu, 0xffffffffu, 2147483649u}},
      {1, -1, {5, 0xffffffffu, 0}, {0, 0, 0}},
  };
  for (const auto& [scale, bias, in, out] : cases) {
    gl().PixelTransferf(GL_DEPTH_SCALE, scale);
    gl().PixelTransferf(GL_DEPTH_BIAS, bias);
    std::array<uint32_t, 3> depth = in;
    scale_bias_depth_uint(ctx.pixel, depth);
    EXPECT_EQ(depth, out) << scale << ' ' << bias;
  }
}

TEST_F(store_and_pack, luminance_can_be_a_sum_that_saturates) {
  store(PIPE_FORMAT_R8G8B8A8_UNORM, GL_RGBA, {GL_RGB, GL_UNSIGNED_BYTE, {10, 20, 30, 200, 100, 0}});
  // The sums are 10 + 20 + 30 = 60 and 200 + 100 + 0 = 300, which is clamped to 255 and does not
  // wrap.
  EXPECT_EQ(pack(GL_LUMINANCE, GL_UNSIGNED_BYTE, default_packing, true), (bytes{60, 255}));
}

TEST_F(store_and_pack, transfer_operations_apply_to_colours_and_indices_but_not_to_integers) {
  // The scale stays set for the rest of the test. It doubles a normalised red of 20 to 40, but the
  // integer format below must still get 20.
  gl().PixelTransferf(GL_RED_SCALE, 2);
  store(PIPE_FORMAT_R8_UNORM, GL_RED, {GL_RED, GL_UNSIGNED_BYTE, {20}});
  EXPECT_EQ(texels, bytes{40});
  store(PIPE_FORMAT_R8_UINT, GL_RED, {GL_RED_INTEGER, GL_UNSIGNED_BYTE, {20}});
  EXPECT_EQ(texels, bytes{20});

  const GLfloat map[] = {0, 0.2f, 0.4f, 1};
  gl().PixelMapfv(GL_PIXEL_MAP_I_TO_R, 4, map);
  // The offset is added before the lookup: index 0 reads entry 1, which is 0.2 or 51, and index 2
  // reads entry 3, which is 1 or 255. The red scale of 2 does not touch colours taken from the
  // map, or the first would be 102.
  gl().PixelTransferi(GL_INDEX_OFFSET, 1);
  // The default alignment of 4 puts the second one-pixel row at byte 4. The 99s are padding that
  // must not be read as indices.
  const bytes indices = {0, 99, 99, 99, 2};
  bytes result(2);
  texstore_image(ctx, 2, {{result.data(), 1}, PIPE_FORMAT_R8_UNORM, GL_RED}, 1, 2, GL_COLOR_INDEX, GL_UNSIGNED_BYTE,
                 indices.data(), {});
  EXPECT_EQ(result, (bytes{51, 255}));

  // Stencil indices are shifted and offset on the way in too, though the data would match the texels as it is.
  store(PIPE_FORMAT_S8_UINT, GL_STENCIL_INDEX, {GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, {20}});
  // The offset of 1 set above is still in force, while the shift has kept its initial 0.
  EXPECT_EQ(texels, bytes{21});
}

TEST_F(store_and_pack, plain_pixels_are_encoded_for_a_compressed_format) {
  // Both pixels are pure blue, which the block format holds exactly. Their alphas of 7 and 9 must
  // not survive: the base is GL_RGB, so the decoded alpha is 255.
  store(PIPE_FORMAT_DXT5_RGBA, GL_RGB, {GL_BGRA, GL_UNSIGNED_BYTE, {255, 0, 0, 7, 255, 0, 0, 9}});
  bytes decoded(8);
  format_decompress_rect(format_, decoded.data(), 0, texels.data(), 0, 2, 1);
  EXPECT_EQ(decoded, (bytes{0, 0, 255, 255, 0, 0, 255, 255}));
}

// Half floats are read as halves; a type that holds no depth is reported and writes nothing.
TEST_F(store_and_pack, depth_spans_read_only_the_types_that_hold_depth) {
  const uint16_t halves[2] = {0x3800, 0x3c00};  // 0.5, 1.0
  std::array<float, 2> depth{};
  _vorl_unpack_depth_span(ctx, depth, GL_HALF_FLOAT, halves, default_packing);
  EXPECT_EQ(depth, (std::array{0.5f, 1.0f}));

  // The 7s are markers that a refused call must leave in place, checked for float and for
  // fixed-point depth.
  depth = {7, 7};
  std::array<uint32_t, 2> fixed{7, 7};
  testing::internal::CaptureStderr();
  _vorl_unpack_depth_span(ctx, depth, GL_UNSIGNED_SHORT_5_6_5, halves, default_packing);
  _vorl_unpack_depth_span(ctx, fixed, GL_UNSIGNED_SHORT_5_6_5, halves, default_packing);
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("bad type in _vorl_unpack_depth_span()"), std::string::npos) << reported;
  EXPECT_EQ(depth, (std::array{7.0f, 7.0f}));
  EXPECT_EQ(fixed, (std::array{7u, 7u}));
}

// 16-bit depth keeps the top half of 32-bit words and truncates the rest; the depth and the stencil of
// GL_FLOAT_32_UNSIGNED_INT_24_8_REV pairs are written each without the other.
TEST_F(store_and_pack, depth_and_stencil_spans_write_16_bit_depth_and_float_depth_stencil_pairs) {
  // As 16-bit depth 0x12345678 gives 0x1234, and 0x0000ffff gives 0 because nothing is rounded up.
  // The floats behave alike: 0.5 is 32767.5, cut to 32767, while 2 and -1 are clamped to the ends.
  const uint32_t words[3] = {0x12345678, 0xffffffff, 0x0000ffff};
  const float floats[3] = {0.5f, 2.0f, -1.0f};
  std::array<uint16_t, 3> z16{};
  _vorl_unpack_depth_span(ctx, z16, GL_UNSIGNED_INT, words, default_packing);
  EXPECT_EQ(z16, (std::array<uint16_t, 3>{0x1234, 0xffff, 0}));
  _vorl_unpack_depth_span(ctx, z16, GL_FLOAT, floats, default_packing);
  EXPECT_EQ(z16, (std::array<uint16_t, 3>{32767, 0xffff, 0}));
  // Halving happens at full width before the cut: 0x12345678 becomes 0x091a2b3c and then 0x091a,
  // and 0xffffffff becomes 0x7fffffff and then 32767.
  ctx.pixel.depth_scale = 0.5f;
  _vorl_unpack_depth_span(ctx, z16, GL_UNSIGNED_INT, words, default_packing);
  EXPECT_EQ(z16, (std::array<uint16_t, 3>{0x091a, 32767, 0}));
  // The scale goes back to 1 because the pairs below expect unscaled depth.
  ctx.pixel.depth_scale = 1;

  std::array<float_depth_stencil_pair, 3> pairs{{{9, 0xaabbcc07}, {9, 0xaabbcc07}, {9, 0xaabbcc07}}};
  const uint16_t shorts[3] = {0xffff, 0, 0x8000};
  _vorl_unpack_depth_span(ctx, pairs, GL_UNSIGNED_SHORT, shorts, default_packing);
  // Stencil is written to the first two pairs alone, so the third must keep 0xaabbcc07. In the
  // others the low 8 bits of the source replace the whole word: 0x12345678 leaves 0x78.
  unpack_stencil_span(ctx, std::span(pairs).first(2), GL_UNSIGNED_INT, words, default_packing);
  EXPECT_EQ(pairs[0].depth, 1.0f);
  EXPECT_EQ(pairs[1].depth, 0.0f);
  EXPECT_FLOAT_EQ(pairs[2].depth, 0x8000 / 65535.0f);
  EXPECT_EQ(pairs[0].stencil, 0x78u);
  EXPECT_EQ(pairs[1].stencil, 0xffu);
  EXPECT_EQ(pairs[2].stencil, 0xaabbcc07u);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// Storing depth alone or stencil alone into float depth with stencil keeps the other half of each texel.
TEST_F(store_and_pack, float_depth_stencil_texels_keep_the_half_that_is_not_stored) {
  // The first word is the float 0.25 and the second holds stencil 0x12. Each store below changes
  // one of the two and the pack shows both.
  const pixels both{GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, as_bytes<uint32_t>({0x3e800000, 0x12})};
  store(PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, GL_DEPTH_STENCIL, both);
  EXPECT_EQ(pack(both.format, both.type), both.data);
  store(PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, GL_DEPTH_STENCIL, {GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, {0x9a}});
  EXPECT_EQ(pack(both.format, both.type), as_bytes<uint32_t>({0x3e800000, 0x9a}));
  // A depth of 3.0 is clamped to 1.0, whose bits are 0x3f800000, and the stencil stays at the 0x9a
  // of the store before.
  store(PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, GL_DEPTH_STENCIL, {GL_DEPTH_COMPONENT, GL_FLOAT, as_bytes({3.0f})});
  EXPECT_EQ(pack(both.format, both.type), as_bytes<uint32_t>({0x3f800000, 0x9a}));
  store(PIPE_FORMAT_Z16_UNORM, GL_DEPTH_COMPONENT, {GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, as_bytes({0xabcdef01u})});
  EXPECT_EQ(pack(GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT), as_bytes<uint16_t>({0xabcd}));
}

// A working span that cannot be had is GL_OUT_OF_MEMORY with the routine's own message, and nothing is written.
TEST_F(store_and_pack, spans_without_working_memory_record_the_error_and_write_nothing) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail here";
  message_log log;
  // Messages have to arrive during the call that fails, so that the log holds the right one when
  // it is read.
  gl().Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);

  const uint16_t shorts[2] = {0x1234, 0xffff};
  const float floats[2] = {0.25f, 1};
  const std::array<uint8_t, 8> stored_depth_stencil = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const stored_pixels z24s8{{stored_depth_stencil.data(), 0}, PIPE_FORMAT_S8_UINT_Z24_UNORM};
  const stored_pixels rgba{{stored_depth_stencil.data(), 0}, PIPE_FORMAT_R8G8B8A8_UNORM};
  // Each entry is a call that can be repeated on any buffer, with the routine's part of the error
  // message. The function objects are built here, while memory can still be had.
  struct failing_call {
    const char* what;
    const char* message;
    std::function<void(bytes& dst)> call;
  };
  // Format, type, source and the colour choice are captured by value, because the returned
  // function outlives this call. Colour packs ask for a luminance sum.
  const auto pack_into = [&](GLenum format, GLenum type, stored_pixels src, bool color = false) {
    return [=, this](bytes& dst) {
      const pack_destination to{{dst.data(), 0}, 2, 1, format, type, default_packing};
      color ? pack_color_image(ctx, to, src, GL_RGBA, 0, true) : pack_depth_stencil_image(ctx, to, src, src, false);
    };
  };
  const failing_call calls[] = {
      {"stencil from shorts", "stencil unpacking",
       [&](bytes& dst) { unpack_stencil_span(ctx, {dst.data(), 2}, GL_UNSIGNED_SHORT, shorts, default_packing); }},
      {"fixed-point depth from floats", "pixel unpacking",
       [&](bytes& dst) {
         _vorl_unpack_depth_span(ctx, {reinterpret_cast<uint32_t*>(dst.data()), 2}, GL_FLOAT, floats, default_packing);
       }},
      {"16-bit depth from floats", "pixel unpacking",
       [&](bytes& dst) {
         _vorl_unpack_depth_span(ctx, {reinterpret_cast<uint16_t*>(dst.data()), 2}, GL_FLOAT, floats, default_packing);
       }},
      {"depth words of pairs", "pixel unpacking",
       [&](bytes& dst) {
         _vorl_unpack_depth_span(ctx, {reinterpret_cast<float_depth_stencil_pair*>(dst.data()), 2}, GL_UNSIGNED_SHORT,
                                 shorts, default_packing);
       }},
      {"stencil words of pairs", "stencil unpacking",
       [&](bytes& dst) {
         unpack_stencil_span(ctx, {reinterpret_cast<float_depth_stencil_pair*>(dst.data()), 2}, GL_UNSIGNED_BYTE,
                             shorts, default_packing);
       }},
      {"colour indices", "pixel unpacking",
       [&](bytes& dst) {
         unpack_color_index_span(ctx, {reinterpret_cast<vec4f*>(dst.data()), 2}, GL_UNSIGNED_SHORT, shorts,
                                 default_packing);
       }},
      {"depth as floats", "pixel packing", pack_into(GL_DEPTH_COMPONENT, GL_FLOAT, z24s8)},
      {"depth as fixed point", "pixel packing", pack_into(GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, z24s8)},
      {"depth and stencil as floats", "pixel packing",
       pack_into(GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, z24s8)},
      {"stencil as shorts", "stencil packing", pack_into(GL_STENCIL_INDEX, GL_SHORT, z24s8)},
      {"summed luminance", "pixel packing", pack_into(GL_LUMINANCE, GL_FLOAT, rgba, true)},
  };
  for (const failing_call& c : calls) {
    SCOPED_TRACE(c.what);
    // 32 bytes hold two of the largest element in the list, a colour of four floats. The fill
    // value shows whether anything was written.
    bytes dst(32, 0xa5);
    log.clear();
    {
      const scoped_failing_allocations failing;
      c.call(dst);
    }
    EXPECT_EQ(context.take_error(), GL_OUT_OF_MEMORY);
    EXPECT_EQ(log.last(), std::string("GL_OUT_OF_MEMORY in ") + c.message);
    EXPECT_EQ(dst, bytes(32, 0xa5));
    // The same call must succeed once memory is back. This shows that the failure came from the
    // allocation and not from the arguments, and that a correct call does change the buffer.
    c.call(dst);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR) << "with memory";
    EXPECT_NE(dst, bytes(32, 0xa5)) << "with memory";
  }
}

// The texture store fails, and leaves the texels alone, when it cannot have the rows that it converts through.
TEST_F(store_and_pack, stores_without_working_memory_fail_and_write_nothing) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail here";
  const uint16_t shorts[2] = {0x1234, 0xffff};
  pixelstore_attrib swapped = default_packing;
  swapped.swap_bytes = true;
  // Each combination needs a conversion between client data and texels: signed shorts to 32-bit
  // depth, 16-bit stencil to 8 bits, swapped bytes, and luminance to compressed blocks. The
  // packing is held by reference, so the two it refers to must outlive the table.
  struct failing_store {
    pipe_format format;
    GLenum base, src_format, src_type;
    const pixelstore_attrib& unpack;
  } const stores[] = {
      {PIPE_FORMAT_Z32_UNORM, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, GL_SHORT, default_packing},
      {PIPE_FORMAT_S8_UINT, GL_STENCIL_INDEX, GL_STENCIL_INDEX, GL_UNSIGNED_SHORT, default_packing},
      {PIPE_FORMAT_R16_UNORM, GL_RED, GL_RED, GL_UNSIGNED_SHORT, swapped},
      {PIPE_FORMAT_DXT1_RGBA, GL_RGBA, GL_LUMINANCE, GL_UNSIGNED_SHORT, default_packing},
  };
  for (const failing_store& s : stores) {
    SCOPED_TRACE(format_get_name(s.format));
    bytes texels(16, 0xa5);
    // Starting from true, the flag can become false just by the return value of the store.
    bool stored = true;
    {
      const scoped_failing_allocations failing;
      stored = texstore_image(ctx, 2, {{texels.data(), 0}, s.format, s.base}, 2, 1, s.src_format, s.src_type, shorts,
                              s.unpack);
    }
    EXPECT_FALSE(stored);
    EXPECT_EQ(texels, bytes(16, 0xa5));
    EXPECT_TRUE(texstore_image(ctx, 2, {{texels.data(), 0}, s.format, s.base}, 2, 1, s.src_format, s.src_type, shorts,
                               s.unpack));
  }
  // A failed store is told by its return value alone; no GL error is recorded along the way.
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST(bitmaps, skipped_bits_and_bit_order_are_honoured_and_other_bits_kept) {
  // Six skipped bits put the four pixels 1, 0, 0, 1 at bits 6 and 7 of the first byte and bits 0
  // and 1 of the second, counted from the low end. So 0x3f gains bit 6 and becomes 0x7f, and 0xff
  // loses bit 0 and becomes 0xfe.
  const pixelstore_attrib store{.alignment = 1, .row_length = 16, .skip_pixels = 6, .lsb_first = true};
  const uint8_t source = 0b1001'0000;
  bytes packed = {0x3f, 0xff};
  pack_bitmap(4, 1, &source, packed.data(), store);
  EXPECT_EQ(packed, (bytes{0x7f, 0xfe}));
  // Unpacking with the same store gives the pixels back from the top bit down, with the unused low
  // bits 0, which is the form of the source byte.
  EXPECT_EQ(unpack_image(2, {4, 1, 1}, GL_COLOR_INDEX, GL_BITMAP, packed.data(), store)[0], source);
}

}  // namespace
}  // namespace brelind
