#!/usr/bin/env python3
"""Checks the folder libraries of src/ against the dependencies they declare.

Usage: check-folder-graph.py SOURCE_DIR BUILD_DIR

1. The declared graph (BUILD_DIR/folder-graph.txt, written at configure time) has no loop,
   names only declared folders, and nothing builds on app/.
2. Every '#include "folder/..."' in src/ names the including file's own folder or one that
   its folder builds on, directly or through others.
3. The compiler enforces it: for every folder built in this preset, one of its sources' real
   compile commands (compile_commands.json) is rerun as a preprocessor run that looks for a
   header of every other folder: it must find those of the folders it builds on and no other.

Prints the table of each folder and the folders it may include.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/[^"]+"', re.MULTILINE)


def read_graph(build_dir):
    graph = {}
    for line in (build_dir / "folder-graph.txt").read_text().splitlines():
        folder, _, dependencies = line.partition(":")
        graph[folder.strip()] = dependencies.split()
    return graph


def topological_order(graph):
    """Folders bottom to top; raises on a loop."""
    order, state = [], {}

    def visit(folder, path):
        if state.get(folder) == "done":
            return
        if state.get(folder) == "visiting":
            raise SystemExit("folder graph has a loop: " + " -> ".join(path + [folder]))
        state[folder] = "visiting"
        for dependency in graph[folder]:
            visit(dependency, path + [folder])
        state[folder] = "done"
        order.append(folder)

    for folder in graph:
        visit(folder, [])
    return order


def reachable(graph, folder):
    seen, stack = set(), list(graph[folder])
    while stack:
        current = stack.pop()
        if current not in seen:
            seen.add(current)
            stack.extend(graph[current])
    return seen


def check_includes(source_dir, graph, allowed):
    errors = []
    for folder in graph:
        for path in sorted((source_dir / "src" / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
                continue
            for included in INCLUDE.findall(path.read_text(errors="replace")):
                if included in graph and included != folder and included not in allowed[folder]:
                    errors.append(f"{path.relative_to(source_dir)} includes {included}/, "
                                  f"which src/{folder} does not build on")
    return errors


def some_header(source_dir, folder):
    headers = sorted((source_dir / "src" / folder).glob("*.h"))
    return f"{folder}/{headers[0].name}" if headers else None


def visible_folders(command, directory, headers):
    """The folders whose header the compile command finds (only finds: a Windows header need
    not preprocess in the native build), in one preprocessor run."""
    with tempfile.TemporaryDirectory() as scratch:
        probe = Path(scratch) / "probe.cpp"
        probe.write_text("".join(f'#if __has_include("{header}")\nzelto_visible {folder}\n#endif\n'
                                 for folder, header in headers.items()))
        # Keep the flags and include paths; drop the output, dependency-file and source arguments.
        kept, skip = [], False
        for argument in shlex.split(command)[:-1]:
            if skip:
                skip = False
            elif argument in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
            elif argument not in ("-c", "-MD", "-MMD"):
                kept.append(argument)
        result = subprocess.run(kept + ["-E", "-P", str(probe)], cwd=directory,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise SystemExit(f"preprocessor probe failed:\n{result.stderr}")
        return set(re.findall(r"^zelto_visible (\w+)$", result.stdout, re.MULTILINE))


def check_enforcement(source_dir, build_dir, graph, allowed):
    commands = {}
    for entry in json.loads((build_dir / "compile_commands.json").read_text()):
        try:
            relative = Path(entry["file"]).resolve().relative_to((source_dir / "src").resolve())
        except ValueError:
            continue
        folder = relative.parts[0]
        if folder in graph and "command" in entry:
            commands.setdefault(folder, (entry["command"], entry["directory"]))
    errors = []
    for folder, (command, directory) in commands.items():
        headers = {other: some_header(source_dir, other) for other in graph if other != folder}
        headers = {other: header for other, header in headers.items() if header}
        visible = visible_folders(command, directory, headers)
        for other in headers:
            if (other in visible) != (other in allowed[folder]):
                verb = "finds" if other in visible else "does not find"
                errors.append(f"src/{folder} {verb} {headers[other]}, against its declared dependencies")
    return errors, len(commands)


def main():
    source_dir, build_dir = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    graph = read_graph(build_dir)
    errors = [f"src/{folder} builds on unknown folder {dependency}"
              for folder, dependencies in graph.items() for dependency in dependencies
              if dependency not in graph]
    if errors:
        raise SystemExit("\n".join(errors))
    order = topological_order(graph)
    errors += [f"src/{folder} builds on app/, the entry" for folder in graph if "app" in graph[folder]]
    allowed = {folder: reachable(graph, folder) for folder in graph}
    errors += check_includes(source_dir, graph, allowed)
    enforcement_errors, probes = check_enforcement(source_dir, build_dir, graph, allowed)
    errors += enforcement_errors

    print("folder      may include (its own folder and)")
    for folder in order:
        print(f"{folder:<11} {', '.join(f for f in order if f in allowed[folder]) or '-'}")
    print(f"no loop; include direction probed with the compile commands of {probes} folders")
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
