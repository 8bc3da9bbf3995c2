// A stand-in for the shell's window.__brimvale, injected before the page's
// script runs. It records every call and lets the test replay events.
//   window.__stub.calls        [{cmd, args}] of invoke()
//   window.__stub.opened       paths given to openPath()
//   window.__stub.picks        answers for the next pickFolder() calls (null = cancel)
//   window.__stub.replies      answers for the next invoke() calls: {error: text} rejects,
//                              {value: v} resolves to v (otherwise null)
//   window.__stub.emit(ev, p)  delivers an event to the page's listeners
//   window.__stub.settings     the answer to load_settings (null: nothing saved)
//   window.__stub.saved        the settings of every save_settings call
// (load_settings and save_settings are kept out of calls and replies.)
// A page opened with ?nobridge gets no bridge at all.
'use strict';

function installStubBridge() {
  if (location.search.includes('nobridge')) return;
  const listeners = {};
  const stub = {
    calls: [],
    opened: [],
    picks: [],
    replies: [],
    settings: null,
    saved: [],
    emit(event, payload) {
      for (const handler of listeners[event] || []) handler(payload);
    },
  };
  window.__stub = stub;
  window.__brimvale = {
    invoke(cmd, args) {
      if (cmd === 'load_settings') return Promise.resolve(JSON.parse(JSON.stringify(stub.settings)));
      if (cmd === 'save_settings') {
        stub.saved.push(JSON.parse(JSON.stringify(args.settings)));
        return Promise.resolve(null);
      }
      stub.calls.push({cmd, args: JSON.parse(JSON.stringify(args))});
      const reply = stub.replies.shift();
      if (reply && 'error' in reply) return Promise.reject(reply.error);
      return Promise.resolve(reply && 'value' in reply ? reply.value : null);
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return () => {
        listeners[event] = listeners[event].filter((h) => h !== handler);
      };
    },
    pickFolder() {
      return Promise.resolve(stub.picks.length ? stub.picks.shift() : null);
    },
    openPath(p) {
      stub.opened.push(p);
      return Promise.resolve();
    },
  };
}

module.exports = {installStubBridge};
