// The "copied" hint mirrors the native clearing delay so the user knows when the clipboard
// will be empty again.

export function hintText(left, clearing) {
  if (!clearing) return 'Скопировано';
  return `Скопировано, очистится через ${left} с`;
}

export function createCopyHint({ clock, onChange, plainMs = 2000 }) {
  let timer = null;
  let left = 0;

  const stop = () => {
    clock.clearTimeout(timer);
    timer = null;
  };
  const hide = () => {
    stop();
    onChange(null);
  };

  const step = () => {
    left -= 1;
    if (left <= 0) {
      hide();
      return;
    }
    onChange(hintText(left, true));
    timer = clock.setTimeout(step, 1000);
  };

  return {
    show(clearSeconds) {
      stop();
      const secs = Math.floor(Number(clearSeconds) || 0);
      if (secs <= 0) {
        onChange(hintText(0, false));
        timer = clock.setTimeout(hide, plainMs);
        return;
      }
      left = secs;
      onChange(hintText(left, true));
      timer = clock.setTimeout(step, 1000);
    },
    hide,
  };
}

// Copies through the native side so the text is marked confidential and cleared later.
export async function copySensitive(bridge, text, clearSeconds, hint) {
  await bridge.call('copy', { text: String(text ?? ''), sensitive: true });
  hint.show(clearSeconds);
}
