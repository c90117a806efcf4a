#!/usr/bin/env python3
"""Every library source includes what it uses, so that it compiles on its own.

The libraries compile in unity batches: a source sees everything the sources before it in its batch included,
so a missing include goes unnoticed until the build runs without batches (FW_UNITY_BUILD=OFF) or a batch is
rearranged. Compiling every source alone costs about as much again as the whole build, so this check reads
instead: for each library source it follows its includes (the project's headers, Qt's, the precompiled
prelude the source is compiled with) and checks that every Qt class or macro and every common
standard-library name the source uses is defined by a header it reaches itself. (The project's own classes are
not checked: a source may use a class declared ahead of its definition, and its headers name few classes a
source uses without including them; a build without batches, FW_UNITY_BUILD=OFF, is the full check.)

Usage: check_includes.py <source dir> <build dir with compile_commands.json>
       check_includes.py --self-test
"""

import json
import os
import re
import shlex
import sys
from functools import lru_cache

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
# Comments, then string and character literals (raw strings are rare in this code; their text is dropped
# as far as the first quote pair, which is enough not to see names in them).
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
LITERAL = re.compile(r'R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])+\'', re.S)
IDENTIFIER = re.compile(r'(?<![\w.>:])(?:(std)::)?([A-Za-z_]\w*)')

# Standard-library names and the header that defines them. The standard headers include one another in ways
# that differ between library versions, so a source that uses one of these names includes its header itself
# (or through a project header or Qt header that includes it by that name).
STANDARD = {
    'algorithm': 'min max clamp sort stable_sort find find_if any_of all_of none_of count_if remove_if copy_if '
                 'transform lower_bound upper_bound equal_range binary_search unique reverse fill minmax max_element '
                 'min_element partition rotate for_each mismatch search set_difference set_intersection includes',
    'utility': 'move forward exchange swap pair make_pair as_const in_place',
    'memory': 'unique_ptr shared_ptr weak_ptr make_unique make_shared enable_shared_from_this static_pointer_cast '
              'dynamic_pointer_cast const_pointer_cast',
    'functional': 'function bind ref cref hash invoke',
    'optional': 'optional nullopt make_optional',
    'vector': 'vector',
    'map': 'map multimap',
    'set': 'set multiset',
    'unordered_map': 'unordered_map unordered_multimap',
    'unordered_set': 'unordered_set unordered_multiset',
    'deque': 'deque',
    'list': 'list',
    'array': 'array',
    'string': 'string to_string stoi stol stoul stoll stoull',
    'string_view': 'string_view',
    'mutex': 'mutex lock_guard unique_lock scoped_lock recursive_mutex call_once once_flag',
    'shared_mutex': 'shared_mutex shared_lock',
    'condition_variable': 'condition_variable condition_variable_any',
    'thread': 'thread this_thread',
    'atomic': 'atomic atomic_flag memory_order_relaxed memory_order_acquire memory_order_release',
    'chrono': 'chrono',
    'limits': 'numeric_limits',
    'tuple': 'tuple tie make_tuple apply',
    'variant': 'variant get_if holds_alternative visit monostate',
    'numeric': 'accumulate iota gcd lcm',
    'sstream': 'ostringstream istringstream stringstream',
    'future': 'future promise async',
    'random': 'mt19937 random_device uniform_int_distribution',
    'cmath': 'isnan isinf isfinite',
}
STANDARD_NAMES = {name: header for header, names in STANDARD.items() for name in names.split()}
# Headers that define what another of the table's headers does (the standard says so, not an accident of a
# version): <map> and <unordered_map> are declared with std::pair, <string> is std::string's own.
STANDARD_IMPLIES = {
    'map': {'utility'}, 'unordered_map': {'utility'}, 'set': {'utility'}, 'memory': set(),
}

QT_CLASS = re.compile(r'^\s*(?:class|struct)\s+(?:Q_\w+_EXPORT\s+)?(?:Q_DECL_\w+\s+)?(Q[A-Z]\w*)\b(?:\s+final)?\s*[:{]', re.M)
QT_TYPEDEF = re.compile(r'^\s*(?:typedef\s+[^;]*\b(Q[A-Z]\w*)\s*;|using\s+(Q[A-Z]\w*)\s*=)', re.M)
QT_MACRO = re.compile(r'^\s*#\s*define\s+(Q[A-Z]\w*[a-z]\w*)\b', re.M)


@lru_cache(maxsize=None)
def read(path):
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return f.read()
    except OSError:
        return ''


def strip(text):
    return LITERAL.sub('""', COMMENT.sub(' ', text))


class Tree:
    def __init__(self, source_dir, qt_root, qt_modules):
        self.source_dir = os.path.realpath(source_dir)
        self.qt_root = os.path.realpath(qt_root) + os.sep
        self.qt_index = {}
        for module in qt_modules:
            self.index_qt(module)

    def index_qt(self, qt_dir):
        for root, _, files in os.walk(qt_dir):
            if '/private' in root or '/qpa' in root:
                continue
            for name in files:
                if not name.endswith('.h'):
                    continue
                path = os.path.join(root, name)
                text = read(path)
                for match in QT_CLASS.finditer(text):
                    self.qt_index.setdefault(match.group(1), set()).add(path)
                for match in QT_TYPEDEF.finditer(text):
                    self.qt_index.setdefault(match.group(1) or match.group(2), set()).add(path)
                for match in QT_MACRO.finditer(text):
                    self.qt_index.setdefault(match.group(1), set()).add(path)

    def is_followed(self, path):
        real = os.path.realpath(path)
        return real.startswith(self.source_dir + os.sep) or real.startswith(self.qt_root)

    @lru_cache(maxsize=None)
    def includes_of(self, path):
        return tuple(INCLUDE.findall(read(path)))

    @lru_cache(maxsize=None)
    def resolve(self, name, quoted, from_dir, include_dirs):
        candidates = ([from_dir] if quoted else []) + list(include_dirs)
        for directory in candidates:
            path = os.path.join(directory, name)
            if os.path.isfile(path):
                return os.path.realpath(path)
        return None

    @lru_cache(maxsize=None)
    def closure_of(self, path, include_dirs):
        """(files reached, names of system headers included) from a followed file, itself included."""
        files, system = {path}, set()
        stack = [path]
        while stack:
            current = stack.pop()
            for quote, name in self.includes_of(current):
                resolved = self.resolve(name, quote == '"', os.path.dirname(current), include_dirs)
                if resolved and self.is_followed(resolved):
                    if resolved not in files:
                        files.add(resolved)
                        stack.append(resolved)
                else:
                    system.add(name)
        return frozenset(files), frozenset(system)

    def problems(self, source, include_dirs, forced):
        include_dirs = tuple(include_dirs)
        files, system = set(), set()
        for start in [source] + forced:
            f, s = self.closure_of(os.path.realpath(start), include_dirs)
            files |= f
            system |= s
        for header in list(system):
            system |= STANDARD_IMPLIES.get(header, set())
        missing = set()
        for match in IDENTIFIER.finditer(strip(read(source))):
            qualifier, name = match.group(1), match.group(2)
            if qualifier == 'std':
                header = STANDARD_NAMES.get(name)
                if header and header not in system:
                    missing.add(f'std::{name} (<{header}>)')
            elif name in self.qt_index:
                if not (self.qt_index[name] & files):
                    missing.add(f'{name} (<{name}> or the Qt header that defines it)')
        return sorted(missing)


def unity_sources(unity_file):
    return [name for quote, name in INCLUDE.findall(read(unity_file)) if quote == '"']


def compile_units(build_dir):
    """(source, include dirs, forced includes) of every library source, from the build's compile commands."""
    with open(os.path.join(build_dir, 'compile_commands.json')) as f:
        commands = json.load(f)
    units = []
    for entry in commands:
        args = shlex.split(entry['command']) if 'command' in entry else entry['arguments']
        include_dirs, forced, isystem = [], [], []
        i = 0
        while i < len(args):
            a = args[i]
            for flag, target in (('-I', include_dirs), ('-isystem', isystem), ('-include', forced)):
                if a == flag and i + 1 < len(args):
                    target.append(args[i + 1])
                    i += 1
                    break
                if a.startswith(flag) and a != flag and flag != '-include':
                    target.append(a[len(flag):])
                    break
            i += 1
        directory = entry['directory']
        include_dirs = [os.path.join(directory, d) for d in include_dirs + isystem]
        forced = [os.path.join(directory, f) for f in forced]
        path = os.path.join(directory, entry['file'])
        sources = unity_sources(path) if '/Unity/unity_' in path else [path]
        for source in sources:
            units.append((os.path.realpath(os.path.join(directory, source)), include_dirs, forced))
    return units


def qt_include_dirs(units):
    """Qt's include root and the module folders the sources are compiled with."""
    root, modules = None, set()
    for _, include_dirs, _ in units:
        for d in include_dirs:
            real = os.path.realpath(d)
            match = re.match(r'(.*/qt6)(/Qt\w+)?$', real)
            if match:
                root = match.group(1)
                if match.group(2):
                    modules.add(real)
    return root, sorted(modules)


def is_library_source(path, source_dir):
    relative = os.path.relpath(path, source_dir)
    parts = relative.split(os.sep)
    return (not relative.startswith('..') and path.endswith('.cpp') and 'tests' not in parts
            and parts[0] not in ('fuzz', 'bench', 'tools'))


def main(argv):
    if len(argv) == 2 and argv[1] == '--self-test':
        return self_test()
    if len(argv) != 3:
        print(__doc__)
        return 2
    source_dir, build_dir = os.path.realpath(argv[1]), argv[2]
    units = [u for u in compile_units(build_dir) if is_library_source(u[0], source_dir)]
    if not units:
        print('check_includes: no library sources in the compile commands of ' + build_dir)
        return 2
    qt_root, qt_modules = qt_include_dirs(units)
    if not qt_root:
        print('check_includes: the compile commands name no Qt include folder')
        return 2
    tree = Tree(source_dir, qt_root, qt_modules)
    failures = 0
    for source, include_dirs, forced in sorted(units):
        problems = tree.problems(source, include_dirs, forced)
        if problems:
            failures += 1
            print(f'{os.path.relpath(source, source_dir)}: uses without including ' + ', '.join(problems))
    print(f'check_includes: {len(units)} library sources read, {failures} with missing includes')
    return 1 if failures else 0


def self_test():
    import tempfile
    with tempfile.TemporaryDirectory() as top:
        qt = os.path.join(top, 'qt6')
        os.makedirs(os.path.join(qt, 'QtGui'))
        os.makedirs(os.path.join(top, 'lib'))
        files = {
            'qt6/QtGui/qpainter.h': 'class Q_GUI_EXPORT QPainter {\n};\n',
            'qt6/QtGui/QPainter': '#include "qpainter.h"\n',
            'qt6/QtGui/qpainterpath.h': 'class Q_GUI_EXPORT QPainterPath\n{\n};\n',
            'qt6/QtGui/QPainterPath': '#include "qpainterpath.h"\n',
            'lib/Shape.h': '#pragma once\n#include <QPainter>\nclass Shape {};\n',
            'lib/Good.cpp': '#include "Shape.h"\n#include <QPainterPath>\n#include <utility>\n'
                            'void f() { QPainter p; QPainterPath path; Shape s; std::exchange(p, p); }\n',
            'lib/Bad.cpp': '#include <QPainter>\n// QPainterPath in a comment is no use\n'
                           'void g() { QPainterPath path; auto q = std::move(path); const char* t = "std::vector"; }\n',
        }
        for name, text in files.items():
            with open(os.path.join(top, name), 'w') as f:
                f.write(text)
        tree = Tree(top, qt, [os.path.join(qt, 'QtGui')])
        include_dirs = [os.path.join(qt, 'QtGui'), os.path.join(top, 'lib')]
        good = tree.problems(os.path.join(top, 'lib/Good.cpp'), include_dirs, [])
        bad = tree.problems(os.path.join(top, 'lib/Bad.cpp'), include_dirs, [])
        expected = ['QPainterPath (<QPainterPath> or the Qt header that defines it)', 'std::move (<utility>)']
        ok = good == [] and bad == expected
        print('self-test:', 'passed' if ok else f'failed: good {good}, bad {bad}')
        return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
