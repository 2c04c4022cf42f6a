#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "gl/main/framebuffers/attachment.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

TEST(renderbuffers, formats_depend_on_the_api) {
  // The four columns after the format are the base format expected in each kind of context, and
  // zero means that the format cannot be used for a renderbuffer there. GL_BGRA8_EXT, for one, is
  // accepted in the es column alone.
  const struct {
    GLenum format, compat, core, es, es1;
  } cases[] = {
      {GL_RGBA, GL_RGBA, GL_RGBA, 0, 0},
      {GL_RGBA4, GL_RGBA, GL_RGBA, GL_RGBA, GL_RGBA},
      {GL_RGB565, GL_RGB, GL_RGB, GL_RGB, GL_RGB},
      {GL_BGRA8_EXT, 0, 0, GL_RGBA, 0},
      {GL_LUMINANCE8, GL_LUMINANCE, 0, 0, 0},
      {GL_RGB8UI, GL_RGB, GL_RGB, 0, 0},
      {GL_RG16I, GL_RG, GL_RG, GL_RG, 0},
      {GL_RGB10_A2UI, GL_RGBA, GL_RGBA, GL_RGBA, 0},
      {GL_R16, GL_RED, GL_RED, GL_RED, 0},
      {GL_RGBA8_SNORM, GL_RGBA, GL_RGBA, GL_RGBA, 0},
      {GL_RGB32F, GL_RGB, GL_RGB, 0, 0},
      {GL_R11F_G11F_B10F, GL_RGB, GL_RGB, GL_RGB, 0},
      {GL_SRGB8, GL_RGB, GL_RGB, 0, 0},
      {GL_SRGB8_ALPHA8, GL_RGBA, GL_RGBA, GL_RGBA, 0},
      {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, 0, 0},
      {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_DEPTH_STENCIL, GL_DEPTH_STENCIL, GL_DEPTH_STENCIL},
      {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_DEPTH_STENCIL, GL_DEPTH_STENCIL, 0},
      {GL_STENCIL_INDEX4, GL_STENCIL_INDEX, GL_STENCIL_INDEX, 0, 0},
      {GL_COMPRESSED_RED_RGTC1, 0, 0, 0, 0},
      {GL_COMPRESSED_RGBA, 0, 0, 0, 0},
      {GL_RGBA_INTEGER, 0, 0, 0, 0},
      {GL_SLUMINANCE8, 0, 0, 0, 0},
      {3, 0, 0, 0, 0},
  };
  for (gl_api api : {gl_api::compat, gl_api::core, gl_api::es2, gl_api::es1}) {
    test_context c(api);
    // The ES 1 column is chosen before the general ES one, so an ES 1 context gets its own answers
    // even if is_es() holds for it too. GL_RG16I shows the difference: GL_RG under es, zero under
    // es1.
    for (const auto& [format, compat, core, es, es1] : cases)
      EXPECT_EQ(base_fbo_format(c.ctx, format), c.ctx.is_es1()    ? es1
                                                : c.ctx.is_es()   ? es
                                                : c.ctx.is_core() ? core
                                                                  : compat)
          << gl_enum_name(format) << " in API " << int(api);
  }
}

// The screen's real query, kept while two_or_four_samples stands in for it. It is a global because
// the hook is a plain function pointer and has nowhere else to carry state.
decltype(pipe_screen::is_format_supported) driver_answer;

// A driver that multisamples with two and four samples, and stores four colour samples in two.
bool two_or_four_samples(pipe_screen* screen, pipe_format format, pipe_texture_target target, unsigned samples,
                         unsigned storage_samples, uint32_t bind) {
  // Pairs of samples and stored samples. {4, 2} is the one pair where the two differ, so it can
  // only be reached by a search that moves them separately.
  constexpr std::pair<unsigned, unsigned> offered[] = {{0, 0}, {1, 1}, {2, 2}, {4, 2}, {4, 4}};
  // The real driver is asked with zero samples, so it judges the format, target and binding alone,
  // and the table alone decides the counts.
  return std::ranges::count(offered, std::pair{samples, storage_samples}) &&
         driver_answer(screen, format, target, 0, 0, bind);
}

// Storage takes the least sample counts that the driver offers from those asked for up, and one sample means
// multisampling. With GL_AMD_framebuffer_multisample_advanced colour buffers search the stored count too. Empty
// storage chooses a format but makes nothing.
TEST(renderbuffers, storage_takes_the_least_sample_counts_the_driver_has) {
  constexpr pipe_format rgba = PIPE_FORMAT_R8G8B8A8_UNORM;
  // With the extension off the two counts move together: 3 is not offered, so 4 and 4 are taken.
  // With it on, 4 samples stored as 1 try {4, 1}, which is missing, and settle on {4, 2}. One
  // sample gives 2 although {1, 1} is offered. For 5 there is nothing to find, so the counts stay
  // as asked and the format is PIPE_FORMAT_NONE.
  const struct {
    bool advanced;
    uint8_t samples, storage_samples, allocated, allocated_storage;
    pipe_format format;
  } rows[] = {
      {false, 0, 0, 0, 0, rgba},
      {false, 1, 1, 2, 2, rgba},
      {false, 2, 2, 2, 2, rgba},
      {false, 3, 3, 4, 4, rgba},
      {false, 5, 5, 5, 5, PIPE_FORMAT_NONE},
      {true, 1, 1, 2, 2, rgba},
      {true, 4, 1, 4, 2, rgba},
      {true, 3, 3, 4, 4, rgba},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(&row - rows);
    test_context c(gl_api::core);
    context_constants& limits = c.ctx.consts;
    ASSERT_EQ(limits.max_samples, 4u);
    // The colour limits are raised to the general one so that they do not cut the advanced search
    // short of four samples.
    limits.max_color_framebuffer_samples = limits.max_color_framebuffer_storage_samples = limits.max_samples;
    c.ctx.extensions[gl_extension::AMD_framebuffer_multisample_advanced] = row.advanced;
    driver_answer = std::exchange(c.screen.is_format_supported, two_or_four_samples);
    const auto renderbuffer = make_ref<gl_renderbuffer>(1);
    renderbuffer->num_samples = row.samples;
    renderbuffer->num_storage_samples = row.storage_samples;
    // The call succeeds even in the row of five samples, where no format is found. That outcome
    // shows in the renderbuffer's format, not in the return value.
    EXPECT_TRUE(alloc_renderbuffer_storage(c.ctx, *renderbuffer, GL_RGBA8, 0, 0));
    EXPECT_EQ(renderbuffer->num_samples, row.allocated);
    EXPECT_EQ(renderbuffer->num_storage_samples, row.allocated_storage);
    EXPECT_EQ(renderbuffer->format, row.format);
    EXPECT_FALSE(renderbuffer->texture);
    EXPECT_FALSE(renderbuffer->surface);
    c.screen.is_format_supported = driver_answer;
  }
}

// A single-sampled image rendered to with the samples of GL_EXT_multisampled_render_to_texture gets a surface of the
// least count above the one asked that the driver offers, or the one asked when there is none above it.
TEST(renderbuffers, render_to_texture_samples_take_the_next_count_up) {
  // Two samples asked give a surface of four, although two are offered, because the search starts
  // above the count asked. Four asked stay four, as nothing lies above, and zero stays zero.
  const struct {
    unsigned asked, surface;
  } rows[] = {{0, 0}, {1, 2}, {2, 4}, {3, 4}, {4, 4}};
  test_context c(gl_api::core);
  c.ctx.consts.max_framebuffer_samples = 4;
  const auto renderbuffer = make_ref<gl_renderbuffer>(1);
  ASSERT_TRUE(alloc_renderbuffer_storage(c.ctx, *renderbuffer, GL_RGBA8, 8, 8));
  ASSERT_TRUE(renderbuffer->texture);
  // The render-to-texture count matters for a single-sampled image, so a multisampled texture here
  // would make the rows test something else.
  ASSERT_LE(renderbuffer->texture->nr_samples, 1u);
  driver_answer = std::exchange(c.screen.is_format_supported, two_or_four_samples);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.asked);
    renderbuffer->rtt.num_samples = row.asked;
    // The same renderbuffer serves every row, so each call also has to replace the surface left by
    // the row before when the count changes.
    update_renderbuffer_surface(c.ctx, *renderbuffer);
    ASSERT_TRUE(renderbuffer->surface);
    EXPECT_EQ(renderbuffer->surface->nr_samples, row.surface);
  }
  c.screen.is_format_supported = driver_answer;
}

// Storage asked for again as it is keeps the driver's resource, and the framebuffers' status with it; other storage
// has the framebuffers that hold the renderbuffer tested again.
TEST(renderbuffers, only_new_storage_replaces_the_resource) {
  test_context c(gl_api::core);
  bind_renderbuffer_framebuffer(GL_FRAMEBUFFER, GL_RGBA8);
  // This check also stores the complete status in the framebuffer. The lines below read that field
  // directly, to see whether storage calls reset it.
  ASSERT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GL_FRAMEBUFFER_COMPLETE);
  gl_renderbuffer& renderbuffer = *c.ctx.current_renderbuffer;
  // Held, so that a replacement cannot be given the first resource's address.
  const ref<pipe_resource> first = renderbuffer.texture;
  ASSERT_TRUE(first);

  // Same format and size as the storage already there, so nothing should be allocated.
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
  EXPECT_EQ(renderbuffer.texture.get(), first.get());
  EXPECT_EQ(c.ctx.draw_buffer->status, GLenum(GL_FRAMEBUFFER_COMPLETE));

  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 8, 4);
  EXPECT_NE(renderbuffer.texture.get(), first.get());
  // Zero means that the status is not known and must be worked out again. It has to be read before
  // the next status check, which fills it in.
  EXPECT_EQ(c.ctx.draw_buffer->status, 0u);
  EXPECT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GL_FRAMEBUFFER_COMPLETE);
  // The framebuffer's size is refreshed by the same check that finds it complete, so it now shows
  // the new width of 8.
  EXPECT_EQ(c.ctx.draw_buffer->width, 8u);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Mapped upside down, the first row of a rectangle is the one nearest the top, and rows run down in memory.
TEST(renderbuffers, a_flipped_mapping_runs_from_the_top_row_down) {
  test_context c(gl_api::core);
  constexpr unsigned height = 4;
  const auto renderbuffer = make_ref<gl_renderbuffer>(1);
  ASSERT_TRUE(alloc_renderbuffer_storage(c.ctx, *renderbuffer, GL_RGBA8, 1, height));
  const mapped_renderbuffer written = map_renderbuffer(c.ctx, *renderbuffer, 0, 0, 1, height, GL_MAP_WRITE_BIT, false);
  ASSERT_TRUE(written.data);
  // Each row's first byte gets the row's own number, counted from the bottom, so a later read
  // tells which row it came from.
  for (unsigned row = 0; row < height; ++row) written.data[row * written.stride] = uint8_t(row);
  unmap_renderbuffer(c.ctx, *renderbuffer);

  // Two rows starting one below the top of an image of height 4. Counted from the bottom these are
  // row 4 - 1 - 1 = 2 and then row 1. An unflipped mapping of the same rectangle would start with
  // row 1 instead.
  const mapped_renderbuffer read = map_renderbuffer(c.ctx, *renderbuffer, 0, 1, 1, 2, GL_MAP_READ_BIT, true);
  ASSERT_TRUE(read.data);
  // The pointer is at the upper row of the rectangle, which lies later in memory, so a negative
  // stride leads to the next row down.
  EXPECT_LT(read.stride, 0);
  EXPECT_EQ(read.data[0], 2) << "row 1 from the top";
  EXPECT_EQ(read.data[read.stride], 1) << "row 2 from the top";
  unmap_renderbuffer(c.ctx, *renderbuffer);
}

TEST(framebuffers, draw_buffer_lists_are_checked) {
  constexpr GLenum first = GL_COLOR_ATTACHMENT0, second = GL_COLOR_ATTACHMENT1;
  // Framebuffer 0 is the window's and 1 an application's own. In desktop OpenGL the list may name
  // attachments in any order but not twice; in OpenGL ES entry i must be GL_NONE or attachment i,
  // which is why {GL_NONE, second} passes and {GL_NONE, first} does not.
  const struct {
    gl_api api;
    GLuint framebuffer;
    std::vector<GLenum> buffers;
    GLenum error;
    // Left null, the text is not checked and the error code alone decides.
    const char* message = nullptr;
    unsigned version = 0;
  } cases[] = {
      {gl_api::compat, 0, {GL_BACK}, GL_NO_ERROR},
      {gl_api::compat, 0, {GL_BACK, GL_NONE}, GL_INVALID_OPERATION},
      {gl_api::compat, 0, {GL_FRONT}, GL_INVALID_ENUM},
      {gl_api::compat, 0, {GL_BACK_RIGHT}, GL_INVALID_OPERATION},
      {gl_api::compat, 0, {first}, GL_INVALID_OPERATION},
      {gl_api::compat, 1, {second, first}, GL_NO_ERROR},
      {gl_api::compat,
       1,
       {first, first},
       GL_INVALID_OPERATION,
       "glDrawBuffers(duplicated buffer GL_COLOR_ATTACHMENT0)"},
      {gl_api::compat,
       1,
       {GL_COLOR_ATTACHMENT9},
       GL_INVALID_OPERATION,
       "glDrawBuffers(buffers[0] >= maximum number of draw buffers)"},
      // An attachment that the framebuffer can have, but no output can reach.
      {gl_api::compat,
       1,
       {first, GL_COLOR_ATTACHMENT5},
       GL_INVALID_OPERATION,
       "glDrawBuffers(buffers[1] >= maximum number of draw buffers)"},
      {gl_api::es2, 0, {}, GL_INVALID_OPERATION},
      // A window in OpenGL ES takes GL_BACK or GL_NONE alone.
      {gl_api::es2, 0, {GL_FRONT}, GL_INVALID_OPERATION, "glDrawBuffers(invalid buffers)", 30},
      {gl_api::es2, 0, {first}, GL_INVALID_OPERATION, "glDrawBuffers(invalid buffers)", 30},
      {gl_api::es2, 0, {GL_BACK}, GL_NO_ERROR, nullptr, 30},
      {gl_api::core, 0, {GL_BACK}, GL_INVALID_ENUM, "glDrawBuffers(invalid buffer GL_BACK)", 33},
      {gl_api::es2, 1, {GL_NONE, second}, GL_NO_ERROR},
      {gl_api::es2,
       1,
       {GL_NONE, first},
       GL_INVALID_OPERATION,
       "glDrawBuffers(unsupported buffer GL_COLOR_ATTACHMENT0)"},
      {gl_api::es2, 1, {GL_BACK}, GL_INVALID_OPERATION},
      {gl_api::es2, 1, {GL_DEPTH_ATTACHMENT}, GL_INVALID_ENUM},
      {gl_api::es2, 1, {GL_BACK}, GL_INVALID_OPERATION, "glDrawBuffers(buffer)", 30},
      {gl_api::es2, 1, {GL_BACK, GL_NONE}, GL_INVALID_OPERATION, "glDrawBuffers(buffer)", 30},
      {gl_api::es2, 1, {GL_BACK, GL_NONE}, GL_INVALID_OPERATION, "glDrawBuffers(unsupported buffer GL_BACK)", 20},
      {gl_api::es2, 1, {GL_COLOR_ATTACHMENT9}, GL_INVALID_OPERATION, "glDrawBuffers(buffer)", 30},
      {gl_api::es2,
       1,
       {GL_COLOR_ATTACHMENT5},
       GL_INVALID_OPERATION,
       "glDrawBuffers(buffers[0] >= maximum number of draw buffers)",
       30},
  };
  // Static, because the debug callback is a lambda without captures, as a C function pointer
  // requires, and can still reach a static local.
  static std::string last;
  for (const auto& test : cases) {
    SCOPED_TRACE(&test - cases);
    test_context c(test.api, test.version);
    // More attachments than outputs.
    c.ctx.consts.max_draw_buffers = 4;
    gl().Enable(GL_DEBUG_OUTPUT);
    gl().DebugMessageCallback(
        [](GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void*) {
          // Other kinds of debug message are passed over, so they cannot overwrite the error's
          // text.
          if (type == GL_DEBUG_TYPE_ERROR) last = message;
        },
        nullptr);
    // Cleared for every row, so a message from an earlier one cannot satisfy this one's check.
    last.clear();
    // Name 1 was never generated. Compatibility contexts and OpenGL ES create the object on
    // binding, but a core context refuses such a name, so the core row stays with framebuffer 0.
    gl().BindFramebuffer(GL_FRAMEBUFFER, test.framebuffer);
    gl().DrawBuffers(test.buffers.size(), test.buffers.data());
    EXPECT_EQ(c.take_error(), test.error);
    if (test.message) EXPECT_TRUE(last.ends_with(test.message)) << last;
    // A refused call must leave the framebuffer's initial single draw buffer alone. An accepted
    // one counts every entry of the list, GL_NONE included.
    EXPECT_EQ(c.ctx.draw_buffer->num_color_draw_buffers, test.error ? 1 : test.buffers.size());
  }
}

// Unchecked, a later name for several buffers stands for its first alone, so that the outputs never run out.
TEST(framebuffers, unchecked_draw_buffer_lists_stay_within_the_outputs) {
  test_context c({.api = gl_api::compat, .no_error = true});
  std::vector<GLenum> buffers(MAX_DRAW_BUFFERS, GL_NONE);
  // GL_FRONT_AND_BACK names two buffers. Expanded in the last place, it would need one output more
  // than MAX_DRAW_BUFFERS.
  buffers.back() = GL_FRONT_AND_BACK;
  gl().DrawBuffers(buffers.size(), buffers.data());
  const gl_framebuffer& window = *c.ctx.draw_buffer;
  EXPECT_EQ(window.num_color_draw_buffers, unsigned(MAX_DRAW_BUFFERS));
  // The last output gets the front left buffer, and the back one is dropped.
  EXPECT_EQ(window.color_draw_buffer_indexes.back(), BUFFER_FRONT_LEFT);

  // Given alone, the same name does spread over two outputs, front left and then back left.
  gl().DrawBuffer(GL_FRONT_AND_BACK);
  EXPECT_EQ(window.num_color_draw_buffers, 2u);
  EXPECT_EQ(window.color_draw_buffer_indexes[1], BUFFER_BACK_LEFT);
  // The name is kept as the application gave it, while the indexes hold the buffers that it
  // resolved to.
  EXPECT_EQ(window.color_draw_buffer[0], GL_FRONT_AND_BACK);
}

TEST(framebuffers, completeness_follows_the_attachments) {
  struct image {
    GLenum attachment, base_format;
    pipe_format format;
    unsigned width = 8, samples = 0;
  };
  constexpr image color{GL_COLOR_ATTACHMENT0, GL_RGBA, PIPE_FORMAT_R8G8B8A8_UNORM};
  // Half the default width of 8, so that with color it makes attachments of unequal size.
  constexpr image narrow_depth{GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT, PIPE_FORMAT_Z16_UNORM, 4};
  // The same pair of unequal images is complete in version 30 and fails on dimensions in version
  // 20. The depth and stencil row is unsupported because the two are separate images, and the last
  // row because its renderbuffer has no driver format.
  const struct {
    unsigned es_version;
    std::vector<image> images;
    GLenum status;
  } cases[] = {
      {30, {}, GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT},
      {30, {color, narrow_depth}, GL_FRAMEBUFFER_COMPLETE},
      {20, {color, narrow_depth}, GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS},
      {30, {{GL_DEPTH_ATTACHMENT, GL_RGBA, color.format}}, GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT},
      {30, {{GL_COLOR_ATTACHMENT0, GL_RGBA, color.format, 0}}, GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT},
      {30, {color, {GL_COLOR_ATTACHMENT1, GL_RGBA, color.format, 8, 4}}, GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE},
      {30, {narrow_depth, {GL_STENCIL_ATTACHMENT, GL_STENCIL_INDEX, PIPE_FORMAT_S8_UINT}}, GL_FRAMEBUFFER_UNSUPPORTED},
      {30, {{GL_COLOR_ATTACHMENT0, GL_RGBA, PIPE_FORMAT_NONE}}, GL_FRAMEBUFFER_UNSUPPORTED},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(&test - cases);
    test_context c(gl_api::es2, test.es_version);
    gl().BindFramebuffer(GL_FRAMEBUFFER, 1);
    for (const image& wanted : test.images) {
      const auto renderbuffer = make_ref<gl_renderbuffer>(1);
      // The fields are filled in by hand and no storage is allocated. That allows combinations
      // such as a colour base format on the depth attachment, a width of zero or a missing format.
      renderbuffer->base_format = wanted.base_format;
      renderbuffer->format = wanted.format;
      renderbuffer->width = renderbuffer->height = wanted.width;
      renderbuffer->num_samples = renderbuffer->num_storage_samples = wanted.samples;
      // The local reference ends with this turn of the loop, so the attachment has to keep the
      // renderbuffer alive until the status check.
      attach_renderbuffer(c.ctx, *c.ctx.draw_buffer, wanted.attachment, renderbuffer.get());
    }
    EXPECT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), test.status);
    // The complete row has widths 8 and 4, and the framebuffer takes the smaller. An incomplete
    // framebuffer reports a width of 0.
    EXPECT_EQ(c.ctx.draw_buffer->width, test.status == GL_FRAMEBUFFER_COMPLETE ? narrow_depth.width : 0);
  }
}

TEST(framebuffers, a_context_current_without_a_surface_binds_the_incomplete_one) {
  test_context c;
  ASSERT_TRUE(make_current(nullptr, nullptr, nullptr));
  // As a context has that was never current.
  c.ctx.draw_buffer = c.ctx.read_buffer = c.ctx.winsys_draw_buffer = c.ctx.winsys_read_buffer = nullptr;
  // Both surfaces are null, so the context has no window to draw to and gets the framebuffer whose
  // status is GL_FRAMEBUFFER_UNDEFINED.
  ASSERT_TRUE(make_current(&c.ctx, nullptr, nullptr));

  EXPECT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_UNDEFINED));
  GLuint framebuffer = 0;
  gl().GenFramebuffers(1, &framebuffer);
  // Only the read side moves to the new framebuffer, so the draw side must still be undefined.
  gl().BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  EXPECT_EQ(gl().CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_UNDEFINED));
  // Binding zero must lead back to the incomplete framebuffer on both sides, not to a null
  // pointer.
  gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_EQ(gl().CheckFramebufferStatus(GL_READ_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_UNDEFINED));
  EXPECT_EQ(c.take_error(), GLenum(GL_NO_ERROR));
}

TEST(labels, a_refused_label_leaves_the_old_one) {
  test_context c(gl_api::core);
  GLuint name;
  gl().GenFramebuffers(1, &name);
  // A generated name has no object until it is first bound, so there is nothing to label yet.
  gl().ObjectLabel(GL_FRAMEBUFFER, name, -1, "early");
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);
  gl().BindFramebuffer(GL_FRAMEBUFFER, name);
  // The length is 6, so the label is "shadow" without the final s.
  gl().ObjectLabel(GL_FRAMEBUFFER, name, 6, "shadows");
  // A negative length means that the string ends at its null. At 256 characters it is too long and
  // must be refused without touching "shadow".
  gl().ObjectLabel(GL_FRAMEBUFFER, name, -1, std::string(256, 'x').c_str());
  EXPECT_EQ(c.take_error(), GL_INVALID_VALUE);

  char text[4];
  GLsizei length;
  // With no buffer the query gives the whole label's length, 6, which also shows that the refused
  // label left no trace.
  gl().GetObjectLabel(GL_FRAMEBUFFER, name, 0, &length, nullptr);
  EXPECT_EQ(length, 6);
  // Four bytes hold three characters and the terminating null.
  gl().GetObjectLabel(GL_FRAMEBUFFER, name, sizeof text, &length, text);
  EXPECT_STREQ(text, "sha");
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Desktop rules, with real textures behind the attachments.
TEST(framebuffers, textures_that_cannot_be_drawn_into_make_them_incomplete) {
  test_context c(gl_api::core);
  // The depth matters for arrays alone. Storage made this way has a single level, 0.
  const auto texture = [](GLenum target, GLenum format, GLsizei depth = 1) {
    GLuint name;
    gl().CreateTextures(target, 1, &name);
    if (target == GL_TEXTURE_2D_ARRAY)
      gl().TextureStorage3D(name, 1, format, 4, 4, depth);
    else
      gl().TextureStorage2D(name, 1, format, 4, 4);
    return name;
  };
  GLuint one_level;
  // Made with TexImage2D rather than fixed storage, and given level 0 only, so that a row can
  // attach level 1, which has no image.
  gl().GenTextures(1, &one_level);
  gl().BindTexture(GL_TEXTURE_2D, one_level);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  const GLuint colour = texture(GL_TEXTURE_2D, GL_RGBA8),
               compressed = texture(GL_TEXTURE_2D, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT),
               layers = texture(GL_TEXTURE_2D_ARRAY, GL_RGBA8, 3), depth = texture(GL_TEXTURE_2D, GL_DEPTH_COMPONENT24);
  // A texture that failed to be made would also leave a framebuffer incomplete and let some rows
  // pass for the wrong reason.
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  const struct {
    const char* what;
    GLuint colour0, colour1;
    // Chooses between attaching the whole array, which makes the attachment layered, and attaching
    // its last layer, number 2 of 0 to 2. Only the layered form clashes with the plain texture on
    // the first attachment.
    bool layered1;
    GLint level0;
    GLenum status;
  } rows[] = {
      {"one colour texture", colour, 0, false, 0, GL_FRAMEBUFFER_COMPLETE},
      {"a compressed texture", compressed, 0, false, 0, GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT},
      {"depth as colour", depth, 0, false, 0, GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT},
      {"a level with no image", one_level, 0, false, 1, GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT},
      {"layered beside plain", colour, layers, true, 0, GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS},
      {"one layer beside plain", colour, layers, false, 0, GL_FRAMEBUFFER_COMPLETE},
  };
  for (const auto& row : rows) {
    GLuint framebuffer;
    gl().CreateFramebuffers(1, &framebuffer);
    gl().NamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, row.colour0, row.level0);
    if (row.layered1)
      gl().NamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT1, row.colour1, 0);
    else if (row.colour1)
      gl().NamedFramebufferTextureLayer(framebuffer, GL_COLOR_ATTACHMENT1, row.colour1, 0, 2);
    // The error is not checked, only printed if the status is wrong. Taking it also keeps it from
    // being reported against a later row.
    const GLenum error = c.take_error();
    EXPECT_EQ(gl().CheckNamedFramebufferStatus(framebuffer, GL_FRAMEBUFFER), row.status)
        << row.what << ", " << gl_enum_name(error);
    gl().DeleteFramebuffers(1, &framebuffer);
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Depth and stencil are one image only when every part of the attachment agrees, the layered flag included.
TEST(framebuffers, depth_and_stencil_are_one_image_only_when_attached_alike) {
  test_context c(gl_api::core);
  GLuint texture, framebuffer;
  gl().CreateTextures(GL_TEXTURE_2D_ARRAY, 1, &texture);
  gl().TextureStorage3D(texture, 1, GL_DEPTH24_STENCIL8, 4, 4, 2);
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // The combined attachment point sets depth and stencil to the same layer in one call.
  gl().FramebufferTextureLayer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, texture, 0, 0);
  EXPECT_TRUE(depth_stencil_same_image(*c.ctx.draw_buffer));
  // Replaces the depth half alone with the whole array. Texture and level still match the
  // stencil's, so the layered flag has to tell them apart.
  gl().FramebufferTexture(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, texture, 0);
  EXPECT_FALSE(depth_stencil_same_image(*c.ctx.draw_buffer)) << "a layered depth and one layer of stencil";
  // Neither half is layered now, but depth is at layer 1 and stencil at layer 0.
  gl().FramebufferTextureLayer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, texture, 0, 1);
  EXPECT_FALSE(depth_stencil_same_image(*c.ctx.draw_buffer)) << "two layers";
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

GLint integer(GLenum pname) {
  // A query that fails leaves -1, which cannot be taken for a binding of 0.
  GLint value = -1;
  gl().GetIntegerv(pname, &value);
  return value;
}

// A deleted framebuffer gives way to the window's on the sides where it was bound, and only there.
TEST(framebuffer_names, deletion_unbinds_only_the_sides_that_held_the_framebuffer) {
  test_context c(gl_api::core);
  // first and second are indexes into names, 0 and 1. none_bound is not an index, and name_of
  // turns it into 0, the window's name.
  enum side { none_bound = -1, first, second };
  // In the first row, deleting the draw framebuffer sets the draw binding to 0 and leaves second
  // bound for reading. In the last, the deleted framebuffer is bound nowhere, so neither side
  // changes.
  const struct {
    side draw, read, deleted;
    side draw_after, read_after;
  } cases[] = {
      {first, second, first, none_bound, second},
      {second, first, first, second, none_bound},
      {first, first, first, none_bound, none_bound},
      {first, first, second, first, first},
  };
  for (const auto& row : cases) {
    GLuint names[2];
    gl().CreateFramebuffers(2, names);
    gl().BindFramebuffer(GL_DRAW_FRAMEBUFFER, names[row.draw]);
    gl().BindFramebuffer(GL_READ_FRAMEBUFFER, names[row.read]);
    gl().DeleteFramebuffers(1, &names[row.deleted]);
    const auto name_of = [&](side s) { return s == none_bound ? 0 : GLint(names[s]); };
    EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), name_of(row.draw_after));
    EXPECT_EQ(integer(GL_READ_FRAMEBUFFER_BINDING), name_of(row.read_after));
    EXPECT_FALSE(gl().IsFramebuffer(names[row.deleted]));
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
    // One of the two names is already deleted. OpenGL ignores names that are not in use, so both
    // can be passed.
    gl().DeleteFramebuffers(2, names);
  }
}

// OpenGL ES 2 has one framebuffer binding, which the deletion of its framebuffer gives back to the window.
TEST(framebuffer_names, deletion_in_opengl_es_2_gives_the_binding_back_to_the_window) {
  test_context c(gl_api::es2);
  GLuint name;
  gl().GenFramebuffers(1, &name);
  gl().BindFramebuffer(GL_FRAMEBUFFER, name);
  // Had the binding failed, the zero expected after the deletion would be there already and prove
  // nothing.
  ASSERT_EQ(integer(GL_FRAMEBUFFER_BINDING), GLint(name));
  gl().DeleteFramebuffers(1, &name);
  EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0);
  EXPECT_FALSE(gl().IsFramebuffer(name));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// Deleting a renderbuffer detaches it from the bound framebuffer only: another keeps it, storage and all.
TEST(framebuffer_names, a_deleted_renderbuffer_lives_on_in_a_framebuffer_that_is_not_bound) {
  test_context c(gl_api::core);
  GLuint renderbuffer, bound, other;
  gl().CreateRenderbuffers(1, &renderbuffer);
  gl().NamedRenderbufferStorage(renderbuffer, GL_RGBA8, 4, 4);
  gl().CreateFramebuffers(1, &bound);
  gl().CreateFramebuffers(1, &other);
  // Both are attached by name while neither is bound, so the binding below is the only difference
  // between them.
  for (GLuint framebuffer : {bound, other})
    gl().NamedFramebufferRenderbuffer(framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, bound);
  gl().DeleteRenderbuffers(1, &renderbuffer);

  const auto attachment = [](GLuint framebuffer, GLenum pname) {
    GLint value = -1;
    gl().GetNamedFramebufferAttachmentParameteriv(framebuffer, GL_COLOR_ATTACHMENT0, pname, &value);
    return value;
  };
  EXPECT_EQ(attachment(bound, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
  EXPECT_EQ(attachment(other, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_RENDERBUFFER);
  // Eight bits of red can only come from the GL_RGBA8 storage, so the object still has it after
  // its name was deleted.
  EXPECT_EQ(attachment(other, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE), 8);
  EXPECT_EQ(gl().CheckNamedFramebufferStatus(other, GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  // The name is gone at once, even though the object lives on in the other framebuffer.
  EXPECT_FALSE(gl().IsRenderbuffer(renderbuffer));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
  GLuint framebuffers[] = {bound, other};
  gl().DeleteFramebuffers(2, framebuffers);
}

}  // namespace
}  // namespace brelind
