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
from harness import Log, one_line

USAGE = "import-personal <type> <file.der> [--machine]"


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


def test_host_tool_needs_a_machine(host_build, workdir, log: Log):
    """Without a usable simulated machine the host program refuses to run."""
    tool = host_build / "CertificateSupport/certificate-support"
    require(tool)
    machine = HostMachine(host_build, workdir, log)
    for setting in ("", str(workdir / "no-such-machine")):
        run = machine.run_tool("import-personal", "5", str(Path(__file__)), SIMWIN_MACHINE=setting)
        assert run.rc == 1 and run.out == "" and "SIMWIN_MACHINE" in run.err, \
            f"SIMWIN_MACHINE='{setting}': exit {run.rc}, '{one_line(run.err)}'"
