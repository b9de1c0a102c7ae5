import { plural } from './i18n.js';

export const NOT_CONFIGURED = 'Сервер синхронизации не настроен в этой сборке';

export function createAccount(bridge) {
  const need = (v, msg) => { if (!String(v ?? '').trim()) throw new Error(msg); };
  return {
    async login({ login, password }) {
      need(login, 'Введите логин'); need(password, 'Введите пароль');
      return bridge.call('account.login', { login: login.trim(), password });
    },
    async register({ login, password, invite }) {
      need(login, 'Введите логин'); need(password, 'Введите пароль');
      return bridge.call('account.register', { login: login.trim(), password, invite: String(invite ?? '').trim() });
    },
    async code({ code }) {
      need(code, 'Введите код');
      return bridge.call('account.code', { code: String(code).trim() });
    },
    signout: () => bridge.call('account.signout'),
    syncNow: () => bridge.call('sync.now'),
  };
}

export function agoText(ms, now) {
  if (!ms) return 'ещё не было';
  const s = Math.max(0, Math.floor((now - ms) / 1000));
  if (s < 60) return 'только что';
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} ${plural(m, 'минуту', 'минуты', 'минут')} назад`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h} ${plural(h, 'час', 'часа', 'часов')} назад`;
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${p(d.getDate())}.${p(d.getMonth() + 1)}.${d.getFullYear()} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

export function syncStatus(snap, now) {
  const { state, error, last } = snap.sync || {};
  if (!snap.signedIn || state === 'off') return { tone: 'off', text: 'Синхронизация выключена' };
  if (state === 'syncing') return { tone: 'busy', text: 'Синхронизация…' };
  if (state === 'error') return { tone: 'error', text: error ? `Ошибка синхронизации: ${error}` : 'Ошибка синхронизации' };
  if (error) return { tone: 'warn', text: error };
  return { tone: 'ok', text: `Синхронизировано: ${agoText(last, now)}` };
}
