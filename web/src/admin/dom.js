// Element building for the admin page. Every text the server sends goes in
// through textContent, so a log line or a file name can never become markup.

// el('td', { className: 'bad', text: '3' }, child, ...)
export function el(tag, { text, className, attrs } = {}, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  for (const [name, value] of Object.entries(attrs ?? {})) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

// Puts a list of any length in place of a node's children. A spread into
// replaceChildren() passes each child as an argument, and a log read far back
// holds more lines than a call takes arguments.
export function replaceAll(node, children) {
  const fragment = document.createDocumentFragment();
  for (const child of children) fragment.append(child);
  node.replaceChildren(fragment);
  return node;
}

export function byId(id) {
  return document.getElementById(id);
}

export function setText(id, text) {
  byId(id).textContent = String(text);
}

// A button that flips a section between shown and hidden, reading
// "▼ Collapse <what>" while it is shown.
export function wireToggle(button, section, what) {
  const show = (visible) => {
    section.hidden = !visible;
    button.textContent = visible ? `▼ Collapse ${what}` : `▲ Expand ${what}`;
  };
  button.addEventListener('click', () => show(section.hidden));
  return show;
}

// The clipboard API needs a focused, secure page; the hidden text area is the
// fallback for the rest.
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // falls through
  }
  const area = el('textarea');
  area.value = text;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.append(area);
  area.select();
  document.execCommand('copy');
  area.remove();
}
