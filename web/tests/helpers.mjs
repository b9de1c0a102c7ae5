// A recording bridge and a hand-driven clock shared by the page tests.
export function fakeBridge(replies = {}) {
  const calls = [];
  return {
    calls,
    methods: () => calls.map((c) => c.method),
    call(method, args = {}) {
      calls.push({ method, args });
      const r = replies[method];
      if (r instanceof Error) return Promise.reject(r);
      if (typeof r === 'function') {
        try {
          return Promise.resolve(r(args));
        } catch (e) {
          return Promise.reject(e);
        }
      }
      return Promise.resolve(r === undefined ? null : r);
    },
  };
}

export function fakeClock(start = 1_000_000) {
  let t = start;
  let seq = 0;
  const timers = new Map();
  const clock = {
    now: () => t,
    setTimeout(fn, ms) {
      seq += 1;
      timers.set(seq, { at: t + Math.max(0, ms), fn });
      return seq;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    pending: () => timers.size,
    // Runs due timers in time order, including ones scheduled while advancing.
    advance(ms) {
      const end = t + ms;
      for (;;) {
        let next = null;
        for (const [id, tm] of timers)
          if (tm.at <= end && (!next || tm.at < next[1].at)) next = [id, tm];
        if (!next) break;
        timers.delete(next[0]);
        t = next[1].at;
        next[1].fn();
      }
      t = end;
    },
  };
  return clock;
}

export const flush = () => new Promise((r) => setImmediate(r));
