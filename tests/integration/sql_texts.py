"""The SQL texts of the service, read from its C++ sources.

A statement is a run of adjacent string literals (plain or raw, with the
macros made of string literals that the sources #define expanded in place)
whose text starts with SELECT, INSERT, UPDATE, DELETE, WITH or DO and a further
word. A run that is an operand of + or a format text (holding {}) is a piece
of a statement built at run time (a quoted identifier or a fixed column list
pasted in), not a statement; those are returned apart.
"""

import os
import re

SQL_START = re.compile(r"\s*(SELECT|INSERT|UPDATE|DELETE|WITH|DO)\s+\S")

_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'",
            "a": "\a", "b": "\b", "f": "\f", "v": "\v", "?": "?"}

_TOKEN = re.compile(r'''
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")
  | (?P<str>(?:u8|[uUL])?"(?P<body>(?:[^"\\\n]|\\.)*)")
  | (?P<char>'(?:[^'\\\n]|\\.)+')
  | (?P<define>^[ \t]*\#[ \t]*define[ \t]+(?P<name>\w+)(?P<params>\([^)]*\))?(?P<defbody>(?:[^\n\\]|\\.|\\\n)*))
  | (?P<directive>^[ \t]*\#[^\n]*)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<space>\s+)
  | (?P<other>.)
''', re.S | re.M | re.X)


def _unescape(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            m = re.match(r"[0-9A-Fa-f]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif n in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            out.append(_ESCAPES.get(n, n))
            i += 2
    return "".join(out)


def _tokens(text):
    """(kind, value) pairs; comments and white space dropped, #define kept
    as ("define", (name, is_function_like, body tokens))."""
    out = []
    for m in _TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ("comment", "space", "directive"):
            continue
        if kind == "raw":
            out.append(("str", m.group("rawbody")))
        elif kind == "str":
            out.append(("str", _unescape(m.group("body"))))
        elif kind == "define":
            body = m.group("defbody").replace("\\\n", " ")
            out.append(("define", (m.group("name"), m.group("params") is not None, _tokens(body))))
        elif kind in ("ident", "other"):
            out.append((kind, m.group(0)))
        else:
            out.append(("other", m.group(0)))
    return out


def _string_macros(tokens):
    """Object-like macros whose body is only string literals and such macros."""
    macros = {}
    for kind, value in tokens:
        if kind != "define":
            continue
        name, function_like, body = value
        if body and not function_like and all(k == "str" or k == "ident" for k, _ in body):
            macros[name] = body
    # Keep only those that expand to strings alone.
    changed = True
    while changed:
        changed = False
        for name, body in list(macros.items()):
            if any(k == "ident" and v not in macros for k, v in body):
                del macros[name]
                changed = True
    return macros


def _expand(tokens, macros, depth=0):
    out = []
    for kind, value in tokens:
        if kind == "str":
            out.append(value)
        else:
            out.append(_expand(macros[value], macros, depth + 1) if depth < 20 else "")
    return "".join(out)


def texts_of_source(text, macros=None):
    """(statements, pieces) of one source text; macros: extra string macros
    (from headers) by name."""
    tokens = _tokens(text)
    known = dict(macros or {})
    known.update(_string_macros(tokens))
    plain = [t for t in tokens if t[0] != "define"]
    statements, pieces = [], []
    i = 0
    while i < len(plain):
        kind, value = plain[i]
        if kind == "str" or (kind == "ident" and value in known):
            j = i
            while j < len(plain) and (plain[j][0] == "str" or (plain[j][0] == "ident" and plain[j][1] in known)):
                j += 1
            run = plain[i:j]
            text = _expand(run, known)
            if SQL_START.match(text):
                before = plain[i - 1][1] if i > 0 else ""
                after = plain[j][1] if j < len(plain) else ""
                built = "+" in (before, after) or "{}" in text
                (pieces if built else statements).append(text.strip())
            i = j
        else:
            i += 1
    return statements, pieces


def service_sql(src_dir):
    """Every statement and every run-time piece in src_dir's .cpp and .hpp
    files: two dicts from text to the files that hold it."""
    files = []
    for root, _, names in os.walk(src_dir):
        files += [os.path.join(root, n) for n in names if n.endswith((".cpp", ".hpp"))]
    sources = {}
    header_macros = {}
    for path in sorted(files):
        with open(path, encoding="utf-8") as f:
            sources[path] = f.read()
        if path.endswith(".hpp"):
            header_macros.update(_string_macros(_tokens(sources[path])))
    statements, pieces = {}, {}
    for path, text in sources.items():
        found, parts = texts_of_source(text, header_macros)
        rel = os.path.relpath(path, src_dir)
        for s in found:
            statements.setdefault(s, []).append(rel)
        for p in parts:
            pieces.setdefault(p, []).append(rel)
    return statements, pieces
