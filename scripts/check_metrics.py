#!/usr/bin/env python3
"""Checks of Brimvale's metrics as Prometheus sees them.

  check_metrics.py scraped SCAN_JSON SCRAPED READ_ERRORS
      SCRAPED is node_exporter's /metrics after `brimvale scan --metrics`
      wrote into its textfile folder. Every certificate and place in
      scan.json has its x509_cert_not_after series there, with its labels
      and value; node_textfile_scrape_error is 0; x509_read_errors is
      READ_ERRORS; the scan's timestamp and duration are there.

  check_metrics.py series PROM_FILE RULES RULES_TEST
      Every metric the alert rules use is one that a real scan (PROM_FILE)
      writes, and every series in the rules' unit tests has the labels that
      the scan writes for that metric (plus instance and job).

Prints what is wrong and exits 1, or prints a short account and exits 0.
"""

import json
import re
import sys

SAMPLE = re.compile(r"^([A-Za-z_:][A-Za-z0-9_:]*)(\{.*\})?\s+(\S+)(\s+-?\d+)?$")
SCRAPE_LABELS = {"instance", "job"}


def parse_labels(text):
    """`{a="x",b="y\\"z"}` -> {"a": "x", "b": 'y"z'}; raises ValueError."""
    labels = {}
    i, end = 1, len(text) - 1
    while i < end:
        eq = text.index("=", i)
        name = text[i:eq].strip()
        if text[eq + 1] != '"':
            raise ValueError(f"label {name} has no quoted value")
        i = eq + 2
        value = []
        while text[i] != '"':
            if text[i] == "\\":
                i += 1
                value.append({"n": "\n", "\\": "\\", '"': '"'}[text[i]])
            else:
                value.append(text[i])
            i += 1
        labels[name] = "".join(value)
        i += 1
        if i < end and text[i] == ",":
            i += 1
    return labels


def parse_text(text):
    """Prometheus text format -> list of (name, labels, value)."""
    samples = []
    for n, line in enumerate(text.splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        m = SAMPLE.match(line)
        if not m:
            raise ValueError(f"line {n} is not a sample: {line}")
        samples.append((m.group(1), parse_labels(m.group(2)) if m.group(2) else {}, float(m.group(3))))
    return samples


def single(samples, name):
    values = [v for n, labels, v in samples if n == name and not labels]
    return values[0] if len(values) == 1 else None


def check_scraped(scan_json, scraped, read_errors):
    with open(scan_json, encoding="utf-8") as f:
        scan = json.load(f)
    with open(scraped, encoding="utf-8") as f:
        samples = parse_text(f.read())
    problems = []

    series = {}
    for name, labels, value in samples:
        if name == "x509_cert_not_after":
            key = (labels.get("filepath"), labels.get("fingerprint"))
            if key in series:
                problems.append(f"x509_cert_not_after twice for {key}")
            series[key] = (labels, value)
    expected = 0
    for cert in scan["certs"]:
        for place in cert["locations"]:
            expected += 1
            got = series.get((place, cert["fingerprint"]))
            if got is None:
                problems.append(f"no x509_cert_not_after for {cert['common_name']!r} in {place!r}")
                continue
            labels, value = got
            want = {
                "filepath": place,
                "fingerprint": cert["fingerprint"],
                "serial_number": cert["serial"],
                "subject_CN": cert["common_name"],
            }
            for k, v in want.items():
                if labels.get(k) != v:
                    problems.append(f"{place}: label {k} is {labels.get(k)!r}, expected {v!r}")
            if "issuer_CN" not in labels:
                problems.append(f"{place}: no issuer_CN label")
            if value != cert["not_after"]:
                problems.append(f"{place}: value {value}, expected {cert['not_after']}")
    if len(series) != expected:
        problems.append(f"{len(series)} x509_cert_not_after series, expected {expected}")

    checks = {
        "node_textfile_scrape_error": lambda v: v == 0,
        "x509_read_errors": lambda v: v == float(read_errors),
        "brimvale_scan_timestamp_seconds": lambda v: v == scan["scanned_at"],
        "brimvale_scan_duration_seconds": lambda v: v >= 0,
    }
    for name, ok in checks.items():
        v = single(samples, name)
        if v is None or not ok(v):
            problems.append(f"{name} is {v}")
    return problems, f"{len(series)} x509_cert_not_after series for {len(scan['certs'])} certificates, " + ", ".join(
        f"{n} {single(samples, n):g}" for n in checks
    )


def check_series(prom_file, rules, rules_test):
    with open(prom_file, encoding="utf-8") as f:
        written = {}
        for name, labels, _ in parse_text(f.read()):
            written.setdefault(name, set(labels))
    problems = []
    with open(rules, encoding="utf-8") as f:
        exprs = "\n".join(line for line in f if line.strip().startswith("expr:"))
    used = set(re.findall(r"\b(?:x509|brimvale)_[A-Za-z0-9_]+", exprs))
    for name in sorted(used - set(written)):
        problems.append(f"{rules} uses {name}, which a scan does not write")
    tested = 0
    with open(rules_test, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*- series: '([^{']+)(\{.*\})?'", line)
            if not m:
                continue
            tested += 1
            name = m.group(1)
            # YAML single quotes keep backslashes as they are, as the selector wants.
            labels = set(parse_labels(m.group(2))) if m.group(2) else set()
            if name not in written:
                problems.append(f"{rules_test}: {name} is not a metric a scan writes")
            elif labels - SCRAPE_LABELS != written[name]:
                problems.append(
                    f"{rules_test}: {name} has labels {sorted(labels - SCRAPE_LABELS)}, "
                    f"a scan writes {sorted(written[name])}"
                )
    return problems, f"{len(used)} metrics in the rules, {tested} test series, all as a scan writes them"


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "scraped":
        problems, account = check_scraped(*sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "series":
        problems, account = check_series(*sys.argv[2:])
    else:
        sys.exit(__doc__)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(account)
    return 0


if __name__ == "__main__":
    sys.exit(main())
