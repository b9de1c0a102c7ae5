import { h, icon } from '../dom.js';
import { itemTitle } from '../filter.js';
import { healthCounts, healthRows, reusedTitle } from '../health.js';
import { avatar } from './badges.js';

const LEVEL = ['очень низкая', 'низкая', 'средняя', 'высокая', 'очень высокая'];

// One login: opens it in the list when clicked.
function row(ctx, r, note) {
  return h(
    'button',
    { class: 'health-row', type: 'button', 'data-id': r.id, onclick: () => ctx.openItem(r.id) },
    avatar(ctx, r.item),
    h(
      'span',
      { class: 'health-main' },
      h('span', { class: 'health-title', text: itemTitle(r.item) }),
      r.item.user ? h('span', { class: 'muted small', text: r.item.user }) : null,
    ),
    h('span', { class: 'health-note muted small', text: note }),
  );
}

function section(name, title, count, empty, body) {
  return h(
    'section',
    { class: 'card health-section', 'data-section': name },
    h(
      'h3',
      { class: 'health-head' },
      h('span', { text: title }),
      h('span', { class: 'health-count', text: String(count) }),
    ),
    count ? body : h('p', { class: 'muted small', text: empty }),
  );
}

export function renderHealth(root, ctx, report) {
  const title = h('h2', { class: 'page-title', text: 'Проверка паролей' });
  const intro = h('p', {
    class: 'muted small',
    text: 'Проверка идёт на этом компьютере: пароли никуда не отправляются. Записи в корзине не проверяются.',
  });
  if (!report) {
    root.replaceChildren(
      h(
        'div',
        { class: 'page narrow health' },
        title,
        intro,
        h('p', { class: 'muted', text: 'Проверяю…' }),
      ),
    );
    return;
  }
  const counts = healthCounts(report);
  const rows = healthRows(report, ctx.store.get().items, Date.now());
  root.replaceChildren(
    h(
      'div',
      { class: 'page narrow health' },
      title,
      intro,
      counts.total === 0 && report.logins > 0
        ? h('p', { class: 'notice tone-ok', role: 'status', text: 'Все пароли в порядке' })
        : null,
      section(
        'weak',
        'Слабые пароли',
        rows.weak.length,
        'Слабых паролей нет',
        h(
          'div',
          { class: 'health-list' },
          rows.weak.map((r) => row(ctx, r, `Надёжность: ${LEVEL[r.score] || LEVEL[0]}`)),
        ),
      ),
      section(
        'reused',
        'Повторяющиеся пароли',
        rows.reused.reduce((n, g) => n + g.length, 0),
        'Каждый пароль используется один раз',
        rows.reused.map((g) =>
          h(
            'div',
            { class: 'health-group' },
            h(
              'p',
              { class: 'health-group-title muted small' },
              icon('copy'),
              reusedTitle(g.length),
            ),
            h(
              'div',
              { class: 'health-list' },
              g.map((r) => row(ctx, r, '')),
            ),
          ),
        ),
      ),
      section(
        'old',
        'Давно не менялись',
        rows.old.length,
        'Все пароли менялись в течение года',
        h(
          'div',
          { class: 'health-list' },
          rows.old.map((r) => row(ctx, r, r.age)),
        ),
      ),
    ),
  );
}
