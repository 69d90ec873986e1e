"""Crash dumps of the exception translator under Wine, with the real dbghelp:
crash_probe.exe (tests/e2e/tools) faults on purpose under the translator's scopes.

- An access violation writes exactly one dump, named as the dump history expects,
  into the product's log directory; it is a minidump whose exception stream
  carries 0xC0000005 (read back with dbghelp's MiniDumpReadDumpStream); the
  program goes on after its catch-all. A dbghelp.dll planted beside the program
  is not loaded.
- Run as zavizuvi.exe with both crash options set (32-bit view): the crash box
  with its caption and text, and exit code -1. With the options unset, or under
  another file name with them set: no box, and the program goes on.
- An invalid parameter reported to the C runtime's handler under the scopes writes
  one dump (exception code 0: no fault happened) and the program goes on; after
  the scopes the foreign handler they found is back and receives the report.
"""
from __future__ import annotations

import re
import shutil
import time
from pathlib import Path

import pytest

from harness import BASE_OVERRIDES, winpath
from installer_lab import read_box, read_markers

GOES_ON = "caught: std::exception: SEH-Exception aufgetreten: ErrorCode = c0000005\ngoes on\n"
DUMP_NAME = re.compile(r"ExceptionTranslator__(?P<program>.+?)__V\d+\.\d+\.\d+\.\d+"
                       r"_AppCrashDump_\d\d\.\d\d\.\d{4}\.\d\d\.\d\d\.\d\d\.dmp\.txt")
OPTIONS = r"HKLM\Software\TOVAK WeXo compact\Options"
CAPTION = " ZaviZuvi-Prozess muss neu gestartet werden "
CRASH_TEXT = ("Der Kartenwerk-Prozess ZaviZuvi.exe hat eine Ausnahmesituation verursacht.\n"
              "Es wird eine sog. Mini-Dump-Datei zu Analysezwecken ins Kartenwerk-Logverzeichnis geschrieben.")


def log_files(prefix) -> list[Path]:
    """Everything in the product's log directories of the prefix's users."""
    return sorted(p for p in prefix.drive_c.glob("users/*/AppData/LocalLow/Tovak/Log/WeXo/*") if p.is_file())


def read_dump(prefix, dump: Path) -> str:
    result = prefix.tool("crash_probe", "read", winpath(dump))
    assert result.rc == 0, f"not a readable minidump: {result.out}"
    return result.out


@pytest.mark.parametrize("where", ["main", "thread"])
def test_access_violation_writes_one_dump_and_goes_on(prefix, build, workdir, where):
    # Only dbghelp is planted: Wine's own user32 maps a planted version.dll at
    # process start (see test_planted_dlls), and the dump name needs the real one.
    folder = workdir / "planted"
    folder.mkdir(parents=True)
    shutil.copy(build.tools / "crash_probe.exe", folder / "crash_probe.exe")
    shutil.copy(build.tools / "planted" / "dbghelp.dll", folder / "dbghelp.dll")
    args = [folder / "crash_probe.exe", "av"] + (["thread"] if where == "thread" else [])
    run = prefix.run(args, cwd=folder, overrides="dbghelp=n,b;" + BASE_OVERRIDES)
    assert run.rc == 0 and run.out == GOES_ON, f"exit {run.rc}: {run.out!r}"

    files = log_files(prefix)
    assert len(files) == 1, f"expected one file in the log directory, found {[f.name for f in files]}"
    match = DUMP_NAME.fullmatch(files[0].name)
    assert match and match["program"] == "crash_probe.exe", files[0].name
    assert files[0].read_bytes()[:4] == b"MDMP"
    assert read_dump(prefix, files[0]).startswith("exception code 0xC0000005 thread ")
    assert "dbghelp" not in read_markers(folder), "the planted dbghelp.dll was loaded"


def test_invalid_parameter_under_the_scopes_writes_one_dump(prefix, build, workdir):
    run = prefix.run([build.tools / "crash_probe.exe", "iph"], cwd=workdir)
    assert run.rc == 0 and run.out == "foreign handler\ngoes on\n", f"exit {run.rc}: {run.out!r}"
    files = log_files(prefix)
    assert len(files) == 1, f"expected one dump, found {[f.name for f in files]}"
    match = DUMP_NAME.fullmatch(files[0].name)
    assert match and match["program"] == "crash_probe.exe", files[0].name
    assert read_dump(prefix, files[0]).startswith("exception code 0x00000000 thread ")


def crash_as(prefix, workdir, name: str, options: bool):
    folder = workdir / "host"
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(prefix.tools / "crash_probe.exe", folder / name)
    if options:
        for value in ("ShowCrashMessage", "ShouldRestartZaViZuvi"):
            r = prefix.reg("add", OPTIONS, "/v", value, "/t", "REG_DWORD", "/d", "1", "/f", "/reg:32")
            assert r.rc == 0, r.out
    program = prefix.start([folder / name, "av"], cwd=folder, capture=True)
    box = workdir / "crash-box.txt"
    answered = prefix.answer_box("ok", text_out=box, caption=CAPTION, timeout=20, program=program)
    rc = prefix.wait_gone(program, 60)
    out = program.stdout.read().decode("utf-8", "replace").replace("\r", "")
    return answered, read_box(box), rc, out


def test_host_process_with_both_options_shows_the_box_and_ends_with_minus_one(prefix, workdir):
    answered, box, rc, out = crash_as(prefix, workdir, "zavizuvi.exe", options=True)
    assert answered == 0, f"crash box not answered ({answered})"
    assert box == f"caption: {CAPTION}\nbuttons: ok\nicon: yes\ntext:\n{CRASH_TEXT}"
    # Exit code -1; a Unix parent sees its low byte.
    assert rc == 255, f"exit {rc}: {out!r}"
    assert "goes on" not in out
    files = log_files(prefix)
    assert len(files) == 1 and DUMP_NAME.fullmatch(files[0].name)["program"] == "zavizuvi.exe"
    # The restart: the same program again, without arguments, leaves its mark.
    mark = workdir / "host" / "started.txt"
    for _ in range(100):
        if mark.exists():
            break
        time.sleep(0.1)
    assert mark.exists(), "no new instance of zavizuvi.exe was started"


@pytest.mark.parametrize("name,options", [("zavizuvi.exe", False), ("zavizuvi2.exe", True)])
def test_no_box_without_the_options_or_as_another_program(prefix, workdir, name, options):
    answered, box, rc, out = crash_as(prefix, workdir, name, options=options)
    assert answered == 1 and box is None, f"a box was shown: {box!r}"
    assert rc == 0 and out == GOES_ON, f"exit {rc}: {out!r}"
    assert len(log_files(prefix)) == 1
    assert not (workdir / "host" / "started.txt").exists(), "restarted without the options"


def test_dump_history_keeps_the_five_newest_and_drops_the_old_form(prefix, build, workdir):
    """Seven dumps of the current name form and three of the older one (without
    the version) in the log directory: the crash leaves the five newest of the
    seven and its own dump; the older form is gone whatever its dates."""
    users = [d for d in (prefix.drive_c / "users").iterdir() if d.is_dir() and d.name.lower() != "public"]
    assert len(users) == 1, users
    log = users[0] / "AppData/LocalLow/Tovak/Log/WeXo"
    log.mkdir(parents=True, exist_ok=True)
    current = [f"Other__zavizuvi.exe__V1.0.0.0_AppCrashDump_0{d}.01.2020.10.00.00.dmp.txt" for d in range(1, 8)]
    older = [f"Other__zavizuvi.exe__AppCrashDump_0{d}.01.2030.10.00.00.dmp.txt" for d in range(1, 4)]
    for name in current + older:
        (log / name).write_bytes(b"MDMP")
    run = prefix.run([build.tools / "crash_probe.exe", "av"], cwd=workdir)
    assert run.rc == 0 and run.out == GOES_ON, f"exit {run.rc}: {run.out!r}"
    names = sorted(p.name for p in log_files(prefix))
    new = [n for n in names if n.startswith("ExceptionTranslator__crash_probe.exe__V")]
    assert len(new) == 1, names
    assert sorted(set(names) - set(new)) == sorted(current[2:]), names


def test_fault_in_the_trace_library_costs_one_dump_not_the_installation(lab, build, workdir):
    """A test build of the trace library faults inside ExpWrite on the store line of
    the intermediate pass. The trace writer's catch-all drops that line; every
    certificate still lands and the program ends with its closing box."""
    from card_lab import lines_with, trace_of
    from configdb_lab import LIB_NAME, write_ini
    from conftest import require
    from harness import sign
    from test_installer import every_cert

    faulting = build.dir / "companions/faulting/TkUmTraceSystem001.dll"
    require(faulting)
    pkg = lab.package()
    # Signed by the package's signer: the program runs elevated.
    sign(shutil.copy(faulting, pkg / f"{LIB_NAME}.dll"), build.signer)
    write_ini(pkg, 16)
    before = lab.before()
    run = lab.run("elevated", pkg)
    lab.expect_run(run, 0, "yes", True)
    lab.expect_box("closing", "en", "ok", lab.texts.done["en"])
    lab.expect_stores(before, lab.snapshot(), every_cert("machine"))

    files = log_files(lab.prefix)
    assert len(files) == 1, f"expected one dump, found {[f.name for f in files]}"
    name = files[0].name
    assert DUMP_NAME.fullmatch(name.replace("WeXo.Cert.Export__", "ExceptionTranslator__", 1)), name
    assert name.startswith("WeXo.Cert.Export__CertificateInstaller.exe__V"), name
    assert read_dump(lab.prefix, files[0]).startswith("exception code 0xC0000005 thread ")

    lines = trace_of(pkg)
    (workdir / "trace.txt").write_bytes(b"\n".join(lines))
    assert lines_with(lines, b"TranslateSEHExceptionToStdException -> Exception aufgetreten! Thread-ID <"), \
        "the translator's announcement is missing"
    assert not lines_with(lines, b"Storename 'CA' wird verwendet."), "the faulting line was written"
    assert lines_with(lines, b"Storename 'TrustedPublisher' wird verwendet."), "tracing stopped after the fault"
