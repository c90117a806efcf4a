#!/usr/bin/env python3
"""Every string key a program looks up has a text in the table it is looked up in, in the program's bundle.

The check reads the sources of each program and of the libraries it links, finds every call of a text lookup
(QVLocalizedString and its forms, the installer's FWILocalizedString, NS::Bundle::localizedStringForKey, and the
one-line wrappers that pass their argument on to one of them with a fixed table), takes the key when the call
spells it out (a literal, or literals on both sides of a `?:`), and looks it up in the strings tables shipped in
the program's built bundle (en.lproj, then the unlocalized table). A key looked up without a table is found in
"Localizable" or in the program's own table, as QVLocalizedString finds it.

A call whose key is made at run time cannot be read here; each such call must be listed in runtime_keys.txt
beside this script, with the keys it can produce (checked like literal ones) or with the test that covers it
at run time through NS::missingResources(). A new unlisted call fails the check, so a new key never slips by.

Usage: check_texts.py <source dir> <bundles dir>
"""

import os
import plistlib
import re
import sys

# --- strings tables --------------------------------------------------------------------------------------------


def parse_strings(text):
    """The entries of a .strings file: "key" = "value"; pairs, comments, unquoted words; a lone "key"; too."""
    entries = {}
    i, n = 0, len(text)

    def skip():
        nonlocal i
        while i < n:
            if text[i].isspace():
                i += 1
            elif text.startswith("/*", i):
                end = text.find("*/", i + 2)
                i = n if end < 0 else end + 2
            elif text.startswith("//", i):
                end = text.find("\n", i)
                i = n if end < 0 else end + 1
            else:
                break

    def token():
        nonlocal i
        if text[i] == '"':
            i += 1
            out = []
            while i < n and text[i] != '"':
                if text[i] == "\\" and i + 1 < n:
                    c = text[i + 1]
                    out.append({"n": "\n", "t": "\t", "r": "\r"}.get(c, c))
                    i += 2
                else:
                    out.append(text[i])
                    i += 1
            i += 1
            return "".join(out)
        start = i
        while i < n and (text[i].isalnum() or text[i] in "_.-$:/"):
            i += 1
        if start == i:
            raise ValueError("unexpected %r at offset %d" % (text[i], i))
        return text[start:i]

    while True:
        skip()
        if i >= n:
            return entries
        key = token()
        skip()
        value = key
        if i < n and text[i] == "=":
            i += 1
            skip()
            value = token()
            skip()
        if i >= n or text[i] != ";":
            raise ValueError("missing ';' after %r" % key)
        i += 1
        entries[key] = value


def read_strings(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xff\xfe") or data.startswith(b"\xfe\xff"):
        text = data.decode("utf-16")
    else:
        text = data.decode("utf-8-sig")
    return parse_strings(text)


def bundle_tables(bundle):
    """table name -> entries, from Contents/Resources/en.lproj and then Contents/Resources itself."""
    resources = os.path.join(bundle, "Contents", "Resources")
    tables = {}
    for folder in (os.path.join(resources, "en.lproj"), resources):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if name.endswith(".strings"):
                tables.setdefault(name[: -len(".strings")], read_strings(os.path.join(folder, name)))
    return tables


# --- source scanning -------------------------------------------------------------------------------------------

# name -> (indices of the key arguments, index of the table argument or None, table when the argument is absent)
# A table of None stands for the default look-up: "Localizable", then the program's own table.
LOOKUPS = {
    "QVLocalizedString": ((0,), 1, None),
    "QVLocalizedStringFromTable": ((0,), 1, None),
    "QVLocalizedStringForKey": ((0,), None, None),
    "localizedStringFromTable": ((0,), 1, None),
    "localizedErrorWithDescription": ((0, 1), 2, None),
    "FWILocalizedString": ((0,), 1, "Installer"),
    "localizedStringForKey": ((0,), 2, "Localizable"),
}
# A call that passes `found` only asks whether the key is there: that is not a text the program needs.
PROBE_ARGUMENT = {"localizedStringForKey": 3, "QVLocalizedString": 3}

STRING = r'(?:u8|u|L)?"(?:[^"\\\n]|\\.)*"'
LITERAL_FORMS = [
    re.compile(r"^QStringLiteral\(\s*(" + STRING + r")\s*\)$"),
    re.compile(r"^QString::fromUtf8\(\s*(" + STRING + r")\s*\)$"),
    re.compile(r"^QString::fromLatin1\(\s*(" + STRING + r")\s*\)$"),
    re.compile(r"^QLatin1String\(\s*(" + STRING + r")\s*\)$"),
    re.compile(r"^QString\(\s*(" + STRING + r")\s*\)$"),
    re.compile(r"^(" + STRING + r")(?:_s|_L1)?$"),
]


def unquote(literal):
    body = literal[literal.index('"') + 1 : -1]
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            e = body[i + 1]
            if e == "u":
                out.append(chr(int(body[i + 2 : i + 6], 16)))
                i += 6
                continue
            out.append({"n": "\n", "t": "\t", "r": "\r", "0": "\0"}.get(e, e))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


COMMENT_OR_STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|//[^\n]*|/\*.*?\*/', re.S)


def strip_comments(text):
    """The text with comments blanked (strings kept), so offsets and lines stay."""
    def blank(m):
        t = m.group(0)
        return t if t[0] in "\"'" else re.sub(r"[^\n]", " ", t)
    return COMMENT_OR_STRING.sub(blank, text)


def string_end(text, i):
    """The offset after the string literal whose opening quote is at i."""
    j = i + 1
    while j < len(text) and text[j] != '"':
        j += 2 if text[j] == "\\" else 1
    return j + 1


def split_arguments(text, start):
    """The arguments of the call whose '(' is at start, split at top-level commas, and the offset after ')'."""
    depth, i = 0, start
    while i < len(text):
        c = text[i]
        if c == '"':
            i = string_end(text, i)
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                inner = text[start + 1 : i]
                return ([a for a in top_level_split(inner, ",") if a] if inner.strip() else []), i + 1
        i += 1
    return None, len(text)


def top_level_split(expression, separator):
    depth, parts, current, i = 0, [], [], 0
    while i < len(expression):
        c = expression[i]
        if c == '"':
            j = string_end(expression, i)
            current.append(expression[i:j])
            i = j
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == separator and depth == 0 and not (separator == ":" and expression[i : i + 2] == "::") and not (
            separator == ":" and i > 0 and expression[i - 1] == ":"
        ):
            parts.append("".join(current).strip())
            current = []
        else:
            current.append(c)
        i += 1
    parts.append("".join(current).strip())
    return parts


def literal_values(expression):
    """The strings an expression can be, when it is a literal or a choice between literals; None otherwise."""
    expression = expression.strip()
    if expression in ("QString()", "{}"):
        return []  # no key: nothing is looked up
    while expression.startswith("(") and expression.endswith(")") and split_arguments(expression, 0)[1] == len(expression):
        expression = expression[1:-1].strip()
    question = top_level_split(expression, "?")
    if len(question) > 1:
        branches = top_level_split("?".join(question[1:]), ":")
        if len(branches) != 2:
            return None
        values = []
        for branch in branches:
            v = literal_values(branch)
            if v is None:
                return None
            values += v
        return values
    for form in LITERAL_FORMS:
        m = form.match(expression)
        if m:
            return [unquote(m.group(1))]
    # Adjacent literals are one string.
    parts = re.findall(STRING, expression)
    if parts and re.fullmatch(r"(\s*" + STRING + r")+\s*", expression):
        return ["".join(unquote(p) for p in parts)]
    return None


_TABLES = {}


def resolve_table(expression, text, headers):
    """A table argument's name, when it is a literal or a constant defined in the file or a header."""
    cache_key = (expression, id(text), id(headers[0]) if headers else 0)
    if cache_key not in _TABLES:
        _TABLES[cache_key] = _resolve_table(expression, text, headers)
    return _TABLES[cache_key]


def _resolve_table(expression, text, headers):
    values = literal_values(expression)
    if values is not None and len(values) == 1:
        return values[0]
    name = re.fullmatch(r"[A-Za-z_][\w:]*(?:\(\))?", expression.strip())
    if not name:
        return None
    ident = re.escape(expression.strip().split("::")[-1].rstrip("()"))
    for source in [text] + headers:
        m = re.search(r"\b" + ident + r"\b\s*(?:=|\{|\(\)\s*(?:const\s*)?\{|\()\s*(?:return\s+)?(QStringLiteral\(\s*" + STRING + r"\s*\)|" + STRING + ")", source)
        if m:
            v = literal_values(m.group(1))
            if v:
                return v[0]
    return None


DEFINITION_BEFORE = re.compile(r"(?:QString|auto|void|bool|static|inline|const)\s*[&*]?\s*(?:\w+::)*$")


def program_sources(root, folders):
    for folder in folders:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames[:] = [d for d in dirnames if d not in ("tests", "Resources")]
            for name in sorted(filenames):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(dirpath, name)


WRAPPER_HEAD = re.compile(
    r"\(\s*const\s+(?:QString\s*&|char\s*\*)\s*(\w+)\s*\)\s*(?:const\s*)?(?:->\s*QString\s*)?\{\s*return\s+(\w+)\s*\(")
WRAPPER_NAME = re.compile(r"(\w+)\s*(?:=\s*\[[^\]]*\]\s*)?$")


def find_wrappers(path, text, known=None):
    """One-line functions and lambdas that pass their parameter to a look-up with a fixed table:
    name -> (look-up, table expression or None, the spans of their definitions, key argument indices)."""
    wrappers = {}
    for m in WRAPPER_HEAD.finditer(text):
        named = WRAPPER_NAME.search(text, max(0, m.start() - 120), m.start())
        if not named:
            continue
        name, param, callee = named.group(1), m.group(1), m.group(2)
        inner = (known or {}).get(callee)
        if callee not in LOOKUPS and not inner:
            continue
        args, after = split_arguments(text, m.end() - 1)
        if not args or not re.match(r"\s*;\s*\}", text[after : after + 40]):
            continue
        if inner:  # a wrapper of a wrapper: the same look-up and table
            key_indices, table = inner[3], inner[1]
            callee = inner[0]
        else:
            key_indices, table_index, _ = LOOKUPS[callee]
            table = args[table_index] if table_index is not None and table_index < len(args) else None
        if key_indices[0] >= len(args):
            continue
        key = args[key_indices[0]]
        if not re.fullmatch(r"(?:QString::from(?:Utf8|Latin1)\(\s*)?" + param + r"\s*\)?", key):
            continue
        spans = (wrappers[name][2] if name in wrappers else []) + [(named.start(), after)]
        wrappers[name] = (callee, table, spans, (0,))
    return wrappers


_SOURCES = {}


def read_source(path):
    """The file's text with comments blanked, read once per run."""
    if path not in _SOURCES:
        with open(path, encoding="utf-8") as f:
            _SOURCES[path] = strip_comments(f.read())
    return _SOURCES[path]


class Finding:
    def __init__(self, path, line, call, keys, table):
        self.path, self.line, self.call, self.keys, self.table = path, line, call, keys, table


def normalized(expression):
    return " ".join(expression.split())


def scan(root, folders, extra_wrappers=None):
    """Every look-up in the folders: (literal findings, runtime findings, unresolved tables).
    extra_wrappers: file -> {function name -> (look-up, table)}: functions of that file, named in
    runtime_keys.txt, that pass their first argument on as the key of a look-up in a known table."""
    files = list(program_sources(root, folders))
    texts = {path: read_source(path) for path in files}
    headers = ["\n".join(t for p, t in texts.items() if p.endswith(".h"))]
    shared_wrappers = {}
    local_wrappers = {}
    header_wrappers = {}
    for _ in range(2):  # twice: a wrapper may wrap a wrapper
        for path, text in texts.items():
            known = dict(shared_wrappers)
            known.update(local_wrappers.get(path, {}))
            found = find_wrappers(path, text, known)
            if path.endswith(".h"):
                shared_wrappers.update(found)
                header_wrappers[path] = found
            else:
                local_wrappers.setdefault(path, {}).update(found)
                # A function that the file's own header declares is called from other files too.
                header = texts.get(path[: -len(".cpp")] + ".h", "")
                for name, wrapper in found.items():
                    if re.search(r"\bQString\s+" + re.escape(name) + r"\s*\(", header):
                        table = wrapper[1]
                        if table is not None and not isinstance(table, tuple):
                            table = ("resolved", resolve_table(table, text, headers))
                        shared_wrappers[name] = (wrapper[0], table, [], wrapper[3])

    literal, runtime, problems = [], [], []
    for path, text in texts.items():
        rel = os.path.relpath(path, root)
        wrappers = dict(shared_wrappers)
        wrappers.update(local_wrappers.get(path, {}))
        for name, (index, table) in (extra_wrappers or {}).get(rel, {}).items():
            wrappers[name] = ("QVLocalizedString", ("resolved", table), [], index)
        names = sorted(set(LOOKUPS) | set(wrappers), key=len, reverse=True)
        calls = re.compile(r"(?<![\w.])(?:(?:->|\.)\s*)?(" + "|".join(map(re.escape, names)) + r")\s*\(")
        for m in calls.finditer(text):
            name = m.group(1)
            if DEFINITION_BEFORE.search(text[max(0, m.start() - 60) : m.start()]) and name not in ("QVLocalizedString",):
                # A declaration or definition of the function, not a call.
                before = text[max(0, m.start() - 60) : m.start()]
                if re.search(r"(?:QString|void|bool)\s*(?:\w+::)*$", before):
                    continue
            args, _ = split_arguments(text, m.end() - 1)
            if not args:
                continue
            if any(re.fullmatch(r"(?:const\s+)?(?:QString|char|NS::Ref<[^>]*>)\s*[&*]?\s*\w+(?:\s*=.*)?", a) for a in args):
                continue  # a declaration
            line = text.count("\n", 0, m.start()) + 1
            inside = lambda ws: any(a <= m.start() < b for w in ws.values() for (a, b) in w[2])
            if inside(local_wrappers.get(path, {})) or (path.endswith(".h") and inside(header_wrappers[path])
            ):
                continue  # the body of a wrapper: its callers are checked
            if name in wrappers:
                callee, table_expr, _, indices = wrappers[name]
                key_exprs = [args[i] for i in indices if i < len(args)]
                if not key_exprs:
                    continue
            else:
                callee = name
                key_indices, table_index, _ = LOOKUPS[name]
                if name in PROBE_ARGUMENT and PROBE_ARGUMENT[name] < len(args):
                    continue
                key_exprs = [args[i] for i in key_indices if i < len(args)]
                table_expr = args[table_index] if table_index is not None and table_index < len(args) else None
            default = LOOKUPS[callee][2]
            if isinstance(table_expr, tuple):
                table, table_expr = table_expr[1], None
            elif table_expr is None or table_expr in ("QString()", "{}", "nullptr"):
                table = default
            else:
                table = resolve_table(table_expr, text, headers)
            for key_expr in key_exprs:
                keys = literal_values(key_expr)
                if table is None and table_expr not in (None, "QString()", "{}", "nullptr"):
                    runtime.append(Finding(rel, line, name, key_expr, "table " + table_expr))
                elif keys is None:
                    runtime.append(Finding(rel, line, name, key_expr, table))
                else:
                    literal.append(Finding(rel, line, name, keys, table))
    return literal, runtime, problems


# --- the run-time key list -------------------------------------------------------------------------------------


def read_runtime_list(path, root):
    """Entries: `<file> | <key expression> | keys: "a", "b"` or `<file> | <key expression> | test: <name>`."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            parts = [p.strip() for p in line.split(" | ")]
            if len(parts) != 3:
                raise SystemExit("%s:%d: expected '<file> | <key expression> | keys: ... or test: ...'" % (path, number))
            file, expression, cover = parts
            if cover.startswith("keys:"):
                keys = [unquote(k) for k in re.findall(STRING, cover[len("keys:") :])]
                entries.append((file, normalized(expression), keys, None, number))
            elif cover.startswith("plist:"):
                # The values under a key of a property list the program ships: the names it looks up.
                plist, _, entry = cover[len("plist:") :].strip().partition(" ")
                with open(os.path.join(root, plist), "rb") as f:
                    values = plistlib.load(f).get(entry.strip(), {})
                keys = sorted(values.values() if isinstance(values, dict) else values)
                entries.append((file, normalized(expression), keys, None, number))
            elif cover.startswith(("test:", "forwards:", "wrapper:")):
                kind, _, rest = cover.partition(":")
                if not rest.strip():
                    raise SystemExit("%s:%d: '%s:' needs what it names" % (path, number, kind))
                entries.append((file, normalized(expression), None, (kind, rest.strip()), number))
            else:
                raise SystemExit("%s:%d: the cover is 'keys: \"...\"', 'plist: <file> <key>', 'wrapper: <function> [in <file>]', "
                                 "'forwards: <why>' or 'test: <name>'" % (path, number))
    return entries


# --- the programs ----------------------------------------------------------------------------------------------

# The libraries whose code runs in every program, and the ones only some programs link.
LIBRARIES = ["platform", "framework"]
PROGRAMS = [
    # (source folders of the program and of the libraries it links besides LIBRARIES, bundles, its own table)
    (["agent", "FWCommon"], ["Ferrowall Agent.app"], "Agent"),
    (["configuration", "FWCommon"], ["Ferrowall Configuration.app"], "Configuration"),
    (["monitor", "FWCommon"], ["Ferrowall Network Monitor.app"], "Monitor"),
    (["installer", "FWCommon"], ["Ferrowall Installer.app", "Ferrowall Uninstaller.app"], None),
    (["softwareupdate"], ["FerrowallSoftwareUpdate.app"], None),
]


def has_text(tables, table, key, program_table):
    if table is None:
        return key in tables.get("Localizable", {}) or (program_table is not None and key in tables.get(program_table, {}))
    return key in tables.get(table, {})


def check(root, bundles, runtime_list_path, programs=PROGRAMS, libraries=LIBRARIES):
    """The problems found: one line each."""
    runtime_list = read_runtime_list(runtime_list_path, root)
    failures = []
    used_entries = set()

    # Functions named in the list as wrappers: their calls are look-ups in the table of the call they make.
    _, all_runtime, _ = scan(root, sorted({f for p in programs for f in p[0]}) + libraries)
    extra_wrappers = {}
    for file, expression, keys, cover, number in runtime_list:
        if cover and cover[0] == "wrapper":
            name, _, where = cover[1].partition(" in ")
            name, _, index = name.strip().partition("#")
            made = [f for f in all_runtime if f.path == file and normalized(f.keys) == expression]
            if made and not str(made[0].table).startswith("table "):
                known = extra_wrappers.setdefault(where.strip() or file, {})
                indices = known.get(name, ((), None))[0] + (int(index or 0),)
                known[name] = (indices, made[0].table)

    # Library code runs in every program, so its keys must be in every bundle that ships the library's tables.
    for folders, bundle_names, program_table in programs:
        literal, runtime, _ = scan(root, folders + libraries, extra_wrappers)
        for bundle_name in bundle_names:
            bundle = os.path.join(bundles, bundle_name)
            if not os.path.isdir(bundle):
                failures.append("%s: no bundle (build the program first)" % bundle)
                continue
            tables = bundle_tables(bundle)

            def check(f, key, table):
                if str(table).startswith("table "):
                    # The table is made at run time too: the key must be in one of the bundle's tables.
                    if not any(key in t for t in tables.values()):
                        failures.append("%s:%d: no table of %s has %r" % (f.path, f.line, bundle_name, key))
                elif not has_text(tables, table, key, program_table):
                    failures.append(
                        "%s:%d: %s: no text for %r in table %s of %s"
                        % (f.path, f.line, f.call, key, table or "Localizable/" + str(program_table), bundle_name)
                    )

            for f in literal:
                for key in f.keys:
                    check(f, key, f.table)
            for f in runtime:
                listed = [e for e in runtime_list if e[0] == f.path and e[1] == normalized(f.keys)]
                if not listed:
                    failures.append(
                        "%s:%d: %s: the key %s is made at run time; list it in runtime_keys.txt as\n    %s | %s | keys: \"...\""
                        % (f.path, f.line, f.call, normalized(f.keys), f.path, normalized(f.keys))
                    )
                    continue
                for file, expression, keys, cover, number in listed:
                    used_entries.add(number)
                    for key in keys or []:
                        check(f, key, f.table)
    for file, expression, keys, cover, number in runtime_list:
        if number not in used_entries:
            failures.append("runtime_keys.txt:%d: no such look-up any more: %s | %s" % (number, file, expression))

    return sorted(set(failures))


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    failures = check(argv[1], argv[2], os.path.join(here, "runtime_keys.txt"))
    for failure in failures:
        print(failure)
    if failures:
        print("%d problem(s)" % len(failures))
        return 1
    print("every key has a text")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
