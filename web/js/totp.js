// The native side reports each code with the seconds left at the moment of the reply; the page
// counts down from that reply locally and asks again only when a period runs out.

export function periodEnd(rec, fetchedAt) {
  return fetchedAt + Math.max(0, Number(rec.remaining) || 0) * 1000;
}

export function secondsLeft(rec, fetchedAt, now) {
  return Math.max(0, Math.ceil((periodEnd(rec, fetchedAt) - now) / 1000));
}

export function fraction(rec, fetchedAt, now) {
  const period = Number(rec.period) > 0 ? Number(rec.period) : 30;
  return Math.min(1, secondsLeft(rec, fetchedAt, now) / period);
}

// Milliseconds until the earliest code expires; never below a small floor, so a clock that
// disagrees with the native one cannot make the page ask in a tight loop.
export function refreshDelay(codes, fetchedAt, now, floor = 500) {
  if (!codes.length) return null;
  let soonest = Infinity;
  for (const c of codes) soonest = Math.min(soonest, periodEnd(c, fetchedAt) - now);
  return Math.max(floor, soonest + 50);
}

export function groupCode(code) {
  const s = String(code ?? '');
  if (s.length === 6) return `${s.slice(0, 3)} ${s.slice(3)}`;
  if (s.length === 8) return `${s.slice(0, 4)} ${s.slice(4)}`;
  return s;
}

export function createCodeTicker({ bridge, clock, onUpdate }) {
  let codes = new Map();
  let fetchedAt = 0;
  let tickTimer = null;
  let refreshTimer = null;
  let running = false;

  const view = () => {
    const now = clock.now();
    const out = new Map();
    for (const [id, c] of codes) {
      out.set(id, {
        code: c.code,
        period: c.period,
        left: secondsLeft(c, fetchedAt, now),
        fraction: fraction(c, fetchedAt, now),
      });
    }
    return out;
  };

  const tick = () => {
    if (!running) return;
    onUpdate(view());
    if (!codes.size) return;
    // Align the next tick to the wall-clock second boundary of the reply time.
    const ms = 1000 - ((clock.now() - fetchedAt) % 1000);
    tickTimer = clock.setTimeout(tick, ms);
  };

  async function refresh() {
    if (!running) return;
    clock.clearTimeout(refreshTimer);
    let list = [];
    try {
      list = await bridge.call('totp.codes');
    } catch {
      list = [];
    }
    if (!running) return;
    fetchedAt = clock.now();
    codes = new Map((Array.isArray(list) ? list : []).map((c) => [c.id, c]));
    clock.clearTimeout(tickTimer);
    tick();
    const delay = refreshDelay([...codes.values()], fetchedAt, clock.now());
    if (delay !== null) refreshTimer = clock.setTimeout(refresh, delay);
  }

  return {
    start() {
      if (running) return refresh();
      running = true;
      return refresh();
    },
    stop() {
      running = false;
      clock.clearTimeout(tickTimer);
      clock.clearTimeout(refreshTimer);
      codes = new Map();
    },
    refresh,
    current: view,
  };
}
