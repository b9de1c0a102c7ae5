// The strength hint asks the native estimator (bridge method "password.strength"), the same one
// the password health check uses, so the hint and the check never disagree about a password.

export function strengthText(reply) {
  return reply && reply.text ? `Надёжность: ${reply.text}` : '';
}

// Returns a function to call with every new value of a password field. Replies may come back in
// any order; only the one for the latest value reaches `onResult` (null for an empty field or a
// failed call, which show no hint).
export function createStrengthCheck(bridge, onResult) {
  let seq = 0;
  return (password) => {
    const mine = ++seq;
    const pw = String(password ?? '');
    if (!pw) {
      onResult(null);
      return Promise.resolve(null);
    }
    return bridge.call('password.strength', { password: pw }).then(
      (r) => {
        if (mine === seq) onResult(r);
        return r;
      },
      () => {
        if (mine === seq) onResult(null);
        return null;
      },
    );
  };
}
