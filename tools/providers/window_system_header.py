"""Writes our own EGL or GLX header from its Khronos registry.

Usage: window_system_header.py OUTPUT_FOLDER REGISTRY EXTENSION_LIST

The header declares every core version and the listed extensions. It also defines BRELIND_<API>_COMMANDS(X), which
applies X to each command, and one string of extension names for each [group] of the list.
"""

import pathlib
import sys
import xml.etree.ElementTree as ElementTree

# What each registry leaves to the platform.
PRELUDES = {
    "egl": """#include <stdint.h>

typedef int32_t EGLint;
typedef uint64_t khronos_utime_nanoseconds_t;
typedef void* EGLNativeDisplayType;
typedef uintptr_t EGLNativeWindowType;
typedef uintptr_t EGLNativePixmapType;
#define EGL_CAST(type, value) ((type)(value))
""",
    "glx": """#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "khronos/gl.h"
""",
}


def text_of(element):
    return "".join(element.itertext()).strip()


def read_groups(path):
    groups = {}
    for line in pathlib.Path(path).read_text().splitlines():
        word = line.split("#")[0].strip()
        if word.startswith("["):
            current = groups.setdefault(word.strip("[]"), [])
        elif word:
            current.append(word)
    return groups


def main(output, registry_path, list_path):
    api = pathlib.Path(registry_path).stem
    registry = ElementTree.parse(registry_path).getroot()
    groups = read_groups(list_path)
    extensions = {extension.get("name"): extension for extension in registry.iterfind("extensions/extension")}
    features = registry.findall("feature") + [extensions[name] for names in groups.values() for name in names]
    wanted = {item.get("name") for feature in features for item in feature.iterfind("require/*")}

    commands = [c for c in registry.iterfind("commands/command") if c.findtext("proto/name") in wanted]
    wanted |= {name.text for command in commands for name in command.iter("ptype")}

    lines = [f"// Generated from {api}.xml.", "#pragma once", "", PRELUDES[api]]
    lines += [text_of(kind) for kind in registry.iterfind("types/type") if kind.findtext("name") in wanted]
    lines += [f"#define {enum.get('name')} {enum.get('value')}"
              for enum in registry.iterfind("enums/enum") if enum.get("name") in wanted]
    for command in commands:
        parameters = ", ".join(text_of(parameter) for parameter in command.iterfind("param"))
        lines.append(f'extern "C" [[gnu::visibility("default")]] {text_of(command.find("proto"))}({parameters});')
    prefix = f"BRELIND_{api.upper()}"
    lines.append(f"#define {prefix}_COMMANDS(X) " + " ".join(f"X({c.findtext('proto/name')})" for c in commands))
    lines += [f'#define {prefix}_{group.upper()}_EXTENSIONS "{" ".join(names)}"' for group, names in groups.items()]
    pathlib.Path(output, "khronos", f"{api}.h").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
