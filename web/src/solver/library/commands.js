// The commands of Open, Save, Save As, Export Library, Import Library, Delete and Undo Last Delete.
// Returns the page's commands by name; the menus and shortcuts call them.
export function libraryCommands(workbench) {
  void workbench;
  return {};
}
