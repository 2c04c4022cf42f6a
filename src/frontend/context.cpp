/*
 * Creates, binds, unbinds and destroys the contexts that a loader asks for.
 * driCreateContextAttribs turns the API number into a profile, has a context_request read and
 * check the attribute pairs, and passes the outcome to the state tracker; post-processing, the HUD
 * and finally the GL thread are then added to the new context. The order of calls matters
 * throughout: commands recorded on a GL thread are waited for before another context is made
 * current or a context is torn down, and what hangs on a state-tracker context is released before
 * that context itself.
 */
#include "frontend/context.h"

#include <cstdio>
#include <memory>

#include "frontend/config.h"
#include "frontend/exported.h"
#include "pipe/auxiliary/postprocess/postprocess.h"
#include "pipe/hud/hud.h"
#include "util/config/driconf.h"
#include "util/debug/log.h"
#include "util/os/cpu_caps.h"
#include "util/os/env_options.h"
#include "util/os/os_process.h"

namespace brelind {
namespace {

// These are the flags that an ES context may carry. The ES test in read() comes first, so a
// forward-compatible ES request, or an ES request with an unknown bit, ends as a bad flag and not
// as an unknown one.
constexpr uint32_t es_flags = DRI_CONTEXT_FLAG_DEBUG | DRI_CONTEXT_FLAG_ROBUST_BUFFER_ACCESS;
constexpr uint32_t known_flags = es_flags | DRI_CONTEXT_FLAG_FORWARD_COMPATIBLE | DRI_CONTEXT_FLAG_RESET_ISOLATION;

// Indexed by the client's API number, so the order of the entries is part of the interface. The
// third and fifth numbers share the gles2 profile, which covers versions 2.0 and 3.0 to 3.2.
constexpr st_profile profile_by_api[] = {st_profile::compatibility, st_profile::gles1, st_profile::gles2,
                                         st_profile::core, st_profile::gles2};

bool is_es(st_profile profile) { return profile == st_profile::gles1 || profile == st_profile::gles2; }

bool version_exists(st_profile profile, unsigned major, unsigned minor) {
  // Indexed by the major version: 1.5, 2.1, 3.3 and 4.6 are the last of their lines. Entry 0 is
  // only filler, and the test for a major of at most 4 must stay ahead of the lookup to keep it in
  // range.
  constexpr unsigned last_desktop_minor[] = {0, 5, 1, 3, 6};
  switch (profile) {
    case st_profile::gles1: return major == 1 && minor <= 1;
    case st_profile::gles2: return (major == 2 && minor == 0) || (major == 3 && minor <= 2);
    default: return major >= (profile == st_profile::core ? 3 : 1) && major <= 4 && minor <= last_desktop_minor[major];
  }
}

// Medium priority and unknown values alike add no flag, so an odd priority is not an error.
uint32_t priority_flag(uint32_t priority) {
  switch (priority) {
    case DRI_PRIORITY_LOW: return PIPE_CONTEXT_LOW_PRIORITY;
    case DRI_PRIORITY_HIGH: return PIPE_CONTEXT_HIGH_PRIORITY;
    case DRI_PRIORITY_REALTIME: return PIPE_CONTEXT_REALTIME_PRIORITY;
    default: return 0;
  }
}

class context_request {
 public:
  // A client that gives no attributes asks for version 1.0 without flags, at medium priority and
  // with a flush on release; everything else starts at zero.
  context_request(const dri_screen& screen, st_profile profile) : screen_(screen), profile_(profile) {
    values_[DRI_CONTEXT_MAJOR_VERSION] = 1;
    values_[DRI_CONTEXT_PRIORITY] = DRI_PRIORITY_MEDIUM;
    values_[DRI_CONTEXT_RELEASE_BEHAVIOR] = DRI_RELEASE_FLUSH;
  }

  // Expects whole pairs of attribute and value, so the length must be even. When an attribute
  // comes twice, the last value counts.
  dri_context_error read(std::span<const uint32_t> pairs) {
    for (size_t i = 0; i < pairs.size(); i += 2) {
      // The attribute number is the index into values_, so this test also keeps the write below
      // inside the array.
      if (pairs[i] >= std::size(values_)) return DRI_CONTEXT_UNKNOWN_ATTRIBUTE;
      values_[pairs[i]] = pairs[i + 1];
    }
    if (is_es(profile_) && has_flag(~es_flags)) return DRI_CONTEXT_BAD_FLAG;
    if (has_flag(~known_flags)) return DRI_CONTEXT_UNKNOWN_FLAG;

    // OpenGL 3.1 may lack the deprecated features, and a forward-compatible context always does.
    const bool is_bare_3_1 =
        profile_ == st_profile::compatibility && version() == 31 && screen_.max_version(profile_) < 31;
    // The profile has to be settled before the checks below, which depend on it. A compatibility
    // request for 3.1 on a screen whose compatibility limit is 30 becomes a core request, and is
    // then measured against the core limit.
    if (is_bare_3_1 || has_flag(DRI_CONTEXT_FLAG_FORWARD_COMPATIBLE)) profile_ = st_profile::core;
    // Tells a version that does not exist from one that the screen lacks: desktop 3.4 is a bad
    // API, while 4.6 on a screen that stops at 45 is a bad version.
    if (!version_exists(profile_, major(), minor())) return DRI_CONTEXT_BAD_API;
    if (version() > screen_.max_version(profile_)) return DRI_CONTEXT_BAD_VERSION;
    return check_driver_support();
  }

  st_context_attribs state_tracker_attribs(const dri_config* config) const {
    const driconf_option_cache& options = screen_.device->options();
    const bool forces_no_error =
        debug_get_bool_option("VORL_NO_ERROR", false) || driconf_query_bool(options, "vorl_no_error");
    const bool forces_compatibility = !is_es(profile_) && driconf_query_bool(options, "force_compat_profile");
    // A no-error context that the application itself asks for is granted as it is, but one forced
    // by the environment or by driconf is dropped in a privileged process, where outside settings
    // must not turn error checks off.
    return {
        .profile = forces_compatibility ? st_profile::compatibility : profile_,
        .major = major(),
        .minor = minor(),
        .debug = has_flag(DRI_CONTEXT_FLAG_DEBUG),
        .forward_compatible = has_flag(DRI_CONTEXT_FLAG_FORWARD_COMPATIBLE),
        .no_error = values_[DRI_CONTEXT_NO_ERROR] || (forces_no_error && !process_is_privileged()),
        .flush_on_release = values_[DRI_CONTEXT_RELEASE_BEHAVIOR] != DRI_RELEASE_NONE,
        .revalidate_on_viewport = !screen_.loader.use_invalidate,
        .driver_flags = priority_flag(values_[DRI_CONTEXT_PRIORITY]) |
                        (has_flag(DRI_CONTEXT_FLAG_ROBUST_BUFFER_ACCESS) ? PIPE_CONTEXT_ROBUST_BUFFER_ACCESS : 0) |
                        (values_[DRI_CONTEXT_RESET_STRATEGY] ? PIPE_CONTEXT_LOSE_CONTEXT_ON_RESET : 0) |
                        (values_[DRI_CONTEXT_PROTECTED] ? PIPE_CONTEXT_PROTECTED : 0),
        .visual = visual_from_config(config),
    };
  }

 private:
  unsigned major() const { return values_[DRI_CONTEXT_MAJOR_VERSION]; }
  unsigned minor() const { return values_[DRI_CONTEXT_MINOR_VERSION]; }
  // Gives 31 for 3.1. A minor of 10 or more would collide, as 2.11 also gives 31, so
  // version_exists() has to refuse such minors before the result is held against the screen's
  // limit.
  unsigned version() const { return 10 * major() + minor(); }
  // True when at least one of the given flags is set, which lets read() pass the complement of a
  // set to find strays.
  bool has_flag(uint32_t flags) const { return values_[DRI_CONTEXT_FLAGS] & flags; }

  // Robust buffer access and losing the context on a reset are granted on every driver, since every screen offers
  // the robustness extensions: a driver that cannot tell of resets simply never reports one.
  dri_context_error check_driver_support() const {
    const screen_caps& caps = screen_.screen->caps;
    // Reset isolation passes the test for known flags in read() and is refused here, whatever the
    // driver's caps say.
    if (has_flag(DRI_CONTEXT_FLAG_RESET_ISOLATION)) return DRI_CONTEXT_UNKNOWN_FLAG;
    if (values_[DRI_CONTEXT_PROTECTED] && !caps.protected_context) return DRI_CONTEXT_UNKNOWN_ATTRIBUTE;
    return DRI_CONTEXT_SUCCESS;
  }

  const dri_screen& screen_;
  st_profile profile_;
  // Sized by the last attribute that read() accepts; an attribute numbered beyond it needs a
  // larger array, or it is refused as unknown.
  uint32_t values_[DRI_CONTEXT_PROTECTED + 1] = {};  // By dri_context_attribute.
};

// The driver's option, kept only on a machine with enough cores, then the application's profile, then the
// environment; and a client that can tell whether it may be called from another thread must agree.
bool wants_gl_thread(const dri_context& context) {
  const driconf_option_cache& options = context.screen.device->options();
  const util_cpu_caps& caps = cpu_caps_get();
  // Needs at least four CPUs, and not one to four big ones: eight CPUs of which four are big leave
  // it off, while eight with none or all of them counted as big let it on.
  bool enabled = driconf_query_bool(options, "vorl_glthread_driver") && caps.nr_cpus > 3 &&
                 !(caps.nr_big_cpus >= 1 && caps.nr_big_cpus <= 4);
  // A profile of -1 leaves the driver's choice alone, 1 turns the thread on, and other values turn
  // it off; the CPU counts no longer matter then.
  if (const int32_t profile = driconf_query_int(options, "vorl_glthread_app_profile"); profile != -1)
    enabled = profile == 1;
  // Asks first whether the variable is set at all, since reading it as a bool with a default could
  // not tell unset from false.
  if (debug_get_option("vorl_glthread", nullptr)) {
    const bool forced = debug_get_bool_option("vorl_glthread", false);
    if (forced != enabled)
      print_message(message_stream::standard_error,
                    "ATTENTION: default value of option vorl_glthread overridden by environment.\n");
    enabled = forced;
  }
  constexpr int thread_safety_version = 2;
  // The thread-safety callback belongs to version 2 of the extension, so the version is tested
  // before the member is read. The loader is asked only when the thread would otherwise start, so
  // it can veto the thread but not demand it.
  const dri_background_callable* background = context.screen.loader.background;
  if (enabled && background && background->base.version >= thread_safety_version && background->is_thread_safe)
    return background->is_thread_safe(context.loader_private);
  return enabled;
}

// Handed to the HUD and the post-processing queue along with the st_context as a plain pointer, so
// the pointer given beside it must be an st_context.
void invalidate_state(void* st, uint32_t bindings) {
  st_context_invalidate_state(*static_cast<st_context*>(st), bindings);
}

// The filters that the driconf options of their names turn on, or none.
pp_queue* create_post_processing(st_context& st, const driconf_option_cache& options) {
  std::array<int, pp_filter_count> values{};
  for (unsigned i = 0; i < pp_filter_count; ++i) values[i] = driconf_query_int(options, pp_filter_names[i]);
  return pp_queue_create(*st_pipe_context(st), values, st_context_cso(st), &st, invalidate_state);
}

}  // namespace

// The cast relies on driCreateContextAttribs having given the dri_context to the state tracker as
// its frontend pointer.
dri_context* dri_get_current_context() {
  const st_context* st = st_api_get_current();
  return st ? static_cast<dri_context*>(st_frontend_context(*st)) : nullptr;
}

// The count is of pairs, so twice as many words are read. On failure the result is null and error,
// which must point somewhere, holds the reason; an unknown API number and a screen that cannot
// draw both leave it at the bad API set first.
dri_context* driCreateContextAttribs(dri_screen* screen, unsigned api, const dri_config* config, dri_context* shared,
                                     unsigned count, const uint32_t* attributes, unsigned* error, void* loader) {
  *error = DRI_CONTEXT_BAD_API;
  if (api >= std::size(profile_by_api)) return nullptr;
  if (!screen_can_draw(*screen)) {
    log_level(log_severity::warning, log_default_tag, "the screen's driver cannot make contexts yet");
    return nullptr;
  }
  context_request request(*screen, profile_by_api[api]);
  *error = request.read({attributes, 2 * size_t{count}});
  if (*error != DRI_CONTEXT_SUCCESS) return nullptr;

  // Stays at no memory unless the state tracker reports something else, so a null result without a
  // bad version is answered as a lack of memory.
  st_context_error failure = st_context_error::no_memory;
  dri_context* created = unless_out_of_memory([&] {
    // Owned here until release() at the end. The state tracker keeps the address as its frontend
    // pointer, so the object must not move.
    auto context = std::make_unique<dri_context>(*screen, loader);
    context->st = st_api_create_context(*screen, request.state_tracker_attribs(config), shared ? shared->st : nullptr,
                                        context.get(), failure);
    if (!context->st) return static_cast<dri_context*>(nullptr);
    install_blob_cache(*screen);
    context->post_processing = create_post_processing(*context->st, screen->device->options());
    context->hud = hud_setup_from_options(st_context_cso(*context->st), shared ? shared->hud.get() : nullptr,
                                          context->st, invalidate_state);
    // The thread comes last, once the post-processing and the HUD have been set up on the context
    // from this thread.
    if (wants_gl_thread(*context)) {
      st_glthread_start(*context->st);
      hud_set_monitored_queue(context->hud.get(), st_glthread_monitor(*context->st));
    }
    return context.release();
  });
  if (!created) *error = failure == st_context_error::bad_version ? DRI_CONTEXT_BAD_VERSION : DRI_CONTEXT_NO_MEMORY;
  return created;
}

dri_context* driCreateNewContext(dri_screen* screen, const dri_config* config, dri_context* shared, void* loader) {
  unsigned error;
  // The error code is dropped, so the caller learns of a failure by the null result alone. With a
  // count of 0 the null attributes are not read.
  return driCreateContextAttribs(screen, DRI_API_OPENGL, config, shared, 0, nullptr, &error, loader);
}

void driDestroyContext(dri_context* context) {
  // Frees the object, and with it the references to its drawables, when the function returns,
  // after every step below has used it.
  const std::unique_ptr<dri_context> destroyed(context);
  if (!context) return;
  // The teardown makes this context current for its duration, and releases what it shares with the caller's
  // context: the commands recorded for the caller's context come first.
  if (dri_context* current = dri_get_current_context()) current->state_tracker();
  // The HUD must let go of the thread's queue before the next line destroys the thread.
  if (st_glthread_monitor(*context->st)) hud_set_monitored_queue(context->hud.get(), nullptr);
  st_glthread_destroy(*context->st);
  // The HUD and the filters were built on this state-tracker context, so they go while it still
  // exists.
  hud_release(std::move(context->hud), &st_context_cso(*context->st));
  pp_queue_destroy(std::exchange(context->post_processing, nullptr));
  unless_out_of_memory([&] { st_context_flush(*context->st, 0); });
  st_api_destroy_context(context->st);
}

int driCopyContext(dri_context*, dri_context*, unsigned long) { return 0; }

bool driBindContext(dri_context* context, dri_drawable* draw, dri_drawable* read) {
  // Two drawables or none: a context may be bound without a surface, but not with just one of the
  // pair.
  if (!context || !draw != !read) return false;
  if (draw) {
    draw->invalidate();
    read->invalidate();
  }
  // Both contexts' recorded commands come before the switch.
  if (dri_context* previous = dri_get_current_context()) previous->state_tracker();
  const bool is_current =
      unless_out_of_memory([&] { return st_make_current_drawables(&context->state_tracker(), draw, read); });
  // A failed bind leaves the context bound to nothing, so it holds no drawable either.
  context->draw.reset(is_current ? draw : nullptr);
  context->read.reset(is_current ? read : nullptr);
  // The filters' targets take the size of the frame that they will filter, before the first frame ends.
  if (is_current && draw && context->post_processing)
    if (const pipe_resource* back = draw->back_left())
      unless_out_of_memory([&] { pp_queue_init_targets(*context->post_processing, back->width0, back->height0); });
  return is_current;
}

bool driUnbindContext(dri_context* context) {
  if (!context) return false;
  // Only a current context has to be unbound in the state tracker; for another one, dropping the
  // drawables is enough.
  if (context->st == st_api_get_current()) {
    hud_collect_only(context->hud.get(), context->pipe());
    unless_out_of_memory([] { st_make_current_drawables(nullptr, nullptr, nullptr); });
  }
  // Comes after the unbinding, since these may be the last references and dropping them then
  // destroys the drawables.
  context->draw = context->read = nullptr;
  return true;
}

}  // namespace brelind
