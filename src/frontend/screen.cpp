/*
 * Creates and destroys the screen object behind a window system's loader, and answers that
 * loader's questions about options, APIs and swap intervals. Creation runs in a fixed order: match
 * the loader's extensions, parse the options, probe a device, let it create the driver's screen,
 * read the driver's facts, and build the configs from them. Each step relies on what earlier ones
 * stored in the dri_screen. Afterwards the methods call back into the loader through the
 * extensions found at the start, and option queries look through the driver's options before the
 * screen's own.
 */
#include "frontend/screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/zarn.h"
#include "frontend/config.h"
#include "frontend/context.h"
#include "frontend/exported.h"
#include "frontend/image/image.h"
#include "frontend/loader/loader_log.h"
#include "util/debug/log.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

// The order counts: these are the numbers 0 to 3 of the vblank_mode option, and
// dri_get_initial_swap_interval() compares them by size.
enum vblank_mode { never_sync, initial_interval_0, initial_interval_1, always_sync };

constexpr driconf_enum_description vblank_modes[] = {
    {never_sync, "Never synchronize with vertical refresh, ignore application's choice"},
    {initial_interval_0, "Initial swap interval 0, obey application's choice"},
    {initial_interval_1, "Initial swap interval 1, obey application's choice"},
    {always_sync, "Always synchronize with vertical refresh, application chooses the minimum swap interval"},
};

constexpr driconf_option_description option_rows[] = {
    driconf_section("Debugging"),
    driconf_string("glx_extension_override", "", "Allow enabling/disabling a list of GLX extensions"),
    driconf_string("indirect_gl_extension_override", "", "Allow enabling/disabling a list of indirect-GL extensions"),
    driconf_section("Performance"),
    driconf_enum("vblank_mode", initial_interval_1, {never_sync, always_sync},
                 "Synchronization with vertical refresh (swap intervals)", vblank_modes),
    driconf_bool("block_on_depleted_buffers", false,
                 "Block clients using buffer backpressure until new buffer is available to reduce latency"),
};

// Every extension is optional: a missing one only leaves its callbacks unused.
template <class Extension>
const Extension* find_extension(const dri_extension* const* extensions, const char* name) {
  // The version here is a minimum. Callbacks that came with later versions are checked where they
  // are used.
  constexpr int least_version = 1;
  // The list ends with a null pointer, and a null list counts as empty. The first match wins.
  for (const dri_extension* const* each = extensions; each && *each; ++each)
    if (std::strcmp((*each)->name, name) == 0 && (*each)->version >= least_version)
      return reinterpret_cast<const Extension*>(*each);
  loader_log(log_severity::debug, "did not find extension %s version %d", name, least_version);
  return nullptr;
}

loader_extensions match_extensions(const dri_extension* const* extensions) {
  return {.dri2 = find_extension<dri_dri2_loader>(extensions, DRI_DRI2_LOADER),
          .image_lookup = find_extension<dri_image_lookup>(extensions, DRI_IMAGE_LOOKUP),
          .use_invalidate = find_extension<dri_extension>(extensions, DRI_USE_INVALIDATE),
          .background = find_extension<dri_background_callable>(extensions, DRI_BACKGROUND_CALLABLE),
          .swrast = find_extension<dri_swrast_loader>(extensions, DRI_SWRAST_LOADER),
          .image = find_extension<dri_image_loader>(extensions, DRI_IMAGE_LOADER),
          .mutable_render_buffer =
              find_extension<dri_mutable_render_buffer_loader>(extensions, DRI_MUTABLE_RENDER_BUFFER_LOADER),
          .kopper = find_extension<dri_kopper_loader>(extensions, DRI_KOPPER_LOADER)};
}

void take_client_buffers(dri_screen& screen) {
  const dri_dri2_loader* dri2 = screen.loader.dri2;
  screen.takes_client_buffers = true;
  // The version is tested before the callback is read, because an older loader's table may end
  // before that field.
  screen.has_auto_fake_front =
      dri2 && dri2->base.version >= dri2_loader_buffers_with_format_version && dri2->get_buffers_with_format;
}

// Sets the screen's flags for the requested type and returns the device, or null when none is
// found. The flags may be set even then, so a screen without a device must be thrown away.
std::unique_ptr<loader_device> probe_device(dri_screen& screen, unsigned type, int fd) {
  switch (type) {
    case DRI_SCREEN_DRM:
      screen.can_share_buffers = true;
      take_client_buffers(screen);
      return screen_loader_probe_drm_fd(fd);
    case DRI_SCREEN_KOPPER:
      if (!screen.loader.kopper) {
        print_message(message_stream::standard_error,
                      "vorl: Kopper interface not found!\n"
                      "      Ensure the versions of libEGL_vorl and libGLX_vorl built with this version of Zarn are\n"
                      "      in your library path!\n");
        return nullptr;
      }
      screen.can_share_buffers = true;
      screen.is_kopper = true;
      // Without a descriptor there is no DRM device to open, so Kopper falls back to its software
      // device.
      return fd == -1 ? screen_loader_probe_sw_kopper() : screen_loader_probe_drm_fd(fd);
    case DRI_SCREEN_SOFTWARE: {
      // Being static, the setting is read from the environment once, and later screens in the
      // process reuse it.
      static const bool no_present = debug_get_bool_option("SWRAST_NO_PRESENT", false);
      screen.presents = !no_present;
      // The device behind the descriptor is tried first, and the software loader's callbacks serve
      // when that fails.
      if (auto device = screen_loader_probe_sw_kms(fd)) return device;
      return screen_loader_probe_sw_dri(screen.loader.swrast);
    }
    // All other types get software rendering on the descriptor's device, with no second choice if
    // the probe fails.
    default: take_client_buffers(screen); return screen_loader_probe_sw_kms(fd);
  }
}

// Needs both the device and the driver's screen in place. The options are stored before the
// versions are queried, since that query is handed the whole screen.
void read_driver_facts(dri_screen& screen, bool has_multibuffer) {
  const screen_caps& caps = screen.screen->caps;
  // Rectangle textures stand in where the driver cannot make ordinary 2D textures of arbitrary
  // size.
  screen.window_target = caps.texture_non_power_of_two ? PIPE_TEXTURE_2D : PIPE_TEXTURE_RECT;
  screen.can_import_dma_bufs = has_multibuffer && (caps.dmabuf & PIPE_DMABUF_IMPORT);
  screen.options = dri_read_frontend_options(screen.device->options());
  for (st_profile profile : {st_profile::core, st_profile::compatibility, st_profile::gles1, st_profile::gles2})
    screen.max_versions[unsigned(profile)] = st_query_max_version(screen, profile);
}

// The driver's options come before the frontend's.
template <class Value, class Read>
int query_option(dri_screen* screen, const char* name, std::initializer_list<driconf_option_type> types, Read read,
                 Value* value) {
  // Searches each cache for the name under every accepted type before going on to the next, so a
  // driver's option hides one of the same name in own_options. With no match the result is -1 and
  // the value is untouched.
  for (const driconf_option_cache* cache : {&screen->device->options(), &std::as_const(screen->own_options)})
    for (driconf_option_type type : types)
      if (driconf_check_option(*cache, name, type)) {
        *value = read(*cache, name);
        return 0;
      }
  return -1;
}

// The driver's own screen, behind any debugging wrappers.
pipe_screen* driver_behind(pipe_screen* wrapper) {
  return wrapper->get_driver_pipe_screen ? wrapper->get_driver_pipe_screen(wrapper) : wrapper;
}

int vblank_mode_of(dri_screen* screen) {
  // A failed query leaves this default in place, which is why its result can be ignored.
  int mode = initial_interval_1;
  dri2BrelindConfigQueryi(screen, "vblank_mode", &mode);
  return mode;
}

}  // namespace

// A missing context_create is the sign of a driver that cannot draw, and screen creation takes a
// shorter path for it.
bool screen_can_draw(const dri_screen& screen) { return screen.screen->context_create != nullptr; }

dri_screen::~dri_screen() {
  // Members are destroyed after this body, so the driver's screen goes while the device that made
  // it still exists. It is null when creation stopped early.
  if (screen) screen->destroy(screen);
}

bool dri_screen::validate_egl_image(void* handle) {
  // Without a lookup extension there is nobody to ask, so the handle passes here, and
  // get_egl_image() is what then reports failure.
  return !loader.image_lookup || loader.image_lookup->validate(handle, loader_private);
}

bool dri_screen::get_egl_image(void* handle, st_egl_image& image) {
  // The image is written only when the handle is found; otherwise the caller's object stays as it
  // was.
  const dri_image* found = loader.image_lookup ? loader.image_lookup->lookup(handle, loader_private) : nullptr;
  if (found) image = found->describe_for_gl();
  return found != nullptr;
}

void dri_screen::set_background_context(void* frontend_context) {
  // The loader knows the context by its own pointer, so that is what it is given, not the
  // dri_context.
  if (loader.background)
    loader.background->set_background_context(static_cast<dri_context*>(frontend_context)->loader_private);
}

// The DRI2 loader answers when it can, and the image loader only in its place.
bool dri_screen::loader_can(dri_loader_capability capability) const {
  // A loader older than these versions may have a table that ends before get_capability, so the
  // version must be compared before the pointer is read.
  constexpr int dri2_capability_version = 4, image_capability_version = 2;
  const dri_dri2_loader* dri2 = loader.dri2;
  if (dri2 && dri2->base.version >= dri2_capability_version && dri2->get_capability)
    return dri2->get_capability(loader_private, capability);
  const dri_image_loader* image = loader.image;
  return image && image->base.version >= image_capability_version && image->get_capability &&
         image->get_capability(loader_private, capability);
}

bool dri_screen::supports(pipe_format format, uint32_t bind, unsigned samples) const {
  // The sample count is given twice, for the samples and for the storage samples, so the two are
  // always asked for as equal.
  return screen->is_format_supported(screen, format, window_target, samples, samples, bind);
}

dri_screen* driCreateNewScreen3(int screen_number, int fd, const dri_extension* const* extensions, unsigned type,
                                dri_config*** configs, bool driver_name_inferred, bool has_multibuffer, void* loader) {
  return unless_out_of_memory([&]() -> dri_screen* {
    // The unique_ptr owns the half-built screen, so each early return of null destroys whatever
    // was made so far. Only release() hands it to the caller.
    auto screen = std::make_unique<dri_screen>();
    screen->loader = match_extensions(extensions);
    // A loader that passes a descriptor must also offer the invalidate extension, and this is
    // settled before any device is probed.
    if (fd != -1 && !screen->loader.use_invalidate) return nullptr;
    screen->loader_private = loader;
    screen->own_options = driconf_parse_config_files(driconf_parse_option_info(option_rows),
                                                     {.screen = screen_number, .driver_name = "dri2"});

    screen->device = probe_device(*screen, type, fd);
    if (!screen->device || !(screen->screen = screen->device->create_screen(driver_name_inferred))) return nullptr;
    if (!screen_can_draw(*screen)) {
      // A driver that is still being built comes up, but offers nothing to draw with.
      log_level(log_severity::warning, log_default_tag,
                "this driver cannot draw yet, so its screen offers no configs and no contexts");
      *configs = static_cast<dri_config**>(std::calloc(1, sizeof(dri_config*)));
      // The zeroed single pointer makes an empty list with its terminator, so a caller can walk it
      // as usual. This path returns before read_driver_facts(), so the facts read there are not
      // filled in.
      return *configs ? screen.release() : nullptr;
    }
    if (screen->is_kopper) {
      pipe_screen* wrapper = screen->screen;
      // The Zarn call needs the driver's own screen, as a debugging wrapper is a different object.
      // Whether drawables can be created is asked of the wrapper, because calls go through it.
      pipe_screen* driver = driver_behind(wrapper);
      screen->is_cpu_device = zarn_screen_is_cpu_device(driver);
      if (wrapper->resource_create_drawable) screen->kopper_driver = driver;
    }
    // This sets window_target, which supports() reads, so it has to come before the configs are
    // built.
    read_driver_facts(*screen, has_multibuffer);
    *configs = create_config_list(*screen);
    return *configs ? screen.release() : nullptr;
  });
}

// The temporary owner deletes the screen as it leaves scope, and a null pointer is harmless.
void driDestroyScreen(dri_screen* screen) { const std::unique_ptr<dri_screen> destroyed(screen); }

// Sets one bit per API whose profile reaches the least version, counted in tenths. GLES 2 and 3
// share a profile: a maximum of 32 sets both bits, whereas 20 sets only the GLES 2 one.
unsigned driGetAPIMask(dri_screen* screen) {
  const auto bit_if = [&](dri_api api, st_profile profile, unsigned least_version) {
    return screen->max_version(profile) >= least_version ? 1u << api : 0;
  };
  return bit_if(DRI_API_OPENGL, st_profile::compatibility, 10) | bit_if(DRI_API_OPENGL_CORE, st_profile::core, 10) |
         bit_if(DRI_API_GLES1, st_profile::gles1, 10) | bit_if(DRI_API_GLES2, st_profile::gles2, 10) |
         bit_if(DRI_API_GLES3, st_profile::gles2, 30);
}

pipe_screen* dri_get_pipe_screen(dri_screen* screen) { return screen->screen; }

struct dri_kept_device {
  zarn_device_keeper zarn;
};

// The caller owns the result and gives it back through dri_release_kept_device(). It is null when
// the screen has no driver or the driver's device cannot be kept.
dri_kept_device* dri_keep_device(dri_screen* screen) {
  return unless_out_of_memory([&]() -> dri_kept_device* {
    if (!screen->screen) return nullptr;
    zarn_device_keeper zarn = zarn_keep_device(driver_behind(screen->screen));
    return zarn ? new dri_kept_device{std::move(zarn)} : nullptr;
  });
}

void dri_release_kept_device(dri_kept_device* kept) { delete kept; }

// No driver here renders for another device.
int dri_query_compatible_render_only_device_fd(int) { return -1; }

int dri2BrelindConfigQueryi(dri_screen* screen, const char* name, int* value) {
  // Enumerations are accepted as well as integers, because vblank_mode_of() reads its enumerated
  // option through this function.
  return query_option(screen, name, {driconf_option_type::integer, driconf_option_type::enumeration}, driconf_query_int,
                      value);
}

int dri2BrelindConfigQueryb(dri_screen* screen, const char* name, unsigned char* value) {
  // The boolean is stored in the caller's unsigned char as 0 or 1.
  return query_option(screen, name, {driconf_option_type::boolean}, driconf_query_bool, value);
}

int dri2BrelindConfigQueryf(dri_screen* screen, const char* name, float* value) {
  return query_option(screen, name, {driconf_option_type::floating}, driconf_query_float, value);
}

int dri2BrelindConfigQuerys(dri_screen* screen, const char* name, const char** value) {
  return query_option(screen, name, {driconf_option_type::string}, driconf_query_string, value);
}

// The comparison gives the interval itself: modes 0 and 1 start at 0, modes 2 and 3 at 1.
int dri_get_initial_swap_interval(dri_screen* screen) { return vblank_mode_of(screen) >= initial_interval_1; }

// With never_sync an interval of 1 is refused and 0 accepted; with always_sync it is the other way
// round. The two middle modes leave the choice to the application, negative intervals included.
bool dri_valid_swap_interval(dri_screen* screen, int interval) {
  switch (vblank_mode_of(screen)) {
    case never_sync: return interval == 0;
    case always_sync: return interval > 0;
    default: return true;
  }
}

}  // namespace brelind
