import { h } from './dom.js';

// Modal built on <dialog>: the browser keeps focus inside it and Escape closes it.
// `enter: false` for a dialog whose main button grants something: there Enter never presses it.
export function openDialog({ title, body, actions, onClose, wide = false, enter = true }) {
  const dlg = h('dialog', { class: wide ? 'dlg dlg-wide' : 'dlg', 'aria-label': title });
  const close = (v) => {
    if (dlg.open) dlg.close();
    dlg.remove();
    if (onClose) onClose(v);
  };
  // Only the dialog's own cancel (Escape) closes it: a file chooser inside that the user
  // dismissed sends a cancel event too, and it bubbles up here.
  dlg.addEventListener('cancel', (e) => {
    if (e.target !== dlg) return;
    e.preventDefault();
    close(null);
  });
  // Enter in a one-line field presses the dialog's main button, as it does in a form; a field
  // with a meaning of its own for Enter says so by taking the key first.
  dlg.addEventListener('keydown', (e) => {
    if (!enter || e.key !== 'Enter' || e.defaultPrevented || e.isComposing) return;
    if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
    const t = e.target;
    if (!t || t.tagName !== 'INPUT' || /^(button|submit|checkbox|radio|file)$/.test(t.type)) return;
    const main = dlg.querySelector('.dlg-actions .btn-primary');
    if (!main || main.disabled) return;
    e.preventDefault();
    main.click();
  });
  dlg.append(
    h('h2', { class: 'dlg-title', text: title }),
    h('div', { class: 'dlg-body' }, body),
    h('div', { class: 'dlg-actions' }, actions(close)),
  );
  document.body.appendChild(dlg);
  dlg.showModal();
  return { el: dlg, close };
}

export function confirmDialog({ title, text, ok = 'Удалить', cancel = 'Отмена', danger = true }) {
  return new Promise((resolve) => {
    openDialog({
      title,
      body: h('p', { text }),
      onClose: (v) => resolve(v === true),
      actions: (close) => [
        // What cannot be undone is never one Enter away: the focus starts on the safe choice.
        h('button', {
          class: 'btn',
          type: 'button',
          text: cancel,
          autofocus: danger ? true : null,
          onclick: () => close(false),
        }),
        h('button', {
          class: danger ? 'btn btn-danger' : 'btn btn-primary',
          type: 'button',
          text: ok,
          autofocus: danger ? null : true,
          onclick: () => close(true),
        }),
      ],
    });
  });
}
