"""Writes everything that follows from the command table: declarations, the dispatch table and the name lookup.

usage: generate_dispatch.py <output folder> <gl.xml> <commands.txt> <prototypes.txt>
"""

import sys

import command_table
import registry

FORMS = ("validation::on", "validation::off")


def declarations(commands):
    lines = ['#pragma once\n\n#include "gl/glapi/validation.h"\n#include "khronos/gl.h"\n\nnamespace brelind {\n']
    for command in commands:
        prefix = "template <validation V = validation::on> [[gnu::used]] " if command.twin else ""
        lines.append(f"{prefix}{command.declaration(command.name)};")
    lines.append("\n// Naming both forms makes the file that defines a twin instantiate them, and `used` makes it keep them.")
    lines.append("inline void instantiate_twins() {")
    lines += [f"  (void)&{command.name}<{form}>;" for command in commands if command.twin for form in FORMS]
    return lines + ["}\n\n}  // namespace brelind"]


def table_members(commands):
    return [f"{command.declaration(f'(*{command.member})')};" for command in commands]


def command_rows(commands):
    return [f'{{"{command.name}", gl_availability::{command.availability}, {str(command.in_es1).lower()}}},'
            for command in commands]


def lookup_rows(commands):
    names = sorted((name, command.slot) for command in commands for name in [command.name, *command.aliases])
    return [f'{{"{name}", {slot}}},' for name, slot in names]


def slot_fill(commands):
    """Fills each named slot with an entry of its own signature, chosen by a template of (entry type, slot)."""
    lines = ["template <template <class, unsigned> class Entry>",
             "constexpr void fill_named_slots(gl_dispatch_table& table) {"]
    lines += [f"  table.{c.member} = &Entry<decltype(table.{c.member}), {c.slot}>::call;" for c in commands]
    return lines + ["}"]


def definitions(commands):
    """Weak references, so that a command which a family supplies, or nothing does, is simply null here."""
    installed = [command for command in commands if command.availability != "none"]
    lines = ['#include "gl/glapi/entry_point.h"\n\nnamespace brelind {\n']
    for command in installed:
        prefix = "template <validation V> " if command.twin else ""
        lines.append(f'{prefix}[[gnu::weak, gnu::visibility("hidden")]] {command.declaration(command.name)};')
    lines.append("\nvoid install_named_definitions(gl_dispatch_table& table, validation form) {")
    for command in installed:
        forms = [(f"form == {form} && ", f"{command.name}<{form}>") for form in FORMS]
        for test, function in forms if command.twin else [("", command.name)]:
            lines.append(f"  if ({test}&{function}) table.{command.member} = guarded<&{function}>;")
    return lines + ["}\n\n}  // namespace brelind"]


OUTPUTS = {
    "commands.h": declarations,
    "table_members.inc": table_members,
    "command_rows.inc": command_rows,
    "lookup_rows.inc": lookup_rows,
    "slot_fill.inc": slot_fill,
    "named_definitions.cpp": definitions,
}


def main(folder, *inputs):
    commands = command_table.load(*inputs)
    for name, lines in OUTPUTS.items():
        registry.write(folder, f"gl/glapi/{name}", "\n".join(lines(commands)))


if __name__ == "__main__":
    main(*sys.argv[1:])
