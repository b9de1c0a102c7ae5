import { h, icon, busy } from '../dom.js';
import { GEN_OPTIONS, GEN_MIN, GEN_MAX, normalizeGen, generate } from '../gen.js';
import { createStrengthCheck, strengthText } from '../strength.js';
import { errorText } from '../bridge.js';

export function renderGenerator(root, ctx) {
  const out = h('output', { class: 'gen-out mono', 'aria-live': 'polite' });
  const meter = h('p', { class: 'muted small' });
  const range = h('input', {
    type: 'range',
    min: String(GEN_MIN),
    max: String(GEN_MAX),
    value: String(ctx.ui.gen.length),
    class: 'range',
    'aria-label': 'Длина пароля',
  });
  const num = h('input', {
    type: 'number',
    min: String(GEN_MIN),
    max: String(GEN_MAX),
    value: String(ctx.ui.gen.length),
    class: 'input input-num',
    'aria-label': 'Длина пароля числом',
  });
  let current = '';
  const rate = createStrengthCheck(ctx.bridge, (r) => {
    meter.textContent = strengthText(r);
  });
  let seq = 0;

  const regen = () => {
    const mine = ++seq;
    return generate(ctx.bridge, ctx.ui.gen)
      .then((p) => {
        if (mine !== seq) return;
        current = p;
        out.textContent = p;
        rate(p);
      })
      .catch((e) => ctx.toast(errorText(e), 'error'));
  };
  const setOpts = (patch) => {
    ctx.ui.gen = normalizeGen({ ...ctx.ui.gen, ...patch });
    range.value = String(ctx.ui.gen.length);
    num.value = String(ctx.ui.gen.length);
    for (const [key, box] of boxes) box.checked = ctx.ui.gen[key];
    regen();
  };
  range.addEventListener('input', () => setOpts({ length: range.value }));
  num.addEventListener('change', () => setOpts({ length: num.value }));
  const boxes = GEN_OPTIONS.map(([key, label]) => {
    const box = h('input', { type: 'checkbox', checked: ctx.ui.gen[key] });
    box.addEventListener('change', () => setOpts({ [key]: box.checked }));
    return [key, box, h('label', { class: 'check' }, box, h('span', { text: label }))];
  });
  const again = h('button', { class: 'btn', type: 'button' }, icon('dice'), 'Ещё вариант');
  again.addEventListener('click', () => busy(again, regen()));
  const copy = h(
    'button',
    { class: 'btn btn-primary', type: 'button', onclick: () => current && ctx.copy(current) },
    icon('copy'),
    'Скопировать',
  );

  root.replaceChildren(
    h(
      'div',
      { class: 'page narrow' },
      h('h2', { class: 'page-title', text: 'Генератор паролей' }),
      h('div', { class: 'card' }, out, meter, h('div', { class: 'btn-row' }, copy, again)),
      h(
        'div',
        { class: 'card' },
        h('div', { class: 'len-row' }, h('span', { text: 'Длина' }), range, num),
        h(
          'div',
          { class: 'checks' },
          boxes.map((b) => b[2]),
        ),
      ),
    ),
  );
  regen();
}
