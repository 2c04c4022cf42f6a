"""Writes the GL thread's marshalling of every command: the command ids, the records, the marshal functions that
fill them on the application's thread, the replay functions that execute them, and the table that installs them.

usage: generate_marshal.py <output folder> <gl.xml> <commands.txt> <prototypes.txt> <marshal.txt>

The registry gives prototypes and plain lengths; marshal.txt gives everything else. A pointer whose length neither
says is an error, so that no command is marshalled on a guess.
"""

import re
import sys
from dataclasses import dataclass, field

import command_table
import registry
from generate_attribute_commands import attribute_commands

UNITS = 8
# The words of marshal.txt that are no parameter's name.
COMMAND_WORDS = {"hand", "sync", "result", "unpack", "pack", "install", "track", "direct_if", "answer",
                 "packed", "in_begin_end", "sample"}

# Stored width in bytes of every type passed by value. GLenum is narrowed to 16 bits.
WIDTHS = {
    "GLboolean": 1, "GLbyte": 1, "GLubyte": 1, "GLchar": 1,
    "GLshort": 2, "GLushort": 2, "GLhalfNV": 2, "GLenum": 2,
    "GLint": 4, "GLuint": 4, "GLsizei": 4, "GLbitfield": 4, "GLfloat": 4, "GLclampf": 4, "GLfixed": 4,
    "GLclampx": 4, "GLhandleARB": 4,
    "GLdouble": 8, "GLclampd": 8, "GLint64": 8, "GLuint64": 8, "GLint64EXT": 8, "GLuint64EXT": 8, "GLintptr": 8,
    "GLsizeiptr": 8, "GLsync": 8, "GLvdpauSurfaceNV": 8, "GLeglImageOES": 8,
}
POINTER_WIDTH = 8
# Narrowed fields: the stored type and how a value gets there.
NARROWED = {
    "u8": ("uint8_t", "glthread_saturate<uint8_t>"),
    "u16": ("uint16_t", "glthread_saturate<uint16_t>"),
    "i16": ("int16_t", None),  # a stride that does not fit is executed directly
}


@dataclass
class Parameter:
    name: str
    type: str  # as declared, without the name
    length: str | None  # the registry's len attribute
    rule: str | None = None  # from marshal.txt

    @property
    def is_pointer(self):
        return "*" in self.type

    @property
    def pointee(self):
        base = self.type.replace("const", "").replace("*", "").strip()
        return "GLubyte" if base == "void" else base

    @property
    def is_const_pointer(self):
        return self.is_pointer and self.type.strip().startswith("const") and self.type.count("*") == 1


@dataclass
class Field:
    name: str
    ctype: str
    width: int
    count: int = 0  # elements of an inline array, or 0 for a scalar
    store: str = ""  # how the marshal function turns the argument into the field


@dataclass
class Payload:
    parameter: Parameter
    element: str  # C type of an element
    count: str  # an int64_t expression of the arguments, with {p} before every parameter name
    string: bool = False
    by_name: bool = False  # counted by a value-count table, where 0 means a name that the table lacks


@dataclass
class Packing:
    """The shorter second record of a command whose pointer or offset is usually small."""
    name: str  # of the parameter
    ctype: str | None  # of its narrowed field, or None where the record keeps it only as null
    fields: list


@dataclass
class Marshalled:
    command: command_table.Command
    parameters: list
    words: dict
    unit: int = 0
    synchronous: bool = False
    sync_tests: list = field(default_factory=list)  # (condition, ...) that take the direct path
    fields: list = field(default_factory=list)
    arrays: list = field(default_factory=list)
    payloads: list = field(default_factory=list)
    availability: str = ""
    ids: tuple = ()
    packing: Packing | None = None

    @property
    def member(self):
        return self.command.member

    @property
    def record(self):
        return f"{self.member}_record"


class Unclassified(Exception):
    pass


def fail(message):
    raise Unclassified(message)


def split_declaration(declaration):
    name = re.search(r"(\w+)\s*$", declaration).group(1)
    return name, declaration[: -len(name)].strip()


def read_annotations(path):
    """name -> {word: value}, and the value-count tables: name -> {count: [enum names]}."""
    commands, tables = {}, {}
    for line in registry.list_lines(path):
        head, *words = line.split()
        if head == "table":
            name, *groups = words
            tables[name] = {int(count): names.split(",") for count, _, names in (g.partition(":") for g in groups)}
            continue
        if head in commands:
            sys.exit(f"generate_marshal.py: {head} is annotated twice")
        commands[head] = dict(word.partition("=")[::2] for word in words)
    return commands, tables


def registry_lengths(root):
    lengths = {}
    for command in root.iterfind("commands/command"):
        lengths[command.findtext("proto/name")] = {p.findtext("name"): p.get("len") for p in command.iterfind("param")}
    return lengths


def count_expression(expression, names):
    """A registry or annotation length as C, in 64 bits: "count*4" becomes "int64_t({p}count) * 4"."""
    def replace(match):
        word = match.group(0)
        if word in names:
            return f"int64_t({{p}}{word})"
        if word.isdigit():
            return word
        if word == "min":
            return "std::min<int64_t>"
        if word.startswith("glthread_"):  # a count function of ours, such as the bytes of a list name
            return word
        if re.fullmatch(r"[A-Z][A-Z0-9_]+", word):  # a limit of ours, such as MAX_DRAW_BUFFERS
            return f"int64_t({word})"
        fail(f"unknown name {word} in the length {expression}")
    return re.sub(r"\w+", replace, expression).replace("*", " * ").replace(",", ", ")


def classify(marshalled, tables):
    """Fills the record layout and the tests that send a call down the direct path."""
    command, words = marshalled.command, marshalled.words
    names = [p.name for p in marshalled.parameters]
    writes = False
    for parameter in marshalled.parameters:
        rule = words.get(parameter.name)
        if parameter.name in (words.get("unpack"), words.get("pack")) or \
                (parameter.is_pointer and words.get("packed") == parameter.name):
            rule = "offset"
        parameter.rule = rule
        if not parameter.is_pointer and parameter.type not in WIDTHS and "sync" not in words:
            fail(f"{command.name}: no width for {parameter.type}")
        # The registry leaves const off a few pointers that are only read; an array length given here says so.
        reads = rule is not None and rule.split(":")[0] in ("count", "fixed")
        if parameter.is_pointer and rule != "offset" and not parameter.is_const_pointer and not reads:
            writes = True
    marshalled.synchronous = "sync" in words or writes or "answer" in words or \
        (command.result != "void" and "result" not in words)
    if marshalled.synchronous:
        return

    scalars, arrays = [], []
    for parameter in marshalled.parameters:
        rule, name = parameter.rule, parameter.name
        if not parameter.is_pointer:
            width = WIDTHS[parameter.type]
            ctype, store = parameter.type, name
            if parameter.type == "GLenum":
                ctype, store = "uint16_t", f"glthread_enum16({name})"
            if rule in NARROWED:
                ctype, saturate = NARROWED[rule]
                width = int(rule[1:]) // 8
                if saturate:
                    store = f"{saturate}({name})"
                else:
                    marshalled.sync_tests.append(f"!glthread_fits<{ctype}>({name})")
            elif rule is not None:
                fail(f"{command.name}: {name}={rule} is not a narrowing")
            scalars.append(Field(name, ctype, width, store=store))
            continue
        if rule == "offset":
            scalars.append(Field(name, parameter.type, POINTER_WIDTH, store=name))
            continue
        element = parameter.pointee
        if element not in WIDTHS:
            fail(f"{command.name}: no width for the elements of {name}")
        length = parameter.length
        if rule is None and length and length.isdigit():
            arrays.append(Field(name, element, max(WIDTHS[element], 4 if element == "GLenum" else 0), int(length)))
            continue
        if rule and rule.startswith("fixed:"):
            arrays.append(Field(name, element, WIDTHS[element], int(rule.removeprefix("fixed:"))))
            continue
        if rule == "string" or (rule is None and length == f"COMPSIZE({name})" and element == "GLchar"):
            marshalled.payloads.append(Payload(parameter, "GLchar", "", string=True))
        elif rule and rule.startswith("count:"):
            marshalled.payloads.append(Payload(parameter, element, count_expression(rule[6:], names)))
        elif rule and rule.startswith("pname:"):
            table, _, pname = rule[6:].partition(",")
            if table not in tables:
                fail(f"{command.name}: no table {table}")
            marshalled.payloads.append(Payload(parameter, element, f"glthread_{table}_value_count({{p}}{pname or 'pname'})",
                                               by_name=True))
        elif rule is None and length and "COMPSIZE" not in length:
            marshalled.payloads.append(Payload(parameter, element, count_expression(length, names)))
        else:
            fail(f"{command.name}: the length of {name} ({length}) is not classified; annotate it in marshal.txt")
    marshalled.fields = sorted(scalars, key=lambda f: f.width)
    marshalled.arrays = arrays
    if "packed" in words:
        marshalled.packing = packing(marshalled)


def round_up(value, alignment):
    return -(-value // alignment) * alignment


def record_slots(fields, arrays):
    """The slots of a fixed record: the 2-byte id, then each field at its natural alignment."""
    end, alignment = 2, 2
    for f in fields:
        end = round_up(end, f.width) + f.width
        alignment = max(alignment, f.width)
    for a in arrays:
        end = round_up(end, a.width) + a.width * a.count
        alignment = max(alignment, a.width)
    return -(-round_up(end, alignment) // 8)


def packing(m):
    """The packed record: one slot shorter, with the value in the widest field that the other fields leave room for,
    placed last among the fields of its width."""
    name = m.words["packed"]
    full = next((f for f in m.fields if f.name == name and f.width == 8), None)
    if full is None or m.payloads:
        fail(f"{m.command.name}: packed={name} names no 8-byte field of a fixed record")
    others = [f for f in m.fields if f is not full]
    slots = record_slots(m.fields, m.arrays)
    for width in (4, 2):
        ctype = f"uint{8 * width}_t"
        fields = sorted(others + [Field(name, ctype, width)], key=lambda f: f.width)
        if record_slots(fields, m.arrays) == slots - 1:
            return Packing(name, ctype, fields)
    if record_slots(others, m.arrays) == slots - 1:
        return Packing(name, None, others)
    fail(f"{m.command.name}: a record without {name} is no shorter")


def element_type(ctype):
    return "GLuint" if ctype == "GLenum" else ctype


def record_struct(m, name=None, fields=None):
    lines = [f"struct {name or m.record} {{", "  glthread_cmd_header header;"]
    if m.payloads:
        lines.append("  uint16_t cmd_size;")
    lines += [f"  {f.ctype} {f.name};" for f in (m.fields if fields is None else fields)]
    lines += [f"  {element_type(a.ctype)} {a.name}[{a.count}];" for a in m.arrays]
    lines.append("};")
    if m.packing and fields is not None:
        lines.append(f"static_assert(glthread_slots_for(sizeof({name})) + 1 == glthread_slots_for(sizeof({m.record})));")
    return lines


def record_structs(m):
    lines = record_struct(m)
    if m.packing:
        lines += record_struct(m, f"{m.member}_packed_record", m.packing.fields)
    return lines


def call_arguments(m, prefix, packed=False):
    """The arguments of the executing call, read from `record` when `prefix` is "record.", else those given."""
    arguments = []
    payloads = {p.parameter.name for p in m.payloads}
    for parameter in m.parameters:
        if packed and parameter.name == m.packing.name:
            if m.packing.ctype is None:
                arguments.append(f"static_cast<{parameter.type}>(0)")
            elif parameter.is_pointer:
                arguments.append(f"reinterpret_cast<{parameter.type}>(uintptr_t{{record.{parameter.name}}})")
            else:
                arguments.append(f"{parameter.type}(record.{parameter.name})")
        elif prefix and parameter.name in payloads:
            payload = (f"glthread_payload<{parameter.type.replace('*', '').replace('const', '').strip()}>"
                       f"(&record, {parameter.name}_at)")
            arguments.append(payload if parameter.is_const_pointer else f"const_cast<{parameter.type}>({payload})")
        elif prefix and parameter.pointee == "GLubyte" and parameter.type.replace(" ", "") in ("constvoid*", "void*") \
                and parameter.name in [a.name for a in m.arrays]:
            arguments.append(f"record.{parameter.name}")
        else:
            arguments.append(f"{prefix}{parameter.name}")
    return ", ".join(arguments)


def payload_layout(m, count_of, indent="  "):
    """Statements that place each payload: `<name>_at`, its offset, and `end`, the record's byte length. Each array
    starts at a multiple of its element's alignment."""
    lines = [f"{indent}size_t end = sizeof({m.record});"]
    for payload in m.payloads:
        name = payload.parameter.name
        lines.append(f"{indent}const size_t {name}_at = glthread_align(end, alignof({payload.element}));")
        lines.append(f"{indent}end = {name}_at + size_t({count_of(payload)}) * sizeof({payload.element});")
    return lines


def hook_call(m, word):
    """The call that an annotation such as track=F or track=F(a,b) names: F(ctx, a, b), or F(ctx, every argument)."""
    function, _, arguments = m.words[word].partition("(")
    arguments = arguments.removesuffix(")").split(",") if arguments else [p.name for p in m.parameters]
    return f"{function}({', '.join(['ctx'] + [a for a in arguments if a])})"


def direct_call(m):
    arguments = ", ".join(["ctx"] + [p.name for p in m.parameters])
    if ("track" in m.words or "direct_if" in m.words) and not m.synchronous:
        return f"glthread_call_directly_and_reload<&gl_dispatch_table::{m.member}>({arguments})"
    return f"glthread_call_directly<&gl_dispatch_table::{m.member}>({arguments})"


def record_writes(m, record_type, id_name, fields, extra, indent):
    lines = [f"{indent}using record_type = {record_type};",
             f"{indent}[[maybe_unused]] auto& record = glthread_append<record_type>(ctx, glthread_command_id::{id_name}"
             f"{', ' + extra if extra else ''});"]
    if m.payloads:
        lines.append(f"{indent}record.cmd_size = uint16_t(glthread_slots_for(end));")
    for f in fields:
        if m.packing and f.name == m.packing.name and fields is m.packing.fields:
            lines.append(f"{indent}record.{f.name} = {f.ctype}(glthread_address({f.name}));")
        else:
            lines.append(f"{indent}record.{f.name} = {f.store};")
    for a in m.arrays:
        lines.append(f"{indent}std::memcpy(record.{a.name}, {a.name}, sizeof(record.{a.name}));")
    for payload in m.payloads:
        name = payload.parameter.name
        lines.append(f"{indent}glthread_copy_payload(&record, {name}_at, {name}, size_t({name}_count) * sizeof({payload.element}));")
    return lines


def marshal_function(m):
    declaration = m.command.declaration(f"marshal_{m.member}")
    lines = [f"{declaration} {{", "  gl_context& ctx = current_context();"]
    returns = "return " if m.command.result != "void" else ""
    if m.synchronous:
        if "answer" in m.words:
            lines.append(f"  if (const auto answer = {hook_call(m, 'answer')}) return *answer;")
        if "track" in m.words:
            if returns:
                lines.append(f"  auto result = {direct_call(m)};")
                lines.append(f"  {hook_call(m, 'track')};")
                return lines + ["  return result;", "}"]
            lines.append(f"  {direct_call(m)};")
            lines.append(f"  {hook_call(m, 'track')};")
            return lines + ["}"]
        lines.append(f"  {returns}{direct_call(m)};")
        return lines + ["}"]

    tests = list(m.sync_tests)
    if "direct_if" in m.words:
        tests.insert(0, hook_call(m, "direct_if"))
    if "track" in m.words and "in_begin_end" not in m.words:
        tests.insert(0, "glthread_inside_begin_end(ctx)")
    if "unpack" in m.words:
        tests.insert(0, "!glthread_takes_pixels_from_buffer(glthread_of(ctx).pixel_unpack_buffer, glthread_of(ctx))")
    if "pack" in m.words:
        tests.insert(0, "!glthread_takes_pixels_from_buffer(glthread_of(ctx).pixel_pack_buffer, glthread_of(ctx))")
    for payload in m.payloads:
        name = payload.parameter.name
        if payload.string:
            lines.append(f"  const int64_t {name}_count = {name} ? int64_t(std::strlen({name})) + 1 : -1;")
            tests.append(f"{name}_count < 0")
        else:
            lines.append(f"  const int64_t {name}_count = {payload.count.format(p='')};")
            # A table that does not know the name leaves the call to the executing side, which reports it.
            empty = "<= 0" if payload.by_name else "< 0"
            tests.append(f"!glthread_payload_allowed({name}_count, {name}, {name}_count {empty})")
    if m.payloads:
        lines += payload_layout(m, lambda payload: f"{payload.parameter.name}_count")
        tests.append("end > glthread_max_record_bytes")
    if tests:
        lines.append(f"  if ({' || '.join(tests)}) [[unlikely]]")
        lines.append(f"    return {direct_call(m)};")
    extra = "end - sizeof(record_type)" if m.payloads else ""
    if m.packing:
        fits = f"glthread_packs<{m.packing.ctype or 'void'}>({m.packing.name})"
        lines.append(f"  if ({fits}) {{")
        lines += record_writes(m, f"{m.member}_packed_record", m.ids[1], m.packing.fields, extra, "    ")
        lines.append("  } else {")
        lines += record_writes(m, m.record, m.ids[0], m.fields, extra, "    ")
        lines.append("  }")
    else:
        lines += record_writes(m, m.record, m.ids[0], m.fields, extra, "  ")
    if "track" in m.words:
        lines.append(f"  {hook_call(m, 'track')};")
    if "result" in m.words:
        lines.append(f"  return {m.words['result']};")
    return lines + ["}"]


def replay_count(payload):
    if payload.string:
        return f"std::strlen(glthread_payload<GLchar>(&record, {payload.parameter.name}_at)) + 1"
    return payload.count.format(p="record.")


def replay_function(m, packed=False):
    record = f"{m.member}_packed_record" if packed else m.record
    lines = [f"uint32_t unmarshal_{m.ids[1 if packed else 0]}(gl_context& ctx, const void* data) {{",
             f"  [[maybe_unused]] const auto& record = *static_cast<const {record}*>(data);"]
    if m.payloads:
        lines += payload_layout(m, replay_count)[:-1]
    lines.append(f"  ctx.dispatch.current->{m.member}({call_arguments(m, 'record.', packed)});")
    if m.payloads:
        lines.append("  return record.cmd_size;")
    else:
        lines.append("  return glthread_slots_for(sizeof(record));")
    return lines + ["}"]


def value_count_header(tables, root):
    lines = ["#pragma once", "", '#include "khronos/gl.h"', "", "namespace brelind {", ""]
    for name, groups in tables.items():
        lines.append(f"// The values that a parameter name of the {name.replace('_', ' ')} commands takes, or 0.")
        lines.append(f"constexpr int glthread_{name}_value_count(GLenum pname) {{")
        lines.append("  switch (pname) {")
        for count, names in sorted(groups.items(), reverse=True):
            lines += [f"    case {enum}:" for enum in names]
            lines.append(f"      return {count};")
        lines += ["    default:", "      return 0;", "  }", "}", ""]
        names = [enum for _, group in sorted(groups.items(), reverse=True) for enum in group]
        lines.append(f"inline constexpr GLenum glthread_{name}_names[] = {{{', '.join(names)}}};")
        lines.append("")
    return lines + ["}  // namespace brelind"]


def unit_source(unit, members):
    lines = ['#include "gl/glthread/marshal_runtime.h"', "", "namespace brelind {", "namespace {", ""]
    for m in members:
        if not m.synchronous:
            lines += record_structs(m) + [""]
    for m in members:
        lines += marshal_function(m) + [""]
    lines += ["}  // namespace", ""]
    for m in members:
        if not m.synchronous:
            lines += replay_function(m) + [""]
            if m.packing:
                lines += replay_function(m, packed=True) + [""]
    lines.append(f"extern const glthread_marshal_entry glthread_marshal_unit{unit}[] = {{")
    for m in members:
        lines.append(f"    {{{m.command.slot}, gl_availability::{m.availability}, "
                     f"glthread_generic_entry(glthread_guarded<&marshal_{m.member}>)}},")
    lines.append("};")
    lines.append(f"extern const size_t glthread_marshal_unit{unit}_size = {len(members)};")
    return lines + ["", "}  // namespace brelind"]


def units_source():
    lines = ['#include "gl/glthread/marshal_runtime.h"', "", "namespace brelind {", ""]
    for unit in range(UNITS):
        lines.append(f"extern const glthread_marshal_entry glthread_marshal_unit{unit}[];")
        lines.append(f"extern const size_t glthread_marshal_unit{unit}_size;")
    lines += ["", "std::span<const std::span<const glthread_marshal_entry>> glthread_marshal_units() {",
              "  static const std::span<const glthread_marshal_entry> units[] = {"]
    lines += [f"      {{glthread_marshal_unit{u}, glthread_marshal_unit{u}_size}}," for u in range(UNITS)]
    return lines + ["  };", "  return units;", "}", "", "}  // namespace brelind"]


# The round trip test: a recording table, whose entries log their arguments and the memory they point to, and one
# case per queued command, which calls its marshal function with arguments that survive their fields.
def test_value(parameter, index, m, tables, wide=False):
    """A value that survives the parameter's field. For the packed parameter, one that the packed record holds, or
    with `wide` one that only the full record does."""
    rule = parameter.rule
    name, _, value = m.words.get("sample", "").partition(":")
    if name == parameter.name:
        return value
    if m.packing and parameter.name == m.packing.name:
        value = (1 << 40) + 8 * index if wide else 0 if m.packing.ctype is None else 0x40 + 8 * index
        if parameter.is_pointer:
            return f"reinterpret_cast<{parameter.type}>(uintptr_t{{{value}}})"
        return f"{parameter.type}{{{value}}}"
    if parameter.name in counted_names(m):
        return "3"
    pnames = [p for p in m.payloads if "_value_count(" in p.count and f"{{p}}{parameter.name})" in p.count]
    if pnames:
        table = re.search(r"glthread_(\w+)_value_count", pnames[0].count).group(1)
        return max(tables[table].items())[1][0]
    if parameter.is_pointer:
        return f"reinterpret_cast<{parameter.type}>(uintptr_t{{{0x40 + 8 * index}}})"
    if rule in ("u8", "u16", "i16"):
        return {"u8": "7", "u16": "3", "i16": "-40"}[rule]
    values = {
        "GLenum": f"GLenum{{{0x1200 + index}}}", "GLboolean": "GLboolean{1}", "GLbyte": f"GLbyte{{{-3 - index}}}",
        "GLubyte": f"GLubyte{{{200 + index}}}", "GLshort": f"GLshort{{{-300 - index}}}",
        "GLushort": f"GLushort{{{60000 + index}}}", "GLhalfNV": f"GLhalfNV{{{0x3C00 + index}}}",
        "GLfloat": f"{1.5 + index}f", "GLclampf": f"{0.25 + index}f", "GLdouble": f"{2.75 + index}",
        "GLclampd": f"{0.5 + index}", "GLint64": f"GLint64{{{-(1 << 40) - index}}}",
        "GLuint64": f"GLuint64{{{(1 << 40) + index}}}", "GLint64EXT": f"GLint64{{{-(1 << 41) - index}}}",
        "GLuint64EXT": f"GLuint64{{{(1 << 41) + index}}}", "GLintptr": f"GLintptr{{{(1 << 36) + index}}}",
        "GLsizeiptr": f"GLsizeiptr{{{(1 << 35) + index}}}", "GLsync": f"reinterpret_cast<GLsync>(uintptr_t{{{0x7000 + index}}})",
        "GLvdpauSurfaceNV": f"GLvdpauSurfaceNV{{{0x9000 + index}}}", "GLeglImageOES": f"reinterpret_cast<GLeglImageOES>(uintptr_t{{{0x8000 + index}}})",
    }
    return values.get(parameter.type, f"{parameter.type}{{{100 + 7 * index}}}")


def counted_names(m):
    names = set()
    for payload in m.payloads:
        names.update(re.findall(r"\{p\}(\w+)\)", payload.count) if "_value_count(" not in payload.count else [])
    return names


def pointed_bytes(m, parameter, prefix):
    """The bytes that a pointer argument points to, as an expression, or None for an address."""
    if parameter.rule == "offset":
        return None
    for a in m.arrays:
        if a.name == parameter.name:
            return f"{a.count} * sizeof({element_type(a.ctype)})"
    for payload in m.payloads:
        if payload.parameter is parameter:
            if payload.string:
                return f"std::strlen({parameter.name}) + 1"
            return f"size_t({payload.count.format(p=prefix)}) * sizeof({payload.element})"
    return None


def element_of(m, parameter):
    array = next((a for a in m.arrays if a.name == parameter.name), None)
    if array:
        return element_type(array.ctype)
    return next(p.element for p in m.payloads if p.parameter is parameter)


# Hooks that hand the batch to the worker, which may then replay the call before the test looks.
SUBMITTING_HOOKS = ("glthread_track_flush", "glthread_track_program_change", "glthread_track_end_list",
                    "glthread_track_delete_lists")


def round_trip_source(queued, tables):
    lines = ["// Included by the round trip test, which defines `round_trip_log` and `round_trip_fixture`.",
             "namespace recorded {", ""]
    for m in queued:
        lines.append(f"{m.command.declaration(m.member)} {{")
        lines.append(f'  [[maybe_unused]] round_trip_log& log = round_trip_log::begin("{m.member}");')
        for parameter in m.parameters:
            size = pointed_bytes(m, parameter, "")
            lines.append(f"  log.memory({parameter.name}, {size}, alignof({element_of(m, parameter)}));"
                         if parameter.is_pointer and size else f"  log.value({parameter.name});")
        if m.command.result != "void":
            lines.append("  return {};")
        lines += ["}", ""]
    lines += ["}  // namespace recorded", "", "inline void fill_recording_table(gl_dispatch_table& table) {"]
    lines += [f"  table.{m.member} = recorded::{m.member};" for m in queued]
    lines += ["}", ""]
    # One function per case: a single function of them all takes the compiler far longer. A command with a packed
    # record has a case for each record.
    cases = [(m, False) for m in queued] + [(m, True) for m in queued if m.packing]
    for m, wide in cases:
        lines.append(f"inline void round_trip_{m.member}{'_wide' if wide else ''}(round_trip_fixture& round_trip) {{")
        arguments = []
        for index, parameter in enumerate(m.parameters):
            if parameter.is_pointer and pointed_bytes(m, parameter, ""):
                arguments.append(f"{parameter.name}_memory.data()")
                continue
            value = test_value(parameter, index, m, tables, wide)
            lines.append(f"    {parameter.type} const {parameter.name} = {value};")
            arguments.append(parameter.name)
        for parameter in m.parameters:
            if not (parameter.is_pointer and pointed_bytes(m, parameter, "")):
                continue
            payload = next((p for p in m.payloads if p.parameter is parameter), None)
            if payload and payload.string:
                lines.append(f"    std::vector<GLchar> {parameter.name}_memory = round_trip.string();")
                continue
            array = next((a for a in m.arrays if a.name == parameter.name), None)
            element = element_type(array.ctype) if array else payload.element
            count = str(array.count) if array else f"size_t({payload.count.format(p='')})"
            lines.append(f"    std::vector<{element}> {parameter.name}_memory = round_trip.pattern<{element}>({count});")
        call = ", ".join(arguments)
        memories = [f"{p.name}_memory" for p in m.parameters if p.is_pointer and pointed_bytes(m, p, "")]
        scribble = " ".join(f"round_trip.scribble({memory});" for memory in memories)
        buffer = "GL_PIXEL_UNPACK_BUFFER" if "unpack" in m.words else "GL_PIXEL_PACK_BUFFER" if "pack" in m.words else "0"
        submits = str(m.words.get("track", "").partition("(")[0] in SUBMITTING_HOOKS).lower()
        lines.append(f'    round_trip.check("{m.member}", {buffer}, {submits}, [&] {{ recorded::{m.member}({call}); }},')
        lines.append(f"                     [&] {{ round_trip.marshal().{m.member}({call}); }}, [&] {{ {scribble} }});")
        lines += ["}", ""]
    lines.append("inline void (*const round_trip_cases[])(round_trip_fixture&) = {")
    lines += [f"    round_trip_{m.member}{'_wide' if wide else ''}," for m, wide in cases]
    return lines + ["};"]


def main(folder, registry_path, list_path, own_path, annotation_path):
    commands = command_table.load(registry_path, list_path, own_path)
    root = registry.load(registry_path)
    lengths = registry_lengths(root)
    annotations, tables = read_annotations(annotation_path)
    # A row may name a command by any of its names.
    by_name = {name: command for command in commands for name in [command.name, *command.aliases]}
    for name in list(annotations):
        if name not in by_name:
            sys.exit(f"generate_marshal.py: marshal.txt names {name}, which is no command")
        annotations[by_name[name].name] = annotations.pop(name)

    # The immediate-mode installer gives the generic attributes to both desktop profiles and the others to the
    # compatibility profile; marshal.txt names those that OpenGL ES has as well.
    immediate = {a.command.name: "desktop" if a.group == "generic" else "compat" for a in attribute_commands(commands)}
    marshalled, problems = [], []
    for command in commands:
        words = annotations.get(command.name, {})
        if "hand" in words:
            continue
        availability = words.get("install", command.availability)
        if availability == "none":
            availability = immediate.get(command.name, "none")
        if availability == "none":
            continue
        registry_lens = lengths.get(command.name, {})
        parameters = [Parameter(*split_declaration(d), None) for d in command.parameters]
        for parameter in parameters:
            parameter.length = registry_lens.get(parameter.name)
        unknown = set(words) - COMMAND_WORDS - {p.name for p in parameters}
        unknown |= {words[w] for w in ("pack", "unpack", "packed") if w in words} - {p.name for p in parameters}
        if unknown:
            problems.append(f"{command.name}: marshal.txt names {', '.join(sorted(unknown))}, which it does not have")
        m = Marshalled(command, parameters, words, availability=availability)
        try:
            classify(m, tables)
        except Unclassified as problem:
            problems.append(str(problem))
        marshalled.append(m)
    if problems:
        sys.exit("\n".join(f"generate_marshal.py: {problem}" for problem in problems))

    ids = []
    for m in marshalled:
        if not m.synchronous:
            m.ids = (m.member, f"{m.member}_packed") if m.packing else (m.member,)
            ids += m.ids
    per_unit = -(-len(marshalled) // UNITS)
    for index, m in enumerate(marshalled):
        m.unit = index // per_unit

    registry.write(folder, "gl/glthread/generated_command_ids.inc",
                   "#define BRELIND_GLTHREAD_GENERATED_COMMANDS(X) \\\n" +
                   " \\\n".join(f"  X({name})" for name in ids) + "\n")
    registry.write(folder, "gl/glthread/value_counts.h", "\n".join(value_count_header(tables, root)))
    for unit in range(UNITS):
        members = [m for m in marshalled if m.unit == unit]
        registry.write(folder, f"gl/glthread/marshal_unit{unit}.cpp", "\n".join(unit_source(unit, members)))
    registry.write(folder, "gl/glthread/marshal_units.cpp", "\n".join(units_source()))
    queued = [m for m in marshalled if not m.synchronous]
    registry.write(folder, "gl/glthread/marshal_round_trip.inc", "\n".join(round_trip_source(queued, tables)))


if __name__ == "__main__":
    main(*sys.argv[1:])
