// The sanitiser's rules; the whole sanitiser runs against real markup in
// Chromium (pages/sanitize.test.mjs).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { cleanStyle, elementRule } from '../../../web/src/solver/sanitize.js';

describe('sanitiser rules', () => {
  test('keeps the tags of the server pages, drops active content, unwraps the rest', () => {
    const cases = {
      keep: ['div', 'p', 'table', 'tbody', 'tr', 'td', 'span', 'br', 'b', 'i', 'TD'],
      drop: ['script', 'style', 'img', 'svg', 'math', 'iframe', 'object', 'embed', 'template', 'link',
        'meta', 'base', 'form', 'input', 'button', 'textarea', 'video', 'audio', 'noscript', 'SCRIPT'],
      unwrap: ['a', 'u', 'code', 'font', 'h1', 'th', 'custom-tag', 'marquee'],
    };
    for (const [rule, tags] of Object.entries(cases)) {
      for (const tag of tags) assert.equal(elementRule(tag), rule, tag);
    }
  });

  test('styles of the server pages pass unchanged in substance', () => {
    const cases = [
      ['font-size:140%; color:#F44336;', 'font-size: 140%; color: #F44336'],
      ['vertical-align: top;', 'vertical-align: top'],
      ['background-color: #F44336; color: white; padding: 2px 6px; margin:2px 4px 2px 0px; border-radius: 4px;',
        'background-color: #F44336; color: white; padding: 2px 6px; margin: 2px 4px 2px 0px; border-radius: 4px'],
      ['color: rgb(10, 20, 30)', 'color: rgb(10, 20, 30)'],
    ];
    for (const [style, clean] of cases) assert.equal(cleanStyle(style), clean, style);
  });

  test('declarations that can fetch, run or hide a function name are dropped', () => {
    const cases = [
      ['background: url(http://evil.example/x.png)', ''],
      ['background-image: URL("javascript:alert(1)")', ''],
      ['color: red; background: u\\72l(x)', 'color: red'],
      ['width: expression(alert(1))', ''],
      ['background: image-set("x.png" 1x)', ''],
      ['font-family: "Evil"', ''],
      ['color: red; }body{background:url(x)', 'color: red'],
      ['behavior:url(x.htc); color: blue', 'color: blue'],
      ['@import "x"; color: blue', 'color: blue'],
      ['color', ''],
    ];
    for (const [style, clean] of cases) assert.equal(cleanStyle(style), clean, style);
  });
});
