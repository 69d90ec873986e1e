"""The support tool's card-environment report and the personal certificate linked
to the provider it names, under Wine (CertificateSupport.exe as shipped; Wine's
smart-card service has no readers) and on the simulated machine of the host build
(certificate-support, no smart-card service unless the test starts its own): Calais
entries of fixtures/calais-*.reg in the 64-bit view, the card-service component of
fixtures/kwpl-active.reg in the 32-bit view with its DLLs. On the host a private
pcscd with the two virtual readers adds the readers and the card whose ATR names
the Calais entry.

Each table runs on one machine, row after row; a row's keys, files and
certificate are taken away again before the next (the last row, nothing at all,
shows that none is left)."""
from __future__ import annotations

import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from card_lab import EMAIL_PROTECTION, KONFIG_DIR, DATA_DIR, SETTINGS, HostMachine, WineMachine, companions, \
    install_component, settings_text
from conftest import require
from harness import Log, one_line
from winscard_lab import Reader, ScriptedWinScard, makers_reader

CALAIS = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography\Calais\SmartCards"
CARDS = ("TOVAK Chipkarte Vuvid", "TOVAK Chipkarte Vuvid Kanzlei")  # every card a fixture registers
KWPL_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\ZOVIZeD\Components\Z3310706"
KWPL_DIR = r"C:\Program Files (x86)\TOVAK\KWPL"
KWPL_DLLS = ("tpscapi.dll", "tpscapi64.dll")
MS_KSP = "Microsoft Smart Card Key Storage Provider"
MS_CSP = "Microsoft Base Smart Card Crypto Provider"
ROOT = Path(__file__).resolve().parents[2]


def report(provider: str = "0 undefined", mutation: str = "0 undefined", ksp: str = "", csp: str = "",
           kwpl: str = "1", readers: tuple = ()) -> str:
    def line(field: str, value: str) -> str:
        return f"{field}: {value}\n" if value else f"{field}:\n"
    return "".join([line("provider", provider), line("mutation", mutation), line("ksp", ksp), line("csp", csp),
                    line("kwpl", kwpl), *readers])


NOTHING = report()
KWPL_ACTIVE = rf"4 {KWPL_DIR}\tpscapi.dll"


@dataclass(frozen=True)
class Fixture:
    file: str
    key: str  # the key it makes, taken away again after the row
    view32: bool = False  # Calais lives in the 64-bit view, the component's settings in the 32-bit one


def C(name: str, view32: bool = False, card: str = CARDS[0]) -> Fixture:
    return Fixture(f"calais-{name}.reg", f"{CALAIS}\\{card}", view32)


KANZLEI = C("kanzlei", card=CARDS[1])
KWPL = Fixture("kwpl-active.reg", KWPL_KEY, True)


class Environment:
    """Puts fixtures on a machine and takes them away again."""

    def __init__(self, machine, fixtures: Path):
        self.machine = machine
        self.fixtures = fixtures
        self.placed: list[Fixture] = []

    def put(self, fixtures: tuple) -> None:
        for fixture in fixtures:
            self.placed.append(fixture)
            assert self.machine.import_reg(self.fixtures / fixture.file, fixture.view32), \
                f"reg import of {fixture.file} failed"
            if fixture == KWPL:
                folder = self.machine.host(KWPL_DIR)
                folder.mkdir(parents=True, exist_ok=True)
                for dll in KWPL_DLLS:
                    (folder / dll).write_bytes(b"MZ")  # the helper only looks whether it is there

    def clear(self) -> None:
        for fixture in self.placed:
            assert self.machine.delete_key(fixture.key, fixture.view32), f"{fixture.key} stayed"
        self.placed.clear()
        shutil.rmtree(self.machine.host(KWPL_DIR), ignore_errors=True)


# What each machine says on standard error when its smart-card service cannot be
# asked: Wine's is a stub that fails every context (SCARD_F_INTERNAL_ERROR), the
# host's has no pcscd to talk to (SCARD_E_NO_SERVICE).
NO_SERVICE = {name: f"{tool}: cannot ask the smart-card service for its readers (error 0x{code})\n"
              for name, tool, code in (("host", "certificate-support", "8010001d"),
                                       ("wine", "CertificateSupport", "80100001"))}


@dataclass(frozen=True)
class Env:
    id: str
    fixtures: tuple
    out: str


ENVS = [
    Env("nothing", (), NOTHING),
    Env("tovak-csp", (C("tovak-csp"),), report("2 Tovak CSP", "1 normal", MS_KSP, "Tovak CSP")),
    Env("ms-ksp", (C("ms-ksp"),), report("3 Microsoft CNG mit Minitreiber", "1 normal", MS_KSP)),
    Env("ms-csp", (C("ms-csp"),), report("4 Microsoft CSP mit Minitreiber", "1 normal", "", MS_CSP)),
    Env("ms-both", (C("ms-both"),), report("5 Microsoft CSP und CNG mit Minitreiber", "1 normal", MS_KSP, MS_CSP)),
    Env("mutation-wdk", (C("wdk"),), report("3 Microsoft CNG mit Minitreiber", "2 wdk", MS_KSP)),
    # the same entry in the 32-bit view is not the catalogue
    Env("calais-in-32-bit-view", (C("ms-ksp", view32=True),), NOTHING),
    # only the Vuvid card counts without the component ...
    Env("kanzlei-alone", (KANZLEI,), NOTHING),
    Env("kwpl-active", (KWPL,), report(kwpl=KWPL_ACTIVE)),
    # ... with it every TOVAK card of Calais
    Env("kwpl-active-kanzlei", (KWPL, KANZLEI),
        report("3 Microsoft CNG mit Minitreiber", "1 normal", MS_KSP, kwpl=KWPL_ACTIVE)),
    Env("nothing-left", (), NOTHING),
]


def test_card_environment(machine, build, workdir):
    """Each row's fixtures give exactly the report of the row, exit 0."""
    env = Environment(machine, build.fixtures)
    problems = []
    for row in ENVS:
        env.put(row.fixtures)
        if row.id == "ms-ksp":
            # reg import without /reg:32 wrote the 64-bit view only
            vuvid = f"{CALAIS}\\{CARDS[0]}"
            assert (machine.has_key(vuvid, False), machine.has_key(vuvid, True)) == (True, False), \
                "the Calais fixture did not land in the 64-bit view alone"
        run = machine.run_tool("card-environment")
        if (run.rc, run.out, run.err) != (0, row.out, NO_SERVICE[machine.name]):
            problems.append(f"{row.id}: exit {run.rc}, output '{one_line(run.out)}', standard error "
                            f"'{one_line(run.err)}'; expected '{one_line(row.out)}'")
        env.clear()
    assert not problems, "; ".join(problems)


@dataclass(frozen=True)
class Linked:
    id: str
    calais: str
    setting: str  # Provider= of Zertifikate.ini
    provider: str  # the provider name the certificate is linked to
    provider_type: str
    minidriver: bool  # the key container name is the minidriver's


# Neighbouring rows differ in what lands, so a certificate left from the row before
# (the tool adds only new ones) shows.
LINKED = [
    Linked("tovak-csp", "tovak-csp", "CSP", "Tovak CSP", "1", False),
    Linked("ms-ksp-csp-setting", "ms-ksp", "CSP", "", "0", True),
    Linked("ms-csp-cng-setting", "ms-csp", "CNG", MS_CSP, "1", True),
    Linked("ms-ksp-cng-setting", "ms-ksp", "CNG", MS_KSP, "0", True),
    Linked("ms-both-csp-setting", "ms-both", "CSP", MS_CSP, "1", True),
    Linked("ms-both-cng-setting", "ms-both", "CNG", MS_KSP, "0", True),
]


def test_import_personal_linked(machine, build, personal, workdir):
    """import-personal 5 with a Calais entry: the user's MY store gets the
    certificate with the container name, provider name and type the provider and
    the settings' Provider= call for, and the e-mail protection usage."""
    reader, base = companions(machine.build_dir)
    install_component(machine, build.fixtures, reader, base, settings_text(1, "CSP", "Vorlage"))
    env = Environment(machine, build.fixtures)
    problems = []
    for row in LINKED:
        env.put((C(row.calais),))
        machine.host(DATA_DIR).joinpath(SETTINGS).unlink(missing_ok=True)  # the template is copied afresh
        (machine.host(KONFIG_DIR) / SETTINGS).write_bytes(settings_text(1, row.setting, row.id))
        run = machine.run_tool("import-personal", "5", machine.arg(personal.file))
        entry = machine.entry(machine.stores(), "user", "My", personal.thumb)
        container = personal.minidriver_container if row.minidriver else personal.container
        want = (0, "result: 0x00000000\n", container, row.provider, row.provider_type, True)
        got = (run.rc, run.out, *((entry.container, entry.provider, entry.provider_type,
                                    EMAIL_PROTECTION in entry.usages) if entry else (None,) * 4))
        if got != want:
            problems.append(f"{row.id}: got {got}, expected {want}")
        assert machine.forget("user", "My", personal.thumb) or entry is None, f"{row.id}: certificate not removed"
        env.clear()
    assert not problems, "; ".join(problems)


# ------------------------------------------------------------------------------------
# The maker's reader with a card whose ATR names the Kanzlei entry, second after a
# reader of another make: on the host in a private pcscd, under Wine from the
# scripted winscard.dll.

MAKER_ATR = "3B8F8001804F0CA000000306030001000000006A"
OTHER_ATR = "3B8180018080"
WITH_CARD = report("3 Microsoft CNG mit Minitreiber", "1 normal", MS_KSP, readers=(
    "reader: Muster Kartenleser 0\n", "reader: TOVAK Virtueller Kartenleser 0\n", f"reader-atr: {MAKER_ATR}\n",
    "reader-zamo: 1\n"))


def test_card_environment_scripted_reader(console_prefix, build, workdir):
    """Under Wine the readers come from the scripted winscard.dll, through the
    product's own load of winscard from the system directory."""
    require(build.package / "CertificateSupport.exe", build.dir / "tests/winscard/winscard.dll")
    machine = WineMachine(console_prefix, build, workdir)
    cards = ScriptedWinScard(console_prefix, build.dir)
    cards.install()
    cards.script([Reader("Muster Kartenleser 0", atr=bytes.fromhex(OTHER_ATR)),
                  makers_reader(atr=bytes.fromhex(MAKER_ATR))])
    assert machine.import_reg(build.fixtures / KANZLEI.file, view32=False), f"reg import of {KANZLEI.file} failed"
    run = machine.run_tool("card-environment", **cards.env())
    assert (run.rc, run.out, run.err) == (0, WITH_CARD, ""), \
        f"exit {run.rc}, output '{one_line(run.out)}', standard error '{one_line(run.err)}'"




def pcscd_readers(folder: Path, host_build: Path, card_file: Path) -> None:
    """The reader configuration VirtualReaderTest uses: the maker's reader second."""
    drivers = host_build / "tests/vreader"
    require(drivers / "libifd-tovak-vreader.so", drivers / "libifd-muster-reader.so")
    spaced = " ".join(MAKER_ATR[i:i + 2] for i in range(0, len(MAKER_ATR), 2))
    (folder / "tovak.conf").write_text(
        "identifier = 79 2A 20 F7 41 05 70 49 A8 F8 04 B5 BE DD AD 64\nvendor-text = VKL 2.1\n"
        "vendor-name = TOVAK eG\nchannel-id = 0x00F0D200\ncontrol-2051 = Firmware 2.1.0\n"
        f"control-2052 = Treiber 5.4.3\natr = {spaced}\ncard-file = {card_file}\n")
    (folder / "muster.conf").write_text("atr = 3B 81 80 01 80 80\n")
    (folder / "reader.conf.d").mkdir()
    (folder / "reader.conf.d/readers").write_text(
        f'FRIENDLYNAME "Muster Kartenleser"\nDEVICENAME {folder / "muster.conf"}\n'
        f'LIBPATH {drivers / "libifd-muster-reader.so"}\n\n'
        f'FRIENDLYNAME "TOVAK Virtueller Kartenleser"\nDEVICENAME {folder / "tovak.conf"}\n'
        f'LIBPATH {drivers / "libifd-tovak-vreader.so"}\n')


def test_card_environment_readers(host_build, build, workdir, log: Log):
    """certificate-support card-environment against a real pcscd: with the card in
    the maker's reader matching the Kanzlei entry, provider 3 and both readers;
    with the card out the reader still identifies itself but has no ATR, and the
    Vuvid fallback knows no provider; with the card back, provider 3 again."""
    pcscd = shutil.which("pcscd") or ("/usr/sbin/pcscd" if Path("/usr/sbin/pcscd").exists() else None)
    if pcscd is None:
        pytest.skip("pcscd is not installed (scripts/install-deps.sh host)")
    require(host_build / "CertificateSupport/certificate-support")
    machine = HostMachine(host_build, workdir, log)
    assert machine.import_reg(build.fixtures / "calais-kanzlei.reg", view32=False)
    script = ROOT / "scripts/pcscd-private.sh"
    # Short: the socket's path must fit a sockaddr_un.
    folder = Path(tempfile.mkdtemp(prefix="cardenv-", dir="/tmp"))
    card = folder / "card-in"
    card.write_text("\n")
    pcscd_readers(folder, host_build, card)
    started = subprocess.run([script, "start", folder], capture_output=True, text=True, timeout=60)
    log.note(f"pcscd-private start: exit {started.returncode}: {one_line(started.stdout + started.stderr)}")
    try:
        assert started.returncode == 0, f"the private pcscd did not start: {started.stderr}"
        socket = str(folder / "run/pcscd/pcscd.comm")
        without_card = report(readers=("reader: Muster Kartenleser 0\n", "reader: TOVAK Virtueller Kartenleser 0\n",
                                       "reader-atr:\n", "reader-zamo: 1\n"))
        for step, card_in, want in (("card in", True, WITH_CARD), ("card out", False, without_card),
                                    ("card back", True, WITH_CARD)):
            if card_in:
                card.write_text("\n")
            else:
                card.unlink()
            # pcscd looks at the card every 400 ms
            deadline = time.monotonic() + 10
            while True:
                run = machine.run_tool("card-environment", PCSCLITE_CSOCK_NAME=socket)
                if run.out == want or time.monotonic() > deadline:
                    break
                time.sleep(0.3)
            assert (run.rc, run.out, run.err) == (0, want, ""), \
                f"{step}: exit {run.rc}, output '{one_line(run.out)}', standard error '{one_line(run.err)}'"
    finally:
        stopped = subprocess.run([script, "stop", folder], capture_output=True, text=True, timeout=60)
        log.note(f"pcscd-private stop: exit {stopped.returncode}: {one_line(stopped.stdout + stopped.stderr)}")
        pcscd_log = folder / "pcscd.log"
        if pcscd_log.is_file():
            log.note("pcscd log:\n" + pcscd_log.read_text(errors="replace")[-4000:])
        shutil.rmtree(folder, ignore_errors=True)
