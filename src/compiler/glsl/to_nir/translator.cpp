// Functions, control flow and assignments.
#include "compiler/glsl/to_nir/translator.h"

#include "compiler/glsl/ir/visitor.h"
#include "compiler/glsl/passes/ir_to_nir.h"
#include "util/containers/range.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Names the wrapper of global code. It is used bare when no digest is given, and otherwise as a
// prefix that the digest bytes follow.
constexpr char global_code_name[] = "gl_vorl_tmp";
constexpr size_t named_digest_bytes = 16;

// Whatever its direction, a parameter is passed as one 32-bit pointer, and `type` tells what it
// points to. `parameter_deref` loads exactly this shape, so the two must change together.
nir_parameter pointer_parameter(const glsl_type* type, nir_parameter_direction direction) {
  return {.num_components = 1, .bit_size = 32, .direction = direction, .type = type};
}

// Any mode other than out and inout counts as in.
nir_parameter_direction direction_of(ir_variable_mode mode) {
  if (mode == ir_var_function_out) return nir_parameter_direction::out;
  return mode == ir_var_function_inout ? nir_parameter_direction::inout : nir_parameter_direction::in;
}

// Decides whether global scope needs a wrapper function. A temporary counts because `declare`
// makes it a local, which needs a function to live in. Other variables and function definitions do
// not.
bool is_code(const ir_instruction& instruction) {
  const auto* variable = instruction.as<ir_variable>();
  return variable ? variable->mode == ir_var_temporary : !instruction.is<ir_function>();
}

// A translated statement and what lies below it, but for the variables that it declares: later statements and the
// translator's table may still name them.
void free_statement(ir_instruction& statement) {
  // The variable stays in its list too, since its address is the key in `variables_`.
  if (statement.is<ir_variable>()) return;
  // The nodes are gathered before the first one is freed, so that the walk does not pass through
  // freed memory.
  std::vector<ir_instruction*> nodes;
  ir_visit_tree(statement, [&](ir_instruction& node) {
    if (!node.is<ir_variable>()) nodes.push_back(&node);
  });
  list_remove(statement);
  for (ir_instruction* node : nodes) tree_free(node);
}

}  // namespace

// Makes only the header: name, flags and parameters. The body follows in
// `translate_function_body`, which finds the function through `functions_`.
void nir_translator::create_nir_function(const ir_function_signature& signature) {
  const ir_function& source = *signature.function;
  nir_function* function = nir_function_create(shader_, source.name);
  function->is_entrypoint = std::string_view(source.name) == "main";
  function->is_subroutine = source.is_subroutine;
  function->subroutine_index = source.subroutine_index;
  if (!source.subroutine_types.empty()) function->subroutine_types = tree_copy_array(function, source.subroutine_types);

  const bool returns_value = !signature.return_type->is_void();
  // A returned value takes one more parameter, at index 0. For `float f(vec2 a, out vec2 b)` there
  // are three: the result at 0, `a` at 1 and `b` at 2. `translate_deref` and the return statement
  // count on this order.
  function->params = tree_new_array<nir_parameter>(function, signature.parameters.size() + returns_value);
  auto slot = function->params.begin();
  if (returns_value) {
    *slot = pointer_parameter(signature.return_type, nir_parameter_direction::out);
    slot++->is_return = true;
  }
  for (const ir_variable& parameter : signature.parameters) {
    *slot = pointer_parameter(parameter.type, direction_of(parameter.mode));
    slot++->no_implicit_conversion = parameter.no_implicit_conversion;
  }
  functions_.insert(&signature, function);
}

void nir_translator::translate_function_body(ir_function_signature& signature) {
  // The builder moves into the function's body and is put back at the end, so that code at global
  // scope which follows the function still lands in the wrapper.
  const nir_builder at_global_scope =
      std::exchange(b, nir_builder(nir_function_impl_create(functions_.search_data(&signature))));
  // While this is set, `declare` makes plain variables locals and `translate_deref` can find
  // parameters. It must be null again before global scope goes on.
  current_signature_ = &signature;
  translate_body(signature.body);
  current_signature_ = nullptr;
  b = at_global_scope;
}

void nir_translator::translate_assignment(const ir_assignment& assignment) {
  const ir_variable* variable = assignment.lhs->variable_referenced();
  // Set before anything is built for the assignment, so that the arithmetic of the right side is
  // exact as well as the store.
  b.exact = variable->precise || variable->invariant;
  nir_deref_instr* destination = translate_deref(*assignment.lhs);
  const glsl_type* type = assignment.lhs->type;
  // The mask matters only for true vectors. A scalar, matrix, array or structure is always written
  // whole.
  const bool writes_all = !glsl_type_is_true_vector(type) || assignment.write_mask == bit_mask(type->vector_elements);
  // A whole value that lies in a variable, or is a constant, is copied, which keeps its source a variable for the
  // passes that follow copies.
  if (writes_all && (assignment.rhs->is<ir_dereference>() || assignment.rhs->is<ir_constant>())) {
    nir_deref_instr* source = translate_deref(*assignment.rhs);
    b.copy_deref(destination, source,
                 {.dst_access = deref_access_flags(destination), .src_access = deref_access_flags(source)});
    return;
  }
  if (writes_all) return assign(destination, *assignment.rhs);

  // The IR packs the components that are written; NIR leaves each at its place.
  ir_swizzle_mask spread;
  // With a `write_mask` of 0b1010, y and w are written from a source of two components. The spread
  // is 0, 0, 0, 1: y takes component 0, and w takes component 1 because one written component lies
  // below it. The zeros at x and z are fillers that the mask keeps from being stored.
  for (unsigned i = 0; i < type->vector_elements; ++i)
    spread.push_back(assignment.write_mask & bit(i) ? std::popcount(assignment.write_mask & bit_mask(i)) : 0);
  b.store(destination, apply_swizzle(translate_value(assignment.rhs), spread), assignment.write_mask,
          deref_access_flags(destination));
}

void nir_translator::translate_barrier() {
  const gl_shader_stage stage = shader_->info.stage;
  // In the other stages the statement yields no instruction.
  if (stage != VORL_SHADER_COMPUTE && stage != VORL_SHADER_TESS_CTRL) return;
  b.barrier({.execution_scope = SCOPE_WORKGROUP,
             .memory_modes = stage == VORL_SHADER_COMPUTE ? nir_var_mem_shared : nir_var_shader_out,
             .memory_scope = SCOPE_WORKGROUP,
             .memory_semantics = NIR_MEMORY_ACQ_REL});
}

void nir_translator::translate_statement(ir_instruction& statement) {
  if (const auto* variable = statement.as<ir_variable>()) {
    declare(*variable);
  } else if (const auto* assignment = statement.as<ir_assignment>()) {
    translate_assignment(*assignment);
  } else if (const auto* call = statement.as<ir_call>()) {
    translate_call(*call);
  } else if (const auto* branch = statement.as<ir_if>()) {
    b.if_else(
        translate_value(branch->condition), [&] { translate_list(branch->then_instructions); },
        [&] { translate_list(branch->else_instructions); });
  } else if (const auto* loop = statement.as<ir_loop>()) {
    // The loop is pushed before its body is translated and popped after it, so that a jump inside
    // finds its own loop at the back, also when loops are nested.
    open_loops_.push_back(nir_push_loop(b));
    translate_list(loop->body_instructions);
    nir_pop_loop(b, open_loops_.back());
    open_loops_.pop_back();
  } else if (const auto* jump = statement.as<ir_loop_jump>()) {
    assert(!open_loops_.empty() && "a break or continue lies in a loop");
    b.jump(jump->mode == ir_loop_jump::jump_break ? nir_jump_break : nir_jump_continue, open_loops_.back());
  } else if (const auto* exit = statement.as<ir_return>()) {
    // The result goes through the pointer at parameter 0, which `create_nir_function` reserves for
    // it. The store has to come before the jump, as nothing may follow that.
    if (exit->value) assign(parameter_deref(0, exit->value->type), *exit->value);
    b.jump(nir_jump_return);
  } else if (const auto* discard = statement.as<ir_discard>()) {
    discard->condition ? b.discard_if(translate_value(discard->condition)) : b.discard();
  } else if (statement.is<ir_demote>()) {
    b.demote();
  } else if (const auto* emit = statement.as<ir_emit_vertex>()) {
    // NIR takes the stream as an index fixed in the instruction, not as an operand, so the
    // expression must fold to a constant.
    b.emit_vertex({.stream_id = required_constant(*emit->stream).value.u[0]});
  } else if (const auto* end = statement.as<ir_end_primitive>()) {
    b.end_primitive({.stream_id = required_constant(*end->stream).value.u[0]});
  } else if (statement.is<ir_barrier>()) {
    translate_barrier();
  } else {
    // A signature that is only declared keeps the header made for it, so that calls can name it,
    // but gets no body.
    for (ir_function_signature& signature : statement.as<ir_function>()->signatures)
      if (signature.is_defined && !signature.is_intrinsic()) translate_function_body(signature);
  }
}

// Only a jump that stands directly in this list ends it. One inside an `if` ends just that branch,
// and the statements after the `if` are still translated.
void nir_translator::translate_list(const ir_list& instructions) {
  for (ir_instruction& statement : instructions) {
    translate_statement(statement);
    // NIR allows nothing after a jump.
    if (statement.is<ir_loop_jump>() || statement.is<ir_return>()) return;
  }
}

void nir_translator::translate_body(ir_list& body) {
  if (statements_ == glsl_translated_statements::kept) return translate_list(body);
  // Each statement is unlinked during the loop, so the range must allow its current element to be
  // removed. Statements nested in an `if` or a loop are freed with the outermost one, once all of
  // it is translated.
  for (ir_instruction& statement : removable(body)) {
    translate_statement(statement);
    // Read before the statement is freed. After a jump the rest of the body stays in the list,
    // neither translated nor freed.
    const bool jumps = statement.is<ir_loop_jump>() || statement.is<ir_return>();
    free_statement(statement);
    if (jumps) return;
  }
}

void nir_translator::translate(ir_list& instructions, const char* wrapper_name) {
  // A given name forces a wrapper even if there is no code for it. With neither, the builder has
  // no function until a body is translated.
  if (wrapper_name || std::ranges::any_of(instructions, is_code)) {
    nir_function* wrapper = nir_function_create(shader_, wrapper_name ? wrapper_name : global_code_name);
    wrapper->is_global_code_wrapper = true;
    b = nir_builder(nir_function_impl_create(wrapper));
  }
  // A call may come before the definition of its callee.
  for (const ir_instruction& instruction : instructions)
    if (const auto* function = instruction.as<ir_function>())
      for (const ir_function_signature& signature : function->signatures)
        if (!signature.is_intrinsic()) create_nir_function(signature);
  // This one pass declares the globals, fills the wrapper and translates the function bodies, in
  // source order.
  translate_list(instructions);
}

nir_shader* glsl_ir_to_nir(ir_list& instructions, gl_shader_stage stage, const nir_shader_compiler_options* options,
                           const blake3_digest* source_digest, glsl_translated_statements statements) {
  // The digest keeps apart the wrappers of the shaders that are linked into one stage.
  std::string wrapper_name = global_code_name + std::string("_");
  // Each byte gives two hex digits, so 16 bytes add 32 characters; bytes 0x0a and 0xff add "0aff".
  // Without a digest the loop ends at once and the name built here is not used.
  for (size_t i = 0; source_digest && i < named_digest_bytes; ++i)
    string_buffer_printf(wrapper_name, "%02x", (*source_digest)[i]);

  tree_ptr<nir_shader> shader(nir_shader_create(nullptr, stage, options));
  nir_translator(shader.get(), statements).translate(instructions, source_digest ? wrapper_name.c_str() : nullptr);
  // The shader was created without a parent, so the caller becomes its sole owner.
  return shader.release();
}

}  // namespace brelind
