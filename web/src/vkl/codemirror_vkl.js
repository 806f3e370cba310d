// Registers the language mode with the CodeMirror that the page has loaded.
import { defineVklMode } from './vklMode.js';

defineVklMode(window.CodeMirror);
