// What debug output remembers for one context: the callback, the log and the stack of groups with their filters.
// It is created on first use, and guarded by gl_context::debug_lock.
#pragma once

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gl/records/context/debug_output.h"

namespace brelind {

// The GL names of the values of debug_source, debug_type and debug_severity, in their order.
inline constexpr std::array<GLenum, 6> debug_source_enums = {
    GL_DEBUG_SOURCE_API,         GL_DEBUG_SOURCE_WINDOW_SYSTEM, GL_DEBUG_SOURCE_SHADER_COMPILER,
    GL_DEBUG_SOURCE_THIRD_PARTY, GL_DEBUG_SOURCE_APPLICATION,   GL_DEBUG_SOURCE_OTHER};
inline constexpr std::array<GLenum, 9> debug_type_enums = {
    GL_DEBUG_TYPE_ERROR,       GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR,
    GL_DEBUG_TYPE_PORTABILITY, GL_DEBUG_TYPE_PERFORMANCE,         GL_DEBUG_TYPE_OTHER,
    GL_DEBUG_TYPE_MARKER,      GL_DEBUG_TYPE_PUSH_GROUP,          GL_DEBUG_TYPE_POP_GROUP};
inline constexpr std::array<GLenum, 4> debug_severity_enums = {GL_DEBUG_SEVERITY_LOW, GL_DEBUG_SEVERITY_MEDIUM,
                                                               GL_DEBUG_SEVERITY_HIGH, GL_DEBUG_SEVERITY_NOTIFICATION};

// Which messages of one source and type pass.
class debug_filter {
 public:
  bool passes(GLuint id, debug_severity severity) const {
    const auto found = overrides_.find(id);
    return (found == overrides_.end() ? default_ : found->second) & bit_of(severity);
  }

  void set_id(GLuint id, bool enabled) {
    const severities mask = enabled ? every_severity : 0;
    if (mask == default_)
      overrides_.erase(id);
    else
      overrides_[id] = mask;
  }

  // For every id; without a severity, for every severity.
  void set_severity(std::optional<debug_severity> severity, bool enabled) {
    const severities changed = severity ? bit_of(*severity) : every_severity;
    const auto apply = [&](severities& mask) { mask = enabled ? mask | changed : mask & ~changed; };
    apply(default_);
    for (auto& [id, mask] : overrides_) apply(mask);
    std::erase_if(overrides_, [&](const auto& entry) { return entry.second == default_; });
  }

 private:
  using severities = unsigned;
  static constexpr severities every_severity = (1 << debug_severity_enums.size()) - 1;
  static constexpr severities bit_of(debug_severity severity) { return 1 << unsigned(severity); }

  severities default_ = every_severity & ~bit_of(debug_severity::low);
  std::unordered_map<GLuint, severities> overrides_;  // only those that differ from the default
};

using debug_filter_table = std::array<std::array<debug_filter, debug_type_enums.size()>, debug_source_enums.size()>;

struct debug_message {
  debug_header header;
  std::string text;
};

struct debug_group {
  debug_message message;                        // as it was pushed
  std::shared_ptr<debug_filter_table> filters;  // shared with the enclosing group until it is changed
};

struct debug_state {
  bool passes(const debug_header& header) const {
    const debug_filter_table& filters = *groups.back().filters;
    return output && filters[unsigned(header.source)][unsigned(header.type)].passes(header.id, header.severity);
  }

  GLDEBUGPROC callback = nullptr;
  const void* user_param = nullptr;
  bool output = false;
  bool synchronous = false;
  std::vector<debug_group> groups{{.filters = std::make_shared<debug_filter_table>()}};  // never empty
  std::deque<debug_message> log;                                                         // oldest first
};

// Creates the state if need be, which may throw. The caller holds the lock.
debug_state& get_debug_state(gl_context& ctx);

}  // namespace brelind
