// Rules of the tab row that do not depend on the page: titles, which tab takes
// over when one closes, and the neighbour for keyboard switching.

export function fileNamePart(name) {
  const cut = Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
  return name.slice(cut + 1);
}

export function tabTitle(tab) {
  const name = fileNamePart(tab.programName ?? '');
  let title;
  if (name !== '') title = name;
  else if (Number.isInteger(tab.programId) && tab.programId >= 0) title = 'Program ' + tab.programId;
  else title = 'New';
  return tab.programSaved ? title : title + ' *';
}

// Returns the id of the tab to show after closing `closingId`, or null when
// the tab must stay (the last one is never closed).
export function tabAfterClosing(tabIds, activeId, closingId) {
  const index = tabIds.indexOf(closingId);
  if (index < 0 || tabIds.length < 2) return null;
  if (closingId !== activeId) return activeId;
  const rest = tabIds.filter((id) => id !== closingId);
  return rest[Math.min(index, rest.length - 1)];
}

// Switching stops at either end of the row.
export function neighbourTab(tabIds, activeId, step) {
  const index = tabIds.indexOf(activeId) + step;
  return index >= 0 && index < tabIds.length && tabIds.indexOf(activeId) >= 0 ? tabIds[index] : null;
}
