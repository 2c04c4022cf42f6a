// The lookup behind glGetBooleanv, glGetIntegerv and the other simple state queries, and behind their indexed forms.
// Which names exist, in which APIs, and where their values live is one table, in value_rows.cpp.
#pragma once

#include "gl/main/queries/query_value.h"

namespace brelind {

struct gl_context;

// False after recording an error; `value` is then meaningless. `caller` names the entry point in messages.
bool lookup_state_value(gl_context& ctx, GLenum pname, const char* caller, query_value& value);
bool lookup_indexed_state_value(gl_context& ctx, GLenum pname, GLuint index, const char* caller, query_value& value);
// Whether the context has the simple query `pname`, which lookup_state_value then does not refuse. Records nothing.
bool state_query_exists(const gl_context& ctx, GLenum pname);

// The conversions of the GL specification from a value's kind to the type of a query.
template <class T>
T convert_query_value(const query_value& value, unsigned index);

}  // namespace brelind
