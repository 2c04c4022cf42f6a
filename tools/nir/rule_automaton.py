"""Builds the bottom-up tree automaton that tells which patterns can match at an instruction.

An item is the shape of a subpattern: opcodes, with leaves that are anything or a constant. A state is the set of
items that a value matches, held as a bit mask. Each opcode sees of its operands' states only the items that occur
under it, which keeps its transition table small.
"""

import itertools
from collections import defaultdict

ANYTHING, CONSTANT = 0, 1  # the first two items, and the first two states


class Automaton:
    def __init__(self, opcodes, patterns):
        self.opcodes = opcodes
        self.items = {"anything": ANYTHING, "constant": CONSTANT}
        self.shapes = defaultdict(list)  # by opcode family: (item, items of the operands), in every order allowed
        roots = [self.item_of(pattern) for pattern in patterns]
        self.states = {1 << ANYTHING: ANYTHING, 1 << ANYTHING | 1 << CONSTANT: CONSTANT}
        self.filters, self.transitions = {}, {}
        self.explore()
        self.candidates = [[i for i, root in enumerate(roots) if state >> root & 1] for state in self.states]

    def item_of(self, node):
        if node.kind != "expression":
            return ANYTHING if node.kind == "variable" and not node.constant else CONSTANT
        opcode = self.opcodes[node.name]
        operands = tuple(map(self.item_of, node.sources))
        orders = sorted({operands, operands[1::-1] + operands[2:]} if opcode.commutes else {operands})
        key = (opcode.family, orders[0])
        if key not in self.items:
            self.items[key] = len(self.items)
            self.shapes[opcode.family] += [(self.items[key], order) for order in orders]
        return self.items[key]

    def explore(self):
        """Extends every opcode's tables until no transition leads to a new state."""
        seen_states = 0
        while seen_states < len(self.states):
            seen_states = len(self.states)
            for family, shapes in self.shapes.items():
                self.tabulate(family, shapes)

    def tabulate(self, family, shapes):
        relevant = sum(1 << item for item in {item for _, operands in shapes for item in operands})
        views = {}
        self.filters[family] = [views.setdefault(state & relevant, len(views)) for state in self.states]
        arity = len(shapes[0][1])
        if len(self.transitions.get(family, ())) == len(views) ** arity:
            return
        # For each operand and view of it, the shapes that it does not rule out.
        fitting = [[frozenset(shape for shape in shapes if view >> shape[1][operand] & 1) for view in views]
                   for operand in range(arity)]
        self.transitions[family] = [self.state_of(frozenset.intersection(*operands))
                                    for operands in itertools.product(*fitting)]

    def state_of(self, shapes):
        mask = sum(1 << item for item in {item for item, _ in shapes} | {ANYTHING})
        return self.states.setdefault(mask, len(self.states))
