#include "compiler/spirv/extended_sets/extended_sets.h"

#include <initializer_list>

#include "compiler/spirv/extended_sets/amd_sets.h"
#include "compiler/spirv/extended_sets/glsl450.h"
#include "compiler/spirv/extended_sets/opencl_std.h"
#include "compiler/spirv/module/preamble.h"

namespace brelind {
namespace {

// Each set's family adds its row; a name that no row has is refused, unless it is a non-semantic set.
// NonSemantic.DebugBreak is ignored like any non-semantic set, since NIR has no breakpoint.
constexpr std::initializer_list<vtn_extended_set> sets = {
    {"GLSL.std.450", nullptr, vtn_handle_glsl450_instruction},
    {"OpenCL.std", nullptr, vtn_opencl_std_instruction},
    {"SPV_AMD_gcn_shader", &spirv_translation_options::accept_amd_gcn_shader, vtn_amd_gcn_op},
    {"SPV_AMD_shader_ballot", &spirv_translation_options::accept_amd_shader_ballot, vtn_amd_ballot_op},
    {"SPV_AMD_shader_trinary_minmax", &spirv_translation_options::accept_amd_trinary_minmax, vtn_amd_minmax3_op},
    {"SPV_AMD_shader_explicit_vertex_parameter", &spirv_translation_options::accept_amd_explicit_vertex_parameter,
     vtn_amd_vertex_param_op},
};

}  // namespace

std::span<const vtn_extended_set> vtn_extended_sets() { return {sets.begin(), sets.size()}; }

}  // namespace brelind
