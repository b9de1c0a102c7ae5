import { nativeBridge } from './bridge.js';
import { realClock } from './clock.js';
import { createStore } from './store.js';
import { createToucher } from './touch.js';
import { createCodeTicker } from './totp.js';
import { GEN_DEFAULTS, PHRASE_DEFAULTS } from './gen.js';
import { loadSort } from './trash.js';
import { SORTS } from './filter.js';
import { createLeaveEditing } from './app/dialogs.js';
import { createContext } from './app/context.js';
import { installLook } from './app/look.js';
import { createRouter } from './app/routing.js';
import { wireFeed } from './app/feed_wiring.js';
import { installShortcuts } from './app/shortcuts.js';
import { showKeys } from './app/dialogs.js';
import { showFirstScreen } from './app/first_screen.js';
import { watchBrowserRequests } from './app/browser_prompts.js';

const localStore = (win) => {
  try {
    return win.localStorage;
  } catch {
    return null;
  }
};

// The page's start: the parts in app/ share `app`, which holds the services, the view state
// (`ui`) and the vault screen of the moment (`vault`, with its health check `health`), and
// `ctx`, what the views are handed.
export function startApp(win = window) {
  const doc = win.document;
  const bridge = nativeBridge(win);
  const store = createStore();
  const ui = {
    screen: null,
    section: 'items',
    kind: 'all',
    query: '',
    selected: null,
    editing: null,
    gen: { ...GEN_DEFAULTS },
    genMode: 'password',
    phrase: { ...PHRASE_DEFAULTS },
    genRecent: [],
    accountTab: 'login',
    start: 'create',
    joinSince: undefined,
    marked: new Set(),
    // Folders opened in the sidebar's tree.
    expanded: new Set(),
    anchor: null,
    sort: loadSort(
      localStore(win),
      SORTS.map(([k]) => k),
    ),
  };

  const app = {
    win,
    doc,
    bridge,
    store,
    ui,
    root: doc.getElementById('app'),
    leaveEditing: createLeaveEditing(ui),
    ctx: null,
    vault: null,
    // The password health check of the open vault, and how many reports it brought.
    health: null,
    healthSeq: 0,
    ticker: null,
    render: () => router.render(),
  };
  app.ctx = createContext(app, {
    hintEl: doc.getElementById('copy-hint'),
    toasts: doc.getElementById('toasts'),
  });
  app.ticker = createCodeTicker({
    bridge,
    clock: realClock,
    onUpdate: (codes) => {
      app.ctx.codes = codes;
      if (app.vault) app.vault.items.paintCodes();
    },
  });

  // Activity for auto-lock.
  const poke = createToucher({ bridge, clock: realClock });
  for (const ev of ['pointerdown', 'keydown', 'wheel', 'pointermove']) {
    win.addEventListener(
      ev,
      () => {
        if (ui.screen === 'vault') poke();
      },
      { passive: true, capture: true },
    );
  }

  // The window losing the focus may be the screen locking: an unsaved edit goes now rather
  // than after its pause (draft.js).
  win.addEventListener('blur', () => app.ctx.draft.flush());

  const applyLook = installLook(win, bridge, store);
  const router = createRouter(app);
  wireFeed(app, applyLook);
  watchBrowserRequests(app);
  installShortcuts(app);
  // The window's menu: "Заблокировать" locks as Ctrl+L does (asking first about unsaved
  // changes), "Клавиши" lists the keys.
  win.__menu = (name) => {
    if (name === 'keys') showKeys();
    else if (name === 'lock' && ui.screen === 'vault') app.ctx.lock();
  };
  showFirstScreen(app);
}
