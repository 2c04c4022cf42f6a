"""Writes "khronos/gl.h" (scalar types and enumerants) and the rows of the enumerant name table.

usage: generate_header.py <output folder> <gl.xml> <enums.txt>
"""

import sys

import registry

TYPES = """\
#pragma once

#include <cstdint>

using GLvoid = void;
using GLboolean = std::uint8_t;
using GLbyte = std::int8_t;
using GLubyte = std::uint8_t;
using GLshort = std::int16_t;
using GLushort = std::uint16_t;
using GLint = std::int32_t;
using GLuint = std::uint32_t;
using GLint64 = std::int64_t;
using GLuint64 = std::uint64_t;
using GLint64EXT = GLint64;
using GLuint64EXT = GLuint64;
using GLsizei = std::int32_t;
using GLenum = std::uint32_t;
using GLenum16 = std::uint16_t;  // for stored state: nearly every enumerant fits
using GLbitfield = std::uint32_t;
using GLbitfield64 = std::uint64_t;
using GLfixed = std::int32_t;
using GLclampx = std::int32_t;
using GLhalf = std::uint16_t;
using GLhalfNV = GLhalf;
using GLfloat = float;
using GLclampf = float;
using GLdouble = double;
using GLclampd = double;
using GLchar = char;
using GLcharARB = char;
using GLintptr = std::intptr_t;
using GLsizeiptr = std::intptr_t;
using GLhandleARB = std::uint32_t;
using GLvdpauSurfaceNV = GLintptr;
using GLeglImageOES = void*;
using GLsync = struct __GLsync*;
using GLDEBUGPROC = void (*)(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                             const GLchar* message, const void* user_param);
"""

# The many names of 0 and 1 would otherwise be decided by the order of the registry.
PREFERRED_NAMES = {0: "GL_NONE", 1: "GL_TRUE"}
# The vendor word of our own enumerants.
OUR_WORD = "VORL"


def wanted_enums(root, words):
    """name -> C literal, core versions first."""
    literals = {}
    for enum in root.iterfind("enums/enum"):
        if enum.get("api") != "gl" or enum.get("name") not in literals:
            literals[enum.get("name")] = enum.get("value") + enum.get("type", "")
    extensions = {extension.get("name"): extension for extension in root.iterfind("extensions/extension")}

    def required(element):
        return {enum.get("name"): literals[enum.get("name")] for enum in element.iterfind("require/enum")}

    wanted = {}
    for version in registry.versions(root):
        wanted |= required(version)
    for word in words:
        name, _, value = word.partition("=")
        wanted |= required(extensions[name]) if name in extensions else {name: value or literals[name]}
    return wanted


def suffix(name):
    return name.rsplit("_", 1)[-1]


def registry_names(root, enums, masks):
    """name -> value of every enumerant of the registry that names a value, for any API.

    A vendor word that one of our own enumerants replaces is replaced in the registry's other names too."""
    ours = {int(literal, 0): name for name, literal in enums.items() if suffix(name) == OUR_WORD}
    values, renamed = {}, {}
    for enum in root.iterfind("enums/enum"):
        name, literal = enum.get("name"), enum.get("value") + enum.get("type", "")
        if name in masks or literal[-1] in "ul" or literal[0] == "-" or int(literal, 0) > 0x7FFFFFFF:
            continue
        values.setdefault(name, int(literal, 0))
        own = ours.get(int(literal, 0))
        if own and name.rsplit("_", 1)[0] == own.rsplit("_", 1)[0]:
            renamed[suffix(name)] = OUR_WORD
    return {name.rsplit("_", 1)[0] + "_" + renamed[suffix(name)] if suffix(name) in renamed else name: value
            for name, value in values.items()}


def name_rows(root, enums):
    """One name for each value, sorted by value.

    The enumerants that gl.h defines come first, in its order, so that the unsuffixed core name wins; a value that
    only the rest of the registry names takes an unsuffixed name where there is one, then ARB, KHR, OES, EXT and
    other vendors' names, each in the registry's order."""
    vendors = {extension.get("name").split("_")[1] for extension in root.iterfind("extensions/extension")}
    preference = {"ARB": 1, "KHR": 2, "OES": 3, "EXT": 4}

    def rank(name):
        return preference.get(suffix(name), 5) if suffix(name) in vendors else 0

    masks = {enum.get("name") for enum in root.iterfind("enums[@type='bitmask']/enum")}
    names = dict(PREFERRED_NAMES)
    for name, literal in enums.items():
        if name not in masks and literal[-1] not in "ul" and literal[0] != "-":
            names.setdefault(int(literal, 0), name)
    others = registry_names(root, enums, masks)
    for name in sorted(others, key=rank):
        names.setdefault(others[name], name)
    return [f'{{{value:#x}, "{name}"}},' for value, name in sorted(names.items())]


def main(folder, registry_path, list_path):
    root = registry.load(registry_path)
    enums = wanted_enums(root, " ".join(registry.list_lines(list_path)).split())
    registry.write(folder, "khronos/gl.h", "\n".join([TYPES] + [f"#define {n} {v}" for n, v in enums.items()]))
    registry.write(folder, "khronos/enum_names.inc", "\n".join(name_rows(root, enums)))


if __name__ == "__main__":
    main(*sys.argv[1:])
