// Page-wide guards: no reloads from the keyboard, no context menu.

// F5 with any modifiers, or "r" with Ctrl. "R" (Shift or Caps Lock) is let through.
export function isReloadKey(event) {
  return event.key === 'F5' || (event.key === 'r' && event.ctrlKey === true)
}

function onKeyDown(event) {
  if (isReloadKey(event)) event.preventDefault()
}

function onContextMenu(event) {
  event.preventDefault()
}

// Returns a function that removes both handlers again.
export function installPageGuards(doc) {
  doc.addEventListener('keydown', onKeyDown)
  doc.addEventListener('contextmenu', onContextMenu)
  return () => {
    doc.removeEventListener('keydown', onKeyDown)
    doc.removeEventListener('contextmenu', onContextMenu)
  }
}
