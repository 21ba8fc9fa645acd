// The application's icon set. Each icon is one filled path in a 96 x 96 box,
// stored as "path|viewBox" so that QIcon draws it in the current fill colour.
// Outlines are rings: outer contours run clockwise, holes anticlockwise, so the
// default non-zero fill rule leaves the holes empty.

const VIEW_BOX = '0 0 96 96'

const n = (v) => String(Math.round(v * 100) / 100)

// Signed area in screen coordinates (y down): positive means clockwise on screen.
function area(pts) {
  let s = 0
  for (let i = 0; i < pts.length; i++) {
    const [x1, y1] = pts[i]
    const [x2, y2] = pts[(i + 1) % pts.length]
    s += x1 * y2 - x2 * y1
  }
  return s / 2
}

function poly(pts, hole = false) {
  const cw = area(pts) > 0
  const p = cw !== hole ? pts : [...pts].reverse()
  return 'M' + p.map(([x, y]) => `${n(x)} ${n(y)}`).join(' L') + ' Z'
}

function circle(cx, cy, r, hole = false) {
  const s = hole ? 0 : 1
  return `M${n(cx)} ${n(cy - r)} A${n(r)} ${n(r)} 0 1 ${s} ${n(cx)} ${n(cy + r)} A${n(r)} ${n(r)} 0 1 ${s} ${n(cx)} ${n(cy - r)} Z`
}

function roundRect(x, y, w, h, r, hole = false) {
  const x2 = x + w
  const y2 = y + h
  if (!hole) {
    return `M${n(x + r)} ${n(y)} H${n(x2 - r)} A${n(r)} ${n(r)} 0 0 1 ${n(x2)} ${n(y + r)} V${n(y2 - r)}` +
      ` A${n(r)} ${n(r)} 0 0 1 ${n(x2 - r)} ${n(y2)} H${n(x + r)} A${n(r)} ${n(r)} 0 0 1 ${n(x)} ${n(y2 - r)}` +
      ` V${n(y + r)} A${n(r)} ${n(r)} 0 0 1 ${n(x + r)} ${n(y)} Z`
  }
  return `M${n(x + r)} ${n(y)} A${n(r)} ${n(r)} 0 0 0 ${n(x)} ${n(y + r)} V${n(y2 - r)}` +
    ` A${n(r)} ${n(r)} 0 0 0 ${n(x + r)} ${n(y2)} H${n(x2 - r)} A${n(r)} ${n(r)} 0 0 0 ${n(x2)} ${n(y2 - r)}` +
    ` V${n(y + r)} A${n(r)} ${n(r)} 0 0 0 ${n(x2 - r)} ${n(y)} Z`
}

// A rounded-rectangle outline of the given stroke thickness.
function frame(x, y, w, h, r, t) {
  return roundRect(x, y, w, h, r) + roundRect(x + t, y + t, w - 2 * t, h - 2 * t, Math.max(r - t, 0.5), true)
}

// A straight bar of width w from one point to another.
function bar(x1, y1, x2, y2, w) {
  const len = Math.hypot(x2 - x1, y2 - y1)
  const nx = (-(y2 - y1) / len) * (w / 2)
  const ny = ((x2 - x1) / len) * (w / 2)
  return poly([[x1 + nx, y1 + ny], [x2 + nx, y2 + ny], [x2 - nx, y2 - ny], [x1 - nx, y1 - ny]])
}

// A quadratic curve of width w, as one polygon.
function curve(p0, c, p1, w, steps = 12) {
  const at = (t) => [
    (1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * c[0] + t * t * p1[0],
    (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * c[1] + t * t * p1[1],
  ]
  const left = []
  const right = []
  for (let i = 0; i <= steps; i++) {
    const t = i / steps
    const [x, y] = at(t)
    const [xa, ya] = at(Math.max(t - 0.01, 0))
    const [xb, yb] = at(Math.min(t + 0.01, 1))
    const len = Math.hypot(xb - xa, yb - ya)
    const nx = (-(yb - ya) / len) * (w / 2)
    const ny = ((xb - xa) / len) * (w / 2)
    left.push([x + nx, y + ny])
    right.push([x - nx, y - ny])
  }
  return poly([...left, ...right.reverse()])
}

// A ring segment from angle a0 clockwise to a1 (degrees on screen, 0 = right).
function arcBand(cx, cy, R, r, a0, a1) {
  const rad = (a) => (a * Math.PI) / 180
  const pt = (rr, a) => [cx + rr * Math.cos(rad(a)), cy + rr * Math.sin(rad(a))]
  const large = a1 - a0 > 180 ? 1 : 0
  const [ox0, oy0] = pt(R, a0)
  const [ox1, oy1] = pt(R, a1)
  const [ix1, iy1] = pt(r, a1)
  const [ix0, iy0] = pt(r, a0)
  return `M${n(ox0)} ${n(oy0)} A${n(R)} ${n(R)} 0 ${large} 1 ${n(ox1)} ${n(oy1)} L${n(ix1)} ${n(iy1)}` +
    ` A${n(r)} ${n(r)} 0 ${large} 0 ${n(ix0)} ${n(iy0)} Z`
}

const icon = (...parts) => parts.join(' ') + '|' + VIEW_BOX

const upArrow = [[48, 8], [82, 42], [74, 50], [54, 30], [54, 88], [42, 88], [42, 30], [22, 50], [14, 42]]

export const iconControl = icon(
  frame(26, 6, 44, 84, 6, 5),
  roundRect(35, 17, 10, 10, 1.5), roundRect(51, 17, 10, 10, 1.5),
  roundRect(35, 33, 10, 10, 1.5), roundRect(51, 33, 10, 10, 1.5),
  circle(48, 66, 10), circle(48, 66, 5, true),
)

export const iconUpdate = icon(
  frame(12, 26, 50, 64, 4, 5),
  roundRect(22, 40, 30, 5, 1), roundRect(22, 51, 30, 5, 1),
  roundRect(22, 62, 30, 5, 1), roundRect(22, 73, 22, 5, 1),
  bar(58, 30, 80, 8, 7),
  poly([[88, 4], [88, 30], [62, 4]]),
)

export const iconAppMark = icon(poly([[12, 16], [27, 16], [48, 66], [69, 16], [84, 16], [55, 84], [41, 84]]))

export const iconConflict = icon(
  poly([[48, 6], [92, 86], [4, 86]]),
  poly([[48, 22], [80, 79], [16, 79]], true),
  roundRect(44.5, 38, 7, 24, 2),
  circle(48, 70, 4),
)

export const iconSearch = icon(
  circle(40, 40, 30), circle(40, 40, 22, true),
  bar(60, 60, 88, 88, 11),
)

export const iconClear = icon(
  circle(48, 48, 42), circle(48, 48, 35, true),
  bar(32, 32, 64, 64, 7), bar(64, 32, 32, 64, 7),
)

export const iconRefresh = icon(
  arcBand(48, 48, 36, 28, -40, 270),
  poly([[48, 4], [48, 32], [66, 18]]),
)

export const iconExpand = icon(poly([[10, 34], [20, 24], [48, 52], [76, 24], [86, 34], [48, 72]]))

export const iconAmps = icon(
  frame(4, 26, 88, 44, 10, 5),
  circle(22, 48, 7),
)

export const iconDevices = icon(
  roundRect(44, 30, 32, 28, 5),
  roundRect(50, 10, 6, 21, 1.5), roundRect(64, 10, 6, 21, 1.5),
  curve([60, 57], [60, 88], [8, 88], 7),
)

export const iconArrowUp = icon(poly(upArrow))

// The up arrow turned a quarter clockwise.
export const iconArrowRight = icon(poly(upArrow.map(([x, y]) => [96 - y, x])))

export const iconCheck = icon(poly([[8, 50], [18, 40], [38, 60], [78, 20], [88, 30], [38, 80]]))

export const AppIcons = Object.freeze({
  iconControl, iconUpdate, iconAppMark, iconConflict, iconSearch, iconClear, iconRefresh,
  iconExpand, iconAmps, iconDevices, iconArrowUp, iconArrowRight, iconCheck,
})

export default AppIcons
