// Put first into the bundles that colour program text.
import { FUNCTION_NAMES } from 'varkolin:function-names';
import { installFunctionNames } from './functionNames.js';

installFunctionNames(FUNCTION_NAMES);
