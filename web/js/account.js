import { plural } from './i18n.js';

export const NOT_CONFIGURED = 'Сервер синхронизации не настроен в этой сборке';
// The engine's own texts, matched to tell why something happened.
export const SIGN_IN_AGAIN = 'Нужно войти заново';
export const RELOCKED = 'Мастер-пароль изменён на другом устройстве: введите новый';
export const NOT_REMEMBERED =
  'Вход не сохранится после перезапуска: в системе нет хранилища паролей (Secret Service). После перезапуска войдите снова.';
export const SIGNED_OUT_BY_SERVICE =
  'Сервер завершил вход на этом компьютере. Записи на месте; войдите снова, чтобы синхронизация продолжилась.';

export function createAccount(bridge) {
  const need = (v, msg) => {
    if (!String(v ?? '').trim()) throw new Error(msg);
  };
  return {
    async login({ login, password }) {
      need(login, 'Введите логин');
      need(password, 'Введите пароль');
      return bridge.call('account.login', { login: login.trim(), password });
    },
    async register({ login, password, invite }) {
      need(login, 'Введите логин');
      need(password, 'Введите пароль');
      return bridge.call('account.register', {
        login: login.trim(),
        password,
        invite: String(invite ?? '').trim(),
      });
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

// The service refused the token and the engine signed out: the message stays until the next
// successful sign-in clears it.
export function signedOutByService(snap) {
  return !snap.signedIn && !!snap.sync && snap.sync.error === SIGN_IN_AGAIN;
}

// Signed in, but the keyring did not keep the token.
export function notRemembered(snap) {
  return !!snap.signedIn && snap.remembered === false;
}

// What the unlock screen says about why the vault is closed, or ''.
export function lockReason(snap) {
  return snap.sync && snap.sync.error === RELOCKED ? RELOCKED : '';
}

// Where joining an account from the first screen stands. `since` is the sync time seen when the
// page asked for the account's vault (undefined when it has not asked): a run that ended after
// it without bringing a vault means the account has none yet.
export function joinPhase(snap, since) {
  if (!snap.signedIn || snap.hasVault) return 'none';
  const { state, last } = snap.sync || {};
  if (state === 'syncing') return 'arriving';
  if (state === 'error') return 'error';
  if (since === undefined) return 'signed-in';
  return (last || 0) > since ? 'empty' : 'arriving';
}

export function syncStatus(snap, now) {
  const { state, error, last } = snap.sync || {};
  if (signedOutByService(snap)) return { tone: 'error', text: SIGN_IN_AGAIN };
  if (!snap.signedIn || state === 'off') return { tone: 'off', text: 'Только на этом компьютере' };
  if (state === 'syncing') return { tone: 'busy', text: 'Синхронизация…' };
  if (state === 'error')
    return {
      tone: 'error',
      text: error ? `Ошибка синхронизации: ${error}` : 'Ошибка синхронизации',
    };
  if (error) return { tone: 'warn', text: error };
  return { tone: 'ok', text: `Синхронизировано: ${agoText(last, now)}` };
}
