// glTexParameter and glGetTexParameter in all their forms.

#include <array>
#include <climits>

#include "gl/glapi/commands.h"
#include "gl/main/textures/sampler_parameters.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/sampler_view.h"

namespace brelind {
namespace {

using enum gl_extension;
using in = parameter_input;
using out = parameter_output;

// Indexed by format_swizzle.
constexpr std::array<GLenum, 6> swizzle_enums = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, GL_ZERO, GL_ONE};

// Tells only whether the context knows the parameter, from its API, version and extensions. The
// value and the texture's target are checked later. Setters and queries share this list, so the
// setters meet read-only names as well and refuse them in the default case of set_texture_state.
bool has_parameter(const gl_context& ctx, GLenum pname) {
  const bool has_views = ctx.has(ARB_texture_view) || ctx.has(OES_texture_view);
  switch (pname) {
    case GL_TEXTURE_MAX_LEVEL:
    case GL_TEXTURE_IMMUTABLE_FORMAT: return true;
    case GL_TEXTURE_BASE_LEVEL:
    case GL_TEXTURE_MIN_LOD:
    case GL_TEXTURE_MAX_LOD: return ctx.is_desktop() || ctx.is_es(30);
    case GL_TEXTURE_TARGET: return ctx.is_desktop();
    case GL_TEXTURE_PRIORITY:
    case GL_TEXTURE_RESIDENT:
    case GL_DEPTH_TEXTURE_MODE: return ctx.is_compat();
    case GL_GENERATE_MIPMAP: return ctx.is_compat() || ctx.is_es1();
    // The ranges rely on the consecutive values of these enums. This one takes in the four single
    // components and GL_TEXTURE_SWIZZLE_RGBA.
    case GL_TEXTURE_SWIZZLE_R ... GL_TEXTURE_SWIZZLE_RGBA: return ctx.has(ARB_texture_swizzle) || ctx.is_es(30);
    case GL_TEXTURE_VIEW_MIN_LEVEL ... GL_TEXTURE_VIEW_NUM_LAYERS: return has_views;
    case GL_TEXTURE_IMMUTABLE_LEVELS: return has_views || ctx.is_es(30);
    case GL_IMAGE_FORMAT_COMPATIBILITY_TYPE: return ctx.has(ARB_shader_image_load_store) || ctx.is_es(31);
    case GL_DEPTH_STENCIL_TEXTURE_MODE: return ctx.has(ARB_stencil_texturing) || ctx.is_es(31);
    case GL_REQUIRED_TEXTURE_IMAGE_UNITS_OES: return ctx.has(OES_EGL_image_external);
    case GL_TEXTURE_SPARSE_ARB:
    case GL_VIRTUAL_PAGE_SIZE_INDEX_ARB:
    case GL_NUM_SPARSE_LEVELS_ARB: return ctx.has(ARB_sparse_texture);
    case GL_TEXTURE_TILING_EXT: return ctx.has(EXT_memory_object);
    case GL_TEXTURE_ASTC_DECODE_PRECISION_EXT: return ctx.has(EXT_texture_compression_astc_decode_mode);
    case GL_SURFACE_COMPRESSION_EXT: return ctx.has(EXT_texture_storage_compression);
    // What is not state of the texture itself may still belong to the sampler that is built into
    // it.
    default: return is_sampler_parameter(ctx, pname);
  }
}

// The float queries leave out two parameters that are counts and rates, not values.
bool is_integer_only_query(GLenum pname) {
  return pname == GL_TEXTURE_ASTC_DECODE_PRECISION_EXT || pname == GL_SURFACE_COMPRESSION_EXT;
}

// Parameters belong to the texture as a whole, so faces and proxies have none. Nor have buffer textures.
bool accept(const texture_operand& operand) {
  // The texture is tested first because the other conditions look into it. For a texture given by
  // name alone the operand's target is the texture's own, so only the buffer test can fail there.
  return operand.accept_target(
      operand.texture && operand.target == operand.texture->target && operand.target != GL_TEXTURE_BUFFER,
      "%s(target)");
}

// The targets whose objects take parameters through the commands that name a texture or a unit.
bool target_accepts_parameters(GLenum target) {
  // Anything not listed is refused by the commands that pass a message, which includes faces,
  // proxies, buffer textures and GL_TEXTURE_EXTERNAL_OES.
  switch (target) {
    case GL_TEXTURE_1D:
    case GL_TEXTURE_2D:
    case GL_TEXTURE_3D:
    case GL_TEXTURE_RECTANGLE:
    case GL_TEXTURE_CUBE_MAP:
    case GL_TEXTURE_1D_ARRAY:
    case GL_TEXTURE_2D_ARRAY:
    case GL_TEXTURE_CUBE_MAP_ARRAY:
    case GL_TEXTURE_2D_MULTISAMPLE:
    case GL_TEXTURE_2D_MULTISAMPLE_ARRAY: return true;
    default: return false;
  }
}

// The parameters that the setters take as integers, whatever the type of the command's values.
bool is_integer_parameter(GLenum pname) {
  // Used to decide which float vectors are truncated before they reach the setters. The LOD
  // limits, the priority and the border colour are absent because their fractions count.
  // GL_TEXTURE_SWIZZLE_RGBA is absent because it has four values and set handles it by name, and
  // GL_TEXTURE_TILING_EXT because set_tiling truncates for itself.
  switch (pname) {
    case GL_TEXTURE_WRAP_S:
    case GL_TEXTURE_WRAP_T:
    case GL_TEXTURE_WRAP_R:
    case GL_TEXTURE_MIN_FILTER:
    case GL_TEXTURE_MAG_FILTER:
    case GL_TEXTURE_BASE_LEVEL:
    case GL_TEXTURE_MAX_LEVEL:
    case GL_GENERATE_MIPMAP:
    case GL_DEPTH_TEXTURE_MODE:
    case GL_TEXTURE_COMPARE_MODE:
    case GL_TEXTURE_COMPARE_FUNC:
    case GL_TEXTURE_CUBE_MAP_SEAMLESS:
    case GL_TEXTURE_SRGB_DECODE_EXT:
    case GL_TEXTURE_SWIZZLE_R ... GL_TEXTURE_SWIZZLE_A:
    case GL_DEPTH_STENCIL_TEXTURE_MODE:
    case GL_TEXTURE_SPARSE_ARB:
    case GL_VIRTUAL_PAGE_SIZE_INDEX_ARB:
    case GL_TEXTURE_REDUCTION_MODE_ARB: return true;
    default: return false;
  }
}

// Toward zero; a NaN, and what lies outside the integers, give the lowest value.
GLint truncate_saturated(float value) {
  // The upper bound is written as the negated lower one because INT_MAX has no exact float and
  // would round up to 2147483648, which does not fit. So 2.9 gives 2, -2.9 gives -2 and 3e9 gives
  // INT_MIN. A NaN fails both comparisons.
  return value >= float(INT_MIN) && value < -float(INT_MIN) ? GLint(value) : INT_MIN;
}

// Completes "glTex%sParameter".
const char* infix(const texture_operand& operand) { return operand.named_by == texture_operand::binding ? "" : "ture"; }

// One call of glTexParameter. Its steps return whether the texture's sampler views have become stale.
class parameter_setter {
 public:
  // Keeps references only, to the operand's texture and to the input, so both must outlive the
  // setter. Needs an operand whose texture is not null, which accept_for_parameters has ensured.
  parameter_setter(const texture_operand& operand, GLenum pname, const parameter_input& input)
      : ctx_(operand.ctx), texture_(*operand.texture), infix_(infix(operand)), pname_(pname), input_(input) {}

  // The order of the checks decides which error a call with several mistakes gets: first a scalar
  // form with a vector parameter, then the rules for pure border colours, then the bindless
  // handle, and last whether the parameter exists at all. Every refusal returns false, so the
  // sampler views stay as they are.
  bool run() {
    // These two parameters hold four values, which the scalar commands cannot supply.
    if (!input_.is_vector && (pname_ == GL_TEXTURE_BORDER_COLOR || pname_ == GL_TEXTURE_SWIZZLE_RGBA))
      return refuse(ctx_, GL_INVALID_ENUM, "glTex%sParameter%c(non-scalar pname)", infix_,
                    input_.type == parameter_type::real ? 'f' : 'i');
    const bool is_pure = input_.type == parameter_type::pure_signed || input_.type == parameter_type::pure_unsigned;
    if (is_pure && pname_ == GL_TEXTURE_BORDER_COLOR) {
      const char* command =
          input_.type == parameter_type::pure_signed ? "glTextureParameterIiv" : "glTextureParameterIuiv";
      // Once a bindless handle refers to the texture its parameters are frozen, since shaders may
      // use the handle without binding the texture again.
      if (texture_.handle_allocated) return refuse(ctx_, GL_INVALID_OPERATION, "%s(immutable texture)", command);
      // A non-empty infix marks the commands that name their texture or unit directly, and these
      // report an invalid operation where the commands for a binding report an invalid enum.
      if (is_multisample_target(texture_.target))
        return refuse(ctx_, *infix_ ? GL_INVALID_OPERATION : GL_INVALID_ENUM, "%s(texture)", command);
    }
    if (texture_.handle_allocated)
      return refuse(ctx_, GL_INVALID_OPERATION, "glTex%sParameter(immutable texture)", infix_);
    if (!has_parameter(ctx_, pname_)) return bad_name();
    // The texture's own parameters all start from one integer. The priority, the swizzles and a
    // tiling given as a float go back to the input for what the integer loses.
    return is_sampler_parameter(ctx_, pname_) ? set_sampler_state() : set_texture_state(input_.integer());
  }

 private:
  // The default suits a name that is wrong in itself; callers pass another error when the name is
  // fine but not for this texture.
  bool bad_name(GLenum error = GL_INVALID_ENUM) {
    return refuse(ctx_, error, "glTex%sParameter(pname=%s)", infix_, gl_enum_name(pname_));
  }
  bool bad_enum() {
    return refuse(ctx_, GL_INVALID_ENUM, "glTex%sParameter(param=%s)", infix_, gl_enum_name(input_.integer()));
  }
  bool bad_level() { return refuse(ctx_, GL_INVALID_VALUE, "glTex%sParameter(param=%d)", infix_, input_.integer()); }
  // A wrap mode is refused in one text for every form of the command; a decoding or a reduction as a name.
  bool bad_sampler_enum() {
    switch (pname_) {
      case GL_TEXTURE_WRAP_S:
      case GL_TEXTURE_WRAP_T:
      case GL_TEXTURE_WRAP_R:
        return refuse(ctx_, GL_INVALID_ENUM, "glTexParameter(param=0x%x)", unsigned(input_.integer()));
      case GL_TEXTURE_SRGB_DECODE_EXT:
      case GL_TEXTURE_REDUCTION_MODE_ARB: return bad_name();
      default: return bad_enum();
    }
  }

  // Whether the value is new.
  template <class Field>
  bool store(Field& field, std::type_identity_t<Field> value) {
    // Storing the same value again costs nothing and keeps the sampler views. The type comes from
    // the field alone, so a GLint argument is converted to the field's enum, bool or float type.
    if (field == value) return false;
    // The change is announced before the field is written. The swizzle comes after it, because it
    // is computed from fields that pass through here, such as depth_mode and swizzle.
    begin_state_change(ctx_, GL_TEXTURE_BIT, STATE_TEXTURE_OBJECT);
    field = value;
    update_texture_object_swizzle(ctx_, texture_);
    return true;
  }

  // Sampler parameters are written into the sampler inside the texture, and the outcome of that is
  // translated into this command's error texts.
  bool set_sampler_state() {
    // Multisample textures have no sampler state to set. The border colour keeps the invalid enum
    // even in the direct forms.
    if (is_multisample_target(texture_.target))
      return bad_name(*infix_ && pname_ != GL_TEXTURE_BORDER_COLOR ? GL_INVALID_OPERATION : GL_INVALID_ENUM);
    switch (set_sampler_parameter(ctx_, texture_.sampler, texture_.target, pname_, input_)) {
      case parameter_outcome::unchanged: return false;
      // Of the sampler's parameters, only the sRGB decoding is reported as making the views stale.
      case parameter_outcome::changed: return pname_ == GL_TEXTURE_SRGB_DECODE_EXT;
      case parameter_outcome::bad_name: return bad_name();
      case parameter_outcome::bad_enum: return bad_sampler_enum();
      case parameter_outcome::bad_value: return refuse(ctx_, GL_INVALID_VALUE, "glTex%sParameter(param)", infix_);
    }
  }

  // Handles what belongs to the texture itself. The result is true where sampler views depend on
  // the value and it has changed, and false for errors, for equal values and for settings that the
  // views do not contain.
  bool set_texture_state(GLint value) {
    switch (pname_) {
      case GL_TEXTURE_BASE_LEVEL:
        // The current value is accepted before any check, for whatever target.
        if (value == texture_.base_level) return false;
        // These targets have a single level, so any base other than 0 is an invalid operation,
        // even a negative one. For the other targets a negative level is an invalid value.
        if (value != 0 && (is_multisample_target(texture_.target) || texture_.target == GL_TEXTURE_RECTANGLE ||
                           texture_.target == GL_TEXTURE_EXTERNAL_OES))
          return bad_name(GL_INVALID_OPERATION);
        if (value < 0) return bad_level();
        return set_level(texture_.base_level, 0, value);
      case GL_TEXTURE_MAX_LEVEL:
        if (value == texture_.max_level) return false;
        // A rectangle texture has level 0 only, and a larger maximum is refused as a value, not as
        // an operation.
        if (value < 0 || (value > 0 && texture_.target == GL_TEXTURE_RECTANGLE)) return bad_level();
        return set_level(texture_.max_level, texture_.base_level, value);
      // The distance from GL_TEXTURE_SWIZZLE_R is the component: GL_TEXTURE_SWIZZLE_B gives 2, and
      // one value is read for it.
      case GL_TEXTURE_SWIZZLE_R ... GL_TEXTURE_SWIZZLE_A: return set_swizzle(pname_ - GL_TEXTURE_SWIZZLE_R, 1);
      case GL_TEXTURE_SWIZZLE_RGBA: return set_swizzle(0, 4);
      case GL_DEPTH_TEXTURE_MODE:
        // GL_RED became a depth mode with the red and red-green formats, so it needs their
        // extension.
        if (value != GL_LUMINANCE && value != GL_INTENSITY && value != GL_ALPHA &&
            !(value == GL_RED && ctx_.extensions[ARB_texture_rg]))
          return bad_enum();
        return store(texture_.depth_mode, value);
      case GL_DEPTH_STENCIL_TEXTURE_MODE:
        if (value != GL_STENCIL_INDEX && value != GL_DEPTH_COMPONENT) return bad_enum();
        // Kept as a flag: true when the stencil part of a depth-stencil texture is to be sampled.
        return store(texture_.stencil_sampling, value == GL_STENCIL_INDEX);
      case GL_TEXTURE_ASTC_DECODE_PRECISION_EXT:
        return value == GL_RGBA16F || value == GL_RGBA8 ? store(texture_.astc_decode_precision, value) : bad_enum();
      // Clamped to the range from 0 to 1. Like generate_mipmap below, it is no part of a sampler
      // view, so the result of store is dropped.
      case GL_TEXTURE_PRIORITY: store(texture_.priority, clamp_unit(input_.real())); return false;
      case GL_GENERATE_MIPMAP:
        if (value != 0 && texture_.target == GL_TEXTURE_EXTERNAL_OES) return bad_enum();
        store(texture_.generate_mipmap, value != 0);
        return false;
      case GL_TEXTURE_SPARSE_ARB:
      case GL_VIRTUAL_PAGE_SIZE_INDEX_ARB: return set_sparse(value);
      case GL_TEXTURE_TILING_EXT: return set_tiling(value);
      default: return bad_name();
    }
  }

  bool set_level(GLint& level, GLint lowest, GLint value) {
    // An immutable texture takes a level outside its range and clamps it. With 5 levels a maximum
    // of 1000 becomes 4, and with a base level of 2 a maximum of 1 becomes 2. The outer max has
    // the last word, so the result never falls below the lowest level.
    if (texture_.immutable) value = std::max(std::min(value, texture_.view_num_levels - 1), lowest);
    if (!store(level, value)) return false;
    // The level range is part of the completeness test, so the cached flags must not survive the
    // change. is_texture_complete then tests again.
    mark_texture_incomplete(ctx_, texture_);
    return true;
  }

  // Works on a copy and stores it only when every value is known, so an error in the third of four
  // components leaves the first two unchanged in the texture.
  bool set_swizzle(unsigned first, unsigned count) {
    swizzle4 swizzle = texture_.swizzle;
    for (unsigned i = 0; i < count; ++i) {
      const auto found = std::ranges::find(swizzle_enums, GLenum(input_.integer(i)));
      if (found == swizzle_enums.end())
        return refuse(ctx_, GL_INVALID_ENUM, "glTex%sParameter(swizzle 0x%x)", infix_, input_.integer(i));
      // The position in swizzle_enums is what gets stored: GL_RED becomes 0, GL_ZERO becomes 4 and
      // GL_ONE becomes 5. integer_parameter goes the other way through the same array, so its
      // order must not change.
      swizzle[first + i] = found - swizzle_enums.begin();
    }
    return store(texture_.swizzle, swizzle);
  }

  bool set_sparse(GLint value) {
    // The storage of an immutable texture already exists, so it is too late to choose how it is
    // laid out.
    if (texture_.immutable) return bad_name(GL_INVALID_OPERATION);
    const GLenum target = texture_.target;
    // Multisample targets need the second sparse extension; the targets in the list below need
    // only the first, which has_parameter has checked.
    bool can_be_sparse = is_multisample_target(target) && ctx_.has(ARB_sparse_texture2);
    for (const GLenum sparse : {GL_TEXTURE_2D, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_ARRAY,
                                GL_TEXTURE_3D, GL_TEXTURE_RECTANGLE})
      can_be_sparse |= target == sparse;
    // The target matters only when sparseness is turned on. Turning it off is accepted for every
    // target, and so is a page size index.
    if (pname_ == GL_VIRTUAL_PAGE_SIZE_INDEX_ARB)
      texture_.virtual_page_size_index = value;
    else if (value && !can_be_sparse)
      return refuse(ctx_, GL_INVALID_VALUE, "glTex%sParameter(target=%d)", infix_, target);
    else
      texture_.is_sparse = value != 0;
    return false;
  }

  // Given as a float, the tiling is refused as a value, and immutable textures take it too.
  bool set_tiling(GLint value) {
    // A float goes through truncation here, since is_integer_parameter does not list the tiling
    // and the value passed in was converted by another rule.
    const bool is_real = input_.type == parameter_type::real;
    if (is_real)
      value = truncate_saturated(input_.real());
    else if (texture_.immutable)
      return bad_name();
    if (value != GL_OPTIMAL_TILING_EXT && value != GL_LINEAR_TILING_EXT &&
        !(value == GL_CONST_BW_TILING_VORL && ctx_.has(VORL_texture_const_bandwidth)))
      return is_real ? refuse(ctx_, GL_INVALID_VALUE, "glTex%sParameter(param)", infix_) : bad_enum();
    // Written directly, with no state change and no stale views.
    texture_.tiling = value;
    return false;
  }

  gl_context& ctx_;
  gl_texture_object& texture_;
  // Either empty or "ture". Besides completing the error texts, it tells the two families of
  // commands apart when they report different errors.
  const char* infix_;
  GLenum pname_;
  // Refers to the converted input in set, which lives longer than the setter.
  const parameter_input& input_;
};

// The commands that take a texture by name and target, or by unit and target, check the target of the object
// that the name gives, or the target given with the unit, against their own message; with none they accept it.
bool accept_for_parameters(const texture_operand& operand, const char* target_message) {
  // These two forms share the stricter test, which also refuses buffer textures and a target that
  // differs from the object's.
  if (operand.named_by == texture_operand::binding || operand.named_by == texture_operand::name) return accept(operand);
  // The lookup has already recorded the error.
  if (!operand.texture) return false;
  // With a name, a cube face passes because the object behind it is a cube map. With a unit, the
  // target is judged as given, so a face is refused where there is a message.
  const GLenum target = operand.named_by == texture_operand::name_and_target ? operand.texture->target : operand.target;
  return !target_message || target_accepts_parameters(target) ||
         refuse(operand.ctx, GL_INVALID_OPERATION, target_message, operand.caller);
}

// Carries out every setter: it checks the operand, flushes queued vertices, takes the texture
// lock, converts float vectors, runs the setter and drops the sampler views if they have become
// stale. A null target_message means that a texture named with a target or a unit is accepted
// without a further test of its target.
void set(const texture_operand& operand, GLenum pname, const parameter_input& input,
         const char* target_message = nullptr) {
  if (!accept_for_parameters(operand, target_message)) return;
  // Other contexts read the parameters under the texture lock when they validate the texture for a draw. They take up
  // a change when they bind the texture again, so it raises no stamp.
  flush_vertices(operand.ctx);
  // Taken after the flush, so the queued vertices are dealt with before the lock is held, and kept
  // until the views have been released.
  const texture_read_lock lock(operand.ctx);
  // The float vector forms truncate integer values, where the scalar form rounds them.
  std::array<GLint, 4> truncated{};
  // The application's input is passed on untouched unless it has to be truncated.
  parameter_input converted = input;
  if (input.type == parameter_type::real && input.is_vector &&
      (is_integer_parameter(pname) || pname == GL_TEXTURE_SWIZZLE_RGBA)) {
    const auto* values = static_cast<const GLfloat*>(input.values);
    // Reads four values for the whole swizzle and one for the rest, because the application's
    // array need not hold more than the parameter has.
    for (unsigned i = 0; i < (pname == GL_TEXTURE_SWIZZLE_RGBA ? 4 : 1); ++i)
      truncated[i] = truncate_saturated(values[i]);
    // The new input points into truncated, which is therefore declared outside this block. It is
    // still a vector, so the setter accepts GL_TEXTURE_SWIZZLE_RGBA from it.
    converted = parameter_input::vector(truncated.data());
  }
  // True only for an accepted change that views depend on. The views are then released, so that
  // stale ones are not used for later sampling.
  if (parameter_setter(operand, pname, converted).run())
    st_texture_release_sampler_views(*operand.ctx.st, *operand.texture);
}

// Answers everything that is a single integer, enum or flag. An empty result is no error: it sends
// read_parameter on to the priority, the vectors and the sampler's parameters.
std::optional<GLint> integer_parameter(const gl_texture_object& texture, GLenum pname) {
  switch (pname) {
    case GL_TEXTURE_TARGET: return texture.target;
    // Residency is not tracked, so every texture counts as resident.
    case GL_TEXTURE_RESIDENT: return GL_TRUE;
    case GL_TEXTURE_BASE_LEVEL: return texture.base_level;
    case GL_TEXTURE_MAX_LEVEL: return texture.max_level;
    case GL_GENERATE_MIPMAP: return texture.generate_mipmap;
    case GL_DEPTH_TEXTURE_MODE: return texture.depth_mode;
    case GL_TEXTURE_SWIZZLE_R ... GL_TEXTURE_SWIZZLE_A:
      // Turns the stored position back into its enum, so 4 reads as GL_ZERO.
      return swizzle_enums[texture.swizzle[pname - GL_TEXTURE_SWIZZLE_R]];
    case GL_TEXTURE_VIEW_MIN_LEVEL: return texture.view_min_level;
    case GL_TEXTURE_VIEW_NUM_LEVELS: return texture.view_num_levels;
    case GL_TEXTURE_VIEW_MIN_LAYER: return texture.view_min_layer;
    case GL_TEXTURE_VIEW_NUM_LAYERS: return texture.view_num_layers;
    case GL_TEXTURE_IMMUTABLE_FORMAT: return texture.immutable;
    case GL_TEXTURE_IMMUTABLE_LEVELS: return texture.immutable_levels;
    case GL_IMAGE_FORMAT_COMPATIBILITY_TYPE: return texture.image_format_compatibility_type;
    case GL_DEPTH_STENCIL_TEXTURE_MODE: return texture.stencil_sampling ? GL_STENCIL_INDEX : GL_DEPTH_COMPONENT;
    case GL_REQUIRED_TEXTURE_IMAGE_UNITS_OES: return texture.required_texture_image_units;
    case GL_TEXTURE_SPARSE_ARB: return texture.is_sparse;
    case GL_VIRTUAL_PAGE_SIZE_INDEX_ARB: return texture.virtual_page_size_index;
    case GL_NUM_SPARSE_LEVELS_ARB: return texture.num_sparse_levels;
    case GL_TEXTURE_TILING_EXT: return texture.tiling;
    case GL_TEXTURE_ASTC_DECODE_PRECISION_EXT: return texture.astc_decode_precision;
    case GL_SURFACE_COMPRESSION_EXT: return texture.compression_rate;
    default: return std::nullopt;
  }
}

// Under the texture lock; `pname` is one that the context has.
void read_parameter(gl_context& ctx, const gl_texture_object& texture, GLenum pname, const parameter_output& output) {
  // The output knows the type that the application asked for, so one reader serves the float,
  // integer and pure queries.
  if (const std::optional<GLint> value = integer_parameter(texture, pname)) return output.put_integer(*value);
  switch (pname) {
    // Kept apart from the plain integers because it is a fraction between 0 and 1, which the
    // output has to convert in its own way.
    case GL_TEXTURE_PRIORITY: return output.put_fraction(texture.priority);
    case GL_TEXTURE_SWIZZLE_RGBA:
      // The second argument is the place in the application's array, which must have room for four
      // values.
      for (unsigned i = 0; i < 4; ++i) output.put_integer(swizzle_enums[texture.swizzle[i]], i);
      return;
    case GL_TEXTURE_BORDER_COLOR:
      // Clamping concerns float queries alone, and only while the context clamps fragment colours
      // for its current draw buffer.
      return output.put_color(
          texture.sampler.driver_template.border_color,
          output.type == parameter_type::real && get_clamp_fragment_color(ctx.color, ctx.draw_buffer.get()));
    default: return get_sampler_parameter(texture.sampler, pname, output);
  }
}

// Carries out every query, with the same test of the operand as the setters. The type of the
// output decides which lock is taken and whether a border colour is converted.
void get(const texture_operand& operand, GLenum pname, const parameter_output& output,
         const char* target_message = nullptr) {
  if (!accept_for_parameters(operand, target_message)) return;
  gl_context& ctx = operand.ctx;
  const gl_texture_object& texture = *operand.texture;
  const bool as_float = output.type == parameter_type::real;
  // Unknown names must stop here, because read_parameter takes whatever it does not recognise for
  // a sampler parameter.
  if (!has_parameter(ctx, pname) || (as_float && is_integer_only_query(pname)))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glGetTex%sParameter%cv(pname=0x%x)", infix(operand),
                           as_float ? 'f' : 'i', pname);
  // The pure border colour is its stored words, read without a lock.
  const bool is_pure = output.type == parameter_type::pure_signed || output.type == parameter_type::pure_unsigned;
  if (is_pure && pname == GL_TEXTURE_BORDER_COLOR)
    return output.put_color(texture.sampler.driver_template.border_color, false);
  if (as_float) {
    const texture_read_lock lock(ctx);
    return read_parameter(ctx, texture, pname, output);
  }
  // The integer queries hold the lock that changes textures, so that every context of the group takes its texture
  // state up again at its next lock.
  const texture_lock lock(ctx);
  read_parameter(ctx, texture, pname, output);
}

}  // namespace

// The commands from here on only choose how the texture is named and how the values are read; set
// and get do the work. The function's own name travels with the operand, for errors in the lookup
// or the target.
void glTexParameterf(GLenum target, GLenum pname, GLfloat param) {
  set(bound_texture(target, __func__), pname, in::scalar(param));
}
void glTexParameteri(GLenum target, GLenum pname, GLint param) {
  set(bound_texture(target, __func__), pname, in::scalar(param));
}
// Only the vector forms can set GL_TEXTURE_BORDER_COLOR and GL_TEXTURE_SWIZZLE_RGBA, and only this
// float one truncates integer parameters.
void glTexParameterfv(GLenum target, GLenum pname, const GLfloat* params) {
  set(bound_texture(target, __func__), pname, in::vector(params));
}
void glTexParameteriv(GLenum target, GLenum pname, const GLint* params) {
  set(bound_texture(target, __func__), pname, in::vector(params));
}
// Pure values reach the border colour as integers, without the conversion to a fraction that the
// plain integer form implies.
void glTexParameterIiv(GLenum target, GLenum pname, const GLint* params) {
  set(bound_texture(target, __func__), pname, in::pure(params));
}
void glTexParameterIuiv(GLenum target, GLenum pname, const GLuint* params) {
  set(bound_texture(target, __func__), pname, in::pure(params));
}
// A float query takes the read lock, while the integer ones take the lock for changes.
void glGetTexParameterfv(GLenum target, GLenum pname, GLfloat* params) {
  get(bound_texture(target, __func__), pname, out::plain(params));
}
void glGetTexParameteriv(GLenum target, GLenum pname, GLint* params) {
  get(bound_texture(target, __func__), pname, out::plain(params));
}
void glGetTexParameterIiv(GLenum target, GLenum pname, GLint* params) {
  get(bound_texture(target, __func__), pname, out::pure(params));
}
void glGetTexParameterIuiv(GLenum target, GLenum pname, GLuint* params) {
  get(bound_texture(target, __func__), pname, out::pure(params));
}

// The texture must already have a target. Unlike the EXT forms, which create what they do not
// find, these refuse a name that was only generated.
void glTextureParameterf(GLuint texture, GLenum pname, GLfloat param) {
  set(named_texture(texture, __func__), pname, in::scalar(param));
}
void glTextureParameteri(GLuint texture, GLenum pname, GLint param) {
  set(named_texture(texture, __func__), pname, in::scalar(param));
}
void glTextureParameterfv(GLuint texture, GLenum pname, const GLfloat* params) {
  set(named_texture(texture, __func__), pname, in::vector(params));
}
void glTextureParameteriv(GLuint texture, GLenum pname, const GLint* params) {
  set(named_texture(texture, __func__), pname, in::vector(params));
}
void glTextureParameterIiv(GLuint texture, GLenum pname, const GLint* params) {
  set(named_texture(texture, __func__), pname, in::pure(params));
}
void glTextureParameterIuiv(GLuint texture, GLenum pname, const GLuint* params) {
  set(named_texture(texture, __func__), pname, in::pure(params));
}
void glGetTextureParameterfv(GLuint texture, GLenum pname, GLfloat* params) {
  get(named_texture(texture, __func__), pname, out::plain(params));
}
void glGetTextureParameteriv(GLuint texture, GLenum pname, GLint* params) {
  get(named_texture(texture, __func__), pname, out::plain(params));
}
void glGetTextureParameterIiv(GLuint texture, GLenum pname, GLint* params) {
  get(named_texture(texture, __func__), pname, out::pure(params));
}
void glGetTextureParameterIuiv(GLuint texture, GLenum pname, GLuint* params) {
  get(named_texture(texture, __func__), pname, out::pure(params));
}

// The lookup may create the texture or give it its target, so a parameter can be set before the
// name is ever bound. The last argument is the whole error text for a target that takes no
// parameters.
void glTextureParameterfEXT(GLuint texture, GLenum target, GLenum pname, GLfloat param) {
  set(ext_texture(texture, target, __func__), pname, in::scalar(param), "glTextureParameterfEXT");
}
void glTextureParameteriEXT(GLuint texture, GLenum target, GLenum pname, GLint param) {
  set(ext_texture(texture, target, __func__), pname, in::scalar(param), "glTextureParameteriEXT(target)");
}
void glTextureParameterfvEXT(GLuint texture, GLenum target, GLenum pname, const GLfloat* params) {
  set(ext_texture(texture, target, __func__), pname, in::vector(params), "glTextureParameterfvEXT");
}
void glTextureParameterivEXT(GLuint texture, GLenum target, GLenum pname, const GLint* params) {
  set(ext_texture(texture, target, __func__), pname, in::vector(params), "glTextureParameterivEXT(target)");
}
// No message is passed, so any target that the lookup accepts will do, such as a proxy with name
// 0.
void glTextureParameterIivEXT(GLuint texture, GLenum target, GLenum pname, const GLint* params) {
  set(ext_texture(texture, target, __func__), pname, in::pure(params));
}
void glTextureParameterIuivEXT(GLuint texture, GLenum target, GLenum pname, const GLuint* params) {
  set(ext_texture(texture, target, __func__), pname, in::pure(params));
}
// A query goes through the same lookup as the setters, so it too can create the texture, and then
// reads the defaults of a new object.
void glGetTextureParameterfvEXT(GLuint texture, GLenum target, GLenum pname, GLfloat* params) {
  get(ext_texture(texture, target, __func__), pname, out::plain(params), "glGetTextureParameterfvEXT");
}
void glGetTextureParameterivEXT(GLuint texture, GLenum target, GLenum pname, GLint* params) {
  get(ext_texture(texture, target, __func__), pname, out::plain(params), "glGetTextureParameterivEXT");
}
void glGetTextureParameterIivEXT(GLuint texture, GLenum target, GLenum pname, GLint* params) {
  get(ext_texture(texture, target, __func__), pname, out::pure(params));
}
void glGetTextureParameterIuivEXT(GLuint texture, GLenum target, GLenum pname, GLuint* params) {
  get(ext_texture(texture, target, "glGetTextureParameterIuvEXT"), pname, out::pure(params));
}

// The unit is given as an enum, so GL_TEXTURE3 means unit 3. It is independent of the active unit,
// and nothing is created: the command works on what is bound there.
void glMultiTexParameterfEXT(GLenum texunit, GLenum target, GLenum pname, GLfloat param) {
  set(unit_texture(texunit, target, __func__), pname, in::scalar(param), "glMultiTexParameterfEXT");
}
void glMultiTexParameteriEXT(GLenum texunit, GLenum target, GLenum pname, GLint param) {
  set(unit_texture(texunit, target, __func__), pname, in::scalar(param), "glMultiTexParameteriEXT(target)");
}
void glMultiTexParameterfvEXT(GLenum texunit, GLenum target, GLenum pname, const GLfloat* params) {
  set(unit_texture(texunit, target, __func__), pname, in::vector(params), "glMultiTexParameterifvEXT(target)");
}
void glMultiTexParameterivEXT(GLenum texunit, GLenum target, GLenum pname, const GLint* params) {
  set(unit_texture(texunit, target, __func__), pname, in::vector(params), "glMultiTexParameterivEXT(target)");
}
// Proxies are allowed here, and without a message the target is not tested again. A cube face
// therefore also works and stands for the cube map bound to the unit.
void glMultiTexParameterIivEXT(GLenum texunit, GLenum target, GLenum pname, const GLint* params) {
  set(unit_texture(texunit, target, __func__, true), pname, in::pure(params));
}
void glMultiTexParameterIuivEXT(GLenum texunit, GLenum target, GLenum pname, const GLuint* params) {
  set(unit_texture(texunit, target, __func__, true), pname, in::pure(params));
}
// Proxies are not allowed in this form, and the message makes set's target test apply to the query
// too.
void glGetMultiTexParameterfvEXT(GLenum texunit, GLenum target, GLenum pname, GLfloat* params) {
  get(unit_texture(texunit, target, __func__), pname, out::plain(params), "glGetMultiTexParameterfvEXT");
}
void glGetMultiTexParameterivEXT(GLenum texunit, GLenum target, GLenum pname, GLint* params) {
  get(unit_texture(texunit, target, __func__), pname, out::plain(params), "glGetMultiTexParameterivEXT");
}
// Follows the pure setters in allowing proxies and leaving the target untested.
void glGetMultiTexParameterIivEXT(GLenum texunit, GLenum target, GLenum pname, GLint* params) {
  get(unit_texture(texunit, target, "glGetMultiTexParameterIiv", true), pname, out::pure(params));
}
void glGetMultiTexParameterIuivEXT(GLenum texunit, GLenum target, GLenum pname, GLuint* params) {
  get(unit_texture(texunit, target, "glGetMultiTexParameterIuiv", true), pname, out::pure(params));
}

}  // namespace brelind
