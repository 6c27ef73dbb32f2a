#!/usr/bin/env python3
"""Runs the POSIX examples of README.md as a reader would paste them.

Every ```sh block that calls quennick runs in bash, every line of a ```crontab block as cron
would run its command, and every ExecStart= line of an ```ini block as systemd would start it.
A `quennick` on the PATH stands in for the installed program: it runs the real one with each
-server pointed at the loopback receiver (a TLS one for -tls), each -cafile at the receiver's
CA, each -tokenfile, -certfile and -keyfile at files of the test's, each -spool at a folder of
its own, and records its exit status. So no name in an example is ever looked up. Each example
must run the program at least once, and every run must end with 0 and arrive at the receiver.
"""

import argparse
import os
import re
import shlex
import stat
import subprocess
import sys
import tempfile
import threading
import time

EXAMPLE_TIMEOUT = 60  # seconds for one example; the deliveries themselves take milliseconds

# The program as the README names it in its commands: on the PATH, installed, or built.
PROGRAM_NAMES = re.compile(r"(?<![\w/.-])(?:/usr/bin/|/usr/local/bin/|build/native/)?quennick(?=\s)")
CALLS_PROGRAM = re.compile(r"(?:^|[\s;|&(`/])quennick\s+-", re.MULTILINE)

SHIM = r"""#!/usr/bin/env bash
# Stands in for quennick: the real program, with the examples' servers and files replaced by
# the test's own, and its exit status recorded.
args=()
tls=
hec=
cafile=
while [ $# -gt 0 ]; do
    option="${1,,}"
    case "$option" in
        -tls) tls=1 ;;
        -hec) hec=1 ;;
    esac
    case "$option" in
        -server)
            args+=("$1" "@SERVER@"); shift 2; continue ;;
        -cafile)
            args+=("$1" "@CAFILE@"); cafile=1; shift 2; continue ;;
        -tokenfile)
            args+=("$1" "$QUENNICK_EXAMPLES_TOKENFILE"); shift 2; continue ;;
        -certfile)
            args+=("$1" "$QUENNICK_EXAMPLES_CERTFILE"); shift 2; continue ;;
        -spool)
            args+=("$1" "$QUENNICK_EXAMPLES_SPOOL"); shift 2; continue ;;
        -keyfile)
            args+=("$1" "$QUENNICK_EXAMPLES_KEYFILE"); shift 2; continue ;;
        -host|-index|-source|-sourcetype|-event|-eventfile|-timeout)
            [ $# -ge 2 ] && { args+=("$1" "$2"); shift 2; continue; } ;;
    esac
    args+=("$1")
    shift
done
# A collector where the example asks for one, over TLS where it asks for that.
port_variable="QUENNICK_EXAMPLES_${hec:+HEC_}${tls:+TLS_}PORT"
server="127.0.0.1:${!port_variable:-}"
# The test's receivers are vouched for by throw-away authorities, which stand in for the
# system's trust where an example relies on it.
ca_variable="QUENNICK_EXAMPLES_${hec:+HEC_}CAFILE"
[ -n "$tls" ] && [ -z "$cafile" ] && args+=("-cafile" "@CAFILE@")
for i in "${!args[@]}"; do
    [ "${args[$i]}" = "@SERVER@" ] && args[$i]="$server"
    [ "${args[$i]}" = "@CAFILE@" ] && args[$i]="${!ca_variable:-}"
done
"$QUENNICK_EXAMPLES_PROGRAM" "${args[@]}"
status=$?
# One line per run, the arguments quoted, whatever lines the event has.
echo "$status $(printf '%q ' "${args[@]}")" >>"$QUENNICK_EXAMPLES_LOG"
exit "$status"
"""


class Receiver:
    """quennick-receiver on a free loopback port, counting the connections it shows."""

    # What the receiver prints for each delivery it took.
    DELIVERY = re.compile(r"connection \d+: \d+ bytes")

    def __init__(self, path, workdir, tls, tokenfile=None):
        command = [path, "--port", "0"]
        if tokenfile:
            command += ["--hec", tokenfile]
            self.DELIVERY = re.compile(r"request \d+: /services/collector/event\S* -> HTTP 200")
        self.cafile = None
        if tls:
            self.cafile = os.path.join(workdir, ("hec-" if tokenfile else "") + "receiver-ca.pem")
            command += ["--tls", self.cafile]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True,
                                        errors="replace")
        first = self.process.stdout.readline()
        match = re.match(r"Listening on 127\.0\.0\.1:(\d+)", first)
        if not match:
            self.process.kill()
            raise RuntimeError("the receiver did not start: " + first)
        self.port = match.group(1)
        self.connections = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._count, daemon=True).start()

    def _count(self):
        for line in self.process.stdout:
            if self.DELIVERY.match(line):
                with self.lock:
                    self.connections += 1

    def stop(self):
        self.process.kill()
        self.process.wait()


def fenced_blocks(readme):
    """(language, first line number, text) of each fenced block, without the fence's indent."""
    blocks = []
    language = None
    for number, line in enumerate(readme.splitlines(), 1):
        stripped = line.strip()
        if language is None:
            if stripped.startswith("```"):
                language, start, lines = stripped[3:].strip(), number + 1, []
                indent = len(line) - len(line.lstrip())
        elif stripped == "```":
            blocks.append((language, start, "\n".join(lines) + "\n"))
            language = None
        else:
            lines.append(line[indent:] if line[:indent].isspace() else line.lstrip())
    return blocks


def examples(readme):
    """(where, how to run it) of each POSIX example that calls the program."""
    found = []
    for language, start, text in fenced_blocks(readme):
        if language == "sh" and CALLS_PROGRAM.search(text):
            found.append((f"README.md:{start} (sh)", ["bash", "-c", text]))
        elif language == "crontab":
            for offset, line in enumerate(text.splitlines()):
                if not line.strip() or line.lstrip().startswith("#") or "=" in line.split()[0]:
                    continue
                fields = line.split(None, 5)
                # cron turns an unescaped % into a line end and \% into %.
                command = fields[5].replace("\\%", "%")
                found.append((f"README.md:{start + offset} (crontab)", ["/bin/sh", "-c", command]))
        elif language == "ini":
            for offset, line in enumerate(text.splitlines()):
                if line.startswith("ExecStart=") and CALLS_PROGRAM.search(line):
                    found.append((f"README.md:{start + offset} (systemd)",
                                  shlex.split(line[len("ExecStart="):])))
    return found


def run_example(where, command, environment, log, workdir):
    """Runs one example; returns (runs, failure text or None)."""
    open(log, "w").close()
    command = [PROGRAM_NAMES.sub("quennick", part) for part in command]
    # Lock files of the scheduler examples go to the test's folder rather than the system's.
    command = [part.replace("/run/lock/", workdir + "/") for part in command]
    try:
        result = subprocess.run(command, env=environment, cwd=workdir, capture_output=True,
                                text=True, errors="replace", timeout=EXAMPLE_TIMEOUT,
                                stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return 0, f"{where}: did not end within {EXAMPLE_TIMEOUT} seconds"
    with open(log) as records:
        runs = [line.split(" ", 1) for line in records.read().splitlines()]
    output = f"\n--- stdout\n{result.stdout}--- stderr\n{result.stderr}"
    if not runs:
        return 0, f"{where}: the example ran no quennick{output}"
    failed = [f"exit {status}: quennick {args}" for status, args in runs if status != "0"]
    if failed:
        return len(runs), f"{where}: " + "; ".join(failed) + output
    if command[0] == "bash" and result.returncode != 0:
        return len(runs), f"{where}: the example ended with {result.returncode}{output}"
    return len(runs), None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--receiver", required=True)
    options = parser.parse_args()

    with open(options.readme, encoding="utf-8") as file:
        found = examples(file.read())
    if not found:
        print("no POSIX example of quennick found in " + options.readme)
        return 1

    with tempfile.TemporaryDirectory(prefix="readme-examples-") as workdir:
        bindir = os.path.join(workdir, "bin")
        os.mkdir(bindir)
        shim = os.path.join(bindir, "quennick")
        with open(shim, "w") as file:
            file.write(SHIM)
        os.chmod(shim, stat.S_IRWXU)
        tokenfile = os.path.join(workdir, "token")
        with open(tokenfile, "w") as file:
            file.write("11111111-2222-4333-8444-555555555555\n")
        os.chmod(tokenfile, stat.S_IRUSR | stat.S_IWUSR)

        # A client identity for the examples with -certfile and -keyfile.
        certfile = os.path.join(workdir, "client.pem")
        keyfile = os.path.join(workdir, "client-key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=readme-examples", "-keyout", keyfile, "-out", certfile],
                       check=True, capture_output=True)

        plain = Receiver(options.receiver, workdir, tls=False)
        tls = Receiver(options.receiver, workdir, tls=True)
        hec = Receiver(options.receiver, workdir, tls=False, tokenfile=tokenfile)
        hec_tls = Receiver(options.receiver, workdir, tls=True, tokenfile=tokenfile)
        receivers = [plain, tls, hec, hec_tls]
        log = os.path.join(workdir, "runs.log")
        environment = dict(os.environ,
                           PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                           HOME=workdir,
                           QUENNICK_EXAMPLES_PROGRAM=os.path.abspath(options.program),
                           QUENNICK_EXAMPLES_PORT=plain.port,
                           QUENNICK_EXAMPLES_TLS_PORT=tls.port,
                           QUENNICK_EXAMPLES_CAFILE=tls.cafile,
                           QUENNICK_EXAMPLES_HEC_PORT=hec.port,
                           QUENNICK_EXAMPLES_HEC_TLS_PORT=hec_tls.port,
                           QUENNICK_EXAMPLES_HEC_CAFILE=hec_tls.cafile,
                           QUENNICK_EXAMPLES_TOKENFILE=tokenfile,
                           QUENNICK_EXAMPLES_CERTFILE=certfile,
                           QUENNICK_EXAMPLES_KEYFILE=keyfile,
                           QUENNICK_EXAMPLES_SPOOL=os.path.join(workdir, "spool"),
                           QUENNICK_EXAMPLES_LOG=log)
        failures = []
        total = 0
        try:
            for where, command in found:
                runs, failure = run_example(where, command, environment, log, workdir)
                total += runs
                print(f"{'FAIL' if failure else 'ok  '} {where}: {runs} run(s)")
                if failure:
                    failures.append(failure)
            if not failures and not deliveries_arrived(receivers, total):
                failures.append(f"{total} runs ended with 0, but the receivers saw "
                                f"{sum(r.connections for r in receivers)} deliveries")
        finally:
            for receiver in receivers:
                receiver.stop()

    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{len(found)} examples, {total} runs of quennick, {len(failures)} failed")
    return 1 if failures else 0


def deliveries_arrived(receivers, total):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        seen = sum(receiver.connections for receiver in receivers)
        if seen >= total:
            return seen == total
        time.sleep(0.05)
    return False


if __name__ == "__main__":
    sys.exit(main())
