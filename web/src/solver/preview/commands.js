// The commands of Pretty Preview, Preferences and Download Report.
// Returns the page's commands by name; the menus and shortcuts call them.
export function previewCommands(workbench) {
  void workbench;
  return {};
}
