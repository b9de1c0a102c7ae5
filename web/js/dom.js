// A small element builder: views stay readable without a framework, and text always goes in
// through textContent so item data can never become markup.
export function h(tag, props = {}, ...kids) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (k.startsWith('on') && typeof v === 'function')
      el.addEventListener(k.slice(2).toLowerCase(), v);
    else if (k === 'value') el.value = v;
    else if (k === 'checked') el.checked = !!v;
    else if (k === 'disabled') el.disabled = !!v;
    else el.setAttribute(k, v === true ? '' : String(v));
  }
  append(el, kids);
  return el;
}

function append(el, kids) {
  for (const k of kids) {
    if (k === null || k === undefined || k === false) continue;
    if (Array.isArray(k)) append(el, k);
    else el.appendChild(k instanceof Node ? k : document.createTextNode(String(k)));
  }
}

// Replaces the children; null, undefined and false stand for nothing, where replaceChildren would
// write them out as text.
export function fill(el, ...kids) {
  el.replaceChildren();
  append(el, kids);
  return el;
}

let uid = 0;
export function nextId(prefix = 'f') {
  uid += 1;
  return `${prefix}${uid}`;
}

// A labelled form field with a message line the form can fill.
export function field(label, input, hint = null) {
  if (!input.id) input.id = nextId();
  return h('div', { class: 'field' }, h('label', { for: input.id, text: label }), input, hint);
}

export function busy(button, promise) {
  button.disabled = true;
  button.classList.add('is-busy');
  return Promise.resolve(promise).finally(() => {
    button.disabled = false;
    button.classList.remove('is-busy');
  });
}

export function icon(name) {
  return h('span', { class: `ic ic-${name}`, 'aria-hidden': 'true' });
}
