// The parameters that textures and sampler objects have in common, and the conversions between a parameter and the
// types of the commands that set and query it. The two kinds of object differ in how they word their errors.
#pragma once

#include <array>
#include <optional>

#include "gl/records/textures/sampler_object.h"

namespace brelind {

// The type of a command's values. Pure integers differ from plain ones only for the border colour.
enum class parameter_type : uint8_t { real, integer, pure_signed, pure_unsigned };

struct parameter_input {
  static parameter_input scalar(const GLfloat& value) { return {parameter_type::real, &value, false}; }
  static parameter_input scalar(const GLint& value) { return {parameter_type::integer, &value, false}; }
  static parameter_input vector(const GLfloat* values) { return {parameter_type::real, values, true}; }
  static parameter_input vector(const GLint* values) { return {parameter_type::integer, values, true}; }
  static parameter_input pure(const GLint* values) { return {parameter_type::pure_signed, values, true}; }
  static parameter_input pure(const GLuint* values) { return {parameter_type::pure_unsigned, values, true}; }

  GLint integer(unsigned index = 0) const;
  float real() const;
  color_union color() const;

  parameter_type type;
  const void* values;
  bool is_vector;
};

struct parameter_output {
  static parameter_output plain(GLfloat* values) { return {parameter_type::real, values}; }
  static parameter_output plain(GLint* values) { return {parameter_type::integer, values}; }
  static parameter_output pure(GLint* values) { return {parameter_type::pure_signed, values}; }
  static parameter_output pure(GLuint* values) { return {parameter_type::pure_unsigned, values}; }

  void put_integer(GLint value, unsigned index = 0) const;
  void put_real(float value) const;
  // As an integer, 1.0 is the largest there is.
  void put_fraction(float value, unsigned index = 0) const;
  void put_color(const color_union& color, bool clamp) const;

  parameter_type type;
  void* values;
};

enum class parameter_outcome : uint8_t { unchanged, changed, bad_name, bad_enum, bad_value };

// Whether `pname` is one of the common parameters, in this context.
bool is_sampler_parameter(const gl_context& ctx, GLenum pname);

// `target` is that of the texture, or 0 for a sampler object. Records no error.
parameter_outcome set_sampler_parameter(gl_context& ctx, sampler_attrib& sampler, GLenum target, GLenum pname,
                                        const parameter_input& input);
// For a `pname` that is_sampler_parameter accepts.
void get_sampler_parameter(const sampler_attrib& sampler, GLenum pname, const parameter_output& output);

}  // namespace brelind
