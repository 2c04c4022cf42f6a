// EGL images, made from GL textures and renderbuffers.

#include "brelind/image.h"

#include "khronos/gl.h"
#include "providers/egl/objects.h"

namespace brelind {

// Makes EGL images from texture levels, cube faces, 3D slices and renderbuffers, and lets the GL
// library find them again by handle. create_image has image_from_gl make the dri_image and adds
// the result to the session's table, where look_up, reached through egl_image_lookup, finds it.
// Each egl_image shares ownership of the screen, so its dri_image is destroyed before the screen
// can go.
struct egl_image {
  std::shared_ptr<software_screen> screen;
  dri_image* image = nullptr;

  ~egl_image() {
    if (image) dri2_destroy_image(image);
  }
};

namespace {

// Reads the session directly rather than through session_of, so a terminated display or an unknown
// handle gives null, not an EGL error.
dri_image* look_up(void* handle, void* loader) {
  return locked([&]() -> dri_image* {
    const auto& session = static_cast<egl_display*>(loader)->session;
    const egl_image* image = session ? session->images.find(handle) : nullptr;
    return image ? image->image : nullptr;
  });
}

dri_image* image_from_gl(dri_context* context, EGLenum target, unsigned name, const attribute_list& attributes,
                         unsigned& error) {
  int level = 0, slice = 0;
  for (const auto [attribute, value] : attributes) {
    switch (attribute) {
      case EGL_GL_TEXTURE_LEVEL: level = value; break;
      case EGL_GL_TEXTURE_ZOFFSET: slice = value; break;
      // Accepted with whatever value, and without effect.
      case EGL_IMAGE_PRESERVED: break;
      default: fail(EGL_BAD_PARAMETER);
    }
  }
  const auto from_texture = [&](GLenum gl_target, int layer) {
    return dri2_create_from_texture(context, gl_target, name, layer, level, &error, nullptr);
  };
  if (target == EGL_GL_RENDERBUFFER) return dri_create_image_from_renderbuffer(context, name, nullptr, &error);
  if (target == EGL_GL_TEXTURE_2D) return from_texture(GL_TEXTURE_2D, 0);
  if (target == EGL_GL_TEXTURE_3D) return from_texture(GL_TEXTURE_3D, slice);
  // The six faces have consecutive values, so the difference is the face's index: NEGATIVE_X gives
  // layer 1 and NEGATIVE_Z layer 5.
  require(target >= EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= EGL_GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
          EGL_BAD_PARAMETER);
  return from_texture(GL_TEXTURE_CUBE_MAP, target - EGL_GL_TEXTURE_CUBE_MAP_POSITIVE_X);
}

template <class Word>
EGLImage create_image(EGLDisplay display, EGLContext handle, EGLenum target, EGLClientBuffer buffer,
                      const Word* attributes) {
  return egl_call([&] {
    egl_session& session = session_of(display);
    const auto context = session.contexts.at(handle);
    // For GL sources the client buffer is an object name carried in a pointer, not an address.
    const auto name = unsigned(reinterpret_cast<uintptr_t>(buffer));
    require(name != 0, EGL_BAD_PARAMETER);

    // The owner exists before the dri_image does, so a check that fails further down destroys the
    // image through ~egl_image.
    auto image = std::make_shared<egl_image>(session.screen);
    unsigned error = DRI_IMAGE_SUCCESS;
    image->image = image_from_gl(context->context->handle(), target, name, read_attributes(attributes), error);
    // The two specific errors are tested before the null pointer; otherwise they would be reported
    // as EGL_BAD_ALLOC.
    require(error != DRI_IMAGE_BAD_MATCH, EGL_BAD_MATCH);
    require(error != DRI_IMAGE_BAD_PARAMETER, EGL_BAD_PARAMETER);
    require(image->image != nullptr, EGL_BAD_ALLOC);
    // A texture level or renderbuffer that a live image already shows is one of that image's siblings, and a sibling
    // is never made the source of another image (EGL_KHR_gl_image).
    for (const auto& [handle, other] : session.images)
      require(!dri2_images_share_storage(other->image, image->image), EGL_BAD_ACCESS);
    // Added only after the loop, which would otherwise compare the new image with itself and
    // refuse it.
    return session.images.add(std::move(image));
  });
}

}  // namespace

// The first callback tests a handle and the second returns its image. Both use look_up, so they
// agree on which handles are live.
const dri_image_lookup egl_image_lookup = {
    {DRI_IMAGE_LOOKUP, 1}, [](void* handle, void* loader) { return look_up(handle, loader) != nullptr; }, look_up};

}  // namespace brelind

using namespace brelind;

EGLImage eglCreateImage(EGLDisplay display, EGLContext context, EGLenum target, EGLClientBuffer buffer,
                        const EGLAttrib* attributes) {
  return create_image(display, context, target, buffer, attributes);
}

EGLImageKHR eglCreateImageKHR(EGLDisplay display, EGLContext context, EGLenum target, EGLClientBuffer buffer,
                              const EGLint* attributes) {
  return create_image(display, context, target, buffer, attributes);
}

EGLBoolean eglDestroyImage(EGLDisplay display, EGLImage image) {
  return egl_call([&] { session_of(display).images.remove(image); });
}

EGLBoolean eglDestroyImageKHR(EGLDisplay display, EGLImageKHR image) { return eglDestroyImage(display, image); }
