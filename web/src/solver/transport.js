// The answer's text is wanted whatever the status: the solve route reports
// program errors as ordinary answers and its own failures as JSON bodies.
export async function postProgram(text) {
  const response = await fetch('/api/solve', {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain' },
    body: text,
  });
  return response.text();
}
