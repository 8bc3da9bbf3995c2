// The bridge between the page and the program: window.__brimvale, which the
// page script (main.js) uses. The window injects this file into its own pages
// before their scripts run (after bridge_host_script(), app/src/bridge_host.h);
// it is not loaded by index.html. Its `platform` names the program's platform.
// Every call is one message to the window (webkit.messageHandlers.brimvale)
// that is answered with {ok: true, value} or {ok: false, error}:
//   {op: 'invoke', cmd, args}      a command (start_scan)
//   {op: 'pick_folder'}            the folder dialog: a path text or null
//   {op: 'open_path', path}        opens a report or CSV file of a scan
//   {op: 'event_part', event, k}   part k of a large event (below), as JSON text
// Events come from the window as calls of __dispatch(event, payload) or, for a
// large payload, __dispatchParts(event, head, id, paths) (app/src/event_outbox.h).
(() => {
  // What the window says about the program (app/src/bridge_host.h): taken
  // over here and removed from the page.
  const host = window.__brimvaleHost || {};
  delete window.__brimvaleHost;
  if (window.__brimvale) return;
  const handler = window.webkit.messageHandlers.brimvale;
  const text = (e) => String((e && e.message) || e);
  const call = (message) => {
    let sent;
    try {
      // Sent as JSON text: values JSON cannot carry are dropped or refused here,
      // where a structured copy would leave the promise pending for ever.
      sent = handler.postMessage(JSON.stringify(message));
    } catch (e) {
      return Promise.reject(text(e));
    }
    return sent.then((reply) => {
      if (reply && reply.ok === true) return reply.value;
      throw (reply && typeof reply.error === 'string') ? reply.error : 'no answer from the application';
    }, (e) => { throw text(e); });
  };
  const listeners = new Map();
  const dispatch = (event, payload) => {
    for (const fn of Array.from(listeners.get(event) || [])) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  };
  // A large payload comes as its head (the payload with its large arrays
  // emptied) and parts: arrays of elements to append to the array at a path.
  // The parts come as JSON text in the replies to event_part messages, a few
  // on their way while one is parsed, each parsed in a task of its own so the
  // page keeps drawing and answering in between.
  const nextTask = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
  const AHEAD = 8;
  const assemble = async (head, id, paths) => {
    const texts = [];
    const request = (k) => {
      if (k >= paths.length || texts[k]) return;
      texts[k] = call({op: 'event_part', event: id, k});
      texts[k].catch(() => {});  // seen when awaited
    };
    for (let k = 0; k < AHEAD; k++) request(k);
    for (let k = 0; k < paths.length; k++) {
      request(k + AHEAD);
      const text = await texts[k];
      texts[k] = null;
      await nextTask();
      const items = JSON.parse(text);
      let target = head;
      for (const name of paths[k]) target = target[name];
      for (let i = 0; i < items.length; i++) target.push(items[i]);
    }
    return head;
  };
  // Events reach the listeners in the order sent, also while a large one is
  // still arriving.
  let queue = Promise.resolve();
  const enqueue = (job) => { queue = queue.then(job).catch((e) => console.error(e)); };
  const api = {
    // The platform the program runs on: 'linux', or 'windows' (also when the
    // window does not say).
    platform: host.platform === 'linux' ? 'linux' : 'windows',
    invoke(cmd, args) {
      return call({op: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args});
    },
    listen(event, handlerFn) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handlerFn(payload);
      listeners.get(name).add(entry);
      return () => { const set = listeners.get(name); if (set) set.delete(entry); };
    },
    pickFolder() { return call({op: 'pick_folder'}); },
    openPath(path) { return call({op: 'open_path', path: String(path)}).then(() => undefined); },
  };
  Object.defineProperty(api, '__dispatch', {
    value(event, payload) { enqueue(() => dispatch(event, payload)); },
  });
  Object.defineProperty(api, '__dispatchParts', {
    value(event, head, id, paths) {
      // For performance tools: when the event arrived (bench/window_scale.js).
      performance.mark('brimvale:' + event + ':parts');
      enqueue(() => assemble(head, id, paths).then((payload) => dispatch(event, payload), (e) => {
        if (event === 'scan-done') dispatch('scan-error', 'the scan result could not be read: ' + text(e));
        else throw e;
      }));
    },
  });
  Object.freeze(api);
  Object.defineProperty(window, '__brimvale', {value: api, writable: false, configurable: false});
})();
