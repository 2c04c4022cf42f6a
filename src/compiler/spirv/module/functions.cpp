// The function section's scan, which makes the function and block records and the NIR functions with their
// parameters, and the emission loop that translates every function that the entry point reaches.
#include "compiler/spirv/module/functions.h"

#include <cinttypes>
#include <vector>

#include "compiler/nir/core/shader.h"
#include "compiler/spirv/control_flow/structured_cfg.h"
#include "compiler/spirv/instructions/cooperative_matrices.h"
#include "compiler/spirv/module/decorations.h"
#include "compiler/spirv/module/execution_modes.h"
#include "compiler/spirv/module/preamble.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"
#include "compiler/types/glsl_type_layout.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

constexpr uint32_t bit(auto flag) { return uint32_t(flag); }

// The prepass closes the open block at these opcodes. A terminator missing from the list would
// leave its block open, and the next OpLabel or OpFunctionEnd would fail.
bool is_terminator(spv_op opcode) {
  switch (opcode) {
    case spv_op::OpBranch:
    case spv_op::OpBranchConditional:
    case spv_op::OpSwitch:
    case spv_op::OpKill:
    case spv_op::OpReturn:
    case spv_op::OpReturnValue:
    case spv_op::OpUnreachable:
    case spv_op::OpTerminateInvocation:
    case spv_op::OpIgnoreIntersectionKHR:
    case spv_op::OpTerminateRayKHR:
    case spv_op::OpEmitMeshTasksEXT: return true;
    default: return false;
  }
}

// The bit size that a NIR parameter of the leaf type has.
unsigned parameter_bit_size(const glsl_type* type) {
  // handle_function sizes the NIR parameters with this and load_parameter_value checks the loaded
  // values against it, so both sides keep one rule for handles and matrices.
  switch (type->base_type) {
    case GLSL_TYPE_SAMPLER:
    case GLSL_TYPE_TEXTURE:
    case GLSL_TYPE_IMAGE: return 64;
    case GLSL_TYPE_COOPERATIVE_MATRIX: return 32;  // the deref of the variable that holds it
    default: return vtn_glsl_bit_size(type);
  }
}

// Calls `leaf` for each NIR parameter of the type, depth first. The depth of types is bounded when they are made.
template <typename Leaf>
void for_each_leaf(const vtn_type* type, Leaf&& leaf) {
  // A struct { float a; vec4 b[2]; } gives three leaves: a, b[0], b[1]. The parameters, their
  // loads in the callee and the arguments of a call follow this same order, since position is what
  // ties them together.
  switch (type->base_type) {
    case vtn_base_type_matrix:
    case vtn_base_type_array:
      for (uint32_t i = 0; i < type->length; ++i) for_each_leaf(type->array_element, leaf);
      break;
    case vtn_base_type_struct:
      for (const vtn_type* member : type->members) for_each_leaf(member, leaf);
      break;
    default: leaf(type);
  }
}

// Reads an argument into the call's sources, a load for each leaf in the order of the callee's parameters.
void load_param(nir_builder& nb, nir_deref_instr* deref, std::vector<nir_def*>& sources) {
  const glsl_type* type = deref->type;
  if (glsl_type_is_vector_or_scalar(type)) {
    sources.push_back(nb.load(deref));
  } else if (type->is_struct()) {
    for (unsigned i = 0; i < type->length; ++i) load_param(nb, nb.deref_struct(deref, i), sources);
  } else {
    // The index constant takes the width of the deref, because NIR wants an array index as wide as
    // the address it extends.
    for (unsigned i = 0; i < glsl_type_length_of(type); ++i)
      load_param(nb, nb.deref_array(deref, nb.imm_int(i, deref->def.bit_size)), sources);
  }
}

gl_access_qualifier image_access(spirv_translation_state& b, spv_access_qualifier qualifier) {
  switch (qualifier) {
    case spv_access_qualifier::ReadOnly: return ACCESS_NON_WRITEABLE;
    case spv_access_qualifier::WriteOnly: return ACCESS_NON_READABLE;
    case spv_access_qualifier::ReadWrite: return ACCESS_NONE;
    default: vtn_abort_translation(b, "Invalid image access qualifier");
  }
}

// A kernel takes its arguments as parameters, which an entry point cannot have: a function without any reads each
// argument from a read-only variable at the argument's index, which drivers bind, and calls the kernel.
nir_function* wrap_kernel(spirv_translation_state& b, nir_function* kernel) {
  vtn_fail_if(b, !b.entry_point_name || !*b.entry_point_name, "entry points are required to have a name");
  nir_function* wrapper = nir_function_create(b.shader, tree_asprintf(b.shader, "__wrapped_%s", b.entry_point_name));
  nir_function_impl* impl = nir_function_impl_create(wrapper);
  nir_builder& nb = b.nb = nir_builder(impl);
  nb.cursor = nir_after_impl(impl);
  b.func_param_idx = 0;

  // Holds one source per leaf of the arguments and none for a returned value. A kernel that
  // returns something has one parameter more, for the pointer to its result, and so fails the
  // count check below.
  std::vector<nir_def*> sources;
  const std::span<vtn_type*> arguments = b.entry_point->func->type->params;
  for (unsigned i = 0; i < arguments.size(); ++i) {
    const vtn_type* argument = arguments[i];
    // The location is the index of the argument, not of the NIR parameter: a struct of three
    // floats as argument 1 is one variable at location 1 that yields three sources.
    const auto read_only = [&](nir_variable_mode mode, const glsl_type* type) {
      nir_variable* var = nir_variable_create(b.shader, mode, type, nullptr);
      var->data.location = int32_t(i);
      var->data.read_only = true;
      return var;
    };
    if (argument->base_type == vtn_base_type_pointer && argument->storage_class == spv_storage_class::Workgroup)
      b.shader->info.cs.uses_workgroup_pointer_params = true;
    if (argument->base_type == vtn_base_type_pointer && argument->storage_class == spv_storage_class::Function) {
      // An aggregate passed by value: the callee gets a copy of its own.
      const glsl_type* type = argument->pointed->type;
      nir_variable* var = read_only(nir_var_uniform, type);
      nir_deref_instr* copy = nb.deref_var(nir_local_variable_create(impl, type, "copy_in"));
      nb.copy_deref(copy, nb.deref_var(var));
      sources.push_back(&copy->def);
    } else if (argument->base_type == vtn_base_type_image) {
      nir_variable* var = read_only(nir_var_image, argument->glsl_image);
      var->data.access = image_access(b, argument->access_qualifier);
      sources.push_back(&nb.deref_var(var)->def);
    } else if (argument->base_type == vtn_base_type_sampler) {
      sources.push_back(&nb.deref_var(read_only(nir_var_uniform, glsl_bare_sampler_type()))->def);
    } else if (argument->base_type == vtn_base_type_struct || argument->base_type == vtn_base_type_array ||
               argument->base_type == vtn_base_type_matrix) {
      load_param(nb, nb.deref_var(read_only(nir_var_uniform, argument->type)), sources);
    } else {
      sources.push_back(nb.load(read_only(nir_var_uniform, argument->type)));
    }
  }
  // The kernel reads image and sampler parameters as values of its handle type, which may be narrower than a deref.
  vtn_fail_if(b, sources.size() != kernel->params.size(), "The kernel's parameters do not match its arguments");
  // u2u works both ways: a 32-bit deref is zero-extended for a 64-bit image parameter, and a wider
  // source is cut to the parameter's size.
  for (size_t i = 0; i < sources.size(); ++i)
    if (sources[i]->bit_size != kernel->params[i].bit_size) sources[i] = nb.u2u(sources[i], kernel->params[i].bit_size);
  nb.call(kernel, sources);
  return wrapper;
}

void function_linkage_cb(spirv_translation_state& b, vtn_value*, int, const vtn_decoration* decoration, void* data) {
  if (spv_decoration(decoration->decoration) != spv_decoration::LinkageAttributes) return;
  uint32_t name_words = 0;
  // The operands are a name, padded to whole words, and then the linkage type. A name of five
  // letters takes 6 bytes with its terminator, so two words, and the linkage type is operand 2.
  vtn_check_string(b, decoration->operands, &name_words);
  vtn_fail_if(b, name_words >= decoration->operands.size(), "Malformed LinkageAttributes decoration");
  static_cast<vtn_function*>(data)->linkage = decoration->operands[name_words];
}

// Opens a function: makes its record and lays out the NIR parameters from the function type alone,
// before an OpFunctionParameter is seen. Those instructions then read the slots in order through
// b.func_param_idx.
void handle_function(spirv_translation_state& b, vtn_words w) {
  vtn_fail_if(b, b.func != nullptr, "b->func == NULL");
  vtn_function* func = vtn_zalloc<vtn_function>(b);
  // Zero means Export in SPIR-V, so a zeroed record would make an undecorated function look
  // exported.
  func->linkage = vtn_no_linkage;
  func->control = w[3];
  b.func = func;

  const glsl_type* result_type = vtn_expect_type(b, w[1])->type;
  vtn_value* value = vtn_value_claim(b, w[2], vtn_value_type_function);
  value->func = func;
  vtn_walk_decorations(b, value, function_linkage_cb, func);

  func->type = vtn_expect_type(b, w[4]);
  vtn_fail_if(b, func->type->base_type != vtn_base_type_function || !func->type->return_type,
              "The type of a function must be a function type");
  const vtn_type* return_type = func->type->return_type;
  vtn_fail_if(b, return_type->type != result_type, "func_type->return_type->type == result_type");

  nir_function* nir_func = nir_function_create(b.shader, value->name ? tree_strdup(b.shader, value->name) : nullptr);
  // A library can hold several kernels, so LocalSize is kept with the function it decorates.
  if (b.options.create_library)
    vtn_for_each_execution_mode(value, [&](const vtn_decoration& mode) {
      if (spv_execution_mode(mode.decoration) != spv_execution_mode::LocalSize) return;
      vtn_fail_if(b, b.shader->info.stage != VORL_SHADER_KERNEL, "b->shader->info.stage == VORL_SHADER_KERNEL");
      vtn_fail_if(b, mode.operands.size() < 3, "LocalSize needs three sizes");
      for (unsigned i = 0; i < 3; ++i) nir_func->workgroup_size[i] = mode.operands[i];
    });

  const bool returns_value = return_type->base_type != vtn_base_type_void;
  // Each leaf of a parameter is a NIR parameter of its own, so the leaves are bounded before they are counted out.
  uint64_t leaves = 0;
  // The count runs in 64 bits: an array of 65536 arrays of 65536 floats has 2^32 leaves, which
  // would wrap to 0 in 32 bits and pass the limit, and the leaf walks below would then visit them
  // one by one.
  for (const vtn_type* param : func->type->params) leaves += param->type ? glsl_type_leaf_count_64(param->type) : 1;
  vtn_fail_if(b, leaves > vtn_max_value_leaves,
              "The parameters of function %u would have %" PRIu64 " leaves, more than %" PRIu64, w[2], leaves,
              vtn_max_value_leaves);
  // The result takes a slot of its own, at index 0. For a function that returns a vec4 and takes a
  // struct of two floats and an int, count is 1 + 2 + 1 = 4. The loop that fills the slots must
  // visit exactly as many.
  size_t count = returns_value;
  for (const vtn_type* param : func->type->params) for_each_leaf(param, [&](const vtn_type*) { ++count; });

  nir_func->should_inline = func->control & bit(spv_function_control::Inline);
  nir_func->dont_inline = func->control & bit(spv_function_control::DontInline);
  nir_func->is_exported = func->linkage == bit(spv_linkage_type::Export);
  if (b.options.create_library) nir_func->is_entrypoint = value->is_entry_point;

  nir_func->params = tree_new_array<nir_parameter>(nir_func, count);
  auto slot = nir_func->params.begin();
  if (returns_value) {
    // The slot describes a pointer into the caller's local memory, so its shape comes from the
    // address format and not from the return type, which is recorded in type.
    const nir_address_format format = vtn_address_format_for_mode(b, vtn_variable_mode_function);
    slot->num_components = uint8_t(nir_address_format_num_components(format));
    slot->bit_size = uint8_t(nir_address_format_bit_size(format));
    slot->is_return = true;
    slot->type = return_type->type;
    ++slot;
  }
  for (const vtn_type* param : func->type->params)
    for_each_leaf(param, [&](const vtn_type* leaf) {
      // A matrix is passed as the deref of its variable.
      slot->num_components = uint8_t(leaf->type && !leaf->type->is_cmat() ? leaf->type->components() : 1);
      slot->bit_size = uint8_t(leaf->type ? parameter_bit_size(leaf->type) : 32);
      slot->type = leaf->type;
      ++slot;
    });

  func->nir_func = nir_func;
  // It is not yet known whether a body follows, so an impl is made in either case and
  // handle_function_end drops it for a declaration.
  nir_function_impl* impl = nir_function_impl_create(nir_func);
  b.nb = nir_builder(impl);
  b.nb.cursor = nir_before_impl(impl);
  b.nb.exact = b.exact;
  b.func_param_idx = returns_value ? 1 : 0;
}

struct parameter_flags {
  bool by_value = false;
};

void parameter_decoration_cb(spirv_translation_state& b, vtn_value*, int, const vtn_decoration* decoration,
                             void* data) {
  switch (spv_decoration(decoration->decoration)) {
    case spv_decoration::FuncParamAttr:
      for (uint32_t attribute : decoration->operands) switch (spv_function_parameter_attribute(attribute)) {
          case spv_function_parameter_attribute::ByVal: static_cast<parameter_flags*>(data)->by_value = true; break;
          case spv_function_parameter_attribute::Zext:
          case spv_function_parameter_attribute::Sext:
          case spv_function_parameter_attribute::Sret:
          case spv_function_parameter_attribute::NoAlias:
          case spv_function_parameter_attribute::NoCapture:
          case spv_function_parameter_attribute::NoWrite: break;
          default:
            vtn_log_warning(b, "Function parameter Decoration not handled: %s",
                            spirv_name_function_parameter_attribute(spv_function_parameter_attribute(attribute)));
        }
      break;
    case spv_decoration::RelaxedPrecision:
    case spv_decoration::Restrict:
    case spv_decoration::Aliased:
    case spv_decoration::Volatile:
    case spv_decoration::Alignment:
    case spv_decoration::RestrictPointer:
    case spv_decoration::AliasedPointer: break;
    default:
      vtn_log_warning(b, "Function parameter Decoration not handled: %s",
                      spirv_name_decoration(spv_decoration(decoration->decoration)));
  }
}

// Each call uses up one slot, so callers must ask in the order in which handle_function laid the
// slots out. The bound catches parameter instructions that need more slots than the function type
// gave.
nir_def* load_next_parameter(spirv_translation_state& b) {
  nir_function* func = b.func->nir_func;
  vtn_fail_if(b, b.func_param_idx >= func->params.size(), "b->func_param_idx < b->func->nir_func->num_params");
  const nir_parameter& param = func->params[b.func_param_idx];
  return b.nb.load_param(
      {.components = param.num_components, .bit_size = param.bit_size, .param_idx = b.func_param_idx++});
}

// Fills the tree with parameter loads, one per leaf; the recursion follows the value's type, whose depth is bounded.
void load_parameter_value(spirv_translation_state& b, vtn_ssa_value* value, const vtn_type* type) {
  if (value->type->is_cmat()) {
    // The caller passes its matrix by deref; the callee works on a copy of its own.
    nir_deref_instr* copy = vtn_cmat_temp_deref(b, value->type, "cmat_param_by_value");
    b.nb.cmat_copy(&copy->def, load_next_parameter(b));
    vtn_ssa_set_variable(b, value, copy->var);
    return;
  }
  if (!glsl_type_is_vector_or_scalar(value->type)) {
    for (vtn_ssa_value* child : value->elems) load_parameter_value(b, child, nullptr);
    return;
  }
  value->def = load_next_parameter(b);
  // The load has the shape that the function type gave the slot, and the tree has the shape of the
  // type that OpFunctionParameter names. If one says vec4 and the other vec3, the sizes differ and
  // the module is refused.
  vtn_fail_if(b,
              value->def->num_components != value->type->components() ||
                  value->def->bit_size != parameter_bit_size(value->type),
              "The parameter's type is not the one that the function type gives it");
}

void handle_function_parameter(spirv_translation_state& b, vtn_words w) {
  vtn_function* func = b.func;
  vtn_fail_if(b, !func || b.func_param_idx >= func->nir_func->params.size(),
              "b->func_param_idx < b->func->nir_func->num_params");
  vtn_type* type = vtn_expect_type(b, w[1]);
  vtn_fail_if(b, !type->type || type->base_type == vtn_base_type_void, "A function parameter must have a data type");
  vtn_value* value = vtn_value_lookup(b, w[2]);
  // A parameter of several leaves gives its name to the first of its slots alone.
  func->nir_func->params[b.func_param_idx].name = value->name ? tree_strdup(b.shader, value->name) : nullptr;
  parameter_flags flags;
  vtn_walk_decorations(b, value, parameter_decoration_cb, &flags);
  if (type->base_type == vtn_base_type_pointer) {
    vtn_fail_if(b, flags.by_value, "Pointer parameters passed by value are not supported");
    vtn_result_pointer(b, w[2], vtn_pointer_from_def(b, load_next_parameter(b), type));
    return;
  }
  vtn_ssa_value* tree = vtn_ssa_value_create(b, type->type);
  load_parameter_value(b, tree, type);
  vtn_push_ssa_value(b, w[2], tree);
}

void handle_function_end(spirv_translation_state& b, vtn_words w) {
  vtn_function* func = b.func;
  vtn_fail_if(b, !func, "OpFunctionEnd outside a function");
  vtn_fail_if(b, b.block != nullptr, "A block of the function has no terminator");
  func->end = w.data();
  // Without a label the function is a declaration. It keeps its NIR parameters so that calls can
  // be built, but a null impl marks it as having no body.
  if (!func->start_block) {
    vtn_fail_if(b, func->linkage != bit(spv_linkage_type::Import),
                "A function declaration (an OpFunction with no basic blocks), must have a Linkage Attributes "
                "Decoration with the Import Linkage Type.");
    func->nir_func->impl = nullptr;
  } else {
    vtn_fail_if(b, func->linkage == bit(spv_linkage_type::Import),
                "A function definition (an OpFunction with basic blocks) cannot be decorated with the Import "
                "Linkage Type.");
  }
  b.func = nullptr;
}

// Fails for an instruction of a function that lies outside its blocks, where no pass would see it: only the
// parameters, which have their own handler, and line and extended instructions, which a non-semantic set may place
// there, may.
void check_outside_blocks(spirv_translation_state& b, spv_op opcode) {
  const bool allowed = opcode == spv_op::OpLine || opcode == spv_op::OpNoLine || opcode == spv_op::OpExtInst ||
                       opcode == spv_op::OpExtInstWithForwardRefsKHR;
  vtn_fail_if(b, !allowed, "%s (opcode %u) outside a block of a function", spirv_name_op(opcode), unsigned(opcode));
}

void handle_label(spirv_translation_state& b, vtn_words w) {
  vtn_fail_if(b, b.block != nullptr, "b->block == NULL");
  vtn_fail_if(b, !b.func, "OpLabel outside a function");
  vtn_block* block = vtn_zalloc<vtn_block>(b);
  block->label = w.data();
  block->function = b.func;
  b.block = block;
  vtn_value_claim(b, w[1], vtn_value_type_block)->block = block;
  ++b.func->block_count;
  // The first label turns a declaration into a definition. The function is listed for emission at
  // this point, so a declaration does not reach vtn_emit_function_body even if a call marks it
  // referenced.
  if (!b.func->start_block) {
    b.func->start_block = block;
    b.functions.push_back(b.func);
  }
}

}  // namespace

// Ids are global to the module, so a branch could name a block of another function. b.func must be
// the function being worked on when this is called.
vtn_block* vtn_block_of_id(spirv_translation_state& b, uint32_t id) {
  vtn_block* block = vtn_value_expect(b, id, vtn_value_type_block)->block;
  vtn_fail_if(b, block->function != b.func, "Block %u belongs to another function", id);
  return block;
}

// The high half of the first word is the length in words. OpBranch is 0x000200F9: length 2, opcode
// 249.
vtn_words vtn_instruction_at(spirv_translation_state& b, const uint32_t* words) {
  return vtn_words(b, {words, words[0] >> 16});
}

// Walks the function section once with b.func and b.block as its state: the open function and the
// open block. Ordinary instructions are checked for their place and left for emission, by which
// time the blocks and functions are recorded and forward branches and calls can be resolved.
bool vtn_cfg_prepass_handler(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  switch (opcode) {
    case spv_op::OpFunction: handle_function(b, w); break;
    case spv_op::OpFunctionParameter: handle_function_parameter(b, w); break;
    case spv_op::OpFunctionEnd: handle_function_end(b, w); break;
    case spv_op::OpLabel: handle_label(b, w); break;
    case spv_op::OpSelectionMerge:
    case spv_op::OpLoopMerge:
      vtn_fail_if(b, !b.block || b.block->merge, "b->block && b->block->merge == NULL");
      b.block->merge = w.data();
      break;
    default:
      // OpEmitMeshTasksEXT is itself a terminator and has closed the block by the time an OpReturn
      // after it arrives. With the option set, that stray return is skipped instead of failing.
      if (opcode == spv_op::OpReturn && !b.block && b.ignore_return_after_mesh_tasks) break;
      if (!b.func)
        vtn_check_outside_functions(b, opcode);
      else if (!b.block)
        check_outside_blocks(b, opcode);
      if (!is_terminator(opcode)) break;
      vtn_fail_if(b, !b.block || b.block->branch, "b->block && b->block->branch == NULL");
      b.block->branch = w.data();
      b.block = nullptr;
  }
  return true;
}

// Groups the literals by target, the default's target first. With default D and the pairs 1 to A,
// 2 to A and 3 to D, the result is D with {3} and is_default set, then A with {1, 2}.
std::span<vtn_switch_case*> vtn_collect_switch_cases(spirv_translation_state& b, vtn_words branch) {
  const vtn_type* selector = vtn_value_type_of(b, branch[1]);
  const bool integer = selector->base_type == vtn_base_type_scalar && selector->type &&
                       (selector->type->is_signed_integer() || selector->type->is_unsigned_integer());
  vtn_fail_if(b, !integer, "Selector of OpSwitch must have a type of OpTypeInt");
  const unsigned literal_words = glsl_base_type_bit_size(selector->type->base_type) == 64 ? 2 : 1;

  std::vector<vtn_switch_case*> cases;
  std::vector<std::vector<uint64_t>> values;
  auto case_of = [&](uint32_t label) -> size_t {
    vtn_block* block = vtn_block_of_id(b, label);
    for (size_t i = 0; i < cases.size(); ++i)
      if (cases[i]->block == block) return i;
    vtn_switch_case* cse = vtn_zalloc<vtn_switch_case>(b);
    cse->block = block;
    block->switch_case = cse;
    cases.push_back(cse);
    values.emplace_back();
    return cases.size() - 1;
  };
  cases[case_of(branch[2])]->is_default = true;
  const uint32_t pair_words = literal_words + 1;
  // A 32-bit selector has pairs of 2 words, a 64-bit one of 3. A 32-bit switch of 7 words has (7 -
  // 3) / 2 = 2 pairs.
  vtn_fail_if(b, (branch.size() - 3) % pair_words != 0, "OpSwitch ends inside a (literal, label) pair");
  for (uint32_t i = 3; i < branch.size(); i += pair_words) {
    uint64_t literal = branch[i];
    // The low word comes first: the words 2 and 1 make 2 + 2^32 = 4294967298.
    if (literal_words == 2) literal |= uint64_t(branch[i + 1]) << 32;
    values[case_of(branch[i + literal_words])].push_back(literal);
  }

  std::span<vtn_switch_case*> list = vtn_zalloc_array<vtn_switch_case*>(b, cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    list[i] = cases[i];
    cases[i]->values = vtn_zalloc_array<uint64_t>(b, values[i].size());
    std::copy(values[i].begin(), values[i].end(), cases[i]->values.begin());
  }
  return list;
}

// Does nothing for a terminator other than OpReturnValue, so emitters can call it for a plain
// return too.
void vtn_store_return_value(spirv_translation_state& b, vtn_block* block) {
  const vtn_words branch = vtn_instruction_at(b, block->branch);
  if (branch.opcode() != spv_op::OpReturnValue) return;
  const vtn_type* return_type = b.func->type->return_type;
  vtn_fail_if(b, return_type->base_type == vtn_base_type_void, "Return with a value from a function returning void");
  const nir_parameter& param = b.func->nir_func->params[0];
  // Parameter 0 is the pointer that the caller passes for the result. It arrives as a bare
  // address, and the cast gives it the type and mode that a store needs.
  nir_def* pointer = b.nb.load_param({.components = param.num_components, .bit_size = param.bit_size, .param_idx = 0});
  nir_deref_instr* deref = b.nb.deref_cast(pointer, nir_var_function_temp, glsl_get_bare_type(return_type->type));
  vtn_deref_store(b, vtn_ssa_value_of(b, branch[1]), deref, ACCESS_NONE);
}

void vtn_emit_function_call(spirv_translation_state& b, spv_op, vtn_words w) {
  vtn_function* callee = vtn_value_expect(b, w[3], vtn_value_type_function)->func;
  // This mark makes the loop in vtn_translate_functions emit the callee, in this scan or a later
  // one.
  callee->referenced = true;
  const vtn_type* return_type = callee->type->return_type;
  std::vector<nir_def*> params;
  nir_variable* return_tmp = nullptr;
  if (return_type->base_type != vtn_base_type_void) {
    return_tmp = nir_local_variable_create(b.nb.impl, glsl_get_bare_type(return_type->type), "return_tmp");
    params.push_back(&b.nb.deref_var(return_tmp)->def);
  }
  vtn_fail_if(b, w.size() - 4 != callee->type->params.size(), "OpFunctionCall has %u arguments for %zu parameters",
              w.size() - 4, callee->type->params.size());
  std::vector<vtn_ssa_value*> pending;
  for (uint32_t i = 4; i < w.size(); ++i) {
    vtn_value* argument = vtn_value_lookup(b, w[i]);
    if (argument->value_type == vtn_value_type_pointer) {
      params.push_back(vtn_pointer_as_def(b, argument->pointer));
      continue;
    }
    pending.assign(1, vtn_ssa_value_of(b, w[i]));
    // Depth first, in order, without recursion: children are pushed last to first.
    while (!pending.empty()) {
      vtn_ssa_value* value = pending.back();
      pending.pop_back();
      // A value that lives in a variable, as a cooperative matrix does, is passed by deref;
      // load_parameter_value copies it in the callee, so the caller's matrix stays as it was.
      if (value->is_variable) {
        params.push_back(&vtn_ssa_variable_deref(b, value)->def);
        continue;
      }
      if (glsl_type_is_vector_or_scalar(value->type)) {
        params.push_back(value->def);
        continue;
      }
      // For { a, { b0, b1 } } the stack holds the inner struct below a. a is popped first, then
      // the struct, which pushes b1 and b0, so the sources come out as a, b0, b1.
      for (size_t j = value->elems.size(); j-- > 0;) pending.push_back(value->elems[j]);
    }
  }
  vtn_fail_if(b, params.size() != callee->nir_func->params.size(), "The call's arguments do not fit the function");
  // Index 0 is skipped when it is the result pointer, which is built here and not given by the
  // module. The other arguments come from the module's ids, and so far just their number has been
  // compared with the function.
  for (size_t i = return_tmp ? 1 : 0; i < params.size(); ++i) {
    const nir_parameter& param = callee->nir_func->params[i];
    vtn_fail_if(b, params[i]->num_components != param.num_components || params[i]->bit_size != param.bit_size,
                "Argument %zu of the call does not fit its parameter", i);
  }
  b.nb.call(callee->nir_func, params);
  if (return_tmp)
    vtn_push_ssa_value(b, w[2], vtn_deref_load(b, b.nb.deref_var(return_tmp), ACCESS_NONE));
  else
    vtn_value_claim(b, w[2], vtn_value_type_undef);
}

// The prepass must finish for the whole module before emission starts, since calls and branches
// may name functions and blocks that come later.
void vtn_translate_functions(spirv_translation_state& b, const uint32_t* start) {
  const uint32_t* const end = b.words.data() + b.words.size();
  vtn_walk_instructions(b, start, end, vtn_cfg_prepass_handler);
  vtn_fail_if(b, b.func != nullptr, "The module ends inside a function");
  if (b.shader->info.stage != VORL_SHADER_KERNEL) vtn_analyse_structured_cfg(b);

  if (!b.options.create_library) {
    vtn_fail_if(b, b.entry_point->value_type != vtn_value_type_function,
                "b->entry_point->value_type == vtn_value_type_function");
    b.entry_point->func->referenced = true;
  }
  // Repeats until a scan emits nothing. If the list is g, f, main, and main calls f and f calls g,
  // the first scan emits main, the second f, the third g, and the fourth ends the loop.
  for (bool progress = true; progress;) {
    progress = false;
    // Emission may mark more functions referenced, and scanning again emits those.
    for (vtn_function* func : b.functions)
      if ((func->referenced || b.options.create_library) && !func->emitted) {
        b.strings.clear();
        vtn_emit_function_body(b, func, vtn_dispatch_body_op);
        progress = true;
      }
  }

  // A library has no single entry point: its functions with bodies were emitted above, and
  // handle_function has set is_entrypoint where it applies.
  if (b.options.create_library) return;
  vtn_fail_if(b, b.entry_point->value_type != vtn_value_type_function,
              "b->entry_point->value_type == vtn_value_type_function");
  nir_function* entry = b.entry_point->func->nir_func;
  vtn_fail_if(b, !entry, "entry_point");
  vtn_fail_if(b, !entry->impl, "The entry point has no body");
  // When the kernel gets a wrapper it becomes a callee, and a DontInline from the module would
  // keep it from being folded in.
  entry->dont_inline = false;
  // With parameters, the flag below goes to the wrapper and the kernel becomes an ordinary
  // function; without them the kernel is the entry point itself.
  if (vtn_is_kernel(b) && !entry->params.empty()) entry = wrap_kernel(b, entry);
  entry->is_entrypoint = true;
}

}  // namespace brelind
