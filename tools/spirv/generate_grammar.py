"""Writes the SPIR-V enumerations, their names and the instruction facts that the translator needs, from the Khronos
grammar files and our supplement of newer enumerants.

usage: generate_grammar.py <output folder> <spirv.core.grammar.json> <supplement.json> <extinst.glsl.std.450.json>
                           [<extinst grammar.json>...]

Each further extended instruction set gives an enumeration of its instruction numbers (EXTENDED_SETS).

Outputs, below the folder: compiler/spirv/grammar.h and compiler/spirv/grammar.cpp.
"""

import json
import os
import re
import sys

# The enumerations whose names the translator prints: function name, grammar kind, message prefix.
NAME_FUNCTIONS = [
    ("spirv_name_addressing_model", "AddressingModel", "SpvAddressingModel"),
    ("spirv_name_builtin", "BuiltIn", "SpvBuiltIn"),
    ("spirv_name_capability", "Capability", "SpvCapability"),
    ("spirv_name_decoration", "Decoration", "SpvDecoration"),
    ("spirv_name_dim", "Dim", "SpvDim"),
    ("spirv_name_execution_mode", "ExecutionMode", "SpvExecutionMode"),
    ("spirv_name_execution_model", "ExecutionModel", "SpvExecutionModel"),
    ("spirv_name_fp_rounding_mode", "FPRoundingMode", "SpvFPRoundingMode"),
    ("spirv_name_function_parameter_attribute", "FunctionParameterAttribute", "SpvFunctionParameterAttribute"),
    ("spirv_name_image_format", "ImageFormat", "SpvImageFormat"),
    ("spirv_name_image_operands", "ImageOperands", "SpvImageOperands"),
    ("spirv_name_memory_model", "MemoryModel", "SpvMemoryModel"),
    ("spirv_name_storage_class", "StorageClass", "SpvStorageClass"),
]

# The enumerations of further extended instruction sets, by grammar file.
EXTENDED_SETS = {
    "extinst.spv-amd-gcn-shader.grammar.json": "spv_amd_gcn_shader",
    "extinst.spv-amd-shader-ballot.grammar.json": "spv_amd_shader_ballot",
    "extinst.spv-amd-shader-trinary-minmax.grammar.json": "spv_amd_trinary_minmax",
    "extinst.spv-amd-shader-explicit-vertex-parameter.grammar.json": "spv_amd_explicit_vertex_parameter",
    "extinst.opencl.std.100.grammar.json": "opencl_std",
}

# Where one value has several names, the unsuffixed one is the standard's own, then the cross-vendor ones.
SUFFIX_RANK = {"": 0, "KHR": 1, "EXT": 2}


def snake(kind):
    if kind == "BuiltIn":
        return "builtin"
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])", "_", kind).lower()


def suffix_rank(name):
    match = re.search(r"[a-z0-9]([A-Z]{2,})$", name)
    suffix = match.group(1) if match else ""
    return SUFFIX_RANK.get(suffix, 3)


def value_of(value):
    return value if isinstance(value, int) else int(value, 0)


class Enumeration:
    """The names of one kind, in grammar order, with every alias."""

    def __init__(self, kind, category):
        self.kind = kind
        self.category = category
        self.entries = []  # (name, value)

    def add(self, name, value):
        if any(existing == name for existing, _ in self.entries):
            return
        self.entries.append((name, value))

    def identifier(self, name):
        return name if not name[0].isdigit() else self.kind + name

    def primary_names(self):
        best = {}
        for order, (name, value) in enumerate(self.entries):
            key = (suffix_rank(name), order)
            if value not in best or key < best[value][0]:
                best[value] = (key, name)
        return sorted((value, name) for value, (_, name) in best.items())


def load(core_path, supplement_path, glsl_path):
    with open(core_path) as file:
        core = json.load(file)
    with open(supplement_path) as file:
        supplement = json.load(file)
    with open(glsl_path) as file:
        glsl = json.load(file)

    enumerations = {}
    for operand_kind in core["operand_kinds"]:
        if operand_kind["category"] not in ("ValueEnum", "BitEnum"):
            continue
        enumeration = Enumeration(operand_kind["kind"], operand_kind["category"])
        for enumerant in operand_kind["enumerants"]:
            value = value_of(enumerant["value"])
            enumeration.add(enumerant["enumerant"], value)
            for alias in enumerant.get("aliases", []):
                enumeration.add(alias, value)
        enumerations[enumeration.kind] = enumeration
    for kind, entries in supplement["enumerants"].items():
        for name, value in entries.items():
            enumerations[kind].add(name, value)

    opcodes = Enumeration("Op", "ValueEnum")
    result_type, result = set(), set()
    bounds = word_bounds(core)
    for instruction in core["instructions"]:
        opcodes.add(instruction["opname"], instruction["opcode"])
        for alias in instruction.get("aliases", []):
            opcodes.add(alias, instruction["opcode"])
        kinds = [operand["kind"] for operand in instruction.get("operands", [])]
        if "IdResultType" in kinds:
            result_type.add(instruction["opcode"])
        if "IdResult" in kinds:
            result.add(instruction["opcode"])
    for instruction in supplement["instructions"]:
        opcodes.add(instruction["opname"], instruction["opcode"])
        if instruction["result"]:
            result.add(instruction["opcode"])
        if instruction["result_type"]:
            result_type.add(instruction["opcode"])

    glsl_ops = Enumeration("GLSLstd450", "ValueEnum")
    for instruction in glsl["instructions"]:
        glsl_ops.add(instruction["opname"], instruction["opcode"])
    return enumerations, opcodes, result_type, result, glsl_ops, bounds


def word_bounds(core):
    """The fewest and most words, the opcode's own included, of each instruction: 0 as the most where operands may
    follow without end (strings, enumerants that take parameters, repeated operands)."""
    with_parameters = {kind["kind"] for kind in core["operand_kinds"]
                       if any("parameters" in enumerant for enumerant in kind.get("enumerants", []))}
    composite = {kind["kind"]: len(kind["bases"]) for kind in core["operand_kinds"]
                 if kind["category"] == "Composite"}
    # Those whose size the grammar leaves to another operand or to the instruction that a number names.
    open_ended = {"LiteralString", "LiteralContextDependentNumber", "LiteralSpecConstantOpInteger"} | with_parameters
    bounds = {}
    for instruction in core["instructions"]:
        fewest, most = 1, 1
        for operand in instruction.get("operands", []):
            words = composite.get(operand["kind"], 1)
            quantifier = operand.get("quantifier")
            if quantifier is None:
                fewest += words
            if quantifier == "*" or operand["kind"] in open_ended:
                most = None
            elif most is not None:
                most += words
        bounds[instruction["opcode"]] = (fewest, most or 0)
    return sorted(bounds.items())


def extended_set(path):
    with open(path) as file:
        grammar = json.load(file)
    instructions = Enumeration("Op", "ValueEnum")
    for instruction in grammar["instructions"]:
        instructions.add(instruction["opname"], instruction["opcode"])
    return instructions


def fixed_operand_counts(path):
    """The operands that each instruction of the set always takes, by instruction number."""
    with open(path) as file:
        grammar = json.load(file)
    return sorted((instruction["opcode"], sum(1 for operand in instruction.get("operands", [])
                                              if "quantifier" not in operand))
                  for instruction in grammar["instructions"])


def operand_count_function(name, path):
    rows = ", ".join(f"{{{opcode}u, {count}}}" for opcode, count in fixed_operand_counts(path))
    return [
        f"int {name}_operand_count({name} instruction) {{",
        f"  constexpr spirv_operand_count counts[] = {{{rows}}};",
        "  return find_operand_count(counts, uint32_t(instruction));",
        "}",
    ]


def enum_definition(name, enumeration, underlying="uint32_t"):
    lines = [f"enum class {name} : {underlying} {{"]
    for entry, value in enumeration.entries:
        lines.append(f"  {enumeration.identifier(entry)} = {value:#x}," if enumeration.category == "BitEnum"
                     else f"  {enumeration.identifier(entry)} = {value},")
    lines.append("};")
    return "\n".join(lines)


def name_table(variable, enumeration, prefix):
    rows = ",\n".join(f'    {{{value}u, "{prefix}{name}"}}' for value, name in enumeration.primary_names())
    return f"constexpr spirv_enumerant_name {variable}[] = {{\n{rows},\n}};"


def main():
    out, core_path, supplement_path, glsl_path = sys.argv[1:5]
    enumerations, opcodes, result_type, result, glsl_ops, bounds = load(core_path, supplement_path, glsl_path)
    extra_sets = [(EXTENDED_SETS[os.path.basename(path)], path) for path in sys.argv[5:]]
    capabilities = sorted({value for _, value in enumerations["Capability"].entries})

    header = [
        "// The SPIR-V enumerations, generated from the Khronos grammar and our supplement of newer enumerants.",
        "// Enumerators are the grammar's names (aliases included); names that begin with a digit take the enumeration's.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace brelind {",
        "",
        "inline constexpr uint32_t spirv_magic_number = 0x07230203;",
        f"inline constexpr unsigned spirv_opcode_limit = {max(v for _, v in opcodes.entries) + 1};  // above every opcode",
        "",
        enum_definition("spv_op", opcodes, "uint16_t"),
        "",
    ]
    for kind, enumeration in enumerations.items():
        header += [enum_definition(f"spv_{snake(kind)}", enumeration), ""]
    header += [
        enum_definition("glsl_std450", glsl_ops),
        "",
    ]
    for name, path in extra_sets:
        header += [enum_definition(name, extended_set(path)), ""]
    header += [
        "// The operands, after the instruction number, that the grammar fixes for an instruction of each set (a",
        "// variadic instruction takes more), or -1 for a number that the set does not define.",
    ]
    for name, _ in extra_sets:
        header.append(f"int {name}_operand_count({name} instruction);")
    header += [
        "",
        "// The names that messages print: the prefix and the grammar's primary name, or \"unknown\". Never null.",
        'const char* spirv_name_op(spv_op op);',
    ]
    for function, kind, _ in NAME_FUNCTIONS:
        header.append(f"const char* {function}(spv_{snake(kind)} value);")
    header += [
        "",
        "// The words that the grammar allows an instruction, its first word included: `most` is 0 where operands",
        "// may follow without end. Both are 0 for an opcode that the grammar does not define.",
        "struct spirv_word_bounds {",
        "  uint16_t fewest, most;",
        "};",
        "spirv_word_bounds spirv_op_word_bounds(spv_op op);",
        "",
        "// Whether the grammar gives the instruction a result type operand (word 1), and a result id.",
        "bool spirv_op_has_result_type(spv_op op);",
        "bool spirv_op_has_result(spv_op op);",
        "",
        "// The known capabilities in ascending order of value, each with a dense index.",
        f"inline constexpr unsigned spirv_capability_count = {len(capabilities)};",
        "// -1 for a capability that the grammar does not know.",
        "int spirv_capability_index(spv_capability capability);",
        "spv_capability spirv_capability_at(unsigned index);",
        "",
        "}  // namespace brelind",
        "",
    ]

    source = [
        "// Generated from the Khronos SPIR-V grammar and our supplement.",
        '#include "compiler/spirv/grammar.h"',
        "",
        "#include <algorithm>",
        "#include <array>",
        "#include <span>",
        "",
        "namespace brelind {",
        "namespace {",
        "",
        "struct spirv_enumerant_name {",
        "  uint32_t value;",
        "  const char* name;",
        "};",
        "",
        "const char* find_name(std::span<const spirv_enumerant_name> table, uint32_t value) {",
        "  auto row = std::ranges::lower_bound(table, value, {}, &spirv_enumerant_name::value);",
        '  return row != table.end() && row->value == value ? row->name : "unknown";',
        "}",
        "",
        "struct spirv_operand_count {",
        "  uint32_t instruction;",
        "  int count;",
        "};",
        "",
        "int find_operand_count(std::span<const spirv_operand_count> table, uint32_t instruction) {",
        "  auto row = std::ranges::lower_bound(table, instruction, {}, &spirv_operand_count::instruction);",
        "  return row != table.end() && row->instruction == instruction ? row->count : -1;",
        "}",
        "",
        name_table("op_names", opcodes, "Spv"),
        "",
    ]
    for function, kind, prefix in NAME_FUNCTIONS:
        source += [name_table(f"{snake(kind)}_names", enumerations[kind], prefix), ""]

    def opcode_list(variable, values):
        body = ", ".join(str(value) for value in sorted(values))
        return f"constexpr uint16_t {variable}[] = {{{body}}};"

    bound_rows = ",\n".join(f"    {{{opcode}, {{{fewest}, {most}}}}}" for opcode, (fewest, most) in bounds)
    source += [
        "struct opcode_word_bounds {",
        "  uint16_t opcode;",
        "  spirv_word_bounds bounds;",
        "};",
        "",
        f"constexpr opcode_word_bounds word_bounds[] = {{\n{bound_rows},\n}};",
        "",
        opcode_list("result_type_ops", result_type),
        opcode_list("result_ops", result),
        "",
        f"constexpr std::array<uint32_t, {len(capabilities)}> capabilities = {{"
        + ", ".join(str(value) for value in capabilities) + "};",
        "",
        "}  // namespace",
        "",
        "const char* spirv_name_op(spv_op op) { return find_name(op_names, uint32_t(op)); }",
    ]
    for function, kind, _ in NAME_FUNCTIONS:
        source.append(f"const char* {function}(spv_{snake(kind)} value) "
                      f"{{ return find_name({snake(kind)}_names, uint32_t(value)); }}")
    source.append("")
    for name, path in extra_sets:
        source += operand_count_function(name, path)
    source += [
        "",
        "spirv_word_bounds spirv_op_word_bounds(spv_op op) {",
        "  auto row = std::ranges::lower_bound(word_bounds, uint16_t(op), {}, &opcode_word_bounds::opcode);",
        "  return row != std::end(word_bounds) && row->opcode == uint16_t(op) ? row->bounds : spirv_word_bounds{};",
        "}",
        "",
        "bool spirv_op_has_result_type(spv_op op) { return std::ranges::binary_search(result_type_ops, uint16_t(op)); }",
        "bool spirv_op_has_result(spv_op op) { return std::ranges::binary_search(result_ops, uint16_t(op)); }",
        "",
        "int spirv_capability_index(spv_capability capability) {",
        "  auto found = std::ranges::lower_bound(capabilities, uint32_t(capability));",
        "  return found != capabilities.end() && *found == uint32_t(capability) ? int(found - capabilities.begin()) : -1;",
        "}",
        "",
        "spv_capability spirv_capability_at(unsigned index) { return spv_capability(capabilities[index]); }",
        "",
        "}  // namespace brelind",
        "",
    ]

    folder = os.path.join(out, "compiler", "spirv")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "grammar.h"), "w") as file:
        file.write("\n".join(header))
    with open(os.path.join(folder, "grammar.cpp"), "w") as file:
        file.write("\n".join(source))


if __name__ == "__main__":
    main()
