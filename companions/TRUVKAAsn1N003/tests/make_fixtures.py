#!/usr/bin/env python3
"""Makes the certificate reader's test certificates with OpenSSL and writes, for
each, what OpenSSL shows for every field, as the reader must return it.

    make_fixtures.py OUT_DIR [EXTRA.der ...]

OUT_DIR/<case>.der        the certificate (EXTRA files are copied in as they are)
OUT_DIR/<case>.expected   one line per export: "<export> <result> <value>"
                          value: hex of the bytes for texts (Windows-1252, without
                          the zero) and key bytes, decimal for numbers, "-" for none
OUT_DIR/cases.txt         the case names, one a line (written last)

Expected values come from `openssl x509 -subject/-issuer/-serial/-enddate/-modulus/
-text/-ext`, not from the reader's rules; only the gender attribute, which OpenSSL
prints as a raw dump, is taken from what this script put into the certificate.
"""
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile

OK, REMARK, NO_SUCH_FIELD = 0, 260, 1003

# Certificates made here: name -> (subject fields, extensions, key, days, serial, gender)
# Texts are Python (Unicode) strings; OpenSSL writes them as UTF8String.
CASES = {
    # A personal certificate with every field, umlauts, a serial number whose DER
    # form carries a leading zero sign byte.
    "person": dict(
        subject=[("CN", "J\u00fcrgen M\u00fcller"), ("GN", "J\u00fcrgen"), ("SN", "M\u00fcller"),
                 ("serialNumber", "CSM012345678"), ("emailAddress", "j.mueller@example.org"),
                 ("O", "TOVAK eG"), ("C", "DE")],
        altnames="email:other@example.org", key="rsa:2048", days=730, serial="0x00F1020304A5",
        gender="F"),
    # Characters outside Windows-1252 (L with stroke, Z with dot, c acute, a character
    # beyond 16 bits), the euro sign that 1252 has; the e-mail only in subjectAltName.
    "outside1252": dict(
        subject=[("CN", "\u0141ukasz \u017b\u00f3\u0142\u0107 \U0001F600"), ("GN", "\u0141ukasz \u20ac"),
                 ("SN", "\u017b\u00f3\u0142\u0107"), ("serialNumber", "PN-4711")],
        altnames="DNS:host.example.org, email:lukasz@example.org", key="rsa:2048", days=400,
        serial="0x01", gender="M"),
    # A 4096-bit key with public exponent 3, a not-after date beyond 2049 (GeneralizedTime),
    # no e-mail, given name, surname, subject serial number nor gender.
    "rsa4096": dict(
        subject=[("CN", "Large Key"), ("O", "TOVAK eG")], altnames=None,
        key="rsa:4096", key_options=["-pkeyopt", "rsa_keygen_pubexp:3"], days=12000,
        serial="0x7FFFFFFFFFFFFFFFFFFF", gender=None),
    # Not an RSA key; a negative serial number (DER 02 01 80) and the serial number 0.
    "ec": dict(subject=[("CN", "Elliptic")], altnames=None, key="ec", days=30, serial="-0x80", gender=None),
    "serial0": dict(subject=[("CN", "Serial Zero")], altnames=None, key="ec", days=30, serial="0", gender=None),
}

TEXT_EXPORTS = ["GetSubjectEmailAddress", "GetSubjectGivenName", "GetSubjectSurName", "GetSubjectCommonName",
                "GetSubjectGender", "GetIssuerCommonName", "GetInfoSerialNr", "GetSubjectSerialNr"]


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


def ansi(text):
    """Windows-1252 bytes as WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS) makes
    them: '?' for each UTF-16 unit of a character that does not fit."""
    out, lossy = bytearray(), False
    for ch in text:
        try:
            out += ch.encode("cp1252")
        except UnicodeEncodeError:
            out += b"?" * (2 if ord(ch) > 0xFFFF else 1)
            lossy = True
    return bytes(out), lossy


def make_certificate(tmp, name, case):
    cnf = os.path.join(tmp, name + ".cnf")
    lines = ["[req]", "distinguished_name = dn", "prompt = no", "utf8 = yes", "string_mask = utf8only",
             "[dn]"] + [f"{i}.{k} = {v}" for i, (k, v) in enumerate(case["subject"])]
    lines += ["[ext]", "basicConstraints = CA:FALSE"]
    if case["altnames"]:
        lines.append("subjectAltName = " + case["altnames"])
    if case["gender"]:
        # Subject directory attributes: SEQUENCE OF Attribute { type, SET OF value }.
        lines += ["2.5.29.9 = ASN1:SEQUENCE:directory", "[directory]", "gender = SEQUENCE:gender_attribute",
                  "[gender_attribute]", "type = OID:1.3.6.1.5.5.7.9.3", "values = SET:gender_values",
                  "[gender_values]", "value = PRINTABLESTRING:" + case["gender"]]
    with open(cnf, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    key = os.path.join(tmp, name + ".key")
    if case["key"] == "ec":
        newkey = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]
    else:
        newkey = ["-newkey", case["key"]] + case.get("key_options", [])
    out = os.path.join(tmp, name + ".der")
    openssl("req", "-x509", *newkey, "-nodes", "-keyout", key, "-config", cnf, "-extensions", "ext",
            "-days", str(case["days"]), "-set_serial", case["serial"], "-outform", "DER", "-out", out)
    return out


def name_attributes(der, which):
    """First value of each attribute of the subject or issuer, as OpenSSL shows it."""
    text = openssl("x509", "-inform", "DER", "-noout", "-" + which, "-nameopt", "sep_multiline,lname,utf8,-esc_msb",
                   data=der).decode("utf-8")
    values = {}
    for line in text.splitlines()[1:]:
        key, _, value = line.strip().partition("=")
        values.setdefault(key, value)
    return values


def expectations(der, gender):
    rows = []

    def text_row(export, value):
        if value is None:
            rows.append((export, NO_SUCH_FIELD, "-"))
        else:
            data, lossy = ansi(value)
            rows.append((export, REMARK if lossy else OK, data.hex().upper() or "-"))

    subject = name_attributes(der, "subject")
    issuer = name_attributes(der, "issuer")
    email = subject.get("emailAddress")
    if email is None:
        try:
            alt = openssl("x509", "-inform", "DER", "-noout", "-ext", "subjectAltName", data=der).decode()
        except subprocess.CalledProcessError:
            alt = ""
        found = re.search(r"email:([^,\n]*)", alt)
        email = found.group(1) if found else None
    text_row("GetSubjectEmailAddress", email)
    text_row("GetSubjectGivenName", subject.get("givenName"))
    text_row("GetSubjectSurName", subject.get("surname"))
    text_row("GetSubjectCommonName", subject.get("commonName"))
    text_row("GetSubjectGender", gender)
    text_row("GetIssuerCommonName", issuer.get("commonName"))
    serial = openssl("x509", "-inform", "DER", "-noout", "-serial", data=der).decode().strip()
    text_row("GetInfoSerialNr", serial.partition("=")[2])
    text_row("GetSubjectSerialNr", subject.get("serialNumber"))

    modulus = openssl("x509", "-inform", "DER", "-noout", "-modulus", data=der).decode().strip().partition("=")[2]
    if re.fullmatch(r"[0-9A-F]+", modulus):
        listing = openssl("x509", "-inform", "DER", "-noout", "-text", data=der).decode()
        exponent = int(re.search(r"Exponent: (\d+)", listing).group(1))
        exponent_hex = "%X" % exponent
        exponent_hex = ("0" * (len(exponent_hex) % 2)) + exponent_hex
        rows += [("GetKeyModulusLen", OK, str(len(modulus) // 2)), ("GetKeyModulus", OK, modulus),
                 ("GetKeyExponentLen", OK, str(len(exponent_hex) // 2)), ("GetKeyExponent", OK, exponent_hex)]
    else:
        rows += [(e, NO_SUCH_FIELD, "-") for e in ("GetKeyModulusLen", "GetKeyModulus", "GetKeyExponentLen",
                                                   "GetKeyExponent")]

    end = openssl("x509", "-inform", "DER", "-noout", "-enddate", data=der).decode().strip().partition("=")[2]
    when = datetime.datetime.strptime(" ".join(end.split()), "%b %d %H:%M:%S %Y GMT")
    for part, value in (("Year", when.year), ("Month", when.month), ("Day", when.day), ("Hour", when.hour),
                        ("Minute", when.minute), ("Second", when.second)):
        rows.append(("GetInfoNotAfter" + part, OK, str(value)))
    return rows


def main():
    out_dir, extras = sys.argv[1], sys.argv[2:]
    os.makedirs(out_dir, exist_ok=True)
    names = []
    with tempfile.TemporaryDirectory() as tmp:
        jobs = [(os.path.splitext(os.path.basename(p))[0], p, None) for p in extras]
        jobs += [(name, make_certificate(tmp, name, case), case["gender"]) for name, case in CASES.items()]
        for name, path, gender in jobs:
            shutil.copyfile(path, os.path.join(out_dir, name + ".der"))
            with open(path, "rb") as f:
                der = f.read()
            with open(os.path.join(out_dir, name + ".expected"), "w") as f:
                for export, result, value in expectations(der, gender):
                    f.write(f"{export} {result} {value}\n")
            names.append(name)
    with open(os.path.join(out_dir, "cases.txt"), "w") as f:
        f.write("\n".join(names) + "\n")


if __name__ == "__main__":
    main()
