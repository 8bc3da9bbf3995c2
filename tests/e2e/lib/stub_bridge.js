// A stand-in for the window's side of the bridge: the page gets the real
// bridge (app/ui/bridge.js), whose messages this answers, before the page's
// script runs. It records every call and lets the test replay events.
//   window.__stub.calls        [{cmd, args}] of invoke()
//   window.__stub.opened       paths given to openPath()
//   window.__stub.picks        answers for the next pickFolder() calls (null = cancel)
//   window.__stub.replies      answers for the next invoke() calls: {error: text} rejects
//   window.__stub.emit(ev, p)  delivers an event to the page's listeners, as the
//                              window does with an event it sends whole
//   window.__stub.part         (id, k) => promise of the JSON text of part k of
//                              event id; by default every part is unknown
// A page opened with ?nobridge gets no bridge at all.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const BRIDGE = path.resolve(__dirname, '../../../app/ui/bridge.js');

function installStub() {
  if (location.search.includes('nobridge')) return;
  const stub = {
    calls: [],
    opened: [],
    picks: [],
    replies: [],
    emit(event, payload) {
      window.__brimvale.__dispatch(event, payload);
    },
    part: () => Promise.reject(new Error('no such event part')),
  };
  window.__stub = stub;
  const ok = (value) => ({ok: true, value});
  const answer = (m) => {
    if (m.op === 'invoke') {
      stub.calls.push({cmd: m.cmd, args: m.args});
      const reply = stub.replies.shift();
      return Promise.resolve(reply && 'error' in reply ? {ok: false, error: reply.error} : ok(null));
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
