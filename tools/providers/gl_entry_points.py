"""Writes the GL entry points of the client libraries, and the header that declares them to our own programs.

Usage: gl_entry_points.py OUTPUT_FOLDER GL_REGISTRY COMMAND_LIST OWN_PROTOTYPES
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "gl"))
import command_table

POINTER_SIZE = 8


def entry_point(command):
    """One load of the thread's dispatch table and one jump; the arguments stay where the caller put them."""
    lines = [".balign 16"]
    for name in [command.name, *command.aliases]:
        lines += [f".globl {name}", f".type {name}, @function", f"{name}:"]
    return lines + ["  movq _vorl_glapi_tls_Dispatch@GOTTPOFF(%rip), %r11",
                    "  movq %fs:(%r11), %r11",
                    f"  jmp *{command.slot * POINTER_SIZE}(%r11)"]


def main(output, *inputs):
    commands = command_table.load(*inputs)
    assembly = [".text", *(line for command in commands for line in entry_point(command)),
                '.section .note.GNU-stack, "", @progbits']
    pathlib.Path(output, "gl_entry_points.s").write_text("\n".join(assembly) + "\n")

    header = ["// Generated from the command table.", "#pragma once", '#include "khronos/gl.h"', 'extern "C" {']
    header += [f"{command.declaration(name)};" for command in commands for name in [command.name, *command.aliases]]
    pathlib.Path(output, "khronos", "gl_commands.h").write_text("\n".join(header + ["}"]) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
