"""The support tool against a machine with the card base component: under Wine
(CertificateSupport.exe as shipped) and on the simulated machine of the host build
(certificate-support), the same scenarios. A personal certificate lands in the
user's "MY" store with the key container name the real reader gives; the
settings template replaces the working copy only when its version is higher;
usage errors and bad files change no store."""
from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import pytest

from card_lab import (DATA_DIR, EMAIL_PROTECTION, KONFIG_DIR, PROG_DIR, READER, SETTINGS, HostMachine, companions,
                      export_line, install_component, lines_with, settings_text, trace_of)
from configdb_lab import values
from conftest import require
from harness import Certs, Log, one_line

USAGE = "import-personal <type> <file.der> [--machine]"
STORES = {"Root": "Root", "Intermediate": "CA", "TrustedPublisher": "TrustedPublisher"}  # package folder -> store


def test_component_layout(machine, build):
    """The README's layout gives the product the registered program folder, the
    configuration folder that holds the template, and the data folder of the
    working copy, as the configuration service answers them."""
    reader, base = companions(machine.build_dir)
    install_component(machine, build.fixtures, reader, base, settings_text(1, "CSP", "Vorlage"))
    run = machine.probe("dirs", "Z3310804")
    assert run.rc == 0, f"cdb_probe dirs: exit {run.rc}"
    got = values(run.out)
    assert got.get("prog") == PROG_DIR + "\\"
    # The service spells the folder below the program files folder its own way;
    # Windows file names do not tell case apart.
    assert got.get("konfig", "").lower() == KONFIG_DIR.lower() + "\\"
    assert got.get("data") == DATA_DIR + "\\"
    assert machine.host(got["data"]).is_dir(), "the data folder was not created"


def test_import_personal(machine, build, personal):
    """Type 5: the user's MY store, key container name from the real reader, the
    e-mail protection usage; nothing else changes."""
    reader, base = companions(machine.build_dir)
    prog = install_component(machine, build.fixtures, reader, base, settings_text(1, "CSP", "Vorlage"), 16)
    before = machine.stores()
    assert personal.thumb not in before, "the personal certificate is there before the run"
    run = machine.run_tool("import-personal", "5", machine.arg(personal.file))
    assert (run.rc, run.out) == (0, "result: 0x00000000\n"), f"exit {run.rc}, output '{one_line(run.out)}'"
    assert run.err == "", f"standard error: '{one_line(run.err)}'"
    after = machine.stores()
    entry = machine.entry(after, "user", "My", personal.thumb)
    assert entry is not None, "not in the user's MY store"
    assert entry.container == personal.container, \
        f"key container '{entry.container}', from openssl: '{personal.container}'"
    assert EMAIL_PROTECTION in entry.usages, f"usages {entry.usages}"
    assert after.count(personal.thumb) == 1, "the certificate is in more than one store"
    lines = trace_of(prog)
    assert export_line(8, f"LoadASN1DLL, dll=<{PROG_DIR}\\{READER}>") in lines, "reader not from the registered folder"
    assert not lines_with(lines, b"konnte nicht geladen werden"), "a card library was missing"
    assert export_line(8, f"PutCertificateIntoStore, KeyContainerName <{personal.container}>") in lines


@dataclass(frozen=True)
class Refresh:
    id: str
    template: int | None  # "Version" of the template; None: none in the template
    working: int | None  # of the working copy there before; None: no working copy
    replaced: bool  # the working copy is the template's afterwards


REFRESHES = [
    Refresh("higher-replaces", 2, 1, True),
    Refresh("lower-keeps", 1, 2, False),
    Refresh("equal-keeps", 2, 2, False),
    Refresh("missing-copied", 1, None, True),
]


@pytest.mark.parametrize("case", REFRESHES, ids=[c.id for c in REFRESHES])
def test_settings_refresh(machine, build, personal, case: Refresh):
    """An import reads the settings: the working copy under ProgramData is
    replaced by the template only when that is newer (or the copy is missing).
    Template and copy name different providers, so the trace shows which one
    was read."""
    template = settings_text(case.template, "CNG", "Vorlage")
    working = settings_text(case.working, "CSP", "Arbeitskopie") if case.working is not None else None
    reader, base = companions(machine.build_dir)
    prog = install_component(machine, build.fixtures, reader, base, template, 16)
    data = machine.host(DATA_DIR)
    if working is not None:
        data.mkdir(parents=True, exist_ok=True)
        (data / SETTINGS).write_bytes(working)
    run = machine.run_tool("import-personal", "4", machine.arg(personal.file))
    assert (run.rc, run.out) == (0, "result: 0x00000000\n"), f"exit {run.rc}, output '{one_line(run.out)}'"
    assert (data / SETTINGS).is_file(), f"no working copy in {DATA_DIR}"
    got = (data / SETTINGS).read_bytes()
    assert got == (template if case.replaced else working), \
        f"working copy afterwards: '{one_line(got)}'"
    assert (machine.host(KONFIG_DIR) / SETTINGS).read_bytes() == template, "the template was changed"
    provider = "CNG" if case.replaced else "CSP"
    read_line = f"L8 WeXo.Cert.Ini: Tried to read from <{DATA_DIR}\\{SETTINGS}>: ProviderTyp={provider}".encode()
    assert read_line in trace_of(prog), f"no trace line '{read_line.decode()}'"


@dataclass(frozen=True)
class Refused:
    id: str
    args: tuple  # "{file}": the file of the row
    content: bytes | None  # the file's content; None: no such file
    rc: int
    err: str  # in standard error
    out: str = ""


def refused_rows(der: bytes) -> list[Refused]:
    return [
        Refused("no-verb", (), der, 2, "no verb given"),
        Refused("unknown-verb", ("import-root", "5", "{file}"), der, 2, "unknown verb 'import-root'"),
        Refused("no-file", ("import-personal", "5"), der, 2, "takes a type and one file"),
        Refused("extra-argument", ("import-personal", "5", "{file}", "more"), der, 2, "takes a type and one file"),
        Refused("unknown-option", ("import-personal", "5", "{file}", "--user"), der, 2, "unknown option '--user'"),
        Refused("type-not-a-number", ("import-personal", "fuenf", "{file}"), der, 2, "is not a number"),
        Refused("type-1", ("import-personal", "1", "{file}"), der, 2, "type 1 is not a personal type"),
        Refused("type-2", ("import-personal", "2", "{file}"), der, 2, "type 2 is not a personal type"),
        Refused("type-9", ("import-personal", "9", "{file}", "--machine"), der, 2, "type 9 is not a personal type"),
        Refused("missing-file", ("import-personal", "5", "{file}"), None, 1, "cannot read"),
        Refused("empty-file", ("import-personal", "5", "{file}"), b"", 1, "is empty"),
        # an umlaut in the name: the file is found (and read) all the same
        Refused("empty-file-\u00e4\u00f6\u00fc", ("import-personal", "5", "{file}"), b"", 1, "is empty"),
        Refused("4097-bytes", ("import-personal", "5", "{file}"), der + bytes(4097 - len(der)), 1,
                "is longer than 4096 bytes"),
        # read, handed over, refused by the certificate functions: their code
        Refused("not-a-certificate", ("import-personal", "5", "{file}"), b"Kein Zertifikat.\r\n", 1, "",
                "result: 0x8009310b\n"),
        Refused("install-no-folder", ("install",), der, 2, "install takes one package folder"),
        Refused("install-two-folders", ("install", "{file}", "{file}"), der, 2, "install takes one package folder"),
        Refused("install-missing-folder", ("install", "{file}"), None, 1, "was not found"),
        Refused("install-file-for-folder", ("install", "{file}"), der, 1, "was not found"),
    ]


def test_refused(machine, build, personal, workdir):
    """Usage errors and bad files: the exit code, the message or usage text, and
    not one store line changed. One machine for the whole table."""
    reader, base = companions(machine.build_dir)
    install_component(machine, build.fixtures, reader, base, settings_text(1, "CSP", "Vorlage"))
    der = personal.file.read_bytes()
    assert len(der) < 4097
    before = machine.stores()
    problems = []
    for row in refused_rows(der):
        file = workdir / f"{row.id}.der"
        if row.content is not None:
            file.write_bytes(row.content)
        args = [machine.arg(file) if a == "{file}" else a for a in row.args]
        run = machine.run_tool(*args)
        got = (run.rc, run.out)
        if got != (row.rc, row.out):
            problems.append(f"{row.id}: exit {run.rc}, output '{one_line(run.out)}'; expected {row.rc}, '{row.out}'")
        if row.err not in run.err or (row.rc == 2) != (USAGE in run.err) or (row.out and run.err):
            problems.append(f"{row.id}: standard error '{one_line(run.err)}'")
    assert not problems, "; ".join(problems)
    after = machine.stores()
    assert after == before, "a refused command line changed a store"


@dataclass(frozen=True)
class Install:
    id: str
    limited: bool
    files: tuple  # (package folder, file name, certificate key or bytes)
    rc: int
    lines: tuple  # (package folder, file name, result) in the folders' order; within a folder in any order
    err: str = ""  # in standard error
    runs: int = 1  # the same package installed so many times; the last run is checked


THREE = (("Root", "rootA.der", "rootA"), ("Intermediate", "inter.der", "inter"),
         ("TrustedPublisher", "pub.der", "pub"))
THREE_LINES = (("Root", "rootA.der", 0), ("Intermediate", "inter.der", 0), ("TrustedPublisher", "pub.der", 0))

INSTALLS = [
    # elevated: the local machine's stores; limited: the user's
    Install("elevated", False, THREE, 0, THREE_LINES),
    Install("limited", True, THREE, 0, THREE_LINES),
    # again: already there counts as landed, elevated replacing and limited leaving it
    Install("elevated-again", False, THREE, 0, THREE_LINES, runs=2),
    Install("limited-again", True, THREE, 0, THREE_LINES, runs=2),
    # bad files: a line each with the reason, the good one lands, exit 1
    Install("bad-files", False,
            (("Root", "rootA.der", "rootA"), ("Root", "kein.der", b"Kein Zertifikat.\r\n"), ("Root", "leer.der", b""),
             ("TrustedPublisher", "pub.der", "pub")), 1,
            (("Root", "rootA.der", 0), ("Root", "kein.der", 0x8009310B), ("Root", "leer.der", 0x80093102),
             ("TrustedPublisher", "pub.der", 0))),
    # a PEM file saved as .der
    Install("pem-limited", True, (("Intermediate", "inter.der", "inter"),
                                  ("Intermediate", "pem.der", b"-----BEGIN CERTIFICATE-----\r\n")), 1,
            (("Intermediate", "inter.der", 0), ("Intermediate", "pem.der", 0x8009310B))),
    # nothing to install: a wrong folder far more often than an intended no-op
    Install("empty-package", False, (), 1, (), err="no certificate files"),
]


def _result_lines(text: str) -> list[tuple]:
    return [(f, n, int(r, 16)) for f, n, r in (line.split(" ") for line in text.splitlines())]


@pytest.mark.parametrize("case", INSTALLS, ids=[c.id for c in INSTALLS])
def test_install(machine, certs: Certs, workdir, case: Install):
    """The install verb on a package folder: the installer's three passes without a
    box, into the machine's stores elevated and the user's limited, one line per
    certificate and the count, exit 0 only when every certificate landed."""
    package = workdir / "Paket"
    package.mkdir()
    for folder, name, content in case.files:
        (package / folder).mkdir(exist_ok=True)
        (package / folder / name).write_bytes(certs[content].file.read_bytes() if isinstance(content, str) else content)
    before = machine.stores()
    for _ in range(case.runs):
        run = machine.run_tool("install", machine.arg(package), limited=case.limited)
    summary = f"exit {run.rc}, output '{one_line(run.out)}', error '{one_line(run.err)}'"
    assert run.rc == case.rc, summary
    *lines, last = run.out.splitlines() or [""]
    landed = sum(1 for line in case.lines if line[2] == 0)
    assert last == f"installed {landed} of {len(case.lines)}", summary
    got = _result_lines("\n".join(lines))
    assert sorted(got) == sorted(case.lines), summary
    order = [f for f, _, _ in got]
    assert order == sorted(order, key=list(STORES).index), f"folders out of the passes' order: {order}"
    assert case.err in run.err and (case.err or run.err == ""), summary

    # exactly the package's certificates were added, to the stores of the run's scope
    hive = "user" if case.limited else "machine"
    expected = {(hive, STORES[folder].lower(), certs[content].thumb) for folder, _, content in case.files
                if isinstance(content, str)}
    held_before, held_after = machine.holdings(before), machine.holdings(machine.stores())
    assert held_after - held_before == expected, f"added: {sorted(held_after - held_before)}"
    assert not held_before - held_after, f"gone: {sorted(held_before - held_after)}"


def test_host_tool_needs_a_machine(host_build, workdir, log: Log):
    """Without a usable simulated machine the host program refuses to run."""
    tool = host_build / "CertificateSupport/certificate-support"
    require(tool)
    machine = HostMachine(host_build, workdir, log)
    for setting in ("", str(workdir / "no-such-machine")):
        run = machine.run_tool("import-personal", "5", str(Path(__file__)), SIMWIN_MACHINE=setting)
        assert run.rc == 1 and run.out == "" and "SIMWIN_MACHINE" in run.err, \
            f"SIMWIN_MACHINE='{setting}': exit {run.rc}, '{one_line(run.err)}'"
