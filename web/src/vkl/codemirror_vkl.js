// Registers the language mode with the CodeMirror that the page has loaded,
// with the function list the build generates from the opcode table.
import { FUNCTION_NAMES } from 'varkolin:function-names';
import { defineVklMode } from './vklMode.js';

defineVklMode(window.CodeMirror, FUNCTION_NAMES);
