// Auto-lock needs to hear about activity, but a mouse move per frame would flood the bridge.
export function createToucher({ bridge, clock, interval = 10000 }) {
  let last = -Infinity;
  return function poke() {
    const now = clock.now();
    if (now - last < interval) return false;
    last = now;
    bridge.call('touch').catch(() => {});
    return true;
  };
}
