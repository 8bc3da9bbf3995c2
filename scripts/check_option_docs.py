#!/usr/bin/env python3
"""Checks that the manual page, the bash completion and the README know
exactly the options the program has.

  check_option_docs.py BINARY MANPAGE.scd COMPLETION README.md

- every option named in `brimvale --help` / `brimvale scan --help` is
  described in the manual page (sections TOP-LEVEL OPTIONS and WINDOW
  OPTIONS / OPTIONS);
- the completion offers exactly the options the manual page describes;
- the program accepts every option the manual page describes (a window
  option opens the window, which fails here for want of a display: it must
  not be a usage error);
- the README shows the text of both helps, each as a fenced block.

Prints what differs and exits 1; exits 0 when all agree.
"""

import os
import re
import subprocess
import sys
import tempfile

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def help_options(binary, args, env):
    out = subprocess.run([binary, *args], capture_output=True, text=True, env=env, timeout=60)
    if out.returncode != 0:
        sys.exit(f"{' '.join([binary, *args])} exited with {out.returncode}: {out.stderr}")
    return set(OPTION.findall(out.stdout))


def man_options(path):
    """Options defined in the scdoc source: `*--name*` at the start of a line,
    by section."""
    sections = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("# "):
                current = line[2:].strip()
                continue
            if current and line.startswith("*-"):
                for name in re.findall(r"\*(-[^*\s]+)\*", line):
                    sections.setdefault(current, set()).add(name)
    return (
        sections.get("TOP-LEVEL OPTIONS", set()),
        sections.get("WINDOW OPTIONS", set()),
        sections.get("OPTIONS", set()),
    )


def help_text(binary, args, env):
    return subprocess.run([binary, *args], capture_output=True, text=True, env=env, timeout=60).stdout


def fenced_blocks(path):
    """The contents of the ``` blocks of a Markdown file."""
    blocks, current = [], None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                if current is None:
                    current = []
                else:
                    blocks.append("".join(current))
                    current = None
            elif current is not None:
                current.append(line)
    return blocks


def completion_options(completion, words):
    """What bash offers for the last word of `words`, through the real
    completion function."""
    script = f"""
source /usr/share/bash-completion/bash_completion
source {sh_quote(completion)}
COMP_WORDS=({' '.join(sh_quote(w) for w in words)})
COMP_CWORD={len(words) - 1}
COMP_LINE={sh_quote(' '.join(words))}
COMP_POINT=${{#COMP_LINE}}
_brimvale brimvale {sh_quote(words[-1])} {sh_quote(words[-2])}
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        sys.exit(f"completion failed: {out.stderr}")
    return {w for w in out.stdout.split() if w.startswith("-")}


def sh_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def main():
    binary, manpage, completion, readme = (os.path.abspath(a) for a in sys.argv[1:5])
    problems = []
    with tempfile.TemporaryDirectory() as home:
        # Nothing below may open a window or write into the real home.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))

        man_top, man_window, man_scan = man_options(manpage)
        for what, helped, described in (
            ("brimvale --help", help_options(binary, ["--help"], env), man_top | man_window),
            ("brimvale scan --help", help_options(binary, ["scan", "--help"], env), man_scan),
        ):
            # The top-level help mentions `brimvale scan --help` too.
            for name in sorted(helped - described - (man_scan if what == "brimvale --help" else set())):
                problems.append(f"{name} (in {what}) is not described in {manpage}")

        for what, offered, described in (
            ("brimvale -", completion_options(completion, ["brimvale", "-"]), man_top | man_window),
            ("brimvale scan -", completion_options(completion, ["brimvale", "scan", "-"]), man_scan),
        ):
            for name in sorted(described - offered):
                problems.append(f"the completion of '{what}' does not offer {name}")
            for name in sorted(offered - described):
                problems.append(f"the completion of '{what}' offers {name}, which {manpage} does not describe")

        for name in sorted(man_top):
            r = subprocess.run([binary, name], capture_output=True, text=True, env=env, cwd=home, timeout=60)
            if r.returncode != 0:
                problems.append(f"brimvale {name} exits with {r.returncode}: {r.stderr.strip()}")
        for name in sorted(man_window):
            r = subprocess.run([binary, name], capture_output=True, text=True, env=env, cwd=home, timeout=60)
            if r.returncode == 2 or "unknown option" in r.stderr:
                problems.append(f"brimvale {name} is refused: {r.stderr.strip()}")
        for name in sorted(man_scan):
            # A trailing --help keeps a flag from starting a scan.
            r = subprocess.run(
                [binary, "scan", name, "--help"], capture_output=True, text=True, env=env, cwd=home, timeout=60
            )
            if "unknown option" in r.stderr:
                problems.append(f"brimvale scan {name}: {r.stderr.strip()}")

        blocks = fenced_blocks(readme)
        for args in (["--help"], ["scan", "--help"]):
            if help_text(binary, args, env) not in blocks:
                problems.append(
                    f"{readme} does not show the text of `brimvale {' '.join(args)}` as a fenced block"
                )

    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"options agree: {len(man_top)} top-level, {len(man_window)} of the window, {len(man_scan)} for scan")
    return 0


if __name__ == "__main__":
    sys.exit(main())
