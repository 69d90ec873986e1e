"""The signed installer and a trace library beside it, as in a download folder where
anyone may have put one: elevated, the program binds only a library signed by its
own signer, with the signature intact; limited, it binds whatever lies there, as
ever. A library refused is a missing one: no log, no box, the same exit code. The
simulated machine of the host build plays the same with signature files."""
from __future__ import annotations

import os
import shutil
import subprocess
from dataclasses import dataclass

import pytest

from configdb_lab import LIB_NAME, lib_lines, write_ini
from conftest import require
from harness import sign


@dataclass(frozen=True)
class Beside:
    id: str
    library: str  # "unsigned", "signed" (by the package's signer), "other" (another signer),
                  # "changed" (signed by the package's signer, one byte changed since)
    mode: str  # "elevated" or "limited"
    bound: bool


CASES = [
    Beside("unsigned-elevated", "unsigned", "elevated", False),
    Beside("unsigned-limited", "unsigned", "limited", True),
    Beside("signed-elevated", "signed", "elevated", True),
    Beside("signed-limited", "signed", "limited", True),
    Beside("other-signer-elevated", "other", "elevated", False),
    Beside("changed-elevated", "changed", "elevated", False),
]


@pytest.mark.parametrize("case", CASES, ids=[c.id for c in CASES])
def test_trace_library_beside_the_signed_program(lab, build, case: Beside):
    require(build.trace_library, build.signed_trace_library, build.other_signer / "codesign.pem")
    pkg = lab.package()
    library = pkg / f"{LIB_NAME}.dll"
    if case.library == "signed":
        shutil.copy(build.signed_trace_library, library)
    else:
        shutil.copy(build.trace_library, library)
    if case.library == "other":
        sign(library, build.other_signer)
    if case.library == "changed":
        sign(library, build.signer)
        data = bytearray(library.read_bytes())
        at = data.find(b"This program cannot be run in DOS mode")
        assert at > 0, "no DOS stub text in the library"
        data[at] ^= 0x20
        library.write_bytes(bytes(data))
    write_ini(pkg, 16)

    run = lab.run(case.mode, pkg, answer="no", closing=False)
    lab.expect_run(run, 0, "no", False)
    log = pkg / f"{LIB_NAME}.log"
    if not case.bound:
        assert not log.exists(), f"the library was bound: {log.name} written"
        assert not list(lab.work.rglob(f"{LIB_NAME}.log")), "a trace log appeared elsewhere"
        return
    assert log.is_file(), f"the library was not bound: no {log.name}"
    lines = lib_lines(log.read_bytes())
    (lab.work / "trace.txt").write_bytes(b"\n".join(lines))
    assert any(b"---> Beginn: " in line for line in lines), f"no method entry traced at level 16: {lines[:5]}"


@dataclass(frozen=True)
class HostBeside:
    id: str
    elevated: bool
    program_signed: bool
    library_signed: bool
    bound: bool


HOST_CASES = [
    HostBeside("unsigned-elevated", True, True, False, False),
    HostBeside("unsigned-limited", False, True, False, True),
    HostBeside("signed-elevated", True, True, True, True),
    HostBeside("signed-library-unsigned-program-elevated", True, False, True, False),
]


@pytest.mark.parametrize("case", HOST_CASES, ids=[c.id for c in HOST_CASES])
def test_trace_library_beside_the_program_on_the_simulated_machine(host_build, build, workdir, case: HostBeside):
    """The same rule on the host build, whose signatures are signature files made by
    simwin-sign: cdb_probe's `trace 1` ends with 0 when it bound the library, 3 when
    not, and the log beside the library tells the same."""
    probe = host_build / "tests/cdb_probe"
    library = host_build / "companions" / f"{LIB_NAME}.dll"
    tool = host_build / "platform/host/tools/simwin-sign"
    require(probe, library, tool, build.signer / "codesign.pem")
    machine = workdir / "machine"
    machine.mkdir()
    app = workdir / "app"
    app.mkdir()
    shutil.copy(probe, app / "cdb_probe")
    shutil.copy(library, app / f"{LIB_NAME}.dll")
    write_ini(app, 16)
    signed = [app / name for name, on in (("cdb_probe", case.program_signed), (f"{LIB_NAME}.dll", case.library_signed))
              if on]
    if signed:
        done = subprocess.run([tool, build.signer / "codesign.pem", *signed], capture_output=True, text=True)
        assert done.returncode == 0, f"simwin-sign: {done.stderr}"
    env = {k: v for k, v in os.environ.items() if not k.startswith("SIMWIN_")}
    env.update(SIMWIN_MACHINE=str(machine), SIMWIN_ELEVATED="1" if case.elevated else "0", LC_ALL="C.UTF-8")
    run = subprocess.run([app / "cdb_probe", "trace", "1"], cwd=workdir, env=env, capture_output=True, timeout=60)
    log = app / f"{LIB_NAME}.log"
    assert run.returncode == (0 if case.bound else 3), f"trace 1: exit code {run.returncode} {run.stderr!r}"
    assert log.exists() == case.bound, f"log beside the library: {log.exists()}"
