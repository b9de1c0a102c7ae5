import { h, field } from '../dom.js';
import { errorText } from '../bridge.js';
import { openDialog } from '../dialog.js';
import {
  browserState,
  reconcileRequests,
  accessQuestion,
  suggestedName,
  answerRequest,
} from '../browsers.js';

function associateDialog(ctx, request, done) {
  const name = h('input', {
    class: 'input',
    type: 'text',
    value: suggestedName(request),
    id: 'browser-client-name',
    spellcheck: 'false',
  });
  const err = h('p', { class: 'form-error', role: 'alert' });
  return openDialog({
    title: 'Браузер просит доступ к хранилищу',
    // Access is given by a deliberate click, never by an Enter in the name field.
    enter: false,
    body: h(
      'div',
      { class: 'stack' },
      h('p', {
        text: 'Расширение KeePassXC-Browser хочет подключиться к Тайнику. Разрешайте, только если подключаете его сами прямо сейчас.',
      }),
      field('Название браузера', name),
      err,
    ),
    onClose: done,
    actions: answerActions(ctx, request, err, () => ({ name: name.value.trim() })),
  });
}

function accessDialog(ctx, request, done) {
  const remember = h('input', { type: 'checkbox', id: 'browser-remember', checked: true });
  const err = h('p', { class: 'form-error', role: 'alert' });
  return openDialog({
    title: 'Доступ к записи',
    body: h(
      'div',
      { class: 'stack' },
      h('p', { text: accessQuestion(request, ctx.store.get().items) }),
      request.client
        ? h('p', { class: 'muted small', text: `Спрашивает браузер «${request.client}».` })
        : null,
      h('label', { class: 'check' }, remember, h('span', { text: 'Запомнить' })),
      err,
    ),
    onClose: done,
    actions: answerActions(ctx, request, err, () => ({ remember: remember.checked })),
  });
}

// Opens a dialog for each request the app puts in the snapshot, once, and closes one the app
// stopped asking. A dialog closed with Escape refuses, so no request is left waiting on a hidden
// answer.
export function watchBrowserRequests(app) {
  const seen = new Set();
  const open = new Map();
  app.store.subscribe((snap) => {
    const { open: fresh, close } = reconcileRequests(seen, browserState(snap).requests);
    for (const id of close) {
      seen.delete(id);
      const dlg = open.get(id);
      open.delete(id);
      if (dlg) dlg.close('gone');
    }
    for (const request of fresh) {
      seen.add(request.id);
      const done = (v) => {
        if (!open.delete(request.id)) return;
        if (v === null) answerRequest(app.bridge, request, false).catch(() => {});
      };
      const make = request.kind === 'access' ? accessDialog : associateDialog;
      open.set(request.id, make(app.ctx, request, done));
    }
  });
}

// "Отклонить" (where the focus starts: nothing is granted by a stray key) and "Разрешить"; the
// answer goes with what `options` reads from the dialog, and a refusal stays in `err`.
function answerActions(ctx, request, err, options) {
  return (close) => {
    const answer = (allow) =>
      answerRequest(ctx.bridge, request, allow, options())
        .then(() => close(allow))
        .catch((e) => {
          err.textContent = errorText(e);
        });
    return [
      h('button', {
        class: 'btn',
        type: 'button',
        text: 'Отклонить',
        autofocus: true,
        onclick: () => answer(false),
      }),
      h('button', {
        class: 'btn btn-primary',
        type: 'button',
        text: 'Разрешить',
        onclick: () => answer(true),
      }),
    ];
  };
}
