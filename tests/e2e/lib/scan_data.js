// ScanDone payloads for the page tests, in the form the shell sends them.
'use strict';

const DAY = 86400;
const SCANNED_AT = 1780000000;  // 2026-05-28T20:26:40Z

let serial = 0x1000;
function cert(commonName, notAfter, extra = {}) {
  serial += 1;
  const fp = (serial.toString(16).padStart(8, '0') + 'ab').repeat(7).slice(0, 64);
  return {
    common_name: commonName,
    fingerprint: fp,
    is_ca: false,
    issuer: 'CN=Tarn Test CA,O=Example',
    key_alg: 'RSA 2048',
    key_bits: 2048,
    locations: ['/srv/certs/' + commonName.replace(/[^a-z0-9.]+/gi, '_') + '.pem'],
    not_after: notAfter,
    not_before: notAfter - 365 * DAY,
    sans: [],
    self_signed: false,
    serial: serial.toString(16).toUpperCase(),
    sig_alg: 'sha256WithRSAEncryption',
    subject: 'CN=' + commonName + ',O=Example',
    ...extra,
  };
}

const XSS = '<img src=x onerror="window.__xss=1">';

function counts(certs, findings, sources, files) {
  const c = {
    certs: certs.length, expired: 0, expiring_30: 0, expiring_90: 0, ok: 0,
    files_looked_at: files, findings_high: 0, findings_info: 0, findings_medium: 0,
    sources_scanned: sources.length,
  };
  for (const x of certs) {
    const d = Math.floor((x.not_after - SCANNED_AT) / DAY);
    if (d < 0) c.expired++;
    else if (d <= 30) c.expiring_30++;
    else if (d <= 90) c.expiring_90++;
    else c.ok++;
  }
  for (const f of findings) c['findings_' + f.severity]++;
  return c;
}

function scanDone(certs, findings, report = '/home/u/.local/share/Tarnholt/Brimvale/scans/scan-1780000001') {
  const sources = ['/srv/certs', 'Windows certificate stores'];
  const c = counts(certs, findings, sources, 42);
  return {
    changes: null,
    csv: report + '/inventory.csv',
    folder: report,
    no_comparison: null,
    report: report + '/report.html',
    result: {certs, counts: c, findings, scanned_at: SCANNED_AT, sources},
    superseded: [],
    verdict: verdictOf(c),
  };
}

// The report's verdict line, from the counts.
function verdictOf(c) {
  if (c.expired > 0 || c.findings_high > 0) return 'Action needed \u2014 expired certificates or high findings';
  if (c.expiring_30 > 0) return 'Renewals due within 30 days';
  if (c.expiring_90 > 0) return 'Renewals coming up within 90 days';
  return 'All certificates healthy';
}

// The main fixture: every band, both band edges, a markup-laden name, a
// certificate found in two places, one with host names.
function mainScan() {
  serial = 0x1000;
  const certs = [
    cert('old.example.org', SCANNED_AT - 400 * DAY),
    cert('Just Expired', SCANNED_AT - 1),
    cert('Edge Gateway', SCANNED_AT, {
      sans: ['edge.example.net', '10.0.0.7'],
      locations: ['/srv/certs/edge.pem', 'store:LocalMachine\\My'],
      serial: '0A1B2C',
      is_ca: true,
      self_signed: true,
      not_before: SCANNED_AT - 90 * DAY,
      key_alg: 'EC P-256',
      sig_alg: 'ecdsa-with-SHA256',
      subject: 'CN=Edge Gateway,O=Example Ltd',
      issuer: 'CN=Edge Gateway,O=Example Ltd',
    }),
    cert(XSS, SCANNED_AT + 10 * DAY + 5, {subject: 'CN=' + XSS}),
    cert('thirty.example.com', SCANNED_AT + 30 * DAY + DAY - 1),
    cert('api.example.com', SCANNED_AT + 60 * DAY),
    cert('Shop Frontend', SCANNED_AT + 400 * DAY, {sans: ['www.shop.example', 'zebra.example']}),
  ];
  const findings = [
    {detail: 'expired 400 days ago', fingerprint: certs[0].fingerprint, kind: 'expired', severity: 'high', subject: 'old.example.org'},
    {detail: 'expires in 10 days', fingerprint: certs[3].fingerprint, kind: 'expiring-30', severity: 'high', subject: XSS},
    {detail: 'expires in 60 days', fingerprint: certs[5].fingerprint, kind: 'expiring-90', severity: 'medium', subject: 'api.example.com'},
    {detail: 'issuer "CN=Tarn Test CA" not found <b>among</b> the scanned certificates', fingerprint: certs[5].fingerprint, kind: 'incomplete-chain', severity: 'info', subject: 'api.example.com'},
    {detail: 'could not open the container (wrong password?)', fingerprint: null, kind: 'unsupported-container', severity: 'medium', subject: '/srv/certs/locked.pfx'},
  ];
  return scanDone(certs, findings);
}

// A second, different result: two certificates, one expired.
function secondScan() {
  serial = 0x2000;
  const certs = [
    cert('second-expired.example', SCANNED_AT - 3 * DAY),
    cert('second-ok.example', SCANNED_AT + 200 * DAY),
  ];
  return scanDone(certs, [], '/tmp/scan-2');
}

// A site renewed twice, as an ACME client keeps it (cert1 expired, cert2 due
// in 20 days, cert3 the one in use: both older ones superseded by cert3), a
// new certificate, and the changes since a scan of the same request a day
// earlier: one renewed, one new, two gone, one finding resolved.
function renewalScan() {
  serial = 0x3000;
  const site = (file, notAfter, more = []) => cert('shop.example', notAfter, {
    sans: ['shop.example', 'www.shop.example'],
    locations: ['/etc/le/archive/shop/' + file, ...more],
  });
  const certs = [
    site('cert1.pem', SCANNED_AT - 210 * DAY),
    site('cert2.pem', SCANNED_AT + 20 * DAY),
    site('cert3.pem', SCANNED_AT + 89 * DAY, ['/etc/le/live/shop/cert.pem']),
    cert('new.example', SCANNED_AT + 300 * DAY),
  ];
  const findings = [
    {detail: 'expired 210 days ago', fingerprint: certs[0].fingerprint, kind: 'expired', severity: 'high', subject: 'shop.example'},
    {detail: 'expires in 20 days', fingerprint: certs[1].fingerprint, kind: 'expiring-30', severity: 'high', subject: 'shop.example'},
  ];
  const done = scanDone(certs, findings);
  done.superseded = [[0, 2], [1, 2]];
  const where = (c) => ({fingerprint: c.fingerprint, not_after: c.not_after, location: c.locations[0]});
  done.changes = {
    changes: [
      {change: 'renewed', name: 'shop.example', ...where(certs[2]), replaced: where(certs[1])},
      {change: 'new', name: 'new.example', ...where(certs[3])},
      {change: 'gone', fingerprint: 'ab'.repeat(32), name: 'old.example', not_after: SCANNED_AT - 5 * DAY,
       location: '/srv/certs/old.pem'},
      {change: 'gone', fingerprint: 'cd'.repeat(32), name: '<b>legacy</b>.example', not_after: SCANNED_AT + 40 * DAY,
       location: '/srv/certs/legacy.pem'},
      {change: 'finding-resolved', fingerprint: null, name: '/srv/certs/locked.pfx', kind: 'unsupported-container',
       severity: 'medium', detail: 'could not open the container (wrong password?)'},
    ],
    counts: {new: 1, renewed: 1, gone: 2, moved: 0, findings_raised: 0, findings_resolved: 1},
    file: done.folder + '/changes.json',
    omitted: 0,
    previous_scanned_at: SCANNED_AT - DAY - 3600,  // 2026-05-27 19:26:40 UTC
  };
  return done;
}

// n certificates spread over every band, with distinct names, earliest
// expiry first, and one finding for each.
function bigScan(n) {
  serial = 0x10000;
  const certs = [];
  for (let i = 0; i < n; i++) {
    const days = -200 + Math.floor((i * 600) / n);
    certs.push(cert(`host-${String(i).padStart(5, '0')}.big.example`, SCANNED_AT + days * DAY + 60));
  }
  const findings = certs.map((c) => ({
    detail: 'issuer "CN=Tarn Test CA,O=Example" not found among the scanned certificates',
    fingerprint: c.fingerprint, kind: 'incomplete-chain', severity: 'info', subject: c.common_name,
  }));
  return scanDone(certs, findings);
}

module.exports = {DAY, SCANNED_AT, XSS, mainScan, secondScan, bigScan, renewalScan};
