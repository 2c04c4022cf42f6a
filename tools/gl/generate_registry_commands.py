"""Writes the commands that each OpenGL and OpenGL ES version and each extension of the registry asks for, so that
a test can check that a context has every one of them.

usage: generate_registry_commands.py <output folder> <gl.xml>

registry_versions.inc has one row for each command of a version: name, the first compatibility, core and ES version
that has it as 10 * major + minor (0 for none), and what else it needs. registry_extensions.inc has one row for each
command of an extension: extension, command, the API mask of the kinds of context for which the extension asks for it,
and what else it needs. What else a command needs is a space-separated list of which any one suffices: extension
names, and versions as GL_VERSION_4_5 or GL_ES_VERSION_3_0; empty when it needs nothing.
"""

import re
import sys

import registry

# The kinds of context, as bits of registry_extension_command::apis.
COMPAT, CORE, ES = 1, 2, 4
EXTENSION_APIS = {"gl": COMPAT, "glcore": CORE, "gles2": ES}


# Commands that the registry lists without condition, although the standards make them depend on another extension.
NEEDS = {
    **{f"glGetn{name}{suffix}": "GL_ARB_imaging"
       for name in ("ColorTable", "ConvolutionFilter", "Histogram", "Minmax", "SeparableFilter")
       for suffix in ("", "ARB")},
    "glVertexWeighthNV": "GL_EXT_vertex_weighting",
    "glVertexWeighthvNV": "GL_EXT_vertex_weighting",
}

# Comments of <require> blocks that make the block depend on the extensions and versions that they name.
CONDITIONS = re.compile(r"^(Extend|Extended by|Supported only if|Depends on)\b| interactions with ")
EXTENSION_NAME = re.compile(r"\b(?:GL_)?((?:[A-Z0-9]+)_[A-Za-z0-9_]*[a-z][A-Za-z0-9_]*)")
ES_VERSION = re.compile(r"\b(?:OpenGL )?ES (\d)\.(\d)")
GL_VERSION = re.compile(r"\b(?:OpenGL|GL) (\d)\.(\d)")


def needs_of(require, own_name=""):
    comment = require.get("comment", "")
    if not CONDITIONS.search(comment):
        return []
    needs = [f"GL_ES_VERSION_{major}_{minor}" for major, minor in ES_VERSION.findall(comment)]
    comment = ES_VERSION.sub("", comment)
    needs += [f"GL_VERSION_{major}_{minor}" for major, minor in GL_VERSION.findall(comment)]
    needs += [f"GL_{name}" for name in EXTENSION_NAME.findall(comment) if f"GL_{name}" != own_name]
    return needs


def version_of(feature):
    major, minor = feature.get("number").split(".")
    return 10 * int(major) + int(minor)


def version_rows(root):
    since = {}  # name -> [compat, core, es]
    removed_from_core = set()
    for feature in registry.versions(root):
        api, number = feature.get("api"), version_of(feature)
        if api == "gles1":
            continue
        for require in feature.iterfind("require"):
            profile = require.get("profile")
            for command in require.iterfind("command"):
                row = since.setdefault(command.get("name"), [0, 0, 0])
                kinds = [2] if api == "gles2" else [k for k, p in ((0, "compatibility"), (1, "core")) if profile in (None, p)]
                for kind in kinds:
                    if not row[kind]:
                        row[kind] = number
        for remove in feature.iterfind("remove"):
            if remove.get("profile") in (None, "core"):
                removed_from_core.update(command.get("name") for command in remove.iterfind("command"))
    for name in removed_from_core:
        since[name][1] = 0
    return "\n".join(f'{{"{name}", {c}, {k}, {e}, "{NEEDS.get(name, "")}"}},' for name, (c, k, e) in sorted(since.items()))


def extension_rows(root):
    rows = []
    for extension in root.iterfind("extensions/extension"):
        supported = 0
        for api in extension.get("supported", "").split("|"):
            supported |= EXTENSION_APIS.get(api, 0)
        if not supported:
            continue
        for require in extension.iterfind("require"):
            apis = supported
            if require.get("api"):
                apis &= COMPAT | CORE if require.get("api") == "gl" else ES if require.get("api") == "gles2" else 0
            if require.get("profile") == "compatibility":
                apis &= ~CORE
            elif require.get("profile") == "core":
                apis &= ~COMPAT
            name, needs = extension.get("name"), needs_of(require, extension.get("name"))
            for command in require.iterfind("command"):
                if apis:
                    condition = " ".join(needs) or NEEDS.get(command.get("name"), "")
                    rows.append(f'{{"{name}", "{command.get("name")}", {apis}, "{condition}"}},')
    return "\n".join(rows)


def main(folder, gl_xml):
    root = registry.load(gl_xml)
    registry.write(folder, "registry_versions.inc", version_rows(root))
    registry.write(folder, "registry_extensions.inc", extension_rows(root))


if __name__ == "__main__":
    main(*sys.argv[1:])
