#!/usr/bin/env python3
"""Runs the README's worked examples through the driver and holds the answers to the ones the
README shows, but for what differs from machine to machine or run to run: the adapter's name and
a step's duration.
usage: readme_examples.py README.md tessalune-invoke examples-folder"""
import base64, json, os, subprocess, sys, tempfile

readme, driver, examples = sys.argv[1:4]
lines = open(readme, encoding="utf-8").read().split("\n")

def indented_after(index):
    out = []
    while index < len(lines) and lines[index].startswith("    ") and not lines[index].startswith("    $ "):
        out.append(lines[index][4:])
        index += 1
    return out, index

def examples_in_readme():
    """Each example's name, the command that runs it, its input and the answers the README shows."""
    for i, line in enumerate(lines):
        command = line.strip()
        if command.startswith("$ python3 tessalune-invoke/examples/") and command.endswith(" build/bin/tessalune-invoke"):
            script = command.split()[2].rsplit("/", 1)[1]
            yield script, [sys.executable, os.path.join(examples, script), driver], None, indented_after(i + 1)[0]
        elif command == "$ build/bin/tessalune-invoke <<'EOF'":
            given, end = indented_after(i + 1)
            given = given[: given.index("EOF")]
            yield "the store example", [driver], "\n".join(given) + "\n", indented_after(i + 2 + len(given))[0]

def steady(answer):
    """The answer without the adapter's name and a step frame's duration (its last header f64)."""
    value = json.loads(answer)
    if value.get("kind") == "json" and "adapter" in value.get("text", ""):
        text = json.loads(value["text"])
        text.pop("adapter", None)
        value["text"] = text
    if value.get("kind") == "bytes":
        data = bytearray(base64.b64decode(value["b64"]))
        if len(data) >= 80 and data[32:36] in (b"\x01\x00\x00\x00", b"\x06\x00\x00\x00"):
            data[72:80] = bytes(8)
        value["b64"] = data.hex()
    return value

failures = 0
seen = 0
for name, command, given, expected in examples_in_readme():
    seen += 1
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, XDG_DATA_HOME=data)
        got = subprocess.run(command, input=given, capture_output=True, text=True, env=env, timeout=300).stdout.splitlines()
    if [steady(a) for a in got] != [steady(a) for a in expected]:
        failures += 1
        print(f"{name}: the driver answered\n  " + "\n  ".join(got) + "\nwhere the README shows\n  " + "\n  ".join(expected))
if seen != 3:
    print(f"found {seen} of the README's three worked examples")
    failures += 1
sys.exit(1 if failures else 0)
