#!/usr/bin/env python3
"""Whole-run measurements of quennick against the floor client, paired run by run.

  measure.py --quennick Q --floor F --port P --out DIR [--quennick-exe E --floor-exe FE]
             [--tls-port T --cafile CA --tls-drain-pid PID --tls-drain-log LOG]
             [--cases case1,case6,...]

Every case runs its commands in rounds: one run of each command per round, in an order shuffled
per round, so that whatever the machine does meanwhile falls on all of them alike. A run is
timed from posix_spawn to wait4, whose resource usage also gives its CPU time and peak resident
set (the peak resident set comes from separate runs under GNU time). Each case's ratios are taken inside a round (quennick's time over the floor's of the same
round), and the case reports the median of those ratios.

All commands talk to the listener on 127.0.0.1:P (bench/drain_server: reads every connection
to its end, then closes it). The frame the floor sends is the one quennick sent for the same
event, captured once by a listener of this script. Refusing servers are loopback sockets that
this script has bound and does not listen on, so that they refuse for as long as it runs.

Case 6 (TLS) also needs the TLS drain on 127.0.0.1:T (drain_server --tls, whose authority's
certificate is CA): quennick -tls and `openssl s_client` send it the frame of case 1, and the
drain's counts (asked for with SIGUSR1, read from LOG) must show that every connection brought
exactly that frame and ended with the client's close_notify. --cases runs only the cases named
(case1, case2, case3, case5, case6, case7, case8, case9, case10, windows); the default is all.

Case 7 (HTTP Event Collector) needs two loopback collectors, quennick-receiver --hec on
127.0.0.1:--hec-port and with --tls on --hec-tls-port (whose authority is --hec-cafile), both
taking the token of --hec-tokenfile: quennick -hec and curl send each the same request.

Case 8 (a 15 MiB event to the collector) needs the draining collectors drain_server --hec on
--hec-drain-port and drain_server --hec --tls on --hec-tls-drain-port (whose authority is
--hec-drain-cafile), beside the plain and TLS drains: the peak resident set of quennick -hec
and -hec -tls with a file of plain text and one of control characters, against the TCP and TLS
inputs with the same text.

Case 10 (the collector through a local proxy) needs the draining collector of case 8 and an
HTTP proxy on 127.0.0.1:--proxy-port that opens tunnels with CONNECT (scripts/bench starts
tinyproxy): quennick -hec -proxy and `curl -x --proxytunnel` send the same request through it,
beside both sending it to the collector directly.

Case 9 (the spool) times a run that drains a spool of SPOOL_EVENTS events to the listener
against SPOOL_EVENTS separate runs that deliver the same events one by one, side by side in
each round, in an order that alternates; the spool is filled anew (its documented file format,
written here) before each drain, which is not timed.

Writes DIR/measurements.json for write_results.py. Settings: BENCH_ROUNDS (default 300),
BENCH_WARMUP (default 20), BENCH_WINE_ROUNDS (default 40), BENCH_SPOOL_ROUNDS (default 7).
"""

import argparse
import json
import os
import random
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "300"))
WARMUP = int(os.environ.get("BENCH_WARMUP", "20"))
WINE_ROUNDS = int(os.environ.get("BENCH_WINE_ROUNDS", "40"))
RSS_RUNS = 20
SPOOL_ROUNDS = int(os.environ.get("BENCH_SPOOL_ROUNDS", "7"))
SPOOL_EVENTS = 1000

SMALL_EVENT = "usercount=4 processcount=35"
MEDIUM_SIZE = 120 * 1024
LARGE_SIZE = 16 * 1024 * 1024
COLLECTOR_EVENT_SIZE = 15 * 1024 * 1024
REFUSED_COUNTS = (1, 2, 4, 8, 16)

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LONGEST_SHOWN_ARGUMENT = 60


def shown_path(path):
    """A file of the checkout from its top, any other by its name."""
    if path.startswith(CHECKOUT + os.sep):
        return os.path.relpath(path, CHECKOUT)
    return os.path.basename(path)


def shown_of(argv):
    """A command as the results show it: files of the checkout from its top, other programs and
    files by their names however deep the checkout lies, so that no path of the measuring machine
    appears, also where a file is given as curl's @file, and any other argument longer than
    LONGEST_SHOWN_ARGUMENT characters by its size (the 120 KiB event is not written out)."""
    words = []
    for word in argv:
        if os.path.isabs(word):
            words.append(shown_path(word))
        elif word.startswith("@") and os.path.isabs(word[1:]):
            words.append("@" + shown_path(word[1:]))
        elif len(word) > LONGEST_SHOWN_ARGUMENT:
            words.append(f"'<{len(word)} bytes>'")
        else:
            words.append(shlex.quote(word))
    return " ".join(words)

# The first server of a pass is (file time / 100 s) mod the number of servers; file time counts
# 100-ns units from 1601.
FILE_TIME_AT_1970 = 116444736000000000
SERVER_PERIOD = 1000000000


def clock_first_server(count):
    return ((time.time_ns() // 100 + FILE_TIME_AT_1970) // SERVER_PERIOD) % count


def text_of_size(size):
    line = "event data 0123456789 "
    return (line * (size // len(line) + 1))[:size]


class Command:
    """One command of a case. argv may be a function of nothing, built afresh for every run
    (the fail-over commands depend on the clock). check(stderr) says whether a run counts."""

    def __init__(self, name, argv, stdin=None, env=None, check=None, shown=None):
        self.name = name
        self.argv = argv
        self.stdin = stdin
        self.env = env
        self.check = check
        self.shown = shown

    def arguments(self):
        return self.argv() if callable(self.argv) else self.argv


class Runner:
    def __init__(self, folder):
        self.folder = folder
        self.stderr_path = os.path.join(folder, "output-of-run")
        self.null = os.open(os.devnull, os.O_RDWR)

    def run(self, command):
        """One run: ((nanoseconds, rusage) or None when it failed or did not count, its output).
        Both output streams go to one file, which the check reads."""
        argv = command.arguments()
        err = os.open(self.stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        stdin = os.open(command.stdin, os.O_RDONLY) if command.stdin else self.null
        actions = [(os.POSIX_SPAWN_DUP2, stdin, 0), (os.POSIX_SPAWN_DUP2, err, 1),
                   (os.POSIX_SPAWN_DUP2, err, 2)]
        env = command.env or os.environ
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter_ns() - start
        os.close(err)
        if command.stdin:
            os.close(stdin)
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            errors = f.read()
        if os.waitstatus_to_exitcode(status) != 0 or (command.check and not command.check(errors)):
            return None, errors
        return (elapsed, usage), errors


def write_curl_request(folder, name, token_file):
    """The same request as quennick's, for curl: the JSON body in one file and the headers in
    another, so that the token stays out of the commands shown. Returns both paths."""
    with open(token_file) as f:
        token = f.readline().strip()
    body = os.path.join(folder, f"{name}-body.json")
    with open(body, "w") as f:
        f.write(json.dumps({"event": SMALL_EVENT}, separators=(",", ":")))
    headers = os.path.join(folder, f"{name}-headers.txt")
    with open(headers, "w") as f:
        f.write(f"Authorization: Splunk {token}\n"
                "X-Splunk-Request-Channel: 0f8fad5b-d9cb-469f-a165-70867728950e\n"
                "Content-Type: application/json\n")
    return body, headers


def run_case(runner, name, commands, rounds, warmup, rss_commands=0):
    """Runs the rounds of one case and returns its record, with the peak resident set of the
    first rss_commands commands."""
    print(f"== {name}: {rounds} rounds of {', '.join(c.name for c in commands)}", flush=True)
    for command in commands:
        result, errors = runner.run(command)
        if result is None:
            sys.exit(f"{name}: the check run of {command.name} failed: {errors[:400]}")
    shuffle = random.Random(name)
    records = []
    redone = 0
    for number in range(warmup + rounds):
        order = list(commands)
        shuffle.shuffle(order)
        record = {}
        for command in order:
            for attempt in range(5):
                result, errors = runner.run(command)
                if result is not None:
                    break
                redone += 1
            else:
                sys.exit(f"{name}: {command.name} failed five times: {errors[:400]}")
            elapsed, usage = result
            record[command.name] = {
                "ns": elapsed,
                "cpu_ns": round((usage.ru_utime + usage.ru_stime) * 1e9),
                "minflt": usage.ru_minflt,
            }
        if number >= warmup:
            records.append(record)
    if redone:
        print(f"   {redone} runs did not count and were run again", flush=True)
    report(name, commands, records)
    peaks = {}
    for command in commands[:rss_commands]:
        peaks[command.name] = [peak_rss(runner, command) for _ in range(RSS_RUNS)]
        print(f"   {command.name:22} peak RSS at most {max(peaks[command.name])} KiB", flush=True)
    return {
        "commands": {c.name: c.shown or shown_of(c.arguments()) for c in commands},
        "rounds": records,
        "peak_rss_kib": peaks,
        "redone": redone,
    }


def peak_rss(runner, command):
    """The peak resident set of one run, in KiB, by GNU time. A process's peak also counts the
    memory it had before its exec: time's own, about 1 MiB, below that of every program here.
    The timed runs cannot give it, since their parent (this script) is larger."""
    path = os.path.join(runner.folder, "rss-of-run")
    measured = Command(command.name, lambda: ["/usr/bin/time", "-f", "%M", "-o", path] +
                       command.arguments(), stdin=command.stdin, env=command.env,
                       check=command.check)
    for _ in range(5):
        result, errors = runner.run(measured)
        if result is not None:
            with open(path) as f:
                return int(f.read().split()[-1])
    sys.exit(f"{command.name}: five runs under /usr/bin/time failed: {errors[:400]}")


def report(name, commands, records):
    floor = commands[0].name
    for command in commands:
        times = [r[command.name]["ns"] / 1e6 for r in records]
        line = f"   {command.name:22} median {statistics.median(times):8.3f} ms"
        if command.name != floor:
            ratios = [r[command.name]["ns"] / r[floor]["ns"] for r in records]
            line += f"   {command.name} / {floor}: {statistics.median(ratios):.3f}"
        print(line, flush=True)


def capture_frame(quennick_argv, path):
    """Runs quennick once against a listener of its own and writes the bytes it sent to path.
    quennick_argv is a function of the listener's port."""
    listener = socket.create_server(("127.0.0.1", 0))
    received = []

    def accept():
        try:
            connection, _ = listener.accept()
        except OSError:  # closed below: quennick did not connect
            return
        chunks = []
        while True:
            chunk = connection.recv(1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
        connection.close()
        received.append(b"".join(chunks))

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    argv = quennick_argv(listener.getsockname()[1])
    with open(os.devnull, "wb") as null:
        code = subprocess.run(argv, stdout=null, stderr=null).returncode
    thread.join(20)
    listener.close()
    if code != 0 or not received:
        return False
    with open(path, "wb") as f:
        f.write(received[0])
    return True


class DrainCounts:
    """The counts of a drain server that this script did not start: on SIGUSR1 it appends a line
    "connections N bytes B [close_notify C]" to its log."""

    def __init__(self, pid, log):
        self.pid = pid
        self.log = log

    def lines(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return [line.split() for line in f if line.startswith("connections ")]

    def now(self):
        before = len(self.lines())
        os.kill(self.pid, signal.SIGUSR1)
        for _ in range(200):
            lines = self.lines()
            if len(lines) > before:
                words = lines[-1]
                return {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}
            time.sleep(0.01)
        sys.exit(f"the drain server {self.pid} did not report its counts in {self.log}")


def refusing_sockets(count):
    """count loopback sockets, bound and never listening: connections to them are refused."""
    sockets = []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        sockets.append(s)
    return sockets


def fill_spool(folder, events):
    """Writes the events into the spool folder as quennick keeps them, one file each, given a
    millisecond apart so that the names sort in their order."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    base = 1798761600000  # 2027-01-01T00:00:00.000Z
    for number, event in enumerate(events):
        given = time.gmtime((base + number) // 1000)
        millis = (base + number) % 1000
        text = time.strftime("%Y-%m-%dT%H:%M:%S", given) + f".{millis:03d}Z"
        name = text.replace("-", "").replace(":", "").replace(".", "") + "-00000000.event"
        data = event.encode()
        body = (f"quennick-spool 1\ngiven {text}\nhost 0:\nindex 0:\nsource 0:\n"
                f"sourcetype 0:\nevent {len(data)}:").encode() + data + b"\n"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(body)


def run_spool_case(runner, quennick, server, folder):
    """Case 9: one drain of SPOOL_EVENTS spooled events against as many separate runs."""
    events = [f"{SMALL_EVENT} run={number}" for number in range(SPOOL_EVENTS)]
    drain = Command("drain", [quennick, "-server", server, "-timeout", "600", "-spool", folder])
    singles = [Command("run", [quennick, "-server", server, "-event", event]) for event in events]
    print(f"== case9: {SPOOL_ROUNDS} rounds of one drain of {SPOOL_EVENTS} spooled events and "
          f"{SPOOL_EVENTS} separate runs", flush=True)

    def time_drain():
        fill_spool(folder, events)
        result, errors = runner.run(drain)
        left = [n for n in os.listdir(folder) if n.endswith(".event")]
        if result is None or left:
            sys.exit(f"case9: the drain failed or left {len(left)} events: {errors[:400]}")
        return result[0]

    def time_singles():
        total = 0
        for command in singles:
            result, errors = runner.run(command)
            if result is None:
                sys.exit(f"case9: a separate run failed: {errors[:400]}")
            total += result[0]
        return total

    records = []
    for number in range(SPOOL_ROUNDS + 1):  # the first round warms up
        if number % 2 == 0:
            record = {"drain": time_drain(), "runs": time_singles()}
        else:
            record = {"runs": time_singles(), "drain": time_drain()}
        if number > 0:
            records.append(record)
    ratios = [r["drain"] / r["runs"] for r in records]
    print(f"   drain median {statistics.median(r['drain'] for r in records) / 1e6:.1f} ms, "
          f"{SPOOL_EVENTS} runs median {statistics.median(r['runs'] for r in records) / 1e6:.1f} "
          f"ms, drain / runs {statistics.median(ratios):.3f}", flush=True)
    return {"commands": {"drain": shown_of(drain.arguments()),
                         "runs": shown_of(singles[0].arguments()) + f" (one of {SPOOL_EVENTS})"},
            "events": SPOOL_EVENTS, "rounds": records}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quennick", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--port", required=True, type=int)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quennick-exe")
    parser.add_argument("--floor-exe")
    parser.add_argument("--wine-env", action="append", default=[])
    parser.add_argument("--tls-port", type=int)
    parser.add_argument("--cafile")
    parser.add_argument("--tls-drain-pid", type=int)
    parser.add_argument("--tls-drain-log")
    parser.add_argument("--openssl", default=shutil.which("openssl"))
    parser.add_argument("--cases", default="all")
    parser.add_argument("--hec-port", type=int)
    parser.add_argument("--hec-tls-port", type=int)
    parser.add_argument("--hec-tokenfile")
    parser.add_argument("--hec-cafile")
    parser.add_argument("--curl", default=shutil.which("curl"))
    parser.add_argument("--hec-drain-port", type=int)
    parser.add_argument("--hec-tls-drain-port", type=int)
    parser.add_argument("--hec-drain-cafile")
    parser.add_argument("--proxy-port", type=int)
    options = parser.parse_args()
    cases = None if options.cases == "all" else set(options.cases.split(","))

    def wanted(case):
        return cases is None or case in cases
    out = options.out
    quennick, floor = options.quennick, options.floor
    server = f"127.0.0.1:{options.port}"
    nc = shutil.which("nc.openbsd")
    logger = shutil.which("logger")
    runner = Runner(out)
    results = {"settings": {"rounds": ROUNDS, "warmup": WARMUP, "wine_rounds": WINE_ROUNDS}}

    def delivered(errors):
        return "Successfully sent" in errors and "failed with" not in errors

    def one_server(event_arguments):
        return [quennick, "-server", server] + event_arguments

    def frame_for(label, event_arguments):
        path = os.path.join(out, f"frame-{label}.bin")
        if not capture_frame(lambda port: [quennick, "-server", f"127.0.0.1:{port}"] +
                             event_arguments, path):
            return None
        return path

    def peers(event, frame):
        return [
            Command("nc -N", [nc, "-N", "127.0.0.1", str(options.port)], stdin=frame),
            Command("logger --tcp", [logger, "--tcp", "-n", "127.0.0.1", "-P", str(options.port),
                                     "--size", "131072", "-t", "quennick-bench", "--", event]),
        ]

    def floor_command(frame, padding=None, name="floor", options_first=(), check=None):
        argv = [floor, *options_first, frame, "127.0.0.1", str(options.port)]
        if padding is not None:
            argv.append(padding)
        return Command(name, argv, check=check)

    def floor_on_threads(frame, padding=None):
        # The floor's steps on quennick's three threads: what the threads alone cost.
        return floor_command(frame, padding, "floor --threads", ["--threads"])

    # --- case 1: one small event, one server
    small_frame = frame_for("small", ["-event", SMALL_EVENT])
    if wanted("case1"):
        results["case1"] = run_case(runner, "case1", [
            floor_command(small_frame),
            Command("quennick", one_server(["-event", SMALL_EVENT]), check=delivered),
        ] + peers(SMALL_EVENT, small_frame) + [floor_on_threads(small_frame)], ROUNDS, WARMUP,
            rss_commands=2)

    # --- case 2: a 120 KiB event as an argument; the floor gets an argument of the same size
    if wanted("case2"):
        medium = text_of_size(MEDIUM_SIZE)
        medium_frame = frame_for("120KiB", ["-event", medium])
        results["case2"] = run_case(runner, "case2", [
            floor_command(medium_frame, padding=medium),
            Command("quennick", one_server(["-event", medium]), check=delivered),
        ] + peers(medium, medium_frame) + [floor_on_threads(medium_frame, padding=medium)],
            ROUNDS, WARMUP, rss_commands=2)

    # --- case 3: a 16 MiB event from -eventfile
    if wanted("case3"):
        event_file = os.path.join(out, "event-16MiB.txt")
        with open(event_file, "w") as f:
            f.write(text_of_size(LARGE_SIZE))
        large_frame = frame_for("16MiB", ["-eventfile", event_file])
        if large_frame and os.path.getsize(large_frame) > LARGE_SIZE:
            large_rounds = max(ROUNDS // 3, 20)
            results["case3"] = run_case(runner, "case3", [
                floor_command(large_frame),
                Command("quennick", one_server(["-eventfile", event_file]), check=delivered),
                Command("nc -N", [nc, "-N", "127.0.0.1", str(options.port)], stdin=large_frame),
            ], large_rounds, max(WARMUP // 4, 3), rss_commands=2)
        else:
            print("== case3: quennick does not take -eventfile here; left out", flush=True)

    # --- case 5: fail-over, and the cost of each refused server
    refusing = refusing_sockets(max(REFUSED_COUNTS))
    refusing_servers = [f"127.0.0.1:{s.getsockname()[1]}" for s in refusing]

    def failover(refused):
        # The accepting server is the last of the pass that starts at the clock's choice.
        def argv():
            count = refused + 1
            accepting = (clock_first_server(count) + count - 1) % count
            words, others = [], iter(refusing_servers)
            for i in range(count):
                words += ["-server", server if i == accepting else next(others)]
            return [quennick] + words + ["-event", SMALL_EVENT]

        def check(errors):
            return errors.count("failed with") == refused and "Successfully sent" in errors

        if refused <= 2:
            refusing_words = ["-server", "<refusing>"] * refused
        else:
            refusing_words = ["-server", "<refusing 1>", "…", "-server", f"<refusing {refused}>"]
        shown = (shown_of([quennick]) + " " + " ".join(refusing_words) + " " +
                 shown_of(["-server", server, "-event", SMALL_EVENT]) +
                 " (in the order that puts the accepting one last)")
        return Command(f"refused-{refused}", argv, check=check, shown=shown)

    def floor_refused():
        # What one refused server costs the floor: the same resolution, connect and failure line.
        return floor_command(small_frame, name="floor refused-1",
                             options_first=["--refused", str(refusing[0].getsockname()[1])],
                             check=lambda errors: errors.count("failed with") == 1)

    if wanted("case5"):
        results["case5"] = run_case(runner, "case5", [
            Command("one-server", one_server(["-event", SMALL_EVENT]), check=delivered),
        ] + [failover(n) for n in REFUSED_COUNTS] + [floor_command(small_frame), floor_refused()],
            ROUNDS, WARMUP)
    for s in refusing:
        s.close()

    # --- case 6: TLS against plain TCP, and against openssl s_client sending the same frame
    if wanted("case6") and options.tls_port and options.cafile and options.tls_drain_pid:
        tls_server = f"127.0.0.1:{options.tls_port}"
        tls_drain = DrainCounts(options.tls_drain_pid, options.tls_drain_log)
        # s_client verifies the server as quennick does (the chain to the one root of -cafile,
        # the address among the certificate's names), sends stdin as it reads it, and at its
        # end (-no_ign_eof undoes -quiet's -ign_eof) sends close_notify and reads until the
        # server closes. -nocommands: no line of the frame is taken for a command.
        s_client = [options.openssl, "s_client", "-connect", tls_server, "-CAfile", options.cafile,
                    "-verify_return_error", "-verify_ip", "127.0.0.1", "-quiet", "-no_ign_eof",
                    "-nocommands"]
        commands = [
            Command("quennick", one_server(["-event", SMALL_EVENT]), check=delivered),
            Command("quennick -tls", [quennick, "-server", tls_server, "-tls", "-cafile",
                                      options.cafile, "-event", SMALL_EVENT], check=delivered),
            Command("openssl s_client", s_client, stdin=small_frame,
                    shown=shown_of(s_client) + " <" + shown_of([small_frame])),
        ]
        before = tls_drain.now()
        results["case6"] = run_case(runner, "case6", commands, ROUNDS, WARMUP)
        after = tls_drain.now()
        # Two TLS runs a round, the check runs included; runs that did not count were run again.
        runs = 2 * (1 + WARMUP + ROUNDS)
        connections = after["connections"] - before["connections"]
        notified = after["close_notify"] - before["close_notify"]
        received = after["bytes"] - before["bytes"]
        frame_size = os.path.getsize(small_frame)
        if results["case6"]["redone"] == 0:
            counted = connections == notified == runs and received == frame_size * runs
        else:  # a run that did not count may have delivered the frame or part of it
            counted = notified >= runs and frame_size * runs <= received <= frame_size * connections
        if not counted:
            sys.exit(f"case6: the TLS drain counted {connections} connections, {notified} ended "
                     f"by close_notify, {received} bytes; expected {runs} connections of "
                     f"{frame_size} bytes, each ended by close_notify")
        results["case6"]["tls_drain"] = {"connections": connections, "close_notify": notified,
                                         "bytes": received, "frame_bytes": frame_size}
        results["case6"]["openssl"] = subprocess.run([options.openssl, "version"],
                                                     capture_output=True, text=True).stdout.strip()
        ratios = [r["quennick -tls"]["ns"] / r["openssl s_client"]["ns"]
                  for r in results["case6"]["rounds"]]
        print(f"   {'':22} quennick -tls / openssl s_client: {statistics.median(ratios):.3f}",
              flush=True)
        print(f"   the TLS drain: {connections} connections, each {frame_size} bytes and a "
              "close_notify", flush=True)
    elif wanted("case6"):
        print("== case6: no TLS drain given; left out", flush=True)

    # --- case 7: the HTTP Event Collector, against curl sending the same request
    if wanted("case7") and options.hec_port and options.hec_tls_port and options.curl:
        body, headers = write_curl_request(out, "hec", options.hec_tokenfile)
        path = "/services/collector/event?auto_extract_timestamp=true"

        def curl(url, *extra):
            return Command("curl https" if extra else "curl",
                           [options.curl, "-sS", "--fail", "-o", "/dev/null", "--data-binary",
                            "@" + body, "-H", "@" + headers, *extra, url])

        def hec(port, *extra):
            return [quennick, "-hec", "-tokenfile", options.hec_tokenfile, *extra,
                    "-server", f"127.0.0.1:{port}", "-event", SMALL_EVENT]

        results["case7"] = run_case(runner, "case7", [
            curl(f"http://127.0.0.1:{options.hec_port}{path}"),
            Command("quennick -hec", hec(options.hec_port), check=delivered),
            curl(f"https://127.0.0.1:{options.hec_tls_port}{path}", "--cacert",
                 options.hec_cafile),
            Command("quennick -hec -tls", hec(options.hec_tls_port, "-tls", "-cafile",
                                             options.hec_cafile), check=delivered),
            Command("quennick", one_server(["-event", SMALL_EVENT]), check=delivered),
        ], ROUNDS, WARMUP, rss_commands=5)
        for label, name, base in (("plain", "quennick -hec", "curl"),
                                  ("TLS", "quennick -hec -tls", "curl https")):
            ratios = [r[name]["ns"] / r[base]["ns"] for r in results["case7"]["rounds"]]
            print(f"   {label:22} {name} / {base}: {statistics.median(ratios):.3f}", flush=True)
    elif wanted("case7"):
        print("== case7: no collectors or no curl; left out", flush=True)

    # --- case 8: a 15 MiB event to the collector, against the TCP and TLS inputs
    if (wanted("case8") and options.hec_drain_port and options.hec_tls_drain_port and
            options.tls_port and options.cafile):
        plain_file = os.path.join(out, "event-15MiB.txt")
        with open(plain_file, "w") as f:
            f.write(text_of_size(COLLECTOR_EVENT_SIZE))
        # Control characters other than the line end, each six bytes in JSON: 90 MiB of body.
        controls_file = os.path.join(out, "controls-15MiB.txt")
        controls = bytes(c for c in range(1, 0x20) if c not in (0x0A, 0x0D))
        with open(controls_file, "wb") as f:
            f.write((controls * (COLLECTOR_EVENT_SIZE // len(controls) + 1))[:COLLECTOR_EVENT_SIZE])
        hec_token = ["-tokenfile", options.hec_tokenfile]
        hec_server = ["-server", f"127.0.0.1:{options.hec_drain_port}"]
        hec_tls = ["-tls", "-cafile", options.hec_drain_cafile,
                   "-server", f"127.0.0.1:{options.hec_tls_drain_port}"]
        tls_input = ["-tls", "-cafile", options.cafile, "-server", f"127.0.0.1:{options.tls_port}"]
        commands = [
            Command("quennick", one_server(["-eventfile", plain_file]), check=delivered),
            Command("quennick -tls", [quennick, *tls_input, "-eventfile", plain_file],
                    check=delivered),
        ]
        for label, event_file in (("text", plain_file), ("controls", controls_file)):
            commands += [
                Command(f"quennick -hec, {label}",
                        [quennick, "-hec", *hec_token, *hec_server, "-eventfile", event_file],
                        check=delivered),
                Command(f"quennick -hec -tls, {label}",
                        [quennick, "-hec", *hec_token, *hec_tls, "-eventfile", event_file],
                        check=delivered),
            ]
        results["case8"] = run_case(runner, "case8", commands, max(ROUNDS // 30, 5),
                                    max(WARMUP // 10, 1), rss_commands=len(commands))
    elif wanted("case8"):
        print("== case8: no draining collectors or no TLS drain; left out", flush=True)

    # --- case 10: the collector through a local proxy, against curl through the same proxy
    if wanted("case10") and options.proxy_port and options.hec_drain_port and options.curl:
        body, headers = write_curl_request(out, "proxied", options.hec_tokenfile)
        collector = f"127.0.0.1:{options.hec_drain_port}"
        proxy = f"127.0.0.1:{options.proxy_port}"
        url = f"http://{collector}/services/collector/event?auto_extract_timestamp=true"

        def curl(name, *through):
            # --proxytunnel: a CONNECT tunnel, as quennick asks for, where curl would otherwise
            # hand a plain HTTP request to the proxy to forward.
            return Command(name, [options.curl, "-sS", "--fail", "-o", "/dev/null",
                                  "--data-binary", "@" + body, "-H", "@" + headers, *through,
                                  url])

        def hec(name, *through):
            return Command(name, [quennick, "-hec", "-tokenfile", options.hec_tokenfile,
                                  *through, "-server", collector, "-event", SMALL_EVENT],
                           check=delivered)

        results["case10"] = run_case(runner, "case10", [
            curl("curl -x", "-x", f"http://{proxy}", "--proxytunnel"),
            hec("quennick -hec -proxy", "-proxy", proxy),
            curl("curl"),
            hec("quennick -hec"),
        ], ROUNDS, WARMUP)
        for name, base in (("quennick -hec -proxy", "curl -x"), ("quennick -hec", "curl")):
            ratios = [r[name]["ns"] / r[base]["ns"] for r in results["case10"]["rounds"]]
            print(f"   {'':22} {name} / {base}: {statistics.median(ratios):.3f}", flush=True)
    elif wanted("case10"):
        print("== case10: no proxy, no draining collector or no curl; left out", flush=True)

    if wanted("case9"):
        results["case9"] = run_spool_case(runner, quennick, server, os.path.join(out, "spool"))

    # --- Windows: quennick.exe and the Winsock floor under Wine
    if wanted("windows") and options.quennick_exe and options.floor_exe:
        wine = shutil.which("wine")
        env = dict(os.environ)
        env.update(item.split("=", 1) for item in options.wine_env)
        results["windows"] = run_case(runner, "windows", [
            Command("floor.exe", [wine, options.floor_exe, small_frame, "127.0.0.1",
                                  str(options.port)], env=env),
            Command("quennick.exe", [wine, options.quennick_exe, "-server", server, "-event",
                                     SMALL_EVENT], env=env, check=delivered),
        ], WINE_ROUNDS, 3)

    with open(os.path.join(out, "measurements.json"), "w") as f:
        json.dump(results, f)


if __name__ == "__main__":
    main()
