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


def read_prototypes(registry_path, own_path):
    """name -> (result, parameters)"""
    prototypes = {}
    for command in registry.load(registry_path).iterfind("commands/command"):
        name = command.findtext("proto/name")
        result = "".join(command.find("proto").itertext()).removesuffix(name).strip()
        prototypes[name] = result, tuple("".join(param.itertext()) for param in command.iterfind("param"))
    for line in registry.list_lines(own_path):
        result, name, parameters = re.fullmatch(r"(.+) (\w+)\((.*)\)", line).groups()
        prototypes[name] = result, tuple(filter(None, parameters.split(", ")))
    return prototypes


def load(registry_path, list_path, own_path):
    commands = read_rows(list_path)
    prototypes = read_prototypes(registry_path, own_path)
    for command in commands:
        if command.name not in prototypes:
            sys.exit(f"{own_path}: no prototype for {command.name}")
        command.result, command.parameters = prototypes[command.name]
    return commands
