#!/usr/bin/env python3
"""Checks the tools' include graph against the layers README.md gives.

Every quoted include of a source under common/, path_changer/ and
date_refresher/ is resolved as the compiler resolves it: first the including
file's own folder, then its target's include directories (common/ and, for
common/'s own files only, the platform folder; path_changer/ and
date_refresher/ see their own folder and common/). Angle-bracket includes are
the system's and are not looked at. A fault is one of:

- in a portable file (common/ outside posix/ and windows/, path_changer/,
  date_refresher/): an include of a platform folder, by path or by a bare
  name found only through the platform folder's include path;
- a quoted include that names no file of the project;
- in common/: an include of a folder that comes later in the README's order
  (system, text, terminal, run, files, watch: a folder includes only headers
  of the folders before it), or of a folder outside common/;
- in path_changer/ or date_refresher/: an include of anything but common/'s
  portable folders and the tool's own folder;
- a cycle between modules (a header and its source are one module).

Each fault is printed as FILE:LINE: and the exit status is 1.

Usage: tools/check_include_layers.py [PROJECT_DIR]
"""
import os
import re
import sys

# README.md, "For developers": common/'s folders from the lowest.
FOLDER_ORDER = ["system", "text", "terminal", "run", "files", "watch"]
PLATFORM_FOLDERS = ["posix", "windows"]
TOOL_FOLDERS = ["path_changer", "date_refresher"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def sources(root):
    """The project's .h and .cpp files under common/ and the tools' folders,
    as paths relative to root with '/' separators."""
    found = []
    for top in ["common"] + TOOL_FOLDERS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith((".h", ".cpp")):
                    path = os.path.relpath(os.path.join(folder, name), root)
                    found.append(path.replace(os.sep, "/"))
    return sorted(found)


def parts(path):
    """('common', 'files') for common/files/x.h; ('path_changer', None) for
    path_changer/x.h; ('common', None) for a file directly in common/."""
    names = path.split("/")
    if names[0] == "common":
        return "common", names[1] if len(names) > 2 else None
    return names[0], None


def is_platform(path):
    top, folder = parts(path)
    return top == "common" and folder in PLATFORM_FOLDERS


def include_directories(path):
    """The include directories after the file's own folder, and those of them
    that are a platform folder's."""
    top, _ = parts(path)
    if top == "common":
        return ["common"], ["common/" + p for p in PLATFORM_FOLDERS]
    return [top, "common"], []


def normalise(path):
    names = []
    for name in path.split("/"):
        if name in ("", "."):
            continue
        if name == "..":
            if not names:
                return None
            names.pop()
        else:
            names.append(name)
    return "/".join(names)


def resolve(known, source, target):
    """(file the include names, whether only the platform include path found
    it), or (None, False)."""
    ordinary, platform = include_directories(source)
    for directory in [os.path.dirname(source)] + ordinary:
        candidate = normalise(directory + "/" + target)
        if candidate in known:
            return candidate, False
    for directory in platform:
        candidate = normalise(directory + "/" + target)
        if candidate in known:
            return candidate, True
    return None, False


def layer_fault(source, target, through_platform_path):
    """Why source may not include target, or None."""
    source_top, source_folder = parts(source)
    target_top, target_folder = parts(target)
    if not is_platform(source) and is_platform(target):
        if through_platform_path:
            return (f"a platform header ({target}), found only through the platform "
                    "folder's include path, in a portable file")
        return f"a platform header ({target}) in a portable file"
    if source_top == "common":
        if target_top != "common":
            return f"common/ includes only common/, not {target}"
        if is_platform(source):
            if is_platform(target) and target_folder != source_folder:
                return f"one platform folder includes another's header ({target})"
            return None
        if target_folder == source_folder:
            return None
        if source_folder not in FOLDER_ORDER:
            return f"common/{source_folder}/ is not in the README's order of common/'s folders"
        if target_folder not in FOLDER_ORDER:
            return f"{target} is not in a folder of the README's order of common/'s folders"
        if FOLDER_ORDER.index(target_folder) > FOLDER_ORDER.index(source_folder):
            return (f"{target_folder}/ comes after {source_folder}/ in common/'s order "
                    f"({', '.join(FOLDER_ORDER)}): a folder includes only the folders "
                    "before it")
        return None
    if target_top not in ("common", source_top):
        return f"{source_top}/ includes only common/ and itself, not {target}"
    return None


def module(path):
    # A header and its source are one module: a.cpp including b.h while
    # b.cpp includes a.h is a cycle too.
    return os.path.splitext(path)[0]


def find_cycle(graph):
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt)
                if cycle:
                    return cycle
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node)
            if cycle:
                return cycle
    return None


def check(root):
    """(faults as printable lines, number of files, number of includes)."""
    files = sources(root)
    known = set(files)
    faults = []
    modules = {}
    includes = 0
    for source in files:
        with open(os.path.join(root, source), encoding="utf-8") as stream:
            lines = stream.read().splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            includes += 1
            target_text = match.group(1)
            where = f'{source}:{number}: #include "{target_text}"'
            target, through_platform_path = resolve(known, source, target_text)
            if target is None:
                ordinary, platform = include_directories(source)
                looked = ", ".join(d + "/" for d in [os.path.dirname(source)] + ordinary + platform)
                faults.append(f"{where}: names no file of the project (looked for in {looked})")
                continue
            fault = layer_fault(source, target, through_platform_path)
            if fault:
                faults.append(f"{where}: {fault}")
            if module(target) != module(source):
                modules.setdefault(module(source), set()).add(module(target))
    cycle = find_cycle(modules)
    if cycle:
        faults.append("include cycle between modules: " + " -> ".join(cycle))
    return faults, len(files), includes


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    faults, files, includes = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"include layers: {len(faults)} fault(s) in {files} files")
        return 1
    print(f"include layers: {files} files, {includes} quoted includes: no platform or "
          "unresolved include in a portable file, common/'s folders in order ("
          + ", ".join(FOLDER_ORDER) + "), the tools on common/ alone, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
