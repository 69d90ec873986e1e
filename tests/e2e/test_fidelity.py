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
import subprocess
import tempfile
from contextlib import ExitStack, contextmanager
from dataclasses import dataclass
from pathlib import Path

import pytest

from card_lab import BASE, PROG_DIR, READER, companions, install_component, settings_text
from configdb_lab import LIB_NAME
from conftest import require
from fidelity_lab import (PROGRAM, HostSide, Outcome, WineSide, box_from_answer_box, differences, keep, split_stores,
                          trace, trace_log, wine_os_version, with_trace_library)
from harness import one_line, winpath
from installer_lab import lay_bad_files, read_box
from test_card_libraries import COMPONENTS, Component
from test_card_environment import (ENVS, KANZLEI, LINKED, MAKER_ATR, OTHER_ATR, ROOT, WITH_CARD, C, Environment,
                                   report)
from test_installer import CASES, Case
from test_support_tool import refused_rows
from winscard_lab import MAKERS_IDENTIFIER, Reader, ScriptedWinScard, makers_reader


@dataclass(frozen=True)
class Install:
    case: Case  # a row of the installer's table, or one made alike
    lang: str = "en"
    bad_files: bool = False  # the Root folder of test_bad_files
    component: Component | None = None  # a state of the card base component (test_card_libraries)

    @property
    def id(self) -> str:
        return self.case.id if self.component is None else f"card-libraries-{self.component.id}"


INSTALLS = [Install(case) for case in CASES] + [
    Install(Case("german-limited-yes", mode="limited"), "de"),
    Install(Case("german-elevated-no", answer="no", closing=False), "de"),
    Install(Case("bad-files"), bad_files=True),
] + [Install(Case("elevated-yes"), component=component) for component in COMPONENTS]


def lay_component(machine, pkg: Path, component: Component, build) -> Path:
    """The card base component's state of the row on one machine, with that
    build's libraries; answers the folder whose trace log the run writes."""
    reader, base = companions(machine.build_dir, component.variant)
    require(reader, base)
    traced = pkg
    if component.installed:
        traced = install_component(machine, build.fixtures, reader, base, trace_level=16)
    if component.planted:
        shutil.copy(reader, pkg / READER)
        shutil.copy(base, pkg / BASE)
    return traced


def wine_boxes(work) -> tuple:
    """The boxes answer_box recorded, in the order they came."""
    boxes = []
    for name in ("question", "closing", "unexpected"):
        text = read_box(work / f"{name}.txt")
        if text is not None:
            boxes.append(box_from_answer_box(text))
    return tuple(boxes)


@pytest.mark.parametrize("row", INSTALLS, ids=[r.id for r in INSTALLS])
def test_installer_on_both_builds(lab, build, host_build, certs, workdir, log, row: Install):
    """The row's package and placed certificates on both machines, the installer
    run and answered alike."""
    case = row.case
    require(host_build / "package/CertificateInstaller/CertificateInstaller", build.signed_trace_library)
    pkg = lab.package(config="full" if case.config else None, without=case.config_without,
                      intermediate=case.intermediate)
    if row.bad_files:
        lay_bad_files(pkg, certs)
    host_pkg = workdir / "host-package"
    shutil.copytree(pkg, host_pkg, ignore=shutil.ignore_patterns(PROGRAM))
    host = HostSide(host_build, workdir / "host", log, wine_os_version(lab.prefix), elevated=case.mode == "elevated",
                    lang=row.lang)
    host.program(PROGRAM, host_pkg)
    # The program signed as shipped, the library as support staff get it; on the
    # simulated machine both signed alike with its signature files.
    with_trace_library(pkg, build.signed_trace_library)
    host_library = with_trace_library(host_pkg, host_build / "companions" / f"{LIB_NAME}.dll")
    host.sign(build.signer, host_pkg / PROGRAM, host_library)
    wine_side = WineSide(lab.prefix, build, workdir)
    wine_traced, host_traced = pkg, host_pkg
    if row.component is not None:
        wine_traced = lay_component(wine_side, pkg, row.component, build)
        host_traced = lay_component(host, host_pkg, row.component, build)
    for entry in case.placed:
        hive, store, key, friendly = (entry.split(" ", 3) + [None])[:4]
        lab.place(hive, store, key, friendly)
        host.place(hive, store, certs[key].file, friendly)
    ours = certs.thumbprints
    wine_before, host_before = wine_side.held(), host.held()

    run = lab.run(case.mode, pkg, row.lang, case.answer, case.closing)
    wine = Outcome(run.rc, wine_boxes(workdir))
    wine.stores, wine.others_changed = split_stores(wine_before, wine_side.held(), ours)
    wine.trace = trace(trace_log(wine_traced), {winpath(pkg): "<package>"})

    on_host = host.run_installer(host_pkg, case.answer)
    on_host.stores, on_host.others_changed = split_stores(host_before, host.held(), ours)
    on_host.trace = trace(trace_log(host_traced), {winpath(host_pkg): "<package>"})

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
    readers: str | None = None  # the two readers of MAKER and OTHER, the card "in" or "out" of the maker's
    rc: int = 0  # what the row's own test expects: exit code and standard output
    out: str = "result: 0x00000000\n"


PERSONAL = ("import-personal", "5", "{personal}")
# The card out of the maker's reader: no ATR, and the Vuvid fallback knows no provider.
WITHOUT_CARD = report(readers=("reader: Muster Kartenleser 0\n", "reader: TOVAK Virtueller Kartenleser 0\n",
                               "reader-atr:\n", "reader-zamo: 1\n"))
TOOLS = (
    [Tool(f"card-environment-{env.id}", ("card-environment",), env.fixtures, out=env.out) for env in ENVS
     if env.id != "nothing-left"]  # the same machine as "nothing" when each row has its own
    + [Tool(f"linked-{row.id}", PERSONAL, (C(row.calais),), row.setting) for row in LINKED]
    + [Tool("personal-5", PERSONAL), Tool("personal-4-cng", ("import-personal", "4", "{personal}"), setting="CNG"),
       Tool("personal-3-machine", ("import-personal", "3", "{personal}", "--machine"))]
    + [Tool(f"refused-{row.id}", row.args, refused=row.id, rc=row.rc, out=row.out) for row in refused_rows(b"")]
    + [Tool(f"card-environment-readers-card-{card}", ("card-environment",), (KANZLEI,), readers=card, out=out)
       for card, out in (("in", WITH_CARD), ("out", WITHOUT_CARD))]
)

# The readers of the reader rows, one description for both machines: a reader
# of another make with a card, and the maker's virtual reader second, its card's
# ATR naming the Kanzlei entry of Calais.
ATTR_VENDOR_NAME = 0x00010100  # SCARD_ATTR_VENDOR_NAME
MAKER = dict(identifier=MAKERS_IDENTIFIER, vendor_text=b"VKL 2.1", vendor_name=b"TOVAK eG", channel=0x00F0D200,
             control_2051=b"Firmware 2.1.0", control_2052=b"Treiber 5.4.3", atr=bytes.fromhex(MAKER_ATR))
OTHER = dict(name="Muster Kartenleser", atr=bytes.fromhex(OTHER_ATR))


def scripted_readers(card_in: bool) -> list[Reader]:
    """READERS for the scripted winscard.dll; texts with their terminating zero,
    as a reader answers a buffer with room for it."""
    maker = makers_reader(atr=MAKER["atr"], removed=not card_in, identifier=MAKER["identifier"],
                          vendor_text=MAKER["vendor_text"] + b"\0", channel=MAKER["channel"],
                          control_2051=MAKER["control_2051"] + b"\0", control_2052=MAKER["control_2052"] + b"\0")
    maker.attributes[ATTR_VENDOR_NAME] = MAKER["vendor_name"] + b"\0"
    return [Reader(OTHER["name"] + " 0", atr=OTHER["atr"]), maker]


def spaced(data: bytes) -> str:
    return " ".join(f"{b:02X}" for b in data)


def pcscd_configuration(folder: Path, host_build: Path, card_file: Path) -> None:
    """READERS for a private pcscd with the virtual reader drivers (tests/vreader)."""
    drivers = host_build / "tests/vreader"
    require(drivers / "libifd-tovak-vreader.so", drivers / "libifd-muster-reader.so")
    (folder / "tovak.conf").write_text(
        f"identifier = {spaced(MAKER['identifier'])}\nvendor-text = {MAKER['vendor_text'].decode()}\n"
        f"vendor-name = {MAKER['vendor_name'].decode()}\nchannel-id = 0x{MAKER['channel']:08X}\n"
        f"control-2051 = {MAKER['control_2051'].decode()}\ncontrol-2052 = {MAKER['control_2052'].decode()}\n"
        f"atr = {spaced(MAKER['atr'])}\ncard-file = {card_file}\n")
    (folder / "muster.conf").write_text(f"atr = {spaced(OTHER['atr'])}\n")
    (folder / "reader.conf.d").mkdir()
    (folder / "reader.conf.d/readers").write_text(
        f'FRIENDLYNAME "{OTHER["name"]}"\nDEVICENAME {folder / "muster.conf"}\n'
        f'LIBPATH {drivers / "libifd-muster-reader.so"}\n\n'
        f'FRIENDLYNAME "TOVAK Virtueller Kartenleser"\nDEVICENAME {folder / "tovak.conf"}\n'
        f'LIBPATH {drivers / "libifd-tovak-vreader.so"}\n')


@contextmanager
def private_pcscd(host_build: Path, card_in: bool, log):
    """A pcscd of our own with READERS; yields its socket, once both readers are up."""
    pcscd = shutil.which("pcscd") or ("/usr/sbin/pcscd" if Path("/usr/sbin/pcscd").exists() else None)
    if pcscd is None:
        pytest.skip("pcscd is not installed (scripts/install-deps.sh host)")
    script = ROOT / "scripts/pcscd-private.sh"
    folder = Path(tempfile.mkdtemp(prefix="fidelity-", dir="/tmp"))  # short: the socket path must fit
    card = folder / "card-in"
    if card_in:
        card.write_text("\n")
    pcscd_configuration(folder, host_build, card)
    started = subprocess.run([script, "start", folder], capture_output=True, text=True, timeout=60)
    log.note(f"pcscd-private start: exit {started.returncode}: {one_line(started.stdout + started.stderr)}")
    try:
        assert started.returncode == 0, f"the private pcscd did not start: {started.stderr}"
        yield str(folder / "run/pcscd/pcscd.comm")
    finally:
        stopped = subprocess.run([script, "stop", folder], capture_output=True, text=True, timeout=60)
        log.note(f"pcscd-private stop: exit {stopped.returncode}: {one_line(stopped.stdout + stopped.stderr)}")
        shutil.rmtree(folder, ignore_errors=True)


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
    if row.readers is None:
        cards.stop_service()
    else:
        cards.script(scripted_readers(row.readers == "in"))
    file = workdir / f"{row.id}.der"
    if row.refused is not None:
        content = {r.id: r.content for r in refused_rows(personal.file.read_bytes())}[row.refused]
        if content is not None:
            file.write_bytes(content)
    args = [a.replace("{personal}", winpath(personal.file)).replace("{file}", winpath(file)) for a in row.args]

    with ExitStack() as stack:
        host_extra = {}
        if row.readers is not None:
            host_extra["PCSCLITE_CSOCK_NAME"] = stack.enter_context(private_pcscd(host_build, row.readers == "in", log))
        wine, on_host = [play(machine, row, args, personal, build, extra, programs)
                         for machine, extra, programs in ((wine_side, cards.env(), build.package),
                                                          (host, host_extra, host.programs))]
    keep(workdir, wine, on_host)
    found = differences(wine, on_host)
    assert not found, f"{len(found)} difference(s):\n" + "\n".join(found)
    assert (wine.rc, wine.out) == (row.rc, row.out), \
        f"both builds: exit {wine.rc}, output '{one_line(wine.out)}'; the row expects {row.rc}, '{one_line(row.out)}'"
    if args[:1] == ["card-environment"] and row.readers is None:
        assert "(error 0x8010001d)" in wine.err, "the smart-card service was not the stopped one"


def play(machine, row: Tool, args: list, personal, build, extra: dict, programs: Path) -> Outcome:
    """The component and the row's fixtures on one machine, the tool run, what it left."""
    reader, base = companions(machine.build_dir)
    install_component(machine, build.fixtures, reader, base, settings_text(1, row.setting, "Vorlage"), 16)
    Environment(machine, build.fixtures).put(row.fixtures)
    before = machine.held()
    run = machine.run_tool(*args, **extra)
    outcome = Outcome(run.rc, out=run.out, err=run.err)
    outcome.stores, outcome.others_changed = split_stores(before, machine.held(), {personal.thumb})
    outcome.trace = trace(trace_log(machine.host(PROG_DIR)), {winpath(programs): "<programs>"})
    return outcome
