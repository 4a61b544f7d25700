"""JSON text with the place of every value: a pointer's line and column.

json.loads does the parsing (and reports syntax errors with their place);
this walks the same text once more and records where each value starts, so
that a schema error at /parameters/0/values can say file:line:column.
"""

import json
import re

_NUMBER = re.compile(r"-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][-+]?\d+)?")
_WS = re.compile(r"[ \t\n\r]*")


def escape(token):
    """One reference token of a JSON pointer, escaped."""
    return str(token).replace("~", "~0").replace("/", "~1")


def join(pointer, token):
    return pointer + "/" + escape(token)


class Positions:
    """Offsets of every value (and every member's key) by JSON pointer."""

    def __init__(self, text):
        self.text = text
        self.values = {}
        self.keys = {}
        self._lines = [0]
        for i, c in enumerate(text):
            if c == "\n":
                self._lines.append(i + 1)
        self._walk(_WS.match(text, 0).end(), "")

    def line_column(self, offset):
        lo, hi = 0, len(self._lines) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if self._lines[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1, offset - self._lines[lo] + 1

    def place(self, pointer):
        """Line and column of the value at pointer (or of its nearest parent)."""
        while pointer not in self.values and pointer:
            pointer = pointer[: pointer.rfind("/")]
        return self.line_column(self.values.get(pointer, 0))

    def key_place(self, pointer):
        if pointer in self.keys:
            return self.line_column(self.keys[pointer])
        return self.place(pointer)

    def _skip(self, i):
        return _WS.match(self.text, i).end()

    def _walk(self, i, pointer):
        self.values[pointer] = i
        c = self.text[i]
        if c == "{":
            i = self._skip(i + 1)
            if self.text[i] == "}":
                return i + 1
            while True:
                key_at = i
                key, i = json.decoder.scanstring(self.text, i + 1)
                child = join(pointer, key)
                self.keys[child] = key_at
                i = self._skip(i)  # the colon
                i = self._skip(i + 1)
                i = self._skip(self._walk(i, child))
                if self.text[i] == "}":
                    return i + 1
                i = self._skip(i + 1)
        if c == "[":
            i = self._skip(i + 1)
            if self.text[i] == "]":
                return i + 1
            n = 0
            while True:
                i = self._skip(self._walk(i, join(pointer, n)))
                n += 1
                if self.text[i] == "]":
                    return i + 1
                i = self._skip(i + 1)
        if c == '"':
            return json.decoder.scanstring(self.text, i + 1)[1]
        for word in ("true", "false", "null"):
            if self.text.startswith(word, i):
                return i + len(word)
        return _NUMBER.match(self.text, i).end()


def resolve(document, pointer):
    """The value at pointer; KeyError / IndexError / TypeError when absent."""
    if pointer == "":
        return document
    if not pointer.startswith("/"):
        raise KeyError(pointer)
    value = document
    for raw in pointer[1:].split("/"):
        token = raw.replace("~1", "/").replace("~0", "~")
        if isinstance(value, list):
            if not re.fullmatch(r"0|[1-9]\d*", token):
                raise KeyError(token)
            value = value[int(token)]
        elif isinstance(value, dict):
            value = value[token]
        else:
            raise TypeError(token)
    return value


def tokens(pointer):
    return [t.replace("~1", "/").replace("~0", "~") for t in pointer[1:].split("/")] if pointer else []


def assign(document, pointer, value):
    """Sets the value at pointer: the parent must exist; '-' appends to an array."""
    parts = tokens(pointer)
    if not parts:
        raise KeyError("the whole document")
    parent = document
    for token in parts[:-1]:
        if isinstance(parent, list):
            if not re.fullmatch(r"0|[1-9]\d*", token):
                raise KeyError(token)
            parent = parent[int(token)]
        elif isinstance(parent, dict):
            parent = parent[token]
        else:
            raise TypeError(token)
    last = parts[-1]
    if isinstance(parent, list):
        if last == "-":
            parent.append(value)
        elif re.fullmatch(r"0|[1-9]\d*", last) and int(last) <= len(parent):
            if int(last) == len(parent):
                parent.append(value)
            else:
                parent[int(last)] = value
        else:
            raise KeyError(last)
    elif isinstance(parent, dict):
        parent[last] = value
    else:
        raise TypeError(last)


def matches(document, pointer):
    """Every (pointer, value) a pointer with '*' tokens stands for, in order."""
    found = [("", document)]
    for token in tokens(pointer):
        step = []
        for at, value in found:
            if token == "*":
                if isinstance(value, list):
                    step += [(join(at, i), v) for i, v in enumerate(value)]
                elif isinstance(value, dict):
                    step += [(join(at, k), v) for k, v in value.items()]
            elif isinstance(value, list):
                if re.fullmatch(r"0|[1-9]\d*", token) and int(token) < len(value):
                    step.append((join(at, token), value[int(token)]))
            elif isinstance(value, dict) and token in value:
                step.append((join(at, token), value[token]))
        found = step
    return found
