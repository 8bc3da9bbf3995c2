// The page in headless Chromium, served over 127.0.0.1, with its bridge
// (app/ui/bridge.js) over a stub of the window's side that records commands
// and replays events.
//   node --test chromium.test.js      (BRIMVALE_CHROMIUM overrides /usr/bin/chromium)
'use strict';

const {describe, it, before, after, beforeEach} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {chromium} = require('playwright-core');

const {serveFolder} = require('./lib/serve');
const {stubBridgeScript} = require('./lib/stub_bridge');
const {XSS, mainScan, secondScan, bigScan, renewalScan} = require('./lib/scan_data');
const {walkTable, rowsInView} = require('./lib/long_lists');

const UI = path.resolve(__dirname, '../../app/ui');
const T = {timeout: 60000};

let server;
let context;
let profile;
let page;

before(async () => {
  server = await serveFolder(UI);
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.BRIMVALE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    locale: 'en-US',
    viewport: {width: 1180, height: 780},
    timeout: 60000,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
    ],
  });
  // Nothing but our own server may be reached.
  await context.route('**/*', (route) =>
    route.request().url().startsWith(server.url) ? route.continue() : route.abort());
  await context.addInitScript(stubBridgeScript());
  context.setDefaultTimeout(10000);
});

after(async () => {
  if (context) await context.close();
  if (server) await server.close();
  if (profile) fs.rmSync(profile, {recursive: true, force: true});
});

beforeEach(async () => {
  if (page) await page.close();
  page = await context.newPage();
  page.on('pageerror', (e) => {
    throw new Error('page error: ' + e.message);
  });
  // The bridge catches a listener's exception and logs it: a logged error
  // fails the test as an uncaught one would (blocked loads aside).
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) {
      throw new Error('page logged an error: ' + m.text());
    }
  });
  await page.goto(server.url);
});

const text = (sel) => page.locator(sel).textContent();
const isHidden = (sel) => page.$eval(sel, (el) => el.hidden);
const stub = (fn, arg) => page.evaluate(fn, arg);
const emit = (event, payload) => stub(([e, p]) => window.__stub.emit(e, p), [event, payload]);
const calls = () => stub(() => window.__stub.calls);
const rowTexts = (body) =>
  page.$$eval(`#${body} tr`, (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
const rowCount = () => page.evaluate(() => document.getElementById('timeline-body').rows.length);
const names = () => page.$$eval('#timeline-body tr', (rows) => rows.map((r) => r.cells[1].textContent));
// A list of every row longer than a view goes into the document in parts.
const complete = () => page.waitForFunction(() => timelineTable.pending === 0);

async function showResult(done = mainScan()) {
  await page.click('#scan-btn');
  await emit('scan-done', done);
  await page.waitForSelector('#results:not([hidden])');
}

describe('setup panel', () => {
  it('keeps a list of folders without duplicates, with removal and an empty-list text', T, async () => {
    const emptyText = () =>
      page.$eval('#sources', (el) => getComputedStyle(el, '::before').content);
    assert.equal(await emptyText(), '"No folders yet — the Windows stores alone are a fine start."');

    await stub(() => window.__stub.picks.push('/srv/a', '/srv/b', '/srv/a', null, '/srv/A'));
    for (let i = 0; i < 5; i++) await page.click('#add-folder');
    await page.waitForFunction(() => window.__stub.picks.length === 0);
    assert.deepEqual(await page.$$eval('#sources .source', (r) => r.map((x) => x.textContent)),
                     ['/srv/a✕', '/srv/b✕', '/srv/A✕']);
    assert.equal(await page.getAttribute('#sources .source button', 'title'), 'Remove');
    assert.equal(await emptyText(), 'none');

    await page.click('#sources .source:nth-child(2) button');
    assert.deepEqual(await page.$$eval('#sources .source', (r) => r.map((x) => x.firstChild.textContent)),
                     ['/srv/a', '/srv/A']);
    await page.click('#sources .source button');
    await page.click('#sources .source button');
    assert.equal(await page.$eval('#sources', (el) => el.childNodes.length), 0);
    assert.match(await emptyText(), /No folders yet/);
  });

  it('names the stores as the program\'s platform has them', T, async () => {
    const shown = () => page.evaluate(() => [
      document.getElementById('opt-stores').parentElement.textContent,
      getComputedStyle(document.getElementById('sources'), '::before').content,
      window.__brimvale.platform,
      'platform' in document.documentElement.dataset,
      '__brimvaleHost' in window,
    ]);
    const windows = [
      ' Include the Windows certificate stores (CurrentUser & LocalMachine)',
      '"No folders yet — the Windows stores alone are a fine start."', 'windows', false, false,
    ];
    // The window says nothing, or says Windows (or anything else): the page's own texts.
    assert.deepEqual(await shown(), windows);
    for (const platform of ['windows', 'macos']) {
      await page.goto(server.url + '?platform=' + platform);
      assert.deepEqual(await shown(), windows, platform);
    }
    await page.goto(server.url + '?platform=linux');
    assert.deepEqual(await shown(), [
      ' Include the system certificate stores (trust bundle, local CAs, browser databases)',
      '"No folders yet — the system stores alone are a fine start."', 'linux', true, false,
    ]);
    // A folder hides the empty-list text there too.
    await stub(() => window.__stub.picks.push('/srv/a'));
    await page.click('#add-folder');
    await page.waitForSelector('#sources .source');
    assert.equal(await page.$eval('#sources', (el) => getComputedStyle(el, '::before').content), 'none');
  });

  it('sends the exact ScanIn and waits with the button disabled', T, async () => {
    const cases = [
      {name: 'empty password, stores on', pw: '', stores: true, hosts: '', folders: [],
       want: {paths: [], stores: true, pfx_passwords: [], hostnames: ''}},
      {name: 'one space is a password', pw: ' ', stores: false, hosts: '  a.example \n\n# x\nb.example\n',
       folders: ['/srv/x', '/srv/y z'],
       want: {paths: ['/srv/x', '/srv/y z'], stores: false, pfx_passwords: [' '],
              hostnames: '  a.example \n\n# x\nb.example\n'}},
      {name: 'password kept as typed', pw: ' s3cr€t ', stores: true, hosts: 'x', folders: ['/srv/x'],
       want: {paths: ['/srv/x'], stores: true, pfx_passwords: [' s3cr€t '], hostnames: 'x'}},
      {name: 'probing is sent as probe', pw: '', stores: false, hosts: 'shop.example:8443', folders: [],
       boxes: ['#opt-probe'],
       want: {paths: [], stores: false, pfx_passwords: [], hostnames: 'shop.example:8443', probe: true}},
      {name: 'links and formats are sent as follow_links and all_formats', pw: '', stores: false, hosts: '',
       folders: ['/srv/x'], boxes: ['#opt-follow-links', '#opt-all-formats'],
       want: {paths: ['/srv/x'], stores: false, pfx_passwords: [], hostnames: '', follow_links: true,
              all_formats: true}},
      {name: 'only the box ticked travels', pw: '', stores: true, hosts: '', folders: [], boxes: ['#opt-all-formats'],
       want: {paths: [], stores: true, pfx_passwords: [], hostnames: '', all_formats: true}},
    ];
    for (const c of cases) {
      await page.reload();
      await stub((f) => window.__stub.picks.push(...f), c.folders);
      for (let i = 0; i < c.folders.length; i++) await page.click('#add-folder');
      await page.waitForFunction(() => window.__stub.picks.length === 0);
      await page.fill('#pfx-password', c.pw);
      await page.fill('#hostnames', c.hosts);
      await page.setChecked('#opt-stores', c.stores);
      // More options starts collapsed with every opt-in box off.
      assert.equal(await page.$eval('#more-options', (d) => d.open), false, c.name);
      for (const box of ['#opt-probe', '#opt-follow-links', '#opt-all-formats']) {
        assert.equal(await page.$eval(box, (b) => b.checked), false, `${c.name}: ${box}`);
      }
      if (c.boxes) {
        await page.click('#more-options > summary');
        for (const box of c.boxes) await page.setChecked(box, true);
      }
      await page.click('#scan-btn');
      await page.waitForFunction(() => window.__stub.calls.length === 1);
      assert.deepEqual(await calls(), [{cmd: 'start_scan', args: {input: c.want}}], c.name);
      assert.equal(await page.$eval('#scan-btn', (b) => b.disabled), true, c.name);
      assert.equal(await text('#scan-status'), 'Scanning…');
      assert.equal(await isHidden('#scan-status'), false);
    }
  });

  it('shows a refused start_scan in the error box and re-enables the button', T, async () => {
    const msg = 'add at least one folder, or include the Windows certificate stores';
    await stub((m) => window.__stub.replies.push({error: m}), msg);
    await page.setChecked('#opt-stores', false);
    await page.click('#scan-btn');
    await page.waitForSelector('#scan-error:not([hidden])');
    assert.equal(await text('#scan-error'), msg);
    assert.equal(await page.$eval('#scan-btn', (b) => b.disabled), false);
    assert.equal(await isHidden('#scan-status'), true);

    // The next scan hides the box again.
    await page.click('#scan-btn');
    assert.equal(await isHidden('#scan-error'), true);
  });

  it('restores the saved folders, host names and boxes, a folder that is gone marked missing', T, async () => {
    await page.addInitScript(() => {
      window.__stub.settings = {
        folders: [{path: '/srv/kept', missing: false}, {path: '/srv/gone', missing: true}],
        hostnames: 'shop.example\napi.example:8443', stores: false,
        options: {probe: true, follow_links: false, all_formats: true, not_a_box: true},
      };
    });
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#sources .source').length === 2);
    assert.deepEqual(await page.$$eval('#sources .source', (r) => r.map((x) => [x.className, x.textContent])),
                     [['source', '/srv/kept✕'], ['source missing', '/srv/gonemissing✕']]);
    assert.equal(await page.inputValue('#hostnames'), 'shop.example\napi.example:8443');
    assert.equal(await page.$eval('#opt-stores', (b) => b.checked), false);
    assert.equal(await page.$eval('#more-options', (d) => d.open), true);
    assert.deepEqual(await page.$$eval('#more-options input[data-key]', (b) => b.map((x) => [x.dataset.key, x.checked])),
                     [['probe', true], ['follow_links', false], ['all_formats', true],
                      ['check_keys', false]]);
    // Nothing was saved just for reading; the missing folder is sent like any other.
    assert.deepEqual(await stub(() => window.__stub.saved), []);
    await page.click('#scan-btn');
    await page.waitForFunction(() => window.__stub.calls.length === 1);
    assert.deepEqual((await calls())[0].args.input.paths, ['/srv/kept', '/srv/gone']);
  });

  it('saves every change of folders, host names and boxes, never the password', T, async () => {
    const saved = () => stub(() => window.__stub.saved);
    await page.fill('#pfx-password', 'pfx-secret');
    await stub(() => window.__stub.picks.push('/srv/a', '/srv/b'));
    await page.click('#add-folder');
    await page.click('#add-folder');
    await page.waitForFunction(() => window.__stub.saved.length === 2);
    assert.deepEqual((await saved()).map((x) => x.folders), [['/srv/a'], ['/srv/a', '/srv/b']]);
    await page.click('#sources .source button');
    await page.setChecked('#opt-stores', false);
    await page.click('#more-options > summary');
    await page.setChecked('#opt-follow-links', true);
    await page.fill('#hostnames', 'a.example');
    await page.waitForFunction(() => window.__stub.saved.at(-1).hostnames === 'a.example');
    assert.deepEqual((await saved()).at(-1), {
      folders: ['/srv/b'], hostnames: 'a.example', stores: false,
      options: {probe: false, follow_links: true, all_formats: false, check_keys: false},
    });
    // A scan saves at once what it scans.
    await page.fill('#hostnames', 'b.example');
    await page.click('#scan-btn');
    assert.equal((await saved()).at(-1).hostnames, 'b.example');
    assert.ok(!JSON.stringify(await saved()).includes('pfx-secret'));
  });

  it('remembers how many scans to keep and sends it with each scan, refusing what is no count', T, async () => {
    assert.equal(await page.inputValue('#opt-keep'), '');
    await page.click('#more-options > summary');
    await page.fill('#opt-keep', '5');
    await page.waitForFunction(() => window.__stub.saved.length > 0 && window.__stub.saved.at(-1).keep === 5);
    await page.click('#scan-btn');
    await page.waitForFunction(() => window.__stub.calls.length === 1);
    assert.equal((await calls())[0].args.input.keep, '5');

    // Empty or 0 keeps every scan: nothing is sent, nothing remembered.
    const cases = [
      {value: '0', sent: undefined},
      {value: '', sent: undefined},
      {value: '100000', sent: '100000'},
      {value: '2.5', refused: true},
      {value: '100001', refused: true},
    ];
    for (const c of cases) {
      await page.reload();
      await page.click('#more-options > summary');
      await page.fill('#opt-keep', c.value);
      await page.click('#scan-btn');
      if (c.refused) {
        await page.waitForSelector('#scan-error:not([hidden])');
        assert.equal(await text('#scan-error'),
                     'Keep the last N scans: give a whole number from 0 to 100,000 (empty or 0 keeps every scan)');
        assert.deepEqual(await calls(), [], c.value);
        assert.equal(await page.$eval('#scan-btn', (b) => b.disabled), false);
        continue;
      }
      await page.waitForFunction(() => window.__stub.calls.length === 1);
      assert.equal((await calls())[0].args.input.keep, c.sent, c.value);
      assert.equal('keep' in (await stub(() => window.__stub.saved.at(-1))), c.sent !== undefined, c.value);
    }

    // Restored at the next start, with More options open to show it.
    await page.addInitScript(() => {
      window.__stub.settings = {folders: [], hostnames: '', stores: true, options: {}, keep: 7};
    });
    await page.reload();
    await page.waitForFunction(() => settingsLoaded);
    assert.equal(await page.inputValue('#opt-keep'), '7');
    assert.equal(await page.$eval('#more-options', (d) => d.open), true);
  });

  it('counts progress with the locale grouping', T, async () => {
    await page.click('#scan-btn');
    await emit('scan-progress', 1234);
    assert.equal(await text('#scan-status'), 'Scanning… 1,234 files examined');
    await emit('scan-progress', 1234567);
    assert.equal(await text('#scan-status'), 'Scanning… 1,234,567 files examined');
  });

  it('fails soft without the bridge', T, async () => {
    await page.goto(server.url + '?nobridge');
    await page.click('#scan-btn');
    await page.waitForSelector('#scan-error:not([hidden])');
    assert.match(await text('#scan-error'), /not available/);
    assert.equal(await page.$eval('#scan-btn', (b) => b.disabled), false);
    await page.click('#add-folder');
    assert.equal(await isHidden('#scan-error'), false);
  });
});

describe('results', () => {
  it('fills cards, pill and the timeline in result order with days and bands', T, async () => {
    assert.equal(await isHidden('#results'), true);
    await showResult();
    assert.deepEqual(
        await page.$$eval('#band-cards .card', (cards) => cards.map((c) => [
          c.dataset.goto, c.querySelector('.num').className, c.querySelector('.num').textContent,
          c.textContent.slice(c.querySelector('.num').textContent.length)])),
        [['all', 'num', '7', 'certificates'], ['expired', 'num expired', '2', 'expired'],
         ['d30', 'num d30', '3', '≤ 30 days'], ['d90', 'num d90', '1', '≤ 90 days'],
         ['ok', 'num ok', '1', 'healthy']]);
    assert.equal(await text('#findings-count'), '5');

    assert.deepEqual(await rowTexts('timeline-body'), [
      ['400 ago', 'old.example.org', '2025-04-23', 'RSA 2048', 'sha256WithRSAEncryption', '/srv/certs/old.example.org.pem'],
      ['1 ago', 'Just Expired', '2026-05-28', 'RSA 2048', 'sha256WithRSAEncryption', '/srv/certs/Just_Expired.pem'],
      ['0', 'Edge Gateway', '2026-05-28', 'EC P-256', 'ecdsa-with-SHA256', '/srv/certs/edge.pem+1 more'],
      ['10', XSS, '2026-06-07', 'RSA 2048', 'sha256WithRSAEncryption', '/srv/certs/_img_src_x_onerror_window._xss_1_.pem'],
      ['30', 'thirty.example.com', '2026-06-28', 'RSA 2048', 'sha256WithRSAEncryption', '/srv/certs/thirty.example.com.pem'],
      ['60', 'api.example.com', '2026-07-27', 'RSA 2048', 'sha256WithRSAEncryption', '/srv/certs/api.example.com.pem'],
      ['400', 'Shop Frontend', '2027-07-02', 'RSA 2048', 'sha256WithRSAEncryption', '/srv/certs/Shop_Frontend.pem'],
    ]);
    assert.deepEqual(await page.$$eval('#timeline-body tr', (rows) => rows.map((r) => [r.cells[0].className, r.cells[5].className])),
                     [['days expired', 'loc'], ['days expired', 'loc'], ['days d30', 'loc'], ['days d30', 'loc'],
                      ['days d30', 'loc'], ['days d90', 'loc'], ['days ok', 'loc']]);
    assert.equal(await page.$eval('#scan-btn', (b) => b.disabled), false);
    assert.equal(await isHidden('#scan-status'), true);
  });

  it('filters by band from chips and cards, and by name', T, async () => {
    await showResult();
    const activeChips = () => page.$$eval('.bandchip.active', (c) => c.map((x) => x.dataset.band));
    await page.click('.bandchip[data-band="expired"]');
    assert.deepEqual(await names(), ['old.example.org', 'Just Expired']);
    assert.deepEqual(await activeChips(), ['expired']);

    await page.click('#band-cards .card[data-goto="d90"]');
    assert.deepEqual(await names(), ['api.example.com']);
    assert.deepEqual(await activeChips(), ['d90']);
    await page.click('#band-cards .card[data-goto="ok"]');
    assert.deepEqual(await names(), ['Shop Frontend']);
    await page.click('#band-cards .card[data-goto="all"]');
    assert.equal((await names()).length, 7);
    assert.deepEqual(await activeChips(), ['all']);

    // Trimmed, case-folded, common names only (never the SANs).
    const cases = [
      ['  EXAMPLE.COM ', ['thirty.example.com', 'api.example.com']],
      ['gate', ['Edge Gateway']],
      ['zebra', []],
      ['<img', [XSS]],
      ['', null],
    ];
    for (const [needle, want] of cases) {
      await page.fill('#search', needle);
      if (want) assert.deepEqual(await names(), want, needle);
      else assert.equal((await names()).length, 7);
    }
    await page.fill('#search', 'example');
    await page.click('.bandchip[data-band="d30"]');
    assert.deepEqual(await names(), ['thirty.example.com']);
  });

  it('lists findings with severity classes, and shows markup as text', T, async () => {
    await showResult();
    await page.click('.tab[data-tab="findings"]');
    assert.equal(await isHidden('#tab-findings'), false);
    assert.equal(await isHidden('#tab-timeline'), true);
    assert.deepEqual(await page.$$eval('.tab', (t) => t.map((x) => x.classList.contains('active'))), [false, true]);
    assert.deepEqual(await rowTexts('findings-body'), [
      ['high', 'old.example.org', 'expired 400 days ago'],
      ['high', XSS, 'expires in 10 days'],
      ['medium', 'api.example.com', 'expires in 60 days'],
      ['info', 'api.example.com', 'issuer "CN=Tarn Test CA" not found <b>among</b> the scanned certificates'],
      ['medium', '/srv/certs/locked.pfx', 'could not open the container (wrong password?)'],
    ]);
    assert.deepEqual(await page.$$eval('#findings-body tr', (r) => r.map((x) => x.cells[0].className)),
                     ['sev sev-high', 'sev sev-high', 'sev sev-medium', 'sev sev-info', 'sev sev-medium']);
    // Nothing from the data became an element.
    assert.equal(await page.$$eval('main img, main b', (els) => els.filter((e) => !e.closest('.card')).length), 0);
    assert.equal(await page.evaluate(() => window.__xss), undefined);

    await page.click('.tab[data-tab="timeline"]');
    assert.equal(await isHidden('#tab-findings'), true);
    assert.equal(await isHidden('#tab-timeline'), false);
  });

  it('shows the detail dialog of a row', T, async () => {
    await showResult();
    const detail = () => page.$$eval('#detail-list > *', (els) =>
      els.map((e) => e.tagName + (e.className ? '.' + e.className : '') + ' ' + e.textContent));
    assert.equal(await text('#detail-title'), 'Certificate');

    await page.click('#timeline-body tr:nth-child(3)');
    assert.equal(await page.$eval('#detail-dialog', (d) => d.open && d.matches(':modal')), true);
    assert.equal(await text('#detail-title'), 'Edge Gateway');
    const fp = mainScan().result.certs[2].fingerprint;
    assert.deepEqual(await detail(), [
      'DT Subject', 'DD CN=Edge Gateway,O=Example Ltd',
      'DT Issuer', 'DD CN=Edge Gateway,O=Example Ltd',
      'DT Valid from', 'DD 2026-02-27',
      'DT Expires', 'DD 2026-05-28 (0 days left)',
      'DT Key', 'DD EC P-256',
      'DT Signature', 'DD ecdsa-with-SHA256',
      'DT Serial', 'DD.mono 0A1B2C',
      'DT SANs', 'DD.mono edge.example.net, 10.0.0.7',
      'DT CA', 'DD yes',
      'DT Self-signed', 'DD yes',
      'DT Seen at', 'DD.mono paths /srv/certs/edge.pem\nstore:LocalMachine\\My',
      'DT SHA-256', 'DD.mono ' + fp,
    ]);
    // Locations read as lines.
    const seenAt = page.locator('#detail-list dd').nth(10);
    assert.equal(await seenAt.evaluate((el) => el.innerText), '/srv/certs/edge.pem\nstore:LocalMachine\\My');
    await page.click('#detail-dialog [data-close]');
    assert.equal(await page.$eval('#detail-dialog', (d) => d.open), false);

    // Expired, no SANs, markup in the name; Escape closes.
    await page.click('#timeline-body tr:nth-child(1)');
    const values = await page.$$eval('#detail-list dd', (dd) => dd.map((d) => d.textContent));
    assert.equal(values[3], '2025-04-23 (expired)');
    assert.equal(values[7], '—');
    assert.equal(values[8], 'no');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#detail-dialog', (d) => d.open), false);
    await page.click('#timeline-body tr:nth-child(4)');
    assert.equal(await text('#detail-title'), XSS);
    assert.equal(await page.$eval('#detail-list dd', (d) => d.textContent), 'CN=' + XSS);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
  });

  it('lists the files holding the private key when the scan checked keys', T, async () => {
    const done = secondScan();
    done.result.certs[0].key_locations = [];
    done.result.certs[1].key_locations = ['/srv/tls/tls.key', '/backup/<b>tls</b>.key'];
    await showResult(done);
    const rows = () => page.$$eval('#detail-list dt', (dts) =>
      dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent, dt.nextElementSibling.className]));
    await page.click('#timeline-body tr:nth-child(2)');
    const withKey = await rows();
    assert.deepEqual(withKey.slice(-2),
                     [['Private key', '/srv/tls/tls.key\n/backup/<b>tls</b>.key', 'mono paths'],
                      ['SHA-256', done.result.certs[1].fingerprint, 'mono']]);
    await page.keyboard.press('Escape');
    await page.click('#timeline-body tr:nth-child(1)');
    assert.deepEqual((await rows()).at(-2), ['Private key', 'none found', '']);
    await page.keyboard.press('Escape');
    // A scan without the key checks has no such row.
    await showResult(secondScan());
    await page.click('#timeline-body tr:nth-child(2)');
    assert.equal((await rows()).some(([term]) => term === 'Private key'), false);
    await page.keyboard.press('Escape');
  });

  it('opens the report and the CSV only once a result exists', T, async () => {
    await page.evaluate(() => {
      document.getElementById('open-report').click();
      document.getElementById('open-csv').click();
    });
    assert.deepEqual(await stub(() => window.__stub.opened), []);
    await showResult();
    await page.click('#open-report');
    await page.click('#open-csv');
    await page.waitForFunction(() => window.__stub.opened.length === 2);
    const done = mainScan();
    assert.deepEqual(await stub(() => window.__stub.opened), [done.report, done.csv]);
  });

  it('shows the verdict and where the reports are, and opens that folder', T, async () => {
    await showResult();
    const done = mainScan();
    assert.equal(await text('#verdict'), 'Action needed — expired certificates or high findings');
    assert.equal(await page.getAttribute('#verdict', 'class'), 'verdict bad');
    assert.equal(await text('#reports-in'), 'Reports in ' + done.folder);
    await page.click('#open-folder');
    await page.waitForFunction(() => window.__stub.opened.length === 1);
    assert.deepEqual(await stub(() => window.__stub.opened), [done.folder]);
    const healthy = secondScan();
    healthy.result.certs.shift();
    healthy.result.counts = {certs: 1, ok: 1};
    healthy.verdict = 'All certificates healthy';
    await showResult(healthy);
    assert.equal(await text('#verdict'), 'All certificates healthy');
    assert.equal(await page.getAttribute('#verdict', 'class'), 'verdict ok');
    assert.equal(await text('#reports-in'), 'Reports in /tmp/scan-2');
  });

  it('stops a running scan and keeps the results of the scan before', T, async () => {
    await showResult();
    assert.equal(await isHidden('#stop-btn'), true);
    await page.click('#scan-btn');
    assert.equal(await isHidden('#stop-btn'), false);
    await emit('scan-progress', 400);
    await page.click('#stop-btn');
    await page.waitForSelector('#stop-btn[hidden]', {state: 'attached'});
    assert.deepEqual((await calls()).map((c) => c.cmd), ['start_scan', 'start_scan', 'stop_scan']);
    assert.equal(await text('#scan-status'), 'Scan stopped — nothing was written.');
    assert.equal(await page.$eval('#scan-btn', (b) => b.disabled), false);
    // A late progress event changes nothing; the earlier results stay.
    await emit('scan-progress', 600);
    assert.equal(await text('#scan-status'), 'Scan stopped — nothing was written.');
    assert.equal((await names()).length, 7);
    assert.equal(await isHidden('#results'), false);

    // Too late to stop: the scan had ended and its result is on its way.
    await page.click('#scan-btn');
    await stub(() => window.__stub.replies.push({value: false}));
    await page.click('#stop-btn');
    await page.waitForFunction(() => window.__stub.calls.length === 5);
    assert.equal(await page.$eval('#scan-btn', (b) => b.disabled), true);
    await emit('scan-done', secondScan());
    assert.deepEqual(await names(), ['second-expired.example', 'second-ok.example']);
    assert.equal(await isHidden('#stop-btn'), true);
  });

  it('keeps band, name filter and tab across scans; a failed scan keeps the result', T, async () => {
    await showResult();
    await page.click('.bandchip[data-band="expired"]');
    await page.fill('#search', 'EXPIRED');
    await page.click('.tab[data-tab="findings"]');

    await showResult(secondScan());
    assert.equal(await isHidden('#tab-findings'), false);
    assert.equal(await page.inputValue('#search'), 'EXPIRED');
    assert.deepEqual(await names(), ['second-expired.example']);
    assert.equal(await text('#findings-count'), '0');
    assert.equal(await page.$$eval('#findings-body tr', (r) => r.length), 0);
    assert.equal(await text('#band-cards .card[data-goto="all"] .num'), '2');

    await page.click('#scan-btn');
    await emit('scan-progress', 200);
    await emit('scan-error', 'Permission denied (os error 13)');
    assert.equal(await text('#scan-error'), 'Permission denied (os error 13)');
    assert.equal(await isHidden('#scan-status'), true);
    assert.equal(await page.$eval('#scan-btn', (b) => b.disabled), false);
    assert.equal(await isHidden('#results'), false);
    assert.deepEqual(await names(), ['second-expired.example']);
    await page.click('#open-report');
    await page.waitForFunction(() => window.__stub.opened.length === 1);
    assert.deepEqual(await stub(() => window.__stub.opened), ['/tmp/scan-2/report.html']);
  });
});

describe('reading and sorting the timeline', () => {
  // A certificate found in six places, with a long name and deep paths.
  function manyPlaces() {
    const done = mainScan();
    const deep = '/srv/tenants/corp.example/production/frontend/tls/certificates';
    done.result.certs[6].locations = [1, 2, 3, 4, 5, 6].map((k) => `${deep}/site-${k}/tls.crt`);
    done.result.certs[5].common_name = 'corp.example internal issuing authority for the frontends of every tenant';
    return done;
  }

  it('gives every certificate one row height, the first location and "+N more"', T, async () => {
    const done = manyPlaces();
    for (const size of [{width: 1180, height: 780}, {width: 940, height: 620}]) {
      await page.setViewportSize(size);
      await page.reload();
      await showResult(done);
      const heights = await page.$$eval('#timeline-body tr', (rows) => rows.map((r) => r.getBoundingClientRect().height));
      assert.deepEqual([...new Set(heights)], [38], `${size.width}: ${heights}`);
    }
    const loc = await page.$eval('#timeline-body tr:nth-child(7) td.loc', (td) => ({
      first: td.querySelector('.first').textContent, more: td.querySelector('.more').textContent, title: td.title}));
    assert.deepEqual(loc, {first: done.result.certs[6].locations[0], more: '+5 more',
                           title: done.result.certs[6].locations.join('\n')});
    assert.equal(await page.$eval('#timeline-body tr:nth-child(6) td:nth-child(2)', (td) => td.title),
                 done.result.certs[5].common_name);
    // Cut short, a path loses its beginning: its end (the file name) stays in view.
    const cut = await page.$eval('#timeline-body tr:nth-child(7) td.loc .first', (el) => {
      const box = el.getBoundingClientRect();
      const text = el.firstChild.getBoundingClientRect();
      return {cut: el.scrollWidth > el.clientWidth, startHidden: text.left < box.left - 1, endShown: text.right <= box.right + 1};
    });
    assert.deepEqual(cut, {cut: true, startHidden: true, endShown: true});
  });

  it('breaks paths in the dialog and the findings only after a separator', T, async () => {
    const done = manyPlaces();
    done.result.findings[4].subject =
        '/srv/tenants/corp.example/production/frontend/containers/customers/eu-west/locked/client/bundle.pfx';
    // The window at its minimum size.
    await page.setViewportSize({width: 940, height: 620});
    await page.reload();
    await showResult(done);
    // Every piece between two break opportunities stays on one line.
    const piecesOnOneLine = (sel) => page.$eval(sel, (el) => {
      const texts = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE);
      const lines = (n) => {
        const r = document.createRange();
        r.selectNodeContents(n);
        return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size;
      };
      return {pieces: texts.length, split: texts.filter((n) => lines(n) > 1).map((n) => n.textContent),
              height: el.getBoundingClientRect().height};
    });
    await page.click('#timeline-body tr:nth-child(7)');
    const seen = await piecesOnOneLine('#detail-list dd:nth-of-type(11)');
    assert.ok(seen.pieces > 10, JSON.stringify(seen));
    assert.deepEqual(seen.split, []);
    await page.keyboard.press('Escape');
    await page.click('.tab[data-tab="findings"]');
    const subject = await piecesOnOneLine('#findings-body tr:nth-child(5) td:nth-child(2)');
    assert.ok(subject.height > 40, `the path wraps: ${JSON.stringify(subject)}`);
    assert.deepEqual(subject.split, []);
  });

  it('sorts by days left, certificate and expiry, by click and keyboard, and keeps the order when filtering', T, async () => {
    await showResult();
    const order = mainScan().result.certs.map((c) => c.common_name);
    const sortState = () => page.$$eval('table.timeline th', (th) => th.map((t) => t.getAttribute('aria-sort')));
    await page.click('th[data-sort="days"] button');
    assert.deepEqual(await names(), order);
    assert.deepEqual(await sortState(), ['ascending', 'none', 'none', null, null, null]);
    await page.click('th[data-sort="days"] button');
    assert.deepEqual(await names(), [...order].reverse());
    assert.deepEqual(await sortState(), ['descending', 'none', 'none', null, null, null]);

    // From the keyboard: the header buttons take focus and Enter or Space sorts.
    await page.focus('th[data-sort="name"] button');
    await page.keyboard.press('Enter');
    const byName = ['<img src=x onerror="window.__xss=1">', 'api.example.com', 'Edge Gateway', 'Just Expired',
                    'old.example.org', 'Shop Frontend', 'thirty.example.com'];
    assert.deepEqual(await names(), byName);
    await page.keyboard.press(' ');
    assert.deepEqual(await names(), [...byName].reverse());
    assert.deepEqual(await sortState(), ['none', 'descending', 'none', null, null, null]);

    // Filters keep the order; so does the next result.
    await page.fill('#search', 'example');
    assert.deepEqual(await names(), ['thirty.example.com', 'old.example.org', 'api.example.com']);
    await page.click('.bandchip[data-band="d30"]');
    assert.deepEqual(await names(), ['thirty.example.com']);
    await page.fill('#search', '');
    await page.click('.bandchip[data-band="all"]');
    await page.click('th[data-sort="expires"] button');
    await page.click('th[data-sort="expires"] button');
    await showResult(secondScan());
    assert.deepEqual(await names(), ['second-ok.example', 'second-expired.example']);
  });

  it('sorts a long, windowed list and walks it in that order', T, async () => {
    const done = bigScan(3000);
    await showResult(done);
    await page.click('th[data-sort="days"] button');
    await page.click('th[data-sort="days"] button');
    const seen = await page.evaluate(walkTable, {body: 'timeline-body', col: 1});
    assert.equal(seen.uncovered, 0);
    // Latest expiry first; certificates of one expiry keep the result's order.
    const want = done.result.certs.map((c, i) => [c, i]).sort(([a, i], [b, j]) => b.not_after - a.not_after || i - j);
    assert.deepEqual(seen.texts, want.map(([c]) => c.common_name));
  });
});

describe('keyboard', () => {
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return el && el.tagName === 'TR' ? el.parentElement.id + ' ' + el.dataset.i : el && el.tagName;
  });
  const dialogOpen = () => page.$eval('#detail-dialog', (d) => d.open);

  it('reaches the rows with Tab, moves with the arrows, opens with Enter or Space and comes back on Escape', T, async () => {
    await showResult();
    // From the last band chip, past the sortable headers, to the first row.
    await page.focus('.bandchip[data-band="ok"]');
    for (let k = 0; k < 4; k++) await page.keyboard.press('Tab');
    assert.equal(await focused(), 'timeline-body 0');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'timeline-body 1');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'timeline-body 2');
    await page.keyboard.press('Enter');
    assert.equal(await dialogOpen(), true);
    assert.equal(await text('#detail-title'), 'Edge Gateway');
    await page.keyboard.press('Escape');
    assert.equal(await dialogOpen(), false);
    assert.equal(await focused(), 'timeline-body 2');

    await page.keyboard.press('ArrowUp');
    await page.keyboard.press(' ');
    assert.equal(await text('#detail-title'), 'Just Expired');
    // The Close button gives focus back too; the page did not scroll on Space.
    await page.click('#detail-dialog [data-close]');
    assert.equal(await focused(), 'timeline-body 1');
  });

  it('opens the certificate a finding is about, or the file of a file finding', T, async () => {
    await showResult();
    await page.click('.tab[data-tab="findings"]');
    const cases = [
      {row: 2, how: 'Enter', title: XSS},
      {row: 4, how: ' ', title: 'api.example.com'},
      {row: 5, how: 'click', title: '/srv/certs/locked.pfx',
       list: ['File', '/srv/certs/locked.pfx', 'Finding', 'could not open the container (wrong password?)',
              'Severity', 'medium']},
    ];
    for (const c of cases) {
      const row = `#findings-body tr:nth-child(${c.row})`;
      if (c.how === 'click') {
        await page.click(row);
      } else {
        await page.focus(row);
        await page.keyboard.press(c.how);
      }
      assert.equal(await dialogOpen(), true, c.title);
      assert.equal(await text('#detail-title'), c.title);
      if (c.list) assert.deepEqual(await page.$$eval('#detail-list > *', (e) => e.map((x) => x.textContent)), c.list);
      await page.keyboard.press('Escape');
      assert.equal(await focused(), 'findings-body ' + (c.row - 1));
    }
  });

  it('makes the summary cards buttons that filter from the keyboard', T, async () => {
    await showResult();
    assert.deepEqual(await page.$$eval('#band-cards .card', (c) => c.map((x) => x.tagName + ' ' + x.type)),
                     Array(5).fill('BUTTON button'));
    await page.focus('#band-cards .card[data-goto="expired"]');
    await page.keyboard.press('Enter');
    assert.deepEqual(await names(), ['old.example.org', 'Just Expired']);
    await page.keyboard.press('Tab');
    await page.keyboard.press(' ');
    assert.deepEqual(await names(), ['Edge Gateway', XSS, 'thirty.example.com']);
  });
});

describe('since the previous scan', () => {
  const cardsTop = () => page.$eval('#band-cards', (el) => el.getBoundingClientRect().top + window.scrollY);
  const changesOpen = () => page.$eval('#changes-dialog', (d) => d.open);
  const activeId = () => page.evaluate(() => document.activeElement && document.activeElement.id);

  it('says what changed in one line above the cards, which do not move for it', T, async () => {
    // The same result, once without and once with the changes.
    const without = renewalScan();
    without.changes = null;
    await showResult(without);
    assert.equal(await isHidden('#since-btn'), true);
    assert.equal(await isHidden('#no-comparison'), true);
    const top = await cardsTop();

    await showResult(renewalScan());
    assert.equal(await isHidden('#since-btn'), false);
    assert.equal(await text('#since-btn'), 'Since 2026-05-27 19:26 UTC: 1 new · 1 renewed · 2 gone · 1 finding resolved');
    assert.deepEqual(await page.$eval('#since-btn', (b) => [b.tagName, b.type]), ['BUTTON', 'button']);
    assert.equal(await cardsTop(), top);

    // Nothing changed; a previous scan that could not be read; none at all.
    const quiet = renewalScan();
    quiet.changes.changes = [];
    quiet.changes.counts = {new: 0, renewed: 0, gone: 0, moved: 0, findings_raised: 0, findings_resolved: 0};
    await showResult(quiet);
    assert.equal(await text('#since-btn'), 'Since 2026-05-27 19:26 UTC: no changes');
    const unread = without;
    unread.no_comparison = '/data/scans/scan-1 <b>x</b>: not a scan.json: it ends early';
    await showResult(unread);
    assert.equal(await isHidden('#since-btn'), true);
    assert.equal(await text('#no-comparison'), 'No comparison: /data/scans/scan-1 <b>x</b>: not a scan.json: it ends early');
    assert.equal(await cardsTop(), top);
    unread.no_comparison = null;
    await showResult(unread);
    assert.equal(await isHidden('#no-comparison'), true);
    assert.equal(await cardsTop(), top);
  });

  it('lists the changes in a dialog, opened and closed by keyboard and mouse', T, async () => {
    await showResult(renewalScan());
    await page.focus('#since-btn');
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#changes-dialog', (d) => d.open && d.matches(':modal')), true);
    assert.equal(await text('#changes-title'), 'Changes since 2026-05-27 19:26 UTC');
    assert.deepEqual(await page.$$eval('#changes-list li', (items) =>
      items.map((li) => [li.firstChild.className, li.firstChild.textContent, li.lastChild.textContent])), [
      ['chg chg-renewed', 'renewed', 'shop.example, expires 2026-08-25 (/etc/le/archive/shop/cert3.pem); ' +
       'replaces the one that expires 2026-06-17 (/etc/le/archive/shop/cert2.pem)'],
      ['chg chg-new', 'new', 'new.example, expires 2027-03-24 (/srv/certs/new.example.pem)'],
      ['chg chg-gone', 'gone', 'old.example, expired 2026-05-23 (/srv/certs/old.pem)'],
      ['chg chg-gone', 'gone', '<b>legacy</b>.example, expires 2026-07-07 (/srv/certs/legacy.pem)'],
      ['chg chg-resolved', 'resolved', 'medium /srv/certs/locked.pfx: could not open the container (wrong password?)'],
    ]);
    assert.equal(await page.$$eval('#changes-dialog b', (b) => b.length), 0);
    assert.equal(await isHidden('#changes-more'), true);
    // The list takes focus first (it scrolls by the arrow keys), then Close.
    assert.equal(await activeId(), 'changes-list');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.close), 'changes-dialog');
    await page.keyboard.press('Escape');
    assert.equal(await changesOpen(), false);
    assert.equal(await activeId(), 'since-btn');

    await page.keyboard.press(' ');
    assert.equal(await changesOpen(), true);
    await page.click('#changes-dialog [data-close]');
    assert.equal(await changesOpen(), false);
    assert.equal(await activeId(), 'since-btn');
    await page.click('#since-btn');
    assert.equal(await changesOpen(), true);
    await page.keyboard.press('Escape');
    assert.equal(await changesOpen(), false);

    // More than the page was sent: where the rest is.
    const long = renewalScan();
    long.changes.omitted = 1234;
    await showResult(long);
    await page.click('#since-btn');
    assert.equal(await text('#changes-more'), '… and 1,234 more in ' + long.changes.file);
    await page.keyboard.press('Escape');
  });

  it('says which certificate superseded an older one, in its row and its dialog', T, async () => {
    await showResult(renewalScan());
    const superseded = 'superseded by shop.example, expires 2026-08-25 (/etc/le/archive/shop/cert3.pem)';
    // In place of the key and the signature, which the dialog still shows.
    assert.deepEqual(await rowTexts('timeline-body'), [
      ['210 ago', 'shop.example', '2025-10-30', superseded, '/etc/le/archive/shop/cert1.pem'],
      ['20', 'shop.example', '2026-06-17', superseded, '/etc/le/archive/shop/cert2.pem'],
      ['89', 'shop.example', '2026-08-25', 'RSA 2048', 'sha256WithRSAEncryption', '/etc/le/archive/shop/cert3.pem+1 more'],
      ['300', 'new.example', '2027-03-24', 'RSA 2048', 'sha256WithRSAEncryption', '/srv/certs/new.example.pem'],
    ]);
    assert.deepEqual(await page.$$eval('#timeline-body tr', (rows) => rows.map((r) => [r.className, r.cells[3].className,
      r.cells[3].title])), [
      ['superseded', 'superseded-by', superseded], ['superseded', 'superseded-by', superseded], ['', '', ''], ['', '', '']]);
    // One line of the row's height, as wide as the two columns it takes, and
    // the locations still in their column.
    const box = await page.evaluate(() => {
      const [old, , next] = document.querySelectorAll('#timeline-body tr');
      const rect = (el) => el.getBoundingClientRect();
      return {note: Math.round(rect(old.cells[3]).width),
              keyAndSig: Math.round(rect(next.cells[4]).right - rect(next.cells[3]).left),
              row: rect(old).height, loc: rect(old.cells[4]).left === rect(next.cells[5]).left};
    });
    assert.deepEqual(box, {note: box.keyAndSig, keyAndSig: box.keyAndSig, row: 38, loc: true});
    assert.ok(box.note > 250, JSON.stringify(box));

    const rows = () => page.$$eval('#detail-list dt', (dts) => dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));
    await page.click('#timeline-body tr:nth-child(2)');
    assert.deepEqual((await rows()).slice(3, 5), [['Expires', '2026-06-17 (20 days left)'], ['Status', superseded]]);
    await page.keyboard.press('Escape');
    await page.click('#timeline-body tr:nth-child(3)');
    assert.equal((await rows()).some(([term]) => term === 'Status'), false);
    await page.keyboard.press('Escape');
  });
});

describe('style essentials', () => {
  it('applies the theme, the hidden rule and the layout limits', T, async () => {
    await showResult();
    const st = await page.evaluate(() => {
      const cs = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo);
      const root = getComputedStyle(document.documentElement);
      // An element whose own rule says display:flex still hides.
      const probe = document.querySelector('.row');
      probe.hidden = true;
      const hiddenDisplay = getComputedStyle(probe).display;
      probe.hidden = false;
      return {
        accent: root.getPropertyValue('--accent').trim(),
        bg: root.getPropertyValue('--bg').trim(),
        mono: root.getPropertyValue('--mono').trim(),
        hiddenDisplay,
        bodySelect: cs('body').userSelect,
        inputSelect: cs('#search').userSelect,
        mainWidth: cs('.main').maxWidth,
        panelRadius: cs('.panel').borderTopLeftRadius,
        // Declared width: computed borders snap to whole device pixels.
        panelBorder: [...document.styleSheets[0].cssRules].find((r) => r.selectorText === '.panel').style.border,
        btnRadius: parseFloat(cs('#scan-btn').borderTopLeftRadius) >= 100,
        btnWeight: cs('#scan-btn').fontWeight,
        wrapMax: cs('.tablewrap').maxHeight,
        headPosition: cs('.tablewrap thead').position,
        daysWeight: cs('#timeline-body td.days').fontWeight,
        dialogMax: cs('#detail-dialog').width,
        viewportH: innerHeight,
      };
    });
    assert.equal(st.accent, '#c4602f');
    assert.equal(st.bg, '#f7f1e7');
    assert.equal(st.mono, 'ui-monospace, Consolas, monospace');
    assert.equal(st.hiddenDisplay, 'none');
    assert.equal(st.bodySelect, 'none');
    assert.equal(st.inputSelect, 'text');
    assert.equal(st.mainWidth, '1080px');
    assert.equal(st.panelRadius, '18px');
    assert.match(st.panelBorder, /^1\.5px solid/);
    assert.equal(st.btnRadius, true);
    assert.equal(st.btnWeight, '700');
    assert.equal(st.wrapMax, `${Math.round(0.52 * st.viewportH * 100) / 100}px`);
    assert.equal(st.headPosition, 'sticky');
    assert.equal(st.daysWeight, '800');

    await page.click('#timeline-body tr');
    const artifacts = path.resolve(__dirname, '../../test-artifacts');
    fs.mkdirSync(artifacts, {recursive: true});
    await page.screenshot({path: path.join(artifacts, 'chromium-detail.png')});
    const dialog = await page.evaluate(() => ({
      width: document.getElementById('detail-dialog').getBoundingClientRect().width,
      term: getComputedStyle(document.getElementById('detail-list')).gridTemplateColumns.split(' ')[0],
      ddSelect: getComputedStyle(document.querySelector('#detail-list dd')).userSelect,
    }));
    assert.equal(dialog.width, 600);
    assert.equal(dialog.term, '120px');
    assert.equal(dialog.ddSelect, 'text');
    await page.setViewportSize({width: 500, height: 700});
    assert.equal(await page.$eval('#detail-dialog', (d) => d.getBoundingClientRect().width), 470);
  });
});

describe('long results', () => {
  // 3,000 certificates, earliest expiry first: 1,000 expired, 155 within 30
  // days, 300 within 90, 1,545 healthy; one finding each.
  const N = 3000;
  const big = () => bigScan(N);
  const allNames = () => big().result.certs.map((c) => c.common_name);
  const bodyAttributes = (id) => page.$eval('#' + id, (b) => b.getAttributeNames().sort());
  const walk = (body, col) => page.evaluate(walkTable, {body, col});
  const inView = async (body, col, at) => {
    const seen = await page.evaluate(rowsInView, {body, col, at});
    assert.ok(seen.covered, `rows cover the view at ${at}`);
    return seen.rows;
  };

  it('scrolls through every row of a long timeline, in order, with a window of rows', T, async () => {
    await showResult(big());
    assert.equal(await text('#band-cards .card[data-goto="all"] .num'), String(N));
    assert.ok(await rowCount() < 200, `${await rowCount()} rows in the document`);
    const seen = await walk('timeline-body', 1);
    assert.equal(seen.uncovered, 0);
    assert.ok(seen.mostRows < 200);
    assert.deepEqual(seen.texts, allNames());
    // The last rows show what every row shows.
    assert.deepEqual((await rowTexts('timeline-body')).at(-1),
                     ['399', 'host-02999.big.example', '2027-07-01', 'RSA 2048', 'sha256WithRSAEncryption',
                      '/srv/certs/host_02999.big.example.pem']);
    assert.equal(await page.$eval('#timeline-body tr:last-child td', (td) => td.className), 'days ok');
  });

  it('filters by chip, card and name, and opens the dialog of a windowed row', T, async () => {
    await showResult(big());
    const certs = big().result.certs;
    await page.click('.bandchip[data-band="ok"]');
    const seen = await walk('timeline-body', 1);
    assert.equal(seen.uncovered, 0);
    assert.deepEqual(seen.texts, certs.slice(1455).map((c) => c.common_name));

    // A row in the middle of the list, scrolled to, opens its own certificate.
    const middle = await inView('timeline-body', 1, 0.5);
    assert.ok(middle.length >= 5);
    const pick = middle[2];
    assert.equal(certs[pick.i].common_name, pick.text);
    await page.click(`#timeline-body tr[data-i="${pick.i}"]`);
    assert.equal(await text('#detail-title'), pick.text);
    assert.equal(await page.$eval('#detail-list dd:last-child', (d) => d.textContent), certs[pick.i].fingerprint);
    await page.keyboard.press('Escape');

    // At most 1,000 rows: every row in the document, as for a small result.
    const cases = [
      {how: () => page.fill('#search', ' HOST-02'), rows: 1000, first: 'host-02000.big.example'},
      {how: () => page.fill('#search', 'host-0'), rows: 1545, first: 'host-01455.big.example'},
      {how: () => page.click('#band-cards .card[data-goto="d90"]'), rows: 300, first: 'host-01155.big.example'},
      {how: () => page.click('.bandchip[data-band="all"]'), rows: N, first: 'host-00000.big.example'},
      {how: () => page.click('.bandchip[data-band="expired"]'), rows: 1000, first: 'host-00000.big.example'},
    ];
    for (const c of cases) {
      await c.how();
      await complete();
      const count = await rowCount();
      const windowed = c.rows > 1000;
      if (windowed) assert.ok(count < 200, `${c.rows} rows: ${count} in the document`);
      else assert.equal(count, c.rows);
      assert.deepEqual(await bodyAttributes('timeline-body'), windowed ? ['class', 'id', 'style'] : ['id'], c.rows);
      const top = await inView('timeline-body', 1, 0);
      assert.equal(top[0].text, c.first);
      if (!windowed) assert.deepEqual(await names(), certs.filter((x, i) => i >= certs.findIndex((y) =>
          y.common_name === c.first)).map((x) => x.common_name).slice(0, c.rows));
    }
  });

  it('ends with exactly the last list when the filter changes while rows are still being added', T, async () => {
    await showResult(big());
    const certs = big().result.certs;
    const search = (needle) => ['search', needle];
    const click = (css) => ['click', css];
    const cases = [
      {steps: [search('host-02'), search('host-01')], from: 1000, rows: 1000},
      {steps: [search(''), click('.bandchip[data-band="expired"]'), click('#band-cards .card[data-goto="d90"]')],
       from: 1155, rows: 300},
      {steps: [click('.bandchip[data-band="expired"]'), search('host-000')], from: 0, rows: 100},
      // Longer than a list of every row: a window of rows.
      {steps: [search(''), click('.bandchip[data-band="all"]')], from: 0, rows: N},
    ];
    for (const c of cases) {
      // All steps in one task: the list before the last is still being added.
      const pending = await page.evaluate((steps) => steps.map(([how, arg]) => {
        if (how === 'click') {
          document.querySelector(arg).click();
        } else {
          const field = document.getElementById('search');
          field.value = arg;
          field.dispatchEvent(new Event('input'));
        }
        return timelineTable.pending;
      }), c.steps);
      assert.ok(pending.at(-2) > 0, `rows still to be added: ${pending}`);
      await complete();
      const want = certs.slice(c.from, c.from + c.rows).map((x) => x.common_name);
      if (c.rows <= 1000) assert.deepEqual(await names(), want);
      else assert.deepEqual((await walk('timeline-body', 1)).texts, want);
    }
  });

  it('lays out a list of every row in parts again when its tab is shown, and ends with every row', T, async () => {
    const done = bigScan(300);
    await showResult(done);
    // Filled while hidden: showing it would lay out every row at once.
    await page.waitForFunction(() => findingsTable.pending === 0);
    const pending = await page.evaluate(() => {
      document.querySelector('.tab[data-tab="findings"]').click();
      return findingsTable.pending;
    });
    assert.ok(pending > 0, `${pending} rows still to be added`);
    await page.waitForFunction(() => findingsTable.pending === 0);
    assert.deepEqual((await rowTexts('findings-body')).map((r) => r[1]), done.result.findings.map((f) => f.subject));
    assert.deepEqual(await bodyAttributes('findings-body'), ['id']);
  });

  it('reaches every part of a list too long for one body height', T, async () => {
    // A million rows would be 38 million pixels high, more than an element
    // may be: the body is lower and scrolls proportionally.
    const n = 1000000;
    await page.click('#scan-btn');
    await page.evaluate((count) => {
      const done = {csv: '/r/inventory.csv', report: '/r/report.html',
                    result: {certs: [], counts: {certs: count}, findings: [], scanned_at: 1780000000, sources: []}};
      for (let i = 0; i < count; i++) {
        done.result.certs.push({common_name: 'n' + i, not_after: 1790000000, not_before: 0, key_alg: 'k',
                                sig_alg: 's', locations: ['/l'], sans: [], fingerprint: 'f' + i, subject: 's',
                                issuer: 'i', serial: '1', is_ca: false, self_signed: false});
      }
      window.__stub.emit('scan-done', done);
    }, n);
    for (const [at, want] of [[0, 0], [0.5, n / 2], [1, n - 1]]) {
      const rows = await inView('timeline-body', 1, at);
      assert.ok(rows.length >= 5, `${rows.length} rows in view at ${at}`);
      const first = rows[0].i;
      assert.ok(Math.abs(first - want) <= rows.length, `row ${first} at ${at}, not near ${want}`);
      // In view, the rows follow each other without a gap.
      assert.deepEqual(rows.map((r) => r.text), rows.map((r, k) => 'n' + (first + k)));
    }
    const last = await inView('timeline-body', 1, 1);
    assert.equal(last.at(-1).text, 'n' + (n - 1));
    await page.click(`#timeline-body tr[data-i="${n - 1}"]`);
    assert.equal(await text('#detail-title'), 'n' + (n - 1));
  });

  it('windows a long findings table too, and a small result after it shows every row plainly', T, async () => {
    await showResult(big());
    await page.click('.tab[data-tab="findings"]');
    assert.equal(await text('#findings-count'), String(N));
    // Shown after the result arrived: the rows fill the view at once.
    const first = await inView('findings-body', 1, 0);
    assert.equal(first[0].text, 'host-00000.big.example');
    const seen = await walk('findings-body', 1);
    assert.equal(seen.uncovered, 0);
    assert.deepEqual(seen.texts, allNames());
    // Cut to one line, the full texts stay in the tooltip.
    assert.deepEqual(await page.$eval('#findings-body tr', (r) => [...r.cells].map((c) => c.title === c.textContent)),
                     [false, true, true]);

    await showResult(mainScan());
    assert.equal((await rowTexts('findings-body')).length, 5);
    assert.deepEqual(await bodyAttributes('findings-body'), ['id']);
    assert.equal(await page.$$eval('#findings-body td[title]', (t) => t.length), 0);
    await page.click('.tab[data-tab="timeline"]');
    assert.equal(await rowCount(), 7);
    assert.deepEqual(await bodyAttributes('timeline-body'), ['id']);
  });
});
