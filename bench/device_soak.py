#!/usr/bin/env python3
"""A long session of the device program against the local stand-in, with
its memory sampled as it goes.

The driver starts `scripts/run` on a home of its own (a new temporary
folder unless --home is given) with the commands piped in, so the program
runs them as a script: a round of sign-in, the five video lists, back,
playback, a download that goes to the photo album, the wall post, the
tweet, the mail, the settings' "Share on Facebook" dialog, the browser and
its About screen, and the logout, again and again until --commands have
run. Each command is echoed by the program (`> command`); every
--every commands the driver reads /proc/PID/status and /proc/PID/smaps_rollup
of `clipora` and writes a row of the CSV (--out, else standard output):

    commands,seconds,rss_kb,anon_kb,file_kb,data_kb,hwm_kb,threads,fds

A command that fails ends the script (the program stops at the first one):
the driver then prints the last lines of the transcript and exits with 1.

  bench/device_soak.py [--commands N] [--every N] [--out FILE] [--home DIR]
                       [--wrap PROGRAM] [--transcript FILE]

--wrap runs the program under another one (e.g. --wrap 'heaptrack -o
FILE'), which is given clipora's path and arguments. The programs are
build/tools/clipora/clipora and build/tools/standin/clipora-standin of this tree (build them first:
`scripts/build clipora clipora-standin`).
"""

import argparse
import collections
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SIGN_IN = """\
3
wait e-mail:
type robin@social.test
type standin
b 1
wait [b 1] Log Out
"""

# One round, signed in at its start and signed out at its end. Each `wait`
# holds the script until the screen shows what the step brought, so a
# round does the same work however slow the machine is.
ROUND = """\
1
wait Robin cooks
back
2
wait Dana's party
back
4
wait Standin Films trailer
back
5
wait Club meetup
back
3
wait [picture]
2
b 3
wait == Now playing ==
b 1
wait !== Now playing ==
1
b 1
1
b 5
wait (done)
1
b 4
wait == Tweet ==
b 1
wait Sent>
1
b 6
wait == New Message ==
type dana@social.test
b 1
wait !== New Message ==
back
wait !Blair plays piano |
settings
wait Share on Facebook
2
wait == Dialog: Post to Wall
b 1
wait !== Dialog
close
wait [b 1] Log Out
browser
wait [b 7] About
b 7
wait Version
b 1
wait [b 7] About
b 4
wait [l 3] Robin cooks
link 3
wait [b 5] + [b 6]
b 5
wait Sheet
b 1
wait == Now playing ==
b 1
wait !== Now playing ==
close
wait [b 1] Log Out
b 1
wait [b 1] Log In
"""


def commands_of(text):
    return [line for line in text.splitlines() if line and not line.startswith("#")]


def descendants(pid):
    """Every process below pid (by /proc/PID/task/*/children)."""
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        try:
            tasks = os.listdir(f"/proc/{current}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{current}/task/{task}/children") as f:
                    kids = [int(k) for k in f.read().split()]
            except OSError:
                continue
            found += kids
            todo += kids
    return found


def program_pid(run_pid):
    for pid in descendants(run_pid):
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "clipora":
                return pid
        except OSError:
            pass
    return None


def sample(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.split()[0] if value.split() else ""
        fds = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None
    return [fields.get(k, "") for k in ("VmRSS", "RssAnon", "RssFile", "VmData", "VmHWM", "Threads")] + [fds]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--commands", type=int, default=10000)
    parser.add_argument("--every", type=int, default=100)
    parser.add_argument("--out")
    parser.add_argument("--home")
    parser.add_argument("--wrap")
    parser.add_argument("--transcript")
    parser.add_argument("--kill", action="store_true",
                        help="end the program with SIGKILL instead of quit, so a heap profiler's "
                             "'leaked' figure is what was live at the end")
    args = parser.parse_args()

    home = args.home or tempfile.mkdtemp(prefix="clipora-soak.")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, CLIPORA_HOME=home)
    env["CLIPORA_RUN_STANDIN"] = os.path.join(ROOT, "build/tools/standin/clipora-standin")
    clipora = os.path.join(ROOT, "build/tools/clipora/clipora")
    if args.wrap:
        wrapper = os.path.join(home, "wrapped-clipora")
        with open(wrapper, "w") as f:
            # Under the wrapper clipora's parent is not the launcher, which
            # it would take for a launcher gone: --launcher is left out.
            f.write("#!/bin/sh\n"
                    "n=$#; while [ $n -gt 0 ]; do a=$1; shift; n=$((n - 1))\n"
                    "  if [ \"$a\" = --launcher ]; then shift; n=$((n - 1)); else set -- \"$@\" \"$a\"; fi\n"
                    "done\n"
                    f"exec {args.wrap} {shlex.quote(clipora)} \"$@\"\n")
        os.chmod(wrapper, 0o755)
        clipora = wrapper
    env["CLIPORA_RUN_CLIPORA"] = clipora

    run = subprocess.Popen([os.path.join(ROOT, "scripts/run")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)
    out = open(args.out, "w") if args.out else sys.stdout
    transcript = open(args.transcript, "w") if args.transcript else None
    out.write("commands,seconds,rss_kb,anon_kb,file_kb,data_kb,hwm_kb,threads,fds\n")
    out.flush()

    echoed = 0
    echoed_changed = threading.Condition()
    tail = collections.deque(maxlen=80)
    start = time.monotonic()
    pid = None

    def read():
        nonlocal echoed, pid
        for line in run.stdout:
            tail.append(line)
            if transcript:
                transcript.write(line)
            if not line.startswith("> "):
                continue
            with echoed_changed:
                echoed += 1
                echoed_changed.notify_all()
            if echoed % args.every == 0 or echoed == 1:
                pid = pid or program_pid(run.pid)
                row = sample(pid) if pid else None
                if row:
                    out.write(f"{echoed},{time.monotonic() - start:.1f}," + ",".join(map(str, row)) + "\n")
                    out.flush()
        with echoed_changed:
            echoed_changed.notify_all()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()

    written = 0

    def send(lines):
        nonlocal written
        for line in lines:
            run.stdin.write(line + "\n")
        run.stdin.flush()
        written += len(lines)

    try:
        send(commands_of(SIGN_IN))
        round_commands = commands_of(SIGN_IN) + commands_of(ROUND)
        send(commands_of(ROUND))
        while written < args.commands:
            # At most a round ahead of the program, so the pipe never holds
            # more than the next round.
            with echoed_changed:
                while echoed < written - len(round_commands) and run.poll() is None and reader.is_alive():
                    echoed_changed.wait(1)
            if run.poll() is not None or not reader.is_alive():
                break
            send(commands_of(SIGN_IN) + commands_of(ROUND))
        if run.poll() is None and args.kill:
            with echoed_changed:
                while echoed < written and run.poll() is None and reader.is_alive():
                    echoed_changed.wait(1)
            time.sleep(1)  # the last command's screen
            os.kill(pid or program_pid(run.pid), signal.SIGKILL)
            run.stdin.close()
        elif run.poll() is None:
            send(["quit"])
            run.stdin.close()
    except BrokenPipeError:
        pass
    status = run.wait()
    reader.join()
    if args.kill and status == 128 + signal.SIGKILL and echoed >= written:
        status = 0
    if status != 0 or echoed < written:
        sys.stderr.write(f"device_soak: the program ended with status {status} after {echoed} of {written} "
                         f"commands; the last lines:\n" + "".join(tail))
        return 1
    sys.stderr.write(f"device_soak: {echoed} commands in {time.monotonic() - start:.0f} s (home {home})\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
