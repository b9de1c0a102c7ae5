import { errorText } from './bridge.js';
import { isTrashed } from './filter.js';
import { codeProblemText } from './items.js';

// What a right-click on an item offers: its own actions, those it has something for (a login
// without a password offers no password to copy). A trashed item only comes back or goes.
export function itemMenuEntries(item, { hasCode = false } = {}) {
  if (isTrashed(item))
    return [
      { key: 'restore', label: 'Восстановить' },
      { key: 'purge', label: 'Удалить навсегда' },
    ];
  const entries = [];
  const hasUser = item.t === 'login' || item.t === 'passkey';
  if (hasUser && item.user) entries.push({ key: 'user', label: 'Копировать имя пользователя' });
  if (item.t === 'login' && item.pass) entries.push({ key: 'pass', label: 'Копировать пароль' });
  // A login's own code (`otp`) is listed among the codes like a code item's.
  if ((item.t === 'totp' || item.t === 'login') && hasCode && !codeProblemText(item))
    entries.push({ key: 'code', label: 'Копировать код' });
  if (hasUser && item.url) entries.push({ key: 'site', label: 'Открыть сайт' });
  entries.push({ key: 'edit', label: 'Изменить' }, { key: 'trash', label: 'В корзину' });
  return entries;
}

// Runs the entry `key` for `item` with the app's actions (ctx).
export function runItemAction(key, item, ctx) {
  switch (key) {
    case 'user':
      return ctx.copy(item.user);
    case 'pass':
      return ctx.copy(item.pass);
    case 'code': {
      const c = ctx.codes.get(item.id);
      return c ? ctx.copy(c.code) : undefined;
    }
    case 'site':
      return ctx.bridge
        .call('site.open', { url: String(item.url) })
        .catch((e) => ctx.toast(errorText(e), 'error'));
    case 'edit':
      return ctx.editItem(item);
    case 'trash':
      return ctx.deleteItem(item);
    case 'restore':
      return ctx.restore([item]);
    case 'purge':
      return ctx.purge([item]);
    default:
      return undefined;
  }
}
