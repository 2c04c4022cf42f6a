// Owning wrappers for libbrelind's screens, drawables and contexts, shared by the EGL and GLX providers.
// Drawables and contexts keep their screen alive, so a provider can drop its objects in any order.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "brelind/context.h"
#include "brelind/screen.h"
#include "providers/common/native_surface.h"

namespace brelind {

struct framebuffer_config {
  dri_config* handle;

  unsigned get(dri_config_attribute attribute) const;
  int pixel_size() const;
  // Whether a context of one config can render to a drawable of the other.
  bool is_compatible(const framebuffer_config& other) const;
};

struct kept_device_release {
  void operator()(dri_kept_device* kept) const { dri_release_kept_device(kept); }
};
// What a driver keeps of a screen's device after the screen goes, for the next screen on that device to take over.
using kept_device = std::unique_ptr<dri_kept_device, kept_device_release>;

class software_screen {
 public:
  // `images` resolves EGLImage handles and may be null; its callbacks receive `loader`. With `presents_images`, a
  // surface may hand the library the images that it renders into (native_surface::get_images). Null on failure.
  static std::shared_ptr<software_screen> create(bool shares_memory, bool presents_images,
                                                 const dri_image_lookup* images = nullptr, void* loader = nullptr);
  ~software_screen();

  dri_screen* handle() const { return handle_; }
  std::span<const framebuffer_config> configs() const { return configs_; }
  bool offers(dri_api api) const { return driGetAPIMask(handle_) & 1u << api; }
  // Its windows present through the driver's swapchains, which keep their own swap interval and buffer age.
  bool is_kopper() const { return is_kopper_; }
  // Its surfaces may render into images of their own, which they present themselves.
  bool presents_images() const { return presents_images_; }
  // Null when the driver keeps nothing of its device.
  kept_device keep_device() const { return kept_device(dri_keep_device(handle_)); }

 private:
  software_screen() = default;

  std::vector<const dri_extension*> extensions_;
  dri_screen* handle_ = nullptr;
  bool is_kopper_ = false;
  bool presents_images_ = false;
  std::vector<framebuffer_config> configs_;
};

class software_drawable {
 public:
  // Throws std::bad_alloc when the library cannot create the drawable.
  software_drawable(std::shared_ptr<software_screen> screen, const framebuffer_config& config,
                    std::unique_ptr<native_surface> surface);
  software_drawable(const software_drawable&) = delete;
  ~software_drawable();

  dri_drawable* handle() const { return handle_; }
  native_surface& surface() const { return *surface_; }

  swap_outcome swap(std::span<const int> rectangles) const { return surface_->swap(handle_, rectangles); }
  int buffer_age() const { return surface_->buffer_age(handle_); }
  void set_swap_interval(int interval) const { surface_->set_swap_interval(handle_, interval); }

 private:
  std::shared_ptr<software_screen> screen_;
  std::unique_ptr<native_surface> surface_;
  dri_drawable* handle_;
};

struct context_request {
  dri_api api = DRI_API_OPENGL;
  uint32_t major_version = 1;
  uint32_t minor_version = 0;
  uint32_t flags = 0;  // dri_context_flag bits.
  bool lose_on_reset = false;
  bool flush_on_release = true;
  bool no_error = false;

  // Profiles exist from OpenGL 3.2 on; a request for an earlier version ignores the profile.
  bool has_profiles() const { return major_version > 3 || (major_version == 3 && minor_version >= 2); }
};

class software_context {
 public:
  // Check error() afterwards. `config` and `shared` may be null.
  software_context(std::shared_ptr<software_screen> screen, const context_request& request,
                   const framebuffer_config* config, const software_context* shared);
  software_context(const software_context&) = delete;
  ~software_context();

  dri_context_error error() const { return dri_context_error(error_); }
  dri_context* handle() const { return handle_; }

  bool bind(const software_drawable* draw, const software_drawable* read) const;
  void unbind() const;

 private:
  // Forgets the calling thread's binding, when it is of this context.
  void unbind_here() const;

  std::shared_ptr<software_screen> screen_;
  unsigned error_ = DRI_CONTEXT_SUCCESS;
  dri_context* handle_;
};

// What software_context::bind last made current on the calling thread; null when nothing is.
dri_context* current_dri_context();
dri_screen* current_dri_screen();

// Calls a GL command without arguments, such as "glFinish", on the calling thread's context.
void call_gl(const char* name);

}  // namespace brelind
