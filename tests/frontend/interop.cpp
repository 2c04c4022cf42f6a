/*
 * Calls the interop entry points for device info, object export and flush with valid and spoiled
 * arguments, and checks the code that each returns. The fixture supplies a lanepipe screen and a
 * context on it, through which the tests also make the GL buffers that the records name.
 */
#include "brelind/interop.h"

#include <gtest/gtest.h>

#include "brelind/screen.h"
#include "fake_loader.h"
#include "khronos/gl.h"

namespace brelind {
namespace {

// The records go through the context's exported entry points, as an OpenCL implementation calls them.
class interop_entry_points : public testing::Test {
 protected:
  interop_entry_points() : screen("lanepipe"), context(screen) {}

  // glGenBuffers only reserves a name; the first bind makes the object, and glBufferData gives it
  // 64 bytes of undefined content. The buffer stays bound afterwards.
  unsigned make_buffer() {
    unsigned buffer = 0;
    gl<void(int, unsigned*)>("glGenBuffers")(1, &buffer);
    gl<void(unsigned, unsigned)>("glBindBuffer")(GL_ARRAY_BUFFER, buffer);
    gl<void(unsigned, long, const void*, unsigned)>("glBufferData")(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    return buffer;
  }

  // Declared before the context, which is built from it and so is destroyed first.
  const fake_screen screen;
  const current_context context;
};

TEST_F(interop_entry_points, describe_the_device_and_refuse_missing_records) {
  ASSERT_TRUE(context.handle());
  // The call overwrites the 7 with the version it answers in, while 77 is a marker that shows
  // whether it wrote the bus field.
  interop_device_info info = {.version = 7, .pci_bus = 77};
  ASSERT_EQ(dri_interop_query_device_info(context.handle(), &info), DRI_INTEROP_SUCCESS);
  EXPECT_EQ(info.version, uint32_t(DRI_INTEROP_DEVICE_INFO_VERSION));
  unsigned vendor = 0;
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_VENDOR_ID, &vendor), 0);
  EXPECT_EQ(info.vendor_id, vendor);
  EXPECT_EQ(info.pci_bus, 77u) << "version 4 leaves the PCI fields alone";

  interop_device_info none = {.version = 0};
  EXPECT_EQ(dri_interop_query_device_info(context.handle(), &none), DRI_INTEROP_INVALID_VERSION);
  EXPECT_EQ(dri_interop_query_device_info(context.handle(), nullptr), DRI_INTEROP_INVALID_OPERATION);
  EXPECT_EQ(dri_interop_query_device_info(nullptr, &info), DRI_INTEROP_INVALID_OPERATION);
}

TEST_F(interop_entry_points, export_checks_reach_the_named_object) {
  ASSERT_TRUE(context.handle());
  const unsigned buffer = make_buffer();
  // Each row spoils one field of a request for the buffer: an unknown name, a mip level other than
  // 0, a target that does not fit, and version 0.
  const struct {
    unsigned target;
    unsigned name;
    uint32_t version, level;
    int expected;
  } refused[] = {
      {GL_ARRAY_BUFFER, 12345, 1, 0, DRI_INTEROP_INVALID_OBJECT},
      {GL_ARRAY_BUFFER, buffer, 1, 1, DRI_INTEROP_INVALID_MIP_LEVEL},
      {GL_UNIFORM_BUFFER, buffer, 1, 0, DRI_INTEROP_INVALID_TARGET},
      {GL_ARRAY_BUFFER, buffer, 0, 0, DRI_INTEROP_INVALID_VERSION},
  };
  for (const auto& each : refused) {
    interop_export_in request = {
        .version = each.version, .target = each.target, .object = each.name, .mip_level = each.level};
    interop_export_out answer = {.version = 1, .dmabuf_fd = -1};
    EXPECT_EQ(dri_interop_export_object(context.handle(), &request, &answer), each.expected) << each.name;
    // The -1 set beforehand must survive a refusal, so that a caller has no descriptor to close.
    EXPECT_EQ(answer.dmabuf_fd, -1);
  }
  interop_export_in request = {.version = 1, .target = GL_ARRAY_BUFFER, .object = buffer};
  interop_export_out answer = {.version = 1, .dmabuf_fd = -1};
  EXPECT_EQ(dri_interop_export_object(context.handle(), &request, nullptr), DRI_INTEROP_INVALID_OPERATION);
  EXPECT_EQ(dri_interop_export_object(context.handle(), nullptr, &answer), DRI_INTEROP_INVALID_OPERATION);
  EXPECT_EQ(dri_interop_export_object(nullptr, &request, &answer), DRI_INTEROP_INVALID_OPERATION);
}

TEST_F(interop_entry_points, flush_answers_with_a_sync_of_the_context) {
  ASSERT_TRUE(context.handle());
  interop_export_in requests[] = {{.version = 1, .target = GL_ARRAY_BUFFER, .object = make_buffer()}};
  void* sync = nullptr;
  ASSERT_EQ(dri_interop_flush_objects(context.handle(), 1, requests, &sync), DRI_INTEROP_SUCCESS);
  ASSERT_NE(sync, nullptr);
  // The answer is an ordinary GL sync object, which the test has to delete itself.
  EXPECT_TRUE(gl<unsigned char(void*)>("glIsSync")(sync));
  gl<void(void*)>("glDeleteSync")(sync);

  // With a count of 0 both pointers may be null; with a count of 1 a null array is refused.
  EXPECT_EQ(dri_interop_flush_objects(context.handle(), 0, nullptr, nullptr), DRI_INTEROP_SUCCESS);
  EXPECT_EQ(dri_interop_flush_objects(context.handle(), 1, nullptr, &sync), DRI_INTEROP_INVALID_OPERATION);
  // No buffer was made under this name, and the lookup fails even though no sync is asked for.
  requests[0].object = 4242;
  EXPECT_EQ(dri_interop_flush_objects(context.handle(), 1, requests, nullptr), DRI_INTEROP_INVALID_OBJECT);
  EXPECT_EQ(dri_interop_flush_objects(nullptr, 0, nullptr, nullptr), DRI_INTEROP_INVALID_OPERATION);
}

}  // namespace
}  // namespace brelind
