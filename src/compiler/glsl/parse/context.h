// All that the GLSL compiler sees of a GL context. The GL layer makes one for each compile or link;
// tests and tools need no GL context at all.
#pragma once

#include <functional>
#include <string_view>

#include "compiler/glsl/preprocess/preprocess.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/extensions.h"

namespace brelind {

struct disk_cache;

// What VORL_GLSL can ask for.
enum glsl_debug_flag : uint32_t {
  GLSL_DEBUG_DUMP = 1u << 0,
  GLSL_DEBUG_LOG = 1u << 1,
  GLSL_DEBUG_UNIFORMS = 1u << 2,
  GLSL_DEBUG_NOP_VERT = 1u << 3,
  GLSL_DEBUG_NOP_FRAG = 1u << 4,
  GLSL_DEBUG_USE_PROG = 1u << 5,
  GLSL_DEBUG_ERRORS = 1u << 6,
  GLSL_DEBUG_DUMP_ON_ERROR = 1u << 7,
  GLSL_DEBUG_CACHE_INFO = 1u << 8,
  GLSL_DEBUG_CACHE_FALLBACK = 1u << 9,
  GLSL_DEBUG_SOURCE = 1u << 10,
};

// Receives each message of the info log, without its newline, for the GL debug output; the GL layer makes one for
// each compile, bound to its context.
using glsl_message_sink = std::function<void(bool is_error, std::string_view text)>;

struct glsl_context {
  const context_constants& constants;
  const context_extensions& extensions;  // with the context's API and version
  uint32_t debug_flags = 0;              // glsl_debug_flag
  // These may be null.
  disk_cache* cache = nullptr;
  glsl_message_sink messages;
  shader_include_source* includes = nullptr;
};

}  // namespace brelind
