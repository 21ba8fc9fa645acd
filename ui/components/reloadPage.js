// The views' refresh: a reload of the whole page builds everything anew.
export function reloadPage() {
  window.location.reload()
}
