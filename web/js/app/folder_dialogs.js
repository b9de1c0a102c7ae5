import { h } from '../dom.js';
import { openDialog } from '../dialog.js';
import { nameProblem } from '../folders.js';

// Asks for a folder's name one level below `parent`; resolves with it, or null when cancelled.
export function askFolderName({ title, ok, value = '', parent = '' }) {
  return new Promise((resolve) => {
    const name = h('input', {
      class: 'input',
      type: 'text',
      value,
      spellcheck: 'false',
      autocomplete: 'off',
      'aria-label': 'Имя папки',
    });
    const err = h('p', { class: 'form-error', role: 'alert' });
    openDialog({
      title,
      body: h(
        'div',
        { class: 'stack' },
        parent ? h('p', { class: 'muted small', text: `В папке «${parent}»` }) : null,
        name,
        err,
      ),
      onClose: (v) => resolve(typeof v === 'string' ? v : null),
      actions: (close) => {
        const done = h('button', { class: 'btn btn-primary', type: 'button', text: ok });
        done.addEventListener('click', () => {
          const problem = nameProblem(name.value, parent);
          if (problem) {
            err.textContent = problem;
            return;
          }
          close(name.value.trim());
        });
        return [
          h('button', { class: 'btn', type: 'button', text: 'Отмена', onclick: () => close(null) }),
          done,
        ];
      },
    });
    name.focus();
    name.select();
  });
}

// Asks which folder to move to: one of `paths`, or the top ("Без папки"); null when cancelled.
export function pickFolder({ title, paths }) {
  return new Promise((resolve) => {
    const choice = h(
      'select',
      { class: 'input', 'aria-label': 'Папка', size: String(Math.min(10, paths.length + 1)) },
      h('option', { value: '', text: 'Без папки', selected: true }),
      paths.map((p) =>
        h('option', {
          value: p,
          text: `${'\u2003'.repeat(p.split('/').length - 1)}${p.split('/').pop()}`,
        }),
      ),
    );
    openDialog({
      title,
      body: h('div', { class: 'stack' }, choice),
      onClose: (v) => resolve(typeof v === 'string' ? v : null),
      actions: (close) => [
        h('button', { class: 'btn', type: 'button', text: 'Отмена', onclick: () => close(null) }),
        h('button', {
          class: 'btn btn-primary',
          type: 'button',
          text: 'Переместить',
          onclick: () => close(choice.value),
        }),
      ],
    });
    choice.focus();
  });
}
