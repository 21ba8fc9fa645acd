// Device artwork, chosen from a record's model id. Each drawing is its four shapes in the
// device's own SVG: the lists draw only the rows near their visible part, and a reference
// to a shared symbol cost more to lay out (a copied tree per use) than the shapes themselves.
// The glow filter is defined once, in a sprite that App puts in the page.
import { h } from 'vue'

export const isRackUnitModel = (id) => id <= 10000
export const isDarkPanelModel = (id) => id === 10002 || id === 10004 || id === 10006 || id === 10008
export const isLightPanelModel = (id) => id === 10001 || id === 10003 || id === 10005 || id === 10007

const PLATE = { x: 0.7, y: 0, width: 27.84, height: 27.84, rx: 2 }
const BODY = { x: 9.944, y: 4.64, width: 9.86, height: 18.56, rx: 1, fill: 'none', stroke: 'black' }
// Upper part of the body, y 4.64 to 13.34, upper corners rounded 1.
const WINDOW = 'M9.944 13.34V5.64A1 1 0 0 1 10.944 4.64H18.804A1 1 0 0 1 19.804 5.64V13.34Z'
const GLOW = 've-art-glow'

const drawings = {
  rackUnitArt: {
    viewBox: '0 0 53 11',
    shapes: () => [
      h('rect', { width: 52.905, height: 11, rx: 1.5, fill: '#D9D9D9' }),
      h('rect', { width: 52.905, height: 11, rx: 1.5, fill: 'black' }),
      h('ellipse', { cx: 49.476, cy: 3.438, rx: 1.365, ry: 1.375, fill: '#03FF07' }),
      h('path', {
        d: 'M2.048 7.563H50.515V8.438A0.5 0.5 0 0 1 50.015 8.938H2.548A0.5 0.5 0 0 1 2.048 8.438Z',
        fill: '#474747',
      }),
    ],
  },
  darkPanelArt: {
    viewBox: '0 0 29 28',
    shapes: () => [
      h('rect', { ...PLATE, fill: '#303030' }),
      h('rect', BODY),
      h('path', { d: WINDOW, fill: '#E7FDFF', 'fill-opacity': 0.187, stroke: 'black' }),
      h('circle', { cx: 14.875, cy: 18.3, r: 2.9, fill: '#838383', stroke: 'black', filter: `url(#${GLOW})` }),
    ],
  },
  lightPanelArt: {
    viewBox: '0 0 29 28',
    shapes: () => [
      h('rect', { ...PLATE, fill: 'white' }),
      h('rect', BODY),
      h('path', { d: WINDOW, fill: '#D8E1E1', stroke: 'black' }),
      h('circle', { cx: 14.875, cy: 18.444, r: 2.9, fill: '#EEE', stroke: 'black' }),
    ],
  },
}

export const glowFilterId = GLOW

// The filter, once per page. Kept rendered (not display: none) so that it applies
// wherever a drawing uses it.
export const ArtSprite = {
  name: 'ArtSprite',
  render: () => h('svg', {
    xmlns: 'http://www.w3.org/2000/svg',
    width: 0,
    height: 0,
    'aria-hidden': 'true',
    style: 'position: absolute; width: 0; height: 0; overflow: hidden',
  }, [
    h('defs', [
      h('filter', { id: GLOW, x: '-50%', y: '-50%', width: '200%', height: '200%', 'color-interpolation-filters': 'sRGB' }, [
        h('feGaussianBlur', { in: 'SourceAlpha', stdDeviation: 1, result: 'blur' }),
        h('feColorMatrix', { in: 'blur', type: 'matrix', values: '0 0 0 0 0.717  0 0 0 0 0.994  0 0 0 0 1  0 0 0 0.993 0', result: 'glow' }),
        h('feMerge', [h('feMergeNode', { in: 'glow' }), h('feMergeNode', { in: 'SourceGraphic' })]),
      ]),
    ]),
  ]),
}

function drawing(name) {
  const { viewBox, shapes } = drawings[name]
  const component = () => h('svg', { viewBox, width: '100%', height: '100%', class: 'device-art' }, shapes())
  component.displayName = name
  return component
}

export const rackUnitArt = drawing('rackUnitArt')
export const darkPanelArt = drawing('darkPanelArt')
export const lightPanelArt = drawing('lightPanelArt')

// The drawing's name for a model id, or null when none applies (NaN fails every test).
export function artworkName(modelId) {
  if (isRackUnitModel(modelId)) return 'rackUnitArt'
  if (isDarkPanelModel(modelId)) return 'darkPanelArt'
  if (isLightPanelModel(modelId)) return 'lightPanelArt'
  return null
}

const components = { rackUnitArt, darkPanelArt, lightPanelArt }

export function artworkFor(modelId) {
  const name = artworkName(modelId)
  return name ? components[name] : null
}
