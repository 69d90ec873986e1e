"""The configuration directory service and the binding of the trace library on the
real platform: cdb_probe.exe (and once the installer) in a fresh prefix, the
product key imported from fixtures/*.reg, the folders, diagnostic files and trace
logs it leaves read back. The expected user folders are Wine's own."""
from __future__ import annotations

import re
import shutil
from collections import Counter
from dataclasses import dataclass

import pytest

from configdb_lab import (ALT_LOG_DIR, DIAG_DIR, LIB_LINE, LIB_NAME, MISSING_LOG_DIR, PROG_DIR, REMOVED_PROG_DIR,
                          STAMP, TIMEOUT_NOTE, ServiceLab, count, expect_trace_block, files_under, lib_lines, lines,
                          values, write_ini)
from conftest import require
from harness import one_line, rename_export, winpath


def test_switches_off(service: ServiceLab):
    """Nothing registered: default folders under the user's and the machine's known
    folders, created; no diagnostic file, also not when the switches hold other
    values than "ein"."""
    app = service.app_dir("bin")
    service.fresh_dir(DIAG_DIR)
    folders = service.folders
    for created in (folders.local_low, folders.roaming, folders.program_data):
        assert not service.host(created + r"\Tovak").exists(), f"{created}\\Tovak there before the first query"
    service.clear_key()
    first = service.probe(app, "dirs", "Z3310804")
    assert first.rc == 0, f"dirs: exit code {first.rc}"
    (service.work / "dirs.txt").write_text(first.out)
    got = values(first.out)
    assert got.get("prog") == winpath(app) + "\\"
    assert got.get("data") == folders.data
    assert got.get("konfig") == winpath(app) + "\\", "no configuration folder anywhere: the program's"
    assert got.get("log") == folders.log
    assert got.get("userkonfig") == folders.userkonfig
    missing = [got[k] for k in ("data", "log", "userkonfig") if not service.host(got[k]).is_dir()]
    assert not missing, f"folders not created in the prefix: {missing}"
    found = [p for root in (service.prefix.drive_c, service.work) for p in files_under(root)
             if re.fullmatch(r"ConfigDB_.*\.txt|.*_TracingDirs\.txt", p.name)]
    assert not found, f"diagnostic file written without a product key: {found}"

    # Folders and switches registered, no switch on: the same answers, still no file.
    service.import_fixture("switches-off")
    second = service.probe(app, "dirs", "Z3310804")
    assert second.rc == 0, f"dirs with the switches off: exit code {second.rc}"
    assert second.out == first.out, "switches that are off changed the answers"
    assert service.probe(app, "logdir", "Z3310804", "2").rc == 0, "logdir with the switches off"
    written = files_under(service.host(DIAG_DIR))
    assert not written, f"a switch not set to 'ein' still wrote {written}"


def test_intern_trace(service: ServiceLab):
    """The internal trace, switched on with "EIN", its folder without a backslash."""
    app = service.app_dir("bin")
    service.fresh_dir(DIAG_DIR)
    service.clear_key()
    result = service.probe(app, "os")
    assert result.rc == 0, f"os: exit code {result.rc}"
    os_version = values(result.out).get("os", "")
    service.import_fixture("intern-trace")
    result = service.probe(app, "dirs", "Z3310804")
    assert result.rc == 0, f"dirs: exit code {result.rc}"
    log = values(result.out).get("log", "")
    tovak = service.host(r"C:\Tovak")
    file = service.host(DIAG_DIR) / "ConfigDB_Intern.txt"
    assert file.is_file(), f"no ConfigDB_Intern.txt in {DIAG_DIR} (C:\\Tovak holds: {files_under(tovak)})"
    shutil.copy(file, service.work)
    # Also nothing beside the folder (a name glued to it without the backslash).
    others = [p for p in files_under(tovak) if p != file and len(p.relative_to(tovak).parts) <= 2]
    assert not others, f"other files than the internal trace: {others}"
    data = file.read_bytes()
    service.expect_intern_format(data, "ConfigDB_Intern.txt")
    pids = {m.group(1) for m in re.finditer(rb"[0-9]{3} \[([0-9]+)\] \[[0-9]+\] (?:INFO|ERROR) - ", data)}
    assert len(pids) == 1, f"one process wrote lines with {len(pids)} different process ids"
    assert os_version and count(data, f'INFO - CDB_GetOsVersion: "{os_version}" ('.encode("cp1252")) >= 1, \
        f"no INFO line 'CDB_GetOsVersion: \"{os_version}\" (...)'"
    assert count(data, f'INFO - CDB_GetLogDir: LogPfad <Z3310804> = "{log}"'.encode("cp1252")) >= 1, \
        f"no INFO line 'CDB_GetLogDir: LogPfad <Z3310804> = \"{log}\"'"
    # Windows-1252, one byte per umlaut: "über" as FC 62 65 72.
    assert count(data, b"\xfcber Registry ermittelt.") >= 1, "no 'über Registry ermittelt.' with the byte FC"
    assert count(data, b"\xc3\xbc") == 0, "umlauts written as UTF-8"


def test_dirs_dump(service: ServiceLab):
    """The product's folders once per process start, five lines each time."""
    app = service.app_dir("bin")
    service.fresh_dir(DIAG_DIR)
    service.clear_key()
    service.import_fixture("dirs-dump")
    result = service.probe(app, "dirs", "Z3310804")
    assert result.rc == 0, f"dirs: exit code {result.rc}"
    file = service.host(DIAG_DIR) / "Z3310804_TracingDirs.txt"
    assert file.is_file(), f"no Z3310804_TracingDirs.txt in {DIAG_DIR}"
    shutil.copy(file, service.work / "after-first.txt")
    v = values(result.out)
    expected = [f"{label} <{v.get(key, '')}>".encode("cp1252") for label, key in (
        ("Programm", "prog"), ("Daten", "data"), ("Konfig", "konfig"), ("Log", "log"),
        ("Konfig Benutzer", "userkonfig"))]

    def dump_lines():
        return [re.sub(b"^" + STAMP, b"", line) for line in lines(file.read_bytes())]

    assert dump_lines() == expected, "first start: dump differs from the answers"
    line_re = re.compile(b"^" + STAMP + rb"(Programm|Daten|Konfig|Log|Konfig Benutzer) <.*>$")
    bad = [line for line in lines(file.read_bytes()) if not line_re.match(line)]
    assert not bad, f"dump line not in the format: '{one_line(bad[0])}'"
    # A second process, asking only the log folder three times: five lines more, no more.
    assert service.probe(app, "logdir", "Z3310804", "3").rc == 0, "logdir"
    shutil.copy(file, service.work / "after-second.txt")
    assert dump_lines() == expected * 2, "after the second start: expected the same five lines twice"
    others = [p for p in files_under(service.host(DIAG_DIR)) if p.name != file.name]
    assert not others, f"switches that are off wrote {others}"


def test_lib_dirs(service: ServiceLab):
    """One line per directory query of any component."""
    app = service.app_dir("bin")
    service.fresh_dir(DIAG_DIR)
    service.clear_key()
    service.import_fixture("lib-dirs")
    assert service.probe(app, "logdir", "Z3310805", "2").rc == 0, "logdir Z3310805"
    file = service.host(DIAG_DIR) / "ConfigDB_Lib_Dirs.txt"
    assert file.is_file(), f"no ConfigDB_Lib_Dirs.txt in {DIAG_DIR}"
    data = file.read_bytes()
    newlines = data.count(b"\n")
    assert newlines == 2, f"two queries of Z3310805 left {newlines} lines"
    default_log = service.folders.log
    assert count(data, f"] Z3310805 Log <{default_log}>".encode("cp1252")) == 2, \
        f"no two lines 'Z3310805 Log <{default_log}>'"
    result = service.probe(app, "logdir", "Z3310804", "7")
    assert result.rc == 0, "logdir Z3310804"
    log = values(result.out).get("log", "")
    shutil.copy(file, service.work)
    data = file.read_bytes()
    newlines = data.count(b"\n")
    assert newlines == 9, f"seven more queries made it {newlines} lines, expected 9"
    want = f"Z3310804 Log <{log}>".encode("cp1252")
    added = sum(1 for line in lines(data)[2:] if re.sub(b"^" + STAMP, b"", line) == want)
    assert added == 7, f"{added} lines 'Z3310804 Log <{log}>' added, expected 7"
    others = [p for p in files_under(service.host(DIAG_DIR)) if p.name != file.name]
    assert not others, f"switches that are off wrote {others}"


@dataclass(frozen=True)
class AltLog:
    id: str
    fixture: str  # .reg file naming the product's log folder
    component: str
    log: str | None  # expected log folder; None: the default one


ALT_LOGS = [
    # an existing folder is the product's log folder, with a backslash added
    AltLog("existing-product", "alt-logdir", "Z3310804", ALT_LOG_DIR + "\\"),
    # ... for the product alone
    AltLog("existing-other", "alt-logdir", "Z3310805", None),
    # a missing folder is not taken, and not created
    AltLog("missing-product", "alt-logdir-missing", "Z3310804", None),
]


@pytest.mark.parametrize("case", ALT_LOGS, ids=[c.id for c in ALT_LOGS])
def test_alt_logdir(service: ServiceLab, case: AltLog):
    """Another log folder for the product alone, taken only when it exists."""
    app = service.app_dir("bin")
    service.fresh_dir(ALT_LOG_DIR)
    assert not service.host(MISSING_LOG_DIR).exists()
    service.clear_key()
    service.import_fixture(case.fixture)
    result = service.probe(app, "logdir", case.component, "1")
    assert result.rc == 0, f"logdir {case.component}: exit code {result.rc}"
    want = case.log or service.folders.log
    assert values(result.out).get("log") == want, f"log of {case.component}"
    assert not service.host(MISSING_LOG_DIR).exists(), "the registered, missing log folder was created"


@dataclass(frozen=True)
class Mkdir:
    id: str
    path: str
    rc: int
    made: str | None = None  # a folder there afterwards (below C:\e2e)
    folders: tuple = ()  # there before (below C:\e2e)
    file: str | None = None  # a file in the way (below C:\e2e)


MKDIRS = [
    Mkdir("every-level", r"C:\e2e\a\b\c", 0, made="a/b/c"),
    Mkdir("existing", r"C:\e2e\a\b\c", 0, made="a/b/c", folders=("a/b/c",)),
    Mkdir("trailing-backslash", "C:\\e2e\\t\\u\\", 0, made="t/u"),
    Mkdir("file-in-the-way", r"C:\e2e\x\b\c", 1, folders=("x",), file="x/b"),
]


@pytest.mark.parametrize("case", MKDIRS, ids=[c.id for c in MKDIRS])
def test_mkdir(service: ServiceLab, case: Mkdir):
    """Directory creation: every missing level; a file in the way stops it."""
    app = service.app_dir("bin")
    root = service.host(r"C:\e2e")
    for folder in case.folders:
        (root / folder).mkdir(parents=True)
    if case.file:
        (root / case.file).write_bytes(b"kein Verzeichnis\r\n")
    result = service.probe(app, "mkdir", case.path)
    assert result.rc == case.rc, f"mkdir {case.path}: exit code {result.rc}, expected {case.rc}"
    if case.made:
        assert (root / case.made).is_dir(), f"{case.path} not created"
    if case.file:
        file = root / case.file
        assert file.is_file() and file.read_bytes() == b"kein Verzeichnis\r\n", f"the file {case.file} was changed"
        assert not (file / "c").exists(), f"something was created below the file {case.file}"
    (service.work / "tree.txt").write_text("\n".join(str(p) for p in sorted(root.rglob("*"))))


def test_concurrent_append(service: ServiceLab):
    """Four processes appending to the internal trace at once: whole lines only,
    none lost. A line may carry the mutex-timeout note in front."""
    queries, procs = 150, 4
    app = service.app_dir("bin")
    service.fresh_dir(DIAG_DIR)
    service.clear_key()
    # A first run makes the log folder, so that the single run below and the
    # concurrent ones write the same lines.
    assert service.probe(app, "logdir", "Z3310804", "1").rc == 0, "logdir run making the log folder"
    assert service.host(service.folders.log).is_dir(), "the first run made no log folder"
    service.import_fixture("intern-trace")
    file = service.host(DIAG_DIR) / "ConfigDB_Intern.txt"
    logpfad = b"CDB_GetLogDir: LogPfad <Z3310804>"
    # One process alone first: how many lines a run of it writes.
    assert service.probe(app, "logdir", "Z3310804", str(queries)).rc == 0, "single logdir run"
    assert file.is_file(), "no ConfigDB_Intern.txt"
    solo = file.read_bytes()
    shutil.move(file, service.work / "solo.txt")
    assert count(solo, logpfad) == queries, f"a single run of {queries} queries wrote {count(solo, logpfad)} lines"

    runs = [service.prefix.start([app / "cdb_probe.exe", "logdir", "Z3310804", str(queries)], cwd=service.work,
                                 capture=True) for _ in range(procs)]
    codes = []
    for i, run in enumerate(runs):
        out, _ = run.communicate(timeout=120)
        (service.work / f"out{i}.txt").write_bytes(out)
        codes.append(run.returncode)
    assert codes == [0] * procs, f"exit codes of the concurrent runs: {codes}"
    assert file.is_file(), "no ConfigDB_Intern.txt after the concurrent runs"
    data = file.read_bytes()
    shutil.copy(file, service.work / "concurrent.txt")
    line_re = re.compile(b"^(" + re.escape(TIMEOUT_NOTE) + b")?" + STAMP + rb"(INFO|ERROR) - .+$")
    bad = [line for line in lines(data) if not line_re.match(line)]
    assert not bad, f"{len(bad)} line(s) torn or not in the format, first: '{one_line(bad[0])}'"
    assert data.endswith(b"\n"), "the file does not end with a line break"
    n = count(data, logpfad)
    assert n == procs * queries, f"{n} lines '{logpfad.decode()}', expected {procs * queries}"
    # Per process: each of them got all its lines in.
    per = Counter(m.group(1) for m in re.finditer(
        rb"[0-9]{3} \[([0-9]+)\] \[[0-9]+\] INFO - " + re.escape(logpfad), data))
    assert len(per) == procs and set(per.values()) == {queries}, f"LogPfad lines per process: {dict(per)}"
    total, alone = data.count(b"\n"), solo.count(b"\n")
    assert total == procs * alone, f"{total} lines from {procs} processes, expected {procs * alone}: lines lost"
    service.log.note(f"solo {alone} lines, concurrent {total} lines, timeout notes {count(data, TIMEOUT_NOTE)}")


@dataclass(frozen=True)
class Binding:
    id: str
    libraries: tuple  # where a library with a level-16 ini lies: "app" (beside the probe), "registered"
    fixture: str | None  # .reg file of the product key; None: no key
    traced: str  # whose log gets the lines: "app" or "registered"
    lines: int  # cdb_probe trace N
    prog: str | None = None  # the program folder `dirs` answers: "app", "registered"; None: not asked


BINDINGS = [
    # beside the program, nothing registered
    Binding("beside-exe", ("app",), None, "app", 5, prog="app"),
    # only in the registered program folder
    Binding("registered-dir", ("registered",), "progkey", "registered", 3, prog="registered"),
    # in both: the registered one wins
    Binding("registered-wins", ("registered", "app"), "progkey", "registered", 1, prog="registered"),
    # the registered folder is gone: the one beside the program
    Binding("registered-missing", ("registered", "app"), "progkey-missing", "app", 2),
]


@pytest.mark.parametrize("case", BINDINGS, ids=[c.id for c in BINDINGS])
def test_tracelib_binding(service: ServiceLab, build, case: Binding):
    """Which trace library a process binds: the log beside that one gets exactly the
    lines of one run, no other trace log appears anywhere."""
    require(build.signed_trace_library)
    service.clear_key()
    app = service.app_dir("app")
    folders = {"app": app, "registered": service.host(PROG_DIR)}
    for where in case.libraries:
        folders[where].mkdir(parents=True, exist_ok=True)
        shutil.copy(build.signed_trace_library, folders[where] / f"{LIB_NAME}.dll")
        write_ini(folders[where], 16)
    assert not service.host(REMOVED_PROG_DIR).exists()
    if case.fixture:
        service.import_fixture(case.fixture)
    if case.prog:
        result = service.probe(app, "dirs", "Z3310804")
        assert result.rc == 0, f"dirs: exit code {result.rc}"
        want = PROG_DIR + "\\" if case.prog == "registered" else winpath(app) + "\\"
        assert values(result.out).get("prog") == want, "prog"
    result = service.probe(app, "trace", str(case.lines))
    assert result.rc == 0, f"trace {case.lines}: exit code {result.rc}"
    log = folders[case.traced] / f"{LIB_NAME}.log"
    expect_trace_block(log, 0, case.lines)
    shutil.copy(log, service.work / f"{case.traced}.log")
    elsewhere = [p for p in files_under(service.work) if p.name == f"{LIB_NAME}.log" and p != log]
    assert not elsewhere, f"a trace log was written elsewhere than beside the bound library: {elsewhere}"


def test_tracelib_level(service: ServiceLab, build):
    """At level 4 the method's entry and exit (level 8) stay out."""
    require(build.trace_library)
    service.clear_key()
    app = service.app_dir("app", build.trace_library, 4)
    result = service.probe(app, "trace", "2")
    assert result.rc == 0, f"trace 2 at level 4: exit code {result.rc}"
    log = app / f"{LIB_NAME}.log"
    got = lib_lines(log.read_bytes()) if log.exists() else None
    assert got == [b"L2 WeXo.Cert.Export: Probezeile 1 von 2: \xe4\xf6\xfc",
                   b"L2 WeXo.Cert.Export: Probezeile 2 von 2: \xe4\xf6\xfc"], f"at level 4 the run wrote: {got}"


@dataclass(frozen=True)
class Exports:
    id: str
    renamed: tuple | None  # (EXPORT, NEWNAME) of the same length; None: the complete library
    rc: int
    log: bool


EXPORTS = [
    # the same layout with the complete library traces: the folder is set up right
    Exports("complete", None, 0, True),
    # one the system never calls, and the one it writes through
    Exports("without-ExpRemoveAllCategories", ("ExpRemoveAllCategories", "ExpRemoveAllCategorieZ"), 3, False),
    Exports("without-ExpWrite", ("ExpWrite", "ExpWritd"), 3, False),
]


@pytest.mark.parametrize("case", EXPORTS, ids=[c.id for c in EXPORTS])
def test_tracelib_exports(service: ServiceLab, build, case: Exports):
    """A library lacking one export is not used at all: the probe's trace ends with 3
    and no log appears."""
    require(build.trace_library)
    service.clear_key()
    library = build.trace_library
    if case.renamed:
        library = service.work / f"{case.id}.dll"
        library.write_bytes(rename_export(build.trace_library.read_bytes(), *case.renamed))
    app = service.app_dir(case.id, library, 16)
    result = service.probe(app, "trace", "1")
    assert result.rc == case.rc, f"trace 1 ({case.id}): exit code {result.rc}, expected {case.rc}"
    assert (app / f"{LIB_NAME}.log").exists() == case.log, f"log beside the library ({case.id})"


def test_package_trace(prefix, build, workdir, user_folders):
    """The package as built with the signed library and a level-16 ini beside the installer,
    run elevated and answered Yes, then OK: the three machine-store passes in the
    library's log, each around one ExportCertificatesToStore, every certificate file
    of the package named."""
    require(build.signed_trace_library, build.package / "CertificateInstaller.exe", build.tools / "answer_box.exe")
    service = ServiceLab(prefix, build, workdir, user_folders)
    service.clear_key()
    pkg = workdir / "package"
    shutil.copytree(build.package, pkg)
    shutil.copy(build.signed_trace_library, pkg / f"{LIB_NAME}.dll")
    write_ini(pkg, 16)
    program = prefix.start([pkg / "CertificateInstaller.exe"], cwd=workdir)
    question = prefix.answer_box("yes", workdir / "question.txt", timeout=60, program=program)
    closing = prefix.answer_box("ok", workdir / "closing.txt", timeout=60, program=program)
    rc = prefix.wait_gone(program, 30)
    if rc is None:
        prefix.kill_all()
    assert question == 0, f"the question box was not answered Yes (answer_box {question})"
    assert closing == 0, f"the closing box was not answered OK (answer_box {closing})"
    assert rc == 0, "the installer did not end" if rc is None else f"installer: exit code {rc}"
    log = pkg / f"{LIB_NAME}.log"
    assert log.is_file(), f"no {LIB_NAME}.log beside the installer"
    shutil.copy(log, workdir)
    data = log.read_bytes()
    bad = [line for line in lines(data) if not LIB_LINE.match(line)]
    assert not bad, f"log line not in the library's format: '{one_line(bad[0])}'"
    # The passes and their exports, properly nested, at level 8.
    expected = []
    for method, line in (("PutAllCACertificatesInStore", 540), ("PutAllIntermediateCACertificatesInStore", 550),
                         ("PutAllTrustedPublisherCertificatesInStore", 560)):
        expected += [f"---> Beginn: {method} ({line})", "---> Beginn: ExportCertificatesToStore (457)",
                     "<--- Ende: ExportCertificatesToStore", f"<--- Ende: {method}"]
    got = []
    for line in lines(data):
        m = (re.match(rb"^.* L8 WeXo\.Cert\.Export: (---> Beginn: (PutAll[A-Za-z]+|ExportCertificatesToStore) "
                      rb"\([0-9]+\)) .*\r$", line) or
             re.match(rb"^.* L8 WeXo\.Cert\.Export: (<--- Ende: (PutAll[A-Za-z]+|ExportCertificatesToStore)) "
                      rb"\([0-9]+ msec\)\r$", line))
        if m:
            got.append(m.group(1).decode("cp1252"))
    assert got == expected, "method trace of the passes differs"
    # Each certificate file of the package shows up in its pass.
    files = [(folder, f.name) for folder in ("Root", "Intermediate", "TrustedPublisher")
             for f in sorted((pkg / folder).glob("*.der"))]
    assert files, "no certificate file in the package"
    unnamed = [f"{folder}\\{name}" for folder, name in files if count(data, f"\\{folder}\\{name}>".encode()) < 1]
    assert not unnamed, f"the log does not name {unnamed}"
