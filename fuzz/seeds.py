#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets: every program text found as a
string literal in the tests, the benchmarks and the built-in benchmark cases
(adjacent literals joined, escapes resolved), then the single lines and
sides of equations of those programs for the expression target and their
data-table blocks for the table reader.

Usage: seeds.py OUTDIR  (creates OUTDIR/{expression,program,table,solve})
"""
import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = ["tests", "bench", "server/admin"]

LITERAL = re.compile(
    r'(?P<raw>(?:u8)?R"(?P<delim>[^()\\ ]{0,16})\((?P<rbody>.*?)\)(?P=delim)")'
    r'|(?P<plain>(?:u8)?"(?P<pbody>(?:[^"\\\n]|\\.)*)")'
    r"|(?P<char>'(?:[^'\\\n]|\\.){1,4}')"
    r"|(?P<comment>//[^\n]*|/\*.*?\*/)",
    re.S,
)
SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "0": "\0", "\\": "\\", '"': '"', "'": "'",
                  "a": "\a", "b": "\b", "f": "\f", "v": "\v", "?": "?"}


def unescape(body: str) -> bytes:
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        nxt = body[i + 1] if i + 1 < len(body) else ""
        if nxt == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(int(m.group(0), 16) & 0xFF if m else 0)
            i += 2 + (len(m.group(0)) if m else 0)
        elif nxt in "01234567" and re.match(r"[0-7]{1,3}", body[i + 1:]):
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            out += SIMPLE_ESCAPES.get(nxt, nxt).encode()
            i += 2
    return bytes(out)


def literals(text: str):
    """Yields string constants, adjacent literals joined as the compiler does."""
    pending = None
    last_end = 0
    for m in LITERAL.finditer(text):
        if m.group("comment") or m.group("char"):
            if pending is not None and text[last_end:m.start()].strip():
                yield pending
                pending = None
            continue
        value = m.group("rbody").encode() if m.group("raw") else unescape(m.group("pbody"))
        if pending is not None and not text[last_end:m.start()].strip():
            pending += value
        else:
            if pending is not None:
                yield pending
            pending = value
        last_end = m.end()
    if pending is not None:
        yield pending


def looks_like_program(s: bytes) -> bool:
    return len(s) >= 3 and (b"=" in s or b"[" in s or b"fit" in s or b"min:" in s)


def main() -> None:
    out = pathlib.Path(sys.argv[1])
    programs = set()
    for folder in SOURCES:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            for s in literals(path.read_text(errors="replace")):
                if looks_like_program(s) and len(s) <= 64 * 1024:
                    programs.add(s)
    expressions, tables = set(), set()
    for p in programs:
        for line in re.split(rb"\r\n|\r|\n", p):
            line = line.split(b"#", 1)[0].strip()
            if not line:
                continue
            expressions.add(line)
            for side in line.split(b"="):
                if side.strip():
                    expressions.add(side.strip())
        for block in re.findall(rb"\[([^\[\]]*)\]", p):
            if b"\n" in block:
                tables.add(block)
    sets = {"solve": programs, "program": programs, "expression": expressions, "table": tables}
    for name, items in sets.items():
        folder = out / name
        folder.mkdir(parents=True, exist_ok=True)
        for item in items:
            (folder / hashlib.sha1(item).hexdigest()).write_bytes(item)
        print(f"{name}: {len(items)} seeds")


if __name__ == "__main__":
    main()
