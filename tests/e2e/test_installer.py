"""CertificateInstaller.exe under Wine, played as a user would: the machine state
before (certificates placed), how it is run (elevated or limited, which answer),
and what must follow (boxes, exit code, store lines) are one row each; the odd
cases that need more than a row have their own functions below the table."""
from __future__ import annotations

import shutil
from dataclasses import dataclass

import pytest

from configdb_lab import LIB_NAME, write_ini
from harness import FRIENDLY
from installer_lab import InstallerLab, copy_planted, lay_bad_files, planted_overrides, read_markers

ALL_FOUR = ("{h} Root rootA +", "{h} Root rootB +", "{h} CA inter +", "{h} TrustedPublisher pub +")


def every_cert(hive: str) -> tuple:
    """The package's four certificates in HIVE's stores, with the friendly name."""
    return tuple(line.format(h=hive) for line in ALL_FOUR)


@dataclass(frozen=True)
class Case:
    id: str
    mode: str = "elevated"  # elevated (wine) or limited (run_limited.exe)
    answer: str | None = "yes"  # the question's answer; None: no question box may come
    closing: bool = True  # the closing box comes (and is answered OK); False: no box at all
    exit_code: int = 0
    placed: tuple = ()  # "HIVE STORE CERT [FRIENDLYNAME]" placed before the run
    config: bool = True  # a config.ini in the package
    config_without: tuple | None = None  # (KEY, SECTION) left out of config.ini
    intermediate: bool = True  # the Intermediate folder in the package
    stores: tuple | None = None  # test certificates afterwards ("HIVE STORE CERT +|-|=NAME"); None: no line changes
    args: tuple = ()  # the program's command line ("{pkg}": the package folder)


CASES = [
    # elevated, Yes: machine stores; a stale copy without friendly name replaced
    Case("elevated-yes", placed=("machine Root rootA",), stores=every_cert("machine")),
    # limited, Yes: the user's stores, the machine's untouched
    Case("limited-yes", mode="limited", stores=every_cert("user")),
    # limited again, everything present (rootA without friendly name): success, not one
    # store line changes, as a limited run leaves an existing certificate as it is
    Case("limited-again", mode="limited",
         placed=("user Root rootA", f"user Root rootB {FRIENDLY}", f"user CA inter {FRIENDLY}",
                 f"user TrustedPublisher pub {FRIENDLY}")),
    # limited, some present: the present one untouched, the missing one added
    Case("limited-partial", mode="limited",
         placed=("user Root rootA", f"user CA inter {FRIENDLY}", f"user TrustedPublisher pub {FRIENDLY}"),
         stores=("user Root rootA -", "user Root rootB +", "user CA inter +", "user TrustedPublisher pub +")),
    # No: nothing imported, no closing box
    Case("answer-no", answer="no", closing=False),
    # no config.ini: exit 13 at once, no window, nothing touched
    Case("no-config", answer=None, closing=False, exit_code=13, config=False),
    # the language's section has no CAPTION (the other one has): as without the file
    Case("no-caption", answer=None, closing=False, exit_code=13, config_without=("CAPTION", "MESSAGES_Eng")),
    # no question key: no question, straight to the import and the closing box
    Case("no-question", answer=None, config_without=("PREINSTALLMESSAGE-ADMIN", "MESSAGES_Eng"),
         stores=every_cert("machine")),
    # the support tool's silent install on the program's command line: still asked, No imports nothing
    Case("command-line-ignored", answer="no", closing=False, args=("install", "{pkg}")),
    Case("command-line-ignored-limited", mode="limited", args=("install", "{pkg}", "/quiet"),
         stores=every_cert("user")),
    # a folder missing: the other two still imported
    Case("missing-folder", intermediate=False,
         stores=("machine Root rootA +", "machine Root rootB +", "machine TrustedPublisher pub +")),
]


def run_case(lab: InstallerLab, case: Case, **overrides) -> None:
    """Places, runs, answers, and checks boxes, exit code and stores."""
    pkg = lab.package(config="full" if case.config else None, without=case.config_without,
                      intermediate=case.intermediate)
    for entry in case.placed:
        lab.place(*entry.split(" ", 3))
    before = lab.before(case.placed)
    run = lab.run(case.mode, pkg, "en", case.answer, case.closing, args=case.args, **overrides)
    lab.expect_run(run, case.exit_code, case.answer, case.closing)
    if case.answer is not None:
        lab.expect_box("question", "en", "yes no", lab.texts.ask["en", case.mode])
    if case.closing:
        lab.expect_box("closing", "en", "ok", lab.texts.done["en"])
    after = lab.snapshot()
    if case.stores is None:
        lab.expect_unchanged(before, after)
    else:
        lab.expect_stores(before, after, case.stores)


@pytest.mark.parametrize("case", CASES, ids=[c.id for c in CASES])
def test_installer(lab, case):
    run_case(lab, case)


def test_language(lab):
    """The system language picks the section: German texts on a German system,
    English ones on an English one."""
    pkg = lab.package()
    before = lab.before()
    run = lab.run("limited", pkg, "de", "yes", True, tag="-de")
    lab.expect_run(run, 0, "yes", True)
    lab.expect_box("question-de", "de", "yes no", lab.texts.ask["de", "limited"])
    lab.expect_box("closing-de", "de", "ok", lab.texts.done["de"])
    lab.expect_stores(before, lab.snapshot(), every_cert("user"))
    run = lab.run("elevated", pkg, "en", "no", False)
    lab.expect_run(run, 0, "no", False)
    lab.expect_box("question", "en", "yes no", lab.texts.ask["en", "elevated"])


def test_bad_files(lab, certs):
    """Files that are no certificate, too big, differently named or nested: only the
    valid top-level .der/.DER ones are imported."""
    pkg = lab.package()
    lay_bad_files(pkg, certs)
    before = lab.before()
    run = lab.run("elevated", pkg)
    lab.expect_run(run, 0, "yes", True)
    lab.expect_box("closing", "en", "ok", lab.texts.done["en"])
    lab.expect_stores(before, lab.snapshot(), ("machine Root rootA +", "machine Root rootC +", "machine CA inter +",
                                               "machine TrustedPublisher pub +"))


def test_planted_dlls(lab, build, workdir):
    """System DLL names planted beside the program and looked for there first, and
    the two card libraries beside it while their component is not installed: the
    program loads none of them and the import still works (so it used the system's
    crypt32).

    Wine's own user32 imports version.dll, so under native-first overrides Wine maps
    the planted version.dll while resolving the imports of any program that links
    user32, before any code of the program runs. What Wine itself does that way is
    measured with baseline.exe (the installer's link-time imports, no code) and not
    held against the installer; every other load is."""
    base = workdir / "baseline"
    copy_planted(build.tools, base, "baseline.exe")
    lab.prefix.run([base / "baseline.exe"], cwd=workdir, overrides=planted_overrides())
    baseline = read_markers(base)
    at_run_time = sorted(name for name, kind in baseline.items() if kind != "static")
    assert not at_run_time, f"baseline.exe loaded {at_run_time} at run time: the baseline is broken"
    wine_own = {name for name, kind in baseline.items() if kind == "static"}
    lab.log.note(f"Wine's system DLLs load these planted ones at process start (baseline): {sorted(wine_own)}")

    pkg = lab.package(planted=True)
    # An unsigned trace library beside the elevated program: refused, after its
    # signature was checked (with the system's wintrust, not the planted one).
    shutil.copy(build.trace_library, pkg / f"{LIB_NAME}.dll")
    write_ini(pkg, 16)
    before = lab.before()
    run = lab.run("elevated", pkg, overrides=planted_overrides())
    lab.expect_run(run, 0, "yes", True)
    lab.expect_box("closing", "en", "ok", lab.texts.done["en"])
    loaded = {name: kind for name, kind in read_markers(pkg).items()
              if not (kind == "static" and name in wine_own)}
    assert not loaded, f"planted DLLs loaded from the program folder: {loaded}"
    assert not (pkg / f"{LIB_NAME}.log").exists(), "the unsigned trace library beside the program was bound"
    lab.expect_stores(before, lab.snapshot(), every_cert("machine"))
