/*
 * Walks NV_vdpau_interop through its entry points with device and surface addresses that are
 * stored but not followed. The fixture generates six texture names and starts VDPAU, so a test
 * begins with an initialised context. Registering a surface ties texture names to it and makes
 * them immutable; mapping and unmapping switch its state, and unregistering releases the textures.
 * One test follows that cycle up to VDPAUFiniNV, and another runs refused calls in a row and then
 * checks that surfaces and textures are as before.
 */
#include <gtest/gtest.h>

#include <functional>

#include "driver_context.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/textures/texture_object.h"

namespace brelind {
namespace {

// A VDPAU device and surfaces that the library may store but never touch: these addresses are not mapped.
const void* const fake_device = reinterpret_cast<const void*>(0x10);
const void* const fake_get_proc_address = reinterpret_cast<const void*>(0x20);
const void* const fake_surface = reinterpret_cast<const void*>(0x30);

class vdpau : public testing::Test {
 protected:
  // The textures are only names at this point: none has been bound, so registration is what gives
  // them a target.
  vdpau() : context(driver_kind::lanepipe) {
    gl().GenTextures(std::size(textures), textures);
    gl().VDPAUInitNV(fake_device, fake_get_proc_address);
  }

  bool is_immutable(GLuint name) const { return lookup_texture(context.ctx(), name)->immutable; }
  // Gives 0 when the query is refused, since state is then not written; the error stays recorded
  // for the caller to take.
  GLint state_of(GLvdpauSurfaceNV surface) const {
    GLint state = 0;
    gl().VDPAUGetSurfaceivNV(surface, GL_SURFACE_STATE_NV, 1, nullptr, &state);
    return state;
  }

  driver_context context;
  // The first four back the video surface and the fifth the output surface. The last is spare, for
  // the registration that fails half way.
  GLuint textures[6] = {};
};

// The extension bit is off although the entry points work, as the other tests show by calling
// them.
TEST_F(vdpau, is_not_advertised_without_a_peer_that_fills_textures) {
  EXPECT_FALSE(context.ctx().extensions.has(gl_extension::NV_vdpau_interop));
}

TEST_F(vdpau, registers_maps_and_unregisters_surfaces) {
  // A video surface takes exactly four textures here and an output surface one; other counts are
  // refused below.
  const GLvdpauSurfaceNV video = gl().VDPAURegisterVideoSurfaceNV(fake_surface, GL_TEXTURE_2D, 4, textures);
  const GLvdpauSurfaceNV output = gl().VDPAURegisterOutputSurfaceNV(fake_surface, GL_TEXTURE_2D, 1, &textures[4]);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_TRUE(gl().VDPAUIsSurfaceNV(video));
  EXPECT_TRUE(is_immutable(textures[0]));
  EXPECT_EQ(lookup_texture(context.ctx(), textures[3])->target, GL_TEXTURE_2D);
  EXPECT_EQ(state_of(video), GL_SURFACE_REGISTERED_NV);

  // The access may be changed while the surface is registered. Once it is mapped, the same call is
  // an invalid operation.
  gl().VDPAUSurfaceAccessNV(video, GL_READ_ONLY);
  const GLvdpauSurfaceNV both[] = {video, output};
  gl().VDPAUMapSurfacesNV(2, both);
  EXPECT_EQ(state_of(video), GL_SURFACE_MAPPED_NV);
  EXPECT_EQ(state_of(output), GL_SURFACE_MAPPED_NV);
  // A mapped texture has a level-0 image, without storage.
  EXPECT_NE(lookup_texture(context.ctx(), textures[4])->image(0, 0), nullptr);
  gl().VDPAUSurfaceAccessNV(video, GL_WRITE_ONLY);
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));

  gl().VDPAUUnmapSurfacesNV(2, both);
  EXPECT_EQ(state_of(output), GL_SURFACE_REGISTERED_NV);
  // Unregistering gives the texture back as mutable, which is what allows the second registration.
  // VDPAUFiniNV below differs: it leaves the textures immutable.
  gl().VDPAUUnregisterSurfaceNV(output);
  EXPECT_FALSE(gl().VDPAUIsSurfaceNV(output));
  EXPECT_FALSE(is_immutable(textures[4]));
  // The texture can be registered again.
  const GLvdpauSurfaceNV again = gl().VDPAURegisterOutputSurfaceNV(fake_surface, GL_TEXTURE_2D, 1, &textures[4]);
  EXPECT_NE(again, 0);
  gl().VDPAUUnregisterSurfaceNV(0);  // nothing
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  // Finishing frees the surfaces, mapped or not, and the textures stay immutable.
  gl().VDPAUMapSurfacesNV(1, &video);
  // The video surface is mapped here and the second output surface is not, so both cases are
  // covered. Afterwards even asking whether a handle is a surface is an invalid operation.
  gl().VDPAUFiniNV();
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_TRUE(is_immutable(textures[0]));
  EXPECT_FALSE(gl().VDPAUIsSurfaceNV(video));
  EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
}

TEST_F(vdpau, refuses_bad_calls_and_objects_without_changing_anything) {
  const GLvdpauSurfaceNV video = gl().VDPAURegisterVideoSurfaceNV(fake_surface, GL_TEXTURE_2D, 4, textures);
  ASSERT_NE(video, 0);
  // A handle that no registration returned.
  const GLvdpauSurfaceNV unknown = video + 8;
  GLuint rectangle = 0, missing = 999;
  gl().GenTextures(1, &rectangle);
  gl().BindTexture(GL_TEXTURE_RECTANGLE, rectangle);
  // The first texture is acceptable and the second already has the rectangle target. The
  // registration therefore fails after it has taken textures[5], which must be undone.
  const GLuint mismatched[] = {textures[5], rectangle, textures[4], textures[4]};
  GLint value = 0;
  const struct {
    const char* what;
    std::function<void()> call;
    GLenum error;
  } cases[] = {
      {"second init", [] { gl().VDPAUInitNV(fake_device, fake_get_proc_address); }, GL_INVALID_OPERATION},
      {"null device", [] { gl().VDPAUInitNV(nullptr, fake_get_proc_address); }, GL_INVALID_VALUE},
      {"two output textures", [&] { gl().VDPAURegisterOutputSurfaceNV(fake_surface, GL_TEXTURE_2D, 2, &textures[4]); },
       GL_INVALID_VALUE},
      {"three video textures", [&] { gl().VDPAURegisterVideoSurfaceNV(fake_surface, GL_TEXTURE_2D, 3, textures); },
       GL_INVALID_VALUE},
      {"bad target", [&] { gl().VDPAURegisterOutputSurfaceNV(fake_surface, GL_TEXTURE_3D, 1, &textures[4]); },
       GL_INVALID_ENUM},
      {"texture already registered",
       [&] { gl().VDPAURegisterOutputSurfaceNV(fake_surface, GL_TEXTURE_2D, 1, &textures[0]); }, GL_INVALID_OPERATION},
      {"unknown texture", [&] { gl().VDPAURegisterOutputSurfaceNV(fake_surface, GL_TEXTURE_2D, 1, &missing); },
       GL_INVALID_OPERATION},
      {"target mismatch", [&] { gl().VDPAURegisterVideoSurfaceNV(fake_surface, GL_TEXTURE_2D, 4, mismatched); },
       GL_INVALID_OPERATION},
      {"unregister unknown", [&] { gl().VDPAUUnregisterSurfaceNV(unknown); }, GL_INVALID_VALUE},
      {"state of unknown", [&] { gl().VDPAUGetSurfaceivNV(unknown, GL_SURFACE_STATE_NV, 1, nullptr, &value); },
       GL_INVALID_VALUE},
      {"bad pname", [&] { gl().VDPAUGetSurfaceivNV(video, GL_SURFACE_STATE_NV + 1, 1, nullptr, &value); },
       GL_INVALID_ENUM},
      {"no room", [&] { gl().VDPAUGetSurfaceivNV(video, GL_SURFACE_STATE_NV, 0, nullptr, &value); }, GL_INVALID_VALUE},
      {"bad access", [&] { gl().VDPAUSurfaceAccessNV(video, GL_READ_WRITE + 7); }, GL_INVALID_VALUE},
      {"map with an unknown surface",
       [&] {
         // The good surface comes first, so a command that mapped as it went would leave it
         // mapped.
         const GLvdpauSurfaceNV list[] = {video, unknown};
         gl().VDPAUMapSurfacesNV(2, list);
       },
       GL_INVALID_VALUE},
      {"unmap a registered surface", [&] { gl().VDPAUUnmapSurfacesNV(1, &video); }, GL_INVALID_OPERATION},
  };
  // The rows share one context and one registered surface, so a refusal that changed something
  // would disturb the rows and checks after it.
  for (const auto& each : cases) {
    each.call();
    EXPECT_EQ(context.take_error(), each.error) << each.what;
  }
  EXPECT_EQ(state_of(video), GL_SURFACE_REGISTERED_NV);  // the refused map mapped nothing
  EXPECT_FALSE(is_immutable(textures[5]));               // taken before the mismatch, and given back
  EXPECT_FALSE(is_immutable(textures[4]));

  gl().VDPAUFiniNV();
  // After the end, a second end is refused, and so are the calls that need a device, even with a
  // handle that was good before.
  for (const auto& call : std::initializer_list<std::function<void()>>{
           [] { gl().VDPAUFiniNV(); },
           [&] { gl().VDPAURegisterOutputSurfaceNV(fake_surface, GL_TEXTURE_2D, 1, &textures[4]); },
           [&] { gl().VDPAUMapSurfacesNV(1, &video); }, [&] { gl().VDPAUSurfaceAccessNV(video, GL_READ_ONLY); }}) {
    call();
    EXPECT_EQ(context.take_error(), GLenum(GL_INVALID_OPERATION));
  }
}

}  // namespace
}  // namespace brelind
