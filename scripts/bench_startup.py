#!/usr/bin/env python3
"""Times the installer of the Windows build under Wine from outside: from process
start to its question box, to its closing box and to its exit, with the demo
package, elevated, the boxes answered by the end-to-end suite's answer_box helper
(Yes, then OK). Medians over the rounds, after one unmeasured round (the first
import adds, the others replace, as an administrator's second run does).

    scripts/bench_startup.py [--build-dir build/windows] [--rounds 5]

Prints one line: question_ms=<..> closing_ms=<..> exit_ms=<..> rounds=<n>.
The closing box is waited for by a helper started once the question is answered,
so closing_ms and exit_ms include that helper's start (some 0.1-0.3 s); the
question box is timed by a helper that was already waiting.
"""
from __future__ import annotations

import argparse
import shutil
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests/e2e"))

from harness import Log, Xvfb, make_template, stop_server  # noqa: E402


def one_round(prefix, package: Path, work: Path) -> tuple[float, float, float] | None:
    question, closing = work / "question.txt", work / "closing.txt"
    for f in (question, closing):
        f.unlink(missing_ok=True)
    tools = prefix.tools
    asker = prefix.start([tools / "answer_box.exe", "--any-caption", "--press", "yes", "--timeout", "60",
                          "--text-out", f"Z:{question}".replace("/", "\\")])
    time.sleep(1.5)  # the helper is up and polling before the program starts
    start = time.time()
    program = prefix.start([package / "CertificateInstaller.exe"], cwd=package)
    if asker.wait(timeout=90) != 0:
        return None
    prefix.start([tools / "answer_box.exe", "--any-caption", "--press", "ok", "--timeout", "60",
                  "--text-out", f"Z:{closing}".replace("/", "\\")])
    while program.poll() is None:
        if time.time() - start > 120:
            program.kill()
            return None
        time.sleep(0.01)
    end = time.time()
    if program.returncode != 0 or not question.exists() or not closing.exists():
        return None
    return ((question.stat().st_mtime - start) * 1000, (closing.stat().st_mtime - start) * 1000,
            (end - start) * 1000)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=str(ROOT / "build/windows"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    build = Path(args.build_dir).resolve()
    work = build / "bench-startup"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    package = work / "package"
    shutil.copytree(build / "package/CertificateInstaller", package)
    log = Log(work / "startup.log")
    xvfb = Xvfb(work / "fb", work / "xvfb.log")
    prefix = None
    try:
        prefix = make_template(work / "prefix", log, xvfb.display, build / "tests/e2e")
        times = []
        for r in range(args.rounds + 1):
            got = one_round(prefix, package, work)
            prefix.server("-w")
            if got is None:
                print(f"bench_startup: round {r} failed (see {log.path})", file=sys.stderr)
                return 1
            if r > 0:
                times.append(got)
        med = [statistics.median(t[i] for t in times) for i in range(3)]
        print(f"question_ms={med[0]:.0f} closing_ms={med[1]:.0f} exit_ms={med[2]:.0f} rounds={len(times)}")
        return 0
    finally:
        if prefix is not None:
            stop_server(prefix.path)
        xvfb.stop()
        log.close()


if __name__ == "__main__":
    sys.exit(main())
