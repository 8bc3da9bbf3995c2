#!/usr/bin/env python3
"""Drives the real window through WebKitWebDriver and checks the bridge.

    window_check.py --binary build/brimvale --port 4455 --scan-dir DIR

WebKitWebDriver must already listen on the port, with a display. Prints one
line per check and exits non-zero on the first failure.
"""
import argparse
import json
import sys
import time
import urllib.error
import urllib.request


def call(base, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=120) as r:
            return json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        raise SystemExit(f"webdriver {method} {path}: HTTP {e.code}: {e.read().decode(errors='replace')}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--scan-dir", required=True)
    a = ap.parse_args()
    base = f"http://127.0.0.1:{a.port}"

    caps = {"capabilities": {"alwaysMatch": {
        "browserName": "Brimvale",
        "webkitgtk:browserOptions": {"binary": a.binary, "args": ["--automation"]},
    }}}
    session = call(base, "POST", "/session", caps)["value"]["sessionId"]
    s = f"/session/{session}"
    failures = 0

    def check(name, ok, detail=""):
        nonlocal failures
        print(f"{'ok  ' if ok else 'FAIL'} {name}" + (f": {detail}" if detail and not ok else ""))
        failures += 0 if ok else 1

    try:
        call(base, "POST", s + "/timeouts", {"script": 60000})
        url = call(base, "GET", s + "/url")["value"]
        check("page served from brimvale://app/index.html", url == "brimvale://app/index.html", url)

        def run_async(script, *args):
            return call(base, "POST", s + "/execute/async", {"script": script, "args": list(args)})["value"]

        # start_scan round trip: the command answers null, then scan-done arrives.
        scan = run_async("""
            const [dir, done] = arguments;
            const b = window.__brimvale;
            const offs = [];
            offs.push(b.listen('scan-done', (p) => { offs.forEach((f) => f()); done({event: 'scan-done', payload: p}); }));
            offs.push(b.listen('scan-error', (m) => { offs.forEach((f) => f()); done({event: 'scan-error', payload: m}); }));
            b.invoke('start_scan', {input: {paths: [dir], stores: false, pfx_passwords: [], hostnames: 'a.example\\n'}})
              .then((v) => { if (v !== null) done({event: 'bad answer', payload: v}); },
                    (e) => done({event: 'rejected', payload: e}));
        """, a.scan_dir)
        check("start_scan ends with scan-done", scan.get("event") == "scan-done", json.dumps(scan)[:300])
        if scan.get("event") == "scan-done":
            p = scan["payload"]
            check("scan-done keys", list(p.keys()) == ["csv", "report", "result"], list(p.keys()))
            check("scan-done result", p["result"]["sources"] == [a.scan_dir], json.dumps(p["result"])[:300])
            check("report path", p["report"].endswith("report.html"), p["report"])

        # A large scan-done comes in parts; one whose parts are gone ends in
        # scan-error for the page, never in silence.
        lost = run_async("""
            const done = arguments[0];
            const b = window.__brimvale;
            const offs = [];
            offs.push(b.listen('scan-error', (m) => { offs.forEach((f) => f()); done('scan-error ' + m); }));
            offs.push(b.listen('scan-done', () => { offs.forEach((f) => f()); done('scan-done'); }));
            b.__dispatchParts('scan-done', {result: {certs: []}}, 4000000000, [['result', 'certs']]);
        """)
        check("lost parts end in scan-error", lost == "scan-error the scan result could not be read: no such event part",
              lost)

        refusals = run_async("""
            const done = arguments[0];
            const b = window.__brimvale;
            const text = (p) => p.then((v) => 'resolved ' + JSON.stringify(v), (e) => (typeof e) + ' ' + e);
            Promise.all([
              text(b.invoke('start_scan', {})),
              text(b.invoke('start_scan', {input: {paths: [], stores: false, pfx_passwords: [], hostnames: ''}})),
              text(b.invoke('read_file', {path: '/etc/passwd'})),
              text(b.invoke('start_scan', {input: () => 1})),
              text(b.invoke('start_scan', {input: 1n})),
              text(b.openPath('/etc/passwd')),
              text(window.webkit.messageHandlers.brimvale.postMessage('{"op":"exec"}').then((r) => { throw r.error; })),
              fetch('/nope.js').then((r) => 'status ' + r.status),
              fetch('/index.html').then((r) => r.status + ' ' + r.headers.get('content-type')),
            ]).then(done);
        """)
        expected = [
            "string invalid args `input` for command `start_scan`: command start_scan missing required key input",
            "string add at least one folder, or include the Windows certificate stores",
            "string Command read_file not allowed by ACL",
            "string invalid args `input` for command `start_scan`: command start_scan missing required key input",
            "string *",  # refused with the engine's text, not left pending
            "string not allowed to open /etc/passwd: only the report files of this session can be opened",
            "string Command exec not allowed by ACL",
            "status 404",
            "200 text/html; charset=utf-8",
        ]
        check("one answer per call", len(refusals) == len(expected), len(refusals))
        for got, want in zip(refusals, expected):
            matched = got.startswith(want[:-1]) if want.endswith("*") else got == want
            check(f"answer {want!r}", matched, got)

        # Navigation away from our pages is refused.
        call(base, "POST", s + "/execute/sync", {"script": "window.location.href = 'https://example.com/'; return 1;",
                                                 "args": []})
        time.sleep(1)
        url = call(base, "GET", s + "/url")["value"]
        check("navigation away refused", url == "brimvale://app/index.html", url)

        # Closing the window ends the program (the caller checks that the process is gone).
        try:
            call(base, "DELETE", s + "/window")
        except SystemExit:
            pass
    finally:
        # Closing the session closes the window, which ends the program; the
        # driver may then answer with an error, which does not matter here.
        try:
            call(base, "DELETE", s)
        except SystemExit:
            pass
    print(f"window checks: {'all passed' if failures == 0 else f'{failures} failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
