// The window at scale: how fast a large scan result reaches the page and how
// the page answers afterwards, in the real window (WebKitGTK, driven through
// WebKitWebDriver) and in Chromium (the page with its bridge over a stand-in
// for the window, fed the same ScanDone as the window hands it over). Run through bench/window_scale.sh, which builds what this
// needs and provides the X display; see there for the options.
//
// Every figure is taken inside the page with performance.now():
//   click -> scan-done     the click on "Scan now" to the arrival of scan-done
//   scan-done -> cards     arrival to the first frame showing the cards
//   scan-done -> rows      arrival to the first frame showing timeline rows
//   longest block          the longest gap between timer tasks (setTimeout 0
//                          loop) after the arrival: the page's longest freeze
//   longest frame gap      the same between animation frames
//   keystroke / chip / row click / card
//                          key or mouse down to the end of the first frame
//                          after the page's handler ran (max and median)
//   keystroke to every row key down to the end of the frame that shows the
//                          last part of a list put into the document in parts
//   while typing           the longest block and frame gap from the first
//                          keystroke until the list is complete after the last
//   scroll                 the timeline box scrolled top to bottom, by wheel-
//                          sized steps and by thumb-drag jumps: the longest
//                          run of frames whose view of the list was not fully
//                          covered by rows ("blank"), and the longest frame gap
// "scan-done" is where the bridge starts taking the parts of a large payload
// (the performance mark it leaves), in both engines; for the payload as one
// script (Chromium), where the delivery starts.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const E2E = path.join(ROOT, 'tests/e2e');
const need = (name) => require(require.resolve(name, {paths: [E2E]}));
const {makeDesktopEnv, startWebDriver, waitFor, sleep} = require(path.join(E2E, 'lib/desktop'));
const {stubBridgeScript} = require(path.join(E2E, 'lib/stub_bridge'));
const {execFileSync} = require('node:child_process');

function args() {
  const a = {certs: [40000], engines: ['webkit', 'chromium'], forms: ['parts', 'script'],
             renderers: ['software', 'default'], exe: null, handover: null, tree: null, work: null};
  const list = (v) => v.split(',').filter(Boolean);
  for (let i = 2; i < process.argv.length; i++) {
    const k = process.argv[i];
    const v = process.argv[++i];
    if (v === undefined) throw new Error(`${k} needs a value`);
    if (k === '--certs') a.certs = list(v).map(Number);
    else if (k === '--engines') a.engines = list(v);
    else if (k === '--chromium-forms') a.forms = list(v);
    else if (k === '--webkit-renderers') a.renderers = list(v);
    else if (k === '--exe') a.exe = v;
    else if (k === '--handover') a.handover = v;
    else if (k === '--make-tree') a.tree = v;
    else if (k === '--work') a.work = v;
    else throw new Error(`unknown option ${k}`);
  }
  if (!a.exe || !a.handover || !a.tree || !a.work) {
    throw new Error('--exe, --handover, --make-tree and --work are required');
  }
  return a;
}

// ---- the probe, installed into the page in both engines ---------------------

function installProbe() {
  if (window.__bench) return;
  const now = () => performance.now();
  const $ = (id) => document.getElementById(id);
  const b = {armed: false, t: {}, gaps: [], frameGaps: [], longTasks: [], measures: []};
  window.__bench = b;

  let lastTick = now();
  (function tick() {
    const t = now();
    if (b.armed && t - lastTick > 20) b.gaps.push([lastTick, t - lastTick]);
    lastTick = t;
    setTimeout(tick, 0);
  })();
  let lastFrame = now();
  (function frame() {
    const t = now();
    if (b.armed && t - lastFrame > 20) b.frameGaps.push([lastFrame, t - lastFrame]);
    lastFrame = t;
    requestAnimationFrame(frame);
  })();
  if (typeof PerformanceObserver === 'function' &&
      (PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (b.armed) b.longTasks.push([e.startTime, e.duration]);
    }).observe({type: 'longtask'});
  }

  // The end of the first frame after now: the next task after a frame callback.
  const afterFrame = (fn) => requestAnimationFrame(() => setTimeout(() => fn(now()), 0));
  const once = (key) => {
    if (b.t[key] !== undefined) return;
    b.t[key] = null;
    afterFrame((t) => { b.t[key] = t; });
  };
  new MutationObserver(() => { if (b.armed && $('band-cards').firstChild) once('cards'); })
      .observe($('band-cards'), {childList: true});
  new MutationObserver(() => { if (b.armed && $('timeline-body').firstChild) once('rows'); })
      .observe($('timeline-body'), {childList: true});
  $('scan-btn').addEventListener('click', () => {
    if (b.t.click === undefined) b.t.click = now();
    b.armed = true;
  }, true);
  const bridge = window.__brimvale;
  bridge.listen('scan-progress', () => { b.t.lastProgress = now(); });
  bridge.listen('scan-done', () => { b.t.handled = now(); });

  // Interactions: from key or mouse down to the end of the frame after the
  // page's own handler (these listeners come after the page's).
  let start = null;
  document.addEventListener('keydown', () => { start = now(); }, true);
  document.addEventListener('mousedown', () => { start = now(); }, true);
  const finish = (kind) => {
    if (start === null) return;
    const t0 = start;
    start = null;
    afterFrame((t) => b.measures.push({kind, ms: t - t0}));
  };
  // A list of every row may go into the document in parts after the first
  // frame: also from key down to the end of the frame that shows its last part.
  const complete = (t0) => {
    const pending = typeof timelineTable === 'object' && timelineTable.pending > 0;
    if (pending) afterFrame(() => complete(t0));
    else afterFrame((t) => b.measures.push({kind: 'keystroke to every row', ms: t - t0}));
  };
  $('search').addEventListener('input', () => {
    if (start !== null) complete(start);
    finish('keystroke');
  });
  b.longestBetween = (from, to) => {
    const longest = (list) => list.filter(([s, d]) => s + d > from && s < to).reduce((m, [, d]) => Math.max(m, d), 0);
    return {block: longest(b.gaps), frameGap: longest(b.frameGaps)};
  };
  document.addEventListener('click', (ev) => {
    const el = ev.target instanceof Element ? ev.target : null;
    if (!el) return;
    if (el.closest('.bandchip')) finish('band chip');
    else if (el.closest('#band-cards .card')) finish('card');
    else if (el.closest('#timeline-body tr')) finish('row click to dialog');
    else start = null;
  });

  // Scrolls the timeline box through `targets` (scroll offsets), one per frame,
  // each set between two frames as input would set it, and reports the
  // longest run of frames whose view of the list was not fully covered by
  // rows. A frame callback sees what that frame paints: the offset set before
  // it, with the rows that its scroll event placed.
  b.scroll = (targets) => new Promise((resolve) => {
    const wrap = document.querySelector('#tab-timeline .tablewrap');
    const body = $('timeline-body');
    const head = wrap.querySelector('thead');
    const covered = () => {
      const rows = body.rows;
      if (!rows.length) return false;
      const w = wrap.getBoundingClientRect();
      const top = w.top + wrap.clientTop + head.offsetHeight;
      const bottom = Math.min(w.top + wrap.clientTop + wrap.clientHeight, body.getBoundingClientRect().bottom);
      return rows[0].getBoundingClientRect().top <= top + 0.5 &&
             rows[rows.length - 1].getBoundingClientRect().bottom >= bottom - 0.5;
    };
    let i = 0;
    let pending = false;
    let blankSince = null;
    let maxBlank = 0;
    let blankFrames = 0;
    let last = now();
    let maxGap = 0;
    const step = () => {
      const t = now();
      maxGap = Math.max(maxGap, t - last);
      last = t;
      if (!covered()) {
        blankFrames++;
        if (blankSince === null) blankSince = t;
      } else if (blankSince !== null) {
        maxBlank = Math.max(maxBlank, t - blankSince);
        blankSince = null;
      }
      if (i < targets.length || blankSince !== null) {
        if (i < targets.length && !pending) {
          pending = true;
          setTimeout(() => {
            pending = false;
            wrap.scrollTop = targets[i++];
          }, 0);
        }
        requestAnimationFrame(step);
      } else {
        resolve({frames: targets.length, blankFrames, maxBlank, maxGap, rowsInDocument: body.rows.length,
                 end: wrap.scrollTop, max: wrap.scrollHeight - wrap.clientHeight});
      }
    };
    wrap.scrollTop = 0;
    requestAnimationFrame(() => requestAnimationFrame(step));
  });
  b.scrollExtent = () => {
    const wrap = document.querySelector('#tab-timeline .tablewrap');
    return wrap.scrollHeight - wrap.clientHeight;
  };

  b.report = () => {
    const mark = performance.getEntriesByName('brimvale:scan-done:parts')[0];
    const done = mark ? mark.startTime : (b.t.delivered !== undefined ? b.t.delivered : null);
    const from = done !== null ? done : b.t.click;
    const after = (list) => list.filter(([s, d]) => s + d > from).reduce((m, [, d]) => Math.max(m, d), 0);
    return {t: b.t, done, longestBlock: after(b.gaps), longestFrameGap: after(b.frameGaps),
            longestTask: b.longTasks.length ? after(b.longTasks) : null,
            rows: $('timeline-body').rows.length, certs: scanData ? scanData.result.certs.length : 0};
  };
}

// A ScanDone handed over as the window does it (bench/event_handover.cpp):
// the script the window runs, and the text of every part, which the page's
// bridge asks for a few ahead (here answered from the local server, where the
// window answers a message).
function handOver(a, whole) {
  const dir = fs.mkdtempSync(path.join(a.work, 'handover-'));
  const payload = path.join(dir, 'payload.json');
  fs.writeFileSync(payload, whole);
  execFileSync(a.handover, ['scan-done', payload, dir]);
  const texts = [];
  for (let k = 0; fs.existsSync(path.join(dir, `part-${k}.json`)); k++) {
    texts.push(fs.readFileSync(path.join(dir, `part-${k}.json`), 'utf8'));
  }
  const call = fs.readFileSync(path.join(dir, 'call.js'), 'utf8');
  fs.rmSync(dir, {recursive: true, force: true});
  return {call, texts};
}

// ---- after the result: interactions and scrolling -----------------------------

const stats = (list) => {
  if (!list.length) return '-';
  const s = [...list].sort((x, y) => x - y);
  return `max ${s[s.length - 1].toFixed(0)} ms, median ${s[Math.floor(s.length / 2)].toFixed(0)} ms (${s.length})`;
};

// driver: {js(script, ...args), click(css), type(css, keys), key(css) (backspace)}
async function interact(d) {
  const measures = async () => d.js('return window.__bench.measures.splice(0)');
  const settle = () => sleep(250);
  await d.js('window.scrollTo(0, document.getElementById("results").offsetTop)');
  await settle();
  // Keystrokes one at a time: narrowing to a tenth, then to a thousand (every
  // row in the document), then back to all.
  // Each waits for the list to be complete (lists of every row may go into
  // the document in parts).
  const needle = 'host-001';
  const complete = async () => {
    for (let k = 0; k < 200 && await d.js('return typeof timelineTable === "object" && timelineTable.pending > 0');
         k++) {
      await sleep(50);
    }
  };
  const from = await d.js('return performance.now()');
  for (const ch of needle) {
    await d.type('#search', ch);
    await settle();
    await complete();
  }
  const narrowed = await d.js('return document.getElementById("timeline-body").rows.length');
  for (let i = 0; i < needle.length; i++) {
    await d.key('#search');
    await settle();
    await complete();
  }
  const typing = await d.js('return window.__bench.longestBetween(arguments[0], performance.now())', from);
  for (const band of ['expired', 'd30', 'd90', 'ok', 'all', 'ok', 'all']) {
    await d.click(`.bandchip[data-band="${band}"]`);
    await settle();
  }
  for (const goto of ['expired', 'all']) {
    await d.click(`#band-cards .card[data-goto="${goto}"]`);
    await settle();
  }
  for (let i = 0; i < 3; i++) {
    await d.click('#timeline-body tr:nth-child(5)');
    await settle();
    await d.js('document.getElementById("detail-dialog").close()');
    await settle();
  }
  const m = await measures();
  const by = (kind) => m.filter((x) => x.kind === kind).map((x) => x.ms);

  const extent = await d.js('return window.__bench.scrollExtent()');
  const wheel = Array.from({length: 120}, (_, i) => Math.min(extent, Math.round(extent / 3) + 120 * (i + 1)));
  const drag = Array.from({length: 150}, (_, i) => Math.round((extent * (i + 1)) / 150));
  const scrollWheel = await d.js('return window.__bench.scroll(arguments[0])', wheel);
  const scrollDrag = await d.js('return window.__bench.scroll(arguments[0])', drag);
  return {keystroke: by('keystroke'), keystrokeAll: by('keystroke to every row'), typing, chip: by('band chip'), card: by('card'), row: by('row click to dialog'),
          scrollWheel, scrollDrag, narrowed};
}

function printRun(engine, n, form, r, inter) {
  const t = r.t;
  const rel = (x, from) => (x !== undefined && x !== null && from !== undefined && from !== null
                            ? `${(x - from).toFixed(0)} ms` : '-');
  console.log(`\n${engine}, ${n.toLocaleString('en-US')} certificates, delivery "${form}"` +
              ` (${r.certs} certificates shown, ${r.rows} rows in the document)`);
  if (t.click !== undefined) {
    console.log(`  click -> last scan-progress ${rel(t.lastProgress, t.click)}, -> scan-done ${rel(r.done, t.click)},` +
                ` -> cards ${rel(t.cards, t.click)}, -> first rows ${rel(t.rows, t.click)}`);
  }
  console.log(`  scan-done -> cards ${rel(t.cards, r.done)}, -> first rows ${rel(t.rows, r.done)},` +
              ` -> handled ${rel(t.handled, r.done)}`);
  console.log(`  longest block after scan-done ${r.longestBlock.toFixed(0)} ms, longest frame gap ` +
              `${r.longestFrameGap.toFixed(0)} ms` +
              (r.longestTask !== null ? `, longest long task ${r.longestTask.toFixed(0)} ms` : ''));
  if (!inter) return;
  console.log(`  filter keystroke -> rows: ${stats(inter.keystroke)} ("host-001" leaves ${inter.narrowed} rows)`);
  console.log(`  filter keystroke -> every row of the list: ${stats(inter.keystrokeAll)}; while typing: longest ` +
              `block ${inter.typing.block.toFixed(0)} ms, longest frame gap ${inter.typing.frameGap.toFixed(0)} ms`);
  const each = (list) => list.map((x) => x.toFixed(0)).join(' ');
  console.log(`    each keystroke, in order (ms): ${each(inter.keystroke)}; to every row: ${each(inter.keystrokeAll)}`);
  console.log(`  band chip -> rows: ${stats(inter.chip)}; card -> rows: ${stats(inter.card)}`);
  console.log(`  row click -> dialog: ${stats(inter.row)}`);
  for (const [name, s] of [['wheel steps', inter.scrollWheel], ['thumb-drag jumps, top to bottom', inter.scrollDrag]]) {
    console.log(`  scroll, ${name}: ${s.frames} frames, ${s.blankFrames} not covered, longest blank ` +
                `${s.maxBlank.toFixed(0)} ms, longest frame gap ${s.maxGap.toFixed(0)} ms, ` +
                `${s.rowsInDocument} rows in the document, ended at ${s.end} of ${s.max}`);
  }
}

// ---- WebKitGTK: the real program --------------------------------------------------

// WebKitGTK's renderers: its default, or software rendering without
// compositing (what the engine does without GPU acceleration). Under Xvfb the
// default renderer has no GPU to work with and draws a frame only every few
// hundred milliseconds, whatever the page does; the software one draws at the
// display's rate, as the default one does on a desktop with a GPU.
const RENDERERS = {default: {}, software: {WEBKIT_DISABLE_COMPOSITING_MODE: '1'}};

async function runWebKit(a, n, tree, renderer) {
  const {Builder, By, Key} = need('selenium-webdriver');
  const tmp = fs.mkdtempSync(path.join(a.work, 'webkit-'));
  const desk = makeDesktopEnv(tmp);
  if (!RENDERERS[renderer]) throw new Error(`unknown renderer ${renderer}`);
  const env = {...process.env, ...desk.env, ...RENDERERS[renderer]};
  const webdriver = await startWebDriver(env, path.join(a.work, 'webkitwebdriver.log'));
  const driver = await new Builder().disableEnvironmentOverrides().usingServer(webdriver.url).withCapabilities({
    'browserName': 'Brimvale',
    'webkitgtk:browserOptions': {binary: a.exe, args: ['--automation']},
  }).build();
  try {
    await driver.manage().setTimeouts({implicit: 0, script: 600000, pageLoad: 60000});
    const js = (script, ...rest) => driver.executeScript(script, ...rest);
    await waitFor('the page', () => js('return document.readyState === "complete" && !!window.__brimvale'), 60000);
    await js(`(${installProbe})()`);
    await js(`sources.push(arguments[0]); renderSources();
              document.getElementById('opt-stores').checked = false;`, tree);
    await driver.findElement(By.css('#scan-btn')).click();
    await waitFor('the result', () => js('return window.__bench.t.rows > 0 && window.__bench.t.handled > 0'),
                  900000, 500);
    await sleep(3000);  // late blocks (garbage collection) count too
    const r = await js('return window.__bench.report()');
    const el = (css) => driver.findElement(By.css(css));
    const inter = await interact({
      js,
      click: async (css) => {
        const e = await el(css);
        await js('arguments[0].scrollIntoView({block: "center"})', e);
        await e.click();
      },
      type: async (css, keys) => (await el(css)).sendKeys(keys),
      key: async (css) => (await el(css)).sendKeys(Key.BACK_SPACE),
    });
    printRun(`WebKitGTK (the real window, ${renderer} renderer)`, n, 'parts', r, inter);
    const done = await js('return {report: scanData.report, csv: scanData.csv}');
    return done;
  } finally {
    await driver.quit().catch(() => {});
    webdriver.stop();
  }
}

// ---- Chromium: the page with the stand-in bridge -----------------------------------

async function serve(texts) {
  const ui = path.join(ROOT, 'app/ui');
  const types = {'.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript'};
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const m = /^\/__parts\/(\d+)$/.exec(url.pathname);
    if (m && texts[Number(m[1])] !== undefined) {
      res.writeHead(200, {'content-type': 'application/json; charset=utf-8'}).end(texts[Number(m[1])]);
      return;
    }
    const name = url.pathname === '/' ? 'index.html' : path.basename(url.pathname);
    const file = path.join(ui, name);
    if (!types[path.extname(name)] || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {'content-type': types[path.extname(name)] + '; charset=utf-8'}).end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r))};
}

async function runChromium(a, n, doneObject, forms) {
  const {chromium} = need('playwright-core');
  const whole = JSON.stringify(doneObject);
  const handover = handOver(a, whole);
  const server = await serve(handover.texts);
  const profile = fs.mkdtempSync(path.join(a.work, 'chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.BRIMVALE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    locale: 'en-US',
    viewport: {width: 1180, height: 780},
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  try {
    await context.addInitScript(stubBridgeScript());
    for (const [i, form] of forms.entries()) {
      const page = await context.newPage();
      page.setDefaultTimeout(600000);
      await page.goto(server.url);
      await page.evaluate(`(${installProbe})();`);
      await page.click('#scan-btn');
      if (form === 'script') {
        await page.evaluate(`window.__bench.t.delivered = performance.now();
                             window.__stub.emit('scan-done', ${whole}); 0`);
      } else {
        await page.evaluate(`window.__stub.part = (id, k) => fetch(${JSON.stringify(server.url)} + '__parts/' + k)
                                 .then((r) => r.text());
                             ${handover.call} 0`);
      }
      await page.waitForFunction(() => window.__bench.t.rows > 0 && window.__bench.t.handled > 0, null,
                                 {timeout: 600000, polling: 200});
      await sleep(3000);
      const r = await page.evaluate(() => window.__bench.report());
      let inter = null;
      if (i === 0) {
        inter = await interact({
          js: (script, ...rest) => page.evaluate(([s, r2]) => new Function(s).apply(null, r2), [script, rest]),
          click: (css) => page.click(css),
          type: (css, keys) => page.type(css, keys),
          key: (css) => page.press(css, 'Backspace'),
        });
      }
      printRun('Chromium (its bridge over a stand-in window)', n, form, r, inter);
      await page.close();
    }
  } finally {
    await context.close();
    await server.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
}

async function main() {
  const a = args();
  console.log(`${os.cpus().length} logical processors; ${os.cpus()[0].model}`);
  for (const n of a.certs) {
    const tree = path.join(a.work, `tree-${n}`);
    if (!fs.existsSync(tree)) {
      const t0 = Date.now();
      execFileSync(a.tree, ['--many', String(n), tree]);
      console.log(`\n== ${n.toLocaleString('en-US')} certificates: tree of ${n} PEM files written in ` +
                  `${((Date.now() - t0) / 1000).toFixed(1)} s`);
    }
    execFileSync('sh', ['-c', `find "${tree}" -type f -exec cat {} + >/dev/null`]);  // warm the page cache
    let paths = null;
    if (a.engines.includes('webkit')) {
      for (const renderer of a.renderers) paths = await runWebKit(a, n, tree, renderer);
    }
    if (a.engines.includes('chromium')) {
      let done;
      if (paths) {
        const result = JSON.parse(fs.readFileSync(path.join(path.dirname(paths.report), 'scan.json'), 'utf8'));
        done = {csv: paths.csv, report: paths.report, result};
      } else {
        const out = path.join(a.work, `out-${n}`);
        execFileSync(a.exe, ['scan', '--quiet', '--out', out, tree]);
        done = {csv: path.join(out, 'inventory.csv'), report: path.join(out, 'report.html'),
                result: JSON.parse(fs.readFileSync(path.join(out, 'scan.json'), 'utf8'))};
      }
      await runChromium(a, n, done, a.forms);
    }
    fs.rmSync(tree, {recursive: true, force: true});
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
