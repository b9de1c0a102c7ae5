import { errorText, haptic } from '../bridge.js';
import { realClock } from '../clock.js';
import { createCopyHint, copySensitive } from '../hint.js';
import { createIconCache } from '../icons.js';
import { createSettings } from '../settings.js';
import { createAccount } from '../account.js';
import { createTrashActions } from '../trash.js';
import { confirmDialog } from '../dialog.js';
import { addFromQr, openSite } from '../items.js';
import { createToaster } from './toast.js';
import { askTotpLink, askLockWithChanges } from './dialogs.js';
import { createDraftKeeper } from '../draft.js';
import { itemTitle } from '../filter.js';
import { createFolderActions } from '../folder_actions.js';
import { askFolderName, pickFolder } from './folder_dialogs.js';
import { viewFolder } from '../folders.js';

// What the views are handed (`ctx`): the app's services and the actions that move between items.
// `app` is the app's shared state (app.js); its vault screen and ticker come and go, so they are
// looked up each time.
export function createContext(app, { hintEl, toasts }) {
  const { win, bridge, store, ui, root, leaveEditing } = app;
  let editSeq = 0;

  const ctx = {
    bridge,
    store,
    ui,
    icons: createIconCache(bridge),
    settings: createSettings(bridge),
    account: createAccount(bridge),
    codes: new Map(),
    hint: createCopyHint({
      clock: realClock,
      onChange: (t) => {
        hintEl.textContent = t || '';
        hintEl.hidden = !t;
      },
    }),
    toast: createToaster(toasts),
    // The editor's unsaved item, which every lock on the native side saves first (draft.js).
    draft: createDraftKeeper({ bridge, clock: realClock }),
    copy(text) {
      if (!text) return;
      copySensitive(bridge, text, store.get().settings.clear, ctx.hint)
        .then(() => haptic(win))
        .catch((e) => ctx.toast(errorText(e), 'error'));
    },
    select(id, { keepFocus = false } = {}) {
      leaveEditing(() => {
        ui.selected = id;
        ui.editing = null;
        if (ui.section !== 'items') {
          ui.section = 'items';
          app.render();
        } else if (app.vault) app.vault.items.update();
        if (!keepFocus && id === null && app.vault) app.vault.items.focusList();
      });
    },
    // Opens `item` in the editor from wherever it was chosen (its context menu).
    editItem(item) {
      leaveEditing(() => {
        ui.selected = item.id;
        ui.editing = null;
        ctx.edit(item);
      });
    },
    edit(item) {
      ui.editing = { kind: item.t, original: item, seq: ++editSeq };
      app.vault.items.update();
    },
    newItem(kind) {
      leaveEditing(() => {
        ui.section = 'items';
        // The new item must be visible in the list once saved: in a folder's view it is made
        // in that folder.
        const folder = viewFolder(ui.kind);
        if (ui.kind !== 'all' && ui.kind !== kind && folder === null) ui.kind = kind;
        ui.editing = { kind, original: null, folder: folder ?? '', seq: ++editSeq };
        app.render();
      });
    },
    cancelEdit() {
      leaveEditing(() => {
        ui.editing = null;
        if (app.vault) {
          app.vault.items.update();
          app.vault.items.focusList();
        }
      });
    },
    saved(id, text) {
      // A search the saved item may not match would hide it.
      if (ui.query && app.vault) {
        ui.query = '';
        app.vault.search.value = '';
      }
      ui.editing = null;
      ui.selected = id;
      ctx.toast(text);
      app.vault.items.redrawDetail();
      app.vault.items.update();
      app.ticker.refresh();
      // The form is gone with the focus it had: the saved item's row takes it, so the keys go on.
      app.vault.items.revealSelected();
    },
    // A letter typed in the list starts a search with it.
    startSearch(text) {
      if (!app.vault) return;
      const s = app.vault.search;
      s.focus();
      s.value = text;
      s.dispatchEvent(new Event('input', { bubbles: true }));
    },
    focusDetail() {
      const d = root.querySelector('.detail');
      if (d) d.focus();
    },
    // To the trash; deleting for good is the trash's (trash.js).
    deleteItem(item) {
      return ctx.trash([item]);
    },
    addTotpLink() {
      askTotpLink(bridge, (id) => ctx.saved(id, 'Код добавлен'));
    },
    addTotpQr() {
      addFromQr(bridge)
        .then((id) => {
          if (id) ctx.saved(id, 'Код добавлен');
        })
        .catch((e) => ctx.toast(errorText(e), 'error'));
    },
    // Shows one item in the list, whatever category or search hid it.
    openItem(id) {
      leaveEditing(() => {
        if (app.vault) app.vault.search.value = '';
        Object.assign(ui, {
          section: 'items',
          kind: 'all',
          query: '',
          selected: id,
          editing: null,
        });
        app.render();
        if (app.vault) app.vault.items.revealSelected();
      });
    },
    confirm: confirmDialog,
    openSite(url) {
      openSite(bridge, url).catch((e) => ctx.toast(errorText(e), 'error'));
    },
    // A lock the user asks for here asks first when the editor holds changes; those the native
    // side starts (the timer, sleep, the tray) save them (draft.js).
    lock() {
      const doLock = () => bridge.call('vault.lock').catch((e) => ctx.toast(errorText(e), 'error'));
      const ed = ui.editing;
      if (!ed || typeof ed.dirty !== 'function' || !ed.dirty()) {
        ctx.draft.flush().then(doLock);
        return;
      }
      const title = ed.original ? itemTitle(ed.original) : 'новой записи';
      askLockWithChanges(title).then((choice) => {
        if (ui.editing !== ed) return;
        if (choice === 'save') {
          ed.save().then((saved) => {
            if (saved) doLock();
          });
        } else if (choice === 'discard') {
          ui.editing = null;
          ctx.draft.clear().then(doLock);
        }
      });
    },
    repaintList() {
      scheduleRepaint();
    },
    render: () => app.render(),
  };
  ctx.folders = createFolderActions({
    bridge,
    ui,
    toast: (...a) => ctx.toast(...a),
    ask: askFolderName,
    pick: pickFolder,
    confirm: confirmDialog,
    changed: () => app.render(),
  });
  Object.assign(
    ctx,
    createTrashActions({
      bridge,
      ui,
      toast: (...a) => ctx.toast(...a),
      confirm: confirmDialog,
      changed: () => {
        if (app.vault) {
          app.vault.items.redrawDetail();
          app.vault.items.update();
        }
      },
    }),
  );

  // Icons that arrive one by one repaint the list once per frame.
  let repaintQueued = false;
  function scheduleRepaint() {
    if (repaintQueued) return;
    repaintQueued = true;
    win.requestAnimationFrame(() => {
      repaintQueued = false;
      if (app.vault) app.vault.items.repaint();
    });
  }

  return ctx;
}
