/*
 * Exercises the device query, the object export and the flush of the state tracker's interop from
 * the side of the peer that calls them. The fixture builds a lanepipe context and puts
 * fake_export::get_handle in the screen's resource_get_handle, so an export runs through the state
 * tracker and ends in a memfd. What the driver was asked, and which locks were held, lands in
 * fake_export's statics for the test to read afterwards. Descriptors gathered in the fixture stay
 * open until its destructor closes them and gives the screen its own hook back. A test that needs
 * another hook writes the screen's pointer itself and relies on that same destructor.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include <cstring>
#include <vector>

#include "driver_context.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/shared_state.h"
#include "gl/state_tracker/interop.h"
#include "pipe/interface/external.h"
#include "pipe/interface/flags.h"

namespace brelind {
namespace {

// A driver export that hands out a memory file for each resource, as a driver with dma-bufs would, and remembers what
// it was asked for. This machine has no dma-buf exporter, so lanepipe's own export fails here.
struct fake_export {
  // The two differ and neither is zero, so an answer that swapped them or left one unset fails the
  // comparison.
  static constexpr uint32_t stride = 64, offset = 16;
  // Static because the driver hook is a plain function pointer, with nowhere to carry a recorder
  // object.
  static inline pipe_resource* resource = nullptr;
  static inline uint32_t usage = 0;
  // The share group of the exporting context, and which of its locks were held when the driver was asked.
  static inline const shared_state* group = nullptr;
  // Sampled while the driver runs; a look at the locks after the export would say nothing about
  // that moment.
  static inline bool store_locked = false, images_locked = false;

  // Dereferences group, so the fixture must have set it before an export. The result is true for a
  // request of type WINSYS_HANDLE_TYPE_FD and false for another type, which makes the tests depend
  // on the state tracker asking for a descriptor.
  static bool get_handle(pipe_screen*, pipe_context*, pipe_resource* exported, winsys_handle* handle, uint32_t use) {
    resource = exported;
    usage = use;
    store_locked = group->buffer_store_mutex.is_locked();
    images_locked = group->tex_mutex->is_locked();
    // The file has no length. The tests that use this hook check the descriptor's number and do
    // not map it.
    handle->handle = memfd_create("exported", MFD_CLOEXEC);
    handle->stride = stride;
    handle->offset = offset;
    handle->modifier = PIPE_MODIFIER_LINEAR;
    return handle->type == WINSYS_HANDLE_TYPE_FD;
  }
};

// The test stands in for the OpenCL implementation: it fills the records as one would, and reads the exports.
class cl_interop : public testing::Test {
 protected:
  // The context is built with the driver's own hook, and the fake one goes in afterwards. The
  // original is kept for the destructor and for the test that exports through lanepipe itself.
  cl_interop() : context(driver_kind::lanepipe) {
    driver_export = std::exchange(context.st().screen->resource_get_handle, fake_export::get_handle);
    fake_export::group = context.ctx().shared.get();
  }

  // Gives the request and the answer the same version and presets dmabuf_fd to -1, so a descriptor
  // of 0 or more must come from the export. The other fields of the answer are left as they were,
  // which means that a reused answer still holds earlier values after a refusal. A descriptor is
  // kept for closing when the export succeeded.
  int export_object(GLenum target, GLuint name, uint32_t level, interop_export_out& answer,
                    uint32_t version = DRI_INTEROP_EXPORT_VERSION) {
    interop_export_in request = {.version = version, .target = target, .object = name, .mip_level = level};
    answer.version = version;
    answer.dmabuf_fd = -1;
    const int result = st_interop_export_object(context.st(), request, answer);
    if (result == DRI_INTEROP_SUCCESS) exported.push_back(answer.dmabuf_fd);
    return result;
  }

  // The body runs before the members are destroyed, so the screen still exists when its hook is
  // put back.
  ~cl_interop() override {
    for (int fd : exported) close(fd);
    context.st().screen->resource_get_handle = driver_export;
  }

  driver_context context;
  decltype(pipe_screen::resource_get_handle) driver_export;
  // A test that calls st_interop_export_object directly must add its descriptor here itself.
  std::vector<int> exported;
};

// The answered version is the smaller of the one asked for and 4: 3 stays 3, and 7 becomes 4.
TEST_F(cl_interop, describes_the_device_by_version) {
  const struct {
    uint32_t version, expected_version;
    bool has_pci;
  } cases[] = {{1, 1, true}, {3, 3, true}, {4, 4, false}, {7, 4, false}};
  // The preset 77 shows whether the PCI fields were written: for versions 1 and 3 it is
  // overwritten, and from version 4 on it stays. The preset vendor 5 must give way to the screen's
  // vendor in all four rows.
  for (const auto& each : cases) {
    interop_device_info info = {.version = each.version, .pci_bus = 77, .vendor_id = 5};
    ASSERT_EQ(st_interop_query_device_info(context.st(), info), DRI_INTEROP_SUCCESS);
    EXPECT_EQ(info.version, each.expected_version);
    EXPECT_EQ(info.vendor_id, context.st().screen->caps.vendor_id);
    EXPECT_EQ(info.pci_bus == 77, !each.has_pci) << each.version;
  }
  interop_device_info none = {.version = 0};
  EXPECT_EQ(st_interop_query_device_info(context.st(), none), DRI_INTEROP_INVALID_VERSION);
}

// Checks that the answer joins two sources: the size comes from the GL buffer, while offset,
// stride and modifier come from the handle that the driver filled.
TEST_F(cl_interop, exports_a_buffer_through_the_driver) {
  GLuint buffer = 0;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ARRAY_BUFFER, 4000, nullptr, GL_STATIC_DRAW);

  interop_export_out answer = {};
  ASSERT_EQ(export_object(GL_ARRAY_BUFFER, buffer, 0, answer), DRI_INTEROP_SUCCESS);
  EXPECT_EQ(fake_export::resource, lookup_buffer_object(context.ctx(), buffer)->resource.get());
  // The request names no access, and the driver is then asked for a handle that shaders may write.
  EXPECT_EQ(fake_export::usage, uint32_t(PIPE_HANDLE_USAGE_SHADER_WRITE | PIPE_HANDLE_USAGE_EXPLICIT_FLUSH));
  EXPECT_GE(answer.dmabuf_fd, 0);
  EXPECT_EQ(answer.buffer_size, 4000u);
  EXPECT_EQ(answer.buffer_offset, fake_export::offset);  // where the buffer lies in the exported memory
  EXPECT_EQ(answer.stride, fake_export::stride);
  EXPECT_EQ(answer.modifier, PIPE_MODIFIER_LINEAR);

  // Built by hand because export_object has no parameter for the access. Reading alone drops both
  // usage flags, so the driver sees 0.
  interop_export_in read_only = {
      .version = 1, .target = GL_ARRAY_BUFFER, .object = buffer, .access = DRI_INTEROP_ACCESS_READ_ONLY};
  interop_export_out old_answer = {.version = 1, .dmabuf_fd = -1};
  ASSERT_EQ(st_interop_export_object(context.st(), read_only, old_answer), DRI_INTEROP_SUCCESS);
  exported.push_back(old_answer.dmabuf_fd);
  EXPECT_EQ(fake_export::usage, 0u);

  // Generated but never given storage, so it is refused just as the unknown name 12345 is. The
  // target matters as well: the same buffer is refused under GL_UNIFORM_BUFFER.
  GLuint sized_zero = 0;
  gl().GenBuffers(1, &sized_zero);
  EXPECT_EQ(export_object(GL_ARRAY_BUFFER, buffer, 1, answer), DRI_INTEROP_INVALID_MIP_LEVEL);
  EXPECT_EQ(export_object(GL_ARRAY_BUFFER, sized_zero, 0, answer), DRI_INTEROP_INVALID_OBJECT);
  EXPECT_EQ(export_object(GL_ARRAY_BUFFER, 12345, 0, answer), DRI_INTEROP_INVALID_OBJECT);
  EXPECT_EQ(export_object(GL_UNIFORM_BUFFER, buffer, 0, answer), DRI_INTEROP_INVALID_TARGET);
  EXPECT_EQ(export_object(GL_ARRAY_BUFFER, buffer, 0, answer, 0), DRI_INTEROP_INVALID_VERSION);
}

TEST_F(cl_interop, exports_textures_and_renderbuffers_and_refuses_bad_ones) {
  GLuint textures[2] = {};
  gl().GenTextures(2, textures);
  gl().BindTexture(GL_TEXTURE_2D, textures[0]);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // With this filter a texture that has level 0 alone is complete. The cube map below keeps the
  // default mipmap filter and is still exported at level 0.
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl().BindTexture(GL_TEXTURE_CUBE_MAP, textures[1]);
  for (unsigned face = 0; face < 6; ++face)
    gl().TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // The first gets plain storage and the second four samples; the third is left without storage
  // for the refusals.
  GLuint renderbuffers[3] = {};
  gl().GenRenderbuffers(3, renderbuffers);
  gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 8, 4);
  gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
  gl().RenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, 8, 4);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  interop_export_out answer = {};
  // The peer asks with version 3 and is told version 2.
  ASSERT_EQ(export_object(GL_TEXTURE_2D, textures[0], 0, answer, 3), DRI_INTEROP_SUCCESS);
  EXPECT_EQ(answer.version, 2u);
  EXPECT_EQ(answer.internal_format, GLenum(GL_RGBA8));
  EXPECT_EQ(answer.width, 16u);
  EXPECT_EQ(answer.height, 8u);
  EXPECT_EQ(answer.view_level_count, 1u);
  EXPECT_GE(answer.dmabuf_fd, 0);
  // A face target stands for the whole cube: the answer counts 6 layers.
  EXPECT_EQ(export_object(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, textures[1], 0, answer), DRI_INTEROP_SUCCESS);
  EXPECT_EQ(answer.view_layer_count, 6u);
  ASSERT_EQ(export_object(GL_RENDERBUFFER, renderbuffers[0], 0, answer), DRI_INTEROP_SUCCESS);
  EXPECT_EQ(answer.depth, 1u);

  const struct {
    const char* what;
    GLenum target;
    GLuint name;
    uint32_t level;
    int expected;
  } refused[] = {
      {"wrong target", GL_TEXTURE_3D, textures[0], 0, DRI_INTEROP_INVALID_OBJECT},
      {"level of an incomplete mipmap", GL_TEXTURE_2D, textures[0], 1, DRI_INTEROP_INVALID_OBJECT},
      {"unknown texture", GL_TEXTURE_2D, 999, 0, DRI_INTEROP_INVALID_OBJECT},
      {"multisampled renderbuffer", GL_RENDERBUFFER, renderbuffers[1], 0, DRI_INTEROP_INVALID_OPERATION},
      {"renderbuffer without storage", GL_RENDERBUFFER, renderbuffers[2], 0, DRI_INTEROP_INVALID_OBJECT},
      {"renderbuffer level", GL_RENDERBUFFER, renderbuffers[0], 1, DRI_INTEROP_INVALID_MIP_LEVEL},
  };
  // A missing mipmap level counts as a bad object for a texture, but as a bad level for a
  // renderbuffer, which has no levels.
  for (const auto& each : refused)
    EXPECT_EQ(export_object(each.target, each.name, each.level, answer), each.expected) << each.what;
}

// The driver may move what it exports into other memory, so no other context of the group may use the object then:
// a buffer is exported under the store lock, an image under the texture lock.
TEST_F(cl_interop, exports_an_object_under_the_lock_that_its_users_take) {
  GLuint buffer = 0, texture = 0;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  // get_handle rewrites both lock flags at each export, so each flag is checked before the next
  // export runs.
  interop_export_out answer = {};
  ASSERT_EQ(export_object(GL_ARRAY_BUFFER, buffer, 0, answer), DRI_INTEROP_SUCCESS);
  EXPECT_TRUE(fake_export::store_locked);
  ASSERT_EQ(export_object(GL_TEXTURE_2D, texture, 0, answer), DRI_INTEROP_SUCCESS);
  EXPECT_TRUE(fake_export::images_locked);
}

TEST_F(cl_interop, flushes_with_a_sync_or_a_fence) {
  GLuint buffer = 0;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);

  // A marker that no returned sync could equal. Flushing no objects succeeds and leaves the
  // caller's pointer alone.
  void* untouched = reinterpret_cast<void*>(1);
  EXPECT_EQ(st_interop_flush_objects(context.st(), 0, nullptr, &untouched), DRI_INTEROP_SUCCESS);
  EXPECT_EQ(untouched, reinterpret_cast<void*>(1));

  // The same buffer twice is accepted and yields one sync for the whole call. With requests of
  // version 1 the last argument is taken as the place for a GLsync.
  interop_export_in requests[2] = {{.version = 1, .target = GL_ARRAY_BUFFER, .object = buffer},
                                   {.version = 1, .target = GL_ARRAY_BUFFER, .object = buffer}};
  GLsync sync = nullptr;
  ASSERT_EQ(st_interop_flush_objects(context.st(), 2, requests, &sync), DRI_INTEROP_SUCCESS);
  ASSERT_NE(sync, nullptr);
  EXPECT_TRUE(gl().IsSync(sync));
  gl().DeleteSync(sync);

  // With a request of version 2 in the list, the last argument is read as an interop_flush_out
  // instead, whose members point to where the sync and the descriptor go.
  requests[1].version = 2;
  void* second_sync = nullptr;
  int fence_fd = -2;
  interop_flush_out answer = {.version = 2, .sync = &second_sync, .fence_fd = &fence_fd};
  ASSERT_EQ(st_interop_flush_objects(context.st(), 2, requests, &answer), DRI_INTEROP_SUCCESS);
  // The version goes in as 2 and comes back as 1.
  EXPECT_EQ(answer.version, 1u);
  EXPECT_TRUE(gl().IsSync(static_cast<GLsync>(second_sync)));
  gl().DeleteSync(static_cast<GLsync>(second_sync));
  // The driver may have no descriptor to give, so the check is that -2 was overwritten, and a
  // negative value is not closed.
  EXPECT_NE(fence_fd, -2);
  if (fence_fd >= 0) close(fence_fd);

  interop_export_in bad = {.version = 1, .target = GL_ARRAY_BUFFER, .object = 4242};
  EXPECT_EQ(st_interop_flush_objects(context.st(), 1, &bad, nullptr), DRI_INTEROP_INVALID_OBJECT);
  // The object is still unknown, so this result shows that the version is looked at first. The
  // refusals come back as results and leave no GL error.
  bad.version = 0;
  EXPECT_EQ(st_interop_flush_objects(context.st(), 1, &bad, nullptr), DRI_INTEROP_INVALID_VERSION);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

TEST_F(cl_interop, lanepipe_exports_through_dma_bufs_where_the_machine_makes_them) {
  // Undoes the fixture's replacement, so the export reaches lanepipe itself.
  context.st().screen->resource_get_handle = driver_export;
  std::vector<uint32_t> contents(1000);
  // The multiplier is odd, so all words differ and a mapping shifted by some words cannot compare
  // equal.
  for (uint32_t i = 0; i < contents.size(); ++i) contents[i] = i * 2654435761u;
  GLuint buffer = 0;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ARRAY_BUFFER, contents.size() * 4, contents.data(), GL_STATIC_DRAW);
  interop_export_out answer = {};
  const int result = export_object(GL_ARRAY_BUFFER, buffer, 0, answer);
  // The expected result depends on whether this process may read and write the device: without it
  // the export must fail in an orderly way, and there is nothing to map.
  if (access("/dev/udmabuf", R_OK | W_OK) != 0) {
    EXPECT_EQ(result, DRI_INTEROP_OUT_OF_HOST_MEMORY);
    return;
  }
  ASSERT_EQ(result, DRI_INTEROP_SUCCESS);
  // mmap takes offsets in whole pages and buffer_offset need not be one, so the mapping starts at
  // 0 and covers the offset as well.
  const size_t mapped = answer.buffer_offset + answer.buffer_size;
  void* pages = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, answer.dmabuf_fd, 0);
  ASSERT_NE(pages, MAP_FAILED);
  EXPECT_EQ(std::memcmp(static_cast<char*>(pages) + answer.buffer_offset, contents.data(), answer.buffer_size), 0);
  munmap(pages, mapped);
}

// A null hook is refused before the request is examined: the request names no object, and a flush
// of no objects, which succeeds elsewhere, fails too.
TEST_F(cl_interop, is_unsupported_by_a_driver_that_cannot_export) {
  pipe_screen& screen = *context.st().screen;
  screen.resource_get_handle = nullptr;
  interop_device_info info = {.version = 1};
  interop_export_in request = {.version = 1, .target = GL_ARRAY_BUFFER};
  interop_export_out answer = {.version = 1};
  EXPECT_EQ(st_interop_query_device_info(context.st(), info), DRI_INTEROP_UNSUPPORTED);
  EXPECT_EQ(st_interop_export_object(context.st(), request, answer), DRI_INTEROP_UNSUPPORTED);
  EXPECT_EQ(st_interop_flush_objects(context.st(), 0, nullptr, nullptr), DRI_INTEROP_UNSUPPORTED);
}

// Once the peer holds a buffer's memory, respecifying it with the same size keeps that memory and its contents' place:
// the driver is not told to swap or forget it.
TEST_F(cl_interop, keeps_the_memory_of_an_exported_buffer) {
  // Static because the replaced hooks are lambdas without captures, as function pointers require.
  static unsigned invalidations = 0;
  static uint32_t write_usage = 0;
  static decltype(pipe_context::buffer_subdata) driver_write = nullptr;
  pipe_context& pipe = *context.st().pipe;
  const auto driver_invalidate =
      std::exchange(pipe.invalidate_resource, [](pipe_context*, pipe_resource*) { ++invalidations; });
  // Records the flags and then passes the write on, so that the contents read back below are real.
  // driver_write must stay set for as long as this wrapper is installed.
  driver_write = std::exchange(pipe.buffer_subdata, [](pipe_context* pipe, pipe_resource* resource, uint32_t usage,
                                                       uint32_t offset, uint32_t size, const void* data) {
    write_usage = usage;
    driver_write(pipe, resource, usage, offset, size, data);
  });
  // Switched on so that the buffer that was not exported may be invalidated, which gives the
  // exported one something to differ from.
  const bool could_invalidate = std::exchange(context.st().screen->caps.invalidate_buffer, true);

  GLuint buffers[2] = {};
  gl().GenBuffers(2, buffers);
  const std::vector<uint8_t> data(64, 7);
  for (GLuint buffer : buffers) {
    gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl().BufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
  }
  interop_export_out answer = {};
  ASSERT_EQ(export_object(GL_ARRAY_BUFFER, buffers[0], 0, answer), DRI_INTEROP_SUCCESS);

  struct respecified {
    unsigned invalidations;
    bool discarded;
  };
  // Three calls that would each let a driver drop the old memory: respecifying without data,
  // invalidating, and respecifying with data. The size stays 64. The last call is the one that
  // writes, so write_usage then holds its flags.
  const auto respecify = [&](GLuint buffer) {
    invalidations = 0;
    gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl().BufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    gl().InvalidateBufferData(buffer);
    gl().BufferData(GL_ARRAY_BUFFER, 64, data.data(), GL_STATIC_DRAW);
    return respecified{invalidations, (write_usage & PIPE_MAP_DISCARD_WHOLE_RESOURCE) != 0};
  };
  pipe_resource* exported_memory = lookup_buffer_object(context.ctx(), buffers[0])->resource.get();
  // The two run in this order, and each starts its count at 0. The exported buffer gives 0
  // invalidations, the other one 2, from the two calls without data.
  const respecified kept = respecify(buffers[0]), other = respecify(buffers[1]);
  EXPECT_EQ(kept.invalidations, 0u);
  EXPECT_FALSE(kept.discarded);
  EXPECT_EQ(lookup_buffer_object(context.ctx(), buffers[0])->resource.get(), exported_memory);
  EXPECT_EQ(other.invalidations, 2u);  // an unshared buffer may still be swapped
  EXPECT_TRUE(other.discarded);
  std::vector<uint8_t> read(64);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  gl().GetBufferSubData(GL_ARRAY_BUFFER, 0, 64, read.data());
  EXPECT_EQ(read, data);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  // The hooks go back before the fixture takes the context down.
  context.st().screen->caps.invalidate_buffer = could_invalidate;
  pipe.buffer_subdata = driver_write;
  pipe.invalidate_resource = driver_invalidate;
}

}  // namespace
}  // namespace brelind
