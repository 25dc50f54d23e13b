#!/usr/bin/env python3
"""Lists the hooks of the program's narrow interfaces that keep their default.

A host, links, parts or services interface is how a library calls up into
the program; a virtual hook with a body there is a default that the program
may silently leave in place, and then a feature looks built (its tests pass
against a fake that answers the hook) while the player gets nothing. This
tool reads the sources with a plain scanner (no compiler), finds every such
defaulted hook, finds the program's own implementations (derived classes in
sources that are not tests, test helpers or test libraries) and names each
hook that no implementation overrides, and each interface with defaults
that has no implementation at all.

Each finding must be named in the allow-list (left at its default on
purpose, with the reason) or in the known-gaps list (being wired by an open
issue). The check fails on a finding in neither list and on a listed entry
that is no longer a finding, so both lists only shrink.

    hook_check.py [--report] [--config FILE] [--allow FILE] [--gaps FILE] ROOT
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_EXTS = (".h", ".hpp", ".cpp", ".cc", ".inc")


class Config:
    def __init__(self):
        self.suffixes = []
        self.interfaces = set()
        self.scan = []
        self.test_dirs = set()


def read_config(path):
    config = Config()
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            key, _, rest = line.partition(" ")
            values = rest.split()
            if key == "suffixes":
                config.suffixes += values
            elif key == "interfaces":
                config.interfaces.update(values)
            elif key == "scan":
                config.scan += values
            elif key == "test-dirs":
                config.test_dirs.update(values)
            else:
                sys.exit(f"{path}:{number}: unknown key '{key}'")
    if not config.scan:
        sys.exit(f"{path}: names no folder to scan")
    return config


def is_test_source(relpath, test_dirs):
    name = os.path.basename(relpath)
    stem = os.path.splitext(name)[0]
    if stem.endswith("_test") or stem.endswith("_testutil"):
        return True
    parts = relpath.replace(os.sep, "/").split("/")[:-1]
    return any(p in test_dirs for p in parts)


STRIP_RE = re.compile(
    r"//[^\n]*"
    r"|/\*.*?\*/"
    r"|(?<!\w)R\"([^(\s]{0,16})\(.*?\)\1\""
    r"|\"(?:\\.|[^\"\\\n])*\""
    r"|(?<![\w'])'(?:\\.|[^'\\\n])*'"
    r"|^[ \t]*#(?:\\\n|[^\n])*",
    re.S | re.M)


def strip_code(text):
    """Blanks comments, string and character literals and preprocessor lines,
    keeping every newline so offsets still map to line numbers."""
    return STRIP_RE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def match_brace(text, open_at):
    depth = 0
    for i in range(open_at, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(text) - 1


CLASS_RE = re.compile(
    r"\b(class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?"
    r"(?::\s*([^{;()]*))?\{")
ACCESS_RE = re.compile(r"^\s*(?:public|protected|private)\s*:")
FUNC_NAME_RE = re.compile(r"(~?\w+|operator\s*[^\s(]+)\s*\($")


def split_bases(bases):
    """Each base's name with its template arguments' names: a class template
    that derives from its parameter (a mix-in) passes its argument on."""
    names = []
    if not bases:
        return names
    depth, current = 0, ""
    for ch in bases:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "," and depth == 0:
            names.append(current)
            current = ""
            continue
        if depth == 0 and ch not in "<>":
            current += ch
    names.append(current)
    args = []
    for b, targs in zip(names, template_args(bases)):
        words = [w for w in re.split(r"\s+", b.strip())
                 if w not in ("public", "protected", "private", "virtual")]
        if words:
            args.append((words[-1].split("::")[-1], targs))
    return args


def template_args(bases):
    """The last identifiers of the top-level template arguments of each base."""
    result, depth, current, arg = [], 0, [], ""
    for ch in bases + ",":
        if ch == "<":
            depth += 1
            if depth == 1:
                arg = ""
                continue
        elif ch == ">":
            depth -= 1
            if depth == 0:
                current.append(arg)
                continue
        elif ch == "," and depth == 1:
            current.append(arg)
            arg = ""
            continue
        elif ch == "," and depth == 0:
            result.append([a.strip().split("::")[-1] for a in current if a.strip()])
            current = []
            continue
        if depth >= 1:
            arg += ch
    return result


class Member:
    def __init__(self, name, line, virtual, pure, overrides):
        self.name = name
        self.line = line
        self.virtual = virtual
        self.pure = pure
        self.overrides = overrides


class ClassInfo:
    def __init__(self, name, path, line, bases, is_test, params=()):
        self.name = name
        # base name -> its template arguments
        self.base_args = dict(bases)
        # the template parameters, for a class template
        self.params = list(params)
        self.path = path
        self.line = line
        self.bases = [b for b, _ in bases]
        self.is_test = is_test
        self.members = []


def function_name(statement):
    """The declared function's name: the identifier before the first
    parenthesis that is not inside a template argument list."""
    depth = 0
    for i, ch in enumerate(statement):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth = max(0, depth - 1)
        elif ch == "(" and depth == 0:
            m = FUNC_NAME_RE.search(statement[:i + 1])
            return m.group(1) if m else None
    return None


def scan_members(text, body_start, body_end, line_of):
    """Yields (statement, offset, has_body) for each top-level member of a
    class body, skipping nested braces."""
    i = body_start + 1
    start = i
    while i < body_end:
        ch = text[i]
        if ch == ";":
            yield text[start:i], start, False
            start = i + 1
        elif ch == "{":
            close = match_brace(text, i)
            head = text[start:i]
            # a brace initialiser of a data member is not a body
            is_body = ")" in head or "operator" in head
            yield head, start, is_body
            i = close
            # a member function body ends the statement; a nested type or a
            # brace initialiser runs on to its ';'
            if is_body and not re.search(r"\b(class|struct|union|enum)\b", head):
                start = i + 1
        elif ch == ":" and ACCESS_RE.match(text[start:i + 1]):
            start = i + 1
        i += 1


def parse_file(root, relpath, test_dirs):
    with open(os.path.join(root, relpath), encoding="utf-8", errors="replace") as f:
        text = strip_code(f.read())
    newlines = [m.start() for m in re.finditer("\n", text)]

    def line_of(offset):
        lo, hi = 0, len(newlines)
        while lo < hi:
            mid = (lo + hi) // 2
            if newlines[mid] < offset:
                lo = mid + 1
            else:
                hi = mid
        return lo + 1

    is_test = is_test_source(relpath, test_dirs)
    classes = []
    for m in CLASS_RE.finditer(text):
        before = text[max(0, m.start() - 8):m.start()]
        if re.search(r"\benum\s*$", before):
            continue
        open_at = m.end() - 1
        close = match_brace(text, open_at)
        t = re.search(r"template\s*<([^<>]*)>\s*$", text[max(0, m.start() - 200):m.start()])
        params = re.findall(r"(?:class|typename)\s+(\w+)", t.group(1)) if t else []
        info = ClassInfo(m.group(2), relpath, line_of(m.start()),
                         split_bases(m.group(3)), is_test, params)
        for statement, offset, has_body in scan_members(text, open_at, close, line_of):
            s = " ".join(statement.split())
            if not s or re.match(r"(class|struct|union|enum|using|typedef|friend)\b", s):
                continue
            name = function_name(s)
            if not name or name.startswith("~") or name == info.name:
                continue
            virtual = re.match(r"(?:\[\[[^\]]*\]\]\s*)?virtual\b", s) is not None
            after_params = s[s.rfind(")"):] if ")" in s else ""
            overrides = re.search(r"\b(override|final)\b", after_params) is not None
            pure = not has_body and re.search(r"=\s*0\s*$", s) is not None
            deleted = re.search(r"=\s*delete\s*$", s) is not None
            if deleted:
                continue
            # the statement's first line holds its name
            pos = offset + len(statement) - len(statement.lstrip())
            info.members.append(Member(name, line_of(pos), virtual, pure, overrides))
        classes.append(info)
    return classes


def collect(root, config):
    classes = []
    for top in config.scan:
        base = os.path.join(root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for fn in sorted(filenames):
                if fn.endswith(SOURCE_EXTS):
                    rel = os.path.relpath(os.path.join(dirpath, fn), root)
                    classes += parse_file(root, rel, config.test_dirs)
    return classes


def is_interface(name, config):
    return name in config.interfaces or any(name.endswith(s) for s in config.suffixes)


def find(root, config):
    classes = collect(root, config)
    by_name = {}
    for c in classes:
        by_name.setdefault(c.name, []).append(c)

    # a mix-in template that derives from its own parameter
    mixins = {}
    for c in classes:
        for b in c.bases:
            if b in c.params:
                mixins.setdefault(c.name, set()).add(c.params.index(b))
    derived = {}
    for c in classes:
        for b in c.bases:
            if b in c.params:
                continue
            derived.setdefault(b, []).append(c)
            args = c.base_args.get(b, [])
            for index in mixins.get(b, ()):
                if index < len(args):
                    derived.setdefault(args[index], []).append(c)
                    # the mix-in's own overrides apply to this instantiation
                    derived[args[index]] += [m for m in by_name.get(b, []) if m.params]

    def descendants(name):
        seen, todo, out = set(), [name], []
        while todo:
            for d in derived.get(todo.pop(), []):
                if id(d) in seen:
                    continue
                seen.add(id(d))
                out.append(d)
                todo.append(d.name)
        return out

    findings = []  # (key, location, note)
    for c in classes:
        if c.is_test or not is_interface(c.name, config):
            continue
        hooks = [m for m in c.members if m.virtual and not m.pure and not m.overrides]
        if not hooks:
            continue
        impls = [d for d in descendants(c.name) if not d.is_test]
        overridden = {m.name for d in impls for m in d.members if m.overrides or m.virtual}
        for h in hooks:
            if impls and h.name in overridden:
                continue
            note = "" if impls else "no program implementation"
            findings.append((f"{c.name}::{h.name}", f"{c.path}:{h.line}", note))
    # one line per hook, even where a header and an overload both name it
    unique = {}
    for key, where, note in findings:
        unique.setdefault(key, (key, where, note))
    return sorted(unique.values())


LIST_RE = re.compile(r"^(\w+::\w+)\s*(?:#\s*(.*))?$")


def read_list(path, need_issue):
    entries, problems = {}, []
    if not os.path.exists(path):
        return entries, problems
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            m = LIST_RE.match(line)
            where = f"{os.path.basename(path)}:{number}"
            if not m:
                problems.append(f"{where}: not 'Interface::Hook  # reason': {line}")
                continue
            key, reason = m.group(1), (m.group(2) or "").strip()
            if not reason:
                problems.append(f"{where}: {key} gives no reason")
            elif need_issue and not re.search(r"\bissue \d+\b", reason):
                problems.append(f"{where}: {key} names no open issue ('# issue NN')")
            if key in entries:
                problems.append(f"{where}: {key} is listed twice")
            entries[key] = where
    return entries, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root")
    parser.add_argument("--config", default=os.path.join(HERE, "config.txt"))
    parser.add_argument("--allow", default=os.path.join(HERE, "allow.txt"))
    parser.add_argument("--gaps", default=os.path.join(HERE, "known_gaps.txt"))
    parser.add_argument("--report", action="store_true",
                        help="list every finding with its standing and always exit 0")
    args = parser.parse_args()

    config = read_config(args.config)
    findings = find(args.root, config)
    allow, problems = read_list(args.allow, need_issue=False)
    gaps, gap_problems = read_list(args.gaps, need_issue=True)
    problems += gap_problems
    for key in sorted(set(allow) & set(gaps)):
        problems.append(f"{key} is in both lists")

    keys = {k for k, _, _ in findings}
    unlisted = [(k, w, n) for k, w, n in findings if k not in allow and k not in gaps]
    stale = sorted([(k, allow[k]) for k in allow if k not in keys] +
                   [(k, gaps[k]) for k in gaps if k not in keys])

    def show(key, where, note):
        return f"{key} ({where})" + (f"  [{note}]" if note else "")

    if args.report:
        for title, subset in (
                ("left at their default and not listed", unlisted),
                ("known gaps (open issues wire them)",
                 [f for f in findings if f[0] in gaps]),
                ("allowed", [f for f in findings if f[0] in allow])):
            print(f"{title}: {len(subset)}")
            for f in subset:
                print("  " + show(*f))
    else:
        for f in unlisted:
            print(show(*f) + "  -- left at its default: override it, make it pure, "
                  "or list it with its reason")
    for key, where in stale:
        print(f"{key} ({where}) is listed but is no longer a default the program "
              f"leaves: take it off the list")
    for p in problems:
        print(p)
    in_allow = sum(1 for k in keys if k in allow)
    in_gaps = sum(1 for k in keys if k in gaps)
    print(f"hook_check: {len(findings)} findings: {in_allow} allowed, {in_gaps} known gaps, "
          f"{len(unlisted)} unlisted; {len(stale)} stale list entries")
    if args.report:
        return 0
    return 1 if unlisted or stale or problems else 0


if __name__ == "__main__":
    sys.exit(main())
