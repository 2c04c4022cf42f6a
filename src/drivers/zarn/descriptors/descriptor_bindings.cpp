// The descriptor set and binding of every resource variable of a shader, and the shader's binding tables. The
// numbers follow one formula of the stage and the GL index, so the stages of a program share one set per
// descriptor class without collisions; the program's layouts are built from the tables.
#include <algorithm>
#include <optional>

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/opcodes.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/texture.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/shader/shader.h"

namespace brelind {
namespace {

// Sampler views and images of one stage take a range of this many bindings.
constexpr unsigned bindings_per_stage = 32;
// Kernels give sampled images the bindings after their bare samplers.
constexpr unsigned kernel_sampled_image_base = 32;
// With compact descriptors storage buffers share the uniform buffers' set and images the sampler views', so their
// bindings move past the other class's.
constexpr unsigned compact_ssbo_shift = 10;
constexpr unsigned compact_image_shift = zarn_max_bindings_per_class;
constexpr unsigned bindless_array_length = zarn_bindless_handles;

enum bindless_slot : unsigned {
  BINDLESS_TEXTURES,
  BINDLESS_TEXEL_BUFFERS,
  BINDLESS_IMAGES,
  BINDLESS_STORAGE_TEXEL_BUFFERS,
  BINDLESS_SLOTS,
};

struct binding_pass {
  zarn_shader& zs;
  nir_shader& nir;
  const zarn_screen& screen;
  std::array<nir_variable*, BINDLESS_SLOTS> bindless{};
  bool kernel = nir.info.stage == VORL_SHADER_KERNEL;
  bool compute = nir.info.stage == VORL_SHADER_COMPUTE || kernel;
  unsigned stage = unsigned(nir.info.stage);
  unsigned base = compute ? 0 : stage;
  unsigned compact = screen.compact_descriptors ? 1 : 0;

  void add(zarn_descriptor_class kind, int32_t index, int32_t binding, VkDescriptorType type, unsigned size) {
    size_t& count = zs.num_bindings[kind];
    if (count >= zarn_max_bindings_per_class) return;
    zs.bindings[kind][count++] = {index, binding, int32_t(type), uint8_t(size)};
  }

  bool has_binding(zarn_descriptor_class kind, int32_t binding) const {
    const auto* begin = zs.bindings[kind];
    return std::any_of(begin, begin + zs.num_bindings[kind],
                       [&](const zarn_shader_binding& entry) { return entry.vk_binding == binding; });
  }

  unsigned type_length(const nir_variable& var) const { return var.type->is_array() ? var.type->length : 1; }

  void assign_ubo(nir_variable& var) {
    var.data.descriptor_set = var.data.driver_location ? 1 : 0;
    if (!var.data.driver_location) {
      // The default uniform block rides in the push set, one binding per stage.
      var.data.binding = kernel ? unsigned(VORL_SHADER_COMPUTE) : stage;
      zs.has_uniforms = true;
      return;
    }
    var.data.binding = compute ? 1 : 2 * stage + 1;
    if (!has_binding(ZARN_DESCRIPTOR_TYPE_UBO, int32_t(var.data.binding)))
      add(ZARN_DESCRIPTOR_TYPE_UBO, int32_t(var.data.driver_location), int32_t(var.data.binding),
          VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, type_length(var));
  }

  void assign_ssbo(nir_variable& var) {
    var.data.descriptor_set = screen.desc_set_id[ZARN_DESCRIPTOR_TYPE_SSBO];
    var.data.binding = base + compact_ssbo_shift * compact;
    if (!has_binding(ZARN_DESCRIPTOR_TYPE_SSBO, int32_t(var.data.binding)))
      add(ZARN_DESCRIPTOR_TYPE_SSBO, int32_t(var.data.driver_location), int32_t(var.data.binding),
          VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, type_length(var));
  }

  static void record_sampled_type(zarn_sampled_types& types, unsigned unit, unsigned size, glsl_base_type type) {
    uint32_t* mask = type == GLSL_TYPE_INT ? &types.sint : type == GLSL_TYPE_UINT ? &types.uint : nullptr;
    if (mask) *mask |= zarn_slot_range(unit, size);
  }

  void record_image_format(const nir_variable& var, unsigned unit, unsigned size) {
    for (unsigned i = unit; i < std::min(unit + size, zarn_descriptor_slots); ++i)
      zs.image_formats[i] = var.data.image_format;
  }

  void record_formatless_image(const nir_variable& var, unsigned unit, unsigned size) {
    if (var.data.image_format != PIPE_FORMAT_NONE) return;
    const uint32_t units = zarn_slot_range(unit, size);
    if (!(var.data.access & ACCESS_NON_WRITEABLE)) zs.formatless_images.stores |= units;
    if (!(var.data.access & ACCESS_NON_READABLE)) zs.formatless_images.loads |= units;
  }

  void assign_sampler_or_image(nir_variable& var, const glsl_type* element) {
    var.data.driver_location = var.data.binding;
    const unsigned unit = var.data.binding;
    const bool buffer = element->sampler_dim == GLSL_SAMPLER_DIM_BUF;
    const unsigned size = var.type->is_array() ? glsl_type_flat_array_length(var.type) : 1;
    zarn_descriptor_class kind;
    VkDescriptorType type;
    unsigned binding;
    if (element->is_sampler()) {
      kind = ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW;
      record_sampled_type(zs.sampled_types, unit, size, element->sampled_type);
      if (element->sampled_type == GLSL_TYPE_VOID) {
        type = VK_DESCRIPTOR_TYPE_SAMPLER;
        binding = unit;
      } else {
        type = buffer   ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
               : kernel ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                        : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        binding = kernel ? unit + kernel_sampled_image_base : bindings_per_stage * base + unit;
      }
    } else {
      kind = ZARN_DESCRIPTOR_TYPE_IMAGE;
      record_sampled_type(zs.image_types, unit, size, element->sampled_type);
      record_image_format(var, unit, size);
      record_formatless_image(var, unit, size);
      type = buffer ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
      binding = (kernel ? unit : bindings_per_stage * base + unit) + compact_image_shift * compact;
    }
    var.data.descriptor_set = screen.desc_set_id[kind];
    var.data.binding = binding;
    add(kind, int32_t(unit), int32_t(binding), type, size);
  }

  // Bindless resources of one kind share one array of handles in the bindless set.
  void create_bindless_variable(nir_variable& var, const glsl_type* type) {
    const glsl_type* bare = glsl_type_strip_arrays(type);
    if (bare->is_struct_or_interface()) {
      for (const glsl_field_record& field : bare->fields()) create_bindless_variable(var, field.type);
      return;
    }
    const bool buffer = bare->sampler_dim == GLSL_SAMPLER_DIM_BUF;
    unsigned slot;
    if (bare->is_sampler())
      slot = buffer ? BINDLESS_TEXEL_BUFFERS : BINDLESS_TEXTURES;
    else if (bare->is_image())
      slot = buffer ? BINDLESS_STORAGE_TEXEL_BUFFERS : BINDLESS_IMAGES;
    else
      return;
    if (!bindless[slot]) {
      nir_variable* array = nir_variable_clone(&var, &nir);
      nir_shader_add_variable(&nir, array);
      array->data.bindless = false;
      array->data.descriptor_set = screen.desc_set_id[ZARN_DESCRIPTOR_BINDLESS];
      array->type = glsl_array_type_get(bare, bindless_array_length);
      array->data.binding = slot;
      array->data.driver_location = slot;
      if (array->data.image_format == PIPE_FORMAT_NONE) array->data.image_format = PIPE_FORMAT_R8G8B8A8_UNORM;
      bindless[slot] = array;
    }
    // Its accesses are rewritten to the slot's array, and it is then removed as dead.
    var.data.mode = nir_var_shader_temp;
  }

  void run() {
    for (nir_variable& var : removable(nir.variables)) {
      const nir_variable_mode mode = var.data.mode;
      if (!(mode & (nir_var_uniform | nir_var_image | nir_var_mem_ubo | nir_var_mem_ssbo))) continue;
      // The bindless arrays made on the way are appended to the list and already have their bindings.
      if (std::find(bindless.begin(), bindless.end(), &var) != bindless.end()) continue;
      const glsl_type* element = glsl_type_strip_arrays(var.type);
      if (mode == nir_var_mem_ubo) {
        assign_ubo(var);
      } else if (mode == nir_var_mem_ssbo) {
        assign_ssbo(var);
      } else if (var.data.bindless) {
        zs.uses_bindless = true;
        create_bindless_variable(var, var.type);
      } else if (element->is_sampler() || element->is_image()) {
        assign_sampler_or_image(var, element);
      } else if (mode == nir_var_uniform) {
        // Plain uniforms live in the default uniform block by now.
        list_remove(var);
        var.data.mode = nir_var_none;
      }
    }
  }
};

// The 32-bit base type of an access's ALU type, the sampled type of the descriptor.
glsl_base_type sampled_base(nir_alu_type type) {
  return glsl_base_type_for_nir_alu_type(nir_alu_type(nir_alu_type_base(type) | 32));
}

// Kernels declare untyped samplers and images; their uses give them types.
class kernel_typing {
 public:
  explicit kernel_typing(nir_shader& nir) : nir_(nir) {}

  void run() {
    for (nir_tex_instr& tex : nir_entrypoint_impl(&nir_)->each<nir_tex_instr>()) type_from(tex);
    for (nir_variable& var : nir_.variables_of(nir_var_uniform | nir_var_image)) {
      const glsl_type* element = glsl_type_strip_arrays(var.type);
      if (element->is_image() && element->sampled_type == GLSL_TYPE_VOID) type_image(var, element);
    }
    if (!changed_) return;
    nir_fixup_deref_types(&nir_);
    nir_fixup_deref_modes(&nir_);
  }

 private:
  // A sampler takes the type that the instruction reads with; queries keep a type already given.
  void type_from(nir_tex_instr& tex) {
    const nir_def* texture = tex.find(nir_tex_src_texture_deref);
    nir_variable* var = texture ? texture->as<nir_deref_instr>()->root_variable() : nullptr;
    if (!var) return;
    const glsl_type* element = glsl_type_strip_arrays(var->type);
    if (!element->is_sampler() && !element->is_texture()) return;
    if (element->sampled_type != GLSL_TYPE_VOID && nir_tex_instr_is_query(&tex)) return;
    const glsl_type* typed =
        glsl_sampler_type_get(element->sampler_dim, tex.is_shadow, tex.is_array, sampled_base(tex.dest_type));
    var->type =
        var->type->is_array() && var->type->length > 1 ? glsl_array_type_get(typed, var->type->length, 0) : typed;
    changed_ = true;
  }

  // The base type of the first typed access, else of a size query; an image with neither is never used.
  void type_image(nir_variable& var, const glsl_type* element) {
    std::optional<glsl_base_type> base;
    for (nir_intrinsic_instr& intr : nir_entrypoint_impl(&nir_)->each<nir_intrinsic_instr>()) {
      if (!is_image_access(intr.intrinsic) || intr.deref()->root_variable() != &var) continue;
      base = base_of(intr);
      break;
    }
    if (!base)
      for (nir_intrinsic_instr& intr : nir_entrypoint_impl(&nir_)->each<nir_intrinsic_instr>())
        if (intr.intrinsic == nir_intrinsic_image_deref_size && intr.deref()->root_variable() == &var) {
          base = GLSL_TYPE_UINT;
          break;
        }
    changed_ = true;
    if (!base) {
      var.data.mode = nir_var_shader_temp;
      return;
    }
    var.type =
        glsl_type_rewrap_arrays(glsl_image_type_get(element->sampler_dim, element->sampler_array, *base), var.type);
    retype_derefs(var);
  }

  static bool is_image_access(nir_intrinsic_op op) {
    switch (op) {
      case nir_intrinsic_image_deref_atomic:
      case nir_intrinsic_image_deref_atomic_swap:
      case nir_intrinsic_image_deref_format:
      case nir_intrinsic_image_deref_load:
      case nir_intrinsic_image_deref_order:
      case nir_intrinsic_image_deref_samples:
      case nir_intrinsic_image_deref_sparse_load:
      case nir_intrinsic_image_deref_store: return true;
      default: return false;
    }
  }

  // Atomics carry their type in their operation.
  static glsl_base_type base_of(const nir_intrinsic_instr& intr) {
    if (intr.has_src_type()) return sampled_base(intr.src_type());
    if (intr.has_dest_type()) return sampled_base(intr.dest_type());
    if (!intr.has_atomic_op()) return GLSL_TYPE_UINT;
    switch (intr.atomic_op()) {
      case nir_atomic_op_fadd:
      case nir_atomic_op_fmin:
      case nir_atomic_op_fmax:
      case nir_atomic_op_fcmpxchg: return GLSL_TYPE_FLOAT;
      case nir_atomic_op_imin:
      case nir_atomic_op_imax: return GLSL_TYPE_INT;
      default: return GLSL_TYPE_UINT;
    }
  }

  // Array derefs of an array variable take its element type; every other deref of it takes its type.
  void retype_derefs(const nir_variable& var) {
    for (nir_deref_instr& deref : nir_entrypoint_impl(&nir_)->each<nir_deref_instr>()) {
      if (deref.root_variable() != &var) continue;
      const bool element = deref.deref_type == nir_deref_type_array && var.type->is_array();
      deref.type = element ? var.type->array_element : var.type;
    }
  }

  nir_shader& nir_;
  bool changed_ = false;
};

}  // namespace

void zarn_assign_descriptor_bindings(zarn_shader& zs, nir_shader& nir, const zarn_screen& screen,
                                     zarn_bindless_vars* bindless) {
  if (nir.info.stage == VORL_SHADER_KERNEL) kernel_typing(nir).run();
  binding_pass pass{zs, nir, screen};
  if (bindless) pass.bindless = *bindless;
  pass.run();
  if (bindless) *bindless = pass.bindless;
}

}  // namespace brelind
