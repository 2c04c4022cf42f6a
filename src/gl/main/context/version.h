// The GL version that a driver's extensions and limits amount to, its overrides from the environment,
// and what follows from it. Versions are major * 10 + minor.
#pragma once

#include <string_view>
#include <vector>

#include "compiler/program/context_constants.h"
#include "compiler/program/extensions.h"

namespace brelind {

struct gl_context;

// 0 when the API cannot be offered. For the compatibility profile this may lower the constants' GLSL version.
unsigned compute_api_version(const context_extensions& extensions, context_constants& constants, gl_api api);

// Settles the version, unless an override has, with its string, the GLSL version and the legal primitive modes.
void compute_context_version(gl_context& ctx);

// A value such as "4.5", "3.3FC" or "3.2COMPAT".
struct version_override {
  unsigned version = 0;  // 0: none
  bool forward_compatible = false;
  bool compatibility = false;
};

// Complains on standard error about a value that is malformed or does not suit the API.
version_override parse_version_override(gl_api api, const char* variable, const char* value);

// VORL_GL_VERSION_OVERRIDE or VORL_GLES_VERSION_OVERRIDE, which may also change the profile. False without one.
bool apply_version_override_contextless(gl_api& api, unsigned& version, context_constants& constants);
void apply_version_override(gl_context& ctx);

// The strings of glGetStringi(GL_SHADING_LANGUAGE_VERSION).
std::vector<const char*> get_shading_language_versions(const gl_context& ctx);

// The driver's identity for GL_EXT_memory_object: GL_UUID_SIZE_EXT or GL_LUID_SIZE_EXT bytes, zero if it has none.
void gl_get_driver_uuid(const gl_context& ctx, void* uuid);
void gl_get_device_uuid(const gl_context& ctx, void* uuid);
void gl_get_device_luid(const gl_context& ctx, void* luid);

}  // namespace brelind
