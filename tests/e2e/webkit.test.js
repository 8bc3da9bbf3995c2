// The real program, its real engine and its WebKit view, driven through
// WebKitWebDriver under X (the stage script provides the display): the page
// as a user works it, then the bridge as a script reaches it, and last the
// window closing.
//   BRIMVALE_EXE=<abs>/build/brimvale BRIMVALE_FIXTURES=<tree> BRIMVALE_MANY=<tree> BRIMVALE_RENEWAL=<folder>
//   node --test webkit.test.js
// (BRIMVALE_MANY: a tree of thousands of certificates, make_fixture_tree --many;
// BRIMVALE_RENEWAL: three certificates of one site, make_fixture_tree --renewal)
// The steps share one window and run in order.
'use strict';

const {describe, it, before, after} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const tls = require('node:tls');
const {execFileSync} = require('node:child_process');
const {Builder, By, Key} = require('selenium-webdriver');

const {sleep, waitFor, makeDesktopEnv, startWebDriver, chooseFolderInDialog} = require('./lib/desktop');
const {rowsInView} = require('./lib/long_lists');

const EXE = process.env.BRIMVALE_EXE;
const FIXTURES = process.env.BRIMVALE_FIXTURES;
const MANY = process.env.BRIMVALE_MANY;
const RENEWAL = process.env.BRIMVALE_RENEWAL;
const ARTIFACTS = path.resolve(__dirname, '../../test-artifacts');
const DIALOG_TITLE = 'Choose a folder to scan';
const DAY = 86400;
const T = {timeout: 90000};

let tmp;
let desk;
let webdriver;
let driver;

before(async () => {
  assert.ok(EXE && fs.existsSync(EXE), 'BRIMVALE_EXE must name the built program');
  assert.ok(FIXTURES && fs.existsSync(FIXTURES), 'BRIMVALE_FIXTURES must name the fixture tree');
  assert.ok(MANY && fs.existsSync(MANY), 'BRIMVALE_MANY must name the tree of many certificates');
  assert.ok(RENEWAL && fs.existsSync(RENEWAL), 'BRIMVALE_RENEWAL must name the renewed certificates');
  assert.ok(process.env.DISPLAY, 'an X display is needed');
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-webkit-'));
  fs.mkdirSync(ARTIFACTS, {recursive: true});
  desk = makeDesktopEnv(tmp);
  // File names in Latin-1, as on an older system: the folder dialog shows and
  // takes the name caf\xE9 as "café" (the paths of the other steps are ASCII).
  webdriver = await startWebDriver({...process.env, ...desk.env, G_FILENAME_ENCODING: 'ISO-8859-1'},
                                   path.join(ARTIFACTS, 'webkitwebdriver.log'));
  driver = await openWindow();
  await driver.manage().setTimeouts({implicit: 0, script: 30000, pageLoad: 30000});
  await waitFor('the page', () => js('return document.readyState === "complete" && !!window.__brimvale'));
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  if (webdriver) webdriver.stop();
  // WebKit's helper processes may still be writing their caches here for a
  // moment after the session ends: a scratch folder left behind is no failure.
  if (tmp) {
    try {
      fs.rmSync(tmp, {recursive: true, force: true, maxRetries: 20, retryDelay: 250});
    } catch (e) {
      console.warn(`could not remove ${tmp}: ${e.message}`);
    }
  }
});

const js = (script, ...args) => driver.executeScript(script, ...args);
const jsAsync = (script, ...args) => driver.executeAsyncScript(script, ...args);
const $ = (css) => driver.findElement(By.css(css));
// Centred first: WebDriver's own scrolling may leave a target under the
// sticky top bar.
const click = async (css) => {
  const el = await $(css);
  await js('arguments[0].scrollIntoView({block: "center", inline: "nearest"})', el);
  await el.click();
};
const textOf = (css) => js('return document.querySelector(arguments[0]).textContent', css);
const hidden = (css) => js('return document.querySelector(arguments[0]).hidden', css);
const buttonEnabled = () => js('return !document.getElementById("scan-btn").disabled');
const timelineNames = () =>
  js('return [...document.querySelectorAll("#timeline-body tr")].map((r) => r.cells[1].textContent)');
const sourcesShown = () =>
  js('return [...document.querySelectorAll("#sources .source .path")].map((e) => e.textContent)');

// A session of WebKitWebDriver with the program in its window.
function openWindow() {
  return new Builder()
      .disableEnvironmentOverrides()
      .usingServer(webdriver.url)
      .withCapabilities({
        'browserName': 'Brimvale',
        'webkitgtk:browserOptions': {binary: EXE, args: ['--automation']},
      })
      .build();
}

async function addFolderThroughDialog(folder) {
  const before = await sourcesShown();
  await click('#add-folder');
  await chooseFolderInDialog(DIALOG_TITLE, folder);
  // The picked path reaches the list (or, for a duplicate, nothing changes).
  await waitFor('the page to take the answer', async () =>
    (await sourcesShown()).length > before.length || (await js('return sources.length')) === before.length, 5000);
}

async function setChecked(css, on) {
  if ((await js('return document.querySelector(arguments[0]).checked', css)) !== on) await click(css);
}

// Clears the field (the clear command fires no input event, a user's
// deleting would) and types text.
async function typeInto(css, text) {
  const el = await $(css);
  await el.clear();
  await js('arguments[0].dispatchEvent(new Event("input", {bubbles: true}))', el);
  // Line breaks go as the Enter key (WebKit's driver drops a typed "\n").
  if (text) await el.sendKeys(text.split('\n').join(Key.ENTER));
}

// Starts a scan and waits until the page is idle again; returns the
// ScanDone the page holds (null when none) and the error box text.
async function scanAndWait() {
  const before = await js('return scanData');
  await click('#scan-btn');
  await waitFor('the scan to end', buttonEnabled, 60000);
  const after = await js('return scanData');
  // A result scrolls itself into view smoothly; WebDriver refuses to type
  // into a field that is still moving.
  let last = -1;
  await waitFor('the page to stop scrolling', async () => {
    const y = await js('return window.scrollY');
    const still = y === last;
    last = y;
    return still;
  }, 10000, 250);
  return {done: after !== null && JSON.stringify(after) !== JSON.stringify(before) ? after : null,
          error: (await hidden('#scan-error')) ? null : await textOf('#scan-error')};
}

function readScanJson(done) {
  return JSON.parse(fs.readFileSync(path.join(path.dirname(done.report), 'scan.json'), 'utf8'));
}

const bandOf = (c, at) => {
  const d = Math.floor((c.not_after - at) / DAY);
  return d < 0 ? 'expired' : d <= 30 ? 'd30' : d <= 90 ? 'd90' : 'ok';
};

describe('the program in its window', () => {
  let done;  // ScanDone of the main scan
  let result;
  let remembered;  // the page's state as the window closed

  it('refuses an empty request and a path that is gone, with the command\'s words', T, async () => {
    // The program runs on Linux: the page names the system's stores.
    assert.equal(await js('return getComputedStyle(document.getElementById("sources"), "::before").content'),
                 '"No folders yet — the system stores alone are a fine start."');
    assert.equal(await js('return document.getElementById("opt-stores").parentElement.textContent'),
                 ' Include the system certificate stores (trust bundle, local CAs, browser databases)');
    assert.equal(await js('return window.__brimvaleHost === undefined && window.__brimvale.platform'), 'linux');
    await setChecked('#opt-stores', false);
    let r = await scanAndWait();
    assert.equal(r.error, 'add at least one folder, or include the system certificate stores');
    assert.equal(r.done, null);
    assert.equal(await hidden('#scan-status'), true);

    const gone = path.join(tmp, 'gone');
    fs.mkdirSync(gone);
    await addFolderThroughDialog(gone);
    assert.deepEqual(await sourcesShown(), [gone]);
    fs.rmdirSync(gone);
    r = await scanAndWait();
    assert.equal(r.error, `path does not exist: ${gone}`);
    assert.equal(await hidden('#results'), true);
    await click('#sources .source .remove');
    assert.deepEqual(await sourcesShown(), []);
  });

  it('adds a folder through the real folder dialog, once', T, async () => {
    await addFolderThroughDialog(FIXTURES);
    await addFolderThroughDialog(FIXTURES);
    assert.deepEqual(await sourcesShown(), [FIXTURES]);
  });

  it('scans the tree with the real engine and shows the result', T, async () => {
    await typeInto('#hostnames', 'APP.fixture.example\nmissing.fixture.example');
    assert.equal(await js('return document.getElementById("hostnames").value'),
                 'APP.fixture.example\nmissing.fixture.example');
    const r = await scanAndWait();
    assert.equal(r.error, null);
    assert.ok(r.done, 'a scan-done reached the page');
    done = r.done;
    result = readScanJson(done);
    assert.equal(await hidden('#results'), false);
    assert.equal(await hidden('#scan-status'), true);

    // What the engine found, as the fixture tree was built.
    const names = result.certs.map((c) => c.common_name);
    for (const n of ['expired.fixture.example', 'ten-days.fixture.example', 'sixty-days.fixture.example',
                     'healthy.fixture.example', 'Fixture Bundle CA', 'bundle-leaf.fixture.example']) {
      assert.ok(names.includes(n), `${n} found`);
    }
    assert.equal(result.counts.expired, 1);
    assert.equal(result.counts.expiring_30, 1);
    assert.equal(result.counts.expiring_90, 1);
    const ten = result.certs.find((c) => c.common_name === 'ten-days.fixture.example');
    assert.equal(ten.locations.length, 2, 'the copy was merged');

    // Cards from the counts.
    const cards = await js(`return [...document.querySelectorAll('#band-cards .card')].map((c) =>
        [c.dataset.goto, c.querySelector('.num').textContent])`);
    const k = result.counts;
    assert.deepEqual(cards, [['all', String(k.certs)], ['expired', String(k.expired)],
                             ['d30', String(k.expiring_30)], ['d90', String(k.expiring_90)], ['ok', String(k.ok)]]);
    assert.equal(await textOf('#findings-count'), String(result.findings.length));

    // Timeline: every certificate, in the result's order, days and bands against scanned_at.
    const rows = await js(`return [...document.querySelectorAll('#timeline-body tr')].map((r) =>
        [r.cells[0].textContent, r.cells[0].className, r.cells[1].textContent, r.cells[2].textContent,
         r.cells[5].textContent])`);
    assert.deepEqual(rows, result.certs.map((c) => {
      const d = Math.floor((c.not_after - result.scanned_at) / DAY);
      return [d < 0 ? `${-d} ago` : String(d), `days ${bandOf(c, result.scanned_at)}`, c.common_name,
              new Date(c.not_after * 1000).toISOString().slice(0, 10),
              c.locations[0] + (c.locations.length > 1 ? `+${c.locations.length - 1} more` : '')];
    }));
    const afters = result.certs.map((c) => c.not_after);
    assert.deepEqual(afters, [...afters].sort((a, b) => a - b), 'earliest expiry first');
    assert.equal(rows.find((x) => x[2] === 'expired.fixture.example')[0], '400 ago');
    assert.equal(rows.find((x) => x[2] === 'ten-days.fixture.example')[0], '10');
  });

  it('filters by chips, cards and name', T, async () => {
    await click('.bandchip[data-band="expired"]');
    assert.deepEqual(await timelineNames(), ['expired.fixture.example']);
    await click('#band-cards .card[data-goto="d90"]');
    assert.deepEqual(await timelineNames(), ['sixty-days.fixture.example']);
    assert.deepEqual(await js('return [...document.querySelectorAll(".bandchip.active")].map((c) => c.dataset.band)'),
                     ['d90']);
    await click('#band-cards .card[data-goto="all"]');
    await typeInto('#search', '  BUNDLE ');
    assert.deepEqual(await timelineNames(), ['bundle-leaf.fixture.example', 'Fixture Bundle CA']
        .sort((a, b) => result.certs.findIndex((c) => c.common_name === a) -
                        result.certs.findIndex((c) => c.common_name === b)));
    await typeInto('#search', 'www.healthy');  // a SAN, not a common name
    assert.deepEqual(await timelineNames(), []);
    await typeInto('#search', '');
    assert.equal((await timelineNames()).length, result.certs.length);
  });

  it('lists the findings, and shows markup literally', T, async () => {
    await click('.tab[data-tab="findings"]');
    assert.equal(await hidden('#tab-findings'), false);
    assert.equal(await hidden('#tab-timeline'), true);
    const rows = await js(`return [...document.querySelectorAll('#findings-body tr')].map((r) =>
        [...r.cells].map((c) => c.textContent).concat(r.cells[0].className))`);
    assert.deepEqual(rows, result.findings.map((f) => [f.severity, f.subject, f.detail, `sev sev-${f.severity}`]));
    const details = result.findings.map((f) => f.detail);
    assert.ok(details.includes('locked PFX/PKCS#12 — none of the provided passwords opened it (pass --pfx-password)'));
    assert.ok(details.some((d) => d.startsWith('Java keystore found')));
    assert.ok(result.findings.some((f) => f.kind === 'hostname-not-covered' && f.subject === 'missing.fixture.example'));
    assert.ok(!result.findings.some((f) => f.subject === 'app.fixture.example'), 'covered by a SAN');
    await click('.tab[data-tab="timeline"]');

    const markup = result.certs.find((c) => c.common_name.includes('<img'));
    assert.ok(markup, 'the markup-laden certificate was found');
    assert.ok((await timelineNames()).includes(markup.common_name));
    assert.equal(await js('return document.querySelectorAll("main img, main b:not(.num)").length'), 0);
    assert.equal(await js('return typeof window.__xss'), 'undefined');
  });

  it('shows a certificate in the detail dialog', T, async () => {
    const ten = result.certs.find((c) => c.common_name === 'ten-days.fixture.example');
    const index = result.certs.indexOf(ten);
    const row = (await driver.findElements(By.css('#timeline-body tr')))[index];
    await js('arguments[0].scrollIntoView({block: "center"})', row);
    await row.click();
    await waitFor('the dialog', () => js('return document.getElementById("detail-dialog").open'), 5000);
    assert.equal(await textOf('#detail-title'), ten.common_name);
    const detail = await js(`return [...document.querySelectorAll('#detail-list dt')].map((dt) =>
        [dt.textContent, dt.nextElementSibling.textContent, dt.nextElementSibling.className])`);
    const d = Math.floor((ten.not_after - result.scanned_at) / DAY);
    const date = (t) => new Date(t * 1000).toISOString().slice(0, 10);
    assert.deepEqual(detail, [
      ['Subject', ten.subject, ''], ['Issuer', ten.issuer, ''], ['Valid from', date(ten.not_before), ''],
      ['Expires', `${date(ten.not_after)} (${d} days left)`, ''], ['Key', ten.key_alg, ''],
      ['Signature', ten.sig_alg, ''], ['Serial', ten.serial, 'mono'], ['SANs', ten.sans.join(', '), 'mono'],
      ['CA', ten.is_ca ? 'yes' : 'no', ''], ['Self-signed', ten.self_signed ? 'yes' : 'no', ''],
      ['Seen at', ten.locations.join('\n'), 'mono paths'], ['SHA-256', ten.fingerprint, 'mono'],
    ]);
    assert.equal(d, 10);
    assert.equal(ten.sans.join(', '), 'app.fixture.example, ten-days.fixture.example');
    await click('#detail-dialog [data-close]');
    assert.equal(await js('return document.getElementById("detail-dialog").open'), false);
  });

  it('opens rows and findings from the keyboard, gives focus back, and sorts by a header', T, async () => {
    const focused = () => js(`const el = document.activeElement;
        return el && el.tagName === 'TR' ? el.parentElement.id + ' ' + el.dataset.i : el && el.tagName`);
    const dialogOpen = () => js('return document.getElementById("detail-dialog").open');
    // Every row one height, whatever the number of locations.
    const heights = await js(`return [...new Set([...document.querySelectorAll('#timeline-body tr')].map((r) =>
        r.getBoundingClientRect().height))]`);
    assert.deepEqual(heights, [38]);

    const row = await $('#timeline-body tr[data-i="1"]');
    await js('arguments[0].scrollIntoView({block: "center"}); arguments[0].focus()', row);
    assert.equal(await focused(), 'timeline-body 1');
    await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
    assert.equal(await focused(), 'timeline-body 2');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor('the dialog', dialogOpen, 5000);
    assert.equal(await textOf('#detail-title'), result.certs[2].common_name);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor('the dialog to close', async () => !(await dialogOpen()), 5000);
    assert.equal(await focused(), 'timeline-body 2');

    // A finding about a certificate opens that certificate; a file finding its file.
    await click('.tab[data-tab="findings"]');
    const about = result.findings.findIndex((f) => f.fingerprint);
    const file = result.findings.findIndex((f) => !f.fingerprint && f.subject.startsWith('/'));
    for (const [k, title] of [[about, result.certs.find((c) => c.fingerprint === result.findings[about].fingerprint)
        .common_name], [file, result.findings[file].subject]]) {
      await js('arguments[0].scrollIntoView({block: "center"}); arguments[0].focus()',
               await $(`#findings-body tr[data-i="${k}"]`));
      await driver.actions().sendKeys(Key.SPACE).perform();
      await waitFor('the dialog', dialogOpen, 5000);
      assert.equal(await textOf('#detail-title'), title);
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor('the dialog to close', async () => !(await dialogOpen()), 5000);
      assert.equal(await focused(), `findings-body ${k}`);
    }
    await click('.tab[data-tab="timeline"]');

    // Sorted by name, descending, from the keyboard; then back to the result's order.
    await js('document.querySelector(\'th[data-sort="name"] button\').focus()');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.actions().sendKeys(Key.ENTER).perform();
    const collator = new Intl.Collator(undefined, {numeric: true, sensitivity: 'base'});
    const byName = result.certs.map((c) => c.common_name).sort((a, b) => collator.compare(b, a));
    assert.deepEqual(await timelineNames(), byName);
    assert.equal(await js('return document.querySelector(\'th[data-sort="name"]\').getAttribute("aria-sort")'),
                 'descending');
    await click('th[data-sort="days"] button');
    assert.deepEqual(await timelineNames(), result.certs.map((c) => c.common_name));
    // The steps after this one compare rows with the result's own order.
    await js('sortKey = null; sortedOrder = null; renderTimeline();');
  });

  it('opens the report and the CSV with the default application', T, async () => {
    await click('#open-report');
    await click('#open-csv');
    const opened = await waitFor('the stand-in application to record both files', () => {
      const lines = fs.existsSync(desk.log) ? fs.readFileSync(desk.log, 'utf8').trim().split('\n') : [];
      return lines.length >= 2 ? lines : null;
    });
    assert.deepEqual([...opened].sort(), [done.csv, done.report].sort());
    assert.ok(done.report.startsWith(path.join(desk.dataHome, 'Tarnholt', 'Brimvale', 'scans', 'scan-')));
    assert.equal(path.basename(done.csv), 'inventory.csv');
    assert.equal(await hidden('#scan-error'), true);
  });

  it('shows the verdict and where the reports are, and opens that folder', T, async () => {
    const verdicts = ['Action needed — expired certificates or high findings', 'Renewals due within 30 days',
                      'Renewals coming up within 90 days', 'All certificates healthy'];
    assert.equal(await textOf('#verdict'), verdicts[0], 'one certificate has expired');
    const folder = path.dirname(done.report);
    assert.equal(done.folder, folder);
    assert.equal(await textOf('#reports-in'), `Reports in ${folder}`);
    assert.ok(fs.readFileSync(done.report, 'utf8').includes(`<p class="verdict">${verdicts[0]}</p>`));
    await click('#open-folder');
    await waitFor('the folder to be opened', () =>
      fs.existsSync(desk.log) && fs.readFileSync(desk.log, 'utf8').split('\n').includes(folder));
    assert.equal(await hidden('#scan-error'), true);
  });

  it('keeps the band, the filter and the tab across a second scan that opens the PFX', T, async () => {
    await click('.bandchip[data-band="ok"]');
    await typeInto('#search', 'fixture');
    await typeInto('#pfx-password', 'secret');
    const r = await scanAndWait();
    assert.equal(r.error, null);
    assert.ok(r.done);
    assert.notEqual(r.done.report, done.report);
    const second = readScanJson(r.done);
    assert.ok(second.certs.some((c) => c.common_name === 'locked-pfx.fixture.example'), 'the password opened it');
    assert.ok(!second.findings.some((f) => f.detail.startsWith('locked PFX')));
    const want = second.certs.filter((c) => bandOf(c, second.scanned_at) === 'ok' &&
                                            c.common_name.toLowerCase().includes('fixture'))
        .map((c) => c.common_name);
    assert.deepEqual(await timelineNames(), want);
    assert.ok(want.includes('locked-pfx.fixture.example'));
    assert.deepEqual(await js('return [...document.querySelectorAll(".bandchip.active")].map((c) => c.dataset.band)'),
                     ['ok']);
    await click('.bandchip[data-band="all"]');
    await typeInto('#search', '');
    await js('window.scrollTo(0, 0)');
    fs.writeFileSync(path.join(ARTIFACTS, 'webkit-results.png'), await driver.takeScreenshot(), 'base64');
  });

  it('checks what a loopback host serves when asked to in More options', T, async () => {
    assert.equal(await js('return document.getElementById("more-options").open'), false, 'collapsed at start');
    assert.equal(await js('return document.getElementById("opt-probe").checked'), false, 'off at start');
    // A TLS server on 127.0.0.1 with a certificate made here; a copy of the
    // certificate sits in a folder the scan also reads.
    const keys = path.join(tmp, 'probe-keys');
    const copy = path.join(tmp, 'probe-copy');
    fs.mkdirSync(keys);
    fs.mkdirSync(copy);
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
                             '-days', '120', '-subj', '/CN=served.fixture.example', '-addext',
                             'subjectAltName=DNS:localhost', '-keyout', path.join(keys, 'key.pem'),
                             '-out', path.join(keys, 'cert.pem')], {stdio: 'ignore'});
    fs.copyFileSync(path.join(keys, 'cert.pem'), path.join(copy, 'served.pem'));
    const server = tls.createServer({key: fs.readFileSync(path.join(keys, 'key.pem')),
                                     cert: fs.readFileSync(path.join(keys, 'cert.pem'))}, (s) => s.end());
    server.on('tlsClientError', () => {});
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const endpoint = `localhost:${server.address().port}`;
    try {
      await addFolderThroughDialog(copy);
      await click('#more-options > summary');
      await setChecked('#opt-probe', true);
      await typeInto('#hostnames', endpoint);
      fs.writeFileSync(path.join(ARTIFACTS, 'webkit-more-options.png'), await driver.takeScreenshot(), 'base64');
      const r = await scanAndWait();
      assert.equal(r.error, null);
      assert.ok(r.done);
      const probed = readScanJson(r.done);
      assert.ok(probed.sources.includes(`tls://${endpoint}`), 'the endpoint is a source');
      const served = probed.certs.filter((c) => c.common_name === 'served.fixture.example');
      assert.equal(served.length, 1, 'one record');
      assert.deepEqual(served[0].locations, [path.join(copy, 'served.pem'), `tls://${endpoint}`]);
      assert.ok(!probed.findings.some((f) => f.kind === 'unreachable' || f.kind === 'served-certificate-mismatch'));
      await typeInto('#search', 'served.fixture');
      const rows = await js(`return [...document.querySelectorAll('#timeline-body tr')].map((r) =>
          [r.cells[1].textContent, r.cells[5].textContent])`);
      assert.deepEqual(rows, [['served.fixture.example', `${path.join(copy, 'served.pem')}+1 more`]]);
      assert.equal(await js(`return document.querySelector('#timeline-body td.loc').title`),
                   `${path.join(copy, 'served.pem')}\ntls://${endpoint}`);
    } finally {
      server.close();
    }
  });

  it('scans a folder chosen in the dialog whose name is not valid UTF-8', T, async () => {
    const parent = path.join(tmp, 'latin1');
    const odd = Buffer.concat([Buffer.from(path.join(parent, 'caf')), Buffer.from([0xe9])]);  // not UTF-8
    fs.mkdirSync(parent);
    fs.mkdirSync(odd);
    fs.copyFileSync(path.join(FIXTURES, 'soon', 'ten-days.pem'), Buffer.concat([odd, Buffer.from('/copy.pem')]));
    await setChecked('#opt-probe', false);  // left on by the step before
    while ((await sourcesShown()).length > 0) await click('#sources .source .remove');
    await addFolderThroughDialog(path.join(parent, 'caf\u00e9'));
    const shown = path.join(parent, 'caf\ufffd');  // the page's text for it
    assert.deepEqual(await sourcesShown(), [shown]);
    const r = await scanAndWait();
    assert.equal(r.error, null);
    assert.ok(r.done);
    const scan = readScanJson(r.done);
    assert.deepEqual(scan.sources, [shown]);
    assert.deepEqual(scan.certs.map((c) => c.locations), [[path.join(shown, 'copy.pem')]]);
  });

  it('shows thousands of certificates through a window of rows', {timeout: 240000}, async () => {
    await typeInto('#search', '');
    await typeInto('#hostnames', '');
    await setChecked('#opt-probe', false);
    // Added as the dialog would add it (the dialog's location field completes
    // this tree's path to its common sub-folder prefix).
    await js('sources.push(arguments[0]); renderSources();', MANY);
    assert.ok((await sourcesShown()).includes(MANY));
    const r = await scanAndWait();
    assert.equal(r.error, null);
    const big = readScanJson(r.done);
    const certs = big.certs;
    assert.ok(certs.length > 3000, `${certs.length} certificates`);
    const rowsInDocument = () => js('return document.getElementById("timeline-body").rows.length');
    const bodyAttributes = (id) => js('return document.getElementById(arguments[0]).getAttributeNames().sort()', id);
    const inView = async (body, at) => {
      const seen = await js(`return (${rowsInView})(arguments[0])`, {body, col: 1, at});
      assert.ok(seen.covered, `rows cover the view of ${body} at ${at}`);
      assert.ok(seen.rows.length >= 5, `${seen.rows.length} rows in view`);
      return seen.rows;
    };
    assert.equal(await textOf('#band-cards .card[data-goto="all"] .num'), String(certs.length));
    assert.ok(await rowsInDocument() < 200, `${await rowsInDocument()} rows in the document`);
    assert.deepEqual(await bodyAttributes('timeline-body'), ['class', 'id', 'style']);

    // Anywhere in the list, the rows in view are consecutive certificates of the result.
    for (const at of [0, 0.37, 0.5, 1]) {
      const rows = await inView('timeline-body', at);
      assert.deepEqual(rows.map((x) => x.text), rows.map((x, k) => certs[rows[0].i + k].common_name), `at ${at}`);
      if (at === 0) assert.equal(rows[0].i, 0);
      if (at === 1) assert.equal(rows.at(-1).i, certs.length - 1);
    }
    const middle = (await inView('timeline-body', 0.5))[3];
    const row = await $(`#timeline-body tr[data-i="${middle.i}"]`);
    await row.click();
    await waitFor('the dialog', () => js('return document.getElementById("detail-dialog").open'), 5000);
    assert.equal(await textOf('#detail-title'), middle.text);
    assert.equal(await textOf('#detail-list dd:last-child'), certs[middle.i].fingerprint);
    await click('#detail-dialog [data-close]');

    // Filters: a few rows, then exactly 1,000 (all in the document, as for a
    // small result), then the long healthy band again.
    const named = (needle, b) => certs.filter((c) => (b === 'all' || bandOf(c, big.scanned_at) === b) &&
                                                     c.common_name.toLowerCase().includes(needle));
    await typeInto('#search', 'HOST-0012');
    assert.deepEqual(await timelineNames(), named('host-0012', 'all').map((c) => c.common_name));
    await click('.bandchip[data-band="ok"]');
    await typeInto('#search', 'host-002');
    assert.equal(named('host-002', 'ok').length, 1000);
    // A list of every row longer than a view goes into the document in parts.
    await waitFor('every row', () => js('return timelineTable.pending === 0'), 60000);
    assert.deepEqual(await timelineNames(), named('host-002', 'ok').map((c) => c.common_name));
    assert.deepEqual(await bodyAttributes('timeline-body'), ['id']);
    await typeInto('#search', '');
    const ok = named('', 'ok');
    assert.ok(ok.length > 1000);
    assert.deepEqual((await inView('timeline-body', 1)).at(-1).text, ok.at(-1).common_name);
    assert.equal(await textOf('#timeline-body tr:last-child td'), String(Math.floor((ok.at(-1).not_after -
                                                                                     big.scanned_at) / DAY)));
    await click('.bandchip[data-band="all"]');

    await click('.tab[data-tab="findings"]');
    assert.equal(await textOf('#findings-count'), String(big.findings.length));
    assert.ok(big.findings.length > 1000);
    const findings = await inView('findings-body', 1);
    assert.equal(findings.at(-1).text, big.findings.at(-1).subject);
    assert.deepEqual(await bodyAttributes('findings-body'), ['class', 'id', 'style']);
    await click('.tab[data-tab="timeline"]');
  });

  it('stops a running scan at once, writes nothing and keeps the results before', T, async () => {
    const scans = path.join(desk.dataHome, 'Tarnholt', 'Brimvale', 'scans');
    const folders = () => fs.readdirSync(scans).sort();
    const before = folders();
    const shown = await js('return scanData.report');
    // Stop as soon as the scan of thousands of files has been accepted.
    const took = await jsAsync(`const done = arguments[arguments.length - 1];
        document.getElementById('scan-btn').click();
        const t0 = performance.now();
        const stop = document.getElementById('stop-btn');
        const tick = () => {
          if (!stop.hidden && !stop.disabled && scanning) {
            stop.click();
            const wait = () => stop.hidden ? done(performance.now() - t0) : setTimeout(wait, 10);
            wait();
          } else {
            setTimeout(tick, 5);
          }
        };
        tick();`);
    assert.ok(took < 5000, `${took} ms`);
    assert.equal(await textOf('#scan-status'), 'Scan stopped — nothing was written.');
    assert.equal(await buttonEnabled(), true);
    await sleep(3000);  // a job still running would write and report by now
    assert.deepEqual(folders(), before);
    assert.equal(await js('return scanData.report'), shown);
    assert.equal(await textOf('#scan-status'), 'Scan stopped — nothing was written.');
    assert.equal(await hidden('#results'), false);
  });

  it('follows links and reads keystores and bundles only when the two boxes are ticked', T, async () => {
    // A certbot-style tree (live/site/cert.pem a link into archive/), a Java
    // keystore without its usual name and a PKCS#7 bundle.
    const testdata = path.resolve(__dirname, '../../core/testdata');
    const root = path.join(tmp, 'formats');
    fs.mkdirSync(path.join(root, 'archive/site'), {recursive: true});
    fs.mkdirSync(path.join(root, 'live/site'), {recursive: true});
    fs.copyFileSync(path.join(FIXTURES, 'soon', 'ten-days.pem'), path.join(root, 'archive/site/cert2.pem'));
    fs.symlinkSync('../../archive/site/cert2.pem', path.join(root, 'live/site/cert.pem'));
    fs.copyFileSync(path.join(testdata, 'keystore/store.jks'), path.join(root, 'app.keystore'));
    fs.copyFileSync(path.join(testdata, 'pkcs7/chain.p7b'), path.join(root, 'chain.p7b'));
    const live = path.join(root, 'live');

    while ((await sourcesShown()).length > 0) await click('#sources .source .remove');
    await addFolderThroughDialog(live);
    await addFolderThroughDialog(root);
    for (const box of ['#opt-follow-links', '#opt-all-formats']) {
      assert.equal(await js(`return document.querySelector('${box}').checked`), false, `${box} off at start`);
    }
    let r = await scanAndWait();
    assert.equal(r.error, null);
    const plain = readScanJson(r.done);
    assert.deepEqual(plain.certs.map((c) => c.locations), [[path.join(root, 'archive/site/cert2.pem')]]);

    if (!(await js('return document.getElementById("more-options").open'))) await click('#more-options > summary');
    await setChecked('#opt-follow-links', true);
    await setChecked('#opt-all-formats', true);
    r = await scanAndWait();
    assert.equal(r.error, null);
    const all = readScanJson(r.done);
    const where = (cn) => all.certs.filter((c) => c.common_name === cn).map((c) => c.locations);
    const served = all.certs.filter((c) => c.locations.includes(path.join(root, 'archive/site/cert2.pem')));
    // The path as reached comes first (the first folder), then the file itself;
    // the second folder reaches the link at the same path again.
    assert.deepEqual(served.map((c) => c.locations),
                     [[path.join(live, 'site/cert.pem'), path.join(root, 'archive/site/cert2.pem')]]);
    assert.deepEqual(where('leaf.keystore.example').map((l) => l.sort()),
                     [[path.join(root, 'app.keystore'), path.join(root, 'chain.p7b')]]);
    assert.deepEqual(where('other.keystore.example'), [[path.join(root, 'app.keystore')]]);
    assert.deepEqual(all.findings.filter((f) => f.kind === 'unsupported-container'), []);
    await setChecked('#opt-follow-links', false);
    await setChecked('#opt-all-formats', false);
  });

  it('compares with the previous scan of the same folders, names what superseded what, keeps the last N', T,
     async () => {
       // An ACME client's tree: live/ links into archive/, renewed between two scans.
       const root = path.join(tmp, 'acme');
       const archive = path.join(root, 'archive/shop');
       fs.mkdirSync(archive, {recursive: true});
       fs.mkdirSync(path.join(root, 'live/shop'), {recursive: true});
       for (const n of [1, 2]) fs.copyFileSync(path.join(RENEWAL, `cert${n}.pem`), path.join(archive, `cert${n}.pem`));
       fs.symlinkSync('../../archive/shop/cert2.pem', path.join(root, 'live/shop/cert.pem'));
       while ((await sourcesShown()).length > 0) await click('#sources .source .remove');
       await addFolderThroughDialog(root);
       await setChecked('#opt-stores', false);
       const scans = path.join(desk.dataHome, 'Tarnholt', 'Brimvale', 'scans');

       let r = await scanAndWait();
       assert.equal(r.error, null);
       assert.equal(await hidden('#since-btn'), true, 'nothing to compare with yet');
       const rowOf = (file) => js(`return [...document.querySelectorAll('#timeline-body tr')].map((r) =>
           [r.querySelector('td.loc').title, r.className, (r.querySelector('.superseded-by') || {}).textContent || null])
           .find((x) => x[0].split('\\n')[0] === arguments[0])`, path.join(archive, file));
       const day = (file) => new Date(readScanJson(r.done).certs
           .find((c) => c.locations[0] === path.join(archive, file)).not_after * 1000).toISOString().slice(0, 10);
       assert.deepEqual((await rowOf('cert1.pem')).slice(1),
                        ['superseded', `superseded by shop.fixture.example, expires ${day('cert2.pem')} (` +
                                       path.join(archive, 'cert2.pem') + ')']);
       assert.deepEqual((await rowOf('cert2.pem')).slice(1), ['', null]);

       // Renewed: cert3 arrives and live/ points at it. Keep the last 2 scans.
       fs.copyFileSync(path.join(RENEWAL, 'cert3.pem'), path.join(archive, 'cert3.pem'));
       fs.rmSync(path.join(root, 'live/shop/cert.pem'));
       fs.symlinkSync('../../archive/shop/cert3.pem', path.join(root, 'live/shop/cert.pem'));
       if (!(await js('return document.getElementById("more-options").open'))) await click('#more-options > summary');
       await typeInto('#opt-keep', '2');
       const before = fs.readdirSync(scans).filter((n) => n.startsWith('scan-')).length;
       assert.ok(before >= 2, `${before} scan folders so far`);
       r = await scanAndWait();
       assert.equal(r.error, null);
       // cert3's own findings (its expiry band, its issuer not in the tree) are new.
       assert.match(await textOf('#since-btn'),
                    /^Since \d{4}-\d\d-\d\d \d\d:\d\d UTC: 1 renewed · 2 findings raised$/);
       assert.deepEqual(fs.readdirSync(scans).filter((n) => n.startsWith('scan-')).length, 2);
       assert.ok(fs.existsSync(path.join(r.done.folder, 'changes.json')));
       assert.equal(JSON.parse(fs.readFileSync(path.join(desk.dataHome, 'Tarnholt', 'Brimvale', 'window.json'),
                                               'utf8')).keep, 2);
       for (const file of ['cert1.pem', 'cert2.pem']) {
         assert.equal((await rowOf(file))[2], `superseded by shop.fixture.example, expires ${day('cert3.pem')} (` +
                                              path.join(archive, 'cert3.pem') + ')', file);
       }

       // The line opens the list from the keyboard; Escape closes it and
       // gives focus back.
       const since = await $('#since-btn');
       await js('arguments[0].scrollIntoView({block: "center"}); arguments[0].focus()', since);
       await driver.actions().sendKeys(Key.ENTER).perform();
       await waitFor('the list of changes', () => js('return document.getElementById("changes-dialog").open'), 5000);
       const items = await js('return [...document.querySelectorAll("#changes-list li")].map((li) => li.textContent)');
       assert.equal(items.length, 3);
       assert.ok(items[0].startsWith('renewedshop.fixture.example, expires ' + day('cert3.pem') + ' (' +
                                     path.join(archive, 'cert3.pem') + '); replaces the one that expires ' +
                                     day('cert2.pem')), items[0]);
       fs.writeFileSync(path.join(ARTIFACTS, 'webkit-changes.png'), await driver.takeScreenshot(), 'base64');
       await driver.actions().sendKeys(Key.ESCAPE).perform();
       await waitFor('the list to close', async () => !(await js('return document.getElementById("changes-dialog").open')),
                     5000);
       assert.equal(await js('return document.activeElement.id'), 'since-btn');

       await typeInto('#opt-keep', '');
       await jsAsync('const done = arguments[0]; saveSettings(); setTimeout(done, 300);');
     });

  it('is served from brimvale://app/ and answers start_scan through the bridge', T, async () => {
    assert.equal(await driver.getCurrentUrl(), 'brimvale://app/index.html');
    const dir = path.join(tmp, 'bridge-scan');
    fs.mkdirSync(dir);
    fs.copyFileSync(path.resolve(__dirname, '../../icons/32x32.png'), path.join(dir, 'not-a-cert.png'));
    // The command answers null, then scan-done arrives.
    const scan = await jsAsync(`
      const [dir, done] = arguments;
      const b = window.__brimvale;
      const offs = [];
      offs.push(b.listen('scan-done', (p) => { offs.forEach((f) => f()); done({event: 'scan-done', payload: p}); }));
      offs.push(b.listen('scan-error', (m) => { offs.forEach((f) => f()); done({event: 'scan-error', payload: m}); }));
      b.invoke('start_scan', {input: {paths: [dir], stores: false, pfx_passwords: [], hostnames: 'a.example\\n'}})
        .then((v) => { if (v !== null) done({event: 'bad answer', payload: v}); },
              (e) => done({event: 'rejected', payload: e}));`, dir);
    assert.equal(scan.event, 'scan-done', JSON.stringify(scan).slice(0, 300));
    assert.deepEqual(Object.keys(scan.payload).sort(),
                     ['changes', 'csv', 'folder', 'no_comparison', 'report', 'result', 'superseded', 'verdict']);
    assert.deepEqual(scan.payload.result.sources, [dir]);
    assert.equal(path.basename(scan.payload.report), 'report.html');
  });

  it('ends a large scan-done whose parts are gone in scan-error', T, async () => {
    // A large scan-done comes in parts; one whose parts are gone ends in
    // scan-error for the page, never in silence.
    const lost = await jsAsync(`
      const done = arguments[0];
      const b = window.__brimvale;
      const offs = [];
      offs.push(b.listen('scan-error', (m) => { offs.forEach((f) => f()); done('scan-error ' + m); }));
      offs.push(b.listen('scan-done', () => { offs.forEach((f) => f()); done('scan-done'); }));
      b.__dispatchParts('scan-done', {result: {certs: []}}, 4000000000, [['result', 'certs']]);`);
    assert.equal(lost, 'scan-error the scan result could not be read: no such event part');
  });

  it('refuses what the page may not ask, each call with one answer', T, async () => {
    const answers = await jsAsync(`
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
      ]).then(done);`);
    const missingInput =
        'string invalid args `input` for command `start_scan`: command start_scan missing required key input';
    assert.equal(answers.length, 9);
    assert.deepEqual(answers.slice(0, 4), [
      missingInput,
      'string add at least one folder, or include the system certificate stores',
      'string Command read_file not allowed by ACL',
      missingInput,
    ]);
    // A value JSON cannot carry is refused with the engine's text, not left pending.
    assert.match(answers[4], /^string /);
    assert.deepEqual(answers.slice(5), [
      'string not allowed to open /etc/passwd: only the report files of this session can be opened',
      'string Command exec not allowed by ACL',
      'status 404',
      '200 text/html; charset=utf-8',
    ]);
  });

  it('stays on its own pages', T, async () => {
    await js('window.location.href = "https://example.com/"; return 1;');
    await sleep(1000);  // a navigation that was let through has started by then
    assert.equal(await driver.getCurrentUrl(), 'brimvale://app/index.html');
  });

  it('ends the program when its window closes', T, async () => {
    // The program runs as the driver's child.
    const program = () => {
      try {
        return execFileSync('pgrep', ['-P', String(webdriver.pid), '-f', EXE], {encoding: 'utf8'}).trim();
      } catch {
        return '';
      }
    };
    assert.notEqual(program(), '', 'the program runs under the driver');
    // What a restart should bring back: the page's own record of its state
    // (some steps above add folders behind the page's back, unsaved: save
    // once more, as any change through the page would).
    await jsAsync('const done = arguments[0]; saveSettings(); setTimeout(done, 500);');
    remembered = await js(`return {sources: sources.slice(), hostnames: document.getElementById('hostnames').value,
        stores: document.getElementById('opt-stores').checked,
        options: [...document.querySelectorAll('#more-options input[data-key]')].map((b) => [b.dataset.key, b.checked])}`);
    await driver.close().catch(() => {});  // the driver may answer with an error once the program is gone
    await waitFor('the program to end', () => program() === '', 10000);
  });

  it('opens again with the folders, host names and boxes of last time, a folder that is gone marked', T,
     async () => {
       const file = path.join(desk.dataHome, 'Tarnholt', 'Brimvale', 'window.json');
       const kept = fs.readFileSync(file, 'utf8');
       assert.ok(!kept.includes('secret'), 'no password is kept');
       assert.deepEqual(fs.readdirSync(path.dirname(file)).filter((n) => n.startsWith('window.json')),
                        ['window.json']);
       // A remembered folder that is gone by now.
       const gone = path.join(tmp, 'gone-by-now');
       fs.mkdirSync(gone);
       const saved = JSON.parse(kept);
       saved.folders.push(gone);
       fs.writeFileSync(file, JSON.stringify(saved));
       fs.rmdirSync(gone);
       await driver.quit().catch(() => {});
       driver = await openWindow();
       await waitFor('the page', () => js('return document.readyState === "complete" && settingsLoaded'));
       assert.deepEqual(await sourcesShown(), [...remembered.sources, gone]);
       assert.deepEqual(await js(`return [...document.querySelectorAll('#sources .source')].map((r) =>
           r.classList.contains('missing'))`), [...remembered.sources.map(() => false), true]);
       assert.equal(await js('return document.getElementById("hostnames").value'), remembered.hostnames);
       assert.equal(await js('return document.getElementById("opt-stores").checked'), remembered.stores);
       assert.deepEqual(await js(`return [...document.querySelectorAll('#more-options input[data-key]')].map((b) =>
           [b.dataset.key, b.checked])`), remembered.options);
       assert.equal(await js('return document.getElementById("pfx-password").value'), '');
     });
});
