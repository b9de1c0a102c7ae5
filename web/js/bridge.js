// The only door to the native side. Everything else receives a bridge object, so tests can
// hand in a fake that records calls.

export function errorText(err) {
  if (err instanceof Error && err.message) return err.message;
  if (typeof err === 'string' && err) return err;
  if (err && typeof err.message === 'string' && err.message) return err.message;
  return 'Что-то пошло не так';
}

export function createBridge(post) {
  return {
    call(method, args = {}) {
      // A synchronous throw from the poster (handler missing) must surface as a rejection,
      // so callers only ever deal with one failure path.
      return new Promise((resolve, reject) => {
        let pending;
        try {
          pending = post({ method, args });
        } catch (e) {
          reject(new Error(errorText(e)));
          return;
        }
        Promise.resolve(pending).then(
          (v) => resolve(v === undefined ? null : v),
          (e) => reject(new Error(errorText(e))),
        );
      });
    },
  };
}

// The app answers with the reply's JSON text: a string crosses from the app to the page in one
// copy, where a snapshot of ten thousand items as an object would be rebuilt field by field.
export function nativeBridge(win = globalThis) {
  return createBridge((msg) => {
    const handler = win.webkit && win.webkit.messageHandlers && win.webkit.messageHandlers.vault;
    if (!handler) throw new Error('Нет связи с приложением');
    return Promise.resolve(handler.postMessage(msg)).then((text) =>
      text == null ? null : JSON.parse(text),
    );
  });
}

export function haptic(win = globalThis) {
  if (typeof win.__haptic === 'function') {
    try {
      win.__haptic();
    } catch {
      /* a missing tick is harmless */
    }
  }
}
