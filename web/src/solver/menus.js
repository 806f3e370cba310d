// Menus open on a click on their title and close on a click anywhere else or
// on one of their items. Items name a command; the page maps commands to code.

export function installMenus(menuBar, commands) {
  const menus = [...menuBar.querySelectorAll('.menu')];

  function setOpen(menu, open) {
    menu.querySelector('.menu-list').hidden = !open;
    menu.querySelector('.menu-title').setAttribute('aria-expanded', String(open));
  }

  function closeAll() {
    for (const menu of menus) setOpen(menu, false);
  }

  for (const menu of menus) {
    setOpen(menu, false);
    menu.querySelector('.menu-title').addEventListener('click', () => {
      const wasOpen = !menu.querySelector('.menu-list').hidden;
      closeAll();
      setOpen(menu, !wasOpen);
    });
  }

  menuBar.addEventListener('click', (event) => {
    const item = event.target.closest('[data-command]');
    if (!item || !menuBar.contains(item) || item.disabled) return;
    closeAll();
    commands[item.dataset.command]?.(item);
  });

  // Capture, so that a press inside the editor (which keeps its own mouse
  // handling) still closes an open menu.
  document.addEventListener('pointerdown', (event) => {
    if (!event.target.closest?.('.menu')) closeAll();
  }, true);

  return { closeAll };
}
