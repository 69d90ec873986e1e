"""Fixtures of the end-to-end suite: the Windows build under test, one private Xvfb
and one template Wine prefix per run, a fresh copy of that prefix per test (its
wineserver ended at teardown), the test certificates, and the labs that play the
installer's user and drive the configuration service probe.

    /usr/bin/python3 -m pytest tests/e2e --build-dir build/windows
"""
from __future__ import annotations

import re
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

# The labs hold most of the checks: their assertions get pytest's detailed messages too.
pytest.register_assert_rewrite("card_lab", "configdb_lab", "harness", "installer_lab")

from card_lab import HostMachine, WineMachine, make_personal  # noqa: E402 (after the rewrite registration)
from configdb_lab import ServiceLab, UserFolders  # noqa: E402
from harness import Log, Prefix, Xvfb, copy_prefix, make_certs, make_template, stop_server, xwd_to_png
from installer_lab import InstallerLab

ROOT = Path(__file__).resolve().parents[2]
HELPER_CHECK = "test_helpers.py::test_helpers"


def pytest_addoption(parser):
    group = parser.getgroup("e2e", "end-to-end tests under Wine")
    group.addoption("--build-dir", default=str(ROOT / "build/windows"),
                    help="the Windows build to test (default: build/windows)")
    group.addoption("--host-build-dir", default=None,
                    help="the host build held against Wine: simwin-reg, certificate-support (default: build/host)")
    group.addoption("--tools-dir", default=None,
                    help="the helper programs of tests/e2e/tools (default: BUILD_DIR/tests/e2e)")
    group.addoption("--e2e-work", default=None,
                    help="prefixes, packages and box texts of the tests (default: BUILD_DIR/e2e)")
    group.addoption("--e2e-logs", default=None,
                    help="one log per test, screens of failed ones as PNG (default: E2E_WORK/logs)")


@dataclass(frozen=True)
class Build:
    dir: Path
    tools: Path
    program: Path  # the installer as built
    probe: Path  # cdb_probe.exe
    trace_library: Path
    signed_trace_library: Path  # the trace library signed for support staff, beside the package
    signer: Path  # the package's test signer (codesign.pem, codesign.key, ca.pem)
    other_signer: Path  # a second signer the package does not use
    package: Path  # the download folder laid out by the build
    work: Path
    logs: Path
    fixtures: Path


@pytest.fixture(scope="session")
def build(pytestconfig) -> Build:
    opt = pytestconfig.getoption
    build_dir = Path(opt("--build-dir")).resolve()
    if not build_dir.is_dir():
        pytest.exit(f"no Windows build in {build_dir} (cmake --preset windows && cmake --build --preset windows)", 2)
    work = Path(opt("--e2e-work") or build_dir / "e2e").resolve()
    logs = Path(opt("--e2e-logs") or work / "logs").resolve()
    for folder in (work / "run", logs):
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
    return Build(dir=build_dir, tools=Path(opt("--tools-dir") or build_dir / "tests/e2e").resolve(),
                 # the shipped (stripped) program, not the build tree's
                 program=build_dir / "package/CertificateInstaller/CertificateInstaller.exe", probe=build_dir / "tests/cdb_probe.exe",
                 trace_library=build_dir / "companions/TkUmTraceSystem001.dll",
                 signed_trace_library=build_dir / "package/support/TkUmTraceSystem001.dll",
                 signer=build_dir / "signing", other_signer=build_dir / "tests/signing-other",
                 package=build_dir / "package/CertificateInstaller", work=work, logs=logs,
                 fixtures=Path(__file__).parent / "fixtures")


@pytest.fixture(scope="session")
def host_build(pytestconfig) -> Path:
    """The host build whose programs play the same scenarios on the simulated
    machine. Given and missing: a failure; the default missing: the tests skip."""
    given = pytestconfig.getoption("--host-build-dir")
    path = Path(given or ROOT / "build/host").resolve()
    if not (path / "CMakeCache.txt").is_file():
        if given:
            pytest.fail(f"no host build in {given}", pytrace=False)
        pytest.skip(f"no host build in {path} (cmake --preset host && cmake --build --preset host)")
    return path


def require(*files: Path) -> None:
    for file in files:
        if not file.exists():
            pytest.fail(f"not built: {file}", pytrace=False)


@pytest.fixture(scope="session")
def setup_log(build) -> Log:
    log = Log(build.logs / "setup.log")
    yield log
    log.close()


@pytest.fixture(scope="session")
def xvfb(build, setup_log):
    try:
        server = Xvfb(build.work / "screen", build.logs / "xvfb.log")
    except RuntimeError as e:
        pytest.fail(str(e), pytrace=False)
    setup_log.note(f"DISPLAY={server.display}")
    yield server
    server.stop()


@dataclass(frozen=True)
class Template:
    path: Path
    folders: UserFolders


@pytest.fixture(scope="session")
def template(build, setup_log, xvfb) -> Template:
    """A prefix made once per run; each test gets a copy. The user's folders are
    read from it as Wine itself names them, to hold the service's answers against
    (the same in every copy)."""
    path = build.work / "template"
    started = time.monotonic()
    try:
        prefix = make_template(path, setup_log, xvfb.display, build.tools)
        out = prefix.run(["cmd", "/c", "echo %USERPROFILE%^|%APPDATA%^|%ProgramData%"]).out.strip()
        prefix.kill_all()
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        stop_server(path)
        pytest.fail(str(e), pytrace=False)
    parts = out.split("|")
    if len(parts) != 3 or not all(parts) or not prefix.host(parts[0]).is_dir():
        pytest.fail(f"could not read the user's folders from the prefix (got '{out}')", pytrace=False)
    setup_log.note(f"template prefix made in {time.monotonic() - started:.1f} s; user folders {parts}")
    yield Template(path, UserFolders(*parts))
    stop_server(path)


@pytest.fixture(scope="session")
def user_folders(template) -> UserFolders:
    return template.folders


@pytest.fixture(scope="session")
def certs(build, setup_log):
    try:
        return make_certs(build.work / "certs", setup_log)
    except Exception as e:  # openssl missing or failing: every test that needs them says so
        pytest.fail(f"openssl could not make the test certificates ({e}; see {setup_log.path})", pytrace=False)


@pytest.fixture(scope="session")
def personal(build, setup_log):
    """A personal certificate with a subject serial number, signed by a card issuer CA."""
    try:
        return make_personal(build.work / "personal", setup_log)
    except (RuntimeError, OSError, AssertionError) as e:
        pytest.fail(f"openssl could not make the personal certificate: {e}", pytrace=False)


def test_name(item) -> str:
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", item.name.replace("[", "-").rstrip("]"))


@pytest.fixture
def log(request, build):
    path = build.logs / f"{test_name(request.node)}.log"
    path.unlink(missing_ok=True)
    log = Log(path)
    request.node.e2e_log = log
    yield log
    log.close()


@pytest.fixture
def workdir(request, build) -> Path:
    """The test's own folder: its package, box texts, files read back."""
    path = build.work / "run" / test_name(request.node)
    if path.exists():
        shutil.rmtree(path)
    path.mkdir(parents=True)
    return path


def _prefix(request, template, workdir, log, build, display):
    path = workdir / "prefix"
    started = time.monotonic()
    copy_prefix(template.path, path)
    log.note(f"prefix copied in {time.monotonic() - started:.1f} s: {path} (DISPLAY={display})")
    prefix = Prefix(path, log, display, build.tools)
    yield prefix
    stop_server(path)
    report = getattr(request.node, "rep_call", None)
    if report is not None and report.passed:
        shutil.rmtree(path, ignore_errors=True)  # kept after a failure, for a look by hand


@pytest.fixture
def prefix(request, template, workdir, log, build, xvfb):
    """A fresh copy of the template prefix with the test's X display."""
    yield from _prefix(request, template, workdir, log, build, xvfb.display)


@pytest.fixture
def console_prefix(request, template, workdir, log, build):
    """A fresh copy of the template prefix for console programs: no display."""
    yield from _prefix(request, template, workdir, log, build, None)


@pytest.fixture
def screenshot(request, build):
    """screenshot(TAG): keeps what the screen shows now as logs/TEST-TAG.png."""
    def take(tag: str):
        server = request.getfixturevalue("xvfb")
        if not server.screen.exists():
            return None
        target = build.logs / f"{test_name(request.node)}-{tag}.png"
        try:
            target.write_bytes(xwd_to_png(server.screen.read_bytes()))
        except (ValueError, OSError) as e:
            request.node.e2e_log.note(f"no screenshot: {e}")
            return None
        return target
    request.node.e2e_screenshot = take
    return take


@pytest.fixture
def lab(request, prefix, certs, build, workdir, screenshot) -> InstallerLab:
    """The installer's user in a fresh prefix, after a good helper check."""
    if request.session.stash.get(helper_failed_key, False):
        pytest.fail("not run: the helper check failed", pytrace=False)
    require(build.program)
    return InstallerLab(prefix, certs, build.program, workdir, screenshot)


@pytest.fixture(params=["wine", "host"])
def machine(request, build, workdir, log):
    """The same scenario on both machines: a fresh copy of the template prefix with
    the Windows build, or a fresh simulated machine with the host build."""
    if request.param == "wine":
        require(build.package / "CertificateSupport.exe", build.tools / "list_store.exe", build.probe)
        return WineMachine(request.getfixturevalue("console_prefix"), build, workdir)
    host = request.getfixturevalue("host_build")
    require(host / "CertificateSupport/certificate-support", host / "tests/cdb_probe")
    return HostMachine(host, workdir, log)


@pytest.fixture
def service(console_prefix, build, workdir, user_folders) -> ServiceLab:
    """cdb_probe.exe in a fresh prefix without display, the product key absent."""
    require(build.probe)
    lab = ServiceLab(console_prefix, build, workdir, user_folders)
    yield lab
    # Each test starts from an unconfigured machine; one that leaves its key
    # undeletable is told so.
    lab.clear_key()


helper_failed_key = pytest.StashKey[bool]()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"rep_{report.when}", report)
    if item.nodeid.endswith(HELPER_CHECK) and report.failed:
        item.session.stash[helper_failed_key] = True
    if not report.failed or report.when == "teardown" and not hasattr(item, "e2e_log"):
        return
    # The failure report carries the test's log and a picture of the screen.
    notes = []
    take = getattr(item, "e2e_screenshot", None)
    if take is not None and report.when == "call":
        png = take("end")
        if png is not None:
            notes.append(f"screen at the end: {png}")
    log = getattr(item, "e2e_log", None)
    if log is not None:
        notes.append(f"log: {log.path}")
        try:
            report.sections.append(("wine log (last lines)", log.tail()))
        except OSError:
            pass
    if notes:
        report.sections.append(("e2e diagnostics", "\n".join(notes)))
