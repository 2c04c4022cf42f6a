// The commands of GL_KHR_debug and GL_GREMEDY_string_marker. Errors are recorded without the debug lock held, since
// recording one posts a message.

#include <span>

#include "gl/glapi/commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/debug_state.h"
#include "pipe/interface/context.h"

namespace brelind {
namespace {

// An enumerant's position in the table is the value of its `Code`, so the tables and the enum
// classes must keep the same order. The third entry gives Code(2), and an unknown value gives
// nothing. glGetDebugMessageLog goes the other way by indexing the same tables.
template <class Code>
std::optional<Code> decode(std::span<const GLenum> enums, GLenum value) {
  const auto found = std::ranges::find(enums, value);
  return found == enums.end() ? std::nullopt : std::optional(Code(found - enums.begin()));
}

// The three enumerants of a command. Each is empty for GL_DONT_CARE, and for anything invalid.
struct message_class {
  // The parameters hide the members of the same names, so each initialiser decodes its argument.
  message_class(GLenum source, GLenum type, GLenum severity)
      : source(decode<debug_source>(debug_source_enums, source)),
        type(decode<debug_type>(debug_type_enums, type)),
        severity(decode<debug_severity>(debug_severity_enums, severity)) {}

  std::optional<debug_source> source;
  std::optional<debug_type> type;
  std::optional<debug_severity> severity;
};

// OpenGL ES, 1 as well as 2 and 3, has these commands by their KHR names alone.
const char* command_name(const gl_context& ctx, const char* desktop_name, const char* es_name) {
  return ctx.is_desktop() ? desktop_name : es_name;
}

// The other sources are kept for the implementation's own messages; an application may filter
// those but not post them.
bool is_application_source(GLenum source) {
  return source == GL_DEBUG_SOURCE_APPLICATION || source == GL_DEBUG_SOURCE_THIRD_PARTY;
}

void report_bad_class(gl_context& ctx, const char* caller, GLenum source, GLenum type, GLenum severity) {
  gl_record_error(ctx, GL_INVALID_ENUM, "bad values passed to %s(source=0x%x, type=0x%x, severity=0x%x)", caller,
                  source, type, severity);
}

// A negative length stands for a terminated text; a text that is not given at all is an empty one.
std::string_view given_text(const char* text, GLsizei length) {
  if (!text) return {};
  return length < 0 ? std::string_view(text) : std::string_view(text, length);
}

// Gives a view into the caller's memory, or records the error and gives nothing, so that callers
// need only return. The terminator counts towards the limit: were it 4096, a text of 4095
// characters would pass and one of 4096 would not. A null text passes with whatever length, since
// it is measured as empty.
std::optional<std::string_view> validate_text(gl_context& ctx, const char* caller, GLsizei length, const char* text) {
  const std::string_view given = given_text(text, length);
  const size_t size = given.size();
  if (size < MAX_DEBUG_MESSAGE_LENGTH) return given;
  if (length < 0)
    gl_record_error(ctx, GL_INVALID_VALUE,
                    "%s(null terminated string length=%d, is not less than GL_MAX_DEBUG_MESSAGE_LENGTH=%d)", caller,
                    int(size), MAX_DEBUG_MESSAGE_LENGTH);
  else
    gl_record_error(ctx, GL_INVALID_VALUE, "%s(length=%d, which is not less than GL_MAX_DEBUG_MESSAGE_LENGTH=%d)",
                    caller, length, MAX_DEBUG_MESSAGE_LENGTH);
  return std::nullopt;
}

// If the copy fails this throws, so that a change never reaches the enclosing group.
debug_filter_table& private_filters(debug_state& state) {
  // A pushed group shares its parent's filters until the first change. A count above 1 means that
  // another group still holds the table, so only the top group moves to a copy, and popping it
  // brings the old settings back. The debug lock must be held.
  std::shared_ptr<debug_filter_table>& filters = state.groups.back().filters;
  if (filters.use_count() > 1) filters = std::make_shared<debug_filter_table>(*filters);
  return *filters;
}

// The one element that `code` selects, or without a code all of them.
template <class Array, class Code>
std::span<typename Array::value_type> selected(Array& array, std::optional<Code> code) {
  // One element comes back as a span of length 1, so callers loop the same way in both cases.
  return code ? std::span(array).subspan(unsigned(*code), 1) : std::span<typename Array::value_type>(array);
}

void insert_string_marker(gl_context& ctx, std::string_view text) {
  if (ctx.string_marker_supported) ctx.pipe->emit_string_marker(ctx.pipe, text);
}

}  // namespace

void glDebugMessageInsert(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length, const GLchar* buf) {
  gl_context& ctx = current_context();
  const char* caller = command_name(ctx, "glDebugMessageInsert", "glDebugMessageInsertKHR");
  const message_class codes(source, type, severity);
  // GL_DONT_CARE decodes to nothing and is therefore refused here. The source passed its own test,
  // so its code can be dereferenced below.
  if (!is_application_source(source) || !codes.type || !codes.severity)
    return report_bad_class(ctx, caller, source, type, severity);
  const std::optional<std::string_view> text = validate_text(ctx, caller, length, buf);
  if (!text) return;

  debug_log_message(ctx, {*codes.source, *codes.type, id, *codes.severity}, *text);
  // A marker goes to the log like other messages, and also to the driver where that is supported.
  if (type == GL_DEBUG_TYPE_MARKER) insert_string_marker(ctx, *text);
}

void glDebugMessageControl(GLenum source, GLenum type, GLenum severity, GLsizei count, const GLuint* ids,
                           GLboolean enabled) {
  gl_context& ctx = current_context();
  const char* caller = command_name(ctx, "glDebugMessageControl", "glDebugMessageControlKHR");
  if (count < 0)
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(count=%d : count must not be negative)", caller, count);
  const message_class codes(source, type, severity);
  // An empty code is fine only if it came from GL_DONT_CARE.
  if ((!codes.source && source != GL_DONT_CARE) || (!codes.type && type != GL_DONT_CARE) ||
      (!codes.severity && severity != GL_DONT_CARE))
    return report_bad_class(ctx, caller, source, type, severity);
  // Ids are numbered separately for each pair of source and type, so a list of them means nothing
  // until both are named.
  if (count > 0 && (codes.severity || !codes.source || !codes.type))
    return gl_record_error(ctx, GL_INVALID_OPERATION,
                           "%s(When passing an array of ids, severity must be GL_DONT_CARE, and source and type must "
                           "not be GL_DONT_CARE.",
                           caller);

  std::lock_guard lock(ctx.debug_lock);
  for (auto& of_source : selected(private_filters(get_debug_state(ctx)), codes.source)) {
    for (debug_filter& filter : selected(of_source, codes.type)) {
      // Only one of these two lines has an effect: without ids the span is empty, and with ids the
      // severity is left alone.
      if (count == 0) filter.set_severity(codes.severity, enabled);
      for (GLuint id : std::span(ids, count)) filter.set_id(id, enabled);
    }
  }
}

void glDebugMessageCallback(GLDEBUGPROC callback, const void* user_param) {
  gl_context& ctx = current_context();
  std::lock_guard lock(ctx.debug_lock);
  debug_state& state = get_debug_state(ctx);
  // Both change under one lock, so that a reader holding it never pairs a new callback with an old
  // pointer.
  state.callback = callback;
  state.user_param = user_param;
}

GLuint glGetDebugMessageLog(GLuint count, GLsizei buf_size, GLenum* sources, GLenum* types, GLuint* ids,
                            GLenum* severities, GLsizei* lengths, GLchar* message_log) {
  gl_context& ctx = current_context();
  // The buffer size matters only when there is a buffer; without one the messages are fetched
  // without their text.
  if (message_log && buf_size < 0) {
    gl_record_error(ctx, GL_INVALID_VALUE, "%s(logSize=%d : logSize must not be negative)",
                    command_name(ctx, "glGetDebugMessageLog", "glGetDebugMessageLogKHR"), buf_size);
    return 0;
  }

  std::lock_guard lock(ctx.debug_lock);
  std::deque<debug_message>& log = get_debug_state(ctx).log;
  GLuint fetched = 0;
  // The break skips both the count and the pop, so a message that does not fit stays in the log
  // for the next call.
  for (; fetched < count && !log.empty(); ++fetched, log.pop_front()) {
    const auto& [header, text] = log.front();
    // The terminator is counted. With room for 10, a text of 3 characters takes 4 and leaves 6, so
    // a following one of 7 needs 8 and ends the loop.
    const GLsizei size = GLsizei(text.size() + 1);
    if (message_log) {
      if (size > buf_size) break;
      // The texts are packed back to back, each with its terminator.
      message_log = std::copy_n(text.c_str(), size, message_log);
      buf_size -= size;
    }
    if (sources) sources[fetched] = debug_source_enums[unsigned(header.source)];
    if (types) types[fetched] = debug_type_enums[unsigned(header.type)];
    if (ids) ids[fetched] = header.id;
    if (severities) severities[fetched] = debug_severity_enums[unsigned(header.severity)];
    if (lengths) lengths[fetched] = size;
  }
  return fetched;
}

void glPushDebugGroup(GLenum source, GLuint id, GLsizei length, const GLchar* message) {
  gl_context& ctx = current_context();
  const char* caller = command_name(ctx, "glPushDebugGroup", "glPushDebugGroupKHR");
  if (!is_application_source(source))
    return gl_record_error(ctx, GL_INVALID_ENUM, "bad value passed to %s(source=0x%x)", caller, source);
  const std::optional<std::string_view> text = validate_text(ctx, caller, length, message);
  if (!text) return;
  // The depth includes the bottom group, which glPopDebugGroup refuses to remove.
  if (get_debug_state_value(ctx, GL_DEBUG_GROUP_STACK_DEPTH) == MAX_DEBUG_GROUP_STACK_DEPTH)
    return gl_record_error(ctx, GL_STACK_OVERFLOW, "%s", caller);

  const debug_header header{*decode<debug_source>(debug_source_enums, source), debug_type::push_group, id,
                            debug_severity::notification};
  {
    std::lock_guard lock(ctx.debug_lock);
    std::vector<debug_group>& groups = get_debug_state(ctx).groups;
    // The new group takes a share of the filters below it, not a copy; private_filters parts them
    // on the first change.
    groups.push_back({{header, std::string(*text)}, groups.back().filters});
  }
  debug_log_message(ctx, header, *text);
}

void glPopDebugGroup() {
  gl_context& ctx = current_context();
  if (get_debug_state_value(ctx, GL_DEBUG_GROUP_STACK_DEPTH) == 1)
    return gl_record_error(ctx, GL_STACK_UNDERFLOW, "%s", command_name(ctx, "glPopDebugGroup", "glPopDebugGroupKHR"));

  // ctx.debug can be used directly: a depth other than 1 takes an earlier push, and that went
  // through get_debug_state.
  std::unique_lock lock(ctx.debug_lock);
  debug_message message = std::move(ctx.debug->groups.back().message);
  ctx.debug->groups.pop_back();
  lock.unlock();
  // The message kept by the push is sent again with only its type changed. It is logged after the
  // pop, so the enclosing group's filters apply to it.
  message.header.type = debug_type::pop_group;
  debug_log_message(ctx, message.header, message.text);
}

void glStringMarkerGREMEDY(GLsizei length, const void* string) {
  gl_context& ctx = current_context();
  if (!ctx.extensions[gl_extension::GREMEDY_string_marker])
    return gl_record_error(ctx, GL_INVALID_OPERATION, "StringMarkerGREMEDY");
  const char* text = static_cast<const char*>(string);
  // Here a length of 0 also stands for a terminated text, whereas given_text would take it as an
  // empty one, so it is turned into -1.
  insert_string_marker(ctx, given_text(text, length > 0 ? length : -1));
}

}  // namespace brelind
