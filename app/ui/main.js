// Brimvale page script. Plain script, no modules: the shell injects its bridge
// as window.__brimvale before this runs. Every value that comes from a scan is
// put into the page as text (textContent), never parsed as markup.
'use strict';

const DAY = 86400;
const BANDS = ['all', 'expired', 'd30', 'd90', 'ok'];

// Page state.
let sources = [];     // folder paths chosen by the user, no duplicates
let scanData = null;  // the last ScanDone: {result, report, csv}
let band = 'all';     // timeline band filter
// Per result, in the order of scanData.result.certs: lower-cased common names
// and bands, the data every filter change reads.
let lowerNames = [];
let bands = [];
// Superseded certificates of the result: fingerprint -> the certificate that
// supersedes it (the payload's `superseded` index pairs).
let supersededBy = new Map();

const $ = (id) => document.getElementById(id);

function bridge() {
  const b = window.__brimvale;
  return b && typeof b.invoke === 'function' ? b : null;
}

const NO_BRIDGE = 'the Brimvale application is not available: open this page from the Brimvale window';

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// Shown when on, hidden when off.
function show(el, on) {
  el.hidden = !on;
}

function showError(text) {
  const box = $('scan-error');
  box.textContent = text;
  show(box, true);
}

// ---- derived values -------------------------------------------------------

function daysLeft(cert) {
  return Math.floor((cert.not_after - scanData.result.scanned_at) / DAY);
}

function bandOf(cert) {
  const d = daysLeft(cert);
  if (d < 0) return 'expired';
  if (d <= 30) return 'd30';
  if (d <= 90) return 'd90';
  return 'ok';
}

// UTC calendar date, yyyy-mm-dd.
function fmtDate(seconds) {
  const date = new Date(seconds * 1000);
  if (Number.isNaN(date.getTime())) return String(seconds);
  return date.toISOString().slice(0, 10);
}

// UTC date and minute, "2026-12-13 06:00 UTC", as the command line's "since" line.
function fmtMinute(seconds) {
  const date = new Date(seconds * 1000);
  if (Number.isNaN(date.getTime())) return String(seconds);
  const iso = date.toISOString();
  return iso.slice(0, 10) + ' ' + iso.slice(11, 16) + ' UTC';
}

// How the engine names a certificate: its common name, else its first
// alternative name, else its subject.
function displayName(cert) {
  if (cert.common_name) return String(cert.common_name);
  if (Array.isArray(cert.sans) && cert.sans.length) return String(cert.sans[0]);
  return String(cert.subject);
}

// "superseded by {name}, expires {date} ({first location})" in its parts
// [by, expires, location], or null when the certificate is not superseded.
function supersededParts(cert) {
  const next = supersededBy.get(cert.fingerprint);
  if (!next) return null;
  const first = Array.isArray(next.locations) && next.locations.length ? String(next.locations[0]) : '';
  return ['superseded by ' + displayName(next) + ', ', 'expires ' + fmtDate(next.not_after), first];
}

function supersededText(cert) {
  const parts = supersededParts(cert);
  if (!parts) return '';
  return parts[0] + parts[1] + (parts[2] ? ' (' + parts[2] + ')' : '');
}

function cell(row, text, className) {
  const td = document.createElement('td');
  if (className) td.className = className;
  td.textContent = text;
  row.appendChild(td);
  return td;
}

// ---- readable cells ---------------------------------------------------------

// Puts text into el with a line-break opportunity after every path separator,
// so that a path wraps only there (the text stays the same).
function breakable(el, text) {
  const parts = String(text).split(/(?<=[\/\\\n])/);
  if (parts.length === 1) {
    el.textContent = parts[0];
    return;
  }
  const frag = document.createDocumentFragment();
  parts.forEach((part, k) => {
    if (k > 0) frag.appendChild(document.createElement('wbr'));
    frag.appendChild(document.createTextNode(part));
  });
  el.replaceChildren(frag);
}

// A one-line path that, when cut short, loses its beginning and keeps its end
// (the file name) in view. The inner span keeps the text left to right.
function pathEnd(el, text) {
  const inner = document.createElement('span');
  inner.className = 'ltr';
  inner.textContent = text;
  el.replaceChildren(inner);
}

// The locations cell: the first location and "+N more"; the whole list is the
// tooltip (and in the detail dialog). Every row keeps one line this way.
function fillLocations(td, locations) {
  const first = document.createElement('span');
  first.className = 'first';
  pathEnd(first, locations.length ? locations[0] : '');
  td.appendChild(first);
  if (locations.length > 1) {
    const more = document.createElement('span');
    more.className = 'more';
    more.textContent = '+' + (locations.length - 1) + ' more';
    td.appendChild(more);
  }
  td.title = locations.join('\n');
}

// A finding with no certificate behind it is about a file (or a host name).
function isFileFinding(f) {
  return !f.fingerprint && /^(\/|~|[A-Za-z]:[\\/]|\\\\)/.test(String(f.subject));
}

// ---- folder list ----------------------------------------------------------

function renderSources() {
  const list = $('sources');
  const frag = document.createDocumentFragment();
  sources.forEach((path) => {
    const row = document.createElement('div');
    row.className = missingFolders.has(path) ? 'source missing' : 'source';
    const text = document.createElement('span');
    text.className = 'path';
    breakable(text, path);
    row.appendChild(text);
    if (missingFolders.has(path)) {
      const tag = document.createElement('span');
      tag.className = 'tag';
      tag.textContent = 'missing';
      tag.title = 'This folder no longer exists';
      row.appendChild(tag);
    }
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'remove';
    remove.title = 'Remove';
    remove.textContent = '\u2715';
    remove.addEventListener('click', () => {
      sources = sources.filter((p) => p !== path);
      missingFolders.delete(path);
      renderSources();
      saveSettings();
    });
    row.append(remove);
    frag.appendChild(row);
  });
  // Leaves the element truly empty when there is no folder, so the
  // style sheet's placeholder text shows.
  list.replaceChildren(frag);
}

async function addFolder() {
  const b = bridge();
  if (!b || typeof b.pickFolder !== 'function') {
    showError(NO_BRIDGE);
    return;
  }
  let path;
  try {
    path = await b.pickFolder();
  } catch (e) {
    showError(errorText(e));
    return;
  }
  if (typeof path !== 'string' || path === '') return;  // cancelled
  if (sources.includes(path)) return;
  sources.push(path);
  renderSources();
  saveSettings();
}

// ---- remembered settings -------------------------------------------------------
//
// The folders, the host names and the check boxes are saved by the shell
// (save_settings) on every change, and read back once at start
// (load_settings). The PFX password never is. A saved folder that no longer
// exists stays in the list, marked as missing.

let missingFolders = new Set();
let settingsLoaded = false;  // nothing is saved before the saved state was read

function optionBoxes() {
  return document.querySelectorAll('#more-options input[data-key]');
}

// "Keep the last N scans": 0 when empty (every scan is kept), null when the
// field holds anything but a whole number up to KEEP_MAX.
const KEEP_MAX = 100000;
function keepValue() {
  const box = $('opt-keep');
  if (box.validity && box.validity.badInput) return null;
  const text = box.value.trim();
  if (text === '') return 0;
  if (!/^[0-9]+$/.test(text)) return null;
  const n = Number(text);
  return n <= KEEP_MAX ? n : null;
}

function currentSettings() {
  const options = {};
  for (const box of optionBoxes()) options[box.dataset.key] = box.checked;
  const settings = {folders: sources.slice(), hostnames: $('hostnames').value, stores: $('opt-stores').checked, options};
  const keep = keepValue();
  if (keep) settings.keep = keep;
  return settings;
}

function saveSettings() {
  const b = bridge();
  if (!b || !settingsLoaded) return;
  b.invoke('save_settings', {settings: currentSettings()}).catch((e) => console.warn(errorText(e)));
}

let saveTimer = 0;
function saveSettingsSoon() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveSettings, 400);
}

function applySettings(saved) {
  if (!saved || typeof saved !== 'object') return;
  const folders = Array.isArray(saved.folders) ? saved.folders : [];
  const restored = [];
  for (const f of folders) {
    if (!f || typeof f.path !== 'string' || restored.includes(f.path)) continue;
    restored.push(f.path);
    if (f.missing === true) missingFolders.add(f.path);
  }
  // Folders added while the settings were on their way stay, after these.
  sources = restored.concat(sources.filter((p) => !restored.includes(p)));
  if (typeof saved.hostnames === 'string' && $('hostnames').value === '') $('hostnames').value = saved.hostnames;
  if (typeof saved.stores === 'boolean') $('opt-stores').checked = saved.stores;
  const options = saved.options && typeof saved.options === 'object' ? saved.options : {};
  let anyOn = false;
  for (const box of optionBoxes()) {
    if (typeof options[box.dataset.key] === 'boolean') box.checked = options[box.dataset.key];
    anyOn = anyOn || box.checked;
  }
  if (Number.isInteger(saved.keep) && saved.keep > 0 && saved.keep <= KEEP_MAX && $('opt-keep').value === '') {
    $('opt-keep').value = String(saved.keep);
  }
  anyOn = anyOn || keepValue() > 0;
  // A remembered option is in sight.
  if (anyOn) $('more-options').open = true;
  renderSources();
}

async function loadSettings() {
  const b = bridge();
  if (!b) return;
  try {
    applySettings(await b.invoke('load_settings', {}));
  } catch (e) {
    console.warn(errorText(e));
  }
  settingsLoaded = true;
}

// ---- scanning -------------------------------------------------------------

let scanning = false;  // a scan this page started has not ended yet

function scanIdle() {
  scanning = false;
  $('scan-btn').disabled = false;
  show($('stop-btn'), false);
  show($('scan-status'), false);
}

// Stop: the scan ends, writes nothing and sends nothing more; the results of
// the scan before stay on the page.
async function stopScan() {
  const b = bridge();
  if (!b || !scanning) return;
  $('stop-btn').disabled = true;
  let stopped;
  try {
    stopped = await b.invoke('stop_scan', {});
  } catch (e) {
    $('stop-btn').disabled = false;
    showError(errorText(e));
    return;
  }
  // Nothing was running any more: the scan's own ending is on its way.
  if (stopped === false) return;
  scanIdle();
  const status = $('scan-status');
  status.textContent = 'Scan stopped \u2014 nothing was written.';
  show(status, true);
}

// The verdict of the report and where the reports went.
function renderOutcome() {
  const verdict = $('verdict');
  verdict.textContent = typeof scanData.verdict === 'string' ? scanData.verdict : '';
  const counts = scanData.result.counts || {};
  verdict.className = 'verdict ' + (counts.expired > 0 || counts.findings_high > 0 || counts.expiring_30 > 0 ? 'bad' :
    counts.expiring_90 > 0 ? 'warn' : 'ok');
  show(verdict, verdict.textContent !== '');
  const folder = typeof scanData.folder === 'string' ? scanData.folder : '';
  breakable($('reports-in'), folder ? 'Reports in ' + folder : '');
  show($('reports-in').parentElement, folder !== '');
}

// ---- since the previous scan ---------------------------------------------------
//
// A scan of the same request as an earlier one comes with the changes since
// then: one line above the cards ("Since {date}: 3 new · 1 renewed"), a button
// that opens the list. The line's slot is always there, so the cards never
// move whether it shows or not.

const CHANGE_COUNTS = [
  ['new', 'new', 'new'],
  ['renewed', 'renewed', 'renewed'],
  ['gone', 'gone', 'gone'],
  ['moved', 'moved', 'moved'],
  ['findings_raised', 'finding raised', 'findings raised'],
  ['findings_resolved', 'finding resolved', 'findings resolved'],
];

const CHANGE_LABELS = {
  'renewed': 'renewed', 'new': 'new', 'gone': 'gone', 'moved': 'moved',
  'finding-raised': 'raised', 'finding-resolved': 'resolved',
};

function changesOf(done) {
  const ch = done && done.changes;
  return ch && typeof ch === 'object' && ch.counts && typeof ch.counts === 'object' ? ch : null;
}

function sinceText(ch) {
  const parts = [];
  for (const [key, one, many] of CHANGE_COUNTS) {
    const n = Number(ch.counts[key]) || 0;
    if (n > 0) parts.push(n + ' ' + (n === 1 ? one : many));
  }
  return 'Since ' + fmtMinute(ch.previous_scanned_at) + ': ' + (parts.length ? parts.join(' \u00b7 ') : 'no changes');
}

function renderSince() {
  const dialog = $('changes-dialog');
  if (dialog.open) dialog.close();
  const ch = changesOf(scanData);
  const button = $('since-btn');
  button.textContent = ch ? sinceText(ch) : '';
  show(button, ch !== null);
  // An earlier scan that could not be read is said, in the same place.
  const reason = !ch && typeof scanData.no_comparison === 'string' ? scanData.no_comparison : '';
  const none = $('no-comparison');
  none.textContent = reason ? 'No comparison: ' + reason : '';
  none.title = none.textContent;
  show(none, reason !== '');
}

// "expires 2027-01-02" or "expired 2026-01-02", against this scan's time.
function expiryText(notAfter) {
  return (notAfter < scanData.result.scanned_at ? 'expired ' : 'expires ') + fmtDate(notAfter);
}

// One change as the command line words it.
function changeText(c) {
  const at = (location) => (location ? ' (' + location + ')' : '');
  const name = String(c.name);
  switch (c.change) {
    case 'renewed': {
      const old = c.replaced || {};
      return name + ', ' + expiryText(c.not_after) + at(c.location) + '; replaces the one that ' +
          expiryText(old.not_after) + at(old.location);
    }
    case 'new':
    case 'gone':
      return name + ', ' + expiryText(c.not_after) + at(c.location);
    case 'moved':
      return name + ':' + (c.added || []).map((l) => ' +' + l).join('') + (c.removed || []).map((l) => ' -' + l).join('');
    default:
      return c.severity + ' ' + name + ': ' + c.detail;
  }
}

function showChanges() {
  const ch = scanData && changesOf(scanData);
  if (!ch) return;
  $('changes-title').textContent = 'Changes since ' + fmtMinute(ch.previous_scanned_at);
  const frag = document.createDocumentFragment();
  const list = Array.isArray(ch.changes) ? ch.changes : [];
  for (const c of list) {
    if (!c || typeof c !== 'object') continue;
    const li = document.createElement('li');
    const kind = document.createElement('span');
    const label = Object.prototype.hasOwnProperty.call(CHANGE_LABELS, c.change) ? CHANGE_LABELS[c.change] : 'other';
    kind.className = 'chg chg-' + label;
    kind.textContent = label;
    const what = document.createElement('span');
    what.className = 'chg-text';
    breakable(what, changeText(c));
    li.append(kind, what);
    frag.appendChild(li);
  }
  if (!list.length) {
    const li = document.createElement('li');
    li.className = 'none';
    li.textContent = 'Nothing changed.';
    frag.appendChild(li);
  }
  $('changes-list').replaceChildren(frag);
  const omitted = Number(ch.omitted) || 0;
  const more = $('changes-more');
  more.textContent = omitted > 0 ? '\u2026 and ' + omitted.toLocaleString() + ' more in ' + ch.file : '';
  show(more, omitted > 0);
  const dialog = $('changes-dialog');
  if (!dialog.open) dialog.showModal();
  $('changes-list').scrollTop = 0;
}

async function startScan() {
  show($('scan-error'), false);
  const keep = keepValue();
  if (keep === null) {
    $('more-options').open = true;
    showError('Keep the last N scans: give a whole number from 0 to ' + KEEP_MAX.toLocaleString('en-US') +
              ' (empty or 0 keeps every scan)');
    return;
  }
  const password = $('pfx-password').value;
  const button = $('scan-btn');
  const status = $('scan-status');
  button.disabled = true;
  status.textContent = 'Scanning\u2026';
  show(status, true);
  scanning = true;
  const stop = $('stop-btn');
  stop.disabled = false;
  show(stop, true);

  const input = {
    paths: sources.slice(),
    stores: $('opt-stores').checked,
    pfx_passwords: password !== '' ? [password] : [],
    hostnames: $('hostnames').value,
  };
  // What is scanned is remembered, host names typed a moment ago included.
  clearTimeout(saveTimer);
  saveSettings();
  // Opt-in keys (More options) travel only when switched on; each box names its key.
  for (const box of document.querySelectorAll('#more-options input[data-key]')) {
    if (box.checked) input[box.dataset.key] = true;
  }
  if (keep > 0) input.keep = String(keep);
  const b = bridge();
  if (!b) {
    scanIdle();
    showError(NO_BRIDGE);
    return;
  }
  try {
    await b.invoke('start_scan', {input});
  } catch (e) {
    scanIdle();
    showError(errorText(e));
  }
  // Accepted: the button stays disabled until scan-done or scan-error.
}

function onProgress(n) {
  if (!scanning) return;
  $('scan-status').textContent = 'Scanning\u2026 ' + Number(n).toLocaleString() + ' files examined';
}

function onScanError(message) {
  scanIdle();
  showError(errorText(message));
}

function onScanDone(payload) {
  scanIdle();
  let done = payload;
  if (typeof done === 'string') {
    try {
      done = JSON.parse(done);
    } catch (e) {
      showError('the scan result could not be read: ' + errorText(e));
      return;
    }
  }
  if (!done || !done.result || !Array.isArray(done.result.certs) || !Array.isArray(done.result.findings)) {
    showError('the scan result could not be read: it has no certificates or findings list');
    return;
  }
  scanData = done;
  renderResults();
}

// ---- results --------------------------------------------------------------

const CARDS = [
  ['all', 'certs', 'certificates', ''],
  ['expired', 'expired', 'expired', 'expired'],
  ['d30', 'expiring_30', '\u2264 30 days', 'd30'],
  ['d90', 'expiring_90', '\u2264 90 days', 'd90'],
  ['ok', 'ok', 'healthy', 'ok'],
];

function renderResults() {
  const result = scanData.result;
  const counts = result.counts || {};
  lowerNames = result.certs.map((c) => String(c.common_name).toLowerCase());
  certsByFingerprint = null;
  sortedOrder = null;
  bands = result.certs.map(bandOf);
  supersededBy = new Map();
  for (const pair of Array.isArray(scanData.superseded) ? scanData.superseded : []) {
    const old = Array.isArray(pair) ? result.certs[pair[0]] : null;
    const next = Array.isArray(pair) ? result.certs[pair[1]] : null;
    if (old && next) supersededBy.set(old.fingerprint, next);
  }
  forgetRows(timelineTable);
  forgetRows(findingsTable);

  show($('results'), true);
  renderOutcome();
  renderSince();

  const frag = document.createDocumentFragment();
  for (const [goto, key, label, cls] of CARDS) {
    const card = document.createElement('button');
    card.type = 'button';
    card.className = 'card';
    card.dataset.goto = goto;
    const num = document.createElement('b');
    num.className = cls ? 'num ' + cls : 'num';
    num.textContent = String(counts[key] ?? 0);
    const lbl = document.createElement('span');
    lbl.className = 'lbl';
    lbl.textContent = label;
    card.append(num, lbl);
    frag.appendChild(card);
  }
  $('band-cards').replaceChildren(frag);

  $('findings-count').textContent = String(result.findings.length);

  renderTimeline();
  renderFindings();
  // Once the new rows are laid out for the next frame anyway: asked for now,
  // the scroll would force that layout in the middle of this task.
  requestAnimationFrame(() => setTimeout(() => $('results').scrollIntoView({behavior: 'smooth', block: 'start'})));
}

function setBand(b) {
  if (!BANDS.includes(b)) return;
  band = b;
  for (const chip of document.querySelectorAll('#bandbar .bandchip')) {
    chip.classList.toggle('active', chip.dataset.band === b);
  }
  renderTimeline();
}

// A row of six empty cells, cloned for every certificate (cheaper than
// building each cell on its own when there are tens of thousands).
let rowTemplate = null;

function timelineRow(i) {
  if (!rowTemplate) {
    rowTemplate = document.createElement('tr');
    rowTemplate.tabIndex = 0;
    for (let k = 0; k < 6; k++) rowTemplate.appendChild(document.createElement('td'));
    rowTemplate.lastChild.className = 'loc';
  }
  const c = scanData.result.certs[i];
  const d = daysLeft(c);
  const tr = rowTemplate.cloneNode(true);
  tr.dataset.i = i;
  const cells = tr.cells;
  cells[0].className = 'days ' + bands[i];
  cells[0].textContent = d < 0 ? -d + ' ago' : String(d);
  cells[1].textContent = c.common_name;
  cells[1].title = c.common_name;
  cells[2].textContent = fmtDate(c.not_after);
  cells[3].textContent = c.key_alg;
  cells[4].textContent = c.sig_alg;
  fillLocations(cells[5], c.locations || []);
  const superseded = supersededParts(c);
  if (superseded) {
    // What took its place, in two short lines across the key and signature
    // columns (those two are in the dialog): the successor's name, then its
    // expiry and location, the location cut short at its beginning. Whole in
    // the tooltip and the dialog.
    const [by, expires, location] = superseded;
    tr.classList.add('superseded');
    const note = cells[3];
    note.className = 'superseded-by';
    const first = document.createElement('span');
    first.className = 'by';
    first.textContent = by;
    const second = document.createElement('span');
    second.className = 'when';
    second.append(expires);
    if (location) {
      const path = document.createElement('span');
      path.className = 'path';
      pathEnd(path, location);
      second.append(' (', path, ')');
    }
    note.replaceChildren(first, second);
    note.title = supersededText(c);
    cells[4].remove();
  }
  return tr;
}

function renderTimeline() {
  if (!scanData) return;
  const needle = $('search').value.trim().toLowerCase();
  const count = scanData.result.certs.length;
  const order = sortOrder();
  const list = [];
  for (let k = 0; k < count; k++) {
    const i = order ? order[k] : k;
    if (band !== 'all' && band !== bands[i]) continue;
    if (needle && !lowerNames[i].includes(needle)) continue;
    list.push(i);
  }
  showRows(timelineTable, list);
}

// ---- sorting the timeline ----------------------------------------------------
//
// By days left, certificate name or expiry, ascending or descending, by a
// click on the column's header button (or Enter/Space on it). Without a
// chosen column the rows keep the result's order (earliest expiry first). The
// order holds through filters and new results.

let sortKey = null;     // 'days', 'name', 'expires' or null
let sortDir = 1;        // 1 ascending, -1 descending
let sortedOrder = null; // the item indices in that order, for the current result

// Names are compared lower-cased: under the C locale the engine's default
// collation is the POSIX one, which orders by code point ("Z" before "a").
const byName = new Intl.Collator(undefined, {numeric: true, sensitivity: 'base'});

function sortOrder() {
  if (!sortKey || !scanData) return null;
  if (!sortedOrder) {
    const certs = scanData.result.certs;
    const order = new Array(certs.length);
    for (let i = 0; i < order.length; i++) order[i] = i;
    // Days left follow from the expiry: both columns sort the same way.
    const compare = sortKey === 'name' ?
      (a, b) => byName.compare(lowerNames[a], lowerNames[b]) :
      (a, b) => certs[a].not_after - certs[b].not_after;
    // Ties keep the result's order in both directions.
    order.sort((a, b) => compare(a, b) * sortDir || a - b);
    sortedOrder = order;
  }
  return sortedOrder;
}

function setSort(key) {
  if (sortKey === key) {
    sortDir = -sortDir;
  } else {
    sortKey = key;
    sortDir = 1;
  }
  sortedOrder = null;
  for (const th of document.querySelectorAll('table.timeline th[data-sort]')) {
    th.setAttribute('aria-sort', th.dataset.sort !== sortKey ? 'none' : sortDir > 0 ? 'ascending' : 'descending');
  }
  renderTimeline();
}

// Long lists cut each cell to one line; the full subject and detail of a
// finding stay readable as the cell's tooltip (the timeline has its dialog).
function findingRow(i, windowed) {
  const f = scanData.result.findings[i];
  const tr = document.createElement('tr');
  tr.tabIndex = 0;
  tr.dataset.i = i;
  cell(tr, f.severity, 'sev sev-' + f.severity);
  const subject = document.createElement('td');
  // Cut to one line in a long list, a path keeps its end in view.
  if (windowed && isFileFinding(f)) {
    subject.className = 'path-cell';
    pathEnd(subject, f.subject);
  } else {
    breakable(subject, f.subject);
  }
  tr.appendChild(subject);
  const detail = cell(tr, f.detail);
  if (windowed) {
    subject.title = f.subject;
    detail.title = f.detail;
  }
  return tr;
}

function renderFindings() {
  if (!scanData) return;
  const list = new Array(scanData.result.findings.length);
  for (let i = 0; i < list.length; i++) list[i] = i;
  showRows(findingsTable, list);
}

function showDetail(cert) {
  const d = daysLeft(cert);
  const sans = cert.sans || [];
  const rows = [
    ['Subject', cert.subject],
    ['Issuer', cert.issuer],
    ['Valid from', fmtDate(cert.not_before)],
    ['Expires', fmtDate(cert.not_after) + ' (' + (d < 0 ? 'expired' : d + ' days left') + ')'],
    // A path in it breaks only after a separator.
    ...(supersededBy.has(cert.fingerprint) ? [['Status', supersededText(cert), false, true]] : []),
    ['Key', cert.key_alg],
    ['Signature', cert.sig_alg],
    ['Serial', cert.serial, true],
    ['SANs', sans.length ? sans.join(', ') : '\u2014', true],
    ['CA', cert.is_ca ? 'yes' : 'no'],
    ['Self-signed', cert.self_signed ? 'yes' : 'no'],
    ['Seen at', (cert.locations || []).join('\n'), true, true],
    ['SHA-256', cert.fingerprint, true],
  ];
  // Only a scan that checked private keys sends key_locations.
  if (cert.key_locations) {
    const keys = cert.key_locations.length ? cert.key_locations.join('\n') : 'none found';
    rows.splice(rows.length - 1, 0, ['Private key', keys, cert.key_locations.length > 0, cert.key_locations.length > 0]);
  }
  showDialog(cert.common_name, rows);
}

// A finding about no certificate: the file (or host), what was found, how bad.
function showFinding(f) {
  const file = isFileFinding(f);
  showDialog(f.subject, [
    [file ? 'File' : 'Subject', f.subject, file, file],
    ['Finding', f.detail],
    ['Severity', f.severity],
  ]);
}

// rows: [term, value, mono, paths]; paths: the value is paths, one a line,
// which break only at their separators.
function showDialog(title, rows) {
  const frag = document.createDocumentFragment();
  for (const [term, value, mono, paths] of rows) {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    if (mono) dd.className = 'mono';
    if (paths) dd.classList.add('paths');
    if (paths) breakable(dd, value);
    else dd.textContent = value;
    frag.append(dt, dd);
  }
  $('detail-title').textContent = title;
  $('detail-list').replaceChildren(frag);
  const dialog = $('detail-dialog');
  if (!dialog.open) dialog.showModal();
}

function selectTab(tab) {
  for (const t of document.querySelectorAll('.tabs .tab')) {
    t.classList.toggle('active', t === tab);
    t.setAttribute('aria-selected', t === tab ? 'true' : 'false');
  }
  for (const [name, table] of [['timeline', timelineTable], ['findings', findingsTable]]) {
    const panel = $('tab-' + name);
    const on = tab.dataset.tab === name;
    const shown = on && panel.hidden;
    show(panel, on);
    if (shown) refillInParts(table);
  }
}

async function openFile(which) {
  if (!scanData) return;
  const b = bridge();
  if (!b || typeof b.openPath !== 'function') {
    showError(NO_BRIDGE);
    return;
  }
  try {
    await b.openPath(scanData[which]);
  } catch (e) {
    showError(errorText(e));
  }
}

// ---- long tables ------------------------------------------------------------
//
// A table of up to ALL_ROWS_UP_TO rows holds every row. A longer one holds only
// the rows in view plus a margin above and below; the padding of its body
// stands in for the rows left out, so the box keeps the scroll height of the
// whole list and its scroll bar tells where one is. Such rows have one fixed
// height (tbody.windowed in styles.css), so the rows in view follow from the
// scroll offset and the height of the box alone: no row is measured, and no
// engine-specific rendering shortcut is needed. Those two are read only where
// the layout is up to date anyway (scroll and resize callbacks); a filter
// change uses the last values read, so it never forces a layout.
//
// Laying out a row costs far more than building it, so a list that holds every
// row but is longer than AT_ONCE_UP_TO goes into the document in parts: the
// rows down to the bottom of the view plus a margin at once, then CHUNK_ROWS
// more per frame, each part in a task after the frame that laid out the one
// before, until the body holds the whole list, the same rows as if built at
// once. Showing another list in the table drops the parts still to come.

const ALL_ROWS_UP_TO = 1000;
const ROW_PX = 38;           // tbody.windowed tr { height } in styles.css
const MARGIN_ROWS = 20;      // at least this many rows beyond each edge of the view
const KEEP_ROWS = 3000;      // rows kept for reuse by the next filter change or scroll
// Engines cap an element's height somewhat above 3e7 px; a list longer than
// this scrolls proportionally over a body of this height instead.
const MAX_BODY_PX = 15000000;
const AT_ONCE_UP_TO = 100;   // lists of every row up to this length go in at once
const CHUNK_ROWS = 50;       // rows added per frame after the first part
const LOWEST_ROW_PX = 30;    // no row of a list of every row is lower (one line)

// body: the tbody; makeRow(i, windowed) builds the row of item i.
function longTable(body, makeRow) {
  const table = {
    body,
    makeRow,
    wrap: body.closest('.tablewrap'),
    head: body.parentElement.tHead,
    list: [],         // item indices, in the order shown
    rows: new Map(),  // item index -> row built for this result and this form
    windowed: false,
    first: 0,         // list positions of the rows in the document: [first, end)
    end: 0,
    top: 0,           // the box's scroll offset, as last read
    view: -1,         // the height of the rows' part of the box, as last read (-1: never)
    shown: 0,         // counts the lists shown; a part of an older list is dropped
    pending: 0,       // rows of the list still to be added to the body
  };
  const update = () => {
    measure(table);
    placeRows(table);
  };
  table.wrap.addEventListener('scroll', update, {passive: true});
  // Showing a tab or the results, or resizing the window, changes the view.
  if (typeof ResizeObserver === 'function') new ResizeObserver(update).observe(table.wrap);
  return table;
}

function measure(table) {
  table.top = table.wrap.scrollTop;
  table.view = Math.max(0, table.wrap.clientHeight - table.head.offsetHeight);
}

// A new result: rows built for the old one must not be reused.
function forgetRows(table) {
  table.rows = new Map();
}

// Rows for the items at list positions [from, to), built or reused from
// fromRows and recorded in table.rows.
function buildRows(table, fromRows, from, to) {
  const frag = document.createDocumentFragment();
  for (let k = from; k < to; k++) {
    const i = table.list[k];
    const tr = fromRows.get(i) || table.makeRow(i, table.windowed);
    table.rows.set(i, tr);
    frag.appendChild(tr);
  }
  return frag;
}

// Makes the items at list positions [from, to) the rows of the body.
function fillBody(table, from, to) {
  const built = table.rows;
  if (built.size + (to - from) > KEEP_ROWS) table.rows = new Map();
  table.body.replaceChildren(buildRows(table, built, from, to));
}

// Shows the items of list (indices, in order).
function showRows(table, list) {
  const body = table.body;
  table.list = list;
  table.shown++;
  table.pending = 0;
  if (list.length <= ALL_ROWS_UP_TO) {
    if (table.windowed) {
      table.windowed = false;
      forgetRows(table);
      // Back to the markup of a short list: no class, no style attribute.
      // (Read first: Chromium writes a style changed through the CSSOM to
      // the attribute lazily and would otherwise leave style="" behind.)
      body.removeAttribute('class');
      body.getAttribute('style');
      body.removeAttribute('style');
    }
    if (list.length <= AT_ONCE_UP_TO) fillBody(table, 0, list.length);
    else fillInParts(table);
    return;
  }
  if (!table.windowed) {
    // As high as the list at once, so that the box keeps its scroll offset.
    table.windowed = true;
    forgetRows(table);
    body.className = 'windowed';
    setPadding(body, 0, Math.min(list.length * ROW_PX, MAX_BODY_PX));
  }
  placeRows(table, true);
}

// Puts table.list into the body of every row in parts (see above). The first
// part reaches below the view even if every row were one line high, so the
// box keeps its scroll offset.
function fillInParts(table) {
  const n = table.list.length;
  const view = table.view >= 0 ? table.view : window.innerHeight;
  const first = Math.min(n, Math.ceil((table.top + view) / LOWEST_ROW_PX) + MARGIN_ROWS);
  const built = table.rows;
  if (built.size + n > KEEP_ROWS) table.rows = new Map();
  table.body.replaceChildren(buildRows(table, built, 0, first));
  table.pending = n - first;
  const shown = table.shown;
  let done = first;
  const next = () => requestAnimationFrame(() => setTimeout(part, 0));
  const part = () => {
    if (table.shown !== shown) return;
    const to = Math.min(n, done + CHUNK_ROWS);
    table.body.appendChild(buildRows(table, built, done, to));
    done = to;
    table.pending = n - done;
    if (done < n) next();
  };
  if (done < n) next();
}

// Shows again in parts a list of every row that was filled while its table
// was hidden, so that showing the table does not lay out all its rows at once.
function refillInParts(table) {
  if (!table.windowed && table.list.length > AT_ONCE_UP_TO) {
    table.shown++;
    fillInParts(table);
  }
}

// Puts the rows around the view into the document; runs on every scroll.
function placeRows(table, rebuild = false) {
  if (!table.windowed) return;
  const n = table.list.length;
  const full = n * ROW_PX;
  const height = Math.min(full, MAX_BODY_PX);
  // Before the first reading, the window's height is more than enough.
  const view = table.view >= 0 ? table.view : window.innerHeight;
  // The body starts right below the header, which stays in view.
  const top = Math.min(table.top, Math.max(0, height - view));
  const scaled = full > height && height > view;
  const virtualTop = scaled ? (top * (full - view)) / (height - view) : top;
  const firstSeen = Math.min(n, Math.floor(virtualTop / ROW_PX));
  const seen = Math.ceil(view / ROW_PX) + 1;
  if (rebuild || firstSeen < table.first || Math.min(n, firstSeen + seen) > table.end) {
    const margin = Math.max(MARGIN_ROWS, seen);
    table.first = Math.max(0, firstSeen - margin);
    table.end = Math.min(n, firstSeen + seen + margin);
    fillBody(table, table.first, table.end);
  }
  // Where row `first` starts inside the body; exact unless scaled.
  const offset = Math.max(0, Math.round(top - (virtualTop - table.first * ROW_PX)));
  const below = Math.max(0, height - offset - (table.end - table.first) * ROW_PX);
  setPadding(table.body, offset, below);
}

function setPadding(body, top, bottom) {
  const t = top + 'px';
  const b = bottom + 'px';
  if (body.style.paddingTop !== t) body.style.paddingTop = t;
  if (body.style.paddingBottom !== b) body.style.paddingBottom = b;
}

const timelineTable = longTable($('timeline-body'), timelineRow);
const findingsTable = longTable($('findings-body'), findingRow);

// ---- opening rows from the keyboard ------------------------------------------
//
// Rows of both tables take focus, in list order (Tab, or the arrow keys);
// Enter or Space opens what a row is about, as a click does. Closing the
// dialog (Escape, or its button) gives focus back to the row that opened it.

let openedFrom = null;  // {body, i}: the row whose dialog is open

// The certificate of a fingerprint in the current result.
let certsByFingerprint = null;
function certOf(fingerprint) {
  if (!certsByFingerprint) {
    certsByFingerprint = new Map();
    for (const c of scanData.result.certs) certsByFingerprint.set(c.fingerprint, c);
  }
  return certsByFingerprint.get(fingerprint);
}

// A row of either table: the certificate's dialog, or for a finding the
// dialog of the certificate it is about, else the finding itself.
function openRow(tr) {
  if (!scanData) return;
  const body = tr.parentElement;
  const i = Number(tr.dataset.i);
  if (body.id === 'timeline-body') {
    const cert = scanData.result.certs[i];
    if (!cert) return;
    openedFrom = {body: body.id, i};
    showDetail(cert);
  } else if (body.id === 'findings-body') {
    const f = scanData.result.findings[i];
    if (!f) return;
    openedFrom = {body: body.id, i};
    const cert = f.fingerprint ? certOf(f.fingerprint) : null;
    if (cert) showDetail(cert);
    else showFinding(f);
  }
}

function returnFocus() {
  if (!openedFrom) return;
  const {body, i} = openedFrom;
  openedFrom = null;
  const row = $(body).querySelector('tr[data-i="' + i + '"]');
  if (row) row.focus();
}

function onRowKey(ev) {
  const tr = ev.target instanceof Element && ev.target.matches('tbody tr') ? ev.target : null;
  if (!tr) return;
  if (ev.key === 'Enter' || ev.key === ' ') {
    ev.preventDefault();
    openRow(tr);
  } else if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    const next = ev.key === 'ArrowDown' ? tr.nextElementSibling : tr.previousElementSibling;
    if (next) {
      ev.preventDefault();
      next.focus();
    }
  }
}

// ---- wiring ---------------------------------------------------------------

// One delegated click handler for everything that is drawn from data
// (cards, chips, tabs, table rows, close buttons).
document.body.addEventListener('click', (ev) => {
  const target = ev.target instanceof Element ? ev.target : null;
  if (!target) return;

  const closer = target.closest('[data-close]');
  if (closer) {
    const dialog = $(closer.getAttribute('data-close'));
    if (dialog && typeof dialog.close === 'function') dialog.close();
    return;
  }
  const card = target.closest('#band-cards .card');
  if (card) {
    setBand(card.dataset.goto);
    return;
  }
  const chip = target.closest('#bandbar .bandchip');
  if (chip) {
    setBand(chip.dataset.band);
    return;
  }
  const sorter = target.closest('table.timeline th[data-sort] button');
  if (sorter) {
    setSort(sorter.parentElement.dataset.sort);
    return;
  }
  const tab = target.closest('.tabs .tab');
  if (tab) {
    selectTab(tab);
    return;
  }
  const row = target.closest('#timeline-body tr, #findings-body tr');
  if (row) openRow(row);
});
document.body.addEventListener('keydown', onRowKey);
$('detail-dialog').addEventListener('close', returnFocus);
$('since-btn').addEventListener('click', showChanges);
$('changes-dialog').addEventListener('close', () => {
  if (!$('since-btn').hidden) $('since-btn').focus();
});
$('opt-keep').addEventListener('input', saveSettingsSoon);

$('add-folder').addEventListener('click', addFolder);
$('scan-btn').addEventListener('click', startScan);
$('search').addEventListener('input', renderTimeline);
$('open-report').addEventListener('click', () => openFile('report'));
$('open-csv').addEventListener('click', () => openFile('csv'));
$('open-folder').addEventListener('click', () => openFile('folder'));
$('stop-btn').addEventListener('click', stopScan);
$('hostnames').addEventListener('input', saveSettingsSoon);
$('opt-stores').addEventListener('change', saveSettings);
$('more-options').addEventListener('change', saveSettings);

(function listen() {
  const b = bridge();
  if (!b || typeof b.listen !== 'function') {
    showError(NO_BRIDGE);
    return;
  }
  b.listen('scan-progress', onProgress);
  b.listen('scan-done', onScanDone);
  b.listen('scan-error', onScanError);
})();

// The stores as the program's platform has them: Windows' stores (the page's
// own texts), or on Linux the system's trust bundle, local authorities and
// browser databases.
(function namePlatformStores() {
  const b = bridge();
  if (!b || b.platform !== 'linux') return;
  document.documentElement.dataset.platform = 'linux';
  $('opt-stores-text').textContent =
    'Include the system certificate stores (trust bundle, local CAs, browser databases)';
})();

renderSources();
loadSettings();
