// One-off: the real window under Xvfb, a scan with "Check private keys", the
// detail dialog of the kubernetes certificate, screenshot.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {Builder, By} = require('selenium-webdriver');
const {waitFor, makeDesktopEnv, startWebDriver, chooseFolderInDialog} = require('./lib/desktop');

(async () => {
  const EXE = process.env.BRIMVALE_EXE, TREE = process.env.TREE, OUT = process.env.OUT;
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-keys-shot-'));
  const desk = makeDesktopEnv(tmp);
  const webdriver = await startWebDriver({...process.env, ...desk.env}, path.join(OUT, 'webkitwebdriver.log'));
  const driver = await new Builder().disableEnvironmentOverrides().usingServer(webdriver.url)
      .withCapabilities({'browserName': 'Brimvale', 'webkitgtk:browserOptions': {binary: EXE, args: ['--automation']}})
      .build();
  const js = (s, ...a) => driver.executeScript(s, ...a);
  try {
    await driver.manage().setTimeouts({implicit: 0, script: 30000, pageLoad: 30000});
    await waitFor('the page', () => js('return document.readyState === "complete" && !!window.__brimvale'));
    const click = async (css) => {
      const el = await driver.findElement(By.css(css));
      await js('arguments[0].scrollIntoView({block: "center"})', el);
      await el.click();
    };
    await click('#add-folder');
    await chooseFolderInDialog('Choose a folder to scan', TREE);
    await waitFor('the folder', async () => (await js('return sources.length')) === 1, 10000);
    await click('#more-options summary');
    await click('#opt-check-keys');
    fs.writeFileSync(path.join(OUT, 'more-options.png'), await driver.takeScreenshot(), 'base64');
    await click('#scan-btn');
    await waitFor('the scan', () => js('return !!scanData && !document.getElementById("scan-btn").disabled'), 60000);
    const names = await js('return [...document.querySelectorAll("#timeline-body tr")].map((r) => r.cells[1].textContent)');
    console.log('rows', names);
    const index = names.indexOf(process.env.CN);
    const row = (await driver.findElements(By.css('#timeline-body tr')))[index];
    await js('arguments[0].scrollIntoView({block: "center"})', row);
    await row.click();
    await waitFor('the dialog', () => js('return document.getElementById("detail-dialog").open'), 5000);
    await new Promise((r) => setTimeout(r, 500));
    console.log(await js(`return [...document.querySelectorAll('#detail-list dt')].map((dt) => dt.textContent + ': ' + dt.nextElementSibling.textContent).join('\\n')`));
    fs.writeFileSync(path.join(OUT, 'detail-dialog-key-row.png'), await driver.takeScreenshot(), 'base64');
    await click('#detail-dialog [data-close]');
    await js('document.querySelector(\'.tab[data-tab="findings"]\').click()');
    await new Promise((r) => setTimeout(r, 500));
    fs.writeFileSync(path.join(OUT, 'findings.png'), await driver.takeScreenshot(), 'base64');
  } finally {
    await driver.quit().catch(() => {});
    webdriver.stop();
  }
})().catch((e) => { console.error(e); process.exit(1); });
