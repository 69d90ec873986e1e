"""The same run on both builds: each row is played once by the Windows build
under Wine and once by the host build on a fresh simulated machine, from the
same package layout, certificates and fixtures, and the two outcomes are held
side by side (fidelity_lab: what is compared, what is normalised). The rows are
the scenarios of the installer's and the support tool's own tests, taken from
their tables; a difference is reported whole, the Wine run is then checked
against the row's own expectation so that a scenario that did not play counts
as a failure too."""
from __future__ import annotations

import shutil
from dataclasses import dataclass

import pytest

from card_lab import PROG_DIR, companions, install_component, settings_text
from conftest import require
from fidelity_lab import (PROGRAM, HostSide, Outcome, WineSide, box_from_answer_box, differences, keep, split_stores,
                          trace, trace_log, wine_os_version, with_trace_library)
from harness import winpath
from installer_lab import lay_bad_files, read_box
from test_card_environment import ENVS, LINKED, C, Environment
from test_installer import CASES, Case
from test_support_tool import refused_rows
from winscard_lab import ScriptedWinScard


@dataclass(frozen=True)
class Install:
    case: Case  # a row of the installer's table, or one made alike
    lang: str = "en"
    bad_files: bool = False  # the Root folder of test_bad_files

    @property
    def id(self) -> str:
        return self.case.id


INSTALLS = [Install(case) for case in CASES] + [
    Install(Case("german-limited-yes", mode="limited"), "de"),
    Install(Case("german-elevated-no", answer="no", closing=False), "de"),
    Install(Case("bad-files"), bad_files=True),
]


def wine_boxes(work, tag: str = "") -> tuple:
    """The boxes answer_box recorded, in the order they came."""
    boxes = []
    for name in ("question", "closing", "unexpected"):
        text = read_box(work / f"{name}{tag}.txt")
        if text is not None:
            boxes.append(box_from_answer_box(text))
    return tuple(boxes)


@pytest.mark.parametrize("row", INSTALLS, ids=[r.id for r in INSTALLS])
def test_installer_on_both_builds(lab, build, host_build, certs, workdir, log, row: Install):
    case = row.case
    require(host_build / "package/CertificateInstaller/CertificateInstaller", build.trace_library)
    pkg = lab.package(config="full" if case.config else None, without=case.config_without,
                      intermediate=case.intermediate)
    if row.bad_files:
        lay_bad_files(pkg, certs)
    host_pkg = workdir / "host-package"
    shutil.copytree(pkg, host_pkg, ignore=shutil.ignore_patterns(PROGRAM))
    host = HostSide(host_build, workdir / "host", log, wine_os_version(lab.prefix), elevated=case.mode == "elevated",
                    lang=row.lang)
    host.program(PROGRAM, host_pkg)
    with_trace_library(pkg, build.dir)
    with_trace_library(host_pkg, host_build)
    wine_side = WineSide(lab.prefix, build, workdir)
    for entry in case.placed:
        hive, store, key, friendly = (entry.split(" ", 3) + [None])[:4]
        lab.place(hive, store, key, friendly)
        host.place(hive, store, certs[key].file, friendly)
    ours = certs.thumbprints
    wine_before, host_before = wine_side.held(), host.held()

    run = lab.run(case.mode, pkg, row.lang, case.answer, case.closing)
    wine = Outcome(run.rc, wine_boxes(workdir))
    wine.stores, wine.others_changed = split_stores(wine_before, wine_side.held(), ours)
    wine.trace = trace(trace_log(pkg), {winpath(pkg): "<package>"})

    on_host = host.run_installer(host_pkg, case.answer)
    on_host.stores, on_host.others_changed = split_stores(host_before, host.held(), ours)
    on_host.trace = trace(trace_log(host_pkg), {winpath(host_pkg): "<package>"})

    keep(workdir, wine, on_host)
    found = differences(wine, on_host)
    assert not found, f"{len(found)} difference(s):\n" + "\n".join(found)
    # Alike, and as the row means it: the boxes were there to answer.
    lab.expect_run(run, case.exit_code, case.answer, case.closing)
    assert wine.trace, "no trace line on either machine"


@dataclass(frozen=True)
class Tool:
    id: str
    args: tuple  # "{personal}": the personal certificate; "{file}": the row's file
    fixtures: tuple = ()  # test_card_environment's fixtures put on the machine
    setting: str = "CSP"  # Provider= of the Zertifikate.ini template
    refused: str | None = None  # a row of test_support_tool's refused table, with its file


PERSONAL = ("import-personal", "5", "{personal}")
TOOLS = (
    [Tool(f"card-environment-{env.id}", ("card-environment",), env.fixtures) for env in ENVS
     if env.id != "nothing-left"]  # the same machine as "nothing" when each row has its own
    + [Tool(f"linked-{row.id}", PERSONAL, (C(row.calais),), row.setting) for row in LINKED]
    + [Tool("personal-5", PERSONAL), Tool("personal-4-cng", ("import-personal", "4", "{personal}"), setting="CNG"),
       Tool("personal-3-machine", ("import-personal", "3", "{personal}", "--machine"))]
    + [Tool(f"refused-{row.id}", row.args, refused=row.id) for row in refused_rows(b"")]
)


@pytest.mark.parametrize("row", TOOLS, ids=[r.id for r in TOOLS])
def test_support_tool_on_both_builds(console_prefix, build, host_build, personal, workdir, log, row: Tool):
    """The card base component installed with the trace library at level 16 on
    both machines, the row's Calais or card-service fixtures added; no
    smart-card service on either (Wine's stub gets the scripted winscard
    without a script, which answers as a stopped service)."""
    require(build.package / "CertificateSupport.exe", build.dir / "tests/winscard/winscard.dll")
    require(host_build / "package/CertificateInstaller/certificate-support")
    wine_side = WineSide(console_prefix, build, workdir)
    host = HostSide(host_build, workdir / "host", log, wine_os_version(console_prefix))
    cards = ScriptedWinScard(console_prefix, build.dir)
    cards.install()
    cards.stop_service()
    file = workdir / f"{row.id}.der"
    if row.refused is not None:
        content = {r.id: r.content for r in refused_rows(personal.file.read_bytes())}[row.refused]
        if content is not None:
            file.write_bytes(content)
    args = [a.replace("{personal}", winpath(personal.file)).replace("{file}", winpath(file)) for a in row.args]

    outcomes = []
    for machine, extra, programs in ((wine_side, cards.env(), build.package), (host, {}, host.programs)):
        reader, base = companions(machine.build_dir)
        install_component(machine, build.fixtures, reader, base, settings_text(1, row.setting, "Vorlage"), 16)
        Environment(machine, build.fixtures).put(row.fixtures)
        before = machine.held()
        run = machine.run_tool(*args, **extra)
        outcome = Outcome(run.rc, out=run.out, err=run.err)
        outcome.stores, outcome.others_changed = split_stores(before, machine.held(), {personal.thumb})
        outcome.trace = trace(trace_log(machine.host(PROG_DIR)), {winpath(programs): "<programs>"})
        outcomes.append(outcome)
    wine, on_host = outcomes
    keep(workdir, wine, on_host)
    found = differences(wine, on_host)
    assert not found, f"{len(found)} difference(s):\n" + "\n".join(found)
    assert wine.rc is not None, "the support tool did not end"
    if args[:1] == ["card-environment"]:
        assert "(error 0x8010001d)" in wine.err, "the smart-card service was not the stopped one"
