// desktop_bridge.js: loaded last by the workbench page.
