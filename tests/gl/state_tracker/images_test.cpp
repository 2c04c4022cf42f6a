/*
 * Checks operations that let several GL objects use the same texel storage: raw copies between
 * formats, EGL images imported as textures or renderbuffers, and texture views. Most tests call GL
 * through a context of their own, then look at the internal objects behind the names. For EGL
 * images a test puts a one-image frontend in the context's place for it, and takes it out again at
 * the end. The locking tests go further: they watch driver calls, or run two contexts against each
 * other, to see that storage made by another share group is used under that group's lock.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <latch>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "driver_context.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/window_system.h"
#include "pipe/interface/context.h"
#include "util/threads/simple_mutex.h"

namespace brelind {
namespace {

// Holds no context, since the tests need different APIs, core for some and ES 2 for others; the
// parameter only chooses the driver.
class images : public testing::TestWithParam<driver_kind> {
 protected:
  // Makes a texture one texel high with a single level, and leaves it bound to GL_TEXTURE_2D.
  static GLuint texture_with(GLenum internal_format, GLenum format, GLenum type, const void* texels, GLsizei width) {
    GLuint name = 0;
    gl().GenTextures(1, &name);
    gl().BindTexture(GL_TEXTURE_2D, name);
    // The default filter uses mipmaps, and with level 0 alone the texture would then be
    // incomplete.
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), width, 1, 0, format, type, texels);
    return name;
  }
};

// glCopyImageSubData moves bits between formats of one size: the destination reads back the source's bytes.
struct bit_copy {
  // Both sides must have texels of four bytes, as the test uploads and reads back four texels in
  // arrays of 16 bytes.
  GLenum src_internal, src_format, src_type;
  GLenum dst_internal, dst_format, dst_type;
};

TEST_P(images, copy_image_sub_data_keeps_the_bits_across_formats) {
  const driver_context context(GetParam(), gl_api::core);
  const std::array<uint8_t, 16> bytes = {0x01, 0x80, 0xff, 0x7f, 0x00, 0x3f, 0xc0, 0x10,
                                         0x22, 0x44, 0x66, 0x88, 0xaa, 0xcc, 0xee, 0x3c};
  const bit_copy cases[] = {
      {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
      {GL_R32F, GL_RED, GL_FLOAT, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
      {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
      {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
  };
  // Float bits that are numbers, so that no upload changes them.
  std::array<uint8_t, 16> source = bytes;
  // The last byte of each texel is the top byte of a little-endian float. The first texel, 01 80
  // ff 7f, would be 0x7fff8001, a NaN; with 0x3c on top it is 0x3cff8001, an ordinary number.
  for (unsigned i = 3; i < source.size(); i += 4) source[i] = 0x3c;
  for (const bit_copy& c : cases) {
    const GLuint from = texture_with(c.src_internal, c.src_format, c.src_type, source.data(), 4);
    const std::array<uint8_t, 16> zero{};
    // Starts as zeros, so the comparison below can succeed only if the copy wrote the texels.
    const GLuint to = texture_with(c.dst_internal, c.dst_format, c.dst_type, zero.data(), 4);
    gl().CopyImageSubData(from, GL_TEXTURE_2D, 0, 0, 0, 0, to, GL_TEXTURE_2D, 0, 0, 0, 0, 4, 1, 1);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);

    std::array<uint8_t, 16> copied{};
    gl().BindTexture(GL_TEXTURE_2D, to);
    // Read in the destination's own format and type, so that no conversion comes between the
    // stored bits and the comparison.
    gl().GetTexImage(GL_TEXTURE_2D, 0, c.dst_format, c.dst_type, copied.data());
    EXPECT_EQ(copied, source) << std::hex << c.src_internal << " to " << c.dst_internal;
  }
}

// A frontend that knows one image: an 8x4 RGBA8 texture of the driver's own.
class one_image_frontend final : public frontend_screen {
 public:
  explicit one_image_frontend(pipe_screen& screen) {
    shared.texture = ref<pipe_resource>::adopt(
        screen.resource_create(&screen, {.target = PIPE_TEXTURE_2D,
                                         .format = PIPE_FORMAT_R8G8B8A8_UNORM,
                                         .width0 = 8,
                                         .height0 = 4,
                                         .depth0 = 1,
                                         .array_size = 1,
                                         .bind = PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET}));
    shared.format = PIPE_FORMAT_R8G8B8A8_UNORM;
  }
  // The frontend's own address serves as the image handle, which is why the tests pass &frontend
  // to the GL entry points.
  bool validate_egl_image(void* handle) override { return handle == this; }
  bool get_egl_image(void* handle, st_egl_image& image) override {
    if (handle != this) return false;
    // Copied out at each request, so a test can edit the shared description between two imports
    // and the next import sees the change.
    image = shared;
    return true;
  }

  st_egl_image shared;
};

constexpr unsigned EGL_YUV_FULL_RANGE = 0x3282, EGL_YUV_NARROW_RANGE = 0x3283;

// Imports one image twice into the same texture with different ranges: the second import has to
// clear the flag that the first one set.
TEST_P(images, each_egl_image_bound_sets_its_own_range) {
  const driver_context context(GetParam(), gl_api::es2);
  if (!context.ctx().has(gl_extension::OES_EGL_image)) GTEST_SKIP() << "no GL_OES_EGL_image";
  one_image_frontend frontend(*context.st().screen);
  // The context looks handles up in its frontend, so this one stands in until the end of the test.
  frontend_screen* const saved = std::exchange(context.st().frontend, &frontend);

  GLuint name = 0;
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  const gl_texture_object& texture = *lookup_texture(context.ctx(), name);
  frontend.shared.yuv_range = EGL_YUV_FULL_RANGE;
  gl().EGLImageTargetTexture2DOES(GL_TEXTURE_2D, &frontend);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_TRUE(texture.yuv_full_range);
  // The texture refers to the image's resource itself and not to a copy of it.
  EXPECT_EQ(texture.driver_resource.get(), frontend.shared.texture.get());
  const gl_texture_image& image = *texture.image(0, 0);
  EXPECT_EQ(image.width, 8);
  EXPECT_EQ(image.height, 4);

  frontend.shared.yuv_range = EGL_YUV_NARROW_RANGE;
  gl().EGLImageTargetTexture2DOES(GL_TEXTURE_2D, &frontend);
  EXPECT_FALSE(texture.yuv_full_range);

  // The address of a local variable is not the frontend's, so the handle fails validation and the
  // call reports an invalid value.
  int unknown = 0;
  gl().EGLImageTargetTexture2DOES(GL_TEXTURE_2D, &unknown);
  EXPECT_EQ(context.take_error(), GL_INVALID_VALUE);
  // Put back before the test returns: the local frontend is destroyed ahead of the context, which
  // would otherwise be left with a dangling pointer.
  context.st().frontend = saved;
}

// An image of another kind of texture is refused before the texture changes: it keeps its images and stays mutable.
TEST_P(images, an_image_of_another_target_leaves_the_texture_as_it_was) {
  const driver_context context(GetParam(), gl_api::es2);
  if (!context.ctx().has(gl_extension::EXT_EGL_image_storage)) GTEST_SKIP() << "no GL_EXT_EGL_image_storage";
  one_image_frontend frontend(*context.st().screen);
  frontend_screen* const saved = std::exchange(context.st().frontend, &frontend);

  GLuint name = 0;
  gl().GenTextures(1, &name);
  gl().BindTexture(GL_TEXTURE_CUBE_MAP, name);
  const std::array<uint8_t, 4> texel{1, 2, 3, 4};
  gl().TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
  const gl_texture_object& texture = *lookup_texture(context.ctx(), name);
  // Kept to compare addresses later: the same pointer shows that the image was not freed and made
  // anew.
  const gl_texture_image* const before = texture.image(0, 0);
  ASSERT_NE(before, nullptr);
  // The frontend's image is a 2D texture while the target is a cube map, so the call must fail.
  gl().EGLImageTargetTexStorageEXT(GL_TEXTURE_CUBE_MAP, &frontend, nullptr);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);

  // Starts as the wrong answer, so that a query that writes nothing does not pass.
  GLint immutable = GL_TRUE;
  gl().GetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
  EXPECT_EQ(immutable, GL_FALSE);
  EXPECT_FALSE(texture.external);
  EXPECT_EQ(texture.image(0, 0), before);
  EXPECT_EQ(before->width, 1);
  EXPECT_NE(texture.image(0, 0)->resource, nullptr) << "the face keeps its storage";
  context.st().frontend = saved;
}

// A renderbuffer that the driver cannot draw into from the image keeps the storage that it had.
TEST_P(images, a_renderbuffer_keeps_its_storage_when_the_image_cannot_be_drawn_into) {
  const driver_context context(GetParam(), gl_api::es2);
  if (!context.ctx().has(gl_extension::OES_EGL_image)) GTEST_SKIP() << "no GL_OES_EGL_image";
  one_image_frontend frontend(*context.st().screen);
  frontend_screen* const saved = std::exchange(context.st().frontend, &frontend);

  GLuint name = 0;
  gl().GenRenderbuffers(1, &name);
  gl().BindRenderbuffer(GL_RENDERBUFFER, name);
  // Differs from the 8x4 RGBA8 image in size and in format, so a partial replacement would show in
  // one of the checks below.
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, 2, 2);
  const gl_renderbuffer& renderbuffer = *lookup_renderbuffer(context.ctx(), name);
  const pipe_format stored = renderbuffer.format;
  ASSERT_NE(renderbuffer.surface, nullptr);

  pipe_context& pipe = *context.ctx().pipe;
  // Makes the driver refuse to create surfaces for the length of one import. The lambda captures
  // nothing, so it converts to the plain function pointer that the context holds.
  const auto create_surface = std::exchange(
      pipe.create_surface, [](pipe_context*, pipe_resource*, const pipe_surface&) -> pipe_surface* { return nullptr; });
  gl().EGLImageTargetRenderbufferStorageOES(GL_RENDERBUFFER, &frontend);
  pipe.create_surface = create_surface;
  EXPECT_EQ(renderbuffer.width, 2u);
  EXPECT_EQ(renderbuffer.height, 2u);
  EXPECT_EQ(renderbuffer.format, stored);
  EXPECT_NE(renderbuffer.surface, nullptr);

  // The same import with the driver's own function back in place succeeds, so the missing surface
  // alone was what stopped the first.
  gl().EGLImageTargetRenderbufferStorageOES(GL_RENDERBUFFER, &frontend);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(renderbuffer.width, 8u);
  EXPECT_EQ(renderbuffer.format, PIPE_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(renderbuffer.base_format, GL_RGBA);
  context.st().frontend = saved;
}

// Whether the image's storage was reached with the lock of the share group that made it held: its commands read and
// change the storage under that lock, and may move it as they export a handle.
struct foreign_storage {
  // Static, because the driver's entries are plain function pointers and the replacements have no
  // object in which to carry state. The test sets these before it installs the replacements.
  static inline const pipe_resource* storage = nullptr;
  static inline const simple_mutex* lock = nullptr;
  static inline decltype(pipe_context::texture_map) texture_map = nullptr;
  static inline decltype(pipe_context::texture_subdata) texture_subdata = nullptr;
  static inline decltype(pipe_context::clear) clear = nullptr;
  // Calls that reached the watched storage, and those among them that found the lock free.
  static inline unsigned uses = 0, unlocked = 0;

  // Other resources are ignored, as a command may also touch storage of its own group, which needs
  // no foreign lock.
  static void use(const pipe_resource* resource) {
    if (resource != storage) return;
    ++uses;
    if (!lock->is_locked()) ++unlocked;
  }
  // Notes the state of the lock before passing the call on, so it is the state in which the driver
  // is entered.
  static void* watched_texture_map(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                                   const pipe_box& box, pipe_transfer** transfer) {
    use(resource);
    return texture_map(pipe, resource, level, usage, box, transfer);
  }
  static void watched_texture_subdata(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                                      const pipe_box& box, const void* data, uint64_t stride, uint64_t layer_stride) {
    use(resource);
    texture_subdata(pipe, resource, level, usage, box, data, stride, layer_stride);
  }
  // A clear names no resource, so it counts as a use of the watched storage whatever is bound; the
  // test must therefore clear nothing else while this is installed.
  static void watched_clear(pipe_context* pipe, uint32_t buffers, const pipe_scissor_state* scissor,
                            const color_union& color, double depth, unsigned stencil) {
    use(storage);  // the only colour buffer bound
    clear(pipe, buffers, scissor, color, depth, stencil);
  }
};

// An image of another share group's texture or renderbuffer: this group's commands that use it hold that group's
// lock with their own, and let it go with theirs.
TEST_P(images, storage_of_another_group_s_image_is_used_under_that_group_s_lock) {
  const driver_context context(GetParam(), gl_api::es2);
  if (!context.ctx().has(gl_extension::OES_EGL_image)) GTEST_SKIP() << "no GL_OES_EGL_image";
  one_image_frontend frontend(*context.st().screen);
  const auto other_group = std::make_shared<simple_mutex>();
  frontend.shared.images_lock = other_group;
  frontend_screen* const saved = std::exchange(context.st().frontend, &frontend);
  pipe_context& pipe = *context.ctx().pipe;
  foreign_storage::storage = frontend.shared.texture.get();
  foreign_storage::lock = other_group.get();
  // The counters outlive a test, and this one runs once for each driver.
  foreign_storage::uses = foreign_storage::unlocked = 0;
  foreign_storage::texture_map = std::exchange(pipe.texture_map, foreign_storage::watched_texture_map);
  foreign_storage::texture_subdata = pipe.texture_subdata;
  // This entry may be null. It then stays null, since the replacement would forward to a null
  // pointer; uploads are seen through texture_map instead.
  if (pipe.texture_subdata) pipe.texture_subdata = foreign_storage::watched_texture_subdata;
  foreign_storage::clear = std::exchange(pipe.clear, foreign_storage::watched_clear);

  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  gl().EGLImageTargetTexture2DOES(GL_TEXTURE_2D, &frontend);
  const uint8_t texel[4] = {1, 2, 3, 4};
  gl().TexSubImage2D(GL_TEXTURE_2D, 0, 1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  // The count so far belongs to the texture; what is added later comes from the use as a
  // renderbuffer.
  const unsigned uploads = foreign_storage::uses;

  GLuint renderbuffer = 0, framebuffer = 0;
  gl().GenRenderbuffers(1, &renderbuffer);
  gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  gl().EGLImageTargetRenderbufferStorageOES(GL_RENDERBUFFER, &frontend);
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  // Draws into the image through the renderbuffer, the second way in which this group reaches the
  // foreign storage.
  gl().Clear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  pipe.texture_map = foreign_storage::texture_map;
  pipe.texture_subdata = foreign_storage::texture_subdata;
  pipe.clear = foreign_storage::clear;
  context.st().frontend = saved;
  // Without these two checks the test would pass if no replacement had ever been called, because
  // the count of unlocked uses would be zero then too.
  EXPECT_GT(uploads, 0u);
  EXPECT_GT(foreign_storage::uses, uploads);
  EXPECT_EQ(foreign_storage::unlocked, 0u);
  EXPECT_FALSE(other_group->is_locked());
}

// A context that already holds its group's textures, as a GL thread does for a whole batch, takes another group's
// lock as soon as it imports that group's image, unless that would mean waiting; and lets it go with its own.
TEST_P(images, an_image_imported_while_the_textures_are_held_takes_its_group_s_lock_at_once) {
  const driver_context context(GetParam(), gl_api::es2);
  gl_context& ctx = context.ctx();
  const auto free_group = std::make_shared<simple_mutex>(), busy_group = std::make_shared<simple_mutex>();
  // Stands for a group that is busy elsewhere. This same thread holds the lock, so an import that
  // waited for it would hang the test.
  busy_group->lock();
  {
    const texture_read_lock held(ctx);
    EXPECT_TRUE(import_image_lock(ctx, free_group));
    // Succeeds without the lock: it is remembered for the next time that the context takes its
    // textures.
    EXPECT_TRUE(import_image_lock(ctx, busy_group));
    EXPECT_TRUE(import_image_lock(ctx, ctx.shared->tex_mutex));  // its own: nothing more
    EXPECT_TRUE(free_group->is_locked());
  }
  EXPECT_FALSE(free_group->is_locked());
  busy_group->unlock();
  {
    // Both locks are free now, so taking the group's textures takes the two remembered ones with
    // them, with no new import.
    const texture_read_lock held(ctx);
    EXPECT_TRUE(free_group->is_locked());
    EXPECT_TRUE(busy_group->is_locked());
  }
  EXPECT_FALSE(free_group->is_locked());
  EXPECT_FALSE(busy_group->is_locked());
  ASSERT_TRUE(ctx.shared->imported_image_locks);
  // The busy group is on the list although its lock was not taken at once, and the context's own
  // lock is not.
  EXPECT_EQ(ctx.shared->imported_image_locks->size(), 2u);
}

// Two groups that each use an image of the other's take both groups' locks for their commands, and neither waits for
// the other for ever.
TEST_P(images, groups_that_use_each_other_s_images_do_not_wait_for_each_other) {
  constexpr int uploads = 300;
  std::array<std::shared_ptr<simple_mutex>, 2> group_locks;
  // Each thread writes only the elements of its own side, and they are read after the join, so
  // they need no lock.
  std::array<GLenum, 2> errors{};
  std::array<bool, 2> skipped{};
  // The first latch waits until both locks are published, the second until both sides have
  // finished uploading.
  std::latch made(2), done(2);
  const auto run = [&](unsigned side) {
    const driver_context context(GetParam(), gl_api::es2);
    group_locks[side] = context.ctx().shared->tex_mutex;
    skipped[side] = !context.ctx().has(gl_extension::OES_EGL_image);
    // Each side reads the other's entry of group_locks below, so neither may pass before both are
    // written.
    made.arrive_and_wait();
    one_image_frontend frontend(*context.st().screen);
    frontend.shared.images_lock = group_locks[1 - side];
    frontend_screen* const saved = std::exchange(context.st().frontend, &frontend);
    // A side without the extension still goes through both latches; if it returned early, the
    // other would wait for ever.
    if (!skipped[side]) {
      GLuint texture = 0;
      gl().GenTextures(1, &texture);
      gl().BindTexture(GL_TEXTURE_2D, texture);
      gl().EGLImageTargetTexture2DOES(GL_TEXTURE_2D, &frontend);
      const uint8_t texel[4] = {uint8_t(side), 2, 3, 4};
      for (int i = 0; i < uploads; ++i)
        gl().TexSubImage2D(GL_TEXTURE_2D, 0, i % 8, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    }
    errors[side] = context.take_error();
    context.st().frontend = saved;
    // Neither group goes while the other may still take its lock.
    done.arrive_and_wait();
  };
  // The closure refers to locals of the test, which remain alive because the thread is joined
  // before they are used or destroyed.
  std::thread other(run, 1);
  run(0);
  other.join();
  if (skipped[0] || skipped[1]) GTEST_SKIP() << "no GL_OES_EGL_image";
  EXPECT_EQ(errors[0], GL_NO_ERROR);
  EXPECT_EQ(errors[1], GL_NO_ERROR);
  // The contexts are gone by now; the shared pointers in the array keep the two mutexes alive for
  // this check.
  EXPECT_FALSE(group_locks[0]->is_locked());
  EXPECT_FALSE(group_locks[1]->is_locked());
}

// Blocks that the driver cannot sample are kept beside a decoded copy. Written through a view that starts at a later
// layer, they land in that layer of both, as blocks written into the texture itself do.
TEST_P(images, compressed_blocks_written_through_a_view_reach_the_decoded_layer) {
  driver_context context(GetParam(), gl_api::core);
  if (!context.ctx().has(gl_extension::ARB_texture_view)) GTEST_SKIP() << "no GL_ARB_texture_view";
  constexpr GLenum format = GL_COMPRESSED_RGBA8_ETC2_EAC;
  // Blocks cover 4x4 texels, so an 8x8 layer has 2 * 2 blocks of 16 bytes, 64 bytes in all.
  constexpr GLsizei size = 8, layers = 3, block_bytes = 16, layer_bytes = (size / 4) * (size / 4) * block_bytes;
  std::vector<uint8_t> blocks(layer_bytes);
  // The factor is odd, so the 64 bytes all differ, and a block that lands in the wrong place
  // changes the comparison.
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 29 + 3);

  GLuint textures[3] = {};
  gl().GenTextures(3, textures);
  const GLuint written_directly = textures[0], texture = textures[1], view = textures[2];
  for (const GLuint name : {written_directly, texture}) {
    gl().BindTexture(GL_TEXTURE_2D_ARRAY, name);
    // Storage of fixed size, which glTextureView requires of the texture that it is given.
    gl().TexStorage3D(GL_TEXTURE_2D_ARRAY, 1, format, size, size, layers);
  }
  const gl_texture_image* image = lookup_texture(context.ctx(), texture)->image(0, 0);
  if (!image || !image->compressed_data) GTEST_SKIP() << "the driver samples these blocks itself";
  // The view has one level and two layers, starting at layer 1: its layer 0 is the texture's layer
  // 1, and its layer 1 is layer 2.
  gl().TextureView(view, GL_TEXTURE_2D_ARRAY, texture, format, 0, 1, 1, 2);
  gl().BindTexture(GL_TEXTURE_2D_ARRAY, view);
  // Layer 1 of the view, so layer 2 of the texture, the same layer that the direct write below
  // names as 2.
  gl().CompressedTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 1, size, size, 1, format, layer_bytes, blocks.data());
  gl().BindTexture(GL_TEXTURE_2D_ARRAY, written_directly);
  gl().CompressedTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 2, size, size, 1, format, layer_bytes, blocks.data());
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  std::vector<uint8_t> stored(size_t(layer_bytes) * layers);
  gl().BindTexture(GL_TEXTURE_2D_ARRAY, texture);
  gl().GetCompressedTexImage(GL_TEXTURE_2D_ARRAY, 0, stored.data());
  // The last 64 of the 192 bytes, which are layer 2.
  EXPECT_EQ(std::vector(stored.begin() + 2 * layer_bytes, stored.end()), blocks);

  // The decoded copy is what the driver samples.
  context.bind_framebuffer(size, size);
  // Vertex numbers 0, 1 and 2 become (-1, -1), (3, -1) and (-1, 3), a triangle over the whole
  // viewport. The framebuffer is as large as a layer, so each pixel fetches one texel of layer 2.
  const GLuint program = gl().CreateProgram();
  for (const auto& [stage, text] :
       {std::pair{GL_VERTEX_SHADER,
                  "#version 330\nvoid main() { gl_Position = vec4(vec2(gl_VertexID % 2, "
                  "gl_VertexID / 2) * 4.0 - 1.0, 0.0, 1.0); }\n"},
        std::pair{GL_FRAGMENT_SHADER,
                  "#version 330\nuniform sampler2DArray tex; out vec4 color;\n"
                  "void main() { color = texelFetch(tex, ivec3(gl_FragCoord.xy, 2), 0); }\n"}}) {
    const GLuint shader = gl().CreateShader(stage);
    gl().ShaderSource(shader, 1, &text, nullptr);
    gl().CompileShader(shader);
    gl().AttachShader(program, shader);
  }
  gl().LinkProgram(program);
  gl().UseProgram(program);
  GLuint vao = 0;
  // The core profile draws only with a vertex array object bound, even when no attribute is read.
  gl().GenVertexArrays(1, &vao);
  gl().BindVertexArray(vao);
  using pixels = std::vector<std::array<uint8_t, 4>>;
  std::array<pixels, 2> sampled;
  // Index 0 is the texture written directly and 1 the one written through the view.
  for (unsigned i = 0; i < 2; ++i) {
    gl().BindTexture(GL_TEXTURE_2D_ARRAY, textures[i]);
    // Wipes the first picture, so that a second draw that did nothing could not pass by leaving it
    // there.
    gl().Clear(GL_COLOR_BUFFER_BIT);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    sampled[i] = context.read_colors();
  }
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(sampled[1], sampled[0]);
  // Two blank pictures would be equal as well, so the reference must differ from pixels that are
  // all zero.
  EXPECT_NE(sampled[0], pixels(sampled[0].size())) << "nothing was drawn";
}

INSTANTIATE_TEST_SUITE_P(drivers, images, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
