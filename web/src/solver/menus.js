// Menus open on a click on their title and close on a click anywhere else or
// on one of their items. Items name a command; the page maps commands to code.
// From the keyboard they work as menus do on the desktop: Enter, Space or the
// down arrow opens one at its first item, the arrows move (left and right to
// the neighbouring menu), Home and End jump, Esc closes and gives the focus
// back to the title, and Tab closes and goes on.

export function installMenus(menuBar, commands) {
  const menus = [...menuBar.querySelectorAll('.menu')];
  const titleOf = (menu) => menu.querySelector('.menu-title');
  const listOf = (menu) => menu.querySelector('.menu-list');
  const itemsOf = (menu) => [...listOf(menu).querySelectorAll('[data-command], [role^="menuitem"]')]
    .filter((item) => !item.disabled);

  function setOpen(menu, open) {
    listOf(menu).hidden = !open;
    titleOf(menu).setAttribute('aria-expanded', String(open));
  }

  function closeAll() {
    for (const menu of menus) setOpen(menu, false);
  }

  // Items are reached with the arrows, not with Tab.
  function openAt(menu, index) {
    closeAll();
    setOpen(menu, true);
    const items = itemsOf(menu);
    for (const item of items) item.tabIndex = -1;
    items.at(index)?.focus();
  }

  function onItemKey(menu, event) {
    const items = itemsOf(menu);
    const at = items.indexOf(document.activeElement);
    const move = (index) => {
      event.preventDefault();
      items.at(index % items.length)?.focus();
    };
    const neighbour = (step) => {
      event.preventDefault();
      const next = menus[(menus.indexOf(menu) + step + menus.length) % menus.length];
      openAt(next, 0);
    };
    switch (event.key) {
      case 'ArrowDown': return move(at + 1);
      case 'ArrowUp': return move(at - 1 + items.length);
      case 'Home': return move(0);
      case 'End': return move(items.length - 1);
      case 'ArrowRight': return neighbour(1);
      case 'ArrowLeft': return neighbour(-1);
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        setOpen(menu, false);
        titleOf(menu).focus();
        return undefined;
      case 'Tab':
        setOpen(menu, false);
        return undefined;
      default:
        return undefined;
    }
  }

  for (const menu of menus) {
    setOpen(menu, false);
    const title = titleOf(menu);
    title.addEventListener('click', () => {
      const wasOpen = !listOf(menu).hidden;
      closeAll();
      setOpen(menu, !wasOpen);
    });
    title.addEventListener('keydown', (event) => {
      if (event.key === 'ArrowDown' || event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        openAt(menu, 0);
      } else if (event.key === 'ArrowUp') {
        event.preventDefault();
        openAt(menu, -1);
      } else if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
        event.preventDefault();
        const step = event.key === 'ArrowRight' ? 1 : -1;
        titleOf(menus[(menus.indexOf(menu) + step + menus.length) % menus.length]).focus();
      } else if (event.key === 'Escape' && !listOf(menu).hidden) {
        event.preventDefault();
        setOpen(menu, false);
      }
    });
    listOf(menu).addEventListener('keydown', (event) => onItemKey(menu, event));
  }

  menuBar.addEventListener('click', (event) => {
    const item = event.target.closest('[data-command]');
    if (!item || !menuBar.contains(item) || item.disabled) return;
    const menu = item.closest('.menu');
    const fromKeyboard = menu && menu.contains(document.activeElement) && event.detail === 0;
    closeAll();
    // The command may open a dialog that takes the focus; otherwise it goes
    // back to where the menu was opened from.
    if (fromKeyboard) titleOf(menu).focus();
    commands[item.dataset.command]?.(item);
  });

  // Capture, so that a press inside the editor (which keeps its own mouse
  // handling) still closes an open menu.
  document.addEventListener('pointerdown', (event) => {
    if (!event.target.closest?.('.menu')) closeAll();
  }, true);

  return { closeAll };
}
