// A stand-in for the window's side of the bridge: the page gets the real
// bridge (app/ui/bridge.js), whose messages this answers, before the page's
// script runs. It records every call and lets the test replay events.
//   window.__stub.calls        [{cmd, args}] of invoke()
//   window.__stub.opened       paths given to openPath()
//   window.__stub.picks        answers for the next pickFolder() calls (null = cancel)
//   window.__stub.replies      answers for the next invoke() calls: {error: text} rejects,
//                              {value: v} resolves to v (otherwise null)
//   window.__stub.settings     the answer to load_settings (null: nothing saved)
//   window.__stub.saved        the settings of every save_settings call
//                              (load_settings and save_settings stay out of calls and replies)
//   window.__stub.emit(ev, p)  delivers an event to the page's listeners, as the
//                              window does with an event it sends whole
//   window.__stub.part         (id, k) => promise of the JSON text of part k of
//                              event id; by default every part is unknown
// A page opened with ?nobridge gets no bridge at all; with ?platform=linux the
// window says the program runs on Linux (otherwise it says nothing).
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const BRIDGE = path.resolve(__dirname, '../../../app/ui/bridge.js');

function installStub() {
  if (location.search.includes('nobridge')) return;
  const platform = /[?&]platform=(\w+)/.exec(location.search);
  if (platform) window.__brimvaleHost = {platform: platform[1]};
  const stub = {
    calls: [],
    opened: [],
    picks: [],
    replies: [],
    settings: null,
    saved: [],
    emit(event, payload) {
      window.__brimvale.__dispatch(event, payload);
    },
    part: () => Promise.reject(new Error('no such event part')),
  };
  window.__stub = stub;
  const ok = (value) => ({ok: true, value});
  const answer = (m) => {
    if (m.op === 'invoke' && m.cmd === 'load_settings') return Promise.resolve(ok(stub.settings));
    if (m.op === 'invoke' && m.cmd === 'save_settings') {
      stub.saved.push(m.args.settings);
      return Promise.resolve(ok(null));
    }
    if (m.op === 'invoke') {
      stub.calls.push({cmd: m.cmd, args: m.args});
      const reply = stub.replies.shift();
      if (reply && 'error' in reply) return Promise.resolve({ok: false, error: reply.error});
      return Promise.resolve(ok(reply && 'value' in reply ? reply.value : null));
    }
    if (m.op === 'pick_folder') return Promise.resolve(ok(stub.picks.length ? stub.picks.shift() : null));
    if (m.op === 'open_path') {
      stub.opened.push(m.path);
      return Promise.resolve(ok(null));
    }
    if (m.op === 'event_part') {
      return stub.part(m.event, m.k).then(ok, (e) => ({ok: false, error: String((e && e.message) || e)}));
    }
    return Promise.resolve({ok: false, error: `Command ${m.op} not allowed by ACL`});
  };
  window.webkit = {messageHandlers: {brimvale: {postMessage: (text) => answer(JSON.parse(text))}}};
}

// The script to run before the page's: the stand-in, then the real bridge.
function stubBridgeScript() {
  const bridge = fs.readFileSync(BRIDGE, 'utf8');
  return `(${installStub})();\nif (window.webkit) {\n${bridge}\n}\n`;
}

module.exports = {stubBridgeScript};
