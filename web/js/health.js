// The password health check ("Проверка паролей"): the native side computes it on a worker from
// the vault it holds (bridge method "health.check") and answers ids and scores, never passwords.
// The page asks again whenever the items changed, a moment after the last change, so the
// sidebar's counts follow edits, imports and syncs without a check for every state event.
import { plural } from './i18n.js';

export const HEALTH_DELAY = 300;

// Whether two lists hold the same versions of the same logins in the same order, which is all
// the check's answer depends on: a change of any login's password changes its `updated`, and
// moving it to or from the trash changes `trashed`. Snapshots share the items that did not
// change, so most pairs compared are one object, and a vault of a hundred thousand logins is
// compared without building anything.
export function sameLogins(a, b) {
  let j = 0;
  for (const x of a) {
    if (x.t !== 'login') continue;
    while (j < b.length && b[j].t !== 'login') j += 1;
    if (j === b.length) return false;
    const y = b[j];
    j += 1;
    if (x === y) continue;
    if (x.id !== y.id || x.updated !== y.updated || (x.trashed ?? '') !== (y.trashed ?? ''))
      return false;
  }
  for (; j < b.length; j += 1) if (b[j].t === 'login') return false;
  return true;
}

// Counts for the sidebar and the view's headings. `reused` counts logins, not groups; `total`
// counts each login once, whatever it was found for.
// Counted once per report: the sidebar asks on every keystroke, and a vault whose hundred
// thousand logins share a password makes one group of a hundred thousand ids.
const countsOf = new WeakMap();

export function healthCounts(report) {
  if (!report) return { weak: 0, reused: 0, groups: 0, old: 0, total: 0 };
  const known = countsOf.get(report);
  if (known) return { ...known };
  const flagged = new Set();
  for (const w of report.weak) flagged.add(w.id);
  let reused = 0;
  for (const g of report.reused) {
    reused += g.length;
    for (const id of g) flagged.add(id);
  }
  for (const o of report.old) flagged.add(o.id);
  const counts = {
    weak: report.weak.length,
    reused,
    groups: report.reused.length,
    old: report.old.length,
    total: flagged.size,
  };
  countsOf.set(report, counts);
  return { ...counts };
}

export function healthLabel(counts) {
  if (!counts.total) return 'Проверка паролей: проблем нет';
  return `Проверка паролей: слабых ${counts.weak}, повторяющихся ${counts.reused}, старых ${counts.old}`;
}

const DAY = 24 * 60 * 60 * 1000;

export function ageText(changed, now) {
  const days = Math.floor((now - changed) / DAY);
  const years = Math.floor(days / 365);
  if (years >= 1) return `Не менялся ${years} ${plural(years, 'год', 'года', 'лет')}`;
  return `Не менялся ${days} ${plural(days, 'день', 'дня', 'дней')}`;
}

// The report joined with the page's items: rows the view can draw. Ids the page does not hold
// (a change under way) are left out; the next report brings them.
export function healthRows(report, items, now) {
  const byId = new Map();
  for (const i of items) byId.set(i.id, i);
  const row = (id, extra) => {
    const item = byId.get(id);
    return item ? { id, item, ...extra } : null;
  };
  const weak = report.weak.map((w) => row(w.id, { score: w.score, bits: w.bits })).filter(Boolean);
  const reused = report.reused
    .map((g) => g.map((id) => row(id, {})).filter(Boolean))
    .filter((g) => g.length >= 2);
  const old = report.old
    .map((o) => row(o.id, { changed: o.changed, age: ageText(o.changed, now) }))
    .filter(Boolean);
  return { weak, reused, old };
}

export function reusedTitle(count) {
  return `Один пароль у ${count} ${plural(count, 'записи', 'записей', 'записей')}`;
}

// Keeps the latest report while the vault is open. `changed(items)` after every state; the
// check is asked `delay` ms after the last change of the items, one at a time: a change while a
// check is under way asks once more when it ends.
export function createHealthWatch({ bridge, clock, delay = HEALTH_DELAY, onReport }) {
  let report = null;
  let lastItems = null;
  let timer = null;
  let running = false;
  let again = false;
  let live = true;

  const ask = () => {
    timer = null;
    if (running) {
      again = true;
      return;
    }
    running = true;
    bridge
      .call('health.check')
      .then(
        (r) => {
          if (!live) return;
          report = r;
          onReport(r);
        },
        () => {
          /* locked meanwhile: the next state says so */
        },
      )
      .finally(() => {
        running = false;
        if (live && again) {
          again = false;
          ask();
        }
      });
  };

  return {
    report: () => report,
    changed(items) {
      if (!live || items === lastItems) return;
      const same = lastItems !== null && sameLogins(lastItems, items);
      lastItems = items;
      if (same) return;
      clock.clearTimeout(timer);
      timer = clock.setTimeout(ask, report === null ? 0 : delay);
    },
    stop() {
      live = false;
      clock.clearTimeout(timer);
      timer = null;
      report = null;
    },
  };
}
