import { h } from '../dom.js';

// The short notes over the page. `action` ({label, run, gone}) puts one button on a note, which
// then stays a little longer; `gone` is told when the note leaves unpressed. Returns {close()},
// for a note whose button no longer holds.
export function createToaster(container) {
  return function toast(text, tone = 'info', action = null) {
    const t = h('div', {
      class: `toast tone-${tone}`,
      role: tone === 'error' ? 'alert' : 'status',
      text,
    });
    if (action) {
      t.classList.add('has-action');
      t.appendChild(
        h('button', {
          class: 'toast-action',
          type: 'button',
          text: action.label,
          onclick: () => {
            t.remove();
            action.run();
          },
        }),
      );
    }
    container.appendChild(t);
    const close = () => {
      if (!t.isConnected) return;
      t.remove();
      if (action && action.gone) action.gone();
    };
    setTimeout(close, tone === 'error' || action ? 6000 : 3000);
    return { close };
  };
}
