#!/usr/bin/env python3
"""Turns the measurements of scripts/bench into bench/RESULTS.md.

Arguments: the results folder, the RESULTS.md to write, runs, warm-up runs, connections drained
and, optionally, the commit that was measured.
"""

import datetime
import json
import os
import platform
import re
import subprocess
import sys

results, target, runs, warmup, drained = sys.argv[1:6]
commit = sys.argv[6] if len(sys.argv) > 6 else "unknown"


def load(name):
    with open(os.path.join(results, name + ".json")) as f:
        return json.load(f)


def medians(case):
    return {r["command"]: r for r in load(case)["results"]}


def shorten(command):
    # The size cases carry their whole event on the command line.
    return re.sub(r"'([^']{80,})'", lambda m: f"'<event of {len(m.group(1))} bytes>'", command)


def ms(seconds):
    return f"{seconds * 1000:.2f}"


missed = []


def verdict(ok, target):
    """The verdict on one target; a missed one is also listed at the end."""
    if not ok:
        missed.append(target)
    return "met" if ok else "**missed**"


def output_of(*command):
    try:
        return subprocess.run(command, capture_output=True, text=True).stdout.strip()
    except OSError:
        return "?"


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "?"


lines = []
add = lines.append


def case_table(case, names):
    data = medians(case)
    add("| command | median ms | mean ms | σ ms | min ms |")
    add("|---|---|---|---|---|")
    for name in names:
        r = data[name]
        add(f"| {name} | {ms(r['median'])} | {ms(r['mean'])} | {ms(r['stddev'])} "
            f"| {ms(r['min'])} |")
    add("")
    return data


add("# Benchmark results")
add("")
# The time of the last measurement, so that writing the file again later keeps the run's date.
measured = os.path.getmtime(os.path.join(results, "functions.json"))
written = datetime.datetime.fromtimestamp(measured).astimezone().strftime("%Y-%m-%d %H:%M %Z")
add(f"Measured by `scripts/bench` on {written}, commit {commit}.")
add("")
add("## Machine")
add("")
add(f"- CPU: {cpu_model()}, {os.cpu_count()} logical cores (`nproc`: {output_of('nproc')})")
system = output_of("sh", "-c", ". /etc/os-release; echo $PRETTY_NAME")
add(f"- Kernel: {platform.release()}; {system}")
add(f"- Compiler: {output_of('c++', '--version').splitlines()[0]}; build type Release; quennick "
    "linked with `-static-libstdc++ -static-libgcc` (QUENNICK_STATIC_RUNTIME, on by default)")
add(f"- Tools: {output_of('hyperfine', '--version')}; netcat-openbsd "
    f"{output_of('dpkg-query', '-W', '-f=${Version}', 'netcat-openbsd')}; logger from util-linux "
    f"{output_of('dpkg-query', '-W', '-f=${Version}', 'bsdutils')}")
add("- Google Benchmark reports that Debian's libbenchmark was built without optimisation; that "
    "touches only its own timing loop, the measured code is built Release.")
add("- Other work may run on the machine at the same time: compare the commands of one case with "
    "each other (they ran in one hyperfine invocation), not absolute times across runs.")
add("")
add("## How it was measured")
add("")
add(f"`scripts/bench` (settings BENCH_RUNS={runs}, BENCH_WARMUP={warmup}). Every whole-run case "
    f"is one `hyperfine --warmup {warmup} --runs {runs}` invocation over all its commands, "
    "through the same shell (hyperfine's default `sh -c`, whose start-up it subtracts). Every "
    "command talks to `bench/drain_server` on 127.0.0.1, which reads each connection to its end; "
    "refusing servers are loopback ports that nobody listens on. Before each timed case one run "
    "of each quennick command is checked for the expected number of refused servers, and "
    "afterwards the drain server's count of connections is checked against the runs "
    f"({drained} in all). The server list of cases 2 and 3 is built from the clock's period "
    "(first server = (file time / 100 s) mod count), so that the accepting server is the last "
    "one of the pass, and the case is repeated if the period changed while it ran. Peak memory: "
    "`/usr/bin/time -f %M` around `sh -c 'exec COMMAND'`, 30 runs each.")
add("")
add("Commands as run (`<event of N bytes>` stands for the event text itself):")
add("")
add("```")
with open(os.path.join(results, "commands.tsv")) as f:
    for line in f:
        case, name, command = line.rstrip("\n").split("\t", 2)
        add(f"{case} {name}: {shorten(command)}")
add("```")
add("")

# Case 1.
c1 = medians("case1")
q1, nc1, lg1 = c1["quennick"]["median"], c1["nc"]["median"], c1["logger"]["median"]
ratio1 = q1 / nc1
add("## 1. One event, one server")
add("")
case_table("case1", ["quennick", "nc", "logger"])
add(f"- quennick / nc = **{ratio1:.2f}** (target ≤ 1.00: {verdict(ratio1 <= 1.0, 'case 1')}); "
    f"logger / nc = {lg1 / nc1:.2f}.")
add("")

# Case 2.
c2 = medians("case2")
ratio2 = c2["quennick-failover"]["median"] / c2["quennick-one-server"]["median"]
add("## 2. Fail-over: the clock's first choice refuses, the second accepts")
add("")
case_table("case2", ["quennick-failover", "quennick-one-server", "nc"])
met2 = verdict(ratio2 <= 1.05, "case 2")
add(f"- fail-over / one server = **{ratio2:.3f}** (target ≤ 1.05: {met2}); "
    f"fail-over / nc = {c2['quennick-failover']['median'] / c2['nc']['median']:.2f}.")
add("")

# Case 3.
c3 = medians("case3")
counts = [1, 4, 16, 64]
xs = [n - 1 for n in counts]
ys = [c3[f"servers-{n}"]["median"] for n in counts]
mean_x, mean_y = sum(xs) / len(xs), sum(ys) / len(ys)
spread_x = sum((x - mean_x) ** 2 for x in xs)
slope = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / spread_x
intercept = mean_y - slope * mean_x
total = sum((y - mean_y) ** 2 for y in ys)
r2 = 1 - sum((y - (intercept + slope * x)) ** 2 for x, y in zip(xs, ys)) / total if total else 1.0
add("## 3. Scaling with refusing servers (the accepting one last in the pass)")
add("")
case_table("case3", [f"servers-{n}" for n in counts])
add("| servers | refused | median ms | cost per refused server so far, µs |")
add("|---|---|---|---|")
for n, x, y in zip(counts, xs, ys):
    per = f"{(y - ys[0]) / x * 1e6:.1f}" if x else "–"
    add(f"| {n} | {x} | {ms(y)} | {per} |")
add("")
add(f"- Least-squares line over the medians: {ms(intercept)} ms + **{slope * 1e6:.1f} µs per "
    f"refused server**, R² = {r2:.4f} (1 is a straight line).")
add("")

# Case 4.
add("## 4. Event size")
add("")
add("| event bytes | quennick ms | nc ms | logger ms | quennick / nc | within case 1's ratio "
    f"({ratio1:.2f})? |")
add("|---|---|---|---|---|---|")
for size in [1024, 65536, 122880]:
    c4 = medians(f"case4-{size}")
    q, n, lg = c4["quennick"]["median"], c4["nc"]["median"], c4["logger"]["median"]
    met4 = verdict(q / n <= ratio1, f"case 4, {size} bytes")
    add(f"| {size} | {ms(q)} | {ms(n)} | {ms(lg)} | {q / n:.2f} | {met4} |")
add("")
repository = os.path.dirname(os.path.dirname(os.path.abspath(target)))
tables = os.path.join(os.path.abspath(results), "case4-*.json")
if tables.startswith(repository + os.sep):
    tables = os.path.relpath(tables, repository)
add(f"Full tables: {tables}.")
add("")

# Case 5.
add("## 5. Peak resident set of case 1 (GNU time `%M`, 30 runs each)")
add("")
add("| program | median KiB | max KiB |")
add("|---|---|---|")
rss = {}
for name in ["quennick", "nc", "logger"]:
    with open(os.path.join(results, f"rss-{name}.txt")) as f:
        values = sorted(int(v) for v in f.read().split())
    rss[name] = values
    add(f"| {name} | {values[len(values) // 2]} | {values[-1]} |")
add("")
peak = rss["quennick"][-1]
add(f"- quennick at most {peak} KiB = {peak / 1024:.2f} MiB (target ≤ 3 MiB: "
    f"{verdict(peak <= 3072, 'case 5')}).")
add("")

# Functions.
with open(os.path.join(results, "functions.json")) as f:
    bench = json.load(f)
add("## 6. Functions (Google Benchmark; MB/s = 10⁶ bytes of UTF-8 per second)")
add("")
add("The size is that of the text in UTF-8; every figure counts those bytes, in both directions "
    "(FrameEvent: the frame's bytes). Astral characters are one wide unit each on Linux.")
add("")
table = {}
sizes = []
for b in bench["benchmarks"]:
    function, kind, size = b["name"].split("/")
    size = int(size)
    if size not in sizes:
        sizes.append(size)
    table[(function, kind, size)] = b["bytes_per_second"] / 1e6
add("| function | text | " + " | ".join(f"{s // 1024} KiB" for s in sizes) + " |")
add("|---|---|" + "---|" * len(sizes))
for function in ["WideToUtf8", "Utf8ToWide", "FrameEvent"]:
    for kind in ["ascii", "latin1", "cjk", "astral"]:
        add(f"| {function} | {kind} | "
            + " | ".join(f"{table[(function, kind, s)]:.0f}" for s in sizes) + " |")
add("")
for function in ["WideToUtf8", "Utf8ToWide", "FrameEvent"]:
    worst = min(table[(function, "ascii", s)] for s in sizes)
    add(f"- {function}, ASCII: at least {worst:.0f} MB/s (target ≥ 1000 MB/s: "
        f"{verdict(worst >= 1000, f'case 6, {function}')}).")
add("")
add("## Targets missed")
add("")
if missed:
    add(f"{'; '.join(missed)}. bench/PROFILE.md has what the profiles show and the cause; the "
        "figures there were taken on the same machine.")
else:
    add("None. bench/PROFILE.md has what was missed before and what changed.")
add("")

with open(target, "w") as f:
    f.write("\n".join(lines))
