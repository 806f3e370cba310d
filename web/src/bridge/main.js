// desktop_bridge.js: loaded last by the workbench page, so that its
// TessamarBridge is the one in effect.
import { createBridge } from './bridge.js';

window.TessamarBridge = createBridge(window);
