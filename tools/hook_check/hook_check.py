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

It finds six other kinds of seam as well, each keyed "kind:Name" in the
lists: a callback field of a hooks struct that no program source sets
(field:), an installer (Set*, Install*, Register*) of a callback, an
interface or a module that only tests call (installer:), a program override
of an interface's hook whose body is empty or answers a constant
(constant:), a module no program source constructs (module:), a module's
public input field that only tests write (input:), and an interface's
default hook that some program implementations answer and others leave
(partial:). Names are matched by spelling, so a seam whose name another
class also uses can hide behind it; the check errs towards silence there.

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
    def __init__(self, name, line, virtual, pure, overrides, body=None):
        self.name = name
        self.line = line
        self.virtual = virtual
        self.pure = pure
        self.overrides = overrides
        # the inline body's text, or None for a declaration
        self.body = body


class Field:
    def __init__(self, name, line, public, callback, static):
        self.name = name
        self.line = line
        self.public = public
        self.callback = callback
        self.static = static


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
        self.fields = []
        # declares "static Self* sInstance": a process-wide module
        self.singleton = False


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


def scan_members(text, body_start, body_end, access):
    """Yields (statement, offset, has_body, access, body) for each top-level
    member of a class body, skipping nested braces; body is the text inside a
    member function's braces."""
    i = body_start + 1
    start = i
    while i < body_end:
        ch = text[i]
        if ch == ";":
            yield text[start:i], start, False, access, None
            start = i + 1
        elif ch == "{":
            close = match_brace(text, i)
            head = text[start:i]
            # a brace initialiser of a data member is not a body
            is_body = ")" in head or "operator" in head
            yield head, start, is_body, access, text[i + 1:close] if is_body else None
            i = close
            # a member function body ends the statement; a nested type or a
            # brace initialiser runs on to its ';'
            if is_body and not re.search(r"\b(class|struct|union|enum)\b", head):
                start = i + 1
        elif ch == ":" and ACCESS_RE.match(text[start:i + 1]):
            access = text[start:i].strip()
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
        default_access = "public" if m.group(1) == "struct" else "private"
        for statement, offset, has_body, access, body in scan_members(
                text, open_at, close, default_access):
            s = " ".join(statement.split())
            if not s or re.match(r"(class|struct|union|enum|using|typedef|friend)\b", s):
                continue
            field = parse_field(s, has_body)
            if field:
                name, callback, static = field
                if static and re.search(r"\b%s\s*\*\s*sInstance$" % re.escape(info.name), s):
                    info.singleton = True
                pos = offset + len(statement) - len(statement.lstrip())
                if not any(f.name == name for f in info.fields):
                    info.fields.append(Field(name, line_of(pos), access == "public",
                                             callback, static))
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
            info.members.append(Member(name, line_of(pos), virtual, pure, overrides, body))
        classes.append(info)
    return classes, text


FIELD_POINTER_RE = re.compile(r"\(\s*\*\s*(\w+)\s*\)\s*\(")
CALLBACK_TYPE_RE = re.compile(r"\bstd::function\s*<|\w(?:Fn|Func|Function|Callback|Handler)\b")


def parse_field(s, has_body):
    """(name, is_callback, is_static) for a data member's statement, else None."""
    if has_body:
        return None
    m = FIELD_POINTER_RE.search(s)
    if m:
        if re.search(r"\b(using|typedef)\b", s[:m.start()]):
            return None
        return m.group(1), True, re.match(r"(static|inline static)\b", s) is not None
    decl = re.split(r"=|\{", s, 1)[0]
    outside = re.sub(r"<[^<>]*(?:<[^<>]*>[^<>]*)*>", "<>", decl)
    if "(" in outside or "operator" in decl:
        return None
    if re.match(r"(?:static\s+)?(?:constexpr|template)\b", decl):
        return None
    decl = re.sub(r"\[[^\]]*\]", " ", decl).strip()
    m = re.search(r"(\w+)\s*$", decl)
    if not m or m.start() == 0:
        return None
    return (m.group(1), CALLBACK_TYPE_RE.search(decl[:m.start()]) is not None,
            re.match(r"(static|inline static)\b", decl) is not None)


class Source:
    def __init__(self, path, text, is_test):
        self.path = path
        self.text = text
        self.is_test = is_test


def collect(root, config, sources=None):
    classes = []
    for top in config.scan:
        base = os.path.join(root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for fn in sorted(filenames):
                if fn.endswith(SOURCE_EXTS):
                    rel = os.path.relpath(os.path.join(dirpath, fn), root)
                    found, text = parse_file(root, rel, config.test_dirs)
                    classes += found
                    if sources is not None:
                        sources.append(Source(rel, text, is_test_source(rel, config.test_dirs)))
    return classes


def is_interface(name, config):
    return name in config.interfaces or any(name.endswith(s) for s in config.suffixes)


def find(root, config):
    sources = []
    classes = collect(root, config, sources)
    return find_defaults(classes, config) + find_seams(classes, sources, config)


def find_defaults(classes, config):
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


# The other kinds of seam, each finding keyed "kind:Name" so that a list line
# says which kind it allows. A virtual default keeps its bare key.
KINDS = ("default", "field", "installer", "constant", "module", "input", "partial")
INSTALLER_RE = re.compile(r"^(?:Set|Install|Register)[A-Z]\w*$")
ALIAS_RE = re.compile(
    r"\busing\s+(\w+)\s*=\s*[^;]*?(?:\(\s*\*\s*\)|std::function\s*<)"
    r"|\btypedef\b[^;]*?\(\s*\*\s*(\w+)\s*\)")
CONSTANT_RE = re.compile(
    r"^(?:return\s*(?:true|false|nullptr|\{\s*\}|-?[\d.]+[fFuUlL]*|"
    r"(?:\w+::)*k[A-Z]\w*|(?:\w+::)*[A-Z][A-Z0-9_]+)?\s*;)?$")
NOT_A_TYPE = {"return", "else", "do", "case", "throw", "co_return", "new", "delete",
              "sizeof", "and", "or", "not"}


def kind_of(key):
    head, sep, _ = key.partition(":")
    return head if sep and not key.startswith(head + "::") else "default"


def is_call(text, at):
    """Whether the name starting at text[at] followed by '(' is a call rather
    than the function's declaration or definition."""
    before = text[max(0, at - 200):at].rstrip()
    if before.endswith(".") or before.endswith("->"):
        return True
    if before.endswith("::"):
        # Class::Name( is a definition after a type, a call elsewhere
        before = re.sub(r"(?:\w+\s*(?:<[^<>]*>)?\s*::\s*)+$", "", before + " ").rstrip()
    if not before:
        return True
    last = before[-1]
    if last in "*&>":
        return before.endswith("->") or before.endswith(">>")
    m = re.search(r"(\w+)$", before)
    if m:
        return m.group(1) in NOT_A_TYPE
    return True


class Index:
    """Where each wanted identifier appears, so each question reads only the
    places that name it rather than every source again."""

    def __init__(self, sources, wanted):
        self.at = {}
        for src in sources:
            for m in re.finditer(r"[A-Za-z_]\w*", src.text):
                if m.group(0) in wanted:
                    self.at.setdefault(m.group(0), []).append((src, m.start()))

    def uses(self, name, pattern):
        """(program hits, test hits) of a pattern spanning an occurrence of
        name, as (path, line) lists."""
        program, tests = [], []
        for src, off in self.at.get(name, []):
            text = src.text
            for m in pattern.finditer(text, max(0, off - 160), min(len(text), off + len(name) + 160)):
                if m.start() <= off < m.end():
                    where = (src.path, text.count("\n", 0, m.start()) + 1)
                    (tests if src.is_test else program).append(where)
                    break
        return program, tests

    def line(self, where):
        path, number = where
        for occurrences in self.at.values():
            for src, _ in occurrences:
                if src.path == path:
                    return src.text.split("\n")[number - 1]
        return ""

    def calls(self, name):
        """(program callers, test callers): paths calling name(...)."""
        program, tests = [], []
        for src, off in self.at.get(name, []):
            if re.match(r"\w+\s*\(", src.text[off:off + len(name) + 40]) and is_call(src.text, off):
                (tests if src.is_test else program).append(src.path)
        return program, tests


def strip_void_casts(body):
    return re.sub(r"\(\s*void\s*\)\s*\w+\s*;", "", body)


def out_of_line_bodies(sources):
    """(Class, member) -> [body text] for member functions defined outside
    their class in the program's sources."""
    bodies = {}
    for src in sources:
        if src.is_test:
            continue
        text = src.text
        for m in re.finditer(r"\b(\w+)\s*::\s*(~?\w+)\s*\(", text):
            if not is_definition_head(text, m.start()):
                continue
            depth, i = 0, m.end() - 1
            while i < len(text):
                if text[i] == "(":
                    depth += 1
                elif text[i] == ")":
                    depth -= 1
                    if depth == 0:
                        break
                i += 1
            tail = re.match(r"[\s\w&]*(?:->\s*[\w:<>*&\s]+)?\{", text[i + 1:i + 200])
            if not tail:
                continue
            open_at = i + 1 + tail.end() - 1
            close = match_brace(text, open_at)
            bodies.setdefault((m.group(1), m.group(2)), []).append(text[open_at + 1:close])
    return bodies


def constructions(index, name):
    """(program, test) places that make an object of the named class: new
    (placement new too), an optional, a smart pointer or a made one, a
    variable or a braced temporary."""
    n = re.escape(name)
    pattern = re.compile(
        r"\bnew\s*(?:\([^()]*\)\s*)?(?:\w+::)*%s\b|<\s*(?:\w+::)*%s\s*>\s*(?:\w+\s*[;({]|\()"
        r"|\b(?:optional|unique_ptr|shared_ptr)\s*<\s*(?:\w+::)*%s\s*>"
        r"|(?<![\w:*&])(?:static\s+)?(?:\w+::)*%s\s+\w+\s*[;({]"
        r"|(?<![\w:])(?:\w+::)*%s\s*\{" % (n, n, n, n, n))
    made, by_tests = index.uses(name, pattern)
    made = [w for w in made if not re.search(r"\b(class|struct)\s+%s\s*[:{]" % n,
                                             index.line(w))]
    return made, by_tests


def is_definition_head(text, at):
    before = text[max(0, at - 200):at].rstrip()
    return bool(before) and (before[-1] in "*&>" or
                             (re.search(r"\w$", before) and
                              re.search(r"(\w+)$", before).group(1) not in NOT_A_TYPE))


def declares(text, type_name, var):
    """Whether text declares var as a type_name, a pointer or a reference to
    one (a local, a parameter, a member or a global)."""
    return re.search(r"(?<![\w.>])(?:\w+::)*%s\s*(?:const\s*)?[*&]*\s*(?:const\s*)?\b%s\b\s*(?![\w(])"
                     % (re.escape(type_name), re.escape(var)), text) is not None


def declared_type(text, var, before):
    """The type name of the nearest declaration of var before the offset, or
    None when the text declares none."""
    found = None
    for m in re.finditer(r"(?<![\w.>])(?:\w+::)*(\w+)\s*(?:<[^<>;{}()]*>)?\s*(?:const\s*)?[*&]*\s*"
                         r"(?:const\s*)?\b%s\b\s*(?=[;={)\[,])" % re.escape(var), text[:before]):
        if m.group(1) not in NOT_A_TYPE | {"return", "const", "auto", "else", "case", "new", "delete"}:
            found = m.group(1)
    return found


def top_level_items(inner):
    """The comma-separated items of a brace list's text, nested brackets and
    braces kept whole."""
    items, depth, start = [], 0, 0
    for i, ch in enumerate(inner):
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == "," and depth == 0:
            items.append(inner[start:i])
            start = i + 1
    if inner[start:].strip():
        items.append(inner[start:])
    return items


def struct_sets(program, struct):
    """What the program does with the struct, read once for all its fields:
    the bodies of its own definitions, and the brace lists initialising it
    ("Struct v{...}", "Struct{...}", "Struct v = {...}", or "F({...})" for a
    function taking the struct as its only parameter)."""
    takers = set()
    taker_re = re.compile(r"\b(\w+)\s*\(\s*(?:const\s+)?(?:\w+::)*%s\s*[&*]?\s*\w*\s*\)" % re.escape(struct))
    for src in program:
        if struct in src.text:
            takers.update(m.group(1) for m in taker_re.finditer(src.text))
    init = re.compile(r"(?<![\w:])(?:(?:\w+::)*%s\s*(?:\w+\s*)?(?:=\s*)?%s)\{"
                      % (re.escape(struct),
                         "|\\b(?:%s)\\s*\\(\\s*" % "|".join(sorted(takers)) if takers else ""))
    own = re.compile(r"\b(?:struct|class)\s+%s\b[^;{()]*\{" % re.escape(struct))
    bodies, lists = [], []
    for src in program:
        text = src.text
        if struct not in text and not any(t in text for t in takers):
            continue
        for m in own.finditer(text):
            bodies.append(text[m.end():match_brace(text, m.end() - 1)])
        for m in init.finditer(text):
            # the struct's own definition or a class deriving from it
            if re.search(r"(?:\b(?:struct|class|public|protected|private)|:)\s*$",
                         text[max(0, m.start() - 40):m.start()]):
                continue
            lists.append(text[m.end():match_brace(text, m.end() - 1)])
    return bodies, [(inner, top_level_items(inner)) for inner in lists]


def field_set(program, struct, field, position, sets):
    """Whether a program source sets the struct's field: "v.field = ..." or
    "v->field = ..." through a variable declared as the struct (in the same
    file, nearest first, else anywhere in the program for a member or a
    global), its own member functions assigning it, or a brace initialiser
    of the struct naming the field (".field = ...") or reaching its
    position. `sets` is struct_sets(program, struct)."""
    bodies, lists = sets
    bare = re.compile(r"(?<![\w.>:])%s\s*=(?!=)" % re.escape(field))
    if any(bare.search(body) for body in bodies):
        return True
    named = re.compile(r"(?:^|[,{\s])\.%s\s*=" % re.escape(field))
    for inner, items in lists:
        if named.search(inner):
            return True
        if items and not any(i.strip().startswith(".") for i in items) and len(items) > position:
            return True
    write = re.compile(r"(\w+)\s*(?:\.|->)\s*%s\s*=(?!=)" % re.escape(field))
    for src in program:
        text = src.text
        if field not in text:
            continue
        for m in write.finditer(text):
            var = m.group(1)
            local = declared_type(text, var, m.start())
            if local == struct:
                return True
            if local is None and any(struct in other.text and var in other.text and
                                     declares(other.text, struct, var) for other in program):
                return True
    return False


def find_seams(classes, sources, config):
    findings = []
    program = [c for c in classes if not c.is_test]
    by_name = {}
    for c in classes:
        by_name.setdefault(c.name, []).append(c)
    children = {}
    for c in program:
        for b in c.bases:
            children.setdefault(b, []).append(c)

    def ancestors(c, seen=None):
        seen = set() if seen is None else seen
        for b in c.bases:
            # a test's class of the same name is not the program's base
            for parent in [p for p in by_name.get(b, []) if c.is_test or not p.is_test]:
                if id(parent) not in seen:
                    seen.add(id(parent))
                    yield parent
                    yield from ancestors(parent, seen)

    def descends(c, base):
        return any(a.name == base for a in ancestors(c))

    def where(c, line):
        return f"{c.path}:{line}"

    aliases = set()
    for src in sources:
        for m in ALIAS_RE.finditer(src.text):
            aliases.add(m.group(1) or m.group(2))
    abstract = {c.name for c in program if any(m.pure for m in c.members)}
    modules = {c.name for c in program if c.singleton or c.name == "Module" or
               descends(c, "Module")}
    installers = {}
    for src in sources:
        if src.is_test:
            continue
        for m in re.finditer(r"\b((?:Set|Install|Register)[A-Z]\w*)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)",
                             src.text):
            if is_call(src.text, m.start()):
                continue
            params = m.group(2)
            names = set(re.findall(r"\w+", params))
            if ("(*" in params.replace(" ", "") or "function<" in params.replace(" ", "") or
                    names & aliases or names & abstract or names & modules or
                    any(is_interface(n, config) for n in names)):
                line = src.text.count("\n", 0, m.start()) + 1
                # name the declaration in a header rather than a definition
                if m.group(1) not in installers or src.path.endswith((".h", ".hpp")):
                    installers.setdefault(m.group(1), f"{src.path}:{line}")
                    if src.path.endswith((".h", ".hpp")) and not installers[m.group(1)].split(":")[0].endswith((".h", ".hpp")):
                        installers[m.group(1)] = f"{src.path}:{line}"
    # "using Alias = Module;" makes the module under another name
    type_aliases = {}
    for src in sources:
        for m in re.finditer(r"\busing\s+(\w+)\s*=\s*(?:\w+::)*(\w+)\s*;", src.text):
            if m.group(2) in modules:
                type_aliases.setdefault(m.group(2), []).append(m.group(1))
    wanted = set(installers) | modules | {a for names in type_aliases.values() for a in names}
    for c in program:
        if c.name in modules or is_interface(c.name, config):
            wanted.update(f.name for f in c.fields)
    index = Index(sources, wanted)

    program_sources = [src for src in sources if not src.is_test]
    # (1) a callback field of a hooks struct that no program source assigns
    # through a variable of that struct, nor names in an initialiser of it:
    # a field of the same name in another struct does not answer it
    for c in program:
        if not is_interface(c.name, config):
            continue
        order = [f.name for f in c.fields if not f.static]
        sets = None
        for f in c.fields:
            if not f.callback or f.static or not f.public:
                continue
            if sets is None:
                sets = struct_sets(program_sources, c.name)
            if not field_set(program_sources, c.name, f.name, order.index(f.name), sets):
                findings.append((f"field:{c.name}::{f.name}", where(c, f.line),
                                 "no program source sets it"))

    # (2) an installer taking a callback, an interface or a module that only
    # tests call
    for name, at in sorted(installers.items()):
        calls_program, calls_test = index.calls(name)
        if calls_test and not calls_program:
            findings.append((f"installer:{name}", at, "only tests call it"))

    # (3) a program override whose body is empty or answers a constant
    bodies = out_of_line_bodies(sources)
    for c in program:
        hooked = {m.name for a in ancestors(c) if is_interface(a.name, config)
                  for m in a.members if m.virtual and not m.overrides}
        # a program subclass that answers the hook again makes this one a base
        answered_below = {m.name for d in program if d is not c and descends(d, c.name)
                          for m in d.members if m.overrides}
        for m in c.members:
            if not m.overrides or m.name not in hooked or m.name in answered_below:
                continue
            texts = [m.body] if m.body is not None else bodies.get((c.name, m.name), [])
            if not texts:
                continue
            if all(CONSTANT_RE.match(" ".join(strip_void_casts(t).split())) for t in texts):
                findings.append((f"constant:{c.name}::{m.name}", where(c, m.line),
                                 "empty or a constant answer"))

    # (4) a module no program source constructs
    derived_in_program = {b for c in program for b in c.bases}
    for c in program:
        if c.name not in modules or c.name == "Module":
            continue
        if c.name in derived_in_program or any(m.pure for m in c.members):
            continue
        made, made_by_tests = [], []
        for name in [c.name] + type_aliases.get(c.name, []):
            program_hits, test_hits = constructions(index, name)
            made += program_hits
            made_by_tests += test_hits
        if not made:
            findings.append((f"module:{c.name}", where(c, c.line),
                             "only tests construct it" if made_by_tests
                             else "nothing constructs it"))

    # (5) a module's public input field that only tests write
    for c in program:
        if c.name not in modules:
            continue
        for f in c.fields:
            if not f.public or f.static or f.callback:
                continue
            written, by_tests = index.uses(f.name, re.compile(
                r"(?:\.|->)\s*%s\s*(?:\[[^\]]*\]\s*)*(?:[-+*/|&]?=(?!=))"
                r"|\bmem(?:cpy|set|move)\s*\(\s*&?[\w.>\[\]-]*(?:\.|->)%s\b"
                % (f.name, f.name)))
            if by_tests and not written:
                findings.append((f"input:{c.name}::{f.name}", where(c, f.line),
                                 "only tests write it"))

    # (6) a default hook that some program implementations override and
    # others leave at the default
    leaves = [c for c in program if c.name not in children]
    for c in program:
        if not is_interface(c.name, config):
            continue
        hooks = [m for m in c.members if m.virtual and not m.pure and not m.overrides]
        if not hooks:
            continue
        impls = [d for d in leaves if d is not c and descends(d, c.name)]
        if len(impls) < 2:
            continue
        for h in hooks:
            keep, answer = [], []
            for d in impls:
                chain = [d] + [a for a in ancestors(d) if a is not c and descends(a, c.name)]
                if any(m.name == h.name and (m.overrides or m.virtual)
                       for a in chain for m in a.members):
                    answer.append(d.name)
                else:
                    keep.append(d.name)
            if answer and keep:
                findings.append((f"partial:{c.name}::{h.name}", where(c, h.line),
                                 "default in " + ", ".join(sorted(set(keep)))))
    return findings


LIST_RE = re.compile(r"^((?:(?:%s):)?\w+(?:::\w+)?)\s*(?:#\s*(.*))?$" % "|".join(KINDS[1:]))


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
    counts = {k: 0 for k in KINDS}
    for key in keys:
        counts[kind_of(key)] += 1
    print("hook_check by kind: " + ", ".join(f"{k} {n}" for k, n in counts.items()))
    print(f"hook_check: {len(findings)} findings: {in_allow} allowed, {in_gaps} known gaps, "
          f"{len(unlisted)} unlisted; {len(stale)} stale list entries")
    if args.report:
        return 0
    return 1 if unlisted or stale or problems else 0


if __name__ == "__main__":
    sys.exit(main())
