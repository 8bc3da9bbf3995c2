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
    csv: report + '/inventory.csv',
    folder: report,
    report: report + '/report.html',
    result: {certs, counts: c, findings, scanned_at: SCANNED_AT, sources},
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

module.exports = {DAY, SCANNED_AT, XSS, mainScan, secondScan, bigScan};
