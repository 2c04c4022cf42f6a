"""Reads algebraic rules (see src/compiler/nir/algebraic/README.md) into trees with inferred bit sizes."""

import itertools
import re
from dataclasses import dataclass, field, replace

# Conversions that a rule may name without a result size, with the sizes that they come in.
FAMILIES = {name: (16, 32, 64) for name in ("i2f", "u2f", "f2f", "b2f")}
FAMILIES.update({name: (8, 16, 32, 64) for name in ("f2i", "f2u", "i2i", "u2u", "b2i")})


class RuleError(Exception):
    pass


@dataclass
class Opcode:
    commutes: bool
    output: str  # as in the opcode list, without the component count: "f32", "iN"
    inputs: list
    family: str  # the opcode's own name unless it is a sized conversion


def read_opcodes(path):
    opcodes = {}
    for name, properties, operands in re.findall(r"^NIR_OPCODE\((\w+), ([^,]+), (.*)\)", open(path).read(), re.M):
        output, *inputs = re.findall(r"[fiub](?:N|\d+)", operands)
        opcodes[name] = Opcode("commutes" in properties, output, inputs, name)
    for family, sizes in FAMILIES.items():
        for size in sizes:
            opcodes[f"{family}{size}"].family = family
        opcodes[family] = replace(opcodes[f"{family}32"], output="?")
    return opcodes


@dataclass(eq=False)
class Node:
    kind: str  # expression, variable, integer or real
    name: object  # the opcode, the variable's name or the number
    sources: list = field(default_factory=list)
    size: int = 0  # in bits; after inference, -1 - n stands for the size of class n
    predicate: str = ""
    components: str = ""
    constant: bool = False
    exact: bool = False

    def walk(self):
        yield self
        for source in self.sources:
            yield from source.walk()

    def substituted(self, arguments):
        if self.kind == "variable" and self.name in arguments:
            return arguments[self.name].substituted({})
        return replace(self, sources=[source.substituted(arguments) for source in self.sources])


@dataclass
class Rule:
    search: Node
    replacement: Node
    condition: str
    inexact: bool
    approximate: bool
    origin: str


class ExpressionParser:
    NUMBER = re.compile(r"\s*(-?(?:0x[0-9a-f]+|\d+(?:\.\d+)?(?:e-?\d+)?))(?:@(\d+))?")
    NAME = re.compile(r"\s*([#!]?)(\w+)(?:@(\d+))?(?::(\w+))?")

    def __init__(self, text, opcodes, macros):
        self.text, self.at, self.opcodes, self.macros = text, 0, opcodes, macros

    def take(self, pattern):
        match = re.compile(pattern).match(self.text, self.at)
        if match:
            self.at = match.end()
        return match

    def expect(self, pattern):
        match = self.take(pattern)
        if not match:
            raise RuleError(f"cannot read '{self.text[self.at:]}'")
        return match

    def whole(self):
        node = self.term()
        self.expect(r"\s*$")
        return node

    def term(self):
        if number := self.take(self.NUMBER):
            is_real = "x" not in number[1] and re.search("[.e]", number[1])
            kind, value = ("real", float(number[1])) if is_real else ("integer", int(number[1], 0))
            return Node(kind, value, size=int(number[2] or 0))
        mark, name, size, predicate = self.expect(self.NAME).groups()
        node = self.call(name) if self.take(r"\(") else Node("variable", name, constant=mark == "#")
        node.size = int(size or node.size)
        node.predicate = predicate or node.predicate
        if components := self.take(r"\.([0-9a-fxyzw])"):
            node.components = components[1]
        for inner in node.walk() if mark == "!" else ():
            inner.exact = inner.kind == "expression"
        return node

    def call(self, name):
        sources = [self.term()]
        while self.take(","):
            sources.append(self.term())
        self.expect(r"\s*\)")
        if name in self.macros and len(self.macros[name][0]) == len(sources):
            parameters, body = self.macros[name]
            return body.substituted(dict(zip(parameters, sources)))
        if name not in self.opcodes or len(self.opcodes[name].inputs) != len(sources):
            raise RuleError(f"no '{name}' takes {len(sources)} operands")
        return Node("expression", name, sources)


class SizeInference:
    """Unites the values that must have one bit size. A set's representative is a number once that is known."""

    def __init__(self, opcodes):
        self.opcodes, self.parent = opcodes, {}

    def find(self, item):
        while item in self.parent:
            item = self.parent[item]
        return item

    def unite(self, a, b):
        a, b = sorted((self.find(a), self.find(b)), key=lambda item: isinstance(item, int))
        if a != b and isinstance(a, int):
            raise RuleError(f"a value would have both {a} and {b} bits")
        if a != b:
            self.parent[a] = b

    def constrain(self, tree):
        for node in tree.walk():
            if node.size:
                self.unite(node, node.size)
            if node.kind == "variable":
                self.unite(node, node.name)
            if node.kind == "expression":
                opcode, open_size = self.opcodes[node.name], object()
                for value, operand in zip([node] + node.sources, [opcode.output] + opcode.inputs):
                    if operand != "?":
                        self.unite(value, open_size if operand[1] == "N" else int(operand[1:]))

    def assume_one_bit_booleans(self, tree):
        for node in tree.walk():
            is_boolean_input = node.kind == "expression" and self.opcodes[node.name].inputs[0] == "bN"
            if is_boolean_input and not isinstance(self.find(node.sources[0]), int):
                self.unite(node.sources[0], 1)

    def run(self, search, replacement):
        self.constrain(search)
        self.assume_one_bit_booleans(search)
        classes = list(dict.fromkeys(s for s in map(self.find, search.walk()) if not isinstance(s, int)))
        self.constrain(replacement)
        self.unite(search, replacement)
        classes = [self.find(item) for item in classes]
        if len(set(classes)) < len(classes) or any(isinstance(item, int) for item in classes):
            raise RuleError("the replacement does not fit all the sizes that the pattern matches")
        for node in itertools.chain(search.walk(), replacement.walk()):
            size = self.find(node)
            if not isinstance(size, int) and size not in classes:
                raise RuleError(f"the size of '{node.name}' is open")
            node.size = size if isinstance(size, int) else -1 - classes.index(size)


def logical_lines(path):
    """(number, indentation, text) of each statement. One continues while it ends with a comma, '=' or an arrow."""
    pending = None
    for number, line in enumerate(open(path), 1):
        text = re.sub(r"(^|\s)#(\s.*)?$", "", line.rstrip()).strip()
        if not text:
            continue
        indentation = len(line) - len(line.lstrip())
        pending = (*pending[:2], f"{pending[2]} {text}") if pending else (number, indentation, text)
        if not text.endswith((",", ">", "=")):
            yield pending
            pending = None


class RuleReader:
    def __init__(self, opcodes):
        self.opcodes, self.macros, self.rules = opcodes, {}, []

    def read(self, path):
        self.path = path
        self.block(list(logical_lines(path)), {}, [])

    def parse(self, text):
        return ExpressionParser(text, self.opcodes, self.macros).whole()

    def block(self, lines, names, conditions):
        while lines:
            (number, indentation, text), *lines = lines
            body = list(itertools.takewhile(lambda line: line[1] > indentation, lines))
            lines = lines[len(body):]
            origin = f"{self.path.split('/')[-1]}:{number}"
            try:
                text = re.sub(r"\{(.*?)\}", lambda match: str(eval(match[1], {}, names)), text)
                self.statement(text, body, names, conditions, origin)
            except RuleError as error:
                raise SystemExit(f"{origin}: error: {error}")

    def statement(self, text, body, names, conditions, origin):
        if loop := re.fullmatch(r"for (.+?) in (.+):", text):
            for row in loop[2].split(","):
                values = [int(word) if word.isdigit() else word for word in row.split()]
                self.block(body, names | dict(zip(loop[1].split(), values, strict=True)), conditions)
        elif table := re.fullmatch(r"table (\w+)", text):
            self.table = table[1]
        elif test := re.fullmatch(r"if (.+):", text):
            self.block(body, names, conditions + [test[1]])
        elif macro := re.fullmatch(r"let (\w+)\((.*?)\) = (.+)", text):
            self.macros[macro[1]] = (macro[2].split(", "), self.parse(macro[3]))
        elif (rule := re.fullmatch(r"(~?)(.+?) ([-~])> (.+?)(?: +if (.+))?", text)) and not body:
            search, replacement = self.parse(rule[2]), self.parse(rule[4])
            bound = {node.name for node in search.walk() if node.kind == "variable"}
            if any(node.kind == "variable" and node.name not in bound for node in replacement.walk()):
                raise RuleError("the replacement uses a variable that the pattern does not bind")
            SizeInference(self.opcodes).run(search, replacement)
            condition = " && ".join(f"({part})" for part in conditions + [rule[5]] if part)
            self.rules.append(Rule(search, replacement, condition, rule[1] == "~", rule[3] == "~", origin))
        else:
            raise RuleError("neither a rule nor a table, for, if or let")
