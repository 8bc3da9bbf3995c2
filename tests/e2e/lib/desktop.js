// Helpers for driving the real program under X: a private desktop
// environment (data folders, a stand-in default application), the
// WebKitWebDriver server, and the folder dialog through xdotool.
'use strict';

const {spawn, execFileSync} = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it returns a truthy value; throws after ms with what.
async function waitFor(what, fn, ms = 15000, step = 150) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(step);
  }
}

// Private XDG folders under root. Reports land in data/Tarnholt/Brimvale;
// HTML and CSV files and folders open with a recorder that appends its argument to
// opened.log.
function makeDesktopEnv(root) {
  const data = path.join(root, 'data');
  const config = path.join(root, 'config');
  const apps = path.join(data, 'applications');
  fs.mkdirSync(apps, {recursive: true});
  fs.mkdirSync(config, {recursive: true});
  const log = path.join(root, 'opened.log');
  const recorder = path.join(root, 'record-open.sh');
  fs.writeFileSync(recorder, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n`, {mode: 0o755});
  fs.writeFileSync(path.join(apps, 'brimvale-e2e-recorder.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Brimvale test recorder', `Exec=${recorder} %f`,
    'MimeType=text/html;text/csv;text/plain;application/xhtml+xml;inode/directory;', 'NoDisplay=true', '',
  ].join('\n'));
  const mimeapps = [
    '[Default Applications]', 'text/html=brimvale-e2e-recorder.desktop', 'text/csv=brimvale-e2e-recorder.desktop',
    'text/plain=brimvale-e2e-recorder.desktop', 'application/xhtml+xml=brimvale-e2e-recorder.desktop',
    'inode/directory=brimvale-e2e-recorder.desktop', '',
  ].join('\n');
  fs.writeFileSync(path.join(config, 'mimeapps.list'), mimeapps);
  // Settings from a private key file: the folder dialog opens on the current
  // folder (not on "Recent", where a typed location is not accepted).
  fs.mkdirSync(path.join(config, 'glib-2.0', 'settings'), {recursive: true});
  fs.writeFileSync(path.join(config, 'glib-2.0', 'settings', 'keyfile'),
                   "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
  fs.writeFileSync(path.join(apps, 'mimeapps.list'), mimeapps);
  return {
    log,
    dataHome: data,
    env: {
      XDG_DATA_HOME: data,
      XDG_CONFIG_HOME: config,
      // The system folders stay after ours: GTK needs its settings schemas.
      XDG_DATA_DIRS: `${path.join(root, 'nodata')}:/usr/local/share:/usr/share`,
      XDG_CACHE_HOME: path.join(root, 'cache'),
      GSETTINGS_BACKEND: 'keyfile',
      GTK_USE_PORTAL: '0',
      NO_AT_BRIDGE: '1',
    },
  };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const {port} = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Starts WebKitWebDriver on a free local port; resolves when it answers. The
// program a session starts runs as a child of the driver (pid).
async function startWebDriver(env, logFile) {
  const port = await freePort();
  const out = fs.openSync(logFile, 'a');
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], {env, stdio: ['ignore', out, out]});
  const url = `http://127.0.0.1:${port}`;
  // Never outlive the test run, whatever way it ends.
  process.once('exit', () => proc.exitCode === null && proc.kill('SIGTERM'));
  await waitFor('WebKitWebDriver to answer', async () => {
    if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${proc.exitCode} (see ${logFile})`);
    try {
      const res = await fetch(url + '/status');
      return res.ok;
    } catch {
      return false;
    }
  }, 20000);
  return {url, pid: proc.pid, stop: () => proc.exitCode === null && proc.kill('SIGTERM')};
}

function xdotool(args) {
  return execFileSync('xdotool', args, {encoding: 'utf8', timeout: 10000}).trim();
}

// Waits for the folder dialog, types the path into its location field and
// accepts it. Return first completes the typed location, then selects it; it
// is pressed until the dialog goes away (at most a few times).
async function chooseFolderInDialog(title, folder) {
  const wid = await waitFor(`the "${title}" dialog`, () => {
    try {
      return xdotool(['search', '--onlyvisible', '--name', `^${title}$`]).split('\n')[0];
    } catch {
      return '';
    }
  });
  await sleep(400);  // let the dialog finish mapping its widgets
  xdotool(['windowfocus', '--sync', wid]);
  xdotool(['key', '--clearmodifiers', 'ctrl+l']);
  await sleep(200);
  xdotool(['type', '--delay', '15', folder]);
  await sleep(400);
  for (let i = 0; i < 4 && windowExists(wid); i++) {
    xdotool(['key', '--clearmodifiers', 'Return']);
    await waitFor('the dialog to take the Return key', () => !windowExists(wid), 1500).catch(() => {});
  }
  if (windowExists(wid)) throw new Error(`the "${title}" dialog did not accept ${folder}`);
}

function windowExists(wid) {
  try {
    execFileSync('xdotool', ['getwindowname', wid], {stdio: 'ignore', timeout: 5000});
    return true;
  } catch {
    return false;
  }
}

module.exports = {sleep, waitFor, makeDesktopEnv, startWebDriver, chooseFolderInDialog, windowExists, xdotool};
