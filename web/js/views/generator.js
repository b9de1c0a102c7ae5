import { h, icon, busy } from '../dom.js';
import {
  GEN_OPTIONS,
  GEN_MIN,
  GEN_MAX,
  normalizeGen,
  generate,
  PHRASE_MIN,
  PHRASE_MAX,
  PHRASE_SEPARATORS,
  normalizePhrase,
  generatePhrase,
  remember,
} from '../gen.js';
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

  const words = () => ctx.ui.genMode === 'words';
  const regen = () => {
    const mine = ++seq;
    const made = words()
      ? generatePhrase(ctx.bridge, ctx.ui.phrase)
      : generate(ctx.bridge, ctx.ui.gen);
    return made
      .then((p) => {
        if (mine !== seq) return;
        current = p;
        out.textContent = p;
        rate(p);
      })
      .catch((e) => ctx.toast(errorText(e), 'error'));
  };
  // What the user took from here (copied), to go back to while the vault stays open.
  const recentBox = h('div', { class: 'card recent', hidden: true });
  const drawRecent = () => {
    const list = ctx.ui.genRecent || [];
    recentBox.hidden = !list.length;
    recentBox.replaceChildren(
      h('h3', { text: 'Последние' }),
      h(
        'ul',
        { class: 'recent-list' },
        list.map((v) =>
          h(
            'li',
            { class: 'recent-row' },
            h('span', { class: 'mono recent-value', text: v }),
            h(
              'button',
              {
                class: 'icon-btn',
                type: 'button',
                title: 'Скопировать',
                'aria-label': 'Скопировать',
                onclick: () => ctx.copy(v),
              },
              icon('copy'),
            ),
          ),
        ),
      ),
    );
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
    {
      class: 'btn btn-primary',
      type: 'button',
      onclick: () => {
        if (!current) return;
        ctx.copy(current);
        ctx.ui.genRecent = remember(ctx.ui.genRecent || [], current);
        drawRecent();
      },
    },
    icon('copy'),
    'Скопировать',
  );

  const passwordCard = h(
    'div',
    { class: 'card' },
    h('div', { class: 'len-row' }, h('span', { text: 'Длина' }), range, num),
    h(
      'div',
      { class: 'checks' },
      boxes.map((b) => b[2]),
    ),
  );
  const phraseCard = phraseOptions(ctx, regen);
  const modes = h(
    'div',
    { class: 'tabs', role: 'tablist', 'aria-label': 'Что создать' },
    [
      ['password', 'Пароль'],
      ['words', 'Фраза из слов'],
    ].map(([k, label]) => {
      const tab = h('button', { class: 'tab', type: 'button', role: 'tab', text: label });
      tab.dataset.mode = k;
      tab.addEventListener('click', () => {
        ctx.ui.genMode = k;
        showMode();
        regen();
      });
      return tab;
    }),
  );
  const showMode = () => {
    for (const t of modes.children) {
      const on = t.dataset.mode === (words() ? 'words' : 'password');
      t.classList.toggle('is-on', on);
      t.setAttribute('aria-selected', String(on));
    }
    passwordCard.hidden = words();
    phraseCard.hidden = !words();
  };

  root.replaceChildren(
    h(
      'div',
      { class: 'page narrow' },
      h('h2', { class: 'page-title', text: 'Генератор паролей' }),
      modes,
      h('div', { class: 'card' }, out, meter, h('div', { class: 'btn-row' }, copy, again)),
      passwordCard,
      phraseCard,
      recentBox,
    ),
  );
  showMode();
  drawRecent();
  regen();
}

// A passphrase's options: how many words, what goes between them, capitals.
function phraseOptions(ctx, regen) {
  ctx.ui.phrase = normalizePhrase(ctx.ui.phrase);
  const count = h('input', {
    type: 'range',
    min: String(PHRASE_MIN),
    max: String(PHRASE_MAX),
    value: String(ctx.ui.phrase.words),
    class: 'range',
    'aria-label': 'Число слов',
  });
  const shown = h('span', { class: 'mono', text: String(ctx.ui.phrase.words) });
  const sep = h(
    'select',
    { class: 'input input-small', 'aria-label': 'Между словами' },
    PHRASE_SEPARATORS.map(([v, label]) =>
      h('option', { value: v, text: label, selected: v === ctx.ui.phrase.sep ? true : null }),
    ),
  );
  const caps = h('input', { type: 'checkbox', checked: ctx.ui.phrase.caps });
  const set = (patch) => {
    ctx.ui.phrase = normalizePhrase({ ...ctx.ui.phrase, ...patch });
    shown.textContent = String(ctx.ui.phrase.words);
    regen();
  };
  count.addEventListener('input', () => set({ words: count.value }));
  sep.addEventListener('change', () => set({ sep: sep.value }));
  caps.addEventListener('change', () => set({ caps: caps.checked }));
  return h(
    'div',
    { class: 'card', hidden: true },
    h('div', { class: 'len-row' }, h('span', { text: 'Слов' }), count, shown),
    h('div', { class: 'set-row' }, h('span', { text: 'Между словами' }), sep),
    h('label', { class: 'check' }, caps, h('span', { text: 'С заглавной буквы' })),
    h('p', {
      class: 'muted small',
      text: 'Слова из списка EFF (7776 слов): каждое добавляет около 12,9 бита, пять слов — около 64 бит.',
    }),
  );
}
