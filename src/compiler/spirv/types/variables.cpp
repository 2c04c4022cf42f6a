// SPIR-V variables and the decorations that they and their block members carry.
#include "compiler/spirv/types/variables.h"

#include <algorithm>
#include <bit>

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/shader.h"
#include "compiler/spirv/module/decorations.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/builtins.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/shader_slots.h"

namespace brelind {
namespace {

using D = spv_decoration;

// Operand `i` of a decoration; a decoration without it fails.
uint32_t operand(spirv_translation_state& b, const vtn_decoration* d, size_t i) {
  // The operand count comes from the module, so it is checked before indexing: a decoration with
  // no operands fails for `i` = 0, since 0 >= 0.
  vtn_fail_if(b, i >= d->operands.size(), "%s is missing an operand", spirv_name_decoration(D(d->decoration)));
  return d->operands[i];
}

// Decorations that say nothing about a variable's data.
constexpr D ignored_decorations[] = {
    D::SpecId,       D::Block,          D::BufferBlock,       D::RowMajor,        D::ColMajor,
    D::ArrayStride,  D::MatrixStride,   D::GLSLShared,        D::GLSLPacked,      D::Uniform,
    D::UniformId,    D::FPFastMathMode, D::LinkageAttributes, D::RestrictPointer, D::AliasedPointer,
    D::UserSemantic, D::UserTypeGOOGLE, D::NonUniform,
};

// Decorations that only OpenCL kernels give variables.
constexpr D kernel_decorations[] = {
    D::CPacked, D::SaturatedConversion, D::FuncParamAttr, D::FPRoundingMode, D::Alignment, D::AlignmentId,
};

// Decorations that belong on other things than variables and members.
constexpr D misplaced_decorations[] = {D::Binding, D::DescriptorSet, D::NoContraction, D::InputAttachmentIndex};

// Taking the list by reference keeps its length in the type, so the decoration lists need no
// separate size or terminator.
template <size_t N>
bool contains(const D (&list)[N], D d) {
  return std::ranges::find(list, d) != std::end(list);
}

// The location that a Location operand means for the variable's mode.
bool rebased_location(spirv_translation_state& b, const vtn_variable* variable, uint32_t location, int* result) {
  // The stage decides the base because vertex inputs and fragment outputs have numberings of their
  // own, while the other stages share the varying slots. Location 2 on a vertex output gives
  // VARYING_SLOT_VAR0 + 2, the same slot that Location 2 on a fragment input gives, and this is
  // how the two sides meet.
  const gl_shader_stage stage = b.shader->info.stage;
  switch (variable->mode) {
    case vtn_variable_mode_output:
      *result = int(location) + (stage == VORL_SHADER_FRAGMENT ? int(FRAG_RESULT_DATA0) : int(VARYING_SLOT_VAR0));
      return true;
    case vtn_variable_mode_input:
      *result = int(location) + (stage == VORL_SHADER_VERTEX ? int(VERT_ATTRIB_GENERIC0) : int(VARYING_SLOT_VAR0));
      return true;
    // These modes have no slot enumeration to be offset into, so the operand is used as it stands.
    case vtn_variable_mode_uniform:
    case vtn_variable_mode_image:
    case vtn_variable_mode_call_data:
    case vtn_variable_mode_ray_payload: *result = int(location); return true;
    // `*result` stays unwritten on this path; the caller must test the return value and drop the
    // decoration.
    default: vtn_log_warning(b, "Location must be on input, output, uniform, sampler or image variable"); return false;
  }
}

// A variable-level decoration of a block variable applies to every member; a member decoration of a variable
// without member data is dropped.
void apply(spirv_translation_state& b, vtn_variable* variable, int member, const vtn_decoration* d) {
  // A `member` of -1 stands for a decoration on the whole object. Whether the variable counts as a
  // block is read from `var->members`, so that array must be allocated before the decorations are
  // walked.
  nir_variable* var = variable->var;
  if (!var->members.empty()) {
    if (member >= 0) {
      vtn_fail_if(b, size_t(member) >= var->members.size(), "A member decoration names no member of the block");
      vtn_apply_variable_decoration(b, &var->members[size_t(member)], d);
    } else {
      for (nir_variable_data& data : var->members) vtn_apply_variable_decoration(b, &data, d);
    }
  } else if (member == -1) {
    vtn_apply_variable_decoration(b, &var->data, d);
  }
}

// NonUniform describes the pointer and not the stored data, so it is collected into an access mask
// for the pointer; vtn_apply_variable_decoration ignores it.
void nonuniform_pointer_cb(spirv_translation_state&, vtn_value*, int member, const vtn_decoration* d, void* data) {
  if (member == -1 && d->decoration == uint32_t(D::NonUniform))
    *static_cast<gl_access_qualifier*>(data) |= ACCESS_NON_UNIFORM;
}

// Patch, PerPrimitiveEXT and PerViewNV must be known before the interface's NIR type is.
void interface_prepass_cb(spirv_translation_state&, vtn_value*, int member, const vtn_decoration* d, void* data) {
  // Only whole-object decorations matter here, also when the walk runs over a struct type, whose
  // members may carry the same decorations for themselves.
  if (member != -1) return;
  nir_variable* var = static_cast<vtn_variable*>(data)->var;
  switch (D(d->decoration)) {
    case D::Patch: var->data.patch = true; break;
    case D::PerPrimitiveEXT: var->data.per_primitive = true; break;
    case D::PerViewNV: var->data.per_view = true; break;
    default: break;
  }
}

const char* environment_name(spirv_translation_state& b) {
  switch (b.options.environment) {
    case spirv_environment::vulkan: return "Vulkan";
    case spirv_environment::opencl: return "OpenCL";
    case spirv_environment::opengl: return "OpenGL";
  }
  // Reached only when the option holds none of the three listed values.
  vtn_abort_translation(b, "env_name");
}

// Values sit in one array indexed by SPIR-V id, so the distance from its start is the id: a
// pointer to `b.values[7]` gives 7. It serves error messages, and a pointer from elsewhere fails
// instead of giving a meaningless number.
uint32_t value_index(spirv_translation_state& b, const vtn_value* value) {
  vtn_fail_if(b, value < b.values.data() || value >= b.values.data() + b.values.size(),
              "vtn_value pointer outside the range of valid values");
  return uint32_t(value - b.values.data());
}

// The variable's copy has a record for each leaf, where the constant may share them.
void copy_constant(spirv_translation_state& b, nir_variable* var, const vtn_value* initializer) {
  // Checked before cloning, because a small constant with shared parts can expand into a very
  // large number of separate records.
  vtn_check_leaf_count(b, var->type);
  var->constant_initializer = nir_constant_clone(initializer->constant, var);
  var->data.has_initializer = true;
}

// The storage class selects which kinds of initializer are accepted, and the environment limits it
// further. A combination that is not accepted ends the translation, so on return the variable has
// its initializer recorded.
void set_initializer(spirv_translation_state& b, vtn_value* result, vtn_variable* variable,
                     spv_storage_class storage_class, vtn_value* initializer) {
  nir_variable* var = variable->var;
  const uint32_t id = value_index(b, result);
  const spirv_environment env = b.options.environment;
  // Shared by Output, Private and Function, which accept either a constant, copied into the
  // variable, or a pointer to another variable, recorded as a reference to it.
  const auto function_initializer = [&] {
    if (initializer->value_type == vtn_value_type_constant) {
      copy_constant(b, var, initializer);
    } else if (initializer->value_type == vtn_value_type_pointer) {
      // A pointer qualifies only if it leads to a variable that has a NIR counterpart, since that
      // NIR variable is what gets stored.
      vtn_fail_if(b, !initializer->pointer->var || !initializer->pointer->var->var,
                  "SPIR-V variable initializer %u must be constant or pointer", id);
      var->pointer_initializer = initializer->pointer->var->var;
      var->data.has_initializer = true;
    } else {
      vtn_abort_translation(b, "SPIR-V variable initializer %u must be constant or pointer", id);
    }
  };
  switch (storage_class) {
    case spv_storage_class::UniformConstant:
      vtn_fail_if(b, env != spirv_environment::opengl && env != spirv_environment::opencl,
                  "Only OpenGL and OpenCL support variable initializer for UniformConstant variable %u\n", id);
      vtn_fail_if(b, initializer->value_type != vtn_value_type_constant,
                  "UniformConstant variable %u can only have a constant initializer, but have %u instead", id,
                  value_index(b, initializer));
      copy_constant(b, var, initializer);
      return;
    case spv_storage_class::Output:
    case spv_storage_class::Private:
      vtn_fail_if(b, env == spirv_environment::opencl, "b->options->environment != NIR_SPIRV_OPENCL");
      function_initializer();
      return;
    case spv_storage_class::Function: function_initializer(); return;
    case spv_storage_class::Workgroup:
      vtn_fail_if(b, env != spirv_environment::vulkan,
                  "Only Vulkan supports variable initializer for Workgroup variable %u", id);
      // Shared memory can only be zeroed, so a constant must be OpConstantNull itself.
      vtn_fail_if(b, !initializer->is_null_constant,
                  "Workgroup variable %u can only have OpConstantNull as initializer, but have %u instead", id,
                  value_index(b, initializer));
      // Asks for zeroing through a flag on the whole shader; the copied constant additionally
      // marks this one variable as initialized.
      b.shader->info.zero_initialize_shared_memory = true;
      copy_constant(b, var, initializer);
      return;
    case spv_storage_class::CrossWorkgroup:
      // Both ways out of this case fail: other environments at this check, OpenCL at the abort
      // that follows.
      vtn_fail_if(b, env != spirv_environment::opencl, "b->options->environment == NIR_SPIRV_OPENCL");
      vtn_abort_translation(b, "Initializer for CrossWorkgroup variable %u not yet supported in Vorl.", id);
    default: {
      const char* name = environment_name(b);
      // Exactly one of the three lists is non-empty, as environment_name has already failed for an
      // unknown environment. Under Vulkan the message therefore reads "Private, Output, Workgroup,
      // or Function".
      vtn_abort_translation(b,
                            "In %s, any OpVariable with an Initializer operand must have %s%s%s, or Function as "
                            "its Storage Class operand.  Variable %u has an Initializer but its Storage Class is %s.",
                            name, env == spirv_environment::vulkan ? "Private, Output, Workgroup" : "",
                            env == spirv_environment::opencl ? "CrossWorkgroup, UniformConstant" : "",
                            env == spirv_environment::opengl ? "Private, Output, UniformConstant" : "", id,
                            spirv_name_storage_class(storage_class));
    }
  }
}

// An interface block is made of built-ins, as gl_PerVertex is, or has none: the stages' varyings are matched by
// location, and a plain member among built-ins would be matched as if it were the built-in beside it.
void check_builtin_members(spirv_translation_state& b, const vtn_type* block) {
  // Plain variables and structs without Block are not matched as interface blocks and are left
  // alone.
  if (block->base_type != vtn_base_type_struct || !block->block) return;
  // One flag per member, so a member that is decorated with BuiltIn twice still counts once.
  std::vector<bool> builtin(block->length);
  vtn_walk_decorations(b, &b.values[block->id], [&](int member, const vtn_decoration& d) {
    if (member >= 0 && size_t(member) < builtin.size() && spv_decoration(d.decoration) == spv_decoration::BuiltIn)
      builtin[size_t(member)] = true;
  });
  const auto builtins = std::ranges::count(builtin, true);
  // Either no member or every member may be a built-in. With four members of which three are
  // built-ins the check fails and reports 1 that is not.
  vtn_fail_if(b, builtins != 0 && size_t(builtins) != builtin.size(),
              "Interface block %%%u mixes built-in members with %zu that are not", block->id,
              builtin.size() - size_t(builtins));
}

// Builds the interface side of an input or output variable: early flags, then the block type, then
// the per-member records, and finally the decorations of the type. Each step reads what the
// previous ones left, so the order matters. `var->data.mode` must already be set, because the
// member records copy it.
void create_interface(spirv_translation_state& b, vtn_value* result, vtn_variable* variable) {
  nir_variable* var = variable->var;
  vtn_type* type = variable->type;
  vtn_walk_decorations(b, result, interface_prepass_cb, variable);
  vtn_type* without_array = vtn_type_without_array(type);
  // For an array of structs the early flags may sit on the struct type instead of the variable, so
  // that type is searched too.
  if (type->base_type == vtn_base_type_array && without_array->base_type == vtn_base_type_struct)
    vtn_walk_decorations(b, &b.values[without_array->id], interface_prepass_cb, variable);

  vtn_type* block = type;
  // Arrayed I/O has an outer array dimension, such as one entry per vertex, that is not part of
  // the block. It is peeled off so that an array of three `gl_PerVertex` blocks is handled as the
  // block itself.
  if (nir_is_arrayed_io(var, b.shader->info.stage)) {
    vtn_fail_if(b, type->base_type != vtn_base_type_array, "Per-vertex interface variables must be arrays");
    block = type->array_element;
  }
  const gl_shader_stage stage = b.shader->info.stage;
  // A true array of output blocks gets its interface type from the innermost struct. `block`
  // remains the array, so the test further down fails and no member records are made for such a
  // variable.
  if (variable->mode == vtn_variable_mode_output && block->base_type == vtn_base_type_array &&
      (stage == VORL_SHADER_VERTEX || stage == VORL_SHADER_TESS_EVAL || stage == VORL_SHADER_GEOMETRY)) {
    vtn_type* inner = vtn_type_without_array(block);
    if (inner->base_type == vtn_base_type_struct && inner->block)
      var->interface_type = vtn_type_to_nir_type(b, inner, variable->mode);
  } else if (block->base_type == vtn_base_type_struct && block->block) {
    var->interface_type = vtn_type_to_nir_type(b, block, variable->mode);
  }
  if (block->base_type == vtn_base_type_struct && block->block) {
    // The records follow the member order of the block, so a member number from a decoration
    // indexes this array directly.
    var->members = tree_new_array<nir_variable_data>(var, block->length);
    for (nir_variable_data& member : var->members) {
      member.mode = var->data.mode;
      // Marks the member as having no location yet. BuiltIn and Location replace it, and
      // assign_member_locations looks for it afterwards.
      member.location = -1;
      member.patch = var->data.patch;
    }
  }
  // Needs the member records to exist, as they decide where a decoration lands. The variable's own
  // decorations are walked later, by vtn_variable_create, so they override single-valued settings
  // made here.
  vtn_walk_decorations(b, &b.values[block->id], var_decoration_cb, variable);
  check_builtin_members(b, block);
}

// Gives members without a location the next free one, counting on from the member before. If the
// block starts at slot B and holds a vec4, a mat4 and a float, they get B, B + 1 and B + 5, as a
// mat4 takes four slots. A member with its own location restarts the count from there.
void assign_member_locations(spirv_translation_state& b, vtn_variable* variable) {
  nir_variable* var = variable->var;
  const vtn_type* block = vtn_type_without_array(variable->type);
  if (var->members.empty() || block->base_type != vtn_base_type_struct) return;
  int location = variable->base_location;
  for (size_t i = 0; i < var->members.size(); ++i) {
    if (var->members[i].location == -1) var->members[i].location = location;
    location = var->members[i].location + int(glsl_type_count_location_slots(block->members[i]->type, false, false));
  }
}

// Moves user-defined per-patch varyings out of the range of per-vertex ones, which would otherwise
// claim the same slots. This concerns just the two sides of the tessellation control to evaluation
// interface. Locations must be final, so it runs after assign_member_locations.
void move_patches(spirv_translation_state& b, nir_variable* var) {
  const gl_shader_stage stage = b.shader->info.stage;
  const bool patched = (stage == VORL_SHADER_TESS_CTRL && var->data.mode == nir_var_shader_out) ||
                       (stage == VORL_SHADER_TESS_EVAL && var->data.mode == nir_var_shader_in);
  if (!patched) return;
  // Views a plain variable as a list of one record, so that the loop serves blocks and single
  // variables alike.
  const std::span<nir_variable_data> records = var->members.empty() ? std::span(&var->data, 1) : var->members;
  for (nir_variable_data& data : records) {
    // Nothing may already lie in the patch range; a location there could not be told from one that
    // was moved.
    vtn_fail_if(b, data.location >= VARYING_SLOT_PATCH0, "data[i].location < VARYING_SLOT_PATCH0");
    // A patch variable at VARYING_SLOT_VAR0 + 3 ends up at VARYING_SLOT_PATCH0 + 3. Built-ins such
    // as the tessellation levels lie below VARYING_SLOT_VAR0 and keep their slots, and so does a
    // record whose mode a BuiltIn decoration changed to something other than input or output.
    if (data.patch && (data.mode == nir_var_shader_in || data.mode == nir_var_shader_out) &&
        data.location >= VARYING_SLOT_VAR0)
      data.location += VARYING_SLOT_PATCH0 - VARYING_SLOT_VAR0;
  }
}

}  // namespace

void vtn_set_variable_alignment(spirv_translation_state& b, vtn_variable* variable, uint32_t alignment) {
  // Zero is no usable alignment, so whatever the variable had before stays in force.
  if (alignment == 0) {
    vtn_log_warning(b, "Specified alignment is zero, ignoring");
    return;
  }
  if (!std::has_single_bit(alignment)) {
    // Keeps the lowest set bit, the largest power of two that divides the value: 24 & -24 is 8.
    // Every address aligned to 24 is also aligned to 8, so the weaker promise still holds.
    const uint32_t lowest = alignment & -alignment;
    vtn_log_warning(b, "Alignment of %u specified, which not a power of two, using %u instead", alignment, lowest);
    alignment = lowest;
  }
  variable->var->data.alignment = alignment;
}

// Splits decorations between the translator's variable and the NIR data. A case that returns has
// dealt with the decoration completely; a case that breaks has noted something on the variable and
// still passes the decoration on to `apply`. The callback runs over the decorations of an
// interface's type as well as over those of the variable.
void var_decoration_cb(spirv_translation_state& b, vtn_value* value, int member, const vtn_decoration* d, void* data) {
  auto* variable = static_cast<vtn_variable*>(data);
  switch (D(d->decoration)) {
    // Kept on the translator's variable and copied to the NIR data by vtn_variable_create for the
    // modes that have descriptors. Returning matters: further down, Binding would be reported as
    // misplaced.
    case D::Binding:
      variable->binding = operand(b, d, 0);
      variable->explicit_binding = true;
      return;
    case D::DescriptorSet: variable->descriptor_set = operand(b, d, 0); return;
    case D::InputAttachmentIndex:
      variable->input_attachment_index = operand(b, d, 0);
      // Input attachments can only be read, so the access says so without a NonWritable
      // decoration.
      variable->access |= ACCESS_NON_WRITEABLE;
      return;
    case D::Offset: variable->offset = operand(b, d, 0); break;
    case D::Alignment: vtn_set_variable_alignment(b, variable, operand(b, d, 0)); break;
    case D::AlignmentId:
      // The operand is the id of a constant, not the alignment itself, so it is looked up first.
      vtn_set_variable_alignment(b, variable, uint32_t(vtn_constant_uint(b, operand(b, d, 0))));
      break;
    case D::BuiltIn:
      // Once an invocation can be demoted to a helper, this built-in may change during the shader,
      // so repeated loads must not be merged into one.
      if (spv_builtin(operand(b, d, 0)) == spv_builtin::HelperInvocation &&
          (b.enabled_caps.get(spv_capability::DemoteToHelperInvocation) || b.demote_on_discard))
        variable->access |= ACCESS_VOLATILE;
      break;
    case D::Patch: variable->var->data.patch = true; break;
    // The access bits are gathered here for the pointer, and the break lets `apply` set them in
    // the NIR data too.
    case D::Volatile: variable->access |= ACCESS_VOLATILE; break;
    case D::Coherent: variable->access |= ACCESS_COHERENT; break;
    case D::NonWritable: variable->access |= ACCESS_NON_WRITEABLE; break;
    case D::NonReadable: variable->access |= ACCESS_NON_READABLE; break;
    // Carries nothing that is used here; without this return it would reach the abort for
    // unhandled decorations.
    case D::CounterBuffer: return;
    case D::PayloadNodeNameAMDX:
      vtn_fail_if(b, b.shader->info.stage != VORL_SHADER_COMPUTE,
                  "NodeMaxPayloadsAMDX decoration only allowed in compute shaders");
      variable->var->node_name = tree_strdup(variable->var, vtn_check_string(b, d->operands));
      return;
    // Handled here because the slot depends on the variable's mode, which
    // vtn_apply_variable_decoration does not receive.
    case D::Location: {
      int location;
      if (!rebased_location(b, variable, operand(b, d, 0), &location)) return;
      nir_variable* var = variable->var;
      // A location on a plain variable is its slot, a location on a whole block is the base from
      // which its members are counted, and a location on a member belongs to that member alone. A
      // member location on a variable without member records is dropped.
      if (var->members.empty()) {
        if (member == -1) var->data.location = location;
      } else if (member == -1) {
        variable->base_location = location;
      } else {
        vtn_fail_if(b, size_t(member) >= var->members.size(), "A member decoration names no member of the block");
        var->members[size_t(member)].location = location;
      }
      return;
    }
    default: break;
  }
  apply(b, variable, member, d);
}

// Applies one decoration to one record, either the whole variable or a single block member. The
// three lists are tried first, so their entries never reach the switch, whose default ends the
// translation.
void vtn_apply_variable_decoration(spirv_translation_state& b, nir_variable_data* data, const vtn_decoration* d) {
  const auto decoration = D(d->decoration);
  const gl_shader_stage stage = b.shader->info.stage;
  if (contains(ignored_decorations, decoration)) return;
  if (contains(kernel_decorations, decoration)) {
    if (!vtn_is_kernel(b))
      vtn_log_warning(b, "Decoration only allowed for CL-style kernels: %s", spirv_name_decoration(decoration));
    return;
  }
  if (contains(misplaced_decorations, decoration)) {
    vtn_log_warning(b, "Decoration not allowed for variable or structure member: %s",
                    spirv_name_decoration(decoration));
    return;
  }
  switch (decoration) {
    case D::RelaxedPrecision: data->precision = GLSL_PRECISION_MEDIUM; break;
    case D::BuiltIn: {
      // Location and mode go in with their current values and may come back changed: a built-in
      // can turn an input into a system value, for instance.
      int location = data->location;
      nir_variable_mode mode = data->mode;
      bool compact = false, per_primitive = false;
      vtn_builtin_location_and_mode(b, spv_builtin(operand(b, d, 0)), &location, &mode, &compact, &per_primitive);
      data->location = location;
      data->mode = mode;
      // The flags are only ever raised, so a built-in that needs neither leaves an earlier setting
      // intact.
      if (compact) data->compact = true;
      if (per_primitive) data->per_primitive = true;
      break;
    }
    case D::NoPerspective: data->interpolation = INTERP_MODE_NOPERSPECTIVE; break;
    case D::Flat: data->interpolation = INTERP_MODE_FLAT; break;
    case D::ExplicitInterpAMD: data->interpolation = INTERP_MODE_EXPLICIT; break;
    case D::Patch: data->patch = true; break;
    case D::Centroid: data->centroid = true; break;
    case D::Sample: data->sample = true; break;
    case D::Invariant: data->invariant = true; break;
    case D::Restrict: data->access |= ACCESS_RESTRICT; break;
    // Also takes away the restrict bit that vtn_variable_create sets by default before the
    // variable's decorations are walked.
    case D::Aliased: data->access &= ~ACCESS_RESTRICT; break;
    case D::Volatile: data->access |= ACCESS_VOLATILE; break;
    case D::Coherent: data->access |= ACCESS_COHERENT; break;
    case D::NonReadable: data->access |= ACCESS_NON_READABLE; break;
    case D::Constant: data->read_only = true; break;
    case D::NonWritable:
      data->read_only = true;
      data->access |= ACCESS_NON_WRITEABLE;
      break;
    case D::Stream: data->stream = operand(b, d, 0); break;
    // Here the operand could no longer be rebased to a slot, so a Location that gets this far
    // means that var_decoration_cb was bypassed.
    case D::Location: vtn_abort_translation(b, "Should be handled earlier by var_decoration_cb()");
    // A slot has four components, so two bits are kept.
    case D::Component: data->component = operand(b, d, 0) & 3; break;
    case D::Index: data->index = operand(b, d, 0); break;
    case D::Offset:
      data->explicit_offset = true;
      data->offset = operand(b, d, 0);
      break;
    case D::XfbBuffer:
      data->explicit_xfb_buffer = true;
      data->always_active_io = true;
      data->xfb_buffer = operand(b, d, 0) & 3;
      break;
    case D::XfbStride:
      data->explicit_xfb_stride = true;
      data->xfb_stride = uint16_t(operand(b, d, 0));
      break;
    case D::PerPrimitiveEXT:
      // Tests the record's current mode, so the mode must be set before decorations are applied;
      // for block members create_interface copies it in.
      vtn_fail_if(b,
                  !(stage == VORL_SHADER_MESH && data->mode == nir_var_shader_out) &&
                      !(stage == VORL_SHADER_FRAGMENT && data->mode == nir_var_shader_in),
                  "PerPrimitiveNV decoration only allowed for Mesh shader outputs or Fragment shader inputs");
      data->per_primitive = true;
      break;
    case D::PerViewNV:
      vtn_fail_if(b, stage != VORL_SHADER_MESH, "PerViewNV decoration only allowed in Mesh shaders");
      data->per_view = true;
      break;
    case D::PerTaskNV:
      // Only the placement is checked; nothing is recorded, as the payload mode already says that
      // the data belongs to the task.
      vtn_fail_if(b, (stage != VORL_SHADER_TASK && stage != VORL_SHADER_MESH) || data->mode != nir_var_mem_task_payload,
                  "PerTaskNV decoration only allowed on Task/Mesh payload variables.");
      break;
    case D::PerVertexKHR:
      vtn_fail_if(b, stage != VORL_SHADER_FRAGMENT, "PerVertexKHR decoration only allowed in Fragment shaders");
      data->per_vertex = true;
      break;
    case D::NodeSharesPayloadLimitsWithAMDX:
    case D::NodeMaxPayloadsAMDX:
    case D::TrackFinishWritingAMDX:
      vtn_fail_if(b, stage != VORL_SHADER_COMPUTE, "NodeMaxPayloadsAMDX decoration only allowed in compute shaders");
      break;
    default:
      vtn_abort_translation(b, "%s: %s (%u)\n", "Unhandled decoration", spirv_name_decoration(decoration),
                            uint32_t(decoration));
  }
}

// Creates the translator's variable, the pointer that the SPIR-V result stands for, and the NIR
// variable behind both. Type and mode come first, then the interface or default setup, the
// initializer, the decorations, and last the steps that need all decorations to be known.
void vtn_variable_create(spirv_translation_state& b, vtn_value* result, vtn_type* pointer_type,
                         spv_storage_class storage_class, vtn_value* initializer) {
  vtn_fail_if(b, pointer_type->base_type != vtn_base_type_pointer, "ptr_type->base_type == vtn_base_type_pointer");
  vtn_type* type = pointer_type->pointed;
  vtn_fail_if(b, !type, "A variable of a pointer type that was only forward-declared");
  // The mode is judged on the element type, so an array of uniform blocks is classified as the
  // block is.
  vtn_type* without_array = vtn_type_without_array(type);
  nir_variable_mode nir_mode;
  const vtn_variable_mode mode = vtn_mode_for_storage_class(b, storage_class, without_array, &nir_mode);

  switch (mode) {
    case vtn_variable_mode_ubo: vtn_fail_if(b, !without_array->block, "without_array->block"); break;
    case vtn_variable_mode_ssbo:
      // A BufferBlock in the Uniform class also has the SSBO mode but lacks Block, hence the test
      // of the storage class.
      if (storage_class == spv_storage_class::StorageBuffer && !without_array->block) {
        constexpr const char* message =
            "Variables in the StorageBuffer storage class must have a struct type with the Block decoration";
        // With variable pointers enabled a missing Block is tolerated with a warning; otherwise it
        // ends the translation.
        if (b.enabled_caps.get(spv_capability::VariablePointers) ||
            b.enabled_caps.get(spv_capability::VariablePointersStorageBuffer))
          vtn_log_warning(b, "%s", message);
        else
          vtn_abort_translation(b, "%s", message);
      }
      break;
    case vtn_variable_mode_phys_ssbo:
      vtn_abort_translation(b, "Cannot create a variable with the PhysicalStorageBuffer storage class");
    case vtn_variable_mode_generic: vtn_abort_translation(b, "Cannot create a variable with the Generic storage class");
    case vtn_variable_mode_image:
      // Image mode has two sources: storage images in UniformConstant are real variables, while
      // the Image class is meant for pointers to texels.
      vtn_fail_if(b, storage_class == spv_storage_class::Image,
                  "Cannot create a variable with the Image storage class");
      break;
    default: break;
  }

  vtn_variable* variable = vtn_zalloc<vtn_variable>(b);
  variable->mode = mode;
  variable->type = type;
  // All ones means that there is no input attachment, since 0 is a valid index.
  variable->input_attachment_index = ~0u;
  variable->base_location = -1;

  vtn_pointer* pointer = vtn_zalloc<vtn_pointer>(b);
  pointer->mode = mode;
  pointer->type = pointer_type;
  pointer->var = variable;
  // Starts from the access of the type; the bits from decorations are added once they have been
  // walked.
  pointer->access = type->access;
  result->pointer = pointer;

  nir_variable* var = tree_new<nir_variable>(b.shader);
  variable->var = var;
  var->name = result->name ? tree_strdup(var, result->name) : nullptr;
  vtn_fail_if(b, !type->type, "A variable must point to a type that values can have");
  var->type = vtn_type_to_nir_type(b, type, mode);
  var->data.mode = nir_mode;

  switch (mode) {
    case vtn_variable_mode_workgroup:
    case vtn_variable_mode_cross_workgroup:
    case vtn_variable_mode_task_payload: break;
    case vtn_variable_mode_ubo:
    case vtn_variable_mode_ssbo:
    case vtn_variable_mode_push_constant:
    case vtn_variable_mode_accel_struct:
    case vtn_variable_mode_shader_record:
      // No location assigned yet. Buffer-like variables also record their whole type, arrays
      // included, as the interface type.
      var->data.location = -1;
      var->interface_type = var->type;
      var->data.access = type->access;
      break;
    case vtn_variable_mode_input:
    case vtn_variable_mode_output: create_interface(b, result, variable); break;
    default:
      var->data.location = -1;
      if (without_array->base_type == vtn_base_type_ray_query) var->data.ray_query = true;
      break;
  }

  // An undefined initializer is the same as none. Ignored workgroup initializers are skipped
  // before set_initializer, so its environment checks do not apply to them either.
  if (initializer && initializer->value_type != vtn_value_type_undef &&
      !(storage_class == spv_storage_class::Workgroup && b.ignore_workgroup_initializers))
    set_initializer(b, result, variable, storage_class, initializer);

  // Outside the OpenCL memory model, SPIR-V variables are assumed not to alias unless decorated
  // so. The bit has to be set before the walk below, or an Aliased decoration could not clear it.
  if ((mode == vtn_variable_mode_uniform || mode == vtn_variable_mode_ssbo || mode == vtn_variable_mode_image) &&
      b.memory_model != spv_memory_model::OpenCL)
    var->data.access |= ACCESS_RESTRICT;

  vtn_walk_decorations(b, result, var_decoration_cb, variable);
  gl_access_qualifier nonuniform = ACCESS_NONE;
  vtn_walk_decorations(b, result, nonuniform_pointer_cb, &nonuniform);
  pointer->access |= nonuniform | variable->access;

  // Both steps wait for the walk above, which may have supplied the block's base location, and the
  // patch move needs the locations that the first step fills in.
  if (mode == vtn_variable_mode_input || mode == vtn_variable_mode_output) {
    assign_member_locations(b, variable);
    move_patches(b, var);
  }

  // Copies the descriptor fields gathered by var_decoration_cb, after the last decoration is in.
  // For these modes `index` holds the input attachment index.
  if (mode == vtn_variable_mode_uniform || mode == vtn_variable_mode_atomic_counter || mode == vtn_variable_mode_ubo ||
      mode == vtn_variable_mode_ssbo || mode == vtn_variable_mode_image) {
    var->data.descriptor_set = variable->descriptor_set;
    var->data.binding = variable->binding;
    var->data.explicit_binding = variable->explicit_binding;
    var->data.offset = variable->offset;
    var->data.index = variable->input_attachment_index;
    const glsl_type* bare = glsl_type_strip_arrays(var->type);
    // The format comes from the SPIR-V type with arrays removed, so an array of images gets the
    // format of its element.
    if (bare->is_image()) var->data.image_format = without_array->image_format;
  }

  // Function variables belong to the function being built and go on its list of locals; the others
  // are global to the shader. Without a current function there is no list to own the variable, so
  // that fails.
  if (mode == vtn_variable_mode_function) {
    vtn_fail_if(b, !var->members.empty(), "var->var != NULL && var->var->members == NULL");
    vtn_fail_if(b, !b.nb.impl, "A function variable outside a function");
    b.nb.impl->locals.push_back(*var);
  } else {
    b.shader->variables.push_back(*var);
  }
}

}  // namespace brelind
