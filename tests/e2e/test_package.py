"""The download folder as the build lays it out (target package_folder): exactly the
program, its support tool, config.ini and the three certificate folders with the demo certificates.
Nothing else may slip in (debug information, build leftovers); a new file of the
package is one more line below."""
import os
import re
import struct
import subprocess

# IMAGE_SUBSYSTEM_WINDOWS_GUI and _CUI: whether Windows gives the program a console.
SUBSYSTEMS = {"window program": 2, "console program": 3}


def subsystem(exe: bytes) -> int:
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    assert exe[pe:pe + 4] == b"PE\0\0", "no PE signature"
    return struct.unpack_from("<H", exe, pe + 24 + 68)[0]

# Path in the package -> what it must be: "window program", "console program",
# "config" or the subject CN of a DER certificate.
CONTENT = {
    "CertificateInstaller.exe": "window program",
    "CertificateSupport.exe": "console program",
    "config.ini": "config",
    "Root/TOVAK_Demo_Root_CA.der": "TOVAK Demo Root CA",
    "Intermediate/TOVAK_Demo_Intermediate_CA.der": "TOVAK Demo Intermediate CA",
    "TrustedPublisher/TOVAK_Demo_Software_Publisher.der": "TOVAK Demo Software Publisher",
}


def test_package_content(build):
    root = build.package
    assert root.is_dir(), f"no package folder {root} (cmake --build --preset windows --target package_folder)"
    files = sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())
    folders = sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_dir())
    assert files == sorted(CONTENT), "the package holds other files than expected"
    assert folders == sorted({str(p.rsplit("/", 1)[0]) for p in CONTENT if "/" in p}), \
        "the package holds other folders than expected"
    for path, kind in CONTENT.items():
        data = (root / path).read_bytes()
        if kind in SUBSYSTEMS:
            assert data[:2] == b"MZ", f"{path} is no Windows program"
            assert subsystem(data) == SUBSYSTEMS[kind], f"{path} is not a {kind} (subsystem {subsystem(data)})"
            assert b".gnu_debuglink" in data and b".debug_info" not in data, f"{path} is not stripped"
        elif kind == "config":
            assert b"[MESSAGES]" in data and b"[MESSAGES_Eng]" in data, f"{path} lacks its message sections"
        else:
            subject = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-subject", "-nameopt", "multiline"],
                                     input=data, capture_output=True)
            assert subject.returncode == 0, f"{path} is no DER certificate: {subject.stderr.decode(errors='replace')}"
            cn = re.findall(r"^\s*commonName\s*=\s*(.*)$", subject.stdout.decode(), re.M)
            assert cn == [kind], f"{path} is not the certificate '{kind}' but {cn}"


# Every Windows program of the package, and the trace library signed for support
# staff beside it (build/windows/package/support/), carry an Authenticode signature.
SIGNED = ("CertificateInstaller/CertificateInstaller.exe", "CertificateInstaller/CertificateSupport.exe",
          "support/TkUmTraceSystem001.dll")


def signer_serial(report: str) -> str | None:
    """The serial of signer #0 in `osslsigncode verify`'s report of the signature."""
    block = report.split("Signer's certificate:", 1)[-1]
    found = re.search(r"Signer #0:.*?Serial : ([0-9A-F]+)", block, re.S)
    return found.group(1) if found else None


def ca_args(build) -> list:
    """The roots to verify against: the build's test root, or with a release
    certificate (SIGN_CERT given to the build and to this run) the system's."""
    return [] if os.environ.get("SIGN_CERT") else ["-CAfile", str(build.signer / "ca.pem")]


def test_package_signed(build):
    """osslsigncode verifies each signature: the digest is the file's, and the chain
    ends in the build's test root; the signer is the build's test certificate. A
    package signed with a release certificate (SIGN_CERT given to the build and to
    this run) is checked against the system's roots instead."""
    ca = ca_args(build)
    expected = None
    if ca:
        serial = subprocess.run(["openssl", "x509", "-in", str(build.signer / "codesign.pem"), "-noout", "-serial"],
                                capture_output=True, text=True)
        assert serial.returncode == 0, f"no test signer in {build.signer}: {serial.stderr}"
        expected = serial.stdout.strip().split("=", 1)[1].upper()
    root = build.package.parent
    for path in SIGNED:
        file = root / path
        assert file.is_file(), f"not built: {file} (cmake --build --preset windows --target package_folder)"
        verify = subprocess.run(["osslsigncode", "verify", *ca, "-in", str(file)], capture_output=True, text=True)
        assert verify.returncode == 0 and "Signature verification: ok" in verify.stdout, \
            f"{path}: osslsigncode verify failed: {verify.stdout[-600:]}{verify.stderr[-600:]}"
        if expected:
            assert signer_serial(verify.stdout) == expected, f"{path} is not signed by the build's test certificate"


def test_package_signature_covers_the_file(build, tmp_path):
    """The check above is not blind: the same program with one byte of its DOS stub
    text changed fails it."""
    data = bytearray((build.package / "CertificateInstaller.exe").read_bytes())
    at = data.find(b"This program cannot be run in DOS mode")
    assert at > 0
    data[at] ^= 0x20
    changed = tmp_path / "changed.exe"
    changed.write_bytes(bytes(data))
    for file, ok in ((build.package / "CertificateInstaller.exe", True), (changed, False)):
        verify = subprocess.run(["osslsigncode", "verify", *ca_args(build), "-in", str(file)],
                                capture_output=True, text=True)
        assert (verify.returncode == 0) == ok, f"{file.name}: osslsigncode verify exit code {verify.returncode}"
