// The answer's text is wanted whatever the status: the solve route reports
// program errors as ordinary answers and its own failures as JSON bodies.
// Inside a desktop host the program goes through its bridge instead, which
// answers in the same form.
export async function postProgram(text) {
  const bridge = globalThis.TessamarBridge;
  if (bridge?.hasHost) return bridge.solve(text);
  const response = await fetch('/api/solve', {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain' },
    body: text,
  });
  return response.text();
}
