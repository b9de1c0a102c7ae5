// The page's half of the app's state events (shell/state_feed.hpp). The app calls
// window.__vaultFeed(kind, payload) with JSON text:
//   'ahead'  the first piece of the items (an array), sent while the app holds the event back;
//   'more'   a further piece, joined to those before it;
//   'rest'   the snapshot without its items, which are those sent ahead;
//   'whole'  the whole snapshot;
//   'keep'   the snapshot without its items, which are those of the last snapshot shown;
//   'changes' [the snapshot without its items, the changes since those of the last snapshot
//            shown] (web/js/changes.js): a few items changed, and only they come.
// Every 'rest', 'whole', 'keep' and 'changes' shows one snapshot, as it was when the app sent it.
//
// From a 'rest', 'keep' or 'changes' on, the app counts the items as delivered and sends them again only
// once they change. So a page that lacks them (reloaded since, or the pieces lost on the way)
// asks for the whole state at once, and never shows older items instead: an edit made there
// would write them back.
//
// The items the page holds are shared from one snapshot to the next, so nothing may change
// them: each item is frozen as it arrives, and a change throws. (Values inside an item, such as
// a login's history, are not frozen, to keep this cheap; the same holds.) Nor may the list
// itself change, but it is not frozen: WebKit's engine keeps a frozen array in a slower form
// that costs 5-10 ms to make at ten thousand items and makes every later loop over it
// slower. The page's work over the list takes copies (web/tests/feed.test.mjs holds it to that).

import { applyChanges } from './changes.js';

function freezeItems(items) {
  if (!Array.isArray(items)) return [];
  for (const item of items) Object.freeze(item);
  return items;
}

// `show(snapshot)` shows a snapshot; `askState()` resolves to the whole state, as the bridge's
// 'state' method answers it.
export function createFeed({ show, askState }) {
  let ahead = null; // the pieces sent ahead for the coming event
  let held = null; // the items of the last snapshot shown
  let shown = 0; // counts the events, so an answer that a later event overtook is dropped

  function present(snapshot) {
    held = snapshot.items;
    show(snapshot);
  }

  function ask(event) {
    held = null;
    return Promise.resolve()
      .then(askState)
      .then(
        (snapshot) => {
          if (event !== shown || !snapshot || typeof snapshot !== 'object') return;
          snapshot.items = freezeItems(snapshot.items);
          present(snapshot);
        },
        () => {
          /* nothing to show; the next event asks again */
        },
      );
  }

  return function feed(kind, payload) {
    if (kind === 'ahead') {
      ahead = [freezeItems(JSON.parse(payload))];
      return undefined;
    }
    if (kind === 'more') {
      if (ahead) ahead.push(freezeItems(JSON.parse(payload)));
      return undefined;
    }
    if (kind !== 'rest' && kind !== 'whole' && kind !== 'keep' && kind !== 'changes')
      return undefined;
    const pieces = ahead;
    ahead = null;
    const event = ++shown;
    if (kind === 'whole') {
      const snapshot = JSON.parse(payload);
      snapshot.items = freezeItems(snapshot.items);
      present(snapshot);
      return undefined;
    }
    if (kind === 'changes') {
      const [snapshot, changes] = JSON.parse(payload);
      const items = held && applyChanges(held, changes);
      if (!items) return ask(event);
      // Only the changed items are new; those kept were frozen when they came.
      if (Array.isArray(changes.put)) for (const p of changes.put) Object.freeze(p.item);
      snapshot.items = items;
      present(snapshot);
      return undefined;
    }
    let items = null;
    if (kind === 'rest' && pieces) items = pieces.length === 1 ? pieces[0] : [].concat(...pieces);
    else if (kind === 'keep') items = held;
    if (!items) return ask(event);
    const snapshot = JSON.parse(payload);
    snapshot.items = items;
    present(snapshot);
    return undefined;
  };
}

// Installs the entry point the app calls.
export function installFeed(win, options) {
  win.__vaultFeed = createFeed(options);
}
