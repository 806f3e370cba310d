// TessamarBridge: the workbench's way out to a desktop host when it runs
// inside one (a browser control with a message channel), else to the server
// and the browser's own file picker and downloads.

// The name of a program downloaded without a host; the browser may still ask
// where to put it.
export const DEFAULT_FILE_NAME = 'varkolin_program.txt';

// Program files and plain text.
export const PROGRAM_FILE_TYPES = '.vkl,.txt,text/plain';

// The host's channel: WebView2's, or a postWebMessage function whose answers
// arrive as the window's message events. Null without a host.
export function hostChannel(win) {
  const webview = win.chrome?.webview;
  if (webview && typeof webview.postMessage === 'function') {
    return {
      send: (text) => webview.postMessage(text),
      listen: (handler) => webview.addEventListener('message', (event) => handler(event.data)),
    };
  }
  if (typeof win.postWebMessage === 'function') {
    return {
      send: (text) => win.postWebMessage(text),
      listen: (handler) => win.addEventListener('message', (event) => handler(event.data)),
    };
  }
  return null;
}

// A JSON text is read as JSON; anything else is the answer as it stands.
export function parseHostMessage(data) {
  if (typeof data !== 'string') return data;
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}

// The report text in a host's answer to "solve". A report is itself a JSON
// object, so only an object with one of the answer members is taken apart.
export function solveAnswerText(data) {
  const answer = parseHostMessage(data);
  if (answer === null || typeof answer !== 'object') {
    return typeof data === 'string' ? data : String(answer ?? '');
  }
  const pick = (value) => (typeof value === 'string' ? value : JSON.stringify(value));
  if (answer.report !== undefined && answer.report !== null) return pick(answer.report);
  if (answer.error !== undefined && answer.error !== null) return pick(answer.error);
  if (answer.success === false) return 'Solve failed';
  return typeof data === 'string' ? data : JSON.stringify(answer);
}

export function downloadText(doc, text, fileName, type) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = doc.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  doc.body.appendChild(link);
  link.click();
  link.remove();
  // The download has its own copy once it started.
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// Settles with { content, filename }, or null when the user cancels.
export function pickTextFile(doc, accept) {
  return new Promise((resolve, reject) => {
    const input = doc.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.style.display = 'none';
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      input.remove();
      if (!file) {
        resolve(null);
        return;
      }
      file.text().then((content) => resolve({ content, filename: file.name }), reject);
    });
    input.addEventListener('cancel', () => {
      input.remove();
      resolve(null);
    });
    doc.body.appendChild(input);
    input.click();
  });
}

export function createBridge(win) {
  const channel = hostChannel(win);
  const doc = win.document;

  // Requests go one at a time: the host answers with the next message.
  let queue = Promise.resolve();
  let waiting = null;
  if (channel) {
    channel.listen((data) => {
      const settle = waiting;
      waiting = null;
      settle?.(data);
    });
  }
  function ask(request) {
    const turn = queue.then(() => new Promise((resolve) => {
      waiting = resolve;
      channel.send(JSON.stringify(request));
    }));
    queue = turn.catch(() => {});
    return turn;
  }

  async function saveThroughHost(action, content, filename) {
    const answer = parseHostMessage(await ask({ action, content, filename }));
    const name = answer !== null && typeof answer === 'object' && typeof answer.filename === 'string'
      ? answer.filename : null;
    return { filename: name };
  }

  return {
    hasHost: channel !== null,

    // The answer text: a report, a failure page or an error text.
    async solve(program) {
      if (channel) return solveAnswerText(await ask({ action: 'solve', program }));
      const response = await win.fetch('/api/solve', {
        method: 'POST',
        headers: { 'Content-Type': 'text/plain' },
        body: program,
      });
      return response.text();
    },

    // { content, filename } or null.
    async openFile() {
      if (!channel) return pickTextFile(doc, PROGRAM_FILE_TYPES);
      const answer = parseHostMessage(await ask({ action: 'open_file' }));
      if (typeof answer === 'string') return { content: answer, filename: '' };
      if (answer === null || typeof answer !== 'object' || typeof answer.content !== 'string') return null;
      return { content: answer.content, filename: typeof answer.filename === 'string' ? answer.filename : '' };
    },

    // { filename }: the name the host stored the file under, or null.
    async saveFile(content, filename) {
      if (channel) return saveThroughHost('save_file', content, filename);
      downloadText(doc, content, DEFAULT_FILE_NAME, 'text/plain;charset=utf-8');
      return { filename: null };
    },

    async saveFileAs(content, filename) {
      if (channel) return saveThroughHost('save_file_as', content, filename);
      downloadText(doc, content, DEFAULT_FILE_NAME, 'text/plain;charset=utf-8');
      return { filename: null };
    },
  };
}
