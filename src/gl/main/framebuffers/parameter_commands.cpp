// A framebuffer's own parameters, and its programmable sample locations.

#include <cmath>
#include <new>

#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/framebuffers/framebuffer_call.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/records/context/debug_output.h"
#include "gl/records/context/shared_state.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/format.h"
#include "pipe/interface/context.h"

namespace brelind {
namespace {

using enum gl_extension;

// A parameter that can be set: a number with its limit, or a flag.
struct parameter {
  // A default-made record has neither pointer and stands for a parameter that this context lacks.
  bool exists() const { return number || flag; }

  // Points into the framebuffer it was found in, as `flag` does, so the record must not outlive
  // that framebuffer. At most one of the two is set.
  unsigned* number = nullptr;
  // The highest value accepted, itself included. Flags have no limit.
  unsigned limit = 0;
  bool* flag = nullptr;
  bool is_of_sample_locations = false;  // only these apply to windows too
};

// Setting and querying share this table, so they agree on which parameters exist. An unknown name
// and one whose extension is absent give the same empty record, and both end as GL_INVALID_ENUM.
parameter find_parameter(const gl_context& ctx, gl_framebuffer& framebuffer, GLenum pname) {
  const auto with = [&](bool available, parameter found) { return available ? found : parameter{}; };
  const bool has_defaults = ctx.extensions[ARB_framebuffer_no_attachments];
  const bool has_locations = ctx.extensions[ARB_sample_locations];
  default_geometry& defaults = framebuffer.defaults;
  const context_constants& limits = ctx.consts;
  switch (pname) {
    case GL_FRAMEBUFFER_DEFAULT_WIDTH: return with(has_defaults, {&defaults.width, limits.max_framebuffer_width});
    case GL_FRAMEBUFFER_DEFAULT_HEIGHT: return with(has_defaults, {&defaults.height, limits.max_framebuffer_height});
    case GL_FRAMEBUFFER_DEFAULT_SAMPLES: return with(has_defaults, {&defaults.samples, limits.max_framebuffer_samples});
    case GL_FRAMEBUFFER_DEFAULT_LAYERS:
      // OpenGL ES has layers only along with geometry shaders, so the extension for default sizes
      // is not enough there.
      return with(has_defaults && (ctx.is_desktop() || ctx.extensions[OES_geometry_shader]),
                  {&defaults.layers, limits.max_framebuffer_layers});
    case GL_FRAMEBUFFER_DEFAULT_FIXED_SAMPLE_LOCATIONS:
      return with(has_defaults, {.flag = &defaults.fixed_sample_locations});
    case GL_FRAMEBUFFER_FLIP_Y_VORL:
      return with(ctx.extensions[VORL_framebuffer_flip_y], {.flag = &framebuffer.flip_y});
    case GL_FRAMEBUFFER_PROGRAMMABLE_SAMPLE_LOCATIONS_ARB:
      return with(has_locations, {.flag = &framebuffer.programmable_sample_locations, .is_of_sample_locations = true});
    case GL_FRAMEBUFFER_SAMPLE_LOCATION_PIXEL_GRID_ARB:
      return with(has_locations, {.flag = &framebuffer.sample_location_pixel_grid, .is_of_sample_locations = true});
    default: return {};
  }
}

// Which extensions a command asks for before it looks at the parameter. The named commands of OpenGL 4.5 leave
// out the flip, and name themselves in their refusal; those of GL_EXT_direct_state_access ask for nothing.
enum class support_check { any_parameters, parameters_of_4_5, none };

// Comes first in setting and querying, as it also stops a call whose framebuffer is null; the
// later steps dereference it without a test. `refusal_name` is used only for the commands of
// OpenGL 4.5, the others being refused under the caller's name.
bool validate_parameters_supported(const framebuffer_call& call, support_check check, const char* refusal_name) {
  const context_extensions& flags = call.ctx.extensions;
  if (!call.framebuffer) return false;
  const bool has_4_5_parameters = flags[ARB_framebuffer_no_attachments] || flags[ARB_sample_locations];
  switch (check) {
    case support_check::none: return true;
    case support_check::parameters_of_4_5:
      return has_4_5_parameters ||
             gl_refuse(call.ctx, GL_INVALID_OPERATION,
                       "%s(neither ARB_framebuffer_no_attachments nor ARB_sample_locations is available)",
                       refusal_name);
    case support_check::any_parameters:
      return has_4_5_parameters || flags[VORL_framebuffer_flip_y] ||
             gl_refuse(call.ctx, GL_INVALID_OPERATION,
                       "%s not supported (none of ARB_framebuffer_no_attachments, ARB_sample_locations, or "
                       "VORL_framebuffer_flip_y extensions are available)",
                       call.caller);
  }
  // Each enumerator has returned by now. This is for a value outside the enumeration.
  return false;
}

// The commands that take the framebuffer from a target name a refused target by its value.
framebuffer_call numbered_target_framebuffer(GLenum target, const char* caller) {
  gl_context& ctx = current_context();
  if (gl_framebuffer* framebuffer = framebuffer_for_target(ctx, target)) return {ctx, framebuffer, caller};
  return {ctx, gl_refuse(ctx, GL_INVALID_ENUM, "%s(target=0x%x)", caller, target), caller};
}

// The framebuffer must not be null here; validate_parameters_supported has seen to that.
bool validate_not_window(const framebuffer_call& call, GLenum pname) {
  if (!call.framebuffer->is_window_system()) return true;
  return gl_refuse(call.ctx, GL_INVALID_OPERATION, "%s(invalid pname=0x%x for default framebuffer)", call.caller,
                   pname);
}

// The result does not exist after an error has been recorded.
parameter find_parameter_err(const framebuffer_call& call, GLenum pname) {
  const parameter found = find_parameter(call.ctx, *call.framebuffer, pname);
  if (!found.exists()) gl_record_error(call.ctx, GL_INVALID_ENUM, "%s(pname=0x%x)", call.caller, pname);
  // The order decides the error: a parameter that does not exist gets GL_INVALID_ENUM, and only
  // one that does can get GL_INVALID_OPERATION for being asked of a window. Sample location
  // parameters skip the window test.
  return found.exists() && (found.is_of_sample_locations || validate_not_window(call, pname)) ? found : parameter{};
}

// Checks support, then the parameter, then the range, and stores only if all three pass. A refused
// value never reaches the framebuffer, though it may still reset the status.
void set_parameter(const framebuffer_call& call, GLenum pname, GLint value,
                   support_check check = support_check::any_parameters) {
  if (!validate_parameters_supported(call, check, "glNamedFramebufferParameteri")) return;
  // A refused default size or layer count still makes the framebuffer's completeness be checked again.
  const auto forget_status = [&] {
    begin_state_change(call.ctx, 0, STATE_BUFFERS);
    call.framebuffer->status = 0;
  };
  const parameter found = find_parameter_err(call, pname);
  if (!found.exists()) {
    // The layer count can be refused although default sizes are supported: in OpenGL ES without
    // geometry shaders. That case still resets the status, and the other refused parameters do
    // not.
    const bool refused_layers = pname == GL_FRAMEBUFFER_DEFAULT_LAYERS &&
                                call.ctx.extensions[ARB_framebuffer_no_attachments] &&
                                !call.framebuffer->is_window_system();
    if (refused_layers) forget_status();
    return;
  }
  // The conversion lets one comparison catch negative values as well: -1 becomes 4294967295, which
  // is above the limit.
  if (found.number && unsigned(value) > found.limit) {
    gl_record_error(call.ctx, GL_INVALID_VALUE, "%s", call.caller);
    return forget_status();
  }

  // Sample locations have no part in completeness, so the status stays and only the sample state
  // is marked. Any other parameter makes completeness due again.
  if (found.is_of_sample_locations)
    begin_state_change(call.ctx, 0, DIRTY_SAMPLE_MASK);
  else
    forget_status();
  // Flags are reduced to true or false, so a value of 5 is read back as 1.
  if (found.number)
    *found.number = value;
  else
    *found.flag = value != 0;
  // Queries answer with the count that drawing will use, before any draw.
  if (pname == GL_FRAMEBUFFER_DEFAULT_SAMPLES)
    call.framebuffer->defaults.driver_samples = st_default_framebuffer_samples(call.ctx, value);
}

// Pending state and the buffer lists are brought up to date first, because the count depends on
// the attachments. Without attachments it is the driver's count: if 3 samples were asked for and
// the driver raised that to 4, the answer is 4.
unsigned current_sample_count(gl_context& ctx, gl_framebuffer& framebuffer) {
  if (ctx.new_state) update_state(ctx);
  update_color_buffer_lists(ctx, framebuffer);
  return framebuffer.geometric_samples();
}

// The values that follow from the attachments. False if `pname` is none of them.
bool get_dependent_value(const framebuffer_call& call, GLenum pname, GLint* result) {
  const auto& [ctx, framebuffer, caller] = call;
  // `value` is a function so that it runs only once the query is allowed, as finding some answers
  // updates state or can record an error. True is returned even after a refusal: the name was
  // recognised, and get_parameter must not go on to record a second error.
  const auto answer = [&](auto value) {
    // Desktop OpenGL answers these for windows too. OpenGL ES refuses them there, and `*result` is
    // left as it was.
    if (ctx.is_desktop() || validate_not_window(call, pname)) *result = value();
    return true;
  };
  switch (pname) {
    case GL_DOUBLEBUFFER: return answer([&] { return framebuffer->visual.double_buffered; });
    case GL_STEREO: return answer([&] { return framebuffer->visual.stereo; });
    case GL_SAMPLES: return answer([&] { return current_sample_count(ctx, *framebuffer); });
    case GL_SAMPLE_BUFFERS: return answer([&] { return current_sample_count(ctx, *framebuffer) != 0; });
    case GL_IMPLEMENTATION_COLOR_READ_FORMAT:
      return answer([&] { return get_color_read_format(ctx, framebuffer, caller); });
    case GL_IMPLEMENTATION_COLOR_READ_TYPE:
      return answer([&] { return get_color_read_type(ctx, framebuffer, caller); });
    default: return false;
  }
}

// Values that follow from the attachments are tried first, since find_parameter knows nothing of
// them and would have them refused as invalid names.
void get_parameter(const framebuffer_call& call, GLenum pname, GLint* result,
                   support_check check = support_check::any_parameters) {
  if (!validate_parameters_supported(call, check, "glNamedFramebufferParameteriv") ||
      get_dependent_value(call, pname, result))
    return;
  // A flag is returned as 0 or 1. After an error nothing is written.
  if (const parameter found = find_parameter_err(call, pname); found.exists())
    *result = found.number ? *found.number : *found.flag;
}

// These two commands of GL_EXT_direct_state_access insist on a generated name.
framebuffer_call generated_framebuffer(GLuint name, const char* caller) {
  gl_context& ctx = current_context();
  // A name that was generated but never bound is in the table without an object, and
  // ext_named_framebuffer makes one. Name 0 goes on to mean the window's draw framebuffer.
  if (name == 0 || ctx.shared->framebuffer_table.contains(name)) return ext_named_framebuffer(name, caller);
  return {ctx, gl_refuse(ctx, GL_INVALID_VALUE, "%s(frameBuffer)", caller), caller};
}

// Stores `count` pairs of coordinates from pair `start` on. Everything is validated before the
// table is made or touched, so a refused call changes nothing.
void set_sample_locations(const framebuffer_call& call, GLuint start, GLsizei count, const GLfloat* locations) {
  constexpr float centre = 0.5f;
  const auto& [ctx, framebuffer, caller] = call;
  if (!framebuffer) return;
  if (!ctx.extensions[ARB_sample_locations])
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s not supported (ARB_sample_locations not available)", caller);
  // Guards the pointer arithmetic below, where both numbers are doubled.
  if (!range_fits(start, count, MAX_SAMPLE_LOCATIONS))
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(start+size > sample location table size)", caller);

  auto& table = framebuffer->sample_location_table;
  // Most of the cost is put off until locations are first set. The allocation does not throw, so
  // that running out of memory becomes a GL error.
  if (!table) {
    table.reset(new (std::nothrow) std::array<float, 2 * MAX_SAMPLE_LOCATIONS>);
    if (!table) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "Cannot allocate sample location table");
    // The new array is uninitialised. Filling it puts each location that the application has not
    // set at the middle of its pixel.
    table->fill(centre);
  }
  begin_state_change(ctx, 0, DIRTY_SAMPLE_MASK);
  // Two floats make a location: with `start` 2 and `count` 3, the floats at 4 to 9 are written.
  float* stored = table->data() + 2 * start;
  for (float coordinate : std::span(locations, 2 * count)) {
    // Static, so the message keeps one id from call to call.
    static uint32_t id;
    // A coordinate that clamping would change is reported but still stored. NaN is unequal to
    // everything, so it is reported too, and it is stored as 0.5 because no clamping gives it a
    // meaning.
    if (clamp_unit(coordinate) != coordinate)
      gl_debug_message(ctx, id, debug_source::api, debug_type::undefined, debug_severity::high,
                       "Invalid sample location specified");
    *stored++ = std::isnan(coordinate) ? centre : clamp_unit(coordinate);
  }
}

}  // namespace

void glFramebufferParameteri(GLenum target, GLenum pname, GLint param) {
  set_parameter(numbered_target_framebuffer(target, __func__), pname, param);
}
void glFramebufferParameteriVORL(GLenum target, GLenum pname, GLint param) {
  // Errors name glFramebufferParameteri, since that is where `__func__` is taken.
  glFramebufferParameteri(target, pname, param);
}
void glNamedFramebufferParameteri(GLuint framebuffer, GLenum pname, GLint param) {
  // Name 0 is the window's framebuffer here, for which only the two sample location flags can be
  // set.
  set_parameter(named_framebuffer(framebuffer, __func__), pname, param, support_check::parameters_of_4_5);
}
void glNamedFramebufferParameteriEXT(GLuint framebuffer, GLenum pname, GLint param) {
  // Asks for no extension beforehand, so a parameter that is unavailable is refused by its name,
  // with GL_INVALID_ENUM.
  set_parameter(generated_framebuffer(framebuffer, __func__), pname, param, support_check::none);
}

void glGetFramebufferParameteriv(GLenum target, GLenum pname, GLint* params) {
  get_parameter(numbered_target_framebuffer(target, __func__), pname, params);
}
void glGetFramebufferParameterivVORL(GLenum target, GLenum pname, GLint* params) {
  glGetFramebufferParameteriv(target, pname, params);
}
void glGetNamedFramebufferParameteriv(GLuint framebuffer, GLenum pname, GLint* params) {
  get_parameter(named_framebuffer(framebuffer, __func__), pname, params, support_check::parameters_of_4_5);
}
void glGetNamedFramebufferParameterivEXT(GLuint framebuffer, GLenum pname, GLint* params) {
  get_parameter(generated_framebuffer(framebuffer, __func__), pname, params, support_check::none);
}

// Answers only for the draw and read buffers, not for the parameters above. A name without an
// object gets one here, even if it was never generated.
void glGetFramebufferParameterivEXT(GLuint name, GLenum pname, GLint* params) {
  const auto [ctx, framebuffer, caller] = ext_named_framebuffer(name, __func__);
  if (!framebuffer) return;
  // GL_DRAW_BUFFER is the same as output 0, and GL_DRAW_BUFFER0 + 3 gives 3. A name below
  // GL_DRAW_BUFFER0 wraps round to a huge number and so fails the range test along with those
  // above it.
  const unsigned output = pname == GL_DRAW_BUFFER ? 0 : pname - GL_DRAW_BUFFER0;
  if (pname == GL_READ_BUFFER)
    *params = framebuffer->color_read_buffer;
  else if (output < MAX_DRAW_BUFFERS)
    *params = framebuffer->color_draw_buffer[output];
  else
    gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname)", caller);
}

// `V` is not consulted: the checks in set_sample_locations run in both forms, as they guard the
// writes to the table.
template <validation V>
void glFramebufferSampleLocationsfvARB(GLenum target, GLuint start, GLsizei count, const GLfloat* locations) {
  set_sample_locations(bound_framebuffer(target, __func__, "%s(target %s)"), start, count, locations);
}
template <validation V>
void glNamedFramebufferSampleLocationsfvARB(GLuint framebuffer, GLuint start, GLsizei count, const GLfloat* locations) {
  set_sample_locations(named_framebuffer(framebuffer, __func__), start, count, locations);
}

void glEvaluateDepthValuesARB() {
  gl_context& ctx = current_context();
  if (!ctx.extensions[ARB_sample_locations])
    return gl_record_error(
        ctx, GL_INVALID_OPERATION,
        "EvaluateDepthValuesARB not supported (neither ARB_sample_locations nor NV_sample_locations is available)");
  // Drawing that is still queued goes first, so that the depth values it writes are there to be
  // evaluated.
  flush_vertices(ctx);
  // Must come before the test for completeness, which relies on derived state.
  if (ctx.new_state) update_state(ctx);
  // An incomplete framebuffer, or a driver without the hook, makes this a silent no-op.
  if (!ctx.draw_buffer->is_complete() || !ctx.pipe->evaluate_depth_buffer) return;
  // The driver's call takes no framebuffer and works on what is bound, so the framebuffer state
  // has to reach it first.
  st_validate_state(ctx, DIRTY_FRAMEBUFFER);
  ctx.pipe->evaluate_depth_buffer(ctx.pipe);
}

}  // namespace brelind
