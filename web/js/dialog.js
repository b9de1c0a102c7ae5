import { h } from './dom.js';

// Modal built on <dialog>: the browser keeps focus inside it and Escape closes it.
export function openDialog({ title, body, actions, onClose, wide = false }) {
  const dlg = h('dialog', { class: wide ? 'dlg dlg-wide' : 'dlg', 'aria-label': title });
  const close = (v) => { if (dlg.open) dlg.close(); dlg.remove(); if (onClose) onClose(v); };
  dlg.addEventListener('cancel', (e) => { e.preventDefault(); close(null); });
  dlg.append(
    h('h2', { class: 'dlg-title', text: title }),
    h('div', { class: 'dlg-body' }, body),
    h('div', { class: 'dlg-actions' }, actions(close)),
  );
  document.body.appendChild(dlg);
  dlg.showModal();
  return { el: dlg, close };
}

export function confirmDialog({ title, text, ok = 'Удалить', danger = true }) {
  return new Promise((resolve) => {
    openDialog({
      title,
      body: h('p', { text }),
      onClose: (v) => resolve(v === true),
      actions: (close) => [
        h('button', { class: 'btn', type: 'button', text: 'Отмена', onclick: () => close(false) }),
        h('button', { class: danger ? 'btn btn-danger' : 'btn btn-primary', type: 'button', text: ok, autofocus: true, onclick: () => close(true) }),
      ],
    });
  });
}
