// Server answers quote the user's program, and a program may come from a file
// someone else wrote; script running in this origin could stop the server and
// read every log. So markup from outside is rebuilt from the browser's own
// parse, keeping only the few plain tags the server's pages use, each with at
// most a style attribute. Nothing is ever assigned through innerHTML.

const KEEP = new Set(['div', 'p', 'table', 'tbody', 'tr', 'td', 'span', 'br', 'b', 'i']);

// Elements whose content is code, a resource or a form control, never text the
// user should read: dropped with everything inside them.
const DROP = new Set([
  'script', 'style', 'template', 'noscript', 'iframe', 'frame', 'frameset', 'object', 'embed',
  'applet', 'svg', 'math', 'img', 'picture', 'video', 'audio', 'source', 'track', 'canvas',
  'link', 'meta', 'base', 'title', 'head', 'textarea', 'select', 'option', 'input', 'button',
  'form', 'noembed', 'noframes', 'xmp', 'plaintext', 'portal', 'slot',
]);

// keep: the element itself survives; unwrap: only its (cleaned) content does;
// drop: neither.
export function elementRule(tagName) {
  const tag = String(tagName).toLowerCase();
  if (KEEP.has(tag)) return 'keep';
  if (DROP.has(tag)) return 'drop';
  return 'unwrap';
}

// A colour function with plain numeric arguments is the only parenthesis a
// value may hold; that leaves out url(), image-set(), expression() and the like
// without listing them. Backslashes and quotes never pass, so no escape can
// spell a function name.
const SAFE_VALUE = /^(?:[-#%.,+\w\s]|(?:rgb|rgba|hsl|hsla)\([\d\s.,%]*\))*$/i;
const PROPERTY = /^-?[a-z][a-z-]*$/i;

export function cleanStyle(style) {
  const kept = [];
  for (const declaration of String(style).split(';')) {
    const colon = declaration.indexOf(':');
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim();
    const value = declaration.slice(colon + 1).trim();
    if (!PROPERTY.test(property) || value === '' || !SAFE_VALUE.test(value)) continue;
    kept.push(property.toLowerCase() + ': ' + value);
  }
  return kept.join('; ');
}

function copyClean(source, target, doc) {
  for (const node of source.childNodes) {
    if (node.nodeType === 3) {
      target.appendChild(doc.createTextNode(node.data));
      continue;
    }
    if (node.nodeType !== 1) continue;
    const rule = elementRule(node.localName);
    if (rule === 'drop') continue;
    if (rule === 'unwrap') {
      copyClean(node, target, doc);
      continue;
    }
    const element = doc.createElement(node.localName);
    const style = node.getAttribute('style');
    if (style !== null) {
      const clean = cleanStyle(style);
      if (clean !== '') element.setAttribute('style', clean);
    }
    copyClean(node, element, doc);
    target.appendChild(element);
  }
}

// DOMParser builds an inert document: its scripts never run and its images
// never load, so hostile markup can be walked safely before it is rebuilt.
export function sanitizeHtml(html, doc = document) {
  const parsed = new DOMParser().parseFromString(String(html), 'text/html');
  const fragment = doc.createDocumentFragment();
  copyClean(parsed.body, fragment, doc);
  return fragment;
}
