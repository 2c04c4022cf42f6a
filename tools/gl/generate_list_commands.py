"""Writes how display lists record the state commands, from gl/main/dlist/list_commands.txt and the registry.

usage: generate_list_commands.py <output folder> <gl.xml> <commands.txt> <prototypes.txt> <list_commands.txt>

For each recorded command it writes a capture record, which says how many elements each pointer argument has and
which argument is an image, and one line that hands the command to the visitor of gl/main/dlist/recorded_command.h.
"""

import re
import sys

import command_table
import registry

# What a length of COMPSIZE(pname) means, by the stem of the command.
VALUE_FAMILIES = (
    (r"(Multi)?Tex(ture)?Parameter|SamplerParameter", "tex_parameter"),
    (r"(Multi)?TexEnv", "tex_env"),
    (r"(Multi)?TexGen", "tex_gen"),
    (r"LightModel", "light_model"),
    (r"Light", "light"),
    (r"Fog", "fog"),
    (r"PointParameter", "point_parameter"),
    (r"PatchParameter", "patch_parameter"),
    (r"ClearBuffer", "clear_buffer"),
)


def registry_lengths(path):
    """name -> the len attribute of each parameter"""
    return {
        command.findtext("proto/name"): [param.get("len") for param in command.iterfind("param")]
        for command in registry.load(path).iterfind("commands/command")
    }


def read_rules(path):
    rules = {}
    for line in registry.list_lines(path):
        name, *words = line.split()
        if name in rules:
            sys.exit(f"{path}: {name} is listed twice")
        rules[name] = dict(word.partition("=")[::2] for word in words)
    return rules


def argument_names(command):
    return [re.search(r"\w+$", parameter)[0] for parameter in command.parameters]


def count_expression(length, arguments):
    """A C++ expression in 64 bits for a length such as "count*4"."""
    return re.sub(r"[A-Za-z_]\w*", lambda name: f"int64_t({name[0]})" if name[0] in arguments else name[0], length)


def value_family(command):
    for pattern, family in VALUE_FAMILIES:
        if re.match(pattern, command.member):
            return family
    sys.exit(f"no value count for the pointer of {command.name}")


class Recorded:
    def __init__(self, command, options, lengths):
        self.command = command
        self.options = options
        self.arguments = argument_names(command)
        self.lengths = lengths
        self.image = None

    def counts(self):
        counts = []
        for parameter, name, length in zip(self.command.parameters, self.arguments, self.lengths):
            if "*" not in parameter:
                counts.append("0")
            elif "image" in self.options:
                if self.image is not None:
                    sys.exit(f"{self.command.name} has two images")
                self.image = len(counts)
                counts.append("0")
            elif "const" not in parameter or parameter.count("*") > 1:
                sys.exit(f"{self.command.name}: {name} is not an array that a list can copy")
            elif "len" in self.options:
                counts.append(count_expression(self.options["len"], self.arguments))
            elif length is None:
                sys.exit(f"{self.command.name}: the registry gives no length for {name}")
            elif length == "COMPSIZE(pname)":
                counts.append(f"list_value_count(value_family::{value_family(self.command)}, pname)")
            elif length == "COMPSIZE(buffer)":
                counts.append(f"list_value_count(value_family::{value_family(self.command)}, buffer)")
            elif "COMPSIZE" in length:
                sys.exit(f"{self.command.name}: say how long {name} is")
            else:
                counts.append(count_expression(length, self.arguments))
        return counts

    def image_request(self):
        def argument(name, default):
            value = self.options.get(name) or (name if name in self.arguments else default)
            return value

        size = ", ".join(argument(name, "1") for name in ("width", "height", "depth"))
        return f"{{{self.dimensions()}, {{{size}}}, {argument('format', None)}, {argument('type', None)}}}"

    def dimensions(self):
        return 3 if "depth" in self.arguments else 2 if self.options.get("height") or "height" in self.arguments else 1

    def lines(self):
        counts = self.counts()
        name = f"capture_{self.command.member}"
        parameters = ", ".join(self.command.parameters)
        target = self.arguments.index("target") if "proxy" in self.options else -1
        lines = [
            f"struct {name} {{",
            f"  static constexpr int target = {target};",
            f"  static constexpr unsigned dimensions = {self.dimensions()};",
            f"  static constexpr int image = {-1 if self.image is None else self.image};",
            f"  static constexpr bool unpack = {str('unpack' in self.options or 'image' in self.options).lower()};",
        ]
        if "doubles" in self.options:
            lines.append("  static constexpr bool keeps_doubles = true;")
        if "anywhere" in self.options:
            lines.append("  static constexpr inside_begin_end begin_end = inside_begin_end::recorded_ahead;")
        if "oom" in self.options:
            lines.append(f'  static constexpr const char* out_of_memory = "{self.options["oom"]}";')
        lines += [
            f"  [[maybe_unused]] static std::array<int64_t, {len(counts)}> counts({parameters}) {{",
            f"    return {{{', '.join(counts)}}};",
            "  }",
        ]
        if self.image is not None:
            lines += [
                f"  static image_request image_of({parameters}) {{",
                f"    return {self.image_request()};",
                "  }",
            ]
        return lines + ["};"]

    def visit(self):
        slot = self.command.slot
        return f"  visit.template record<&gl_dispatch_table::{self.command.member}, {slot}, capture_{self.command.member}>();"


def refusal(command, options):
    message = options["refuse"] or f"{command.name}() during display list compile"
    name = f"refuse_{command.member}"
    return [f'struct {name} {{ static constexpr const char* message = "{message}"; }};'], \
        f"  visit.template refuse<&gl_dispatch_table::{command.member}, {name}>();"


def generate(commands, rules, lengths):
    by_name = {command.name: command for command in commands}
    declarations, visits = [], []
    for name, options in rules.items():
        command = by_name.get(name)
        if not command:
            sys.exit(f"list_commands.txt: {name} is no command")
        if command.result != "void":
            sys.exit(f"list_commands.txt: {name} returns a value, so a list cannot record it")
        if "vertices" in options:
            continue
        if "refuse" in options:
            declaration, visit = refusal(command, options)
        else:
            recorded = Recorded(command, options, lengths.get(name, [None] * len(command.parameters)))
            declaration, visit = recorded.lines(), recorded.visit()
        declarations += declaration
        visits.append(visit)
    return declarations + ["", "template <class Visitor>", "void visit_list_commands(Visitor& visit) {"] + visits + ["}"]


def main(folder, registry_path, list_path, own_path, rules_path):
    commands = command_table.load(registry_path, list_path, own_path)
    lines = generate(commands, read_rules(rules_path), registry_lengths(registry_path))
    registry.write(folder, "gl/main/dlist/list_commands.inc", "\n".join(lines))


if __name__ == "__main__":
    main(*sys.argv[1:])
