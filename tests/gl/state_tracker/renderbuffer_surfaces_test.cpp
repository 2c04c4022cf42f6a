#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "driver_context.h"
#include "gl/main/context/lifecycle.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "pipe/interface/context.h"

namespace brelind {
namespace {

// Counts the surfaces that each watched context makes and destroys, and those destroyed through another context than
// the one that made them.
struct surface_ledger {
  std::map<const pipe_context*, int> made, destroyed;
  int destroyed_elsewhere = 0;

  pipe_surface* (*driver_create)(pipe_context*, pipe_resource*, const pipe_surface&) = nullptr;
  void (*driver_destroy)(pipe_context*, pipe_surface*) = nullptr;
};
surface_ledger ledger;

void watch(const driver_context& context) {
  pipe_context& pipe = *context.ctx().pipe;
  ledger.driver_create = pipe.create_surface;
  ledger.driver_destroy = pipe.surface_destroy;
  pipe.create_surface = [](pipe_context* pipe, pipe_resource* resource, const pipe_surface& templ) {
    pipe_surface* surface = ledger.driver_create(pipe, resource, templ);
    if (surface) ++ledger.made[pipe];
    return surface;
  };
  pipe.surface_destroy = [](pipe_context* pipe, pipe_surface* surface) {
    ++ledger.destroyed[surface->context];
    if (surface->context != pipe) ++ledger.destroyed_elsewhere;
    ledger.driver_destroy(pipe, surface);
  };
}

// A renderbuffer of RGBA8 storage, which has a surface of the current context.
ref<gl_renderbuffer> new_storage(const driver_context& context) {
  GLuint name = 0;
  gl().GenRenderbuffers(1, &name);
  gl().BindRenderbuffer(GL_RENDERBUFFER, name);
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
  ref<gl_renderbuffer> renderbuffer(lookup_renderbuffer(context.ctx(), name));
  EXPECT_NE(renderbuffer->surface, nullptr);
  gl().DeleteRenderbuffers(1, &name);
  return renderbuffer;
}

class renderbuffer_surfaces : public testing::Test {
 protected:
  void SetUp() override { ledger = {}; }
};

// A renderbuffer let go while no context is current still gives its surface back through the driver.
TEST_F(renderbuffer_surfaces, go_through_their_context_when_none_is_current) {
  driver_context context(driver_kind::lanepipe);
  watch(context);
  ref<gl_renderbuffer> renderbuffer = new_storage(context);
  make_current(nullptr, nullptr, nullptr);
  renderbuffer = nullptr;
  const pipe_context* pipe = context.ctx().pipe;
  EXPECT_EQ(ledger.made[pipe], 1);
  EXPECT_EQ(ledger.destroyed[pipe], 1);
  EXPECT_EQ(ledger.destroyed_elsewhere, 0);
}

// A shared renderbuffer outlives the context that made its surface, which destroys the surface as it goes; the other
// context then makes one of its own.
TEST_F(renderbuffer_surfaces, go_with_the_context_that_made_them) {
  driver_context sharing(driver_kind::lanepipe);
  std::optional<driver_context> maker(std::in_place, gl_api::compat, sharing);
  watch(sharing);
  watch(*maker);
  const pipe_context* maker_pipe = maker->ctx().pipe;
  const pipe_context* sharing_pipe = sharing.ctx().pipe;
  ref<gl_renderbuffer> renderbuffer = new_storage(*maker);
  maker.reset();
  EXPECT_EQ(ledger.made[maker_pipe], 1);
  EXPECT_EQ(ledger.destroyed[maker_pipe], 1);
  EXPECT_EQ(renderbuffer->surface, nullptr);

  make_current(&sharing.ctx(), &get_incomplete_framebuffer(), &get_incomplete_framebuffer());
  update_renderbuffer_surface(sharing.ctx(), *renderbuffer);
  ASSERT_NE(renderbuffer->surface, nullptr);
  EXPECT_EQ(renderbuffer->surface->context, sharing_pipe);
  renderbuffer = nullptr;
  EXPECT_EQ(ledger.made[sharing_pipe], 1);
  EXPECT_EQ(ledger.destroyed[sharing_pipe], 1);
  EXPECT_EQ(ledger.destroyed_elsewhere, 0);
}

}  // namespace
}  // namespace brelind
