"""The command table: our list of slots, joined with the prototypes of the registry."""

import re
import sys
from dataclasses import dataclass

import registry


@dataclass
class Command:
    slot: int
    name: str
    availability: str
    options: dict  # the optional words of the row; a bare word maps to ""
    result: str = ""
    parameters: tuple = ()  # C declarations, such as "const GLfloat *v"
    in_es1: bool = False  # OpenGL ES 1.1 or one of its extensions has it, under one of its names, or the row says es1

    @property
    def twin(self):
        return "twin" in self.options

    @property
    def aliases(self):
        return self.options["alias"].split(",") if "alias" in self.options else []

    @property
    def member(self):
        """Its name in gl_dispatch_table."""
        return self.name.removeprefix("gl")

    def declaration(self, declarator):
        return f"{self.result} {declarator}({', '.join(self.parameters)})"


def read_rows(path):
    commands = []
    for line in registry.list_lines(path):
        slot, name, availability, *words = line.split()
        if int(slot) != len(commands):
            sys.exit(f"{path}: {name} is out of order")
        commands.append(Command(int(slot), name, availability, dict(word.partition("=")[::2] for word in words)))
    return commands


def read_prototypes(root, own_path):
    """name -> (result, parameters)"""
    prototypes = {}
    for command in root.iterfind("commands/command"):
        name = command.findtext("proto/name")
        result = "".join(command.find("proto").itertext()).removesuffix(name).strip()
        prototypes[name] = result, tuple("".join(param.itertext()) for param in command.iterfind("param"))
    for line in registry.list_lines(own_path):
        result, name, parameters = re.fullmatch(r"(.+) (\w+)\((.*)\)", line).groups()
        prototypes[name] = result, tuple(filter(None, parameters.split(", ")))
    return prototypes


def read_es1_names(root):
    """The commands of OpenGL ES 1.x and of the extensions that the registry offers it."""
    names = set()
    for feature in root.iterfind("feature"):
        if feature.get("api") == "gles1":
            names.update(command.get("name") for command in feature.iterfind("require/command"))
    for extension in root.iterfind("extensions/extension"):
        if "gles1" in extension.get("supported", "").split("|"):
            for require in extension.iterfind("require"):
                if require.get("api") in (None, "gles1"):
                    names.update(command.get("name") for command in require.iterfind("command"))
    return names


def load(registry_path, list_path, own_path):
    commands = read_rows(list_path)
    root = registry.load(registry_path)
    prototypes = read_prototypes(root, own_path)
    es1_names = read_es1_names(root)
    for command in commands:
        if command.name not in prototypes:
            sys.exit(f"{own_path}: no prototype for {command.name}")
        command.result, command.parameters = prototypes[command.name]
        command.in_es1 = "es1" in command.options or any(name in es1_names for name in [command.name, *command.aliases])
    return commands
