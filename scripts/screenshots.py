"""Pictures of the program's two boxes for the README, from the real Windows build:
the shipped CertificateInstaller.exe of the demo package under Wine on a private X
screen, on an English and a German system. The question box and the closing box
are each taken the moment they are shown, cropped to the box, then answered (Yes,
OK), so the run is the one a user sees. Writes docs/{question,closing}-{en,de}.png.

Run through scripts/screenshots.sh after a Windows build with its package folder."""
from __future__ import annotations

import argparse
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests/e2e"))

from harness import Log, Prefix, Xvfb, make_template, stop_server, winpath, xwd_to_png  # noqa: E402

LOCALES = {"en": "en_US.UTF-8", "de": "de_DE.UTF-8"}
BOXES = (("question", "yes"), ("closing", "ok"))
PAINT_WAIT = 1.0  # seconds between a box being shown and its last control painted
BOX_TIMEOUT = 90


def take_box(prefix: Prefix, screen: Path, hold: Path, press: str, target: Path) -> None:
    """Waits for the next box, keeps its picture as TARGET, answers it with PRESS."""
    hold.unlink(missing_ok=True)
    helper = prefix.start([prefix.tools / "answer_box.exe", "--any-caption", "--press", press,
                           "--timeout", str(BOX_TIMEOUT), "--hold", winpath(hold)])
    deadline = time.monotonic() + BOX_TIMEOUT + 15
    while not hold.exists() or not hold.read_text().strip():
        if helper.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError(f"no box for {target.name} (answer_box: {helper.poll()})")
        time.sleep(0.1)
    x, y, width, height = (int(v) for v in hold.read_text().split())
    time.sleep(PAINT_WAIT)
    target.write_bytes(xwd_to_png(screen.read_bytes(), (max(x, 0), max(y, 0), width, height)))
    hold.unlink()
    if helper.wait(timeout=30) != 0:
        raise RuntimeError(f"answering the box of {target.name} failed ({helper.returncode})")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=str(ROOT / "build/windows"))
    parser.add_argument("--out", default=str(ROOT / "docs"))
    args = parser.parse_args()
    build = Path(args.build_dir).resolve()
    package = build / "package/CertificateInstaller"
    tools = build / "tests/e2e"
    for needed in (package / "CertificateInstaller.exe", tools / "answer_box.exe", tools / "probe.exe"):
        if not needed.is_file():
            print(f"screenshots: not built: {needed} (cmake --build --preset windows --target package_folder "
                  "e2e_answer_box e2e_probe)", file=sys.stderr)
            return 1
    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    work = build / "screenshots"
    if work.exists():
        stop_server(work / "prefix")
        shutil.rmtree(work)
    work.mkdir(parents=True)
    log = Log(work / "screenshots.log")
    screen = None
    prefix = None
    try:
        screen = Xvfb(work / "screen", work / "xvfb.log")
        prefix = make_template(work / "prefix", log, screen.display, tools)
        # Without a window manager on the screen, Wine draws the title bars itself only
        # for windows it does not hand to one.
        prefix.run(["reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"])
        prefix.kill_all()
        for lang, locale in LOCALES.items():
            copy = work / f"package-{lang}"
            shutil.copytree(package, copy)
            program = prefix.start([winpath(copy / "CertificateInstaller.exe")], cwd=work, locale=locale)
            for box, press in BOXES:
                target = out / f"{box}-{lang}.png"
                take_box(prefix, screen.screen, work / "hold", press, target)
                print(f"screenshots: {target.relative_to(ROOT) if target.is_relative_to(ROOT) else target}")
            if prefix.wait_gone(program, 60) != 0:
                raise RuntimeError(f"the program ended with {program.returncode} ({lang})")
        return 0
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        print(f"screenshots: {e} (log: {log.path})", file=sys.stderr)
        return 1
    finally:
        if prefix is not None:
            prefix.kill_all()
        if screen is not None:
            screen.stop()
        log.file.close()


if __name__ == "__main__":
    sys.exit(main())
