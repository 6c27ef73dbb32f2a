#!/usr/bin/env python3
"""Turns the measurements of scripts/bench into bench/RESULTS.md.

Arguments: the results folder, the RESULTS.md to write and, optionally, the commit that was
measured. Everything from the line "<!-- kept -->" on in the RESULTS.md being replaced (the
profile and what each change bought, written by hand) is carried over unchanged.
"""

import datetime
import json
import os
import platform
import statistics
import subprocess
import sys

results, target = sys.argv[1:3]
commit = sys.argv[3] if len(sys.argv) > 3 else "unknown"
KEPT = "<!-- kept -->"

with open(os.path.join(results, "measurements.json")) as f:
    data = json.load(f)

lines = []
add = lines.append
missed = []


def verdict(ok, name):
    if not ok:
        missed.append(name)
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


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], statistics.median(values), q[2]


def ratios(case, name, base):
    return [r[name]["ns"] / r[base]["ns"] for r in data[case]["rounds"]]


def field(case, name, key):
    return [r[name][key] for r in data[case]["rounds"]]


def case_table(case, base):
    """The commands of a case: medians of wall time, CPU, faults and peak memory, and the
    median of the paired ratios to base with its quartiles."""
    add(f"| command | median ms | CPU ms | minor faults | / {base}, median (quartiles) |")
    add("|---|---|---|---|---|")
    for name in data[case]["commands"]:
        wall = statistics.median(field(case, name, "ns")) / 1e6
        cpu = statistics.median(field(case, name, "cpu_ns")) / 1e6
        faults = statistics.median(field(case, name, "minflt"))
        ratio = "–"
        if name != base:
            low, mid, high = quartiles(ratios(case, name, base))
            ratio = f"**{mid:.3f}** ({low:.3f}–{high:.3f})"
        add(f"| {name} | {wall:.3f} | {cpu:.3f} | {faults:.0f} | {ratio} |")
    add("")


def median_ratio(case, name="quennick", base="floor"):
    return statistics.median(ratios(case, name, base))


settings = data["settings"]
now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
add("# Benchmark results")
add("")
add(f"Measured by `scripts/bench` on {now}, commit {commit}.")
add("")
add("## Machine")
add("")
os_name = "?"
if os.path.exists("/etc/os-release"):
    with open("/etc/os-release") as f:
        for line in f:
            if line.startswith("PRETTY_NAME="):
                os_name = line.split("=", 1)[1].strip().strip('"')
add(f"- CPU: {cpu_model()}, {os.cpu_count()} logical cores; load average at the end "
    f"{os.getloadavg()[0]:.2f}")
add(f"- Kernel: {platform.release()}; {os_name}")
add(f"- Compilers: {output_of('c++', '--version').splitlines()[0]} (quennick, Release); "
    f"{output_of('cc', '--version').splitlines()[0]} (the floor, `-O2`)")
wine_version = output_of("wine", "--version")
add(f"- Wine: {wine_version}; netcat-openbsd {output_of('dpkg-query', '-W', '-f=${Version}', 'netcat-openbsd')}; "
    f"logger from util-linux {output_of('dpkg-query', '-W', '-f=${Version}', 'bsdutils')}")
add("- Other work may run on the machine at the same time; the rounds interleave the commands "
    "so that it falls on all of them alike, and only ratios taken inside a round are compared.")
add("")
add("## How it was measured")
add("")
add(f"`scripts/bench` (BENCH_ROUNDS={settings['rounds']}, BENCH_WARMUP={settings['warmup']}, "
    f"BENCH_WINE_ROUNDS={settings['wine_rounds']}) builds quennick (bench/CMakeLists.txt, "
    "Release), the floor `bench/floor_client.c` (`cc -O2`, dynamically linked) and, for Windows, "
    "quennick.exe (mingw-w64, the product's own cross build) and `bench/floor_client_win32.c` "
    "(`i686-w64-mingw32-gcc -O2 -static … -lws2_32`). It starts `bench/drain_server` on "
    "127.0.0.1, which reads every connection to its end and then closes it, and runs "
    "`bench/measure.py`: each case is a series of rounds, one run of every command per round in "
    "an order shuffled per round (after the warm-up rounds). A run is timed from `posix_spawn` "
    "to `wait4`, whose resource usage gives its CPU time and minor faults. "
    "The peak resident set comes from separate runs under GNU time. The ratio of a command is taken inside each round (its time over the floor's of the same "
    "round) and the median over the rounds is reported, with the quartiles. Output goes to a "
    "file for every command alike; a quennick run counts only when its output reports the "
    "delivery (and, for fail-over, exactly the expected refusals), otherwise it is run again. "
    "The floor sends the bytes quennick sent for the same event, captured once beforehand. "
    "Refusing servers are loopback sockets that measure.py binds and never listens on.")
add("")
add("Commands as run (files of the checkout from its top, other programs and files by their "
    "names, long arguments by their size):")
add("")
add("```")
for case in ("case1", "case2", "case3", "case5", "case6", "case7", "case8", "case9",
             "case10", "windows"):
    if case in data:
        for name, command in data[case]["commands"].items():
            add(f"{case} {name}: {command}")
add("```")
add("")

# --- targets
summary = []
r1 = median_ratio("case1")
summary.append(("1. one small event, one server: quennick / floor", f"{r1:.3f}", "≤ 1.15",
                verdict(r1 <= 1.15, "case 1")))
r2 = median_ratio("case2")
summary.append(("2. 120 KiB event as an argument: quennick / floor", f"{r2:.3f}", "≤ 1.25",
                verdict(r2 <= 1.25, "case 2")))
if "case3" in data:
    r3 = median_ratio("case3")
    summary.append(("3. 16 MiB event from -eventfile: quennick / floor", f"{r3:.3f}", "≤ 1.25",
                    verdict(r3 <= 1.25, "case 3")))
else:
    summary.append(("3. 16 MiB event from -eventfile", "not run", "≤ 1.25",
                    verdict(False, "case 3 (not run: no -eventfile)")))
rss_limits = {"case1": 3 * 1024, "case2": 4 * 1024, "case3": 3 * 16 * 1024}
for case, limit in rss_limits.items():
    if case not in data:
        continue
    peak = max(data[case]["peak_rss_kib"]["quennick"])
    summary.append((f"4. peak RSS of quennick, {case}", f"{peak} KiB ({peak / 1024:.2f} MiB)",
                    f"≤ {limit // 1024} MiB", verdict(peak <= limit, f"case 4, {case}")))
r5 = median_ratio("case5", "refused-1", "one-server")
summary.append(("5. fail-over (one refused) / one server", f"{r5:.3f}", "≤ 1.05",
                verdict(r5 <= 1.05, "case 5")))
# A 15 MiB event to the collector costs at most what the input without it costs, plus 6 MiB.
COLLECTOR_ALLOWANCE_KIB = 6 * 1024
COLLECTOR_PAIRS = [(f"quennick -hec{tls}, {text}", f"quennick{tls}")
                   for tls in ("", " -tls") for text in ("text", "controls")]
if "case8" in data:
    peaks = data["case8"]["peak_rss_kib"]
    for name, base in COLLECTOR_PAIRS:
        extra = max(peaks[name]) - max(peaks[base])
        summary.append((f"8. peak RSS, 15 MiB event: {name} − {base}", f"{extra} KiB",
                        f"≤ {COLLECTOR_ALLOWANCE_KIB} KiB",
                        verdict(extra <= COLLECTOR_ALLOWANCE_KIB, f"case 8, {name}")))
if "case9" in data:
    r9 = statistics.median(r["drain"] / r["runs"] for r in data["case9"]["rounds"])
    summary.append((f"9. one drain of {data['case9']['events']} spooled events / as many "
                    "separate runs", f"{r9:.3f}", "≤ 0.2", verdict(r9 <= 0.2, "case 9")))
add("## Targets")
add("")
add("| target | measured | limit | verdict |")
add("|---|---|---|---|")
for row in summary:
    add("| " + " | ".join(row) + " |")
add("")

# --- what a minimal C client pays for the same two things, measured in the same rounds
references = []
if "floor --threads" in data["case1"]["commands"]:
    threads1 = median_ratio("case1", "floor --threads")
    references.append(
        f"- The floor's steps on quennick's three threads (`floor_client --threads`, pinned to "
        f"one processor as quennick is): **{threads1:.3f}** × the floor in case 1"
        + (f", **{median_ratio('case2', 'floor --threads'):.3f}** × in case 2"
           if "floor --threads" in data["case2"]["commands"] else "")
        + ". The threads stay, so this is the least a run can cost against the limits of 1.15 "
        "and 1.25.")
if "floor refused-1" in data["case5"]["commands"]:
    extra = [(r["floor refused-1"]["ns"] - r["floor"]["ns"]) / 1e3 for r in data["case5"]["rounds"]]
    share = [(r["floor refused-1"]["ns"] - r["floor"]["ns"]) / r["one-server"]["ns"]
             for r in data["case5"]["rounds"]]
    references.append(
        f"- One refused server costs the floor itself (`floor_client --refused`: the same "
        f"resolution, connect and failure line) **{statistics.median(extra):.1f} µs**, that is "
        f"**{statistics.median(share) * 100:.1f} %** of quennick's one-server run in the same "
        "rounds, where target 5 allows 5 %.")
if references:
    add("What a minimal client pays for the threads and for a refusal, in the same rounds:")
    add("")
    lines.extend(references)
    add("")

add("## 1. One small event, one server")
add("")
case_table("case1", "floor")
add("## 2. A 120 KiB event as an argument")
add("")
add("The floor gets an unread argument of the event's size, so that both command lines are "
    "alike, and reads the frame from a file.")
add("")
case_table("case2", "floor")
add("## 3. A 16 MiB event from -eventfile")
add("")
if "case3" in data:
    case_table("case3", "floor")
else:
    add("Not run: the quennick measured takes no -eventfile.")
    add("")

add("## 4. Peak resident set")
add("")
add("GNU time's `%M` over separate runs of each command (20 each). It also counts the memory "
    "the process had before its exec, which is time's own: about 1 MiB, below every figure "
    "here.")
add("")
add("| case | quennick median KiB | quennick max KiB | floor max KiB | limit |")
add("|---|---|---|---|---|")
for case, limit in rss_limits.items():
    if case in data:
        rss = data[case]["peak_rss_kib"]
        add(f"| {case} | {statistics.median(rss['quennick']):.0f} | {max(rss['quennick'])} | "
            f"{max(rss['floor'])} | {limit} |")
add("")

add("## 5. Fail-over and the cost of each refused server")
add("")
add("The accepting server is the last of the pass that starts at the clock's choice, so that "
    "each run refuses exactly the given number of times (checked in its output).")
add("")
case_table("case5", "one-server")
points = []
for name in data["case5"]["commands"]:
    if name.startswith("refused-"):
        refused = int(name.split("-")[1])
        differences = [(r[name]["ns"] - r["one-server"]["ns"]) / 1e3
                       for r in data["case5"]["rounds"]]
        points.append((refused, statistics.median(differences)))
add("| refused servers | median paired extra µs | per refused server µs |")
add("|---|---|---|")
for refused, extra in points:
    add(f"| {refused} | {extra:.1f} | {extra / refused:.1f} |")
add("")
xs = [p[0] for p in points]
ys = [p[1] for p in points]
mean_x, mean_y = statistics.fmean(xs), statistics.fmean(ys)
slope = (sum((x - mean_x) * (y - mean_y) for x, y in points)
         / sum((x - mean_x) ** 2 for x in xs))
intercept = mean_y - slope * mean_x
total = sum((y - mean_y) ** 2 for y in ys)
residual = sum((y - (intercept + slope * x)) ** 2 for x, y in points)
r_squared = 1 - residual / total if total else 1.0
add(f"- Least-squares line over the medians: {intercept:.1f} µs + **{slope:.1f} µs per refused "
    f"server**, R² = {r_squared:.4f} (1 is a straight line).")
add("")

add("## 6. TLS, against plain TCP and against `openssl s_client` (no target)")
add("")
if "case6" in data:
    tls = data["case6"]
    drain = tls["tls_drain"]
    add("The event of case 1: quennick over plain TCP to the plain drain, and over TLS "
        "(`-tls -cafile`) to `drain_server --tls`, which serves a certificate for localhost "
        "and 127.0.0.1 from a throw-away authority made at its start, reads each connection to "
        "the client's close_notify and answers it with its own before it closes. "
        "`openssl s_client` sends the same listener the frame quennick sent (from stdin, "
        "captured once), verifying the server as quennick does: the chain to the one root of "
        "the authority's certificate, and the address among the certificate's names. At the "
        "end of stdin it sends close_notify and reads until the server closes, the confirmation "
        "quennick waits for too. "
        f"`openssl version`: {tls['openssl']}. The TLS drain counted {drain['connections']} "
        f"connections, each with the {drain['frame_bytes']}-byte frame and the client's "
        "close_notify.")
    add("")
    case_table("case6", "quennick")
    add("| ratio | median (quartiles) |")
    add("|---|---|")
    for label, name, base in (
            ("TLS / plain: quennick -tls / quennick", "quennick -tls", "quennick"),
            ("quennick -tls / openssl s_client", "quennick -tls", "openssl s_client")):
        low, mid, high = quartiles(ratios("case6", name, base))
        add(f"| {label} | **{mid:.3f}** ({low:.3f}–{high:.3f}) |")
    add("")
else:
    add("Not run.")
    add("")

add("## 7. HTTP Event Collector, against curl")
add("")
if "case7" in data:
    hec = data["case7"]
    add("The event of case 1 to the loopback collector (`quennick-receiver --hec`, one plain and "
        "one with a certificate from a throw-away authority), which checks each request and "
        "answers `200 {\"text\":\"Success\",\"code\":0}` at once: quennick -hec against "
        "`curl -sS --fail` sending the same request (the same JSON body from a file, the same "
        "headers from a file), plain and over HTTPS, and quennick's plain delivery of case 1 "
        "to the drain for the peak resident set.")
    add("")
    case_table("case7", "curl")
    add("| ratio | median (quartiles) | target |")
    add("|---|---|---|")
    for label, name, base, limit in (
            ("plain HTTP: quennick -hec / curl", "quennick -hec", "curl", 0.5),
            ("HTTPS: quennick -hec -tls / curl https", "quennick -hec -tls", "curl https", 1.0)):
        low, mid, high = quartiles(ratios("case7", name, base))
        add(f"| {label} | **{mid:.3f}** ({low:.3f}–{high:.3f}) | at most {limit}: "
            f"{verdict(mid <= limit, 'case 7 ' + label)} |")
    peaks = hec["peak_rss_kib"]
    extra = max(peaks["quennick -hec"]) - max(peaks["quennick"])
    add(f"| peak RSS: quennick -hec − quennick | {extra} KiB | at most 1024 KiB: "
        f"{verdict(extra <= 1024, 'case 7 peak RSS')} |")
    add("")
else:
    add("Not run.")
    add("")

add("## 8. A 15 MiB event to the collector, against the TCP and TLS inputs")
add("")
if "case8" in data:
    add("A file of 15 MiB of text (case 3's, cut short) and one of 15 MiB of control characters "
        "(each six bytes in JSON, a 90 MiB body), by quennick -hec to `drain_server --hec`, a "
        "collector that reads each request to the end of its body and answers "
        "`200 {\"text\":\"Success\",\"code\":0}` (the test collector keeps every request, and "
        "would measure itself), and over TLS to `drain_server --hec --tls`; beside them the text "
        "by quennick to the plain drain and by quennick -tls to the TLS drain. Peak resident sets "
        "as in case 4.")
    add("")
    case_table("case8", "quennick")
    peaks = data["case8"]["peak_rss_kib"]
    add("| command | peak RSS median KiB | max KiB | − the input's max KiB | limit KiB |")
    add("|---|---|---|---|---|")
    for name, base in [(None, "quennick"), (None, "quennick -tls")] + COLLECTOR_PAIRS:
        shown = name or base
        extra = f"{max(peaks[name]) - max(peaks[base])}" if name else "–"
        limit = f"{COLLECTOR_ALLOWANCE_KIB}" if name else "–"
        add(f"| {shown} | {statistics.median(peaks[shown]):.0f} | {max(peaks[shown])} | {extra} | "
            f"{limit} |")
    add("")
else:
    add("Not run.")
    add("")

add("## 9. Draining a spool, against a run per event")
add("")
if "case9" in data:
    rounds = data["case9"]["rounds"]
    events = data["case9"]["events"]
    add(f"A spool of {events} small events (the file format quennick keeps, written by "
        "measure.py before each drain, which is not timed), drained by one run of "
        "`quennick -spool` to the drain server, and the same events delivered by "
        f"{events} separate runs of quennick, one after another; the two alternate their order "
        "from round to round, and the ratio is taken inside each round. Every event goes over "
        "a connection of its own either way.")
    add("")
    drains = [r["drain"] / 1e6 for r in rounds]
    runs = [r["runs"] / 1e6 for r in rounds]
    drain_ratios = [r["drain"] / r["runs"] for r in rounds]
    add("| rounds | drain median ms | per event µs | separate runs median ms | per run µs | "
        "drain / runs median (quartiles) |")
    add("|---|---|---|---|---|---|")
    q1, _, q3 = quartiles(drain_ratios)
    add(f"| {len(rounds)} | {statistics.median(drains):.1f} | "
        f"{statistics.median(drains) * 1000 / events:.0f} | {statistics.median(runs):.1f} | "
        f"{statistics.median(runs) * 1000 / events:.0f} | {statistics.median(drain_ratios):.3f} "
        f"({q1:.3f}–{q3:.3f}) |")
    add("")
else:
    add("Not run.")
    add("")

add("## 10. HTTP Event Collector through a local proxy, against curl -x")
add("")
if "case10" in data:
    add("The event of case 1 to the draining collector of case 8 (`drain_server --hec`) through "
        "tinyproxy on 127.0.0.1, started by scripts/bench with a configuration of its own "
        "(no ConnectPort limit, warnings only in its log): quennick -hec -proxy against "
        "`curl -x … --proxytunnel`, which asks the same proxy for a CONNECT tunnel as quennick "
        "does and sends the same request through it (the same JSON body and headers from files, "
        "as in case 7); beside them both send the request to the collector directly, which "
        "shows what the tunnel adds to each.")
    add("")
    case_table("case10", "curl -x")
    add("| ratio | median (quartiles) | target |")
    add("|---|---|---|")
    low, mid, high = quartiles(ratios("case10", "quennick -hec -proxy", "curl -x"))
    add(f"| through the proxy: quennick -hec -proxy / curl -x | **{mid:.3f}** "
        f"({low:.3f}–{high:.3f}) | at most 0.5: {verdict(mid <= 0.5, 'case 10')} |")
    low, mid, high = quartiles([r["quennick -hec -proxy"]["cpu_ns"] / r["curl -x"]["cpu_ns"]
                                for r in data["case10"]["rounds"]])
    add(f"| CPU time through the proxy: quennick -hec -proxy / curl -x | **{mid:.3f}** "
        f"({low:.3f}–{high:.3f}) | – |")
    low, mid, high = quartiles(ratios("case10", "quennick -hec", "curl"))
    add(f"| directly: quennick -hec / curl | **{mid:.3f}** ({low:.3f}–{high:.3f}) | – |")
    for name, base in (("quennick -hec -proxy", "quennick -hec"), ("curl -x", "curl")):
        extra = [(r[name]["ns"] - r[base]["ns"]) / 1e3 for r in data["case10"]["rounds"]]
        add(f"| the tunnel's cost: {name} − {base}, median paired µs | "
            f"{statistics.median(extra):.0f} | – |")
    add("")
else:
    add("Not run.")
    add("")

add("## Windows, under Wine (no target)")
add("")
if "windows" in data:
    case_table("windows", "floor.exe")
else:
    add("Not run (BENCH_WINE_ROUNDS=0).")
    add("")

# --- functions
functions_path = os.path.join(results, "functions.json")
if os.path.exists(functions_path):
    with open(functions_path) as f:
        bench = json.load(f)
    add("## Functions (Google Benchmark; MB/s = 10⁶ bytes of UTF-8 per second)")
    add("")
    table, sizes = {}, []
    for b in bench["benchmarks"]:
        function, kind, size = b["name"].split("/")
        if int(size) not in sizes:
            sizes.append(int(size))
        table[(function, kind, int(size))] = b["bytes_per_second"] / 1e6
    add("| function | text | " + " | ".join(f"{s // 1024} KiB" for s in sizes) + " |")
    add("|---|---|" + "---|" * len(sizes))
    for function in ["WideToUtf8", "Utf8ToWide", "FrameEvent"]:
        for kind in ["ascii", "latin1", "cjk", "astral"]:
            if (function, kind, sizes[0]) in table:
                add(f"| {function} | {kind} | "
                    + " | ".join(f"{table[(function, kind, s)]:.0f}" for s in sizes) + " |")
    add("")

add("## Targets missed")
add("")
add(("; ".join(missed) + ". The profile below says why.") if missed else "None.")
add("")

kept = ""
if os.path.exists(target):
    with open(target) as f:
        previous = f.read()
    if KEPT in previous:
        kept = previous[previous.index(KEPT):]
with open(target, "w") as f:
    f.write("\n".join(lines) + "\n" + (kept or KEPT + "\n"))
