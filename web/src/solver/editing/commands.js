// The commands of the Edit menu's text commands, Exit, the Demo menu and the Help panels.
// Returns the page's commands by name; the menus and shortcuts call them.
export function editingCommands(workbench) {
  void workbench;
  return {};
}
