"""Writes the bodies of the vertex attribute commands, from their names, for gl/vbo/attrib_commands.h.

usage: generate_attribute_commands.py <output folder> <gl.xml> <commands.txt> <prototypes.txt>
"""

import re
import sys

import command_table
import registry

# The stem of a name -> the attribute, and whether integers are normalised.
CONVENTIONAL = {
    "Vertex": ("VERT_ATTRIB_POS", False),
    "Normal": ("VERT_ATTRIB_NORMAL", True),
    "Color": ("VERT_ATTRIB_COLOR0", True),
    "SecondaryColor": ("VERT_ATTRIB_COLOR1", True),
    "FogCoord": ("VERT_ATTRIB_FOG", False),
    "Index": ("VERT_ATTRIB_COLOR_INDEX", False),
    "EdgeFlag": ("VERT_ATTRIB_EDGEFLAG", False),
    "TexCoord": ("VERT_ATTRIB_TEX0", False),
    "MultiTexCoord": ("texture_attrib({})", False),
}
NAME = re.compile(
    rf"(?P<stem>VertexAttribs?|{'|'.join(CONVENTIONAL)})(?P<kind>[ILP]?)(?P<size>[1-4]?)(?P<normalized>N?)"
    r"(?P<type>u?[bsi]|ui64|[fdh]|)(?P<vector>v?)(?P<vendor>NV|ARB|)"
)
# Error messages name some commands as the extensions did that introduced them.
MESSAGE_SUFFIXES = {r"VertexAttrib[1-4]fv?": "ARB", r"VertexAttribI([1-4]u?i|[2-4]u?iv)": "EXT"}


class AttributeCommand:
    def __init__(self, command, parts):
        self.command = command
        self.__dict__.update(parts.groupdict())
        self.size = int(self.size or 1)
        self.arguments = [re.search(r"\w+$", parameter)[0] for parameter in command.parameters]
        self.numbered = self.stem.startswith("VertexAttrib") and self.vendor == "NV" and (
            self.type != "h" or self.stem == "VertexAttribs")

    @property
    def group(self):
        if self.stem == "VertexAttrib" and self.vendor != "NV":
            return "generic"
        return "position" if self.stem.startswith("Vertex") else "conventional"

    @property
    def message(self):
        name = self.command.member
        suffixes = [suffix for pattern, suffix in MESSAGE_SUFFIXES.items() if re.fullmatch(pattern, name)]
        return f'"{name}{"".join(suffixes)}"'

    def value(self, pointer):
        """The expression that converts the components at `pointer`."""
        if self.type == "h":
            return f"half_components<{self.size}>({pointer})"
        if self.normalized or CONVENTIONAL.get(self.stem, (None, False))[1] or (self.numbered and self.type == "ub"):
            return f"normalized_components<{self.size}>({pointer})"
        stored = {
            "I": "uint32_t" if self.type.startswith("u") else "int32_t",
            "L": "double" if self.type == "d" else "uint64_t",
        }.get(self.kind, "float")
        return f"cast_components<{stored}, {self.size}>({pointer})"

    def packed_body(self):
        *leading, word = self.arguments
        pointer = word if self.vector else f"&{word}"
        if self.stem == "VertexAttrib":
            return f"store_generic_packed<{self.size}>({', '.join(leading)}, {pointer}, {self.message});"
        attrib, normalized = CONVENTIONAL[self.stem]
        return (f"store_packed<{self.size}>({attrib.format(leading[0])}, {leading[-1]}, {str(normalized).lower()}, "
                f"{pointer}, {self.message});")

    def body(self):
        if self.kind == "P":
            return self.packed_body()
        first, last = self.arguments[0], self.arguments[-1]
        if self.stem == "VertexAttribs":
            value = self.value(f"{last} + {self.size} * i")
            return f"store_run({first}, {self.arguments[1]}, [=](int64_t i) {{ return {value}; }});"

        value = self.value(last if self.vector else f"std::array{{{', '.join(self.arguments[-self.size:])}}}.data()")
        # So that these share a vertex layout with their four-component forms.
        if (self.stem, self.size) == ("Color", 3) and self.type not in ("f", "h"):
            value = f"with_unit_w({value})"
        # The components are read only once the index is accepted.
        if self.numbered:
            return f"store_numbered({first}, [=] {{ return {value}; }});"
        if self.stem == "VertexAttrib":
            return f"store_generic({first}, [=] {{ return {value}; }}, {self.message});"
        return f"store({CONVENTIONAL[self.stem][0].format(first)}, {value});"

    def assignment(self):
        return f"table.{self.command.member} = []({', '.join(self.command.parameters)}) {{ {self.body()} }};"


def attribute_commands(commands):
    matches = ((command, NAME.fullmatch(command.member)) for command in commands if command.availability == "none")
    return [AttributeCommand(command, parts) for command, parts in matches if parts]


def main(folder, *inputs):
    commands = attribute_commands(command_table.load(*inputs))
    for group in ("generic", "position", "conventional"):
        lines = [command.assignment() for command in commands if command.group == group]
        registry.write(folder, f"gl/vbo/{group}_commands.inc", "\n".join(lines))


if __name__ == "__main__":
    main(*sys.argv[1:])
