// The functions that look across invocations, or at the invocation itself: votes, ballots, subgroup operations, the
// clock. Each of them only calls an intrinsic.
#include "compiler/glsl/builtins/function_builder.h"

namespace brelind::builtins {
namespace {

// Bools take part in and, or and xor but not in sums, floats and doubles the other way round, and
// 32-bit integers in both.
constexpr type_set arithmetic = floats | integers32 | doubles, bitwise = integers32 | bools,
                   any_type = arithmetic | bools;

// Functions of one signature; the parameters are "value" and a uint "index", where they have them.
constexpr struct {
  std::string_view name;
  builtin_availability availability;
  // The two ballots spell out this pair instead of using INTRINSIC, because they share the id
  // ir_intrinsic_ballot but call intrinsics of different names, one for a uint64 result and one
  // for a uvec4.
  intrinsic callee;
  type result;
  // Null for a function without parameters, such as subgroupElect.
  type parameter = nullptr;
  // Set only for subgroupBallotBitExtract, which needs the number of a bit besides the ballot.
  bool indexed = false;
} fixed_functions[] = {
#define VOTES(suffix, availability)                                                                   \
  {"anyInvocation" suffix, availability, INTRINSIC(vote_any), glsl_bool_type, glsl_bool_type},        \
      {"allInvocations" suffix, availability, INTRINSIC(vote_all), glsl_bool_type, glsl_bool_type}, { \
    "allInvocationsEqual" suffix, availability, INTRINSIC(vote_eq), glsl_bool_type, glsl_bool_type    \
  }
    VOTES("ARB", avail_arb_group_vote),
    VOTES("EXT", avail_ext_group_vote),
    VOTES("", avail_glsl460),
    {"ballotARB",
     avail_shader_ballot,
     {ir_intrinsic_ballot, "__intrinsic_ballot_uint64"},
     glsl_uint64_type,
     glsl_bool_type},
    {"clock2x32ARB", avail_shader_clock, INTRINSIC(shader_clock), glsl_uvec2_type},
    {"helperInvocationEXT", avail_demote, INTRINSIC(helper_invocation), glsl_bool_type},
    {"subgroupElect", avail_subgroup_basic, INTRINSIC(elect), glsl_bool_type},
    {"subgroupAll", avail_subgroup_vote, INTRINSIC(vote_all), glsl_bool_type, glsl_bool_type},
    {"subgroupAny", avail_subgroup_vote, INTRINSIC(vote_any), glsl_bool_type, glsl_bool_type},
    {"subgroupBallot",
     avail_subgroup_ballot,
     {ir_intrinsic_ballot, "__intrinsic_ballot_uvec4"},
     glsl_uvec4_type,
     glsl_bool_type},
    {"subgroupInverseBallot", avail_subgroup_ballot, INTRINSIC(inverse_ballot), glsl_bool_type, glsl_uvec4_type},
    {"subgroupBallotBitExtract", avail_subgroup_ballot, INTRINSIC(ballot_bit_extract), glsl_bool_type, glsl_uvec4_type,
     true},
    {"subgroupBallotBitCount", avail_subgroup_ballot, INTRINSIC(ballot_bit_count), glsl_uint_type, glsl_uvec4_type},
    {"subgroupBallotInclusiveBitCount", avail_subgroup_ballot, INTRINSIC(ballot_inclusive_bit_count), glsl_uint_type,
     glsl_uvec4_type},
    {"subgroupBallotExclusiveBitCount", avail_subgroup_ballot, INTRINSIC(ballot_exclusive_bit_count), glsl_uint_type,
     glsl_uvec4_type},
    {"subgroupBallotFindLSB", avail_subgroup_ballot, INTRINSIC(ballot_find_lsb), glsl_uint_type, glsl_uvec4_type},
    {"subgroupBallotFindMSB", avail_subgroup_ballot, INTRINSIC(ballot_find_msb), glsl_uint_type, glsl_uvec4_type},
};

// Functions of a "value" of any of several types, and perhaps of a uint.
constexpr struct {
  std::string_view name;
  builtin_availability availability;
  intrinsic callee;
  // Each scalar and vector type of the set becomes an overload of its own.
  type_set types;
  // Null where "value" is the only parameter; otherwise the name of a uint that follows it.
  const char* second_parameter = nullptr;
  // Matters only when there is a second parameter. The clustered operations use ir_var_const_in,
  // so that their cluster size has to be a constant.
  ir_variable_mode second_mode = ir_var_function_in;
} value_functions[] = {
    {"readInvocationARB", avail_shader_ballot, INTRINSIC(read_invocation), floats | integers32, "invocation"},
    {"readFirstInvocationARB", avail_shader_ballot, INTRINSIC(read_first_invocation), floats | integers32},
    {"subgroupAllEqual", avail_subgroup_vote, INTRINSIC(vote_eq), any_type},
    {"subgroupBroadcast", avail_subgroup_ballot, INTRINSIC(read_invocation), any_type, "invocation"},
    {"subgroupBroadcastFirst", avail_subgroup_ballot, INTRINSIC(read_first_invocation), any_type},
    {"subgroupShuffle", avail_subgroup_shuffle, INTRINSIC(shuffle), any_type, "id"},
    {"subgroupShuffleXor", avail_subgroup_shuffle, INTRINSIC(shuffle_xor), any_type, "mask"},
    {"subgroupShuffleUp", avail_subgroup_shuffle_relative, INTRINSIC(shuffle_up), any_type, "delta"},
    {"subgroupShuffleDown", avail_subgroup_shuffle_relative, INTRINSIC(shuffle_down), any_type, "delta"},
    {"subgroupQuadBroadcast", avail_subgroup_quad, INTRINSIC(quad_broadcast), any_type, "id"},
    {"subgroupQuadSwapHorizontal", avail_subgroup_quad, INTRINSIC(quad_swap_horizontal), any_type},
    {"subgroupQuadSwapVertical", avail_subgroup_quad, INTRINSIC(quad_swap_vertical), any_type},
    {"subgroupQuadSwapDiagonal", avail_subgroup_quad, INTRINSIC(quad_swap_diagonal), any_type},
// clang-format off
#define SCANS(suffix, op, types)                                                              \
  {"subgroup" suffix, avail_subgroup_arithmetic, INTRINSIC(reduce_##op), types},              \
  {"subgroupInclusive" suffix, avail_subgroup_arithmetic, INTRINSIC(inclusive_##op), types},  \
  {"subgroupExclusive" suffix, avail_subgroup_arithmetic, INTRINSIC(exclusive_##op), types},  \
  {"subgroupClustered" suffix, avail_subgroup_clustered, INTRINSIC(clustered_##op), types, "clusterSize", ir_var_const_in}
    // clang-format on
    SCANS("Add", add, arithmetic),
    SCANS("Mul", mul, arithmetic),
    SCANS("Min", min, arithmetic),
    SCANS("Max", max, arithmetic),
    SCANS("And", and, bitwise),
    SCANS("Or", or, bitwise),
    SCANS("Xor", xor, bitwise),
};

}  // namespace

// Handles one function name for each call, and a name found in neither table nor in the last test
// adds nothing. The loops do not stop at a match, so several rows may share a name and each adds
// its overloads.
void add_subgroup_overloads(function_builder& function) {
  for (const auto& row : fixed_functions) {
    if (row.name != function.name) continue;
    const overload f = function.add(row.availability);
    // The order of these calls is the order of the parameters in the signature. forward_to is
    // given no arguments of its own, so it has to come after the declarations.
    if (row.parameter) f.in(row.parameter, "value");
    if (row.indexed) f.in(glsl_uint_type, "index");
    f.forward_to(row.callee, row.result);
  }
  for (const auto& row : value_functions) {
    if (row.name != function.name) continue;
    // The callback runs once for each type, with the condition under which that type exists.
    // Combining it with the row's condition means, for instance, that the double form of
    // subgroupAdd needs both subgroup arithmetic and doubles.
    for_each_type(row.types, shapes::scalars_and_vectors, [&](type t, builtin_availability has_type) {
      const overload f = function.add(row.availability & has_type);
      f.in(t, "value");
      // A scalar uint whatever t is: subgroupBroadcast of a vec3 still takes one invocation
      // number.
      if (row.second_parameter) f.parameter(row.second_mode, glsl_uint_type, row.second_parameter);
      // A vote on equality gives one bool for the whole value, while the other intrinsics here
      // return the type they were given. With a vec3, subgroupAllEqual returns a bool and
      // subgroupAdd a vec3.
      f.forward_to(row.callee, row.callee.id == ir_intrinsic_vote_eq ? glsl_bool_type : t);
    });
  }
  // This one is not a plain forward, so it is in neither table: it calls the same intrinsic as
  // clock2x32ARB, then packs the two halves into one 64-bit integer. That is why it also needs
  // avail_int64.
  if (function.name == "clockARB") {
    const overload f = function.add(avail_shader_clock & avail_int64);
    f.returns(pack_uint_2x32(f.call(INTRINSIC(shader_clock), glsl_uvec2_type)));
  }
}

}  // namespace brelind::builtins
