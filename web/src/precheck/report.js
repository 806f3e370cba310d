// The checker's findings, in the order they were found.
import { markupToText, renderMarkup, renderPlain } from './markup.js';

export class Findings {
  constructor() {
    this.items = [];
  }

  // text: a MarkedText (or our own plain words); line: 1-based or null.
  error(text, line = null, { missing = false } = {}) {
    this.items.push({ isError: true, missing, text, line });
  }

  info(text) {
    this.items.push({ isError: false, missing: false, text: String(text), line: null });
  }

  get errorCount() {
    return this.items.filter((item) => item.isError).length;
  }

  get missingCount() {
    return this.items.filter((item) => item.isError && item.missing).length;
  }

  toMessages() {
    return this.items.map((item) => {
      const message = {
        isError: item.isError,
        IsMissingDetailsError: item.missing,
        msgText: item.isError ? renderMarkup(item.text) : renderPlain(item.text),
        lineNumber: Number.isInteger(item.line) && item.line >= 1 ? item.line : null,
      };
      // The words without markup, for whoever logs or compares them.
      Object.defineProperty(message, 'plainText', {
        value: item.isError ? markupToText(item.text) : item.text,
        enumerable: false,
      });
      return message;
    });
  }
}

export const plural = (count, noun) => count + ' ' + noun + (count === 1 ? '' : 's');
export const nameList = (names) => names.join(', ');
