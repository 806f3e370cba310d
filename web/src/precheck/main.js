// solver_precheck.min.js: the program checker as the page function
// AnalyzeProgram, with the language's own function list.
import { FUNCTION_ARGUMENT_COUNTS, FUNCTION_NAMES } from 'varkolin:function-names';
import { makeFunctionTable } from '../mparser/index.js';
import { createAnalyzer } from './analyze.js';

globalThis.AnalyzeProgram = createAnalyzer(makeFunctionTable(FUNCTION_NAMES, FUNCTION_ARGUMENT_COUNTS));
