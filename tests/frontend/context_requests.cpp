/*
 * Checks that context requests which cannot be met fail with the right error, and that the screen
 * advertises the APIs it should. Requests go through the helper request, which expects no context
 * and hands back the error for comparison. Fixed faults come from a table, while requests just
 * above the supported version are worked out from what the screen reports. The whole suite runs
 * once for each driver name given at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "brelind/context.h"
#include "fake_loader.h"

namespace brelind {
namespace {

struct refused_request {
  const char* what;
  unsigned api;
  std::vector<uint32_t> attributes;  // Pairs.
  dri_context_error error;
};

// The attributes are name and value pairs, so the count passed on is half the vector's size: four
// numbers make two attributes. The error starts as success, which no caller expects, so a refusal
// that forgets to set it fails the comparison too.
dri_context_error request(dri_screen* screen, unsigned api, const std::vector<uint32_t>& attributes) {
  unsigned error = DRI_CONTEXT_SUCCESS;
  dri_context* context =
      driCreateContextAttribs(screen, api, nullptr, nullptr, attributes.size() / 2, attributes.data(), &error, nullptr);
  EXPECT_EQ(context, nullptr);
  return dri_context_error(error);
}

// Every one of these is refused before a context is made, so they need nothing of the GL layer.
const refused_request refused[] = {
    {"no such API", DRI_API_GLES3 + 1, {}, DRI_CONTEXT_BAD_API},
    {"core 1.0 by default", DRI_API_OPENGL_CORE, {}, DRI_CONTEXT_BAD_API},
    {"OpenGL 4.7", DRI_API_OPENGL, {DRI_CONTEXT_MAJOR_VERSION, 4, DRI_CONTEXT_MINOR_VERSION, 7}, DRI_CONTEXT_BAD_API},
    {"OpenGL 5.0", DRI_API_OPENGL, {DRI_CONTEXT_MAJOR_VERSION, 5}, DRI_CONTEXT_BAD_API},
    {"core 2.1",
     DRI_API_OPENGL_CORE,
     {DRI_CONTEXT_MAJOR_VERSION, 2, DRI_CONTEXT_MINOR_VERSION, 1},
     DRI_CONTEXT_BAD_API},
    {"ES 2.1", DRI_API_GLES2, {DRI_CONTEXT_MAJOR_VERSION, 2, DRI_CONTEXT_MINOR_VERSION, 1}, DRI_CONTEXT_BAD_API},
    {"ES forward-compatible",
     DRI_API_GLES2,
     {DRI_CONTEXT_FLAGS, DRI_CONTEXT_FLAG_FORWARD_COMPATIBLE},
     DRI_CONTEXT_BAD_FLAG},
    {"ES reset isolation",
     DRI_API_GLES3,
     {DRI_CONTEXT_MAJOR_VERSION, 3, DRI_CONTEXT_FLAGS, DRI_CONTEXT_FLAG_RESET_ISOLATION},
     DRI_CONTEXT_BAD_FLAG},
    {"OpenGL reset isolation",
     DRI_API_OPENGL,
     {DRI_CONTEXT_FLAGS, DRI_CONTEXT_FLAG_RESET_ISOLATION},
     DRI_CONTEXT_UNKNOWN_FLAG},
    {"core unknown flag",
     DRI_API_OPENGL_CORE,
     {DRI_CONTEXT_MAJOR_VERSION, 3, DRI_CONTEXT_FLAGS, 16},
     DRI_CONTEXT_UNKNOWN_FLAG},
    {"unknown attribute before valid ones",
     DRI_API_OPENGL,
     {DRI_CONTEXT_PROTECTED + 1, 0, DRI_CONTEXT_MAJOR_VERSION, 2},
     DRI_CONTEXT_UNKNOWN_ATTRIBUTE},
    {"protected content", DRI_API_OPENGL, {DRI_CONTEXT_PROTECTED, 1}, DRI_CONTEXT_UNKNOWN_ATTRIBUTE},
    {"ES 1.2", DRI_API_GLES1, {DRI_CONTEXT_MAJOR_VERSION, 1, DRI_CONTEXT_MINOR_VERSION, 2}, DRI_CONTEXT_BAD_API},
};

class context_requests : public testing::TestWithParam<const char*> {
 protected:
  // The parameter is already set when the fixture is constructed, so a member initialiser may read
  // it. Each test gets a screen of its own.
  fake_screen screen{GetParam()};
};

TEST_P(context_requests, are_refused_with_the_error_of_their_fault) {
  ASSERT_TRUE(screen.handle());
  // A mismatch does not end the loop, so one run reports every faulty row by its description.
  for (const refused_request& row : refused)
    EXPECT_EQ(request(screen.handle(), row.api, row.attributes), row.error) << row.what;
}

TEST_P(context_requests, above_the_screen_version_are_refused) {
  ASSERT_TRUE(screen.handle());
  unsigned core[2], es[2];
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_CORE_VERSION, core), 0);
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_GLES2_VERSION, es), 0);
  ASSERT_GE(core[0], 3u);
  // Only a version that exists but exceeds the screen's gives this error. A screen at 4.5 is asked
  // for 4.6; one at 4.6 is skipped, because 4.7 is no OpenGL version and is refused as a bad API
  // in the table above.
  if (core[0] == 4 && core[1] < 6)
    EXPECT_EQ(request(screen.handle(), DRI_API_OPENGL_CORE,
                      {DRI_CONTEXT_MAJOR_VERSION, 4, DRI_CONTEXT_MINOR_VERSION, core[1] + 1}),
              DRI_CONTEXT_BAD_VERSION);
  // The same holds for ES, where 3.2 is the last version: a screen at 3.1 is asked for 3.2.
  if (es[0] == 3 && es[1] < 2)
    EXPECT_EQ(
        request(screen.handle(), DRI_API_GLES3, {DRI_CONTEXT_MAJOR_VERSION, 3, DRI_CONTEXT_MINOR_VERSION, es[1] + 1}),
        DRI_CONTEXT_BAD_VERSION);
}

TEST_P(context_requests, for_every_api_are_advertised) {
  ASSERT_TRUE(screen.handle());
  const unsigned mask = driGetAPIMask(screen.handle());
  // The shift binds tighter than the mask operator, so each line tests the single bit of one API.
  EXPECT_TRUE(mask & 1u << DRI_API_GLES1);
  EXPECT_TRUE(mask & 1u << DRI_API_OPENGL);
  EXPECT_TRUE(mask & 1u << DRI_API_OPENGL_CORE);
  EXPECT_TRUE(mask & 1u << DRI_API_GLES2);
}

INSTANTIATE_TEST_SUITE_P(drivers, context_requests, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
